/*
 * Converts between UTC text and epoch counts, and hands out one process-wide clock. The first
 * Clock::Instance() call picks a fixed or a system clock from the text SetMock stored, and that
 * choice then holds. GetNowGMTTimestampAsString reads time through that clock, so a fixed clock
 * also governs the strings it makes. The parsers share one helper that ignores the local time
 * zone.
 */
#include "marvend/vault/util/time.h"

#include <ctime>
#include <mutex>

#include <glog/logging.h>

namespace velantra::marvend::vault::util {
namespace {

constexpr int64_t kNanosPerSec = 1000000000;

// Fields as UTC, whatever the process's time zone.
int64_t ParseAsUtc(const std::string& text, const char* format) {
  // Zeroed because strptime writes just the fields it reads. With the Z format,
  // "1970-01-02T00:00:00Z" gives 86400.
  struct tm tm = {};
  strptime(text.c_str(), format, &tm);
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

std::string& Clock::mock_start_time_() {
  // Allocated and not freed, so the text stays usable while other statics are destroyed at exit.
  static std::string* text = new std::string();
  return *text;
}

std::shared_ptr<Clock> Clock::Instance() {
  // The lambda runs once; threads that arrive during the first call wait for its result.
  static const std::shared_ptr<Clock> clock = []() -> std::shared_ptr<Clock> {
    if (!mock_start_time_().empty()) return std::make_shared<MockClock>(mock_start_time_());
    return std::make_shared<SystemClock>();
  }();
  return clock;
}

void Clock::SetMock(std::string start_time) { mock_start_time_() = std::move(start_time); }

SystemClock::SystemClock() { LOG(INFO) << "creating SystemClock"; }

int64_t SystemClock::Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSec + ts.tv_nsec;
}

MockClock::MockClock(const std::string& start_time) {
  LOG(INFO) << "creating MockClock starting at " << start_time;
  Reset(start_time);
}

std::shared_ptr<MockClock> MockClock::Instance() {
  // This call also settles the choice of clock if none was made yet.
  return std::dynamic_pointer_cast<MockClock>(Clock::Instance());
}

void MockClock::Reset(const std::string& start_time) {
  // Must come before parsing, which skips the offset. "1970-01-01T00:00:02,500+0000" then stores
  // 2000000000.
  VerifyParsableTime(start_time);
  // The fraction after the comma and the offset do not count.
  Reset(ParseAsUtc(start_time, "%Y-%m-%dT%H:%M:%S") * kNanosPerSec);
}

void MockClock::Reset(int64_t time_point_nsecs) {
  const time_t secs = static_cast<time_t>(time_point_nsecs / kNanosPerSec);
  struct tm tm;
  char text[32] = "";
  // The text is just for the log and stays empty if the conversion fails.
  if (gmtime_r(&secs, &tm) != nullptr) strftime(text, sizeof(text), "%a %b %d %H:%M:%S %Y", &tm);
  VLOG(5) << "resetting mock clock to: " << secs << ": " << text << "\n";
  now_.store(time_point_nsecs);
}

void VerifyParsableTime(std::string time) {
  // The length test comes first because length() - 4 would wrap around for shorter text.
  CHECK(time.length() >= 4 && time.substr(time.length() - 4) == "0000")
      << "only GMT can be parsed correctly, got " << time;
}

int64_t ParseUTCTimeString(const std::string& text) {
  return ParseAsUtc(text, "%Y-%m-%dT%H:%M:%SZ");
}

int64_t ParseRFC1123StringToSecs(const std::string& text) {
  return ParseAsUtc(text, "%A, %d %b %Y %H:%M:%S");
}

std::string GetNowGMTTimestampAsString(const char* format) {
  // Division truncates toward zero, also before the epoch.
  const time_t time = static_cast<time_t>(Clock::Instance()->Now() / kNanosPerSec);
  struct tm timestamp;
  CHECK(gmtime_r(&time, &timestamp));
  char formatted_string[256];
  // strftime returns 0 when the result needs more than 255 characters, and also when it is empty,
  // so an empty format ends the process.
  CHECK(strftime(formatted_string, sizeof(formatted_string), format, &timestamp));
  return formatted_string;
}

std::string ConvertTimestampToUTCString(uint64_t timestamp_usecs, const char* format) {
  // The fraction of a second is dropped: 1999999 becomes second 1.
  const time_t time_t_time = static_cast<time_t>(timestamp_usecs / 1000000);
  struct tm tm_time;
  CHECK(gmtime_r(&time_t_time, &tm_time));
  char time_buf[100];
  CHECK_NE(strftime(time_buf, sizeof(time_buf), format, &tm_time), 0U);
  return time_buf;
}

}  // namespace velantra::marvend::vault::util
