// Wall-clock time in microseconds since the Unix epoch, readable time text
// and a wall-clock stop watch.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace velantra {

class WallTime {
 public:
  static constexpr int64_t kNumMinutesInHour = 60;
  static constexpr int64_t kNumMinutesInDay = 24 * kNumMinutesInHour;
  static constexpr int64_t kNumSecsInMinute = 60;
  static constexpr int64_t kNumSecsInHour = 60 * kNumSecsInMinute;
  static constexpr int64_t kNumSecsInDay = 24 * kNumSecsInHour;
  static constexpr int64_t kNumMsecsInSec = 1000;
  static constexpr int64_t kNumMsecsInMinute = 60 * kNumMsecsInSec;
  static constexpr int64_t kNumMsecsInHour = 60 * kNumMsecsInMinute;
  static constexpr int64_t kNumMsecsInDay = 24 * kNumMsecsInHour;
  static constexpr int64_t kNumUsecsInMsec = 1000;
  static constexpr int64_t kNumUsecsInSec = 1000 * kNumUsecsInMsec;
  static constexpr int64_t kNumUsecsInMinute = 60 * kNumUsecsInSec;
  static constexpr int64_t kNumUsecsInHour = 60 * kNumUsecsInMinute;
  static constexpr int64_t kNumUsecsInDay = 24 * kNumUsecsInHour;
  static constexpr int64_t kNumNsecsInUsec = 1000;
  static constexpr int64_t kNumDaysInWeek = 7;
  static constexpr int64_t kNumMonthsInYear = 12;

  // Offset argument of UsecsToReadableString meaning "machine local time".
  static constexpr int kLocalTimeZone = INT_MIN;

  // CLOCK_REALTIME in microseconds.
  static int64_t NowUsecs();
  // CLOCK_REALTIME_COARSE in microseconds (kernel tick resolution).
  static int64_t ApproxNowUsecs();
  // Current Unix time in whole seconds.
  static int64_t NowSecs();

  // Sleeps for msecs milliseconds, resuming after signals.
  static void SleepMsecs(int64_t msecs);

  // Parses "YYYY/MM/DD-HH:MM:SS[.fff|.ffffff]-GMT+hhmm"; the date (today,
  // local) and the zone (local) may be missing. Returns -1 on bad input.
  static int64_t ParseFromString(const std::string& text);

  // Prints an instant (as ParseFromString reads it) or, with as_duration, a
  // duration such as "1 s 500 ms". zone_offset_secs is seconds east of UTC,
  // kLocalTimeZone for local time. html writes the micro sign as an entity.
  static std::string UsecsToReadableString(int64_t usecs, bool as_duration,
                                           bool include_date,
                                           bool include_zone,
                                           int zone_offset_secs,
                                           bool html);

  // The two usual forms.
  static std::string InstantToString(int64_t usecs) {
    return UsecsToReadableString(usecs, false, true, true, kLocalTimeZone,
                                 false);
  }
  static std::string DurationToString(int64_t usecs) {
    return UsecsToReadableString(usecs, true, false, false, kLocalTimeZone,
                                 false);
  }
};

// Elapsed wall time since construction or the last reset. One thread at a
// time.
class StopWatch {
 public:
  StopWatch() : start_usecs_(WallTime::NowUsecs()) {}

  int64_t TimeInUsecs() const { return WallTime::NowUsecs() - start_usecs_; }
  double TimeInSecs() const { return TimeInUsecs() / 1000000.0; }

  int64_t GetElapsedUsecsAndReset() {
    const int64_t now = WallTime::NowUsecs();
    const int64_t elapsed = now - start_usecs_;
    start_usecs_ = now;
    return elapsed;
  }

 private:
  int64_t start_usecs_;
};

}  // namespace velantra
