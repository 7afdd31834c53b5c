// Multi-buffer SHA-1: N independent streams hashed at once, one 32-bit lane
// per stream in every SIMD register. Included by the three variant sources
// (4 lanes SSE2+SSSE3, 4 lanes AVX, 8 lanes AVX2), each of which supplies the
// block kernel compiled for its instruction set.
//
// While every stream has data, whole blocks go through the kernel; partial
// blocks wait in the stream's own OpenSSL context buffer (at most 64 bytes);
// whatever cannot go through the kernel goes through OpenSSL stream by
// stream. The chaining words live in the kernel's lanes or in the contexts,
// and move lazily to whichever side is needed next.

#ifndef OPEN_UTIL_BASE_SHA1_MULTI_BUF_INL_H_
#define OPEN_UTIL_BASE_SHA1_MULTI_BUF_INL_H_

#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <immintrin.h>
#include <openssl/sha.h>

#include "open_util/base/openssl_api_wrapper.h"
#include "open_util/base/sha1.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velantra::sha1_multi_buf {

constexpr int kSizeOfSha1Block = 64;
constexpr uint32_t kSha1InitialHash[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE,
                                          0x10325476, 0xC3D2E1F0};
constexpr uint32_t K1 = 0x5A827999;
constexpr uint32_t K2 = 0x6ED9EBA1;
constexpr uint32_t K3 = 0x8F1BBCDC;
constexpr uint32_t K4 = 0xCA62C1D6;

// The 80 rounds of FIPS 180-4 on all lanes at once. 'w' holds the 16
// message words of the block, already in host order; 'h' the chaining
// words, to which the result is added. V is a GCC vector of 32-bit lanes;
// inlined into the variant's kernel, it compiles to that instruction set.
template <typename V>
__attribute__((always_inline)) inline void sha1_80_rounds(V* h, V* w) {
#define VELANTRA_SHA1_ROL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
  V a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#define VELANTRA_SHA1_ROUND(t, f, k)                                      \
  do {                                                                    \
    if ((t) >= 16) {                                                      \
      const V x = w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^                 \
                  w[((t) - 14) & 15] ^ w[(t) & 15];                       \
      w[(t) & 15] = VELANTRA_SHA1_ROL(x, 1);                              \
    }                                                                     \
    const V tmp = VELANTRA_SHA1_ROL(a, 5) + (f) + e + (k) + w[(t) & 15];  \
    e = d;                                                                \
    d = c;                                                                \
    c = VELANTRA_SHA1_ROL(b, 30);                                         \
    b = a;                                                                \
    a = tmp;                                                              \
  } while (0)
#pragma GCC unroll 20
  for (int t = 0; t < 20; ++t) VELANTRA_SHA1_ROUND(t, d ^ (b & (c ^ d)), K1);
#pragma GCC unroll 20
  for (int t = 20; t < 40; ++t) VELANTRA_SHA1_ROUND(t, b ^ c ^ d, K2);
#pragma GCC unroll 20
  for (int t = 40; t < 60; ++t) VELANTRA_SHA1_ROUND(t, (b & c) | (d & (b | c)), K3);
#pragma GCC unroll 20
  for (int t = 60; t < 80; ++t) VELANTRA_SHA1_ROUND(t, b ^ c ^ d, K4);
#undef VELANTRA_SHA1_ROUND
#undef VELANTRA_SHA1_ROL
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

typedef uint32_t Lanes4 __attribute__((vector_size(16)));
typedef uint32_t Lanes8 __attribute__((vector_size(32)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint8_t Bytes32 __attribute__((vector_size(32)));

// Reverse the bytes of every 32-bit lane (message words are big-endian).
__attribute__((always_inline)) inline Lanes4 ByteSwapLanes(Lanes4 x) {
  const Bytes16 b = reinterpret_cast<Bytes16>(x);
  return reinterpret_cast<Lanes4>(
      __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
}

// Only the AVX2 kernel uses eight lanes.
__attribute__((always_inline, target("avx2"))) inline Lanes8 ByteSwapLanes(Lanes8 x) {
  const Bytes32 b = reinterpret_cast<Bytes32>(x);
  return reinterpret_cast<Lanes8>(__builtin_shufflevector(
      b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19, 18, 17, 16, 23,
      22, 21, 20, 27, 26, 25, 24, 31, 30, 29, 28));
}

// Four streams in 128-bit registers: the message words are loaded four at a
// time per stream and transposed so that register w holds word w of every
// stream. The caller's target attribute picks legacy SSE or VEX encoding.
__attribute__((always_inline)) inline void Compress4Lanes(
    uint32_t (*hash)[4], const uint8_t* const* blocks, int64_t num_blocks) {
  Lanes4 h[5];
  for (int j = 0; j < 5; ++j) memcpy(&h[j], hash[j], sizeof(Lanes4));
  for (int64_t b = 0; b < num_blocks; ++b) {
    Lanes4 w[16];
    for (int q = 0; q < 4; ++q) {
      const int64_t off = b * kSizeOfSha1Block + 16 * q;
      const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[0] + off));
      const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[1] + off));
      const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[2] + off));
      const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[3] + off));
      const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
      const __m128i t1 = _mm_unpackhi_epi32(r0, r1);
      const __m128i t2 = _mm_unpacklo_epi32(r2, r3);
      const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
      w[4 * q + 0] = ByteSwapLanes(reinterpret_cast<Lanes4>(_mm_unpacklo_epi64(t0, t2)));
      w[4 * q + 1] = ByteSwapLanes(reinterpret_cast<Lanes4>(_mm_unpackhi_epi64(t0, t2)));
      w[4 * q + 2] = ByteSwapLanes(reinterpret_cast<Lanes4>(_mm_unpacklo_epi64(t1, t3)));
      w[4 * q + 3] = ByteSwapLanes(reinterpret_cast<Lanes4>(_mm_unpackhi_epi64(t1, t3)));
    }
    sha1_80_rounds(h, w);
  }
  for (int j = 0; j < 5; ++j) memcpy(hash[j], &h[j], sizeof(Lanes4));
}

