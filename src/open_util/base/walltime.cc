/*
 * Reads the system's real-time clocks as microsecond counts and converts such counts to and from
 * text. UsecsToReadableString strips a negative sign first and then hands the magnitude to
 * DurationText or InstantText, so both helpers work on values of zero or more. ParseFromString
 * goes the other way: it takes the fraction out, fills in a missing date or zone from local time
 * and leaves the rest to strptime. Failed clock calls end the process through PCHECK, while
 * malformed text only yields -1.
 */
#include "open_util/base/walltime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra {

namespace {

int64_t ToUsecs(const timespec& tp) {
  return static_cast<int64_t>(tp.tv_sec) * WallTime::kNumUsecsInSec +
         tp.tv_nsec / WallTime::kNumNsecsInUsec;
}

// strftime returns 0 when the text and its terminator do not fit in buf, so a result of 0 is fatal
// instead of passing for an empty string.
std::string FormatTm(const char* pattern, const struct tm& tm) {
  char buf[80];
  const size_t n = strftime(buf, sizeof(buf), pattern, &tm);
  CHECK_NE(n, 0u) << pattern;
  return std::string(buf, n);
}

std::string FormatTmShort(const char* pattern, const struct tm& tm) {
  char buf[50];
  const size_t n = strftime(buf, sizeof(buf), pattern, &tm);
  CHECK_NE(n, 0u) << pattern;
  return std::string(buf, n);
}

// Each part begins with a space that separates it from the one before; DurationText cuts the
// leading one at the end.
void AppendPart(std::string* out, int64_t count, const char* unit) {
  StringPrintf(out, " %ld%s", static_cast<long>(count), unit);
}

std::string DurationText(int64_t usecs, bool html) {
  std::string out;
  const char* const us_unit = html ? " &mu;s" : " us";
  struct Unit {
    int64_t usecs;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {WallTime::kNumUsecsInDay, " days"},
      {WallTime::kNumUsecsInHour, " hours"},
      {WallTime::kNumUsecsInMinute, " min"},
      {WallTime::kNumUsecsInSec, " s"},
  };
  int parts = 0;
  for (const auto& unit : kUnits) {
    const int64_t count = usecs / unit.usecs;
    usecs -= count * unit.usecs;
    if (count > 0) {
      AppendPart(&out, count, unit.name);
      ++parts;
    }
  }
  // Milliseconds and microseconds appear only when fewer than two larger units were printed.
  // 1500000 gives 1 s 500 ms, while 90061000001 already has four units and drops its last
  // microsecond.
  if (parts < 2) {
    const int64_t msecs = usecs / WallTime::kNumUsecsInMsec;
    if (msecs > 0) {
      AppendPart(&out, msecs, " ms");
      const int64_t rest = usecs % WallTime::kNumUsecsInMsec;
      if (rest > 0) AppendPart(&out, rest, us_unit);
    } else if (usecs > 0 || parts == 0) {
      // The parts == 0 test makes a zero duration print as 0 us instead of an empty text.
      AppendPart(&out, usecs, us_unit);
    }
  }
  const size_t first = out.find_first_not_of(" \n\r\t\v");
  return first == std::string::npos ? std::string() : out.substr(first);
}

std::string InstantText(int64_t usecs, bool include_date, bool include_zone,
                        int zone_offset_secs) {
  time_t secs = static_cast<time_t>(usecs / WallTime::kNumUsecsInSec);
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  if (zone_offset_secs == WallTime::kLocalTimeZone) {
    CHECK(localtime_r(&secs, &tm) != nullptr);
  } else {
    // gmtime_r applies no offset, so the shift is added to the seconds first: 19800 turns 12:26:40
    // into 17:56:40. tm_gmtoff is then set by hand because %z prints it.
    secs += zone_offset_secs;
    CHECK(gmtime_r(&secs, &tm) != nullptr);
    tm.tm_gmtoff = zone_offset_secs;
  }
  std::string out = FormatTm(include_date ? "%Y/%m/%d-%T" : "%T", tm);
  const int64_t frac = usecs % WallTime::kNumUsecsInSec;
  if (frac != 0) {
    // Whole milliseconds print three digits and finer values six, so ParseFromString can tell the
    // two apart by digit count.
    if (usecs % WallTime::kNumUsecsInMsec == 0) {
      StringPrintf(&out, ".%03ld",
                   static_cast<long>((usecs / WallTime::kNumUsecsInMsec) % 1000));
    } else {
      StringPrintf(&out, ".%06ld", static_cast<long>(frac));
    }
  }
  if (include_zone) out += FormatTm("-GMT%z", tm);
  return out;
}

}  // namespace

