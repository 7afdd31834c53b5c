// Parses arbitrary bytes as a Paxos value, as an Accept payload from the
// network is parsed. Must never crash; an accepted value re-serializes to
// a value with the same header and client bytes.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tolvane/server/paxos/base/paxos_utils.h"

using velantra::ZeroCopyBuffer;
using velantra::tolvane::server_paxos::PaxosUtils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto value = PaxosUtils::TryParsePaxosValue(
      ZeroCopyBuffer::FromString(std::string(reinterpret_cast<const char*>(data), size)), &error);
  if (!value) {
    CHECK(!error.empty());
    return 0;
  }
  auto again = PaxosUtils::ParsePaxosValue(PaxosUtils::SerializePaxosValue(value));
  CHECK_EQ(again->header->SerializeAsString(), value->header->SerializeAsString());
  CHECK_EQ(again->client_value->ToString(), value->client_value->ToString());
  return 0;
}
