/*
 * Tests the AES helpers and the NTP key helpers through their public functions. The AES tests work
 * in three directions: text encrypted here is read back, a fixed GCM vector and buffers from the
 * OpenSSL encryptors are read with AesDecrypt, and malformed buffers must give exact error texts.
 * Several buffers are built by hand from a serialized EncryptHeader, so the byte layout is checked
 * along with the cipher. The NTP test replaces the random source to make the digest repeatable and
 * to see how errors travel.
 */
#include "util/utils/crypto/crypto_keys.h"

#include <set>

#include <gtest/gtest.h>

#include "open_util/base/aes_encryptor.pb.h"
#include "open_util/base/aes_encryptor_openssl.h"

namespace velantra::utils {
namespace {

// Turns two digits at a time into one byte, so "cafe" gives the bytes 0xca and 0xfe. The digit
// count must be even, and std::stoi throws on text that is not hexadecimal.
std::string Hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string Encrypted(const AESEncryptorOpenSSLInterface& e, const std::string& plain) {
  // The iovec points into `plain` without copying it; the cast is needed because iov_base is not a
  // const pointer.
  iovec v{const_cast<char*>(plain.data()), plain.size()};
  return e.Encrypt({v})->ToString();
}

TEST(AesTest, CbcRoundTripWithTheTwentyBytePrefix) {
  for (size_t key_bytes : {16, 24, 32}) {
    const std::string key(key_bytes, 'k');
    // The lengths sit around the 16-byte block. PKCS#7 always adds padding, so 0 bytes become 16,
    // 16 become 32 and 1000 become 1008.
    for (const std::string& plain : std::vector<std::string>{"", "x", std::string(16, 'p'), std::string(1000, 'q')}) {
      auto [text, err] = AesCbcEncryptAndEncode(key, plain);
      ASSERT_FALSE(err) << err.text();
      EXPECT_EQ(text.find_first_of("+/"), std::string::npos);
      auto [bytes, decode_err] = UrlSafeBase64Decode(text);
      ASSERT_FALSE(decode_err);
      EXPECT_EQ(bytes[0], 20);
      EncryptHeader header;
      ASSERT_TRUE(header.ParseFromString(bytes.substr(1, 20)));
      EXPECT_EQ(header.iv().size(), 16u);
      // 21 is the length byte plus the 20-byte header; what follows must be whole cipher blocks.
      EXPECT_EQ((bytes.size() - 21) % 16, 0u);
      auto [back, dec_err] = AesDecrypt(key, bytes);
      ASSERT_FALSE(dec_err) << dec_err.text();
      EXPECT_EQ(back, plain);
    }
  }
  EXPECT_NE(AesCbcEncryptAndEncode("k", "x").second.text(), "");
  // Fresh IVs: the same text encrypts differently.
  EXPECT_NE(AesCbcEncryptAndEncode(std::string(16, 'k'), "x").first,
            AesCbcEncryptAndEncode(std::string(16, 'k'), "x").first);
}

TEST(AesTest, KnownAnswers) {
  // NIST GCM test case 3 in the buffer format of the encryptors.
  const std::string key = Hex("feffe9928665731c6d6a8f9467308308");
  EncryptHeader header;
  header.set_iv(Hex("cafebabefacedbaddecaf888"));
  header.set_version(1);
  header.set_tag(Hex("4d5c2af327cd64a62cf35abd2ba6fab4"));
  const std::string head = header.SerializeAsString();
  // The zero byte is built with a count because a "\0" literal would convert to an empty string.
  const std::string buffer =
      std::string(1, '\0') + static_cast<char>(head.size()) + head +
      Hex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
          "1ba30b396a0aac973d58e091473f5985");
  auto [plain, err] = AesDecrypt(key, buffer);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(plain, Hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532f"
                       "cf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"));
  std::string tampered = buffer;
  // One flipped bit in the cipher text is enough for the tag check to fail.
  tampered.back() ^= 1;
  EXPECT_EQ(AesDecrypt(key, tampered).second.text(), "cipher: message authentication failed");

