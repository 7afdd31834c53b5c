/*
 * Checks the retry decision and the bounds of the random pause. A subclass replaces the seed of
 * each pause with the next number of a fixed sequence, so the draws are the same on every run. The
 * bounds are tested with a small scale, where both ends can be hit, and with counts far above the
 * cap.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_retry_strategy.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace velantra::kavix::cloud::aws {
namespace {

using Aws::Client::AWSError;
using Aws::Client::CoreErrors;

// Seeds each pause's generator from a fixed sequence of the test's.
class SeededStrategy : public AwsRetryStrategy {
 public:
  using AwsRetryStrategy::AwsRetryStrategy;
  // Mutable because Seed is const but has to advance the sequence.
  mutable std::mt19937 seeds{20261228};

 protected:
  int32_t Seed() const override {
    // The mask clears the top bit, so the seed is never negative.
    return static_cast<int32_t>(seeds() & 0x7fffffff);
  }
};

AWSError Error(const char* name, bool retryable) {
  return AWSError(CoreErrors::UNKNOWN, name, "m", retryable);
}

TEST(AwsRetryStrategyTest, ShouldRetry) {
  struct Case {
    int32_t max;
    long attempted;
    const char* name;
    bool retryable;
    bool want;
  };
  // The rows cover a flag overridden by the exception name, an exact match of that name's case,
  // and a stop as soon as the attempts equal the limit.
  const Case kCases[] = {
      {1, 0, "RequestLimitExceeded", false, true},
      {1, 1, "RequestLimitExceeded", true, false},
      {1, 0, "Throttling", true, true},
      {1, 0, "AuthFailure", false, false},
      {1, 0, "requestlimitexceeded", false, false},
      {0, 0, "RequestLimitExceeded", true, false},
      {0, 0, "Throttling", true, false},
      {5, 4, "Unavailable", true, true},
      {5, 5, "Unavailable", true, false},
  };
  for (const Case& c : kCases) {
    const AwsRetryStrategy s(c.max, 5000);
    EXPECT_EQ(s.ShouldRetry(Error(c.name, c.retryable), c.attempted), c.want)
        << c.max << " " << c.attempted << " " << c.name;
  }
}

TEST(AwsRetryStrategyTest, TenThousandSeededDrawsStayInBoundsAndReachBothEnds) {
  const SeededStrategy s(1, 3);
  const AWSError e = Error("Throttling", true);
  for (long n = 0; n <= 4; ++n) {
    // For n = 3 the range is 12 to 24; for n = 0 and n = 1 the lower end is the scale itself.
    const long low = n > 1 ? 3L << (n - 1) : 3;
    const long high = 3L << n;
    bool saw_low = false, saw_high = false;
    for (int i = 0; i < 10000; ++i) {
      const long d = s.CalculateDelayBeforeNextRetry(e, n);
      ASSERT_GE(d, n == 0 ? 3 : low) << n;
      ASSERT_LE(d, n == 0 ? 3 : high) << n;
      saw_low |= d == low;
      // The widest range, 24 to 48 at n = 4, has 25 values, so 10000 even draws practically cannot
      // miss an end.
      saw_high |= d == high;
    }
    EXPECT_TRUE(saw_low) << n;
    EXPECT_TRUE(n == 0 || saw_high) << n;
  }
  // The defaults: 5000 ms for the first pause.
  EXPECT_EQ(SeededStrategy(1, 5000).CalculateDelayBeforeNextRetry(e, 0), 5000);
}

TEST(AwsRetryStrategyTest, LargeCountsAreCapped) {
  const SeededStrategy s(1, 5000);
  const AWSError e = Error("Throttling", true);
  // At the cap both ends exceed the 32-bit range and are cut to INT32_MAX, so the draw has one
  // possible value and can be compared exactly.
  for (long n : {31L, 32L, 33L, 64L, 1000L, LONG_MAX}) {
    for (int i = 0; i < 100; ++i) {
      const long d = s.CalculateDelayBeforeNextRetry(e, n);
      // Without the cap the 32-bit shift wraps (to 5000 again at 32).
      ASSERT_EQ(d, INT32_MAX) << n;
    }
  }
  // A count below the cap, where 5000 still fits after the shift: the range is 327680000 to
  // 655360000.
  const long mid = s.CalculateDelayBeforeNextRetry(e, 17);
  EXPECT_GE(mid, 5000L << 16);
  EXPECT_LE(mid, std::min<long>(5000L << 17, INT32_MAX));
  // A negative count acts as 0 and gives the plain scale.
  EXPECT_EQ(SeededStrategy(1, 1).CalculateDelayBeforeNextRetry(e, -3), 1);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
