// Steady clocks. MonotonicTime can be made to never go backwards across
// threads (flag monotonic_time_extra_check); ApproxMonotonicTime reads the
// coarse clock for hot paths that need no better than tick resolution.
#pragma once

#include <cstdint>

#include <gflags/gflags_declare.h>

DECLARE_bool(monotonic_time_extra_check);

namespace velantra {

class MonotonicTime {
 public:
  // Steady clock in nanoseconds.
  static int64_t Now();
  static int64_t NowUsecs() { return Now() / 1000; }
};

class ApproxMonotonicTime {
 public:
  // CLOCK_MONOTONIC_COARSE in microseconds.
  static int64_t NowUsecs();
};

}  // namespace velantra
