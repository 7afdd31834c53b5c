// Adler-32 (RFC 1950).

#ifndef OPEN_UTIL_BASE_ADLER32_H_
#define OPEN_UTIL_BASE_ADLER32_H_

#include <sys/uio.h>

#include <cstdint>
#include <vector>

namespace velantra {

class Adler32 {
 public:
  Adler32() { Reset(); }

  // The checksum of no bytes.
  void Reset() { checksum_ = 1; }

  // Folds bytes into the running checksum: whole 128-byte blocks through the
  // vector kernel where the processor allows it, the rest through zlib.
  void Accumulate(const void* data, int64_t len);
  void Accumulate(const iovec* iov, int count);
  void Accumulate(const std::vector<iovec>& iov);

  uint32_t checksum() const { return checksum_; }

  // The vector kernel works on whole blocks of this many bytes.
  static constexpr int32_t kSSEBlockSize = 128;

  // Extends the running checksum 'adler' over 'len' bytes at 'data' with
  // SSE2/SSSE3 instructions; 'len' must be a multiple of kSSEBlockSize.
  // Bit-identical to zlib's adler32, so both may extend one running value.
  // The caller makes sure the processor has SSE2 and SSSE3.
  static uint32_t Adler32SSE(uint32_t adler, const void* data, int64_t len);

 private:
  uint32_t checksum_;
};

}  // namespace velantra

#endif  // OPEN_UTIL_BASE_ADLER32_H_
