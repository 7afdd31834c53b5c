// Uncompresses untrusted bytes with each codec. Byte 0 picks the codec,
// byte 1 the bucket size the payload is split into; the rest is the payload.
// Any input must give a buffer or null, never a crash or an over-read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "open_util/base/zero_copy_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto type = static_cast<velantra::CompressionProto::Type>(data[0] % 4);
  const size_t piece = 1 + data[1] * 64;
  velantra::ZeroCopyBuffer in;
  for (size_t off = 2; off < size; off += piece) {
    const size_t n = std::min(piece, size - off);
    in.Append(std::string(reinterpret_cast<const char*>(data) + off, n));
  }
  // A small cap keeps the fuzzer from spending its time on huge outputs.
  auto out = in.UnCompress(type, /*failures_fatal=*/false,
                           /*max_uncompressed_bytes=*/1 << 22);
  if (out) out->Adler32Checksum();
  return 0;
}
