#include "open_util/base/crc32c_sse42.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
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

// Long runs fold 128-byte blocks with the carry-less multiply instead of
// feeding the crc32 instruction: the multiplier keeps up with the loads
// where three crc32 chains do not. A folded 128-bit lane R stands for the
// polynomial whose bit j (little-endian) is the coefficient of x^(127 - j);
// moving it D bits further is R.lo * (x^(D+64) mod P) + R.hi * (x^D mod P).
// With the operands reflected the product comes out one degree low, hence
// the exponents D + 63 and D - 1 below; each remainder sits in the upper
// half of its 64-bit word.
constexpr uint32_t XPowModP(int e) {
  uint32_t r = 0x80000000;  // x^0, reflected
  for (int k = 0; k < e; ++k) r = (r >> 1) ^ ((r & 1) ? kReflectedPoly : 0);
  return r;
}

struct FoldConstant {
  uint64_t lo;  // multiplies the lane's low (earlier) 64 bits
  uint64_t hi;
};

constexpr FoldConstant MakeFoldConstant(int distance_bits) {
  return {static_cast<uint64_t>(XPowModP(distance_bits + 63)) << 32,
          static_cast<uint64_t>(XPowModP(distance_bits - 1)) << 32};
}

constexpr FoldConstant kFold1024 = MakeFoldConstant(1024);
constexpr FoldConstant kFold256 = MakeFoldConstant(256);
constexpr FoldConstant kFold128 = MakeFoldConstant(128);

constexpr size_t kFoldBlockBytes = 128;
// Region lists below this take the three-way form per region: the fold's
// set-up and reduction cost more than they save.
constexpr size_t kFoldMinBytes = 512;

// Finishing steps shared by both fold widths, after the lanes are reduced
// to one: 16-byte chunks, then the crc32 instruction for the rest.
struct FoldTail {
  __attribute__((target("sse4.2,pclmul"))) static inline __m128i Fold128(__m128i r,
                                                                          __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x00), _mm_clmulepi64_si128(r, k, 0x11));
  }

  __attribute__((target("sse4.2,pclmul"))) static inline uint32_t Finish(__m128i r,
                                                                         const char* p,
                                                                         size_t n) {
    const __m128i k = _mm_set_epi64x(kFold128.hi, kFold128.lo);
    for (; n >= 16; n -= 16, p += 16) {
      r = _mm_xor_si128(Fold128(r, k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    uint64_t l = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(r)));
    l = _mm_crc32_u64(l, static_cast<uint64_t>(_mm_extract_epi64(r, 1)));
    if (n >= 8) {
      l = _mm_crc32_u64(l, LoadWord(p));
      p += 8;
      n -= 8;
    }
    return ~TakeTail(static_cast<uint32_t>(l), p, n);
  }
};

// Eight 128-bit lanes per block, PCLMULQDQ only.
struct FoldXmm {
  static constexpr size_t kChainWords = 16;  // crc32 words per chain beside one block
  struct State {
    __m128i acc[8];
  };

  __attribute__((target("sse4.2,pclmul"))) static inline void Init(State& s) {
    for (__m128i& a : s.acc) a = _mm_setzero_si128();
  }

  __attribute__((target("sse4.2,pclmul"))) static inline void Fold(State& s, const char* p,
                                                                   uint32_t inject) {
    const __m128i k = _mm_set_epi64x(kFold1024.hi, kFold1024.lo);
    const auto* v = reinterpret_cast<const __m128i*>(p);
    __m128i d0 = _mm_xor_si128(_mm_loadu_si128(v), _mm_cvtsi32_si128(static_cast<int>(inject)));
    s.acc[0] = _mm_xor_si128(FoldTail::Fold128(s.acc[0], k), d0);
    for (int i = 1; i < 8; ++i) {
      s.acc[i] = _mm_xor_si128(FoldTail::Fold128(s.acc[i], k), _mm_loadu_si128(v + i));
    }
  }

  __attribute__((target("sse4.2,pclmul"))) static inline __m128i Reduce(const State& s) {
    const __m128i k = _mm_set_epi64x(kFold128.hi, kFold128.lo);
    __m128i r = s.acc[0];
    for (int i = 1; i < 8; ++i) r = _mm_xor_si128(FoldTail::Fold128(r, k), s.acc[i]);
    return r;
  }
};

