// SHA-1 digests (FIPS 180-4) over one stream or several streams at once.
// Digests are always the 20 raw bytes; ToAscii/ToRaw convert to and from the
// 40-character lower-case hex form.

#ifndef OPEN_UTIL_BASE_SHA1_H_
#define OPEN_UTIL_BASE_SHA1_H_

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velantra {

class Sha1 {
 public:
  static constexpr int kDigestBytes = 20;

  virtual ~Sha1() = default;

  // 'input' holds one list of iovecs per stream; each list is hashed in
  // order as one continuous message.
  virtual void Accumulate(const std::vector<std::vector<iovec>>& input) = 0;

  // One pointer and one length per stream.
  virtual void Accumulate(const void* const* data, const int64_t* len) = 0;

  // Discards everything accumulated; every stream starts afresh.
  virtual void Reset() = 0;

  // Finishes every stream and writes kDigestBytes per stream into 'ptr',
  // stream 0 first. The object then starts new messages.
  virtual void FetchChecksum(void* ptr) = 0;

  // Same, one 20-byte string per stream.
  virtual std::vector<std::string> FetchChecksum() = 0;

  // An instance hashing 'num_streams' streams: 1 (OpenSSL), 4 (SSE2 or AVX)
  // or 8 (AVX2). Any other count, or 8 without AVX2, gives null.
  static std::shared_ptr<Sha1> CreatePtr(uint32_t num_streams);

  // How many streams one instance should hash together on this processor
  // when the caller has 'num_streams' ready: 1, 4 or 8.
  static int NumIdealStreams(int32_t num_streams);

  // 40-character lower-case hex form of the 20 bytes at 'digest'.
  static std::string ToAscii(const void* digest);

  static char ConvertToHex(uint8_t value);
  // Value 0-15 of a hex digit of either case; any other character ends the
  // process.
  static uint8_t ConvertFromHex(char hex_char);

  // Reads exactly 40 hex characters (either case) and writes 20 bytes.
  static void ToRaw(const char* ascii, void* raw);
  // The string must hold exactly 40 hex characters.
  static void ToRaw(const std::string& ascii, void* raw);
  static std::string ToRaw(const std::string& ascii);

  // Raw digest of one memory range.
  static std::string ComputeChecksum(const void* data, uint64_t len);
};

}  // namespace velantra

#endif  // OPEN_UTIL_BASE_SHA1_H_
