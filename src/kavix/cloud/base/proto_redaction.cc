/*
 * Prints protobuf messages with their secret strings masked. Both public printers go through
 * RedactedCopy, which clones the message and lets Redact walk the clone by reflection, so the
 * caller's record is not changed. Masking goes by field name alone, through IsSecretFieldName.
 */
#include "kavix/cloud/base/proto_redaction.h"

#include <memory>
#include <set>
#include <vector>

#include <google/protobuf/descriptor.h>

namespace velantra::kavix::cloud {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr char kRedacted[] = "<redacted>";

void Redact(Message* message) {
  const Reflection* refl = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists just the fields that are set, so an absent secret stays absent instead of showing up as
  // a masked one.
  refl->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) {
    // Sub-messages are entered whatever their field is called; names are compared for strings
    // alone.
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int i = 0; i < refl->FieldSize(*message, field); ++i) {
          Redact(refl->MutableRepeatedMessage(message, field, i));
        }
      } else {
        Redact(refl->MutableMessage(message, field));
      }
      continue;
    }
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_STRING ||
        !IsSecretFieldName(field->name())) {
      continue;
    }
    if (field->is_repeated()) {
      for (int i = 0; i < refl->FieldSize(*message, field); ++i) {
        refl->SetRepeatedString(message, field, i, kRedacted);
      }
    } else {
      refl->SetString(message, field, kRedacted);
    }
  }
}

std::unique_ptr<Message> RedactedCopy(const Message& message) {
  // New gives an empty object of the same concrete type, though just the base class is known here.
  std::unique_ptr<Message> copy(message.New());
  copy->CopyFrom(message);
  // Unknown fields may hold anything; they are not printed.
  copy->GetReflection()->MutableUnknownFields(copy.get())->Clear();
  Redact(copy.get());
  return copy;
}

}  // namespace

bool IsSecretFieldName(const std::string& field_name) {
  // Matched exactly, case included: accessSAS is in the set, access_sas is not. A new secret field
  // needs its name added here to be masked.
  static const std::set<std::string> kNames = {
      "application_key",        "encrypted_application_key",
      "secret_access_key",      "encrypted_secret_access_key",
      "password",               "decrypted_password",
      "client_private_key",     "encrypted_client_private_key",
      "storage_access_key",     "access_token",
      "accessSAS",              "service_sas_token",
      "serviceSasToken",        "accountSasToken",
      "sas_url",                "raw_key",
  };
  return kNames.count(field_name) > 0;
}

std::string RedactedDebugString(const Message& message) {
  return RedactedCopy(message)->DebugString();
}

std::string RedactedShortDebugString(const Message& message) {
  return RedactedCopy(message)->ShortDebugString();
}

}  // namespace velantra::kavix::cloud
