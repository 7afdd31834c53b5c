// Reads arbitrary bytes as a classic operation status reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/ops/get_operation_status_op.h"

// Aborts when ReadClassicStatus returns anything but kRead yet leaves text in status; a kRead
// result passes even with an empty status.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // In glog 3 is FATAL, so lower severities are not logged.
  FLAGS_minloglevel = 3;
  const std::string body(reinterpret_cast<const char*>(data), size);
  std::string status;
  using Op = velantra::kavix::cloud::azure::GetOperationStatusOp;
  if (Op::ReadClassicStatus(body, &status) != Op::XmlStatus::kRead && !status.empty()) abort();
  return 0;
}
