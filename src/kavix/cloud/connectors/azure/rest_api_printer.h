// Printing the Azure REST messages: request bodies as JSON, and the
// protobuf text form for log lines with every secret-bearing field masked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

namespace velantra::kavix::cloud::azure {

// What a masked field's value reads as in the text form.
inline constexpr std::string_view kRedactedText = "<redacted>";

// Full names (package left out) of the fields whose values are secrets:
// access tokens, storage account keys, SAS tokens and passwords.
const std::vector<std::string>& SecretFieldNames();

// The protobuf text form, multi-line and one-line, as DebugString and
// ShortDebugString give it, with the value of each secret field replaced by
// kRedactedText. Every log line of a message goes through these.
std::string RedactedDebugString(const google::protobuf::Message& message);
std::string RedactedShortDebugString(const google::protobuf::Message& message);

// The JSON body of a request: JsonUtil::ProtoToJsonString with JSON names
// as keys, except that 64-bit integers are written as JSON numbers rather
// than quoted strings, which is what the Azure APIs document. False (and
// an error log line) when the message cannot be printed.
bool PrintRequestJson(const google::protobuf::Message& message,
                      std::string* json);

// The same rewrite on a text printed by JsonUtil::ProtoToJsonString for a
// message of `descriptor`: every int64 value loses its quotes. False when
// the text does not have the shape of such output.
bool UnquoteInt64Values(const google::protobuf::Descriptor* descriptor,
                        std::string_view printed, std::string* json);

}  // namespace velantra::kavix::cloud::azure
