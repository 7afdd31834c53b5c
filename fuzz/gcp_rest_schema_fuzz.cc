// Arbitrary bytes as a GCP reply body: the first byte picks the schema
// message, the rest is read into it. What reads must print as JSON and read
// back into the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "util/base/json_util.h"

namespace pb = google::protobuf;

namespace {

void Collect(const pb::Descriptor* type, std::vector<const pb::Descriptor*>* out) {
  if (!type->options().map_entry()) out->push_back(type);
  for (int i = 0; i < type->nested_type_count(); ++i) Collect(type->nested_type(i), out);
}

// Every message of both files, nested ones included, in file order.
const std::vector<const pb::Descriptor*>& Types() {
  static const auto* types = [] {
    auto* all = new std::vector<const pb::Descriptor*>;
    for (const pb::FileDescriptor* file :
         {velantra::kavix::cloud::gcp::VMInfo::descriptor()->file(),
          velantra::kavix::cloud::DiskInfo::descriptor()->file()}) {
      for (int i = 0; i < file->message_type_count(); ++i) Collect(file->message_type(i), all);
    }
    return all;
  }();
  return *types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const pb::Descriptor* type = Types()[data[0] % Types().size()];
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  std::unique_ptr<pb::Message> read(prototype->New());
  const velantra::kavix::base::Error error =
      velantra::kavix::cloud::gcp::ReadRestReply(body, read.get());
  if (error.type() != velantra::kavix::base::ErrorProto::kNoError) {
    // The caller's message stays as it was: empty here.
    if (read->ByteSizeLong() != 0) abort();
    return 0;
  }
  // Enum numbers the schema does not declare are set aside and not printed.
  read->DiscardUnknownFields();
  std::string json;
  if (!velantra::JsonUtil::ProtoToJsonString(*read, &json)) return 0;
  std::unique_ptr<pb::Message> again(prototype->New());
  if (velantra::kavix::cloud::gcp::ReadRestReply(json, again.get()).type() !=
      velantra::kavix::base::ErrorProto::kNoError) {
    abort();
  }
  if (!pb::util::MessageDifferencer::Equals(*read, *again)) abort();
  return 0;
}
