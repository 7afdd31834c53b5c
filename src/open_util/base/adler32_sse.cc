// Vector kernel of Adler-32 over whole 128-byte blocks.

#include <immintrin.h>

#include <algorithm>

#include <glog/logging.h>

#include "open_util/base/adler32.h"

namespace velantra {

namespace {

constexpr uint32_t kAdlerModulus = 65521;
// Blocks between reductions: keeps s1 and s2 below 2^32 for any start
// values below the modulus.
constexpr int64_t kBlocksPerReduction = 31;

}  // namespace

// Each 32-byte chunk c of a run contributes sum(b) to s1 and
// sum((32 - p) * b[p]) + 32 * s1_before_chunk to s2. The s1 carry term is
// gathered in 'v_ps' and multiplied by 32 once per run.
__attribute__((target("sse2,ssse3"))) uint32_t Adler32::Adler32SSE(
    uint32_t adler, const void* data, int64_t len) {
  CHECK_EQ(0, len % kSSEBlockSize);
  int64_t blocks = len / kSSEBlockSize;
  if (blocks == 0) {
    return adler;
  }
  uint32_t s1 = adler & 0xffff;
  uint32_t s2 = adler >> 16;
  const uint8_t* p = static_cast<const uint8_t*>(data);

  const __m128i tap1 =
      _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i tap2 =
      _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);

  while (blocks > 0) {
    const int64_t run = std::min(blocks, kBlocksPerReduction);
    blocks -= run;
    const int chunks = static_cast<int>(run * (kSSEBlockSize / 32));

    __m128i v_ps = _mm_set_epi32(0, 0, 0, s1 * chunks);
    __m128i v_s2 = _mm_set_epi32(0, 0, 0, s2);
    __m128i v_s1 = zero;

    for (int64_t b = 0; b < run; ++b) {
      _mm_prefetch(reinterpret_cast<const char*>(p + kSSEBlockSize), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(p + kSSEBlockSize + 64),
                   _MM_HINT_T0);
      for (int c = 0; c < kSSEBlockSize / 32; ++c) {
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b2 =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        v_ps = _mm_add_epi32(v_ps, v_s1);
        v_s1 = _mm_add_epi32(v_s1, _mm_sad_epu8(b1, zero));
        v_s1 = _mm_add_epi32(v_s1, _mm_sad_epu8(b2, zero));
        const __m128i m1 = _mm_maddubs_epi16(b1, tap1);
        const __m128i m2 = _mm_maddubs_epi16(b2, tap2);
        v_s2 = _mm_add_epi32(v_s2, _mm_madd_epi16(m1, ones));
        v_s2 = _mm_add_epi32(v_s2, _mm_madd_epi16(m2, ones));
        p += 32;
      }
    }

    v_s2 = _mm_add_epi32(v_s2, _mm_slli_epi32(v_ps, 5));

    // Horizontal sums.
    v_s1 = _mm_add_epi32(v_s1, _mm_shuffle_epi32(v_s1, _MM_SHUFFLE(2, 3, 0, 1)));
    v_s1 = _mm_add_epi32(v_s1, _mm_shuffle_epi32(v_s1, _MM_SHUFFLE(1, 0, 3, 2)));
    s1 += static_cast<uint32_t>(_mm_cvtsi128_si32(v_s1));
    v_s2 = _mm_add_epi32(v_s2, _mm_shuffle_epi32(v_s2, _MM_SHUFFLE(2, 3, 0, 1)));
    v_s2 = _mm_add_epi32(v_s2, _mm_shuffle_epi32(v_s2, _MM_SHUFFLE(1, 0, 3, 2)));
    s2 = static_cast<uint32_t>(_mm_cvtsi128_si32(v_s2));

    s1 %= kAdlerModulus;
    s2 %= kAdlerModulus;
  }
  return (s2 << 16) | s1;
}

}  // namespace velantra