// Four 256-bit registers (eight lanes) per block, VPCLMULQDQ.
struct FoldYmm {
  static constexpr size_t kChainWords = 10;
  struct State {
    __m256i acc[4];
  };

  __attribute__((target("sse4.2,pclmul,avx2,vpclmulqdq"))) static inline __m256i Fold256(
      __m256i r, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(r, k, 0x00),
                            _mm256_clmulepi64_epi128(r, k, 0x11));
  }

  __attribute__((target("sse4.2,pclmul,avx2,vpclmulqdq"))) static inline void Init(State& s) {
    for (__m256i& a : s.acc) a = _mm256_setzero_si256();
  }

  __attribute__((target("sse4.2,pclmul,avx2,vpclmulqdq"))) static inline void Fold(
      State& s, const char* p, uint32_t inject) {
    const __m256i k = _mm256_set_epi64x(kFold1024.hi, kFold1024.lo, kFold1024.hi, kFold1024.lo);
    const auto* v = reinterpret_cast<const __m256i*>(p);
    const __m256i d0 = _mm256_xor_si256(
        _mm256_loadu_si256(v), _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(inject))));
    s.acc[0] = _mm256_xor_si256(Fold256(s.acc[0], k), d0);
    for (int i = 1; i < 4; ++i) {
      s.acc[i] = _mm256_xor_si256(Fold256(s.acc[i], k), _mm256_loadu_si256(v + i));
    }
  }

  __attribute__((target("sse4.2,pclmul,avx2,vpclmulqdq"))) static inline __m128i Reduce(
      const State& s) {
    const __m256i k = _mm256_set_epi64x(kFold256.hi, kFold256.lo, kFold256.hi, kFold256.lo);
    __m256i r = s.acc[0];
    for (int i = 1; i < 4; ++i) r = _mm256_xor_si256(Fold256(r, k), s.acc[i]);
    const __m128i k128 = _mm_set_epi64x(kFold128.hi, kFold128.lo);
    return _mm_xor_si128(FoldTail::Fold128(_mm256_castsi256_si128(r), k128),
                         _mm256_extracti128_si256(r, 1));
  }
};

// Runs the fold over the regions in order as one stream: a block that
// straddles two regions is gathered in a small buffer, so the lanes carry
// on across page boundaries instead of restarting per region.
template <typename K>
inline uint32_t FoldRegions(uint32_t crc, const iovec* iov, size_t count) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += iov[i].iov_len;
  if (total < kFoldMinBytes) {
    for (size_t i = 0; i < count; ++i) {
      crc = crc32c_3way(crc, static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
    }
    return crc;
  }
  typename K::State s;
  K::Init(s);
  uint32_t inject = ~crc;  // the running register enters with the first block
  alignas(64) char gather[kFoldBlockBytes];
  size_t gathered = 0;
  // Bytes left over from the last region, not yet copied into 'gather'.
  const char* rest = nullptr;
  size_t rest_n = 0;
  for (size_t i = 0; i < count; ++i) {
    const char* p = static_cast<const char*>(iov[i].iov_base);
    size_t n = iov[i].iov_len;
    if (n == 0) continue;
    if (rest_n != 0) {
      memcpy(gather + gathered, rest, rest_n);
      gathered += rest_n;
      rest_n = 0;
    }
    if (gathered != 0) {
      const size_t take = std::min(kFoldBlockBytes - gathered, n);
      memcpy(gather + gathered, p, take);
      gathered += take;
      p += take;
      n -= take;
      if (gathered < kFoldBlockBytes) continue;
      K::Fold(s, gather, inject);
      inject = 0;
      gathered = 0;
    }
    if (i + 1 < count) __builtin_prefetch(iov[i + 1].iov_base);
    for (; n >= kFoldBlockBytes; n -= kFoldBlockBytes, p += kFoldBlockBytes) {
      __builtin_prefetch(p + 8 * kFoldBlockBytes);
      K::Fold(s, p, inject);
      inject = 0;
    }
    rest = p;
    rest_n = n;
  }
  const __m128i r = K::Reduce(s);
  if (gathered != 0) return FoldTail::Finish(r, gather, gathered);
  return FoldTail::Finish(r, rest, rest_n);
}

