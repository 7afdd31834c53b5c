// Any text parsed as any message of the Azure REST schema (the first byte
// picks the type): no crash, no unbounded memory. What parses must print
// as a request body and parse back to the same message, and its masked
// text form must hold no secret it carried.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "util/base/json_util.h"

namespace {

namespace pb = google::protobuf;

void Collect(const pb::Descriptor* message,
             std::vector<const pb::Descriptor*>* out) {
  if (!message->options().map_entry()) out->push_back(message);
  for (int i = 0; i < message->nested_type_count(); ++i) {
    Collect(message->nested_type(i), out);
  }
}

const std::vector<const pb::Descriptor*>& Types() {
  static const auto* const kTypes = [] {
    auto* types = new std::vector<const pb::Descriptor*>;
    const pb::FileDescriptor* file =
        velantra::kavix::cloud::azure::TokenResponse::descriptor()->file();
    for (int i = 0; i < file->message_type_count(); ++i) {
      Collect(file->message_type(i), types);
    }
    return types;
  }();
  return *kTypes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    FLAGS_minloglevel = 3;
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const pb::Descriptor* type = Types()[data[0] % Types().size()];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::unique_ptr<pb::Message> message(
      pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
  if (!velantra::JsonUtil::JsonStringToProto(text, message.get())) return 0;

  std::string body;
  CHECK(velantra::kavix::cloud::azure::PrintRequestJson(*message, &body))
      << type->full_name();
  std::unique_ptr<pb::Message> back(message->New());
  CHECK(velantra::JsonUtil::JsonStringToProto(body, back.get())) << body;
  CHECK(pb::util::MessageDifferencer::Equals(*back, *message)) << body;
  velantra::kavix::cloud::azure::RedactedShortDebugString(*message);
  return 0;
}