  // Buffers of the encryptors themselves read back.
  const std::string k32(32, 'z');
  for (const std::string& p : std::vector<std::string>{"a", std::string(48, 'b')}) {
    EXPECT_EQ(AesDecrypt(k32, Encrypted(AESEncryptorOpenSSLCBC(k32), p)).first, p);
    EXPECT_EQ(AesDecrypt(k32, Encrypted(AESEncryptorOpenSSLGCM(k32), p)).first, p);
  }
  // And ours read with the encryptors.
  auto [gcm, gcm_err] = AesGcmEncrypt(k32, "new data", {"aad"});
  ASSERT_FALSE(gcm_err);
  EXPECT_EQ(AesDecrypt(k32, gcm, {"aad"}).first, "new data");
  EXPECT_FALSE(AesDecrypt(k32, gcm, {"other"}).second.ok());
}

TEST(AesTest, Refusals) {
  const std::string key(16, 'k');
  auto [cbc_text, err] = AesCbcEncryptAndEncode(key, "secret");
  const std::string cbc = UrlSafeBase64Decode(cbc_text).first;
  std::string bad_pad = cbc;
  bad_pad.back() ^= 0x55;
  struct Case {
    std::string text;
    std::vector<std::string> aad;
    std::string error;
  };
  // The lone zero byte fails on length. Sixteen zero bytes meet the minimum of 16, so that case
  // gets as far as the header, whose length byte is 0.
  const Case cases[] = {
      {"", {}, "Trying to decrypt empty string"},
      {std::string(1, '\0'), {}, "Encrypted text is text too short: 1. Expected minimum 16."},
      {std::string(16, '\0'), {}, "Invalid encryption header"},
      {cbc, {"aad"}, "Additional data not supported in CBC mode."},
      {bad_pad, {}, "Invalid block bytes to unpad."},
  };
  for (const auto& c : cases) EXPECT_EQ(AesDecrypt(key, c.text, c.aad).second.text(), c.error) << c.error;
  EncryptHeader v2;
  v2.set_iv(std::string(16, 'i'));
  v2.set_version(2);
  const std::string head = v2.SerializeAsString();
  // The 16 filler bytes keep the buffer above the minimum length, and the IV has its full size, so
  // the version is what gets refused.
  EXPECT_EQ(AesDecrypt(key, std::string(1, char(head.size())) + head + std::string(16, 'c')).second.text(),
            "Unsupported encrypt version");
  EncryptHeader short_iv;
  short_iv.set_iv("iv");
  const std::string h2 = short_iv.SerializeAsString();
  EXPECT_EQ(AesDecrypt(key, std::string(1, char(h2.size())) + h2 + std::string(16, 'c')).second.text(),
            "Invalid IV data.");
}

TEST(NtpKeyTest, FreeIdsAndNewKeys) {
  struct Case {
    std::vector<int32_t> ids;
    int32_t want;
  };
  // Takes the whole range from 1 to 65534, which leaves no id to hand out.
  std::vector<int32_t> all;
  for (int32_t i = 1; i <= 65534; ++i) all.push_back(i);
  const Case cases[] = {{{7, 65534}, 65533}, {{65534, 65533}, 65532}, {{}, 65534}, {{65534, 7, 65533}, 65532}};
  // Each case is copied because GetFreeNTPKeyID sorts the vector it is given, and `cases` is
  // const.
  for (auto c : cases) EXPECT_EQ(GetFreeNTPKeyID(c.ids).first, c.want);
  EXPECT_EQ(GetFreeNTPKeyID(all).second.text(), "failed to find free key id");

  auto [key, err] = NewNTPKey(HashKind::kSha1);
  ASSERT_FALSE(err);
  // A SHA-1 digest has 20 bytes, written as two hex digits each.
  EXPECT_EQ(key.size(), 40u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(NewNTPKey(HashKind::kSha1).first, key);

  // The digest covers exactly the source's 1 MiB; its errors pass through.
  size_t asked = 0;
  // Fixed bytes make the digest a constant that can be compared, and `asked` records the size
  // requested.
  const auto zeros = [&asked](size_t n, std::string* out) {
    asked = n;
    out->assign(n, '\0');
    return Err();
  };
  EXPECT_EQ(NewNTPKey(HashKind::kSha1, zeros).first, "3b71f43ff30f4b15b5cd85dd9e95ebc7e84eb5a3");
  EXPECT_EQ(asked, 1048576u);
  const auto broken = [](size_t, std::string*) { return Err("no entropy"); };
  EXPECT_EQ(NewNTPKey(HashKind::kSha1, broken).second.text(), "no entropy");
}

}  // namespace
}  // namespace velantra::utils
