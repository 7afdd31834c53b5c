/*
 * Uses zlib's adler32 as the reference for Adler32SSE, feeding both the same start value and
 * bytes. One test varies block count, fill and start value, another chains calls so that each
 * result becomes the next start value, and the death test passes lengths that are not whole
 * blocks.
 */
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/adler32.h"

namespace velantra {
namespace {

uint32_t ZlibAdler(uint32_t adler, const std::string& data) {
  return adler32(adler, reinterpret_cast<const Bytef*>(data.data()), data.size());
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Adler32SSETest, MatchesZlibAcrossReductionBoundaries) {
  const uint32_t starts[] = {1, 0, 0xfff0fff0, ZlibAdler(1, "abc")};
  // A reduction covers at most 31 blocks, so 30 stays within one run, 31 fills it, 32 leaves a
  // second run of one block, and 62 and 63 do the same around two runs.
  for (int blocks : {1, 30, 31, 32, 62, 63, 5000}) {
    for (char fill : {'\0', '\xff', 'r'}) {
      const std::string data =
          fill == 'r' ? RandomBytes(blocks * Adler32::kSSEBlockSize, blocks)
                      : std::string(blocks * Adler32::kSSEBlockSize, fill);
      for (uint32_t start : starts) {
        // Start values must be valid checksums (both halves below 65521).
        start = ((start >> 16) % 65521) << 16 | ((start & 0xffff) % 65521);
        EXPECT_EQ(Adler32::Adler32SSE(start, data.data(), data.size()),
                  ZlibAdler(start, data))
            << blocks << " blocks, fill " << int(fill) << ", start " << start;
      }
    }
  }
}

TEST(Adler32SSETest, EmptyAndSplitRuns) {
  EXPECT_EQ(Adler32::Adler32SSE(0x12345678, nullptr, 0), 0x12345678U);

  const std::string data = RandomBytes(100 * Adler32::kSSEBlockSize, 7);
  uint32_t split = 1;
  // Step goes 1, 4, 13, 6, 2, 7 and so on; the last piece is cut to what is left.
  for (int64_t off = 0, step = 1; off < static_cast<int64_t>(data.size()); step = step * 3 % 17 + 1) {
    const int64_t n = std::min<int64_t>(step * Adler32::kSSEBlockSize, data.size() - off);
    split = Adler32::Adler32SSE(split, data.data() + off, n);
    off += n;
  }
  EXPECT_EQ(split, ZlibAdler(1, data));
}

TEST(Adler32SSEDeathTest, PartialBlockIsRefused) {
  const std::string data(200, 'x');
  EXPECT_DEATH(Adler32::Adler32SSE(1, data.data(), 100), "0 == len % kSSEBlockSize");
  EXPECT_DEATH(Adler32::Adler32SSE(1, data.data(), 129), "0 == len % kSSEBlockSize");
}

}  // namespace
}  // namespace velantra
