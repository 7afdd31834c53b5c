#include "tolvane/base/utils.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "open_util/base/adler32.h"

namespace velantra::tolvane {

DEFINE_bool(tolvane_in_test_mode, false,
            "The coordination service runs in a test set-up.");
DEFINE_bool(tolvane_use_actual_ip_in_unit_test_mode, false,
            "In test mode, still compute the node's real address.");
DEFINE_bool(tolvane_test_secure_grpc_enable, false,
            "In test mode, run the gRPC transports with secure gRPC.");

namespace {

constexpr size_t kChecksumHeaderBytes = 12;
constexpr unsigned char kMarkerByte = 0x0F;

bool IsMarker(const std::string& s, size_t offset) {
  for (size_t i = offset; i < offset + 4; ++i) {
    if (static_cast<unsigned char>(s[i]) != kMarkerByte) return false;
  }
  return true;
}

// Window lengths in seconds: 5 minutes, 1 hour, 1 day, 1 week.
constexpr std::array<double, 4> kWindowSecs = {300.0, 3600.0, 86400.0, 604800.0};

// 10^(1/W) per window, so base^-x is 10^(-x/W).
const std::array<double, 4>& DecayBases() {
  static const std::array<double, 4> bases = [] {
    std::array<double, 4> b{};
    for (size_t i = 0; i < b.size(); ++i) b[i] = std::pow(10.0, 1.0 / kWindowSecs[i]);
    return b;
  }();
  return bases;
}

// One window's sum and count as accessors of the record.
struct WindowFields {
  double (ConstituentStatsProto::*time)() const;
  void (ConstituentStatsProto::*set_time)(double);
  double (ConstituentStatsProto::*count)() const;
  void (ConstituentStatsProto::*set_count)(double);
};

constexpr std::array<WindowFields, 4> kWindows = {{
    {&ConstituentStatsProto::total_up_time_secs_5_min,
     &ConstituentStatsProto::set_total_up_time_secs_5_min,
     &ConstituentStatsProto::total_up_count_5_min,
     &ConstituentStatsProto::set_total_up_count_5_min},
    {&ConstituentStatsProto::total_up_time_secs_1_hour,
     &ConstituentStatsProto::set_total_up_time_secs_1_hour,
     &ConstituentStatsProto::total_up_count_1_hour,
     &ConstituentStatsProto::set_total_up_count_1_hour},
    {&ConstituentStatsProto::total_up_time_secs_1_day,
     &ConstituentStatsProto::set_total_up_time_secs_1_day,
     &ConstituentStatsProto::total_up_count_1_day,
     &ConstituentStatsProto::set_total_up_count_1_day},
    {&ConstituentStatsProto::total_up_time_secs_1_week,
     &ConstituentStatsProto::set_total_up_time_secs_1_week,
     &ConstituentStatsProto::total_up_count_1_week,
     &ConstituentStatsProto::set_total_up_count_1_week},
}};

double Average(const ConstituentStatsProto& stats, const WindowFields& w) {
  const double count = (stats.*w.count)();
  return count > 0 ? (stats.*w.time)() / count : -1.0;
}

// One past `usecs`, staying put at the top of the range.
int64_t After(int64_t usecs) {
  return usecs == std::numeric_limits<int64_t>::max() ? usecs : usecs + 1;
}

}  // namespace

void Utils::SetTolvaneInTestMode() { FLAGS_tolvane_in_test_mode = true; }

bool Utils::IsTolvaneInTestMode() { return FLAGS_tolvane_in_test_mode; }

void Utils::SetTolvaneUsingSecureGrpcInTestMode() {
  FLAGS_tolvane_test_secure_grpc_enable = true;
}

bool Utils::IsTolvaneUsingSecureGrpcInTestMode() {
  return FLAGS_tolvane_in_test_mode && FLAGS_tolvane_test_secure_grpc_enable;
}

void Utils::StoreInt64(int64_t value, const ZeroCopyBuffer::Ptr& zcbuf) {
  CHECK(zcbuf);
  CHECK(zcbuf->size() == 0);
  const uint64_t bits = static_cast<uint64_t>(value);
  char bytes[sizeof(bits)];
  for (size_t i = 0; i < sizeof(bits); ++i) bytes[i] = static_cast<char>(bits >> (8 * i));
  zcbuf->Append(bytes, sizeof(bytes));
}

void Utils::ExtractInt64(const ZeroCopyBuffer::PtrConst& zcbuf, int64_t* value) {
  CHECK(zcbuf);
  CHECK(value);
  CHECK(zcbuf->size() == static_cast<int64_t>(sizeof(*value)))
      << "zcbuf->size() == sizeof(*value)";
  std::string scratch;
  const auto* data = reinterpret_cast<const unsigned char*>(
      zcbuf->MakeAccessor()->FetchData(sizeof(*value), &scratch));
  uint64_t bits = 0;
  for (size_t i = 0; i < sizeof(bits); ++i) bits |= static_cast<uint64_t>(data[i]) << (8 * i);
  *value = static_cast<int64_t>(bits);
}

void Utils::MaybeSkipChecksumInString(std::string* proto_string) {
  CHECK(proto_string);
  const std::string& s = *proto_string;
  if (s.size() < kChecksumHeaderBytes || !IsMarker(s, 0) || !IsMarker(s, 8)) return;
  uint32_t stored = 0;
  for (size_t i = 0; i < 4; ++i) {
    stored |= static_cast<uint32_t>(static_cast<unsigned char>(s[4 + i])) << (8 * i);
  }
  Adler32 adler;
  adler.Accumulate(s.data() + kChecksumHeaderBytes, s.size() - kChecksumHeaderBytes);
  if (adler.checksum() != stored) return;
  proto_string->erase(0, kChecksumHeaderBytes);
}

void Utils::UpdateConstituentStats(int64_t session_id, bool up,
                                   ConstituentStatsProto* stats,
                                   int64_t now_usecs) {
  CHECK(stats);
  const int64_t event_usecs = std::max(
      {After(stats->last_down_time_usecs()), After(stats->last_up_time_usecs()), now_usecs});
  if (up) {
    if (stats->has_last_known_session_id() && session_id <= stats->last_known_session_id()) {
      LOG(WARNING) << "Ignoring up event of session " << session_id
                   << " not after known session " << stats->last_known_session_id();
      return;
    }
    stats->set_last_known_session_id(session_id);
    stats->set_last_up_time_usecs(event_usecs);
    return;
  }
  if (!stats->has_last_up_time_usecs()) return;
  if (!stats->has_last_known_session_id() || stats->last_known_session_id() != session_id) {
    LOG(WARNING) << "Ignoring down event of session " << session_id
                 << ", known session " << stats->last_known_session_id();
    return;
  }
  UpdateAverageUptime(stats, event_usecs);
  stats->set_last_down_time_usecs(event_usecs);
}

void Utils::UpdateAverageUptime(ConstituentStatsProto* stats, int64_t now_usecs) {
  CHECK(stats);
  if (!stats->has_last_up_time_usecs()) return;
  const auto& bases = DecayBases();
  // Differences in double: stored times from a peer may be far apart.
  const auto secs_since = [now_usecs](int64_t usecs) {
    return (static_cast<double>(now_usecs) - static_cast<double>(usecs)) / 1e6;
  };
  if (stats->has_last_down_time_usecs()) {
    const double age_secs = std::max(secs_since(stats->last_down_time_usecs()), 1.0);
    for (size_t i = 0; i < kWindows.size(); ++i) {
      const double weight = std::pow(bases[i], -age_secs);
      const WindowFields& w = kWindows[i];
      (stats->*w.set_time)((stats->*w.time)() * weight);
      (stats->*w.set_count)((stats->*w.count)() * weight);
    }
  }
  const bool period_open = stats->last_down_time_usecs() < stats->last_up_time_usecs();
  const double up_secs = period_open ? std::max(secs_since(stats->last_up_time_usecs()), 1.0) : 0.0;
  for (const WindowFields& w : kWindows) {
    (stats->*w.set_time)((stats->*w.time)() + up_secs);
    (stats->*w.set_count)((stats->*w.count)() + 1.0);
  }
}

double Utils::AverageUptime5Min(const ConstituentStatsProto& stats) {
  return Average(stats, kWindows[0]);
}
double Utils::AverageUptime1Hour(const ConstituentStatsProto& stats) {
  return Average(stats, kWindows[1]);
}
double Utils::AverageUptime1Day(const ConstituentStatsProto& stats) {
  return Average(stats, kWindows[2]);
}
double Utils::AverageUptime1Week(const ConstituentStatsProto& stats) {
  return Average(stats, kWindows[3]);
}

}  // namespace velantra::tolvane
