// Reads arbitrary bytes as a page-range listing reply: mismatched Start and
// End elements or non-numeric text must be refused, never crash or pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/ops/get_page_ranges_op.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  const std::string body(reinterpret_cast<const char*>(data), size);
  using Op = velantra::kavix::cloud::azure::GetPageRangesOp;
  velantra::kavix::cloud::azure::AzureConnectorInterface::GetPageRangesResult result;
  if (Op::ParsePageList(body, &result) == Op::Parse::kRead) {
    for (const auto& ranges : {result.page_ranges, result.clear_ranges}) {
      for (const auto& [start, end] : ranges) {
        if (start < 0 || end < start) abort();
      }
    }
  }
  return 0;
}
