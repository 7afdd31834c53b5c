// The management CLI's output: error-object detection and status parsing.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/azure/go/cluster_formation.h"
#include "util/utils/cli/cli_runner.h"
#include "util/utils/json_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  std::string text(reinterpret_cast<const char*>(data), size);
  velantra::utils::cli::CliError e = velantra::utils::cli::HasCliError(text);
  auto [status, err] = velantra::kavix::cloud::azure::go::ParseClusterStatusJson(text);
  // An error object never parses as a status record.
  if (e.is_error && !err) __builtin_trap();
  if (!err) (void)velantra::utils::json_record::CompactJson(status.RedactedJson().first);
  return 0;
}