// Long flat runs keep the crc32 unit busy beside the multiplier: each turn
// folds one block of segment 0 and feeds three crc32 chains one slice each
// of segments 1 to 3, which follow it. The chains are then joined by
// shifting a register past a segment with one carry-less multiply.
constexpr uint32_t MulModP(uint32_t a, uint32_t b) {
  uint32_t acc = 0;
  for (int k = 0; k < 32; ++k) {
    acc = (acc >> 1) ^ ((acc & 1) ? kReflectedPoly : 0);
    if (a & (1u << k)) acc ^= b;  // highest degree first
  }
  return acc;
}

// Entry i: x^(8 * 2^i - 32) mod P, reflected, for shifts by 2^i bytes
// (i >= 3: whole words only).
constexpr std::array<uint32_t, 64> MakeShiftTable() {
  std::array<uint32_t, 64> t{};
  t[3] = XPowModP(32);
  for (int i = 4; i < 64; ++i) t[i] = MulModP(MulModP(t[i - 1], t[i - 1]), XPowModP(32));
  return t;
}
constexpr std::array<uint32_t, 64> kShiftTable = MakeShiftTable();

// a * b * x^32 mod P: with b = x^(e - 32) this moves register a past e bits.
__attribute__((target("sse4.2,pclmul"))) inline uint32_t MulShift(uint32_t a, uint32_t b) {
  const __m128i m = _mm_clmulepi64_si128(_mm_cvtsi64_si128(a),
                                         _mm_cvtsi64_si128(static_cast<int64_t>(b) << 1), 0x00);
  return static_cast<uint32_t>(_mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(m))));
}

// The multiplier for a shift by 'bytes', a non-zero multiple of 8.
__attribute__((target("sse4.2,pclmul"))) inline uint32_t ShiftMultiplier(uint64_t bytes) {
  int i = __builtin_ctzll(bytes);
  uint32_t z = kShiftTable[i];
  for (bytes &= bytes - 1; bytes != 0; bytes &= bytes - 1) {
    z = MulShift(z, kShiftTable[__builtin_ctzll(bytes)]);
  }
  return z;
}

// Flat runs below this take the three-way form: the fused loop's join costs
// more than it saves there.
constexpr size_t kFuseMinBytes = 4096;

template <typename K>
__attribute__((target("sse4.2,pclmul"))) inline uint32_t FusedRun(uint32_t crc, const char* buf, size_t size) {
  constexpr size_t kChainBytes = 8 * K::kChainWords;
  constexpr size_t kTurnBytes = kFoldBlockBytes + 3 * kChainBytes;
  const size_t turns = size / kTurnBytes;
  const size_t segment = kChainBytes * turns;
  const char* s0 = buf;
  const char* s1 = buf + kFoldBlockBytes * turns;
  const char* s2 = s1 + segment;
  const char* s3 = s2 + segment;
  const char* const end = s3 + segment;
  typename K::State s;
  K::Init(s);
  uint32_t inject = ~crc;
  uint64_t c1 = 0, c2 = 0, c3 = 0;
  for (size_t t = 0; t < turns; ++t) {
    // Four streams are more than the hardware prefetcher runs ahead on.
    __builtin_prefetch(s0 + 16 * kFoldBlockBytes);
    __builtin_prefetch(s1 + 32 * kChainBytes);
    __builtin_prefetch(s2 + 32 * kChainBytes);
    __builtin_prefetch(s3 + 32 * kChainBytes);
    K::Fold(s, s0, inject);
    inject = 0;
    s0 += kFoldBlockBytes;
    for (size_t w = 0; w < K::kChainWords; ++w) {
      c1 = _mm_crc32_u64(c1, LoadWord(s1 + 8 * w));
      c2 = _mm_crc32_u64(c2, LoadWord(s2 + 8 * w));
      c3 = _mm_crc32_u64(c3, LoadWord(s3 + 8 * w));
    }
    s1 += kChainBytes;
    s2 += kChainBytes;
    s3 += kChainBytes;
  }
  uint32_t r = ~FoldTail::Finish(K::Reduce(s), nullptr, 0);
  const uint32_t z = ShiftMultiplier(segment);
  r = MulShift(r, z) ^ static_cast<uint32_t>(c1);
  r = MulShift(r, z) ^ static_cast<uint32_t>(c2);
  r = MulShift(r, z) ^ static_cast<uint32_t>(c3);
  return crc32c_3way(~r, end, static_cast<size_t>(buf + size - end));
}

