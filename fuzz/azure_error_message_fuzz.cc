// Azure error texts are outside input: cleaning one must never fail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  velantra::kavix::cloud::azure::AzureConnectorBaseOp::CleanAzureErrorMessage(text);
  return 0;
}
