// The one clock every wait of the cluster creator goes through, so unit
// tests can run on a fake clock and whole-program runs on scaled time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace velantra::utils {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Time as the waits count it.
  virtual TimePoint Now() = 0;
  virtual void SleepFor(Duration d) = 0;
  // The real time an I/O wait of `d` (connect time-out, child run limit)
  // may take.
  virtual Duration RealDuration(Duration d) = 0;
};

// Real time, stretched by a scale: a wait of d takes d × scale. The scale is
// flag `wait_time_scale`, or the environment variable
// VELANTRA_WAIT_TIME_SCALE when the flag is left at 1 (the launcher's
// command line is fixed).
class ScaledClock : public Clock {
 public:
  ScaledClock();
  TimePoint Now() override;
  void SleepFor(Duration d) override;
  Duration RealDuration(Duration d) override;
  double scale();

 private:
  std::chrono::steady_clock::time_point start_;
};

// Moves only when slept on. `on_sleep` runs after each advance.
class FakeClock : public Clock {
 public:
  TimePoint Now() override;
  void SleepFor(Duration d) override;
  Duration RealDuration(Duration d) override { return d; }

  void Advance(Duration d);
  Duration Elapsed();
  int sleeps();
  void set_on_sleep(std::function<void(Duration elapsed)> f) { on_sleep_ = std::move(f); }

 private:
  std::mutex mu_;
  Duration elapsed_{0};
  int sleeps_ = 0;
  std::function<void(Duration)> on_sleep_;
};

// The process-wide clock (a ScaledClock unless a test replaced it).
Clock& ProcessClock();
// Replaces the process-wide clock; null restores the real one.
void SetProcessClockForTesting(Clock* clock);

inline Duration Seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

}  // namespace velantra::utils
