/*
 * Checks the generator against arithmetic done independently in 64 bits, against a second
 * generator with the same seed, and by the bounds of its draws. Fixed seeds make most cases
 * repeatable; the threaded case relies on the sequence not repeating within its draws.
 */
#include "open_util/base/acm_random.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velantra {
namespace {

constexpr int64_t kModulus = 2147483647;

TEST(ACMRandomTest, MinimalStandardSequence) {
  ACMRandom rng(1);
  int64_t expected = 1;
  for (int i = 0; i < 1000; ++i) {
    // The product stays below 2^46, so plain 64-bit arithmetic serves as the reference.
    expected = expected * 16807 % kModulus;
    ASSERT_EQ(rng.Next(), expected) << i;
  }
  // Park and Miller's check value: the 10000th value from seed 1.
  ACMRandom check(1);
  int32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = check.Next();
  EXPECT_EQ(v, 1043618065);
}

TEST(ACMRandomTest, SpecialSeeds) {
  ACMRandom zero(ACMRandom::DeterministicSeed());
  EXPECT_EQ(zero.Next(), 352142851LL * 16807 % kModulus);
  // Both seeds are multiples of the modulus: -2 stored as unsigned is 4294967294, twice
  // 2147483647. Multiplying keeps them at remainder 0, which the step represents as 2147483647.
  for (int32_t seed : {2147483647, -2}) {
    ACMRandom stuck(seed);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stuck.Next(), 2147483647);
    EXPECT_EQ(stuck.RndDouble(), 1.0);
  }
}

TEST(ACMRandomTest, Draws) {
  ACMRandom rng(42);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(rng.Uniform(0), 0);
    EXPECT_NE(rng.Uniform(2147483647), 0);
    EXPECT_EQ(rng.Uniform(3, 3), 3);
    const int32_t u = rng.Uniform(-5, 5);
    EXPECT_GE(u, -5);
    EXPECT_LE(u, 5);
    EXPECT_TRUE(rng.OneIn(1));
    EXPECT_FALSE(rng.Percentage(0));
    EXPECT_TRUE(rng.Percentage(100));
    const double d = rng.RndDouble();
    EXPECT_GT(d, 0.0);
    EXPECT_LT(d, 1.0);
    const float f = rng.RndFloat();
    EXPECT_GT(f, 0.0f);
    EXPECT_LE(f, 1.0f);
    // The uniform draw is at most 1, so the result can't fall below scale * 1000.
    EXPECT_GE(rng.RndPareto(1.0, 2.0), 1000);
  }
  // Next64 combines two consecutive steps.
  ACMRandom a(7), b(7);
  // Declarators are evaluated left to right, so x is the earlier draw.
  const int64_t x = a.Next(), y = a.Next();
  EXPECT_EQ(b.Next64(), (x - 1) * 2147483646 + y);
}

TEST(ACMRandomTest, Zipf) {
  ACMRandom rng(9);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rng.RndZipf(1.0, 1), 1);
  EXPECT_EQ(rng.RndZipf(1.0, 0), -1);
  int low = 0;
  for (int i = 0; i < 2000; ++i) {
    const int64_t r = rng.RndZipf(1.2, 100);
    ASSERT_GE(r, 1);
    ASSERT_LE(r, 100);
    // Ranks 1 to 10 carry about two thirds of the weight at this exponent, well above the half
    // required below.
    low += r <= 10;
  }
  EXPECT_GT(low, 1000);  // mass concentrates at the low ranks
}

TEST(ACMRandomTest, FillRandomBufWritesExactlyTheLength) {
  for (size_t len : {0u, 1u, 2u, 3u, 7u, 13u, 64u}) {
    // Eight guard bytes follow the requested length to expose an overrun.
    std::vector<unsigned char> buf(len + 8, 0xAA);
    ACMRandom rng(5);
    rng.FillRandomBuf(buf.data(), len);
    for (size_t i = len; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAA) << len;
    // Exactly one Next64 is drawn whatever the length.
    ACMRandom ref(5);
    ref.Next64();
    EXPECT_EQ(rng.Next(), ref.Next()) << len;
  }
  // The first 8 bytes are the Next64 value itself.
  ACMRandom rng(5), ref(5);
  int64_t first = 0;
  rng.FillRandomBuf(&first, sizeof(first));
  EXPECT_EQ(first, ref.Next64());
}

TEST(ACMRandomTest, ConcurrentStepsNeverShareAState) {
  ACMRandom rng(1);
  constexpr int kThreads = 4, kPerThread = 5000;
  // Each thread appends to its own vector, so just the generator is shared.
  std::vector<std::vector<int32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) seen[t].push_back(rng.Next());
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  // The sequence is far longer than 20000 steps, so a duplicate would mean two threads took the
  // same step.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(ACMRandomTest, SeedsAndSingleton) {
  EXPECT_EQ(ACMRandom::Singleton(), ACMRandom::Singleton());
  EXPECT_NE(ACMRandom::Singleton()->Next(), 0);
  (void)ACMRandom::HostnamePidTimeSeed();
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(SecureRandomBytes(a, sizeof(a)));
  ASSERT_TRUE(SecureRandomBytes(b, sizeof(b)));
  // Two equal 32-byte draws are too unlikely to happen by chance.
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

}  // namespace
}  // namespace velantra