// Page layouts: four regions of one length are taken side by side, the
// first folded and the other three through crc32 chains, and their CRCs
// joined with the shift multiplier of that length, as the flat fused run
// joins its segments. Other regions go through the fold above.
constexpr size_t kPageRunMinBytes = 1024;

inline bool FourPages(const iovec* iov, size_t count, size_t i) {
  if (i + 4 > count) return false;
  const size_t n = iov[i].iov_len;
  return n >= kPageRunMinBytes && n % kFoldBlockBytes == 0 && iov[i + 1].iov_len == n &&
         iov[i + 2].iov_len == n && iov[i + 3].iov_len == n;
}

// The hardware prefetchers stop at page boundaries, so while one group is
// read the regions of the next (`ahead`, up to four) are fetched, two cache
// lines per region and block.
template <typename K>
__attribute__((target("sse4.2,pclmul"))) inline uint32_t FoldFourPages(uint32_t crc,
                                                                       const iovec* iov,
                                                                       uint32_t shift,
                                                                       const iovec* ahead,
                                                                       size_t ahead_count) {
  constexpr size_t kWords = kFoldBlockBytes / 8;
  constexpr size_t kLineBytes = 64;
  const size_t n = iov[0].iov_len;
  const char* s0 = static_cast<const char*>(iov[0].iov_base);
  const char* s1 = static_cast<const char*>(iov[1].iov_base);
  const char* s2 = static_cast<const char*>(iov[2].iov_base);
  const char* s3 = static_cast<const char*>(iov[3].iov_base);
  typename K::State s;
  K::Init(s);
  uint32_t inject = ~crc;
  uint64_t c1 = 0, c2 = 0, c3 = 0;
  for (size_t off = 0; off < n; off += kFoldBlockBytes) {
    for (size_t k = 0; k < ahead_count; ++k) {
      if (off < ahead[k].iov_len) {
        const char* a = static_cast<const char*>(ahead[k].iov_base) + off;
        __builtin_prefetch(a);
        __builtin_prefetch(a + kLineBytes);
      }
    }
    K::Fold(s, s0 + off, inject);
    inject = 0;
    for (size_t w = 0; w < kWords; ++w) {
      c1 = _mm_crc32_u64(c1, LoadWord(s1 + off + 8 * w));
      c2 = _mm_crc32_u64(c2, LoadWord(s2 + off + 8 * w));
      c3 = _mm_crc32_u64(c3, LoadWord(s3 + off + 8 * w));
    }
  }
  uint32_t r = ~FoldTail::Finish(K::Reduce(s), nullptr, 0);
  r = MulShift(r, shift) ^ static_cast<uint32_t>(c1);
  r = MulShift(r, shift) ^ static_cast<uint32_t>(c2);
  r = MulShift(r, shift) ^ static_cast<uint32_t>(c3);
  return ~r;
}

template <typename K>
__attribute__((target("sse4.2,pclmul"))) inline uint32_t PagedRegions(uint32_t crc,
                                                                      const iovec* iov,
                                                                      size_t count) {
  size_t shift_bytes = 0;
  uint32_t shift = 0;
  size_t i = 0;
  while (i < count) {
    size_t j = i;
    while (j < count && !FourPages(iov, count, j)) ++j;
    if (j > i) crc = FoldRegions<K>(crc, iov + i, j - i);
    for (i = j; FourPages(iov, count, i); i += 4) {
      if (iov[i].iov_len != shift_bytes) {
        shift_bytes = iov[i].iov_len;
        shift = ShiftMultiplier(shift_bytes);
      }
      crc = FoldFourPages<K>(crc, iov + i, shift, iov + i + 4,
                             std::min<size_t>(4, count - i - 4));
    }
  }
  return crc;
}

__attribute__((target("sse4.2,pclmul"), flatten)) uint32_t FusedXmm(uint32_t crc,
                                                                     const char* buf,
                                                                     size_t size) {
  return FusedRun<FoldXmm>(crc, buf, size);
}

__attribute__((target("sse4.2,pclmul,avx2,vpclmulqdq"), flatten)) uint32_t FusedYmm(
    uint32_t crc, const char* buf, size_t size) {
  return FusedRun<FoldYmm>(crc, buf, size);
}

