#include "open_util/base/crc32c_sse42.h"

#include <cpuid.h>
#include <immintrin.h>

#include <array>
#include <cstring>

namespace velantra::crc32c {

namespace {

// The Castagnoli polynomial 0x1EDC6F41, bit-reflected.
constexpr uint32_t kReflectedPoly = 0x82F63B78;

using Table = std::array<uint32_t, 256>;

constexpr Table MakeTable0() {
  Table t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? kReflectedPoly : 0);
    t[i] = r;
  }
  return t;
}

constexpr Table MakeNextTable(const Table& prev, const Table& t0) {
  Table t{};
  for (int i = 0; i < 256; ++i) t[i] = (prev[i] >> 8) ^ t0[prev[i] & 0xff];
  return t;
}

// Slicing-by-4 tables.
constexpr Table table0_ = MakeTable0();
constexpr Table table1_ = MakeNextTable(table0_, table0_);
constexpr Table table2_ = MakeNextTable(table1_, table0_);
constexpr Table table3_ = MakeNextTable(table2_, table0_);

// Entry b - 1 holds the multipliers that carry a CRC register past 2b and
// past b 64-bit words: the reflection of x^(128b - 32) mod P and of
// x^(64b - 32) mod P, each shifted left by one so that the carry-less
// product of the reflected operands comes out aligned.
struct ClmulConstant {
  uint64_t k0;
  uint64_t k1;
};

constexpr std::array<ClmulConstant, 128> MakeClmulConstants() {
  // pow[j] = reflect(x^(64j - 32) mod P) << 1, for j = 1 .. 256.
  std::array<uint64_t, 257> pow{};
  uint32_t r = 0x80000000;  // x^0, reflected
  auto times_x = [](uint32_t v) { return (v >> 1) ^ ((v & 1) ? kReflectedPoly : 0); };
  for (int k = 0; k < 32; ++k) r = times_x(r);
  pow[1] = static_cast<uint64_t>(r) << 1;
  for (int j = 2; j <= 256; ++j) {
    for (int k = 0; k < 64; ++k) r = times_x(r);
    pow[j] = static_cast<uint64_t>(r) << 1;
  }
  std::array<ClmulConstant, 128> c{};
  for (int b = 1; b <= 128; ++b) c[b - 1] = {pow[2 * b], pow[b]};
  return c;
}

constexpr std::array<ClmulConstant, 128> clmul_constants = MakeClmulConstants();

