/*
 * Reads the steady clock and the coarse monotonic clock. With the guard flag off, Now() is a plain
 * steady_clock read; with it on, the threads share one atomic maximum, so a caller gets no value
 * below one already handed out under the guard. The resolution of both coarse clocks is checked
 * during static initialisation, and a clock that ticks too slowly ends the process.
 */
#include "open_util/base/monotonic_time.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <glog/raw_logging.h>

DEFINE_bool(monotonic_time_extra_check, false,
            "If set true, we will double check the time from steady_clock is "
            "monotonic.");

namespace velantra {

namespace {

// The largest reading handed out so far while the guard flag is on.
std::atomic<int64_t> last_monotonic_update_time_nsecs{0};

int64_t SteadyNowNsecs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The coarse clocks are only useful when their tick is fine enough; check
// once before main.
void CheckCoarseResolution(clockid_t clock, const char* getres_condition) {
  timespec res;
  if (clock_getres(clock, &res) != 0) {
    RAW_LOG(FATAL, "Check %s failed: %s", getres_condition,
            "Error getting clock resolution");
  }
  if (res.tv_sec != 0) {
    RAW_LOG(FATAL, "Check %s failed: %s", "!res.tv_sec",
            "Unexpected clock resolution.");
  }
  // The limit is 10 ms: a 4 ms tick (4000000 ns) passes, and so does one of exactly 10000000 ns.
  if (res.tv_nsec > 10000000) {
    RAW_LOG(FATAL, "Check %s failed: %s", "res.tv_nsec <= 10000000",
            "Unexpected clock resolution.");
  }
}

[[maybe_unused]] const bool kCoarseClocksChecked = [] {
  CheckCoarseResolution(CLOCK_MONOTONIC_COARSE,
                        "!clock_getres(CLOCK_MONOTONIC_COARSE, &res)");
  CheckCoarseResolution(CLOCK_REALTIME_COARSE,
                        "!clock_getres(CLOCK_REALTIME_COARSE, &res)");
  return true;
}();

}  // namespace

int64_t MonotonicTime::Now() {
  if (!FLAGS_monotonic_time_extra_check) return SteadyNowNsecs();
  while (true) {
    int64_t last = last_monotonic_update_time_nsecs.load();
    const int64_t now = SteadyNowNsecs();
    // With 500 stored and 480 read, the result is 500, so successive calls may return equal
    // values.
    if (now <= last) return last;
    // A failed exchange means another thread changed the maximum after the load, so both the load
    // and the clock read are repeated.
    if (last_monotonic_update_time_nsecs.compare_exchange_strong(last, now)) {
      return now;
    }
  }
}

int64_t ApproxMonotonicTime::NowUsecs() {
  timespec tp;
  PCHECK(clock_gettime(CLOCK_MONOTONIC_COARSE, &tp) == 0);
  return static_cast<int64_t>(tp.tv_sec) * 1000000 + tp.tv_nsec / 1000;
}

}  // namespace velantra
