#pragma once

// The process clock behind the storage request date header, and the time
// strings of the storage interface. The clock is the system's unless a
// fixed start time was set before its first use.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace velantra::marvend::vault::util {

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since the Unix epoch.
  virtual int64_t Now() = 0;

  static std::shared_ptr<Clock> Instance();
  // Takes effect only before the first Instance().
  static void SetMock(std::string start_time);

 protected:
  // The start time SetMock gave; a function-local static so that SetMock
  // works from other static initialisers too.
  static std::string& mock_start_time_();
};

class SystemClock : public Clock {
 public:
  SystemClock();
  int64_t Now() override;
};

class MockClock : public Clock {
 public:
  // "%Y-%m-%dT%H:%M:%S,<fraction>+0000"; only GMT is accepted.
  explicit MockClock(const std::string& start_time);
  int64_t Now() override { return now_.load(); }

  // The process clock when it is a fixed one, else null.
  static std::shared_ptr<MockClock> Instance();
  void Reset(const std::string& start_time);
  void Reset(int64_t time_point_nsecs);

 private:
  std::atomic<int64_t> now_{0};
};

// Ends the process unless the text ends in a +0000 (or -0000) offset.
void VerifyParsableTime(std::string time);
// "%Y-%m-%dT%H:%M:%SZ" to seconds since the epoch (fields not read are 0).
int64_t ParseUTCTimeString(const std::string& text);
// "%A, %d %b %Y %H:%M:%S" (day name full or short), as GMT.
int64_t ParseRFC1123StringToSecs(const std::string& text);
// The clock's current time, in UTC, formatted with `format` (strftime).
std::string GetNowGMTTimestampAsString(const char* format);
std::string ConvertTimestampToUTCString(uint64_t timestamp_usecs, const char* format);

}  // namespace velantra::marvend::vault::util