// Kernel: supplies N, whether the processor can run it, and
//   static void Compress(uint32_t (*hash)[N], const uint8_t* const* blocks,
//                        int64_t num_blocks);
// which compresses num_blocks consecutive 64-byte blocks of every stream i,
// starting at blocks[i], into lane i of the five chaining-word rows.
template <typename Kernel>
class Sha1MultiBufSSE : public Sha1 {
 public:
  static constexpr int N = Kernel::kNumStreams;

  explicit Sha1MultiBufSSE(uint32_t num_streams)
      : openssl_wrapper_(OpenSSLApiWrapper::Singleton()) {
    CHECK_EQ(num_streams, static_cast<uint32_t>(N));
    Reset();
  }

  void Accumulate(const std::vector<std::vector<iovec>>& input) override {
    CHECK_EQ(input.size(), static_cast<size_t>(N));
    if (!SimdAvailable()) {
      LOG(WARNING) << "SSE Flags not present.";
      if (internal_hash_active_) InternalHashToShaCtx();
      std::vector<IOVecPos> pos(N);
      MaybeAccumulateIOVecsLinearly(input, &pos);
      return;
    }
    AccumulateIOVecs(input);
  }

  void Accumulate(const void* const* data, const int64_t* len) override {
    if (!SimdAvailable()) {
      LOG(WARNING) << "SSE Flags not present.";
      if (internal_hash_active_) InternalHashToShaCtx();
      for (int i = 0; i < N; ++i) {
        CHECK(openssl_wrapper_->SHA1_Update(&sha_ctx_[i], data[i], len[i]));
      }
      return;
    }
    const uint8_t* ptrs[N];
    int64_t lens[N];
    for (int i = 0; i < N; ++i) {
      ptrs[i] = static_cast<const uint8_t*>(data[i]);
      lens[i] = len[i];
    }
    AccumulateArrays(ptrs, lens);
  }

  void Reset() override {
    internal_hash_active_ = true;
    for (int j = 0; j < 5; ++j) {
      for (int i = 0; i < N; ++i) internal_hash_[j][i] = kSha1InitialHash[j];
    }
    for (int i = 0; i < N; ++i) CHECK(openssl_wrapper_->SHA1_Init(&sha_ctx_[i]));
  }

