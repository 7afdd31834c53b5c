/*
 * Checks the text forms of WallTime in both directions, its clocks and sleep, StopWatch, and the
 * order of MonotonicTime readings across threads. The text tests are tables of inputs with exact
 * results, and the instants in them are built on 1600000000 s, which is 2020/09/13 12:26:40 UTC.
 * The clock tests take readings in a known order and compare them with bounds that allow for clock
 * ticks, so they depend on real time and really sleep.
 */
#include "open_util/base/walltime.h"

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/monotonic_time.h"

namespace velantra {
namespace {

TEST(WallTimeTest, DurationText) {
  struct Case {
    int64_t usecs;
    const char* text;
  };
  // The rows cover zero, one large unit followed by small ones, a large unit alone, four large
  // units that suppress the trailing microsecond, and a negative value.
  const Case cases[] = {
      {0, "0 us"},
      {1500, "1 ms 500 us"},
      {1500000, "1 s 500 ms"},
      {2000001, "2 s 1 us"},
      {60000000, "1 min"},
      {WallTime::kNumUsecsInDay, "1 days"},
      {90061000001, "1 days 1 hours 1 min 1 s"},
      {-1500000, "- 1 s 500 ms"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WallTime::DurationToString(c.usecs), c.text) << c.usecs;
  }
  EXPECT_EQ(WallTime::UsecsToReadableString(1, true, false, false,
                                            WallTime::kLocalTimeZone, true),
            "1 &mu;s");
}

TEST(WallTimeTest, InstantTextRoundTrips) {
  struct Case {
    int64_t usecs;
    int offset;
    const char* text;
  };
  const Case cases[] = {
      {1600000000123000, 0, "2020/09/13-12:26:40.123-GMT+0000"},
      {1600000000000005, 0, "2020/09/13-12:26:40.000005-GMT+0000"},
      {1600000000000000, 0, "2020/09/13-12:26:40-GMT+0000"},
      {1600000000000000, 19800, "2020/09/13-17:56:40-GMT+0530"},
      {1600000000000000, -3600, "2020/09/13-11:26:40-GMT-0100"},
  };
  // Each row is printed and then parsed back, so the two directions have to change together. The
  // offset alters the text alone: 19800 s moves the clock to 17:56:40, yet parsing returns the
  // same instant.
  for (const auto& c : cases) {
    EXPECT_EQ(WallTime::UsecsToReadableString(c.usecs, false, true, true,
                                              c.offset, false),
              c.text);
    EXPECT_EQ(WallTime::ParseFromString(c.text), c.usecs) << c.text;
  }
  EXPECT_EQ(WallTime::UsecsToReadableString(1600000000123000, false, false,
                                            false, 0, false),
            "12:26:40.123");
  // Local time prints and parses back to the same instant.
  const int64_t now = WallTime::NowUsecs();
  EXPECT_EQ(WallTime::ParseFromString(WallTime::InstantToString(now)), now);
}

TEST(WallTimeTest, ParseFromStringCases) {
  struct Case {
    const char* text;
    int64_t usecs;
  };
  // A single fraction digit counts as milliseconds, so .5 adds 5000 us. Seven digits, a dot
  // without digits and text after the zone are each rejected with -1.
  const Case cases[] = {
      {"2020/09/13-12:26:40.5-GMT+0000", 1600000000005000},
      {"2020/09/13-12:26:40.1234567-GMT+0000", -1},
      {"2020/09/13-12:26:40.-GMT+0000", -1},
      {"2020/09/13-12:26:40.", -1},
      {"2020/09/13-12:26:40.x-GMT+0000", -1},
      {"2020/09/13-12:26:40-GMT+0000junk", -1},
      {"garbage", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WallTime::ParseFromString(c.text), c.usecs) << c.text;
  }
}

TEST(WallTimeTest, ParseTimeOfDayUsesTodayLocal) {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  local.tm_hour = 12;
  local.tm_min = 26;
  local.tm_sec = 40;
  // A value of -1 lets mktime work out whether daylight saving time applies at that hour.
  local.tm_isdst = -1;
  const time_t expected = mktime(&local);
  EXPECT_EQ(WallTime::ParseFromString("12:26:40"),
            static_cast<int64_t>(expected) * 1000000);
}

TEST(WallTimeTest, ClocksAndSleep) {
  const int64_t before = WallTime::NowUsecs();
  WallTime::SleepMsecs(2);
  EXPECT_GE(WallTime::NowUsecs() - before, 2000);
  // The coarse clocks lag by at most a tick (checked at start-up: 10 ms).
  // Each coarse reading is bracketed by precise ones, so a test thread
  // descheduled between the calls widens the bracket instead of failing.
  const int64_t wall_before = WallTime::NowUsecs();
  const int64_t wall_approx = WallTime::ApproxNowUsecs();
  const int64_t wall_after = WallTime::NowUsecs();
  EXPECT_GE(wall_approx, wall_before - 20000);
  EXPECT_LE(wall_approx, wall_after + 20000);
  const int64_t mono_before = MonotonicTime::NowUsecs();
  const int64_t mono_approx = ApproxMonotonicTime::NowUsecs();
  const int64_t mono_after = MonotonicTime::NowUsecs();
  EXPECT_GE(mono_approx, mono_before - 20000);
  EXPECT_LE(mono_approx, mono_after + 20000);
  // The second may turn over between the two calls, so a difference of one is accepted.
  EXPECT_LE(std::abs(WallTime::NowSecs() - WallTime::NowUsecs() / 1000000), 1);
}

TEST(StopWatchTest, ResetSplitsTheElapsedTime) {
  // start is read before the watch exists and total after both laps, so the two laps together must
  // fit inside total.
  const int64_t start = WallTime::NowUsecs();
  StopWatch watch;
  WallTime::SleepMsecs(1);
  const int64_t first = watch.GetElapsedUsecsAndReset();
  const int64_t second = watch.GetElapsedUsecsAndReset();
  const int64_t total = WallTime::NowUsecs() - start;
  EXPECT_GE(first, 1000);
  // The second lap spans only two adjacent calls, while the first contains the 1 ms sleep.
  EXPECT_LT(second, first);
  EXPECT_LE(first + second, total);
  EXPECT_GE(watch.TimeInSecs(), 0.0);
}

TEST(MonotonicTimeTest, GuardedReadingsNeverGoBackAcrossThreads) {
  // Restores the flag when the test ends, so other tests in the process keep their setting.
  gflags::FlagSaver saver;
  FLAGS_monotonic_time_extra_check = true;
  std::atomic<int64_t> published{0};
  std::atomic<bool> backwards{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // published is loaded before the clock is read, so seen comes from a reading that was
        // already finished and now must not be smaller.
        const int64_t seen = published.load();
        const int64_t now = MonotonicTime::Now();
        if (now < seen) backwards = true;
        int64_t cur = published.load();
        // Raises published to the largest reading so far. A failed exchange reloads cur, and the
        // loop stops once another thread has stored a value at least as large.
        while (cur < now && !published.compare_exchange_weak(cur, now)) {
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(backwards.load());
}

}  // namespace
}  // namespace velantra
