#include "kavix/cloud/connectors/gcp/rest_api_reader.h"

#include <memory>

#include "kavix/cloud/base/proto_redaction.h"
#include "util/base/json_util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {

namespace pb = google::protobuf;

base::Error ReadRestReply(const std::string& body, pb::Message* message) {
  // A scratch message keeps the caller's untouched on failure: a parse of
  // the transcoded form that fails leaves what it read up to there.
  std::unique_ptr<pb::Message> scratch(message->New());
  if (!JsonUtil::JsonStringToProto(body, scratch.get(), true)) {
    return base::Error(base::ErrorProto::kCloudInternalError,
                       StringPrintf("Unable to parse %s response.",
                                    message->GetDescriptor()->name().c_str()));
  }
  message->GetReflection()->Swap(message, scratch.get());
  return base::Error();
}

std::string ReplyDebugString(const pb::Message& message) {
  return RedactedDebugString(message);
}

}  // namespace velantra::kavix::cloud::gcp
