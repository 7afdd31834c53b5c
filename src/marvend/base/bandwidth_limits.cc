#include "marvend/base/bandwidth_limits.h"

#include <algorithm>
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
  icu::GregorianCalendar calendar(zone->clone(), status);
  CHECK(U_SUCCESS(status));
  calendar.setTime(static_cast<UDate>(start_usecs / 1000.0), status);
  CHECK(U_SUCCESS(status));
  const int32_t today = calendar.get(UCAL_DAY_OF_WEEK, status);
  CHECK(U_SUCCESS(status));

  for (const auto& window : limit->bw_change_windows_vec()) {
    const int64_t rate =
        window.has_rate_limit_bytes_per_sec() ? window.rate_limit_bytes_per_sec() : -1;
    std::vector<int32_t> days;
    if (window.day_of_week_vec().empty()) {
      days = {1, 2, 3, 4, 5, 6, 7, today + 7};
    } else {
      for (const int32_t v : window.day_of_week_vec()) {
        days.push_back(v + 1);
        if (v + 1 == today) days.push_back(v + 8);
      }
    }
    for (const int32_t d : days) {
      int32_t offset = d - today;
      if (offset < 0) offset += 7;
      std::unique_ptr<icu::Calendar> day(calendar.clone());
      day->add(UCAL_DATE, offset, status);
      CHECK(U_SUCCESS(status));
      day->set(UCAL_HOUR_OF_DAY, window.from_hour());
      day->set(UCAL_MINUTE, window.from_minutes());
      day->set(UCAL_SECOND, 0);
      const int64_t from = date.GetTimeMSecs(*day) * 1000;
      day->set(UCAL_HOUR_OF_DAY, window.to_hour());
      day->set(UCAL_MINUTE, window.to_minutes() + 1);
      day->set(UCAL_SECOND, 0);
      const int64_t to = date.GetTimeMSecs(*day) * 1000;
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