  void FetchChecksum(void* ptr) override {
    if (internal_hash_active_) InternalHashToShaCtx();
    unsigned char* out = static_cast<unsigned char*>(ptr);
    for (int i = 0; i < N; ++i) {
      SHA_CTX& ctx = sha_ctx_[i];
      if (ctx.num == kSizeOfSha1Block) {
        // A waiting full block: counted already, not compressed yet.
        uint8_t block[kSizeOfSha1Block];
        memcpy(block, ctx.data, kSizeOfSha1Block);
        SubtractShaLength(kSizeOfSha1Block, i);
        ctx.num = 0;
        CHECK(openssl_wrapper_->SHA1_Update(&ctx, block, kSizeOfSha1Block));
      }
      CHECK(openssl_wrapper_->SHA1_Final(out + kDigestBytes * i, &ctx));
    }
    Reset();
  }

  std::vector<std::string> FetchChecksum() override {
    std::string all(kDigestBytes * N, '\0');
    FetchChecksum(all.data());
    std::vector<std::string> result;
    result.reserve(N);
    for (int i = 0; i < N; ++i) result.push_back(all.substr(kDigestBytes * i, kDigestBytes));
    return result;
  }

  // Debug printers.
  void Testing_PrintSHA1Hash(const uint32_t* words) const {
    for (int j = 0; j < 5; ++j) printf("%d:%X:", j, words[j]);
    printf("\n");
  }
  void Testing_PrintCTX(int i, const char* prefix) const {
    const SHA_CTX& c = sha_ctx_[i];
    printf("%ssha1_Nl (# shifted right 3) :%d, sha1_Nh (#bits) %d, sha1_num :%d, "
           "h0:%d, h1:%d, h2:%d, h3:%d, h4:%d\n",
           prefix, c.Nl >> 3, c.Nh, c.num, c.h0, c.h1, c.h2, c.h3, c.h4);
  }
  void Testing_PrintBufferState(int i, int iovec_idx, int iovec_offset) const {
    printf("Idx : %d, Idx into iovec : %d, Offset into iovec: %d", i, iovec_idx,
           iovec_offset);
    Testing_PrintCTX(i, ", ");
  }

 private:
  struct IOVecPos {
    size_t iovec_idx = 0;
    size_t iovec_offset = 0;
  };

  static bool SimdAvailable() { return Kernel::Supported(); }

  uint8_t* CtxBuffer(int i) { return reinterpret_cast<uint8_t*>(sha_ctx_[i].data); }

  void AddShaLength(uint64_t bytes, int i) {
    SHA_CTX& c = sha_ctx_[i];
    uint64_t bits = (static_cast<uint64_t>(c.Nh) << 32 | c.Nl) + 8 * bytes;
    c.Nl = static_cast<uint32_t>(bits);
    c.Nh = static_cast<uint32_t>(bits >> 32);
  }

  void SubtractShaLength(uint64_t bytes, int i) {
    SHA_CTX& c = sha_ctx_[i];
    uint64_t bits = (static_cast<uint64_t>(c.Nh) << 32 | c.Nl) - 8 * bytes;
    c.Nl = static_cast<uint32_t>(bits);
    c.Nh = static_cast<uint32_t>(bits >> 32);
  }

  void ShaCtxToInternalHash() {
    for (int i = 0; i < N; ++i) {
      const SHA_CTX& c = sha_ctx_[i];
      internal_hash_[0][i] = c.h0;
      internal_hash_[1][i] = c.h1;
      internal_hash_[2][i] = c.h2;
      internal_hash_[3][i] = c.h3;
      internal_hash_[4][i] = c.h4;
    }
    internal_hash_active_ = true;
  }

  void InternalHashToShaCtx() {
    for (int i = 0; i < N; ++i) {
      SHA_CTX& c = sha_ctx_[i];
      c.h0 = internal_hash_[0][i];
      c.h1 = internal_hash_[1][i];
      c.h2 = internal_hash_[2][i];
      c.h3 = internal_hash_[3][i];
      c.h4 = internal_hash_[4][i];
    }
    internal_hash_active_ = false;
  }

