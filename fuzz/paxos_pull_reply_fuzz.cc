// Splits an arbitrary PullChosenInstance reply (result message, then the
// payload) as the catch-up puller does. Must never crash; an accepted
// reply's pieces cover the payload exactly.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tolvane/server/paxos/acceptor/catchup_puller.h"

using velantra::ZeroCopyBuffer;
using velantra::tolvane::server_paxos::PullChosenInstanceResult;
using velantra::tolvane::server_paxos::acceptor::Acceptor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t msg_size = std::min<size_t>(data[0], size - 1);
  PullChosenInstanceResult result;
  if (!result.ParseFromArray(data + 1, static_cast<int>(msg_size))) return 0;
  auto payload = ZeroCopyBuffer::FromString(
      std::string(reinterpret_cast<const char*>(data) + 1 + msg_size, size - 1 - msg_size));
  const int64_t min_instance = result.instances_size() > 0 ? result.instances(0) : 1;
  Acceptor::CatchupPuller::InstanceData pieces;
  const std::string bad =
      Acceptor::CatchupPuller::SplitPullReply(&result, payload, min_instance, &pieces);
  if (!bad.empty()) return 0;
  int64_t total = 0;
  for (const auto& [instance, record] : pieces) total += record->size();
  CHECK_EQ(total, payload->size());
  CHECK_EQ(static_cast<int>(pieces.size()), result.instances_size());
  return 0;
}
