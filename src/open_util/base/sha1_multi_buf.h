// The multi-buffer SHA-1 variants, made through Sha1::CreatePtr.

#ifndef OPEN_UTIL_BASE_SHA1_MULTI_BUF_H_
#define OPEN_UTIL_BASE_SHA1_MULTI_BUF_H_

#include <memory>

#include "open_util/base/sha1.h"

namespace velantra {

namespace sha1_multi_buf_sse2 {
// 4 streams, SSE2 with the SSSE3 byte shuffle.
std::shared_ptr<Sha1> CreateSha1MultiBufSSE2();
}  // namespace sha1_multi_buf_sse2

namespace sha1_multi_buf_avx {
// 4 streams, VEX-encoded 128-bit instructions.
std::shared_ptr<Sha1> CreateSha1MultiBufAVX();
}  // namespace sha1_multi_buf_avx

namespace sha1_multi_buf_avx2 {
// 8 streams, AVX2.
std::shared_ptr<Sha1> CreateSha1MultiBufAVX2();
}  // namespace sha1_multi_buf_avx2

}  // namespace velantra

#endif  // OPEN_UTIL_BASE_SHA1_MULTI_BUF_H_
