/*
 * Formats microsecond timestamps and elapsed times as text. The variants pick a pattern and end in
 * the two-argument TimeString, which cuts the time to whole seconds, converts it to local time and
 * runs strftime on a fixed stack buffer.
 */
#include "util/misc/time_util.h"

#include <ctime>

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

namespace velantra::util::misc {
namespace {

}  // namespace

std::string TimeString(int64_t time_usecs, const char* format) {
  const time_t secs =
      static_cast<time_t>(static_cast<uint64_t>(time_usecs) / 1000000U);
  struct tm tm_time;
  localtime_r(&secs, &tm_time);
  char time_buf[100];
  const size_t len = strftime(time_buf, sizeof(time_buf), format, &tm_time);
  // strftime returns 0 both when the text does not fit and when the format yields nothing, so
  // either ends the program.
  CHECK(len != 0U)
      << "strftime(time_buf, sizeof(time_buf), format, &tm_time) != 0U";
  return std::string(time_buf, len);
}

std::string TimeString(int64_t time_usecs) {
  return TimeString(time_usecs, "%T %m/%d/%Y");
}

std::string TimeStringForSorting(int64_t time_usecs) {
  return TimeString(time_usecs, "%Y/%m/%d %T");
}

std::string TimeDeltaString(int64_t start_usecs, int64_t now_usecs,
                            const char* format) {
  // Dividing and multiplying back drops the fraction: 2,700,000 becomes 2,000,000, so the duration
  // reads as whole seconds.
  const int64_t elapsed_usecs =
      (now_usecs - start_usecs) / WallTime::kNumUsecsInSec *
      WallTime::kNumUsecsInSec;
  const std::string duration = WallTime::UsecsToReadableString(
      elapsed_usecs, true, false, false, WallTime::kLocalTimeZone, false);
  return StringPrintf("%s (since %s)", duration.c_str(),
                      TimeString(start_usecs, format).c_str());
}

std::string TimeDeltaString(int64_t start_usecs, int64_t now_usecs) {
  return TimeDeltaString(start_usecs, now_usecs, "%T %m/%d/%Y");
}

std::string NowGlogTimeString() {
  return TimeString(WallTime::NowSecs() * 1000000, "%Y%m%d-%H%M%S");
}

std::string NowRfc3339TimeString() {
  return TimeString(WallTime::NowSecs() * 1000000, "%Y-%m-%dT%H-%M-%SZ");
}

}  // namespace velantra::util::misc
