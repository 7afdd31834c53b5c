/*
 * Checks that the CRC-32C implementations agree with published values and with one another,
 * whichever way the bytes are split. The two listing helpers first ask the processor what it can
 * run, so the tests loop over callable functions instead of naming them. Known answers tie the
 * table version to absolute values on short inputs, and ExtendTable then supplies the expected
 * result for long, misaligned and multi-region inputs. Input bytes come from fixed seeds, so a
 * failure repeats on the next run.
 */
#include "open_util/base/crc32c_sse42.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velantra::crc32c {
namespace {

using ExtendFn = uint32_t (*)(uint32_t, const char*, size_t);

struct Impl {
  const char* name;
  ExtendFn fn;
};

// The nesting follows what the functions need: the three-way form uses both the crc32 instruction
// and PCLMULQDQ, and calling it without them would stop the test on an illegal instruction.
std::vector<Impl> Implementations() {
  std::vector<Impl> impls = {{"Extend", Extend}, {"table", ExtendTable}};
  if (IsFastCrc32Supported() == "Supported on x86") {
    impls.push_back({"sse42", ExtendSse42});
    if (HasPCLMULQDQ()) {
      impls.push_back({"3way", ExtendSse42ThreeWay});
      impls.push_back({"clmul_fold", ExtendClmulFold});
      if (HasVPCLMULQDQ()) impls.push_back({"vpclmul_fold", ExtendVpclmulFold});
    }
  }
  return impls;
}

std::string RandomBytes(size_t n) {
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(Crc32cTest, KnownAnswers) {
  // RFC 3720 B.4 vectors and the standard check value.
  const std::string zeros(32, '\0'), ones(32, '\xff');
  std::string inc, dec;
  for (int i = 0; i < 32; ++i) {
    inc.push_back(static_cast<char>(i));
    dec.push_back(static_cast<char>(31 - i));
  }
  // CRCs passed in and out are finished values, so a fresh computation starts from 0 and empty
  // input gives 0 back.
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {"", 0},           {"123456789", 0xE3069283}, {zeros, 0x8A9136AA},
      {ones, 0x62A8AB43}, {inc, 0x46DD794E},        {dec, 0x113FDB5C},
  };
  for (const Impl& impl : Implementations()) {
    for (const auto& [data, crc] : cases) {
      EXPECT_EQ(impl.fn(0, data.data(), data.size()), crc) << impl.name;
    }
  }
}

struct RegionsImpl {
  const char* name;
  uint32_t (*fn)(uint32_t, const iovec*, size_t);
};

std::vector<RegionsImpl> RegionsImplementations() {
  std::vector<RegionsImpl> impls = {{"ExtendRegions", ExtendRegions}};
  if (IsFastCrc32Supported() == "Supported on x86" && HasPCLMULQDQ()) {
    impls.push_back({"clmul_fold", ExtendRegionsClmulFold});
    if (HasVPCLMULQDQ()) impls.push_back({"vpclmul_fold", ExtendRegionsVpclmulFold});
  }
  return impls;
}

TEST(Crc32cTest, ImplementationsAgreeForEveryLengthAndAlignment) {
  const std::string data = RandomBytes(300000);
  std::vector<size_t> lengths;
  // Going one by one to 5000 crosses the switches to the three-way split above 216 bytes, to the
  // region fold at 512 and to the fused loop at 4096.
  for (size_t n = 0; n <= 5000; ++n) lengths.push_back(n);
  // Long runs split into segments whose sizes depend on the length.
  for (size_t n = 8000; n <= 8700; n += 7) lengths.push_back(n);
  // A full three-way block is 3 * 1024 = 3072 bytes. From an aligned start, 9216 bytes make
  // exactly three, while 9216 + 240 gives 394 rows, so a short block of 10 rows runs before the
  // three full ones.
  for (size_t n : {3 * 3072 - 1, 3 * 3072, 3 * 3072 + 1, 3 * 3072 + 216, 3 * 3072 + 240,
                   65536, 65536 + 13, 131072 - 1, 299000}) {
    lengths.push_back(n);
  }
  const std::vector<Impl> impls = Implementations();
  const std::vector<RegionsImpl> regions = RegionsImplementations();
  for (size_t align = 0; align < 8; ++align) {
    for (size_t n : lengths) {
      // Limits the running time: above 1100 bytes a non-zero alignment keeps just the lengths with
      // the same remainder mod 8. Alignment 3 skips 1101 but runs 1107; alignment 0 runs them all.
      if (n > 1100 && n % 8 != align && align != 0) continue;
      const uint32_t want = ExtendTable(0x1234abcd, data.data() + align, n);
      for (const Impl& impl : impls) {
        ASSERT_EQ(impl.fn(0x1234abcd, data.data() + align, n), want)
            << impl.name << " length " << n << " alignment " << align;
      }
      const iovec one = {const_cast<char*>(data.data() + align), n};
      for (const RegionsImpl& impl : regions) {
        ASSERT_EQ(impl.fn(0x1234abcd, &one, 1), want)
            << impl.name << " length " << n << " alignment " << align;
      }
    }
  }
}

TEST(Crc32cTest, ChainedPiecesGiveCrcOfWhole) {
  const std::string data = RandomBytes(20000);
  const uint32_t whole = Extend(0, data.data(), data.size());
  for (const Impl& impl : Implementations()) {
    uint32_t crc = 0;
    size_t off = 0;
    // Steps go 1, 8, 57, 400, 2801 and so on, staying within 1 to 4099, so the offset always
    // advances.
    for (size_t step = 1; off < data.size(); step = step * 7 % 4099 + 1) {
      const size_t n = std::min(step, data.size() - off);
      crc = impl.fn(crc, data.data() + off, n);
      off += n;
    }
    EXPECT_EQ(crc, whole) << impl.name;
  }
}

// Regions of random sizes (empty, short, straddling a 128-byte block, whole
// pages, long) must give the CRC of the bytes laid end to end.
TEST(Crc32cTest, RegionsGiveCrcOfConcatenation) {
  const std::string data = RandomBytes(40000);
  std::mt19937 rng(5);
  const std::vector<RegionsImpl> impls = RegionsImplementations();
  for (int trial = 0; trial < 300; ++trial) {
    // About a third of the trials stay under 600 bytes, to land on both sides of the 512-byte
    // limit where region lists start to fold.
    const size_t total = rng() % 3 == 0 ? rng() % 600 : rng() % data.size();
    const size_t start = rng() % 64;
    const size_t end = std::min(start + total, data.size());
    std::vector<iovec> iov;
    for (size_t off = start; off < end;) {
      size_t n = 0;
      switch (rng() % 5) {
        case 0: n = 0; break;
        case 1: n = rng() % 140; break;
        case 2: n = 4096; break;
        case 3: n = rng() % 5000; break;
        case 4: n = 128 * (rng() % 40); break;
      }
      // Clips the last region to the range. A length of 0 is still added, so empty regions occur
      // anywhere in the list.
      n = std::min(n, end - off);
      iov.push_back({const_cast<char*>(data.data() + off), n});
      off += n;
    }
    const uint32_t seed = rng();
    const uint32_t want = ExtendTable(seed, data.data() + start, end - start);
    for (const RegionsImpl& impl : impls) {
      ASSERT_EQ(impl.fn(seed, iov.data(), iov.size()), want)
          << impl.name << " trial " << trial << " regions " << iov.size();
    }
  }
  // An empty list must return the incoming CRC without reading the null pointer.
  for (const RegionsImpl& impl : impls) EXPECT_EQ(impl.fn(7, nullptr, 0), 7u) << impl.name;
}

// Runs of equal regions (a paged buffer) are taken four at a time and their
// CRCs joined: groups, the regions left over, and regions of another length
// between them must all give the CRC of the bytes end to end.
TEST(Crc32cTest, PageLayoutsGiveCrcOfConcatenation) {
  const std::string data = RandomBytes(200000);
  const std::vector<RegionsImpl> impls = RegionsImplementations();
  struct Layout {
    size_t head;   // a region of another length first (0: none)
    size_t page;   // length of the equal regions
    size_t pages;  // how many
    size_t tail;   // a region after them (0: none)
  };
  // Five pages make one group and one left over. 896 is a multiple of 128 but below the 1024
  // minimum, and 4000 is no multiple of 128, so neither is grouped.
  const Layout layouts[] = {
      {0, 4096, 4, 0},   {0, 4096, 5, 0},   {0, 4096, 7, 0},  {0, 4096, 8, 0},
      {100, 4096, 9, 0}, {3000, 4096, 12, 77}, {0, 1024, 13, 0}, {0, 8192, 6, 4096},
      {0, 896, 8, 0},    {0, 4000, 8, 0},   {5, 1152, 11, 130},
  };
  for (const Layout& l : layouts) {
    std::vector<iovec> iov;
    size_t off = 3;  // unaligned start
    auto add = [&](size_t n) {
      iov.push_back({const_cast<char*>(data.data() + off), n});
      off += n;
    };
    if (l.head) add(l.head);
    for (size_t i = 0; i < l.pages; ++i) add(l.page);
    if (l.tail) add(l.tail);
    ASSERT_LE(off, data.size());
    const uint32_t want = ExtendTable(0x1234, data.data() + 3, off - 3);
    for (const RegionsImpl& impl : impls) {
      EXPECT_EQ(impl.fn(0x1234, iov.data(), iov.size()), want)
          << impl.name << " head " << l.head << " pages " << l.pages << " x " << l.page
          << " tail " << l.tail;
    }
  }
}

// Implementations() compares with the exact text, so a changed wording would silently drop the
// hardware versions from the tests above.
TEST(Crc32cTest, ReportsProcessorSupport) {
  const std::string text = IsFastCrc32Supported();
  EXPECT_TRUE(text == "Supported on x86" || text == "Not supported on x86") << text;
}

}  // namespace
}  // namespace velantra::crc32c