  // Compresses 'len' bytes (whole blocks) of every stream. With
  // 'count_length' the bytes are new and counted; without, they are the
  // streams' own buffered blocks, counted when buffered.
  int64_t SSEAccumulateShaBlocks(int64_t len, bool count_length,
                                 const uint8_t* const* blocks) {
    CHECK(!(len % kSizeOfSha1Block));
    if (!internal_hash_active_) ShaCtxToInternalHash();
    Kernel::Compress(internal_hash_, blocks, len / kSizeOfSha1Block);
    for (int i = 0; i < N; ++i) {
      if (count_length) {
        AddShaLength(len, i);
      } else {
        sha_ctx_[i].num = 0;
      }
    }
    return len;
  }

  // Consumes every byte given.
  void AccumulateArrays(const uint8_t* const* data, const int64_t* len) {
    int64_t taken[N] = {};
    CombinePrevAccumulate(data, len, taken);

    const uint8_t* current_pos[N];
    int64_t left_over_len[N];
    const int64_t blocks_bytes =
        AccumulateArraysHelper(data, len, taken, current_pos, left_over_len);
    if (blocks_bytes > 0) {
      SSEAccumulateShaBlocks(blocks_bytes, true, current_pos);
    }
    MaybeAccumulateArraysLinearly(blocks_bytes, current_pos, left_over_len);
  }

  // Tops up partly filled stream buffers; compresses them together once
  // every buffer holds a whole block.
  void CombinePrevAccumulate(const uint8_t* const* data, const int64_t* len,
                             int64_t* taken) {
    bool any_buffered = false;
    for (int i = 0; i < N; ++i) any_buffered |= sha_ctx_[i].num != 0;
    if (!any_buffered) return;
    bool all_full = true;
    for (int i = 0; i < N; ++i) {
      SHA_CTX& c = sha_ctx_[i];
      const int64_t n = std::min<int64_t>(len[i], kSizeOfSha1Block - c.num);
      if (n > 0) {
        memcpy(CtxBuffer(i) + c.num, data[i], n);
        c.num += n;
        AddShaLength(n, i);
        taken[i] = n;
      }
      all_full &= c.num == kSizeOfSha1Block;
    }
    if (all_full) {
      const uint8_t* blocks[N];
      for (int i = 0; i < N; ++i) blocks[i] = CtxBuffer(i);
      SSEAccumulateShaBlocks(kSizeOfSha1Block, false, blocks);
    }
  }

  // Bytes of whole blocks that every stream can give to the kernel.
  int64_t AccumulateArraysHelper(const uint8_t* const* data, const int64_t* len,
                                 const int64_t* taken, const uint8_t** current_pos,
                                 int64_t* left_over_len) const {
    int64_t min_blocks = INT64_MAX;
    for (int i = 0; i < N; ++i) {
      current_pos[i] = data[i] + taken[i];
      left_over_len[i] = len[i] - taken[i];
      min_blocks = std::min(min_blocks, left_over_len[i] / kSizeOfSha1Block);
    }
    return min_blocks * kSizeOfSha1Block;
  }

  void MaybeAccumulateArraysLinearly(int64_t blocks_bytes,
                                     const uint8_t** current_pos,
                                     int64_t* left_over_len) {
    bool overflow[N] = {};
    bool any_overflow = false;
    for (int i = 0; i < N; ++i) {
      left_over_len[i] -= blocks_bytes;
      current_pos[i] += blocks_bytes;
      overflow[i] = OverflowProcessingHelper(i, current_pos[i], left_over_len[i]);
      any_overflow |= overflow[i];
    }
    if (!any_overflow) return;
    if (internal_hash_active_) InternalHashToShaCtx();
    for (int i = 0; i < N; ++i) {
      if (overflow[i]) {
        CHECK(openssl_wrapper_->SHA1_Update(&sha_ctx_[i], current_pos[i],
                                            left_over_len[i]));
      }
    }
  }

  // Buffers a tail of at most one block; true when the stream must go
  // through OpenSSL instead.
  bool OverflowProcessingHelper(int i, const uint8_t* pos, int64_t left) {
    if (left == 0) return false;
    SHA_CTX& c = sha_ctx_[i];
    if (left > kSizeOfSha1Block || c.num == kSizeOfSha1Block) return true;
    memcpy(CtxBuffer(i), pos, left);
    c.num = left;
    AddShaLength(left, i);
    return false;
  }