int64_t WallTime::NowUsecs() {
  timespec tp;
  PCHECK(clock_gettime(CLOCK_REALTIME, &tp) == 0);
  return ToUsecs(tp);
}

int64_t WallTime::ApproxNowUsecs() {
  timespec tp;
  PCHECK(clock_gettime(CLOCK_REALTIME_COARSE, &tp) == 0);
  return ToUsecs(tp);
}

int64_t WallTime::NowSecs() {
  const time_t retval = time(nullptr);
  PCHECK(retval >= 0);
  return static_cast<int64_t>(retval);
}

void WallTime::SleepMsecs(int64_t msecs) {
  timespec req;
  req.tv_sec = static_cast<time_t>(msecs / kNumMsecsInSec);
  req.tv_nsec = static_cast<long>((msecs % kNumMsecsInSec) * 1000000);
  timespec rem;
  int ret;
  while ((ret = nanosleep(&req, &rem)) != 0 && errno == EINTR) req = rem;
  // Interrupted sleeps have been resumed by now, so a nonzero ret is a real error. A negative
  // msecs ends here, since nanosleep rejects it.
  PCHECK(ret == 0);
}

std::string WallTime::UsecsToReadableString(int64_t usecs, bool as_duration,
                                            bool include_date,
                                            bool include_zone,
                                            int zone_offset_secs, bool html) {
  if (usecs < 0) {
    // Negating the smallest int64_t would overflow, so that one value is printed as the largest
    // int64_t instead. The magnitude is never negative, so the recursion goes one level deep.
    const int64_t magnitude =
        usecs == std::numeric_limits<int64_t>::min() ? -(usecs + 1) : -usecs;
    return "- " + UsecsToReadableString(magnitude, as_duration, include_date,
                                        include_zone, zone_offset_secs, html);
  }
  if (as_duration) return DurationText(usecs, html);
  return InstantText(usecs, include_date, include_zone, zone_offset_secs);
}

int64_t WallTime::ParseFromString(const std::string& text) {
  int64_t msecs = 0;
  int64_t usecs = 0;
  std::string work = text;
  const size_t dot = text.rfind('.');
  if (dot != std::string::npos) {
    if (dot + 1 == text.size()) return -1;
    size_t end = dot + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const size_t digits = end - dot - 1;
    if (digits == 0 || digits > 6) return -1;
    const int64_t fraction = std::strtol(text.substr(dot + 1, digits).c_str(),
                                         nullptr, 10);
    // One to three digits count milliseconds and four to six count microseconds: .123 is 123 ms,
    // .5 is 5 ms and .000005 is 5 us.
    if (digits <= 3) {
      msecs = fraction;
    } else {
      msecs = fraction / 1000;
      usecs = fraction % 1000;
    }
    // strptime has no field for a fraction, so the dot and its digits are cut out and the zone
    // text closes up behind the seconds.
    work.erase(dot, digits + 1);
  }

  const bool has_date = work.find('/') != std::string::npos;
  const bool has_zone = work.find("-GMT") != std::string::npos;
  if (!has_date || !has_zone) {
    const time_t now = time(nullptr);
    struct tm local;
    memset(&local, 0, sizeof(local));
    CHECK(localtime_r(&now, &local) != nullptr);
    if (!has_date) work = FormatTmShort("%Y/%m/%d-", local) + work;
    if (!has_zone) work += FormatTmShort("-GMT%z", local);
  }

  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  const char* end = strptime(work.c_str(), "%Y/%m/%d-%T-GMT%z", &tm);
  if (end == nullptr || *end != '\0') return -1;
  // The parsed offset is saved before the fields are reset, since timegm reads tm as UTC.
  // Subtracting it gives the instant: 17:56:40 at +0530 less 19800 s is 12:26:40 UTC.
  const long zone_offset_secs = tm.tm_gmtoff;
  tm.tm_isdst = 0;
  tm.tm_gmtoff = 0;
  tm.tm_zone = "GMT";
  const time_t secs = timegm(&tm);
  return (static_cast<int64_t>(secs) - zone_offset_secs) * kNumUsecsInSec +
         msecs * kNumUsecsInMsec + usecs;
}

}  // namespace velantra
