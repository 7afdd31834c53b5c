// A sum of values over a sliding window of time buckets. Times are
// microseconds on the caller's clock; the class never reads a clock. Not
// thread-safe: one owner, or the owner's lock.
#pragma once

#include <cstdint>
#include <deque>

namespace velantra {

class SlidingWindowStat {
 public:
  // window_usecs / num_buckets must be at least 2 µs.
  SlidingWindowStat(int64_t window_usecs, int32_t num_buckets);

  // Adds value at time_usecs; values older than every bucket are dropped.
  void AddValue(int64_t value, int64_t time_usecs);

  // Records a duration that ended at now_usecs, spread over the time it
  // covered (at most one window of it).
  void AddTimeValue(int64_t duration_usecs, int64_t now_usecs);

  // Sum over the last period_usecs (the whole window when negative), with
  // pro-rata shares of partly covered buckets.
  int64_t Get(int64_t now_usecs, int64_t period_usecs = -1) const;

  int64_t window_usecs() const { return window_usecs_; }
  int64_t window_size_usecs() const { return window_usecs_; }
  int64_t bucket_size_usecs() const { return bucket_size_usecs_; }

 private:
  struct Bucket {
    int64_t start_usecs;
    int64_t value;
  };

  const int64_t window_usecs_;
  const int32_t num_buckets_;
  const int64_t bucket_size_usecs_;
  // Oldest first; always num_buckets_ entries.
  std::deque<Bucket> buckets_;
};

// An exponentially weighted average; factor is the weight of the old value.
class ExponentialSmoother {
 public:
  explicit ExponentialSmoother(double factor) : factor_(factor) {}

  void Add(double sample) {
    value_ = has_sample_ ? sample * (1 - factor_) + value_ * factor_ : sample;
    has_sample_ = true;
  }

  void Reset() {
    value_ = 0;
    has_sample_ = false;
  }

  double value() const { return value_; }

 private:
  double factor_;
  double value_ = 0;
  bool has_sample_ = false;
};

namespace sliding_window_internal {

// The covered range [start, end] of a window query, or start > end if none.
struct Range {
  int64_t start;
  int64_t end;
};

Range QueryRange(int64_t newest_start, int64_t slot_size, int64_t window,
                 int64_t now, int64_t period);

// Walks entries (exposing start_usecs()) newest first over the range and
// calls add(entry, fraction) for each overlapping one, with fraction 1.0 for
// wholly covered entries.
template <typename Deque, typename StartOf, typename Add>
void WalkRange(const Deque& entries, int64_t slot_size, Range range,
               StartOf start_of, Add add) {
  const double size = static_cast<double>(slot_size);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const int64_t start = start_of(*it);
    const int64_t last = start + slot_size - 1;
    if (start > range.end) continue;
    if (start >= range.start) {
      if (last <= range.end) {
        add(*it, 1.0);
      } else {
        add(*it, static_cast<double>(range.end % slot_size + 1) / size);
      }
      continue;
    }
    if (last > range.end) {
      add(*it, static_cast<double>(range.end - range.start + 1) / size);
      return;
    }
    if (last >= range.start) {
      add(*it, 1.0 - static_cast<double>(range.start % slot_size) / size);
      return;
    }
  }
}

// Finds or makes the entry of slot `slot` in `entries` (sorted oldest first,
// fixed length): returns it, or null when it is older than every entry.
template <typename Deque, typename StartOf, typename Make>
typename Deque::value_type* FindOrMakeSlot(Deque* entries, int64_t slot,
                                           StartOf start_of, Make make) {
  if (slot > start_of(entries->back())) {
    entries->pop_front();
    entries->push_back(make(slot));
    return &entries->back();
  }
  for (auto it = entries->end(); it != entries->begin();) {
    --it;
    if (start_of(*it) == slot) return &*it;
    if (start_of(*it) < slot) {
      const auto offset = (it - entries->begin()) + 1;
      entries->insert(it + 1, make(slot));
      entries->pop_front();
      return &(*entries)[offset - 1];
    }
  }
  return nullptr;
}

}  // namespace sliding_window_internal

}  // namespace velantra
