/*
 * Checks the digests against known MD5 vectors and against several ways of delivering one message.
 * "message digest" is fed whole, split around a peek, through a context that already holds its
 * first part, and as a buffer of four appended pieces; each route must end in the same digest. A
 * death test covers the inputs that are refused.
 */
#include "open_util/base/md5.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/sha1.h"

namespace velantra {
namespace {

// Lowercase hex, high nibble first: byte 0xd4 gives "d4". The unsigned loop variable keeps bytes
// from 0x80 up from turning into negative indexes.
std::string Hex(const std::string& raw) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

// Borrows the string's bytes without copying them, so the string must outlive the iovec. The cast
// is needed because iov_base is not const.
iovec Iov(const std::string& s) { return {const_cast<char*>(s.data()), s.size()}; }

TEST(MD5Test, Rfc1321Vectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [message, digest] : cases) {
    MD5 md5;
    md5.Accumulate({Iov(message)});
    EXPECT_EQ(Hex(md5.Checksum(true)), digest) << message;
  }
}

TEST(MD5Test, PeekKeepsRunningStateAndFinalIsSticky) {
  const std::string a = "message ", b = "digest", empty;
  MD5 md5;
  // The empty piece adds nothing, so the peek must equal the digest of "message " alone.
  md5.Accumulate({Iov(a), Iov(empty)});
  MD5 only_a;
  only_a.Accumulate({Iov(a)});
  EXPECT_EQ(md5.Checksum(false), only_a.Checksum(true));

  md5.Accumulate({Iov(empty), Iov(b)});
  const std::string final_digest = md5.Checksum(true);
  EXPECT_EQ(Hex(final_digest), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5.Checksum(true), final_digest);
  // After the final digest the argument no longer matters: the stored digest comes back.
  EXPECT_EQ(md5.Checksum(false), final_digest);
}

TEST(MD5Test, AdoptedContextContinuesItsMessage) {
  auto ctx = std::make_unique<MD5state_st>();
  {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ASSERT_EQ(MD5_Init(ctx.get()), 1);
    ASSERT_EQ(MD5_Update(ctx.get(), "message ", 8), 1);
#pragma GCC diagnostic pop
  }
  MD5 md5(std::move(ctx));
  const std::string b = "digest";
  md5.Accumulate({Iov(b)});
  EXPECT_EQ(Hex(md5.Checksum(true)), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(MD5Test, WholeBufferOfManyBuckets) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  buf->Append(std::string("message "));
  buf->Append(std::string());
  buf->Append(std::string("dig"));
  buf->Append(std::string("est"));
  MD5 md5;
  md5.Accumulate(std::shared_ptr<const ZeroCopyBuffer>(buf));
  EXPECT_EQ(Hex(md5.Checksum(true)), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(MD5DeathTest, AccumulateAfterFinalIsRefused) {
  MD5 md5;
  md5.Checksum(true);
  // Even an empty list is refused, because the check stands before the loop.
  EXPECT_DEATH(md5.Accumulate(std::vector<iovec>{}), "final_checksum_.empty\\(\\)");
  MD5 other;
  EXPECT_DEATH(other.Accumulate(std::shared_ptr<const ZeroCopyBuffer>()), "zc_buf");
}

}  // namespace
}  // namespace velantra
