/*
 * Checks the text codecs, digests, timestamp helpers and JWT signing of util/misc. Where the right
 * answer is fixed, the tests compare with literal strings; signatures come from freshly made RSA
 * keys, so they are checked by verifying them through OpenSSL. Small helpers serve the groups: one
 * folds a decoder's result and output into a single string, a fixture makes and removes temporary
 * files, and two functions make keys and verify signatures. The JWT tests share the process-wide
 * pass phrase flag, so those that change it put it back at their end.
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "util/misc/base64_escape.h"
#include "util/misc/hash_util.h"
#include "util/misc/jwt_utils.h"
#include "util/misc/url_escape.h"

namespace velantra::util::misc {
namespace {

using googleapis::strings::Base64Escape;
using googleapis::strings::Base64Unescape;
using googleapis::strings::CalculateBase64EscapedLen;
using googleapis::strings::WebSafeBase64Escape;
using googleapis::strings::WebSafeBase64Unescape;

// Turns success and output into one value, so that a table row needs a single expected string. The
// output starts out filled to show that decoding replaces old content, and that a failure leaves
// it empty.
std::string Unescape(const std::string& in, bool web_safe = false) {
  std::string out = "stale";
  const bool ok = web_safe
                      ? WebSafeBase64Unescape(in.data(), in.size(), &out)
                      : Base64Unescape(in.data(), in.size(), &out);
  if (!ok) {
    EXPECT_TRUE(out.empty()) << in;
    return "<fail>";
  }
  return out;
}

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<std::string, std::string> kVectors[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : kVectors) {
    std::string out = "junk";
    Base64Escape(plain, &out);
    EXPECT_EQ(out, encoded);
    EXPECT_EQ(Unescape(encoded), plain);
    // With padding, each started group of 3 bytes takes 4 characters: the 4 bytes of foob make 2
    // groups and so 8 characters.
    EXPECT_EQ(CalculateBase64EscapedLen(plain.size(), true), encoded.size());
    std::string unpadded;
    WebSafeBase64Escape(reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), &unpadded, false);
    // Without padding find returns npos and substr keeps the whole text, so Zg== becomes Zg and
    // Zm9v stays. None of these vectors contains a plus or a slash, so both alphabets give the
    // same letters.
    EXPECT_EQ(unpadded, encoded.substr(0, encoded.find('=')));
    EXPECT_EQ(Unescape(unpadded, true), plain);
  }
}

TEST(Base64Test, DecoderPaddingAndWhitespace) {
  // Padding may be missing, but once begun it must be complete, with only blanks among or after
  // it: QQ and QQ== decode, QQ= and QQ=== do not. QR== also gives A, because 2 characters carry 12
  // bits and the last 4, where Q and R differ, are dropped. A lone Q has 6 bits, too few for a
  // byte.
  const std::pair<std::string, std::string> kCases[] = {
      {"QQ==", "A"},      {"QQ", "A"},          {"Q Q = =\n", "A"},
      {"QR==", "A"},      {" \t\r\n", ""},      {"QUJD", "ABC"},
      {"QUJ\nD", "ABC"},  {"QQ=", "<fail>"},    {"QUJD=", "<fail>"},
      {"Q", "<fail>"},    {"QQ==QQ==", "<fail>"}, {"QQ===", "<fail>"},
      {"QU*D", "<fail>"}, {"QQ==x", "<fail>"},
  };
  for (const auto& [in, want] : kCases) EXPECT_EQ(Unescape(in), want) << in;
}

TEST(Base64Test, AlphabetsRejectEachOther) {
  // The 16 bits split into the values 62, 63 and 60; the first two are the ones for which the
  // alphabets use different characters.
  const std::string bytes = "\xfb\xff";  // "+/8=" and "-_8="
  std::string std_enc, web_enc;
  Base64Escape(bytes, &std_enc);
  WebSafeBase64Escape(reinterpret_cast<const unsigned char*>(bytes.data()), 2,
                      &web_enc, true);
  EXPECT_EQ(std_enc, "+/8=");
  EXPECT_EQ(web_enc, "-_8=");
  EXPECT_EQ(Unescape(web_enc), "<fail>");
  EXPECT_EQ(Unescape(std_enc, true), "<fail>");
  EXPECT_EQ(Unescape(web_enc, true), bytes);
}

TEST(Base64Test, BufferFormNeedsRoom) {
  const unsigned char src[] = {'a', 'b', 'c', 'd'};
  char buf[8];
  // The result is the number of characters written, with no terminating null: 8 characters fit a
  // buffer of exactly 8.
  EXPECT_EQ(Base64Escape(src, 4, buf, 8), 8);
  EXPECT_EQ(std::string(buf, 8), "YWJjZA==");
  EXPECT_EQ(Base64Escape(src, 4, buf, 7), 0);
  // Empty input also returns 0, so 0 by itself does not tell a lack of room from nothing to
  // encode.
  EXPECT_EQ(Base64Escape(src, 0, buf, 8), 0);
  // Unpadded, 4 bytes are 32 bits and need 6 characters of 6 bits.
  EXPECT_EQ(WebSafeBase64Escape(src, 4, buf, 6, false), 6);
  EXPECT_EQ(WebSafeBase64Escape(src, 4, buf, 5, false), 0);
}

TEST(UrlEscapeTest, ReservedAndNonPrintableBytesAreEscaped) {
  using googleapis::client::EscapeForUrl;
  EXPECT_EQ(EscapeForUrl("a b&c=d/e~f"), "a%20b%26c%3Dd%2Fe~f");
  // Escaping goes byte by byte with upper case digits, so a lone 0xC3 is escaped although it is no
  // complete UTF-8 character.
  EXPECT_EQ(EscapeForUrl("\xC3\n\x7f"), "%C3%0A%7F");
  EXPECT_EQ(EscapeForUrl("!#$%&'()*+,/:;=?@[]"),
            "%21%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
  // Printable characters outside the reserved set above pass unchanged, even quotes, angle
  // brackets and the backslash.
  EXPECT_EQ(EscapeForUrl("\"-.<>\\^_`{|}~"), "\"-.<>\\^_`{|}~");
}

TEST(HexTest, EncodeAndStrictDecode) {
  // The length is given because the literal starts with a null byte, where a plain C string would
  // end.
  EXPECT_EQ(HexEncode(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(HexEncode(""), "");
  std::string out = "x";
  EXPECT_TRUE(HexDecode("00abFF", &out));
  // Decoded bytes are appended, so the x already in out stays in front.
  EXPECT_EQ(out, std::string("x\x00\xab\xff", 4));
  // Odd length, empty text, signs and blanks inside a pair: nothing appended.
  for (const std::string bad : {"abc", "", "+1", " 1", "0x", "zz"}) {
    std::string dest = "keep";
    EXPECT_FALSE(HexDecode(bad, &dest)) << bad;
    EXPECT_EQ(dest, "keep");
  }
}

TEST(HmacTest, PublishedVectors) {
  // RFC 4231 test case 2 and RFC 2202 test case 2.
  EXPECT_EQ(HexEncode(CalculateHMACDigest("what do ya want for nothing?", "Jefe")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(
      HexEncode(CalculateHMACSHA1Digest("what do ya want for nothing?", "Jefe")),
      "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(CalculateHMACDigest("", "").size(), 32u);
  EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
}

class FileDigestTest : public ::testing::Test {
 protected:
  // Returns the path of a new temporary file, which the destructor removes. mkstemp writes the
  // chosen name over the X characters, so path has to be a writable array.
  std::string WriteFile(const std::string& contents) {
    char path[] = "/tmp/hash_util_testXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller computes its digest.
    std::ofstream(path, std::ios::binary) << contents;
    paths_.push_back(path);
    return path;
  }
  ~FileDigestTest() override {
    for (const auto& p : paths_) unlink(p.c_str());
  }
  std::vector<std::string> paths_;
};

TEST_F(FileDigestTest, FilesDigestLikeStrings) {
  const std::string kEmptySha256 =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(CalculateSha256Ascii(""), kEmptySha256);
  EXPECT_EQ(CalculateFileSha256Ascii(WriteFile("")), kEmptySha256);
  EXPECT_EQ(CalculateFileMD5Ascii(WriteFile("")),
            "d41d8cd98f00b204e9800998ecf8427e");
  // Exactly two read chunks.
  std::string big(8192, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  EXPECT_EQ(CalculateFileSha256Ascii(WriteFile(big)), CalculateSha256Ascii(big));
  EXPECT_EQ(CalculateFileMD5Ascii(WriteFile("abc")),
            "900150983cd24fb0d6963f7d28e17f72");
  // A file that can't be opened gives an empty string, whereas an empty file has a digest like any
  // other.
  EXPECT_EQ(CalculateFileSha256Ascii("/nonexistent/file"), "");
  EXPECT_EQ(CalculateFileMD5Ascii("/nonexistent/file"), "");
}

TEST(TimestampTest, EpochAndConversion) {
  // Fixes the zone for the whole process, so the epoch value expected below does not depend on the
  // machine's local time.
  setenv("TZ", "UTC", 1);
  tzset();
  // One day of 86400 seconds plus 10.
  EXPECT_EQ(GetEpochFromTimestamp("%Y-%m-%d %H:%M:%S", "1970-01-02 00:00:10"),
            86410);
  EXPECT_EQ(GetEpochFromTimestamp("%Y-%m-%d", "not a date"), -1);
  // The cast selects the overload for unsigned char text; a null pointer gives -1, just as
  // unparsable text does.
  EXPECT_EQ(GetEpochFromTimestamp("%Y-%m-%d",
                                  static_cast<const unsigned char*>(nullptr)),
            -1);
  // The seconds vanish because the output format has no field for them.
  EXPECT_EQ(ConvertTimestampFormat("2024-02-29 13:14:15", "%Y-%m-%d %H:%M:%S",
                                   "%d/%m/%Y %H.%M"),
            "29/02/2024 13.14");
}

// Keys are made by the test so that no key material is kept in the tree.
std::string MakeRsaPem(const char* pass_phrase) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  if (pass_phrase != nullptr) {
    // With no key string and no callback, OpenSSL reads the last argument as a null-terminated
    // pass phrase. It is declared as a pointer to non-const, hence the cast.
    PEM_write_bio_PrivateKey(bio, key, EVP_aes_128_cbc(), nullptr, 0, nullptr,
                             const_cast<char*>(pass_phrase));
  } else {
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // data points into memory owned by bio, so the text must be copied before BIO_free.
  std::string pem(data, len);
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// Takes the private key's PEM, which holds the public half too. The key returned by
// LoadPkeyFromData belongs to the caller and is freed here.
bool VerifyRs256(const std::string& pem, const std::string& data,
                 const std::string& sig) {
  EVP_PKEY* key = googleapis::client::JwtUtils::LoadPkeyFromData(pem);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key);
  const int rc = EVP_DigestVerify(
      ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
      reinterpret_cast<const unsigned char*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  // Only 1 means a valid signature; a mismatch gives 0 and an error may give a negative value.
  return rc == 1;
}

TEST(JwtUtilsTest, SignsDeterministicallyAndVerifies) {
  using googleapis::client::JwtUtils;
  const std::string pem = MakeRsaPem(nullptr);
  ASSERT_TRUE(JwtUtils::IsValidPrivateKey(pem));
  const std::string input = "eyJhbGciOiJSUzI1NiJ9.eyJpc3MiOiJ4In0";
  const std::string sig = JwtUtils::ComputeSignature(input, pem);
  // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
  EXPECT_EQ(sig.size(), 256u);
  // RS256 padding has no random part, so the same key and input give the same signature again.
  EXPECT_EQ(sig, JwtUtils::ComputeSignature(input, pem));
  EXPECT_TRUE(VerifyRs256(pem, input, sig));
  EXPECT_FALSE(VerifyRs256(pem, input + "x", sig));
  EXPECT_TRUE(VerifyRs256(pem, "", JwtUtils::ComputeSignature("", pem)));
}

TEST(JwtUtilsTest, BadKeysAreReportedNotFatal) {
  using googleapis::client::JwtUtils;
  EXPECT_FALSE(JwtUtils::IsValidPrivateKey(""));
  EXPECT_EQ(JwtUtils::LoadPkeyFromData("garbage"), nullptr);
  EXPECT_EQ(JwtUtils::ComputeSignature("data", ""), "");
}

TEST(JwtUtilsTest, EncryptedKeysUseTheConfiguredPassPhrase) {
  using googleapis::client::JwtUtils;
  // A copy, needed to restore the flag at the end, as no FlagSaver is used here.
  const std::string default_phrase = FLAGS_jwt_private_key_pass_phrase;
  EXPECT_TRUE(JwtUtils::IsValidPrivateKey(MakeRsaPem(default_phrase.c_str())));
  const std::string other = MakeRsaPem("another phrase");
  EXPECT_FALSE(JwtUtils::IsValidPrivateKey(other));
  FLAGS_jwt_private_key_pass_phrase = "another phrase";
  EXPECT_TRUE(JwtUtils::IsValidPrivateKey(other));
  EXPECT_EQ(JwtUtils::ComputeSignature("x", other).size(), 256u);
  FLAGS_jwt_private_key_pass_phrase = default_phrase;
}

// Keys once read are kept: a kept key must still be the key given, and an
// encrypted one must still need the pass phrase set at the time of signing.
TEST(JwtUtilsTest, KeptKeysFollowTheKeyTextAndThePassPhrase) {
  using googleapis::client::JwtUtils;
  const std::string default_phrase = FLAGS_jwt_private_key_pass_phrase;
  const std::string a = MakeRsaPem(nullptr);
  const std::string b = MakeRsaPem(nullptr);
  const std::string encrypted = MakeRsaPem("phrase one");
  // The second round meets keys that were already read in the first. Using a and b in turn would
  // expose a kept key handed out for the wrong text.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(VerifyRs256(a, "x", JwtUtils::ComputeSignature("x", a)));
    EXPECT_TRUE(VerifyRs256(b, "x", JwtUtils::ComputeSignature("x", b)));
    EXPECT_FALSE(VerifyRs256(a, "x", JwtUtils::ComputeSignature("x", b)));
  }
  FLAGS_jwt_private_key_pass_phrase = "phrase one";
  EXPECT_EQ(JwtUtils::ComputeSignature("x", encrypted).size(), 256u);
  FLAGS_jwt_private_key_pass_phrase = "phrase two";
  // This key has just signed under phrase one, so the empty result shows that a changed phrase is
  // not bypassed by the kept key.
  EXPECT_EQ(JwtUtils::ComputeSignature("x", encrypted), "");
  FLAGS_jwt_private_key_pass_phrase = default_phrase;
  // The flag's initial value does not open this key either, so restoring it brings no signature
  // back.
  EXPECT_EQ(JwtUtils::ComputeSignature("x", encrypted), "");
}

}  // namespace
}  // namespace velantra::util::misc
