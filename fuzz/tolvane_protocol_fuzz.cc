// Parses arbitrary bytes as every request message of the coordination
// service, runs the error converter over arbitrary finished RPCs, and feeds
// the counter, checksum-header and key redaction helpers.
#include <glog/logging.h>
#include <google/protobuf/descriptor.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "open_util/net/protorpc.h"
#include "tolvane/base/error.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/key_data_obfuscator.h"
#include "tolvane/server/stub/tolvane.pb.h"

namespace pb = google::protobuf;
using velantra::tolvane::Error;
using velantra::tolvane::Utils;

namespace {

// A stand-in service only to reach the generated request prototypes.
class Service : public velantra::tolvane::server::stub::RpcService {};

// Gives the same bytes to each request type in turn, found through the service descriptor, so one
// input exercises all methods. A type that refuses the bytes is passed over, because most inputs
// fit few types.
void ParseEveryArg(const std::string& bytes) {
  static Service service;
  const pb::ServiceDescriptor* descriptor = service.GetDescriptor();
  for (int i = 0; i < descriptor->method_count(); ++i) {
    // New() on the shared prototype returns an object the caller owns, hence the unique_ptr.
    std::unique_ptr<pb::Message> arg(service.GetRequestPrototype(descriptor->method(i)).New());
    if (!arg->ParseFromString(bytes)) continue;
    // Whatever parses writes out and parses back to the same message.
    std::unique_ptr<pb::Message> back(arg->New());
    if (!back->ParseFromString(arg->SerializeAsString())) abort();
    if (back->SerializeAsString() != arg->SerializeAsString()) abort();
  }
}

// Byte 0 gives the status by its remainder and the presence of a detail by its top bit, bytes 1 to
// 4 the application code, and the rest the detail text. For example 0x83 is 131, so the status is
// 131 % 6 = 5 and a detail is set.
void ConvertRpc(const uint8_t* data, size_t size) {
  if (size < 5) return;
  auto rpc = velantra::net::ProtoRpc::CreatePtr(false);
  auto* response = rpc->mutable_response();
  int32_t app_error;
  // Copied with memcpy because data + 1 need not be aligned for an int32_t.
  memcpy(&app_error, data + 1, sizeof(app_error));
  const auto status = static_cast<velantra::net::ProtoRpcStatus::Type>(data[0] % 6);
  if (status == velantra::net::ProtoRpcStatus::kAppError) {
    response->SetAppError(app_error);
  } else {
    response->SetStatus(status);
  }
  if (data[0] & 0x80) response->SetErrorDetail(std::string(reinterpret_cast<const char*>(data + 5), size - 5));
  auto [type, detail] = Error::ProtoRpcErrorConverter(rpc.get());
  // Must hold for any application code, including negative and unassigned ones.
  if (!Error::IsValid(type)) abort();
  (void)Error::ToString(type, std::make_shared<std::string>(detail));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ParseEveryArg(bytes);
  ConvertRpc(data, size);

  // The helper edits its argument in place, so it gets a copy and bytes stays available for the
  // length comparison.
  std::string s = bytes;
  Utils::MaybeSkipChecksumInString(&s);
  if (s.size() > bytes.size()) abort();
  if (size >= 8) {
    int64_t value = 0;
    Utils::ExtractInt64(velantra::ZeroCopyBuffer::FromString(bytes.substr(0, 8)), &value);
    // Starts empty so that the stored integer is its whole content and can be compared with the
    // eight input bytes.
    auto buf = velantra::ZeroCopyBuffer::FromString("");
    Utils::StoreInt64(value, buf);
    if (buf->MakeAccessor()->FetchString(-1) != bytes.substr(0, 8)) abort();
  }
  // The parity of the input length picks the first argument: odd gives "cluster_config", even
  // "ivra_users". The result is not compared with anything.
  std::string key_data = bytes;
  velantra::tolvane::server::KeyDataObfuscator::MaybeClipKeyData(
      size % 2 ? "cluster_config" : "ivra_users", &key_data, "tenant");
  return 0;
}
