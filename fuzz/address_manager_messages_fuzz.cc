// The address manager service's requests and the peer info record from
// arbitrary bytes: what parses encodes again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <google/protobuf/util/message_differencer.h>

#include "tolvane/server/address_manager/address_manager.pb.h"
#include "tolvane/server/peer_info.pb.h"

namespace {

template <typename Message>
void RoundTrip(const std::string& bytes) {
  Message message;
  if (!message.ParseFromString(bytes)) return;
  std::string again;
  if (!message.SerializeToString(&again)) abort();
  Message back;
  if (!back.ParseFromString(again)) abort();
  if (!google::protobuf::util::MessageDifferencer::Equals(message, back)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  using namespace velantra::tolvane::server;
  RoundTrip<FetchIpInfoArg>(bytes);
  RoundTrip<PushIpInfoArg>(bytes);
  RoundTrip<ProbeArg>(bytes);
  RoundTrip<TolvaneEndpointProto>(bytes);
  RoundTrip<PeerInfoProto>(bytes);
  return 0;
}
