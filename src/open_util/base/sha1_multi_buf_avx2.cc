/*
 * Supplies the eight-lane AVX2 block kernel and plugs it into the shared multi-buffer hasher. The
 * template buffers input, counts lengths and asks Supported() before each batch; Compress then
 * only turns whole blocks into new chaining words. CreateSha1MultiBufAVX2 hands out the finished
 * hasher behind the Sha1 interface.
 */
#include "open_util/base/machine_info.h"
#include "open_util/base/sha1_multi_buf.h"
#include "open_util/base/sha1_multi_buf_inl.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace velantra::sha1_multi_buf_avx2 {

namespace {

using sha1_multi_buf::Lanes8;

struct Kernel {
  static constexpr int kNumStreams = 8;
  static bool Supported() { return MachineInfo::HasCPUFlag(MachineInfo::kAVX2); }

  // Eight words of each stream per load, transposed 8x8 so that register w
  // holds word w of every stream.
  __attribute__((target("avx2"))) static void Compress(
      uint32_t (*hash)[8], const uint8_t* const* blocks, int64_t num_blocks) {
    Lanes8 h[5];
    for (int j = 0; j < 5; ++j) memcpy(&h[j], hash[j], sizeof(Lanes8));
    for (int64_t b = 0; b < num_blocks; ++b) {
      // Refilled for each block because the rounds overwrite w with the message schedule, while h
      // carries on from block to block.
      Lanes8 w[16];
      for (int half = 0; half < 2; ++half) {
        const int64_t off = b * sha1_multi_buf::kSizeOfSha1Block + 32 * half;
        __m256i r[8];
        for (int i = 0; i < 8; ++i) {
          r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks[i] + off));
        }
        __m256i t[8], u[8];
        for (int i = 0; i < 4; ++i) {
          // Unpacking works within each 128-bit half: t[0] holds words 0 and 1 of streams 0 and 1
          // in its low half, words 4 and 5 in its high half.
          t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
          t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
        }
        for (int g = 0; g < 2; ++g) {
          u[4 * g + 0] = _mm256_unpacklo_epi64(t[4 * g + 0], t[4 * g + 2]);
          u[4 * g + 1] = _mm256_unpackhi_epi64(t[4 * g + 0], t[4 * g + 2]);
          u[4 * g + 2] = _mm256_unpacklo_epi64(t[4 * g + 1], t[4 * g + 3]);
          u[4 * g + 3] = _mm256_unpackhi_epi64(t[4 * g + 1], t[4 * g + 3]);
        }
        for (int k = 0; k < 4; ++k) {
          // u[k] covers streams 0-3 and u[4 + k] streams 4-7. Selector 0x20 joins their low halves
          // into word k, 0x31 their high halves into word 4 + k.
          w[8 * half + k] = sha1_multi_buf::ByteSwapLanes(
              reinterpret_cast<Lanes8>(_mm256_permute2x128_si256(u[k], u[4 + k], 0x20)));
          w[8 * half + 4 + k] = sha1_multi_buf::ByteSwapLanes(
              reinterpret_cast<Lanes8>(_mm256_permute2x128_si256(u[k], u[4 + k], 0x31)));
        }
      }
      sha1_multi_buf::sha1_80_rounds(h, w);
    }
    for (int j = 0; j < 5; ++j) memcpy(hash[j], &h[j], sizeof(Lanes8));
  }
};

}  // namespace

using Sha1MultiBufSSE = sha1_multi_buf::Sha1MultiBufSSE<Kernel>;

class Sha1MultiBufAVX2 : public Sha1MultiBufSSE {
 public:
  explicit Sha1MultiBufAVX2(uint32_t num_streams) : Sha1MultiBufSSE(num_streams) {}
};

std::shared_ptr<Sha1> CreateSha1MultiBufAVX2() {
  return std::make_shared<Sha1MultiBufAVX2>(Kernel::kNumStreams);
}

}  // namespace velantra::sha1_multi_buf_avx2
