// A value histogram per time interval over a sliding window: counts, sums,
// mean and quantiles over the window. Times are microseconds on the caller's
// clock. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <utility>
#include <vector>

namespace velantra {

class SlidingWindowHistogram {
 public:
  struct Interval {
    struct Bucket {
      int64_t min = std::numeric_limits<int64_t>::max();
      int64_t max = -1;
      int64_t count = 0;
      int64_t sum = 0;
    };

    explicit Interval(size_t num_buckets = 0) : buckets(num_buckets) {}

    std::vector<Bucket> buckets;
    int64_t start_usecs = -1;
  };

  // Bucket i >= 1 holds values in [bounds[i-1], bounds[i]); bucket 0 the
  // values below bounds[0] and the last one those from the last bound up.
  // window_usecs / num_intervals must be at least 2 µs.
  SlidingWindowHistogram(int64_t window_usecs, int32_t num_intervals,
                         std::vector<int64_t> bucket_bounds);

  void Add(int64_t value, int64_t time_usecs);

  int GetBucketForValue(int64_t value) const;

  // Merges the window into *result, which must hold bounds + 1 fresh buckets.
  void GetCombinedHistogram(int64_t now_usecs, Interval* result) const;

  // Adds source × fraction to *target (ceilings per bucket; min and max are
  // not weighted).
  void MergeInterval(const Interval& source, double fraction,
                     Interval* target) const;

  // (count, sum) of bucket `index` for index >= 1, of all buckets for
  // index <= 0; (0, 0) for an index past the last bucket.
  std::pair<int64_t, int64_t> GetBucketInfo(int index, int64_t now_usecs) const;

  // Ceiling of the mean over the window; 0 when empty.
  int64_t GetMean(int64_t now_usecs) const;

  std::vector<int32_t> GetBucketFreqVec(int64_t now_usecs) const;

  // Estimated value at quantile in (0, 1]; 0 when empty.
  int64_t GetQuantile(double quantile, int64_t now_usecs) const;

  size_t num_buckets() const { return bounds_.size() + 1; }

 private:
  Interval Combined(int64_t now_usecs) const;

  const int64_t window_usecs_;
  const int32_t num_intervals_;
  const int64_t interval_size_usecs_;
  const std::vector<int64_t> bounds_;
  // Oldest first; always num_intervals_ entries.
  std::deque<Interval> intervals_;
};

}  // namespace velantra