  void AccumulateIOVecs(const std::vector<std::vector<iovec>>& input) {
    CHECK_EQ(input.size(), static_cast<size_t>(N));
    std::vector<IOVecPos> pos(N);
    bool run_out = false;
    for (int i = 0; i < N; ++i) run_out |= input[i].empty();
    while (!run_out) {
      const uint64_t min_len = MinLengthToProcess(input, pos);
      const uint8_t* data[N];
      int64_t len[N];
      for (int i = 0; i < N; ++i) {
        const iovec& iov = input[i][pos[i].iovec_idx];
        const uint64_t avail = iov.iov_len - pos[i].iovec_offset;
        data[i] = static_cast<const uint8_t*>(iov.iov_base) + pos[i].iovec_offset;
        len[i] = 0;
        if (min_len > 0) {
          // At least min_len, and up to the next block boundary of what
          // the stream has buffered plus what it takes.
          const uint64_t want = min_len + kSizeOfSha1Block -
                                (sha_ctx_[i].num + min_len) % kSizeOfSha1Block;
          len[i] = std::min(avail, want);
        }
      }
      if (min_len > 0) AccumulateArrays(data, len);
      run_out = AdvanceIOVecOffsets(input, len, &pos);
    }
    MaybeAccumulateIOVecsLinearly(input, &pos);
  }

  static uint64_t MinLengthToProcess(const std::vector<std::vector<iovec>>& input,
                                     const std::vector<IOVecPos>& pos) {
    uint64_t m = UINT64_MAX;
    for (int i = 0; i < N; ++i) {
      m = std::min<uint64_t>(
          m, input[i][pos[i].iovec_idx].iov_len - pos[i].iovec_offset);
    }
    return m;
  }

  // True when some stream has run out of iovecs.
  static bool AdvanceIOVecOffsets(const std::vector<std::vector<iovec>>& input,
                                  const int64_t* len, std::vector<IOVecPos>* pos) {
    bool run_out = false;
    for (int i = 0; i < N; ++i) {
      IOVecPos& p = (*pos)[i];
      p.iovec_offset += len[i];
      if (p.iovec_offset >= input[i][p.iovec_idx].iov_len) {
        ++p.iovec_idx;
        p.iovec_offset = 0;
      }
      run_out |= p.iovec_idx >= input[i].size();
    }
    return run_out;
  }

  // Hashes whatever is left of every stream through OpenSSL.
  void MaybeAccumulateIOVecsLinearly(const std::vector<std::vector<iovec>>& input,
                                     std::vector<IOVecPos>* pos) {
    bool any_left = false;
    for (int i = 0; i < N && !any_left; ++i) {
      const IOVecPos& p = (*pos)[i];
      for (size_t k = p.iovec_idx; k < input[i].size(); ++k) {
        if (input[i][k].iov_len > (k == p.iovec_idx ? p.iovec_offset : 0)) {
          any_left = true;
          break;
        }
      }
    }
    if (!any_left) return;
    if (internal_hash_active_) InternalHashToShaCtx();
    for (int i = 0; i < N; ++i) {
      const IOVecPos& p = (*pos)[i];
      for (size_t k = p.iovec_idx; k < input[i].size(); ++k) {
        const size_t off = k == p.iovec_idx ? p.iovec_offset : 0;
        const iovec& iov = input[i][k];
        if (iov.iov_len <= off) continue;
        CHECK(openssl_wrapper_->SHA1_Update(
            &sha_ctx_[i], static_cast<const uint8_t*>(iov.iov_base) + off,
            iov.iov_len - off));
      }
    }
  }

  SHA_CTX sha_ctx_[N];
  alignas(32) uint32_t internal_hash_[5][N];
  bool internal_hash_active_ = true;
  const OpenSSLApiWrapper* const openssl_wrapper_;
};

}  // namespace velantra::sha1_multi_buf

#pragma GCC diagnostic pop

#endif  // OPEN_UTIL_BASE_SHA1_MULTI_BUF_INL_H_
