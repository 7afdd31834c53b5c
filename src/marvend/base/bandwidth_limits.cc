/*
 * Builds a timeline whose keys are the last microsecond of each stretch and whose values are its
 * rate. It starts as a single entry with the default rate for the whole span; each window is then
 * turned into concrete occurrences by an ICU calendar in the limit's zone, clipped to the span and
 * laid over the timeline by Overlay. Since an overlay replaces what is there, the list order of
 * the windows decides which one wins.
 */
#include "marvend/base/bandwidth_limits.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <glog/logging.h>
#include <unicode/gregocal.h>

#include "util/misc/icu_date.h"

namespace velantra::marvend {
namespace {

// Lays the occurrence [ws, we] with `rate` over the timeline; what it
// overlaps is replaced.
void Overlay(std::map<int64_t, int64_t>* timeline, int64_t ws, int64_t we,
             int64_t rate) {
  // Keys are ends, so the entry found is the one that covers ws. If it ends exactly at ws it
  // stays; otherwise its part up to ws is put back after the erase. With {end: 1000} and a window
  // of 50 from 9:00 to 18:00 the result is {9:00: 1000, 18:00 less 1 us: 50, end: 1000}. Needs ws
  // < we, which the caller checks.
  auto it = timeline->lower_bound(ws);
  bool keep_previous = false;
  int64_t previous = 0;
  if (it != timeline->end() && it->first == ws) {
    ++it;
  } else if (it != timeline->end()) {
    keep_previous = true;
    previous = it->second;
  }
  timeline->erase(it, timeline->upper_bound(we));
  if (keep_previous) timeline->emplace(ws, previous);
  timeline->emplace(we - 1, rate);
}

// Days, hours and minutes of the record are unchecked int32 values. A day
// further away than this cannot meet any span of int64 microseconds.
constexpr int64_t kMaxDayOffset = std::numeric_limits<int64_t>::max() / (86400LL * 1000000) + 1;

// Saturates instead of overflowing, so a time out of range still compares correctly when it is
// clipped to the span.
int64_t MsecsToUsecs(int64_t msecs) {
  int64_t usecs;
  if (__builtin_mul_overflow(msecs, int64_t{1000}, &usecs)) {
    return msecs > 0 ? std::numeric_limits<int64_t>::max()
                     : std::numeric_limits<int64_t>::min();
  }
  return usecs;
}

}  // namespace

std::map<int64_t, int64_t> GetBWLimitsInTimeWindow(
    const configs::ClusterConfigProto_BandwidthLimit* limit, int64_t start_usecs,
    int64_t end_usecs) {
  std::map<int64_t, int64_t> timeline;
  timeline.emplace(end_usecs, limit != nullptr && limit->has_rate_limit_bytes_per_sec()
                                  ? limit->rate_limit_bytes_per_sec()
                                  : -1);
  if (limit == nullptr || limit->bw_change_windows_vec().empty()) return timeline;

  misc::ICUDate date;
  const auto zone = date.CreateTimezoneObj(limit->timezone(), true);
  UErrorCode status = U_ZERO_ERROR;
  // The calendar adopts the zone it is given, hence the clone.
  icu::GregorianCalendar calendar(zone->clone(), status);
  CHECK(U_SUCCESS(status));
  calendar.setTime(static_cast<UDate>(start_usecs / 1000.0), status);
  CHECK(U_SUCCESS(status));
  const int32_t today = calendar.get(UCAL_DAY_OF_WEEK, status);
  CHECK(U_SUCCESS(status));

  for (const auto& window : limit->bw_change_windows_vec()) {
    const int64_t rate =
        window.has_rate_limit_bytes_per_sec() ? window.rate_limit_bytes_per_sec() : -1;
    std::vector<int64_t> days;
    if (window.day_of_week_vec().empty()) {
      // Days count from Sunday = 1 here and from 0 in the record. Today is listed again a week
      // ahead, because today's occurrence may be over at start_usecs: on a Monday (2), day 2 gives
      // offset 0, day 9 gives 7 and Sunday (1) gives -1 + 7 = 6.
      days = {1, 2, 3, 4, 5, 6, 7, today + 7};
    } else {
      for (const int64_t v : window.day_of_week_vec()) {
        days.push_back(v + 1);
        if (v + 1 == today) days.push_back(v + 8);
      }
    }
    for (const int64_t d : days) {
      int64_t offset = d - today;
      if (offset < 0) offset += 7;
      // The bound also keeps the offset within int32 for the cast below.
      if (offset > kMaxDayOffset || offset < -kMaxDayOffset) continue;
      std::unique_ptr<icu::Calendar> day(calendar.clone());
      day->add(UCAL_DATE, static_cast<int32_t>(offset), status);
      CHECK(U_SUCCESS(status));
      day->set(UCAL_HOUR_OF_DAY, window.from_hour());
      day->set(UCAL_MINUTE, window.from_minutes());
      day->set(UCAL_SECOND, 0);
      const int64_t from = MsecsToUsecs(date.GetTimeMSecs(*day));
      // The to-minute belongs to the window, so the end is the start of the next minute: 17:59
      // becomes 18:00.
      day->set(UCAL_HOUR_OF_DAY, window.to_hour());
      // The end of the largest minute stays within int32.
      day->set(UCAL_MINUTE, window.to_minutes() == std::numeric_limits<int32_t>::max()
                                ? window.to_minutes()
                                : window.to_minutes() + 1);
      day->set(UCAL_SECOND, 0);
      const int64_t to = MsecsToUsecs(date.GetTimeMSecs(*day));
      const int64_t ws = std::max(from, start_usecs);
      const int64_t we = std::min(to, end_usecs);
      if (we <= ws || ws == -1 || we == -1) continue;
      Overlay(&timeline, ws, we, rate);
    }
  }
  if (VLOG_IS_ON(2)) {
    LOG(INFO) << "Updated Limits...";
    for (const auto& [t, rate] : timeline) {
      LOG(INFO) << date.TimestampUsecsToString(t, limit->timezone()) << " -> "
                << rate;
    }
  }
  return timeline;
}

}  // namespace velantra::marvend
