// Feeds the node helpers' parsers of script output and of the node id file,
// and the up-time statistics over arbitrary records and times.
#include <glog/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tolvane/base/common.pb.h"
#include "tolvane/base/utils.h"

using velantra::tolvane::ConstituentStatsProto;
using velantra::tolvane::Utils;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  Utils::StringMap bonds, bridges;
  Utils::ParseBondBridgeMapping(bytes, &bonds, &bridges);
  for (const auto& [bond, bridge] : bonds) {
    if (bond.find(':') != std::string::npos || bond.find(' ') != std::string::npos) abort();
    if (bridges.find(bridge) == bridges.end()) abort();
  }

  if (Utils::ParseIpPreference(bytes) < 0) abort();
  if (Utils::ParseNodeIdJson(bytes) < -1) abort();

  // The first 8 bytes are a time, the rest a stored record.
  if (size >= 8) {
    int64_t now_usecs = 0;
    memcpy(&now_usecs, data, sizeof(now_usecs));
    ConstituentStatsProto stats;
    if (stats.ParseFromArray(data + 8, static_cast<int>(size - 8))) {
      ConstituentStatsProto copy = stats;
      Utils::UpdateAverageUptime(&copy, now_usecs);
      Utils::AverageUptime5Min(copy);
      Utils::AverageUptime1Week(copy);
      const int64_t session = stats.last_known_session_id();
      const int64_t up_before = stats.last_up_time_usecs();
      Utils::UpdateConstituentStats(session, false, &stats, now_usecs);
      if (stats.last_up_time_usecs() != up_before) abort();
      Utils::UpdateConstituentStats(session, true, &stats, now_usecs);
      if (stats.last_known_session_id() < session) abort();
    }
  }
  return 0;
}
