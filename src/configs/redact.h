#pragma once

// Text printing of configuration records with their secrets blanked, for
// every log line, error text and debug dump.

#include <string>

#include <google/protobuf/message.h>

namespace velantra::configs {

inline constexpr char kRedactedText[] = "<redacted>";

// Whether the field holds a secret: passwords, tokens, secrets, private and
// shared keys, every `encrypted_` field, and a list of keys by name.
bool IsSecretField(const google::protobuf::FieldDescriptor* field);

// Copy of `message` with every set secret replaced by kRedactedText
// (strings, bytes) or cleared (other types), at any depth. Unknown fields are
// dropped: they may hold secrets this build cannot name.
std::unique_ptr<google::protobuf::Message> RedactedCopy(const google::protobuf::Message& message);

// Clears every secret of `message` at any depth, and its unknown fields.
void ClearSecrets(google::protobuf::Message* message);

std::string RedactedDebugString(const google::protobuf::Message& message);
std::string RedactedShortDebugString(const google::protobuf::Message& message);

}  // namespace velantra::configs
