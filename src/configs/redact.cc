#include "configs/redact.h"

#include <memory>
#include <string_view>
#include <unordered_set>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

namespace velantra::configs {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Full names of the fields that hold secrets. Add a field here when a record
// gains one.
const std::unordered_set<std::string_view>& SecretFields() {
  static const auto* const kFields = new std::unordered_set<std::string_view>{
      "velantra.configs.ClusterConfigProto.IpmiConfig.password",
      "velantra.configs.ClusterConfigProto.Node.IpmiUser.password",
      "velantra.configs.ClusterConfigProto.NTPAuthKeyInfo.ntp_server_auth_key_value",
      "velantra.configs.ClusterConfigProto.ProxyServerConfig.encrypted_password",
      "velantra.configs.ClusterConfigProto.PureFlashbladeInfo.api_token",
      "velantra.configs.ClusterConfigProto.Disk.encrypted_disk_encryption_key",
      "velantra.configs.ClusterConfigProto.Disk.previous_encrypted_disk_encryption_key",
      "velantra.configs.OspfConfig.Interface.authentication_key",
      "velantra.configs.OspfConfig.Interface.md_key",
      "velantra.configs.TeleportConfigProto.NodeProxyConfiguration.token",
  };
  return *kFields;
}

void Redact(Message* message) {
  const Reflection* reflection = message->GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(*message, &fields);
  for (const FieldDescriptor* field : fields) {
    if (IsSecretField(field)) {
      if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
        if (field->is_repeated()) {
          for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
            reflection->SetRepeatedString(message, field, i, kRedactedText);
          }
        } else {
          reflection->SetString(message, field, kRedactedText);
        }
      } else {
        reflection->ClearField(message, field);
      }
      continue;
    }
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
        Redact(reflection->MutableRepeatedMessage(message, field, i));
      }
    } else {
      Redact(reflection->MutableMessage(message, field));
    }
  }
}

}  // namespace

bool IsSecretField(const FieldDescriptor* field) {
  return SecretFields().contains(field->full_name());
}

std::unique_ptr<Message> RedactedCopy(const Message& message) {
  std::unique_ptr<Message> copy(message.New());
  copy->CopyFrom(message);
  Redact(copy.get());
  return copy;
}

std::string RedactedDebugString(const Message& message) {
  std::string out;
  google::protobuf::TextFormat::PrintToString(*RedactedCopy(message), &out);
  return out;
}

std::string RedactedShortDebugString(const Message& message) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string out;
  printer.PrintToString(*RedactedCopy(message), &out);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace velantra::configs
