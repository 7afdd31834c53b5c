/*
 * Runs a table of waits and factors through ScaledWaitMsecs, with a zero factor, negative waits
 * and both ends of the int range among them.
 */
#include "kavix/cloud/connectors/scaled_wait.h"

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

namespace velantra::kavix::cloud {
namespace {

TEST(ScaledWaitTest, ScalesAndClampsToARunnerDelay) {
  // The last two rows do not fit an int and must saturate.
  const struct {
    int64_t msecs;
    double scale;
    int expected;
  } kCases[] = {
      {60000, 1, 60000},
      {60000, 0.001, 60},
      {30000, 2.5, 75000},
      {5000, 0, 0},
      {-1000, 1, -1000},  // a disabled limit stays disabled
      {-1000, 0.001, -1000},
      {int64_t{1} << 40, 1, INT_MAX},
      {INT64_MIN, 1, INT_MIN},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ScaledWaitMsecs(c.msecs, c.scale), c.expected) << c.msecs << " x " << c.scale;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud
