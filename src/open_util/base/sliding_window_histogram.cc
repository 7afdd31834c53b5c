/*
 * Keeps one value histogram per time slot in a fixed-length deque and answers queries by merging
 * the slots that overlap the window. Add rounds the time down to a slot start, has FindOrMakeSlot
 * find or create that slot and updates one value bucket in it. Each query goes through
 * GetCombinedHistogram, where QueryRange picks the time range and WalkRange passes each
 * overlapping slot with its weight to MergeInterval. Bucket totals, mean, frequencies and
 * quantiles are computed from that merged copy, so queries leave the stored slots unchanged.
 */
#include "open_util/base/sliding_window_histogram.h"

#include <algorithm>
#include <cmath>

#include <glog/logging.h>

#include "open_util/base/sliding_window_stat.h"

namespace velantra {

using sliding_window_internal::FindOrMakeSlot;
using sliding_window_internal::QueryRange;
using sliding_window_internal::WalkRange;

// The initializers run before the checks in the body, so they guard against a zero or negative
// num_intervals themselves: no division by zero, no negative deque size. bounds_ is declared
// before intervals_, so its size is ready when the slots are built.
SlidingWindowHistogram::SlidingWindowHistogram(int64_t window_usecs,
                                               int32_t num_intervals,
                                               std::vector<int64_t> bucket_bounds)
    : window_usecs_(window_usecs),
      num_intervals_(num_intervals),
      interval_size_usecs_(num_intervals > 0 ? window_usecs / num_intervals : 0),
      bounds_(std::move(bucket_bounds)),
      intervals_(std::max<int32_t>(num_intervals, 0), Interval(bounds_.size() + 1)) {
  CHECK_GT(num_intervals_, 0);
  CHECK_GE(interval_size_usecs_, 2);
}

// bounds_ must be ascending for the binary search. It finds the first bound above value, so a
// value equal to a bound lands in the bucket starting there: with {10, 100}, 99 gives 1 and 100
// gives 2.
int SlidingWindowHistogram::GetBucketForValue(int64_t value) const {
  if (bounds_.empty() || value < bounds_[0]) return 0;
  const auto it = std::upper_bound(bounds_.begin() + 1, bounds_.end(), value);
  return static_cast<int>(it - bounds_.begin());
}

void SlidingWindowHistogram::Add(int64_t value, int64_t time_usecs) {
  const int64_t slot =
      interval_size_usecs_ * (time_usecs / interval_size_usecs_);
  Interval* interval = FindOrMakeSlot(
      &intervals_, slot, [](const Interval& i) { return i.start_usecs; },
      [this](int64_t s) {
        // A new slot needs the same bucket count as the rest, because MergeInterval pairs buckets
        // by position.
        Interval fresh(bounds_.size() + 1);
        fresh.start_usecs = s;
        return fresh;
      });
  // Null means the time is older than every stored slot; the value is dropped.
  if (interval == nullptr) return;
  const size_t index = static_cast<size_t>(GetBucketForValue(value));
  Interval::Bucket* bucket =
      index < interval->buckets.size() ? &interval->buckets[index] : nullptr;
  CHECK(bucket);
  ++bucket->count;
  bucket->sum += value;
  bucket->min = std::min(bucket->min, value);
  bucket->max = std::max(bucket->max, value);
}

void SlidingWindowHistogram::MergeInterval(const Interval& source,
                                           double fraction,
                                           Interval* target) const {
  const size_t n = std::min(source.buckets.size(), target->buckets.size());
  for (size_t i = 0; i < n; ++i) {
    const auto& from = source.buckets[i];
    auto& to = target->buckets[i];
    to.min = std::min(to.min, from.min);
    to.max = std::max(to.max, from.max);
    // Rounding up per bucket keeps a thinly covered bucket visible: a count of 3 at fraction 0.5
    // adds 2, and a count of 1 still adds 1.
    to.sum += static_cast<int64_t>(std::ceil(static_cast<double>(from.sum) * fraction));
    to.count += static_cast<int64_t>(std::ceil(static_cast<double>(from.count) * fraction));
  }
}

void SlidingWindowHistogram::GetCombinedHistogram(int64_t now_usecs,
                                                  Interval* result) const {
  if (intervals_.empty()) return;
  const auto range = QueryRange(intervals_.back().start_usecs,
                                interval_size_usecs_, window_usecs_, now_usecs,
                                window_usecs_);
  // Happens when now_usecs is so far past the newest slot that the window has left it behind;
  // *result then stays as the caller passed it.
  if (range.start > range.end) return;
  WalkRange(
      intervals_, interval_size_usecs_, range,
      [](const Interval& i) { return i.start_usecs; },
      [&](const Interval& i, double fraction) {
        MergeInterval(i, fraction, result);
      });
}

SlidingWindowHistogram::Interval SlidingWindowHistogram::Combined(
    int64_t now_usecs) const {
  Interval combined(num_buckets());
  GetCombinedHistogram(now_usecs, &combined);
  return combined;
}

std::pair<int64_t, int64_t> SlidingWindowHistogram::GetBucketInfo(
    int index, int64_t now_usecs) const {
  const Interval combined = Combined(now_usecs);
  // Bucket 0 cannot be asked for alone here, since index 0 means all buckets; GetBucketFreqVec
  // gives its count.
  if (index >= 1) {
    if (static_cast<size_t>(index) >= combined.buckets.size()) return {0, 0};
    const auto& b = combined.buckets[static_cast<size_t>(index)];
    return {b.count, b.sum};
  }
  int64_t count = 0, sum = 0;
  for (const auto& b : combined.buckets) {
    count += b.count;
    sum += b.sum;
  }
  return {count, sum};
}

int64_t SlidingWindowHistogram::GetMean(int64_t now_usecs) const {
  const auto [count, sum] = GetBucketInfo(-1, now_usecs);
  if (count == 0) return 0;
  return static_cast<int64_t>(
      std::ceil(static_cast<double>(sum) / static_cast<double>(count)));
}

std::vector<int32_t> SlidingWindowHistogram::GetBucketFreqVec(
    int64_t now_usecs) const {
  const Interval combined = Combined(now_usecs);
  std::vector<int32_t> out;
  out.reserve(combined.buckets.size());
  for (const auto& b : combined.buckets) out.push_back(static_cast<int32_t>(b.count));
  return out;
}

// Finds the bucket where the cumulative share reaches quantile, then interpolates from min to mean
// in its lower half and from mean to max in its upper half. For 10, 20, 30, 40 in one bucket and
// quantile 0.75, k is 3, f is 0.75 and 25 + 0.25 * 2 * 15 = 32.5 is cut to 32.
int64_t SlidingWindowHistogram::GetQuantile(double quantile,
                                            int64_t now_usecs) const {
  CHECK(quantile > 0) << "quantile > 0";
  CHECK(quantile <= 1) << "quantile <= 1";
  const Interval combined = Combined(now_usecs);
  int64_t total = 0;
  for (const auto& b : combined.buckets) total += b.count;
  if (total == 0) return 0;
  int64_t running = 0;
  int64_t max_seen = 0;
  for (const auto& b : combined.buckets) {
    running += b.count;
    max_seen = std::max(max_seen, b.max);
    // An empty bucket leaves running unchanged and so is passed over; the chosen bucket has a
    // positive count, which the divisions by n rely on.
    if (quantile > static_cast<double>(running) / static_cast<double>(total)) {
      continue;
    }
    const double n = static_cast<double>(b.count);
    const double mean = static_cast<double>(b.sum) / n;
    const double k = std::trunc(quantile * static_cast<double>(total) -
                                static_cast<double>(running - b.count));
    const double f = k / n;
    const double lo = static_cast<double>(b.min);
    const double hi = static_cast<double>(b.max);
    const double estimate = f >= 0.5 ? mean + (f - 0.5) * 2 * (hi - mean)
                                     : lo + 2 * (mean - lo) * f;
    return static_cast<int64_t>(estimate);
  }
  return max_seen;
}

}  // namespace velantra
