// The JSON records the management and node-management services print.
#include <cstddef>
#include <cstdint>
#include <string>

#include <glog/logging.h>

#include "ivra/server/utils/command_error.h"
#include "kavix/server/common/status.h"
#include "util/utils/json_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FLAGS_minloglevel = 3;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value value;
  if (!velantra::utils::json_record::ParseJsonText(text, &value, nullptr)) return 0;
  velantra::kavix::server::common::ClusterStatusResp status;
  const bool strict_ok = status.FromJson(value).ok();
  auto [synced, synced_err] = velantra::kavix::server::common::ReadServiceStateSynced(value);
  // The wait's read never refuses what the strict read takes.
  if (strict_ok && (synced_err || synced != status.is_service_state_synced)) __builtin_trap();
  if (strict_ok) (void)status.RedactedJson();
  velantra::kavix::server::common::OpError op;
  if (op.FromJson(value).ok()) (void)op.ToJson();
  velantra::ivra::server::utils::CommandError ce;
  if (ce.FromJson(value).ok()) {
    velantra::ivra::server::utils::CommandError back;
    // What is written reads back the same.
    if (back.FromJson(ce.ToJson()) || back.message != ce.message || back.message_code != ce.message_code ||
        back.status_code != ce.status_code) {
      __builtin_trap();
    }
  }
  return 0;
}
