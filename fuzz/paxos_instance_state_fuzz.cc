// Parses arbitrary bytes as a stored (or pulled) instance state. Must never
// crash; an accepted record must come back byte for byte.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tolvane/server/paxos/acceptor/acceptor.h"

using velantra::ZeroCopyBuffer;
using velantra::tolvane::server_paxos::acceptor::Acceptor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto state = Acceptor::InstanceState::TryDeSerializer(ZeroCopyBuffer::FromString(bytes), &error);
  if (!state) {
    CHECK(!error.empty());
    return 0;
  }
  auto again = Acceptor::InstanceState::DeSerializer(Acceptor::InstanceState::Serializer(state));
  CHECK_EQ(again->header.SerializeAsString(), state->header.SerializeAsString());
  CHECK_EQ(again->serialized_paxos_value->ToString(), state->serialized_paxos_value->ToString());
  return 0;
}
