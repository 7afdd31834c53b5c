/*
 * Extends a running Adler-32 value over buffers or iovec lists, choosing between a vector kernel
 * and zlib. Both continue from the same checksum_, so the split doesn't affect the result.
 */
#include "open_util/base/adler32.h"

#include <zlib.h>

#include <algorithm>

#include "open_util/base/machine_info.h"

namespace velantra {

namespace {

bool UseVectorKernel() {
  static const bool use = MachineInfo::HasCPUFlag(MachineInfo::kSSE2) &&
                          MachineInfo::HasCPUFlag(MachineInfo::kSSSE3);
  return use;
}

}  // namespace

void Adler32::Accumulate(const void* data, int64_t len) {
  // A negative length would turn into a huge size_t below.
  if (len <= 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (UseVectorKernel()) {
    // For 300 bytes, 256 go to the kernel and 44 to zlib.
    const int64_t whole = len - len % kSSEBlockSize;
    if (whole > 0) checksum_ = Adler32SSE(checksum_, bytes, whole);
    if (whole < len) checksum_ = adler32_z(checksum_, bytes + whole, len - whole);
    return;
  }
  // adler32_z takes a size_t length, so inputs of 4 GiB and more are whole.
  checksum_ = adler32_z(checksum_, bytes, len);
}

void Adler32::Accumulate(const iovec* iov, int count) {
  // Order matters: the pieces count as one continuous input.
  for (int i = 0; i < count; ++i) Accumulate(iov[i].iov_base, iov[i].iov_len);
}

void Adler32::Accumulate(const std::vector<iovec>& iov) {
  Accumulate(iov.data(), static_cast<int>(iov.size()));
}

}  // namespace velantra
