/*
 * Supplies the four-stream SHA-1 for AVX processors by plugging a small Kernel into the shared
 * multi-buffer template.
 */
#include "open_util/base/machine_info.h"
#include "open_util/base/sha1_multi_buf.h"
#include "open_util/base/sha1_multi_buf_inl.h"

namespace velantra::sha1_multi_buf_avx {

namespace {

struct Kernel {
  static constexpr int kNumStreams = 4;
  static bool Supported() {
    return MachineInfo::HasCPUFlag(MachineInfo::kAVX);
  }
  // The target attribute enables AVX for this function alone, whatever flags the file is built
  // with, so it may run only where Supported() holds.
  __attribute__((target("avx"))) static void Compress(
      uint32_t (*hash)[4], const uint8_t* const* blocks, int64_t num_blocks) {
    sha1_multi_buf::Compress4Lanes(hash, blocks, num_blocks);
  }
};

}  // namespace

using Sha1MultiBufSSE = sha1_multi_buf::Sha1MultiBufSSE<Kernel>;

class Sha1MultiBufAVX : public Sha1MultiBufSSE {
 public:
  explicit Sha1MultiBufAVX(uint32_t num_streams) : Sha1MultiBufSSE(num_streams) {}
};

std::shared_ptr<Sha1> CreateSha1MultiBufAVX() {
  return std::make_shared<Sha1MultiBufAVX>(Kernel::kNumStreams);
}

}  // namespace velantra::sha1_multi_buf_avx
