#pragma once

// The rate limits of a configured bandwidth schedule laid out over a span
// of time, evaluated in the schedule's own time zone.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velantra::marvend {

// One change window: on the listed days (0 Sunday .. 6 Saturday; none: every
// day) from from_hour:from_minutes to the end of minute to_hour:to_minutes.
struct BandwidthWindow {
  std::vector<int32_t> day_of_week_vec;
  int32_t from_hour = 0;
  int32_t from_minutes = 0;
  int32_t to_hour = 0;
  int32_t to_minutes = 0;
  int64_t rate_limit_bytes_per_sec = -1;  // -1: no limit
};

struct BandwidthSchedule {
  int64_t rate_limit_bytes_per_sec = -1;
  std::string timezone = "America/Los_Angeles";
  std::vector<BandwidthWindow> windows;
};

// Timeline of (t, rate): `rate` applies up to and including microsecond t,
// after the previous entry (or `start_usecs`). Later windows win where they
// overlap; windows past midnight are dropped. A null schedule gives
// {(end_usecs, -1)}.
std::map<int64_t, int64_t> GetBWLimitsInTimeWindow(const BandwidthSchedule* schedule,
                                                   int64_t start_usecs,
                                                   int64_t end_usecs);

// For the cluster configuration's BandwidthLimit record (or any record with
// its accessors).
template <typename BandwidthLimit>
std::map<int64_t, int64_t> GetBWLimitsInTimeWindow(const BandwidthLimit* limit,
                                                   int64_t start_usecs,
                                                   int64_t end_usecs) {
  if (limit == nullptr) {
    return GetBWLimitsInTimeWindow(static_cast<const BandwidthSchedule*>(nullptr),
                                   start_usecs, end_usecs);
  }
  BandwidthSchedule schedule;
  if (limit->has_rate_limit_bytes_per_sec()) {
    schedule.rate_limit_bytes_per_sec = limit->rate_limit_bytes_per_sec();
  }
  schedule.timezone = limit->timezone();
  for (const auto& w : limit->bw_change_windows_vec()) {
    BandwidthWindow window;
    window.day_of_week_vec.assign(w.day_of_week_vec().begin(),
                                  w.day_of_week_vec().end());
    window.from_hour = w.from_hour();
    window.from_minutes = w.from_minutes();
    window.to_hour = w.to_hour();
    window.to_minutes = w.to_minutes();
    if (w.has_rate_limit_bytes_per_sec()) {
      window.rate_limit_bytes_per_sec = w.rate_limit_bytes_per_sec();
    }
    schedule.windows.push_back(std::move(window));
  }
  return GetBWLimitsInTimeWindow(&schedule, start_usecs, end_usecs);
}

}  // namespace velantra::marvend
