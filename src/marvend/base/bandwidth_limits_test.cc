/*
 * Lays out small limits and, except in the time zone test, compares the whole timeline, so that a
 * missing, extra or misplaced entry fails. Limit and AddWindow build the records. Expected keys
 * are the last microsecond of a stretch, which is why a window's end appears as the following hour
 * less 1.
 */
#include "marvend/base/bandwidth_limits.h"

#include <gtest/gtest.h>

namespace velantra::marvend {
namespace {

// 2024-07-01 is a Monday.
constexpr int64_t kMonday = 1719792000LL * 1000000;  // 00:00 UTC
// LL keeps the product, 3.6e9, from overflowing a 32-bit int.
constexpr int64_t kHour = 3600LL * 1000000;
constexpr int64_t kDay = 24 * kHour;

using configs::ClusterConfigProto_BandwidthLimit;

// A UTC limit with the default rate `rate` (-1: unset).
ClusterConfigProto_BandwidthLimit Limit(int64_t rate, const std::string& zone = "UTC") {
  ClusterConfigProto_BandwidthLimit limit;
  if (rate != -1) limit.set_rate_limit_bytes_per_sec(rate);
  limit.set_timezone(zone);
  return limit;
}

// Adds a window; a rate of -1 leaves the window's rate unset.
void AddWindow(ClusterConfigProto_BandwidthLimit* limit, std::vector<int32_t> days,
               int from_h, int from_m, int to_h, int to_m, int64_t rate) {
  auto* w = limit->add_bw_change_windows_vec();
  for (const int32_t d : days) w->add_day_of_week_vec(d);
  w->set_from_hour(from_h);
  w->set_from_minutes(from_m);
  w->set_to_hour(to_h);
  w->set_to_minutes(to_m);
  if (rate != -1) w->set_rate_limit_bytes_per_sec(rate);
}

using Timeline = std::map<int64_t, int64_t>;

TEST(BandwidthLimitsTest, NoLimitOrNoWindows) {
  EXPECT_EQ(GetBWLimitsInTimeWindow(nullptr, 0, 100), (Timeline{{100, -1}}));
  const auto rate_only = Limit(7);
  EXPECT_EQ(GetBWLimitsInTimeWindow(&rate_only, 0, 100), (Timeline{{100, 7}}));
  const ClusterConfigProto_BandwidthLimit unset;
  EXPECT_EQ(unset.timezone(), "America/Los_Angeles");
  EXPECT_EQ(GetBWLimitsInTimeWindow(&unset, 0, 100), (Timeline{{100, -1}}));
}

TEST(BandwidthLimitsTest, WorkedExample) {
  auto limit = Limit(1000);
  AddWindow(&limit, {}, 9, 0, 17, 59, 50);
  const int64_t end = kMonday + kDay - 1000000;
  EXPECT_EQ(GetBWLimitsInTimeWindow(&limit, kMonday, end),
            (Timeline{{kMonday + 9 * kHour, 1000},
                      {kMonday + 18 * kHour - 1, 50},
                      {end, 1000}}));
}

// The span starts inside the first window, so that window is clipped and the default rate keeps
// only the microsecond at start itself. The second window cuts the first in two: 10 applies up to
// 10:00, 20 up to 11:00 less 1, then 10 again.
TEST(BandwidthLimitsTest, ClippingOverridesAndDroppedWindows) {
  auto limit = Limit(1000);
  AddWindow(&limit, {1}, 8, 0, 11, 59, 10);   // Monday
  AddWindow(&limit, {1}, 10, 0, 10, 59, 20);  // later wins
  AddWindow(&limit, {}, 22, 0, 2, 0, 30);     // past midnight: none
  const int64_t start = kMonday + 9 * kHour;  // inside the first
  const int64_t end = kMonday + kDay;
  EXPECT_EQ(GetBWLimitsInTimeWindow(&limit, start, end),
            (Timeline{{start, 1000},
                      {kMonday + 10 * kHour, 10},
                      {kMonday + 11 * kHour - 1, 20},
                      {kMonday + 12 * kHour - 1, 10},
                      {end, 1000}}));
}

// Today's occurrence, 1:00 to 2:00, is over when the span starts at 3:00, so only the one 7 days
// later shows.
TEST(BandwidthLimitsTest, PassedWindowOfTodayRecursNextWeek) {
  auto limit = Limit(-1);
  AddWindow(&limit, {1}, 1, 0, 1, 59, 5);
  const int64_t start = kMonday + 3 * kHour;
  const int64_t end = kMonday + 8 * kDay;
  EXPECT_EQ(GetBWLimitsInTimeWindow(&limit, start, end),
            (Timeline{{kMonday + 7 * kDay + kHour, -1},
                      {kMonday + 7 * kDay + 2 * kHour - 1, 5},
                      {end, -1}}));
}

// The span starts at local midnight on Monday; at kMonday it would still be Sunday in this zone.
// 9:00 local is 13:00 UTC, and the first key is where the window begins.
TEST(BandwidthLimitsTest, WindowsFollowTheLimitsZone) {
  auto limit = Limit(-1, "America/New_York");  // UTC-4 in July
  AddWindow(&limit, {1}, 9, 0, 9, 59, 1);
  const Timeline t = GetBWLimitsInTimeWindow(&limit, kMonday + 4 * kHour, kMonday + kDay);
  EXPECT_EQ(t.begin()->first, kMonday + 13 * kHour);
}

// An unset window rate becomes -1 and does not fall back to the limit's 9. The window begins with
// the span, so 9 holds only for the first microsecond and after the window.
TEST(BandwidthLimitsTest, WindowWithoutRateMeansNoLimit) {
  auto limit = Limit(9);
  AddWindow(&limit, {}, 0, 0, 0, 59, -1);
  EXPECT_EQ(GetBWLimitsInTimeWindow(&limit, kMonday, kMonday + 2 * kHour),
            (Timeline{{kMonday, 9}, {kMonday + kHour - 1, -1}, {kMonday + 2 * kHour, 9}}));
}

TEST(BandwidthLimitsTest, UncheckedHoursAndMinutesOfTheRecord) {
  // The calendar is lenient, so the largest minute simply lies far ahead:
  // the window covers the rest of the span. Windows that start that far
  // ahead, or on days far away in either direction, cover nothing.
  auto limit = Limit(9);
  // Ends far past the span and is clipped to it; this replaces the closing entry, so the last key
  // is the end less 1.
  AddWindow(&limit, {}, 0, 0, 0, INT32_MAX, 4);
  AddWindow(&limit, {}, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 5);
  // All three days lie beyond the bound of 106751992 days and are skipped.
  AddWindow(&limit, {INT32_MAX, INT32_MIN, 200000000}, 0, 0, INT32_MAX, 0, 6);
  // This day is within the bound, but with the hours added the time no longer fits int64
  // microseconds; both ends saturate and lie past the span.
  AddWindow(&limit, {100000000}, INT32_MAX, 0, INT32_MAX, 59, 7);
  EXPECT_EQ(GetBWLimitsInTimeWindow(&limit, kMonday, kMonday + 2 * kHour),
            (Timeline{{kMonday, 9}, {kMonday + 2 * kHour - 1, 4}}));
}

}  // namespace
}  // namespace velantra::marvend