inline uint64_t LoadWord(const char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

inline uint32_t LoadU32(const char* p) {
  uint32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

inline uint32_t TableByte(uint32_t l, uint8_t byte) {
  return table0_[(l ^ byte) & 0xff] ^ (l >> 8);
}

struct Slow_CRC32 {
  static inline uint64_t Step8(uint64_t l, const char* p) {
    for (int half = 0; half < 2; ++half) {
      const uint32_t c = static_cast<uint32_t>(l) ^ LoadU32(p + 4 * half);
      l = table3_[c & 0xff] ^ table2_[(c >> 8) & 0xff] ^
          table1_[(c >> 16) & 0xff] ^ table0_[c >> 24];
    }
    return l;
  }
};

struct Fast_CRC32 {
  __attribute__((target("sse4.2"))) static inline uint64_t Step8(
      uint64_t l, const char* p) {
    return _mm_crc32_u64(l, LoadWord(p));
  }
};

template <typename Step>
inline uint32_t ExtendImpl(uint32_t crc, const char* buf, size_t size) {
  const char* p = buf;
  const char* const e = buf + size;
  uint64_t l = ~crc;
  const char* const x = reinterpret_cast<const char*>(
      (reinterpret_cast<uintptr_t>(p) + 15) & ~static_cast<uintptr_t>(15));
  if (x <= e) {
    while (p != x) l = TableByte(l, *p++);
  }
  while (e - p >= 16) {
    l = Step::Step8(l, p);
    l = Step::Step8(l, p + 8);
    p += 16;
  }
  while (e - p >= 8) {
    l = Step::Step8(l, p);
    p += 8;
  }
  while (p != e) l = TableByte(l, *p++);
  return ~static_cast<uint32_t>(l);
}

__attribute__((target("sse4.2"))) inline uint32_t TakeTail(uint32_t crc,
                                                           const char*& p,
                                                           size_t count) {
  if (count & 4) {
    crc = _mm_crc32_u32(crc, LoadU32(p));
    p += 4;
  }
  if (count & 2) {
    uint16_t v;
    memcpy(&v, p, 2);
    crc = _mm_crc32_u16(crc, v);
    p += 2;
  }
  if (count & 1) {
    crc = _mm_crc32_u8(crc, static_cast<uint8_t>(*p));
    p += 1;
  }
  return crc;
}

// Buffers up to this size take a single chain of words: the three-way split
// does not pay for its recombination below it.
constexpr size_t kThreeWayMinBytes = 216;
constexpr size_t kRowsPerBlock = 128;

__attribute__((target("sse4.2,pclmul"))) uint32_t crc32c_3way(
    uint32_t crc, const char* buf, size_t size) {
  const char* p = buf;
  uint64_t crc0 = ~crc;
  if (size >= 8 && size <= kThreeWayMinBytes) {
    for (size_t n = size / 8; n > 0; --n, p += 8) crc0 = _mm_crc32_u64(crc0, LoadWord(p));
    size %= 8;
  } else if (size > kThreeWayMinBytes) {
    const size_t a = (8 - (reinterpret_cast<uintptr_t>(p) & 7)) & 7;
    crc0 = TakeTail(static_cast<uint32_t>(crc0), p, a);
    size -= a;

    size_t rows = size / 24;
    size %= 24;
    size_t b = rows % kRowsPerBlock;
    size_t blocks = rows / kRowsPerBlock;
    if (b == 0) {
      b = kRowsPerBlock;
    } else {
      ++blocks;
    }
    for (; blocks > 0; --blocks, b = kRowsPerBlock) {
      const char* run0 = p;
      const char* run1 = p + 8 * b;
      const char* run2 = p + 16 * b;
      uint64_t crc1 = 0;
      uint64_t crc2 = 0;
      for (size_t r = 0; r + 1 < b; ++r) {
        crc0 = _mm_crc32_u64(crc0, LoadWord(run0 + 8 * r));
        crc1 = _mm_crc32_u64(crc1, LoadWord(run1 + 8 * r));
        crc2 = _mm_crc32_u64(crc2, LoadWord(run2 + 8 * r));
      }
      crc0 = _mm_crc32_u64(crc0, LoadWord(run0 + 8 * (b - 1)));
      crc1 = _mm_crc32_u64(crc1, LoadWord(run1 + 8 * (b - 1)));

      const ClmulConstant& k = clmul_constants[b - 1];
      const __m128i m0 = _mm_clmulepi64_si128(_mm_cvtsi64_si128(crc0),
                                              _mm_cvtsi64_si128(k.k0), 0x00);
      const __m128i m1 = _mm_clmulepi64_si128(_mm_cvtsi64_si128(crc1),
                                              _mm_cvtsi64_si128(k.k1), 0x00);
      uint64_t t = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_xor_si128(m0, m1)));
      t ^= LoadWord(run2 + 8 * (b - 1));
      crc0 = _mm_crc32_u64(crc2, t);
      p = run2 + 8 * b;
    }
    for (size_t n = size / 8; n > 0; --n, p += 8) crc0 = _mm_crc32_u64(crc0, LoadWord(p));
    size %= 8;
  }
  return ~TakeTail(static_cast<uint32_t>(crc0), p, size);
}

uint32_t Cpuid1Ecx() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return ecx;
}

constexpr uint32_t kEcxSse42 = 1u << 20;
constexpr uint32_t kEcxPclmul = 1u << 1;

using ExtendFn = uint32_t (*)(uint32_t, const char*, size_t);

ExtendFn ChooseExtend() {
  const uint32_t ecx = Cpuid1Ecx();
  if (!(ecx & kEcxSse42)) return ExtendTable;
  return (ecx & kEcxPclmul) ? crc32c_3way : ExtendSse42;
}

// Constant-initialised to the table path so that callers running before
// this file's dynamic initialisation still get correct results.
ExtendFn ChosenExtend = ExtendTable;
[[maybe_unused]] const bool chosen_extend_init = (ChosenExtend = ChooseExtend(), true);

}  // namespace

uint32_t ExtendTable(uint32_t crc, const char* buf, size_t size) {
  return ExtendImpl<Slow_CRC32>(crc, buf, size);
}

__attribute__((target("sse4.2"), flatten)) uint32_t ExtendSse42(uint32_t crc,
                                                                const char* buf,
                                                       size_t size) {
  return ExtendImpl<Fast_CRC32>(crc, buf, size);
}

uint32_t ExtendSse42ThreeWay(uint32_t crc, const char* buf, size_t size) {
  return crc32c_3way(crc, buf, size);
}

uint32_t Extend(uint32_t crc, const char* buf, size_t size) {
  return ChosenExtend(crc, buf, size);
}

std::string IsFastCrc32Supported() {
  return std::string((Cpuid1Ecx() & kEcxSse42) ? "Supported on " : "Not supported on ") +
         "x86";
}

bool HasPCLMULQDQ() { return (Cpuid1Ecx() & kEcxPclmul) != 0; }

}  // namespace velantra::crc32c
