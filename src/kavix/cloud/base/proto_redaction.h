#pragma once

// Text forms of records that carry credentials, safe for logs and error
// texts.

#include <string>

#include <google/protobuf/message.h>

namespace velantra::kavix::cloud {

// Whether a field of that name holds a secret (keys, passwords, tokens).
bool IsSecretFieldName(const std::string& field_name);

// The text form (DebugString) of `message` with the value of every set
// secret field, at any depth, replaced by "<redacted>".
std::string RedactedDebugString(const google::protobuf::Message& message);

// The same on one line (ShortDebugString).
std::string RedactedShortDebugString(const google::protobuf::Message& message);

}  // namespace velantra::kavix::cloud
