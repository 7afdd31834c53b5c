// Digests of byte ranges of a ZeroCopyBuffer, read in place through the
// range's iovec array.

#include <glog/logging.h>
#include <openssl/sha.h>

#include "open_util/base/adler32.h"
#include "open_util/base/md5.h"
#include "open_util/base/openssl_api_wrapper.h"
#include "open_util/base/sha1.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra {

// An empty range yields 1, the Adler-32 starting value.
uint32_t ZeroCopyBuffer::Adler32Checksum(int64_t offset, int64_t length) const {
  Adler32 adler;
  adler.Accumulate(GetIOVecArray(offset, length));
  return adler.checksum();
}

// dest must have room for SHA_DIGEST_LENGTH (20) bytes; the size is not checked.
void ZeroCopyBuffer::Sha1Checksum(void* dest, int64_t offset,
                                  int64_t length) const {
  std::shared_ptr<Sha1> sha1 = Sha1::CreatePtr(1);
  CHECK(sha1);
  // The outer vector has one entry, matching the single digest requested from CreatePtr.
  sha1->Accumulate(std::vector<std::vector<iovec>>{GetIOVecArray(offset, length)});
  sha1->FetchChecksum(dest);
}

std::string ZeroCopyBuffer::Sha1Checksum(int64_t offset, int64_t length) const {
  std::string digest(SHA_DIGEST_LENGTH, '\0');
  // The digest is written straight into the string, which must already have its full length.
  Sha1Checksum(digest.data(), offset, length);
  return digest;
}

// mem must have room for SHA256_DIGEST_LENGTH (32) bytes. A failing OpenSSL call aborts the
// process, so no partial digest is returned.
void ZeroCopyBuffer::Sha256Checksum(void* mem, int64_t offset,
                                    int64_t length) const {
  const OpenSSLApiWrapper* openssl_wrapper = OpenSSLApiWrapper::Singleton();
  SHA256_CTX sha256;
  CHECK(openssl_wrapper->SHA256_Init(&sha256));
  // Hashing the pieces in order gives the same digest as hashing the range as one flat block.
  for (const iovec& iov : GetIOVecArray(offset, length)) {
    CHECK(openssl_wrapper->SHA256_Update(&sha256, iov.iov_base, iov.iov_len));
  }
  CHECK(openssl_wrapper->SHA256_Final(static_cast<unsigned char*>(mem), &sha256));
}

std::string ZeroCopyBuffer::Sha256Checksum(int64_t offset,
                                           int64_t length) const {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  Sha256Checksum(digest.data(), offset, length);
  return digest;
}

std::string ZeroCopyBuffer::MD5Checksum(int64_t offset, int64_t length) const {
  MD5 md5;
  md5.Accumulate(GetIOVecArray(offset, length));
  return md5.Checksum(true);
}

// Unlike the SHA variants, the string form does the work here and this one copies its result, so
// dest needs room for the 16 digest bytes.
void ZeroCopyBuffer::MD5Checksum(void* dest, int64_t offset,
                                 int64_t length) const {
  const std::string digest = MD5Checksum(offset, length);
  std::memcpy(dest, digest.data(), digest.size());
}

}  // namespace velantra