__attribute__((target("sse4.2,pclmul"), flatten)) uint32_t FoldRegionsXmm(uint32_t crc,
                                                                           const iovec* iov,
                                                                           size_t count) {
  return PagedRegions<FoldXmm>(crc, iov, count);
}

__attribute__((target("sse4.2,pclmul,avx2,vpclmulqdq"), flatten)) uint32_t FoldRegionsYmm(
    uint32_t crc, const iovec* iov, size_t count) {
  return PagedRegions<FoldYmm>(crc, iov, count);
}

uint32_t Cpuid1Ecx() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return ecx;
}

constexpr uint32_t kEcxSse42 = 1u << 20;
constexpr uint32_t kEcxPclmul = 1u << 1;
constexpr uint32_t kEcxOsxsave = 1u << 27;
constexpr uint32_t kEcxAvx = 1u << 28;

// AVX2 and VPCLMULQDQ, with the operating system saving the 256-bit state.
bool HasVpclmulAvx2() {
  const uint32_t ecx1 = Cpuid1Ecx();
  if ((ecx1 & (kEcxOsxsave | kEcxAvx | kEcxSse42 | kEcxPclmul)) !=
      (kEcxOsxsave | kEcxAvx | kEcxSse42 | kEcxPclmul)) {
    return false;
  }
  uint32_t xcr0_lo = 0, xcr0_hi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 6) != 6) return false;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 5)) && (ecx & (1u << 10));
}

using ExtendFn = uint32_t (*)(uint32_t, const char*, size_t);
using RegionsFn = uint32_t (*)(uint32_t, const iovec*, size_t);

uint32_t ChainRegions(uint32_t crc, const iovec* iov, size_t count);

struct Choice {
  ExtendFn extend;
  RegionsFn regions;
};

Choice Choose() {
  const uint32_t ecx = Cpuid1Ecx();
  if (!(ecx & kEcxSse42)) return {ExtendTable, ChainRegions};
  if (!(ecx & kEcxPclmul)) return {ExtendSse42, ChainRegions};
  if (HasVpclmulAvx2()) return {ExtendVpclmulFold, FoldRegionsYmm};
  return {ExtendClmulFold, FoldRegionsXmm};
}

// Constant-initialised to the table path so that callers running before
// this file's dynamic initialisation still get correct results.
ExtendFn ChosenExtend = ExtendTable;
RegionsFn ChosenRegions = ChainRegions;
[[maybe_unused]] const bool chosen_extend_init = [] {
  const Choice c = Choose();
  ChosenExtend = c.extend;
  ChosenRegions = c.regions;
  return true;
}();

uint32_t ChainRegions(uint32_t crc, const iovec* iov, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    crc = ChosenExtend(crc, static_cast<const char*>(iov[i].iov_base), iov[i].iov_len);
  }
  return crc;
}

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

uint32_t ExtendClmulFold(uint32_t crc, const char* buf, size_t size) {
  if (size < kFuseMinBytes) return crc32c_3way(crc, buf, size);
  return FusedXmm(crc, buf, size);
}

uint32_t ExtendVpclmulFold(uint32_t crc, const char* buf, size_t size) {
  if (size < kFuseMinBytes) return crc32c_3way(crc, buf, size);
  return FusedYmm(crc, buf, size);
}

uint32_t Extend(uint32_t crc, const char* buf, size_t size) {
  return ChosenExtend(crc, buf, size);
}

uint32_t ExtendRegions(uint32_t crc, const iovec* iov, size_t count) {
  return ChosenRegions(crc, iov, count);
}

uint32_t ExtendRegionsClmulFold(uint32_t crc, const iovec* iov, size_t count) {
  return FoldRegionsXmm(crc, iov, count);
}

uint32_t ExtendRegionsVpclmulFold(uint32_t crc, const iovec* iov, size_t count) {
  return FoldRegionsYmm(crc, iov, count);
}

bool HasVPCLMULQDQ() { return HasVpclmulAvx2(); }

std::string IsFastCrc32Supported() {
  return std::string((Cpuid1Ecx() & kEcxSse42) ? "Supported on " : "Not supported on ") +
         "x86";
}

bool HasPCLMULQDQ() { return (Cpuid1Ecx() & kEcxPclmul) != 0; }

}  // namespace velantra::crc32c
