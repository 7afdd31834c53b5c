/*
 * Feeds the pieces of a message into one OpenSSL MD5 context and reads the digest from it. A
 * non-empty final_checksum_ marks the message as ended: Accumulate then aborts, and Checksum hands
 * back the stored bytes without touching ctx_, which has been released by then.
 */
#include "open_util/base/md5.h"

#include <glog/logging.h>

#include "open_util/base/openssl_api_wrapper.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velantra {

MD5::MD5(std::unique_ptr<MD5state_st> ctx)
    : openssl_wrapper_(OpenSSLApiWrapper::Singleton()), ctx_(std::move(ctx)) {
  if (!ctx_) {
    ctx_ = std::make_unique<MD5state_st>();
    CHECK(openssl_wrapper_->MD5_Init(ctx_.get()));
  }
}

void MD5::Accumulate(const std::vector<iovec>& iovecs) {
  CHECK(final_checksum_.empty());
  for (const iovec& iov : iovecs) {
    CHECK(openssl_wrapper_->MD5_Update(ctx_.get(), iov.iov_base, iov.iov_len));
  }
}

void MD5::Accumulate(const std::shared_ptr<const ZeroCopyBuffer>& zc_buf) {
  CHECK(zc_buf);
  Accumulate(zc_buf->GetIOVecArray(0, -1));
}

std::string MD5::Checksum(bool finalize) {
  if (!final_checksum_.empty()) {
    return final_checksum_;
  }
  if (finalize) {
    final_checksum_.resize(kDigestBytes);
    CHECK(openssl_wrapper_->MD5_Final(
        reinterpret_cast<unsigned char*>(final_checksum_.data()), ctx_.get()));
    CHECK(final_checksum_.size() == 16);
    ctx_.reset();
    return final_checksum_;
  }
  // MD5_Final alters the context it is given, so a peek finishes a copy and leaves ctx_ ready for
  // more data.
  MD5state_st copy = *ctx_;
  std::string checksum(kDigestBytes, '\0');
  CHECK(openssl_wrapper_->MD5_Final(
      reinterpret_cast<unsigned char*>(checksum.data()), &copy));
  CHECK(checksum.size() == 16 * 1U);
  return checksum;
}

}  // namespace velantra
