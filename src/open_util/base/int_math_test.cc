/*
 * Checks logarithms, power-of-two rounding and saturating addition, mostly at values where a
 * branch or a limit changes the answer.
 */
#include "open_util/base/int_math.h"

#include <climits>

#include <gtest/gtest.h>

namespace velantra {
namespace {

TEST(IntMathTest, Log2) {
  // Neighbours such as 255 and 256, or 65535 and 65536, lie on either side of a byte boundary,
  // where the lookup takes another branch.
  const std::pair<uint32_t, int> cases32[] = {
      {0, 0}, {1, 0}, {255, 7}, {256, 8}, {65535, 15}, {65536, 16},
      {0xFFFFFF, 23}, {0x1000000, 24}, {0xFFFFFFFFu, 31}};
  for (const auto& [v, log] : cases32) EXPECT_EQ(IntMath::Log2Int32(v), log) << v;
  EXPECT_EQ(IntMath::Log2Int64(uint64_t{1} << 32), 32);
  EXPECT_EQ(IntMath::Log2Int64(~uint64_t{0}), 63);
  // 12345 lies between 2^13 = 8192 and 2^14 = 16384.
  EXPECT_EQ(IntMath::Log2Int64(12345), 13);
}

TEST(IntMathTest, PowersOfTwo) {
  const std::tuple<uint64_t, uint64_t, uint64_t> cases[] = {
      // v, round down, round up
      {0, 1, 1}, {1, 1, 1}, {2, 2, 2}, {3, 2, 4}, {1000, 512, 1024},
      {1024, 1024, 1024}, {uint64_t{1} << 63, uint64_t{1} << 63, uint64_t{1} << 63}};
  for (const auto& [v, down, up] : cases) {
    EXPECT_EQ(IntMath::RoundDownToPow2(v), down) << v;
    EXPECT_EQ(IntMath::RoundUpToPow2(v), up) << v;
  }
  EXPECT_EQ(IntMath::RoundUpToPow2((uint64_t{1} << 63) + 1), 0u);
  EXPECT_FALSE(IntMath::IsPowerOf2(0));
  EXPECT_TRUE(IntMath::IsPowerOf2(1));
  EXPECT_FALSE(IntMath::IsPowerOf2(6));
  EXPECT_TRUE(IntMath::IsPowerOf2(uint64_t{1} << 40));
  // 1000 >> 4 is 62, and 62 * 16 is 992.
  EXPECT_EQ(IntMath::RoundDownToPow2(1000, 4), 992u);
  EXPECT_EQ(IntMath::RoundDownToPow2(1000, 0), 1000u);
  EXPECT_EQ(IntMath::RoundDownToPow2(~uint64_t{0}, 63), uint64_t{1} << 63);
}

TEST(IntMathTest, AddSaturates) {
  // Only 647 is left below INT_MAX, so adding 1000 clamps.
  EXPECT_EQ(IntMath::AddSafeWithoutOverflows(2147483000, 1000), INT_MAX);
  EXPECT_EQ(IntMath::AddSafeWithoutOverflows(-2147483000, -1000), INT_MIN);
  EXPECT_EQ(IntMath::AddSafeWithoutOverflows(5, -7), -2);
  // Operands of opposite sign skip both limit checks, as their sum cannot overflow.
  EXPECT_EQ(IntMath::AddSafeWithoutOverflows(INT_MAX, INT_MIN), -1);
  EXPECT_EQ(IntMath::AddSafeWithoutOverflows(LONG_MAX - 1, 5L), LONG_MAX);
  EXPECT_EQ(IntMath::AddSafeWithoutOverflows(LONG_MIN + 1, -5L), LONG_MIN);
  // The room left is exactly 5 and the comparison is strict, so this is a plain sum that lands on
  // the limit.
  EXPECT_EQ(IntMath::AddSafeWithoutOverflows(LONG_MAX - 5, 5L), LONG_MAX);
}

}  // namespace
}  // namespace velantra
