#include "marvend/base/bandwidth_limits.h"

#include <gtest/gtest.h>

namespace velantra::marvend {
namespace {

// 2024-07-01 is a Monday.
constexpr int64_t kMonday = 1719792000LL * 1000000;  // 00:00 UTC
constexpr int64_t kHour = 3600LL * 1000000;
constexpr int64_t kDay = 24 * kHour;

BandwidthWindow Window(std::vector<int32_t> days, int from_h, int from_m, int to_h,
                       int to_m, int64_t rate) {
  BandwidthWindow w;
  w.day_of_week_vec = std::move(days);
  w.from_hour = from_h;
  w.from_minutes = from_m;
  w.to_hour = to_h;
  w.to_minutes = to_m;
  w.rate_limit_bytes_per_sec = rate;
  return w;
}

using Timeline = std::map<int64_t, int64_t>;

TEST(BandwidthLimitsTest, NoScheduleOrNoWindows) {
  EXPECT_EQ(GetBWLimitsInTimeWindow(static_cast<const BandwidthSchedule*>(nullptr),
                                    0, 100),
            (Timeline{{100, -1}}));
  BandwidthSchedule s;
  s.rate_limit_bytes_per_sec = 7;
  EXPECT_EQ(GetBWLimitsInTimeWindow(&s, 0, 100), (Timeline{{100, 7}}));
}

TEST(BandwidthLimitsTest, WorkedExample) {
  BandwidthSchedule s;
  s.rate_limit_bytes_per_sec = 1000;
  s.timezone = "UTC";
  s.windows.push_back(Window({}, 9, 0, 17, 59, 50));
  const int64_t end = kMonday + kDay - 1000000;
  EXPECT_EQ(GetBWLimitsInTimeWindow(&s, kMonday, end),
            (Timeline{{kMonday + 9 * kHour, 1000},
                      {kMonday + 18 * kHour - 1, 50},
                      {end, 1000}}));
}

TEST(BandwidthLimitsTest, ClippingOverridesAndDroppedWindows) {
  BandwidthSchedule s;
  s.rate_limit_bytes_per_sec = 1000;
  s.timezone = "UTC";
  s.windows.push_back(Window({1}, 8, 0, 11, 59, 10));   // Monday
  s.windows.push_back(Window({1}, 10, 0, 10, 59, 20));  // later wins
  s.windows.push_back(Window({}, 22, 0, 2, 0, 30));     // past midnight: none
  const int64_t start = kMonday + 9 * kHour;            // inside the first
  const int64_t end = kMonday + kDay;
  EXPECT_EQ(GetBWLimitsInTimeWindow(&s, start, end),
            (Timeline{{start, 1000},
                      {kMonday + 10 * kHour, 10},
                      {kMonday + 11 * kHour - 1, 20},
                      {kMonday + 12 * kHour - 1, 10},
                      {end, 1000}}));
}

TEST(BandwidthLimitsTest, PassedWindowOfTodayRecursNextWeek) {
  BandwidthSchedule s;
  s.timezone = "UTC";
  s.windows.push_back(Window({1}, 1, 0, 1, 59, 5));
  const int64_t start = kMonday + 3 * kHour;
  const int64_t end = kMonday + 8 * kDay;
  const Timeline t = GetBWLimitsInTimeWindow(&s, start, end);
  EXPECT_EQ(t, (Timeline{{kMonday + 7 * kDay + kHour, -1},
                         {kMonday + 7 * kDay + 2 * kHour - 1, 5},
                         {end, -1}}));
}

TEST(BandwidthLimitsTest, WindowsFollowTheScheduleZone) {
  BandwidthSchedule s;
  s.timezone = "America/New_York";  // UTC-4 in July
  s.windows.push_back(Window({1}, 9, 0, 9, 59, 1));
  const Timeline t = GetBWLimitsInTimeWindow(&s, kMonday + 4 * kHour, kMonday + kDay);
  EXPECT_EQ(t.begin()->first, kMonday + 13 * kHour);
}

struct FakeWindow {
  std::vector<int32_t> days{};
  const std::vector<int32_t>& day_of_week_vec() const { return days; }
  int32_t from_hour() const { return 0; }
  int32_t from_minutes() const { return 0; }
  int32_t to_hour() const { return 0; }
  int32_t to_minutes() const { return 59; }
  bool has_rate_limit_bytes_per_sec() const { return false; }
  int64_t rate_limit_bytes_per_sec() const { return 0; }
};
struct FakeLimit {
  std::vector<FakeWindow> windows{FakeWindow{}};
  bool has_rate_limit_bytes_per_sec() const { return true; }
  int64_t rate_limit_bytes_per_sec() const { return 9; }
  std::string timezone() const { return "UTC"; }
  const std::vector<FakeWindow>& bw_change_windows_vec() const { return windows; }
};

TEST(BandwidthLimitsTest, RecordsWithTheAccessorsConvert) {
  const FakeLimit limit;
  // A window without a rate means no limit.
  EXPECT_EQ(GetBWLimitsInTimeWindow(&limit, kMonday, kMonday + 2 * kHour),
            (Timeline{{kMonday, 9}, {kMonday + kHour - 1, -1}, {kMonday + 2 * kHour, 9}}));
}

}  // namespace
}  // namespace velantra::marvend
