// MD5 (RFC 1321) of data handed over in pieces, through the OpenSSL table.
// The digest of what was seen so far can be peeked without ending the
// message.

#ifndef OPEN_UTIL_BASE_MD5_H_
#define OPEN_UTIL_BASE_MD5_H_

#include <sys/uio.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/md5.h>

#include "open_util/base/zero_copy_buffer.h"

namespace velantra {

class OpenSSLApiWrapper;

class MD5 {
 public:
  static constexpr int kDigestBytes = 16;

  // With a context: continues that message as it stands. With null: starts
  // a new message.
  explicit MD5(std::unique_ptr<MD5state_st> ctx = nullptr);

  MD5(const MD5&) = delete;
  MD5& operator=(const MD5&) = delete;

  // Adds each iovec's bytes in order. Refused after the final digest.
  void Accumulate(const std::vector<iovec>& iovecs);
  // Adds the whole buffer.
  void Accumulate(const std::shared_ptr<const ZeroCopyBuffer>& zc_buf);

  // The 16 raw digest bytes. With 'finalize' the message ends and later
  // calls return the same digest; without it the running state is kept and
  // accumulation may go on.
  std::string Checksum(bool finalize);

 private:
  const OpenSSLApiWrapper* const openssl_wrapper_;
  std::unique_ptr<MD5state_st> ctx_;
  std::string final_checksum_;
};

}  // namespace velantra

#endif  // OPEN_UTIL_BASE_MD5_H_
