// Reads arbitrary bytes as a page-range listing reply: mismatched Start and
// End elements or non-numeric text must be refused, never crash or pass, and
// the streaming reader must agree with the tree walk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/ops/get_page_ranges_op.h"
#include "kavix/cloud/connectors/azure/ops/page_list_model_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  const std::string body(reinterpret_cast<const char*>(data), size);
  using Op = velantra::kavix::cloud::azure::GetPageRangesOp;
  velantra::kavix::cloud::azure::AzureConnectorInterface::GetPageRangesResult result;
  const Op::Parse parse = Op::ParsePageList(body, &result);
  // The tree parser takes a NUL byte for the end of its input, the
  // streaming one for a character XML does not allow: only bodies without
  // one are compared.
  velantra::kavix::cloud::azure::AzureConnectorInterface::GetPageRangesResult model;
  const bool compare = body.find('\0') == std::string::npos;
  if (compare &&
      velantra::kavix::cloud::azure::testing::ModelParsePageList(body, &model) != parse) {
    abort();
  }
  if (parse == Op::Parse::kRead) {
    if (compare &&
        (model.page_ranges != result.page_ranges || model.clear_ranges != result.clear_ranges)) {
      abort();
    }
    for (const auto& ranges : {result.page_ranges, result.clear_ranges}) {
      for (const auto& [start, end] : ranges) {
        if (start < 0 || end < start) abort();
      }
    }
  }
  return 0;
}
