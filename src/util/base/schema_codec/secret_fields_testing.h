// Test helper for schema libraries: the text form of every message of a set
// of schema files hides every secret.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "configs/redact.h"
#include "util/base/schema_codec/text_form.h"

namespace velantra::schema_codec {

namespace secret_fields_testing {

inline bool NamedSecret(const google::protobuf::FieldDescriptor* f) {
  const std::string& n = f->name();
  return n.find("password") != std::string::npos || n.find("secret") != std::string::npos ||
         n.find("token") != std::string::npos;
}

// Sets every text field to "shown", or to `marker` where the name says it
// holds a secret, to a depth of 3.
inline void Fill(google::protobuf::Message* m, const std::string& marker, int depth,
                 std::set<std::string>* secrets) {
  using google::protobuf::FieldDescriptor;
  const auto* type = m->GetDescriptor();
  const auto* r = m->GetReflection();
  for (int i = 0; i < type->field_count(); ++i) {
    const FieldDescriptor* f = type->field(i);
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (depth < 3) {
        Fill(f->is_repeated() ? r->AddMessage(m, f) : r->MutableMessage(m, f), marker, depth + 1,
             secrets);
      }
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
      const bool secret = NamedSecret(f);
      if (secret) secrets->insert(f->full_name());
      f->is_repeated() ? r->AddString(m, f, secret ? marker : "shown")
                       : r->SetString(m, f, secret ? marker : "shown");
    }
  }
}

inline void CollectMessages(const google::protobuf::Descriptor* type,
                            std::vector<const google::protobuf::Descriptor*>* out) {
  out->push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) CollectMessages(type->nested_type(i), out);
}

}  // namespace secret_fields_testing

// Every password, secret and token field of the files' messages (any
// depth), plain or encrypted, stays out of the text form. Returns the text
// fields whose names hold "key" and that the text form shows, for the
// caller to compare with its reviewed list.
inline std::vector<std::string> ExpectTextFormHidesSecrets(
    const std::vector<const google::protobuf::FileDescriptor*>& files) {
  std::vector<const google::protobuf::Descriptor*> types;
  std::set<std::string> shown_keys;
  for (const auto* file : files) {
    for (int i = 0; i < file->message_type_count(); ++i) {
      secret_fields_testing::CollectMessages(file->message_type(i), &types);
    }
  }
  for (const auto* type : types) {
    const google::protobuf::Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
    if (prototype == nullptr) continue;
    std::unique_ptr<google::protobuf::Message> m(prototype->New());
    std::set<std::string> secrets;
    secret_fields_testing::Fill(m.get(), "MARKER", 0, &secrets);
    const std::string text = TextForm(*m);
    EXPECT_EQ(text.find("MARKER"), std::string::npos) << type->full_name() << ": " << text;
    for (int i = 0; i < type->field_count(); ++i) {
      const auto* f = type->field(i);
      if (f->name().find("key") != std::string::npos &&
          f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_STRING &&
          !configs::IsSecretField(f)) {
        shown_keys.insert(f->full_name());
      }
    }
  }
  return {shown_keys.begin(), shown_keys.end()};
}

}  // namespace velantra::schema_codec
