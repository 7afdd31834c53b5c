#include "open_util/base/sliding_window_stat.h"

#include <gtest/gtest.h>

#include "open_util/base/sliding_window_histogram.h"

namespace velantra {
namespace {

TEST(SlidingWindowStatTest, SumsOverTheWindow) {
  SlidingWindowStat stat(1000000, 10);
  EXPECT_EQ(stat.Get(0), 0);
  EXPECT_EQ(stat.Get(5000000, 300000), 0);
  stat.AddValue(5, 250000);
  stat.AddValue(7, 280000);
  EXPECT_EQ(stat.Get(299999), 12);
  EXPECT_EQ(stat.Get(299999, 100000), 12);
  // Half of the bucket: ceil(12 * 0.5).
  EXPECT_EQ(stat.Get(299999, 50000), 6);
  stat.AddValue(3, 950000);   // bucket 900000
  stat.AddValue(1, 120000);   // inserted between older buckets
  EXPECT_EQ(stat.Get(999999), 16);
  // The window moves on: the bucket at 100000 falls out once 1100000 starts.
  stat.AddValue(10, 1150000);
  EXPECT_EQ(stat.Get(1199999), 15 + 10);
  stat.AddValue(100, 0);  // older than every bucket: dropped
  EXPECT_EQ(stat.Get(1199999), 25);
}

TEST(SlidingWindowStatTest, PartialBucketRoundsUp) {
  SlidingWindowStat stat(1000000, 10);
  stat.AddValue(3, 500000);
  // Only the later half of the bucket lies in the last 50000 µs.
  EXPECT_EQ(stat.Get(599999, 50000), 2);
  // Range ending mid-bucket: the first half of the bucket.
  EXPECT_EQ(stat.Get(549999, 1000000), 2);
}

TEST(SlidingWindowStatTest, AddTimeValueSpreadsHalfBuckets) {
  SlidingWindowStat stat(1000000, 10);
  stat.AddTimeValue(120000, 1000000);
  // 50000 at 930000 (bucket 900000), 50000 at 980000 and 20000 at 1000000.
  EXPECT_EQ(stat.Get(999999, 100000), 100000);
  EXPECT_EQ(stat.Get(1099999, 100000), 20000);
  EXPECT_EQ(stat.Get(1099999), 120000);
  SlidingWindowStat capped(1000000, 10);
  capped.AddTimeValue(5000000, 3000000);
  // One window at most is recorded: 50000 at every half bucket from 2050000
  // to 3000000. The window ending at 3000000 holds nine whole buckets and
  // 1/100000 of the newest one.
  EXPECT_EQ(capped.Get(3000000), 900001);
  EXPECT_EQ(capped.Get(3099999), 1000000 - 50000);
  capped.AddTimeValue(0, 3000000);
  capped.AddTimeValue(-5, 3000000);
}

TEST(SlidingWindowHistogramTest, BucketsAndQueries) {
  SlidingWindowHistogram hist(1000000, 10, {10, 100});
  EXPECT_EQ(hist.GetBucketForValue(5), 0);
  EXPECT_EQ(hist.GetBucketForValue(10), 1);
  EXPECT_EQ(hist.GetBucketForValue(99), 1);
  EXPECT_EQ(hist.GetBucketForValue(100), 2);
  EXPECT_EQ(hist.GetMean(0), 0);
  EXPECT_EQ(hist.GetQuantile(0.5, 0), 0);

  for (int64_t v : {5, 10, 99, 100, 1000}) hist.Add(v, 250000);
  EXPECT_EQ(hist.GetBucketFreqVec(299999), (std::vector<int32_t>{1, 2, 2}));
  EXPECT_EQ(hist.GetBucketInfo(0, 299999), (std::pair<int64_t, int64_t>{5, 1214}));
  EXPECT_EQ(hist.GetBucketInfo(-1, 299999), (std::pair<int64_t, int64_t>{5, 1214}));
  EXPECT_EQ(hist.GetBucketInfo(2, 299999), (std::pair<int64_t, int64_t>{2, 1100}));
  EXPECT_EQ(hist.GetBucketInfo(7, 299999), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(hist.GetMean(299999), 243);  // ceil(1214 / 5)
  EXPECT_EQ(hist.GetQuantile(1.0, 299999), 1000);
  // Far in the future the window is empty again.
  EXPECT_EQ(hist.GetMean(10000000), 0);
}

TEST(SlidingWindowHistogramTest, QuantileInterpolatesInsideABucket) {
  SlidingWindowHistogram hist(1000000, 10, {});
  for (int64_t v : {10, 20, 30, 40}) hist.Add(v, 100);
  EXPECT_EQ(hist.GetQuantile(0.5, 99999), 25);
  EXPECT_EQ(hist.GetQuantile(1.0, 99999), 40);
  EXPECT_EQ(hist.GetQuantile(0.25, 99999), 17);  // 10 + 2 * 15 * 0.25
}

TEST(SlidingWindowHistogramDeathTest, QuantileOutOfRange) {
  SlidingWindowHistogram hist(1000000, 10, {});
  EXPECT_DEATH(hist.GetQuantile(0, 0), "quantile > 0");
  EXPECT_DEATH(hist.GetQuantile(1.5, 0), "quantile <= 1");
}

TEST(ExponentialSmootherTest, FirstSampleThenWeighted) {
  ExponentialSmoother s(0.9);
  s.Add(10);
  EXPECT_DOUBLE_EQ(s.value(), 10);
  s.Add(20);
  EXPECT_DOUBLE_EQ(s.value(), 11);
  s.Reset();
  EXPECT_DOUBLE_EQ(s.value(), 0);
  s.Add(4);
  EXPECT_DOUBLE_EQ(s.value(), 4);
}

}  // namespace
}  // namespace velantra
