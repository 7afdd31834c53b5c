/*
 * Sums values over a moving time window held in a fixed number of slots. AddValue books a value in
 * the slot of its time, and AddTimeValue cuts a duration into half-slot pieces that go through
 * AddValue. Get takes the range from QueryRange and adds up the slots as WalkRange weights them.
 */
#include "open_util/base/sliding_window_stat.h"

#include <algorithm>
#include <cmath>

#include <glog/logging.h>

namespace velantra {

namespace sliding_window_internal {

// Both ends are inclusive, hence the + 1 and - 1. With newest_start 200000, slot_size 100000,
// window 1000000, now 299999 and period 50000, the range is [250000, 299999].
Range QueryRange(int64_t newest_start, int64_t slot_size, int64_t window,
                 int64_t now, int64_t period) {
  const int64_t newest_end = newest_start + slot_size;
  const int64_t p = period < 0 ? window : period;
  return Range{std::max(newest_end - window, now - p + 1),
               std::min(newest_end - 1, now)};
}

}  // namespace sliding_window_internal

using sliding_window_internal::FindOrMakeSlot;
using sliding_window_internal::QueryRange;
using sliding_window_internal::WalkRange;

SlidingWindowStat::SlidingWindowStat(int64_t window_usecs, int32_t num_buckets)
    : window_usecs_(window_usecs),
      num_buckets_(num_buckets),
      bucket_size_usecs_(num_buckets > 0 ? window_usecs / num_buckets : 0),
      buckets_(std::max<int32_t>(num_buckets, 0), Bucket{0, 0}) {
  CHECK_GT(num_buckets_, 0);
  // A half-bucket step of at least 1 µs keeps AddTimeValue finite.
  CHECK_GE(bucket_size_usecs_, 2) << "window " << window_usecs
                                  << " too short for " << num_buckets
                                  << " buckets";
}

void SlidingWindowStat::AddValue(int64_t value, int64_t time_usecs) {
  const int64_t slot = bucket_size_usecs_ * (time_usecs / bucket_size_usecs_);
  auto start_of = [](const Bucket& b) { return b.start_usecs; };
  bool made = false;
  Bucket* bucket = FindOrMakeSlot(&buckets_, slot, start_of, [&](int64_t s) {
    made = true;
    return Bucket{s, value};
  });
  // A slot made just now already holds value, so adding again would count it twice.
  if (bucket != nullptr && !made) bucket->value += value;
}

void SlidingWindowStat::AddTimeValue(int64_t duration_usecs,
                                     int64_t now_usecs) {
  const int64_t half = bucket_size_usecs_ / 2;
  int64_t remaining = std::min(window_usecs_, duration_usecs);
  if (remaining <= 0) return;
  int64_t t = now_usecs - remaining;
  while (true) {
    t += half;
    // The last piece is booked at now_usecs because t may have run past it: 120000 ending at
    // 1000000 with half 50000 takes t to 1030000 on the third step.
    if (remaining <= half) {
      AddValue(remaining, now_usecs);
    } else {
      AddValue(half, t);
    }
    remaining -= half;
    if (t >= now_usecs) break;
  }
}

int64_t SlidingWindowStat::Get(int64_t now_usecs, int64_t period_usecs) const {
  const auto range = QueryRange(buckets_.back().start_usecs,
                                bucket_size_usecs_, window_usecs_, now_usecs,
                                period_usecs);
  if (range.start > range.end) return 0;
  // Whole slots are summed as integers, so they lose no precision to double; the partial shares
  // are rounded up once, after adding.
  int64_t whole = 0;
  double partial = 0;
  WalkRange(
      buckets_, bucket_size_usecs_, range,
      [](const Bucket& b) { return b.start_usecs; },
      [&](const Bucket& b, double fraction) {
        if (fraction == 1.0) {
          whole += b.value;
        } else {
          partial += static_cast<double>(b.value) * fraction;
        }
      });
  return whole + static_cast<int64_t>(std::ceil(partial));
}

}  // namespace velantra
