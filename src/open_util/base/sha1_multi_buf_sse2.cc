/*
 * Supplies the four-lane kernel for processors with SSE2 and SSSE3 and wraps it in the shared
 * multi-buffer hasher, which handles buffering and falls back to OpenSSL when Supported() is
 * false.
 */
#include "open_util/base/machine_info.h"
#include "open_util/base/sha1_multi_buf.h"
#include "open_util/base/sha1_multi_buf_inl.h"

namespace velantra::sha1_multi_buf_sse2 {

namespace {

struct Kernel {
  static constexpr int kNumStreams = 4;
  static bool Supported() {
    return MachineInfo::HasCPUFlag(MachineInfo::kSSE2) &&
           MachineInfo::HasCPUFlag(MachineInfo::kSSSE3);
  }
  // SSSE3 is needed for the byte shuffle; the always-inline Compress4Lanes takes its instruction
  // set from this attribute.
  __attribute__((target("sse2,ssse3"))) static void Compress(
      uint32_t (*hash)[4], const uint8_t* const* blocks, int64_t num_blocks) {
    sha1_multi_buf::Compress4Lanes(hash, blocks, num_blocks);
  }
};

}  // namespace

using Sha1MultiBufSSE = sha1_multi_buf::Sha1MultiBufSSE<Kernel>;

class Sha1MultiBufSSE2 : public Sha1MultiBufSSE {
 public:
  explicit Sha1MultiBufSSE2(uint32_t num_streams) : Sha1MultiBufSSE(num_streams) {}
};

std::shared_ptr<Sha1> CreateSha1MultiBufSSE2() {
  return std::make_shared<Sha1MultiBufSSE2>(Kernel::kNumStreams);
}

}  // namespace velantra::sha1_multi_buf_sse2
