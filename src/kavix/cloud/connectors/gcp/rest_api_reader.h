#pragma once

// Reading GCP REST reply bodies into the messages of rest_api.proto and
// gcp_entities.proto, and their text form for log lines.

#include <string>

#include <google/protobuf/message.h>

#include "kavix/base/error.h"

namespace velantra::kavix::cloud::gcp {

// Reads `body` into `message` by the library's JSON mapping, members that
// match no field skipped at any depth. A member holding null, or an enum
// text the schema does not declare, leaves its field unset. On success the
// message holds exactly what the body carried. On failure (malformed JSON,
// an empty body, a value of the wrong kind, a number out of range) the
// message is left as it was and the result is kCloudInternalError with the
// detail "Unable to parse <message type> response.".
base::Error ReadRestReply(const std::string& body,
                          google::protobuf::Message* message);

// The protobuf text form with declared field names, as verbose logs show a
// read reply; secret values (a disk's customer-supplied key) are masked.
std::string ReplyDebugString(const google::protobuf::Message& message);

}  // namespace velantra::kavix::cloud::gcp
