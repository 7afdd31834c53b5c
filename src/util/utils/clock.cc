/*
 * Supplies the time that waits are measured by. Callers get the clock in force from ProcessClock,
 * which is a lazily built ScaledClock until a test installs another. The scaled clock divides real
 * elapsed time by the scale and multiplies sleeps by it, so the two stay consistent, while the
 * fake one just adds to a counter under a mutex.
 */
#include "util/utils/clock.h"

#include <cstdlib>
#include <string>
#include <thread>

#include <gflags/gflags.h>
#include <glog/logging.h>

DEFINE_double(wait_time_scale, 1.0,
              "Scale of every wait and time-out (1 is real time; tests run "
              "faster with less). Also read from VELANTRA_WAIT_TIME_SCALE.");

namespace velantra::utils {
namespace {

Clock* g_test_clock = nullptr;

double EnvScale() {
  const char* s = std::getenv("VELANTRA_WAIT_TIME_SCALE");
  if (s == nullptr || *s == '\0') return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  // Trailing text, as in "0.5x", is refused, and the form !(v > 0) also turns away NaN.
  if (end == s || *end != '\0' || !(v > 0)) {
    LOG(WARNING) << "Ignoring VELANTRA_WAIT_TIME_SCALE=" << s;
    return 1.0;
  }
  return v;
}

}  // namespace

ScaledClock::ScaledClock() : start_(std::chrono::steady_clock::now()) {}

double ScaledClock::scale() {
  if (FLAGS_wait_time_scale > 0 && FLAGS_wait_time_scale != 1.0) return FLAGS_wait_time_scale;
  static const double env = EnvScale();
  return env;
}

// At scale 0.1 one real second reads as ten, which matches a ten-second SleepFor that blocks for
// one.
TimePoint ScaledClock::Now() {
  auto real = std::chrono::steady_clock::now() - start_;
  return start_ + std::chrono::duration_cast<Duration>(
                      std::chrono::duration<double, std::nano>(real.count() / scale()));
}

void ScaledClock::SleepFor(Duration d) {
  if (d.count() > 0) std::this_thread::sleep_for(RealDuration(d));
}

Duration ScaledClock::RealDuration(Duration d) {
  return std::chrono::duration_cast<Duration>(
      std::chrono::duration<double, std::nano>(d.count() * scale()));
}

TimePoint FakeClock::Now() {
  std::lock_guard<std::mutex> l(mu_);
  return TimePoint() + elapsed_;
}

void FakeClock::SleepFor(Duration d) {
  Duration now;
  {
    std::lock_guard<std::mutex> l(mu_);
    ++sleeps_;
    if (d.count() > 0) elapsed_ += d;
    now = elapsed_;
  }
  // Runs after mu_ is released, because a callback that calls Elapsed or Advance would otherwise
  // lock it twice.
  if (on_sleep_) on_sleep_(now);
}

void FakeClock::Advance(Duration d) {
  std::lock_guard<std::mutex> l(mu_);
  elapsed_ += d;
}

Duration FakeClock::Elapsed() {
  std::lock_guard<std::mutex> l(mu_);
  return elapsed_;
}

int FakeClock::sleeps() {
  std::lock_guard<std::mutex> l(mu_);
  return sleeps_;
}

Clock& ProcessClock() {
  if (g_test_clock != nullptr) return *g_test_clock;
  static ScaledClock* real = new ScaledClock();
  return *real;
}

void SetProcessClockForTesting(Clock* clock) { g_test_clock = clock; }

}  // namespace velantra::utils
