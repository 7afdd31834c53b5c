// A run's final status text comes from the VM: judging it must never fail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/azure/ops/run_command_op.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string message;
  using velantra::kavix::cloud::azure::RunCommandOp;
  RunCommandOp::JudgeOutput(text, "RunShellScript", &message);
  RunCommandOp::JudgeOutput(text, "RunPowerShellScript", &message);
  return 0;
}
