/*
 * Tests the single-stream hasher and the hex helpers of Sha1. Published digests are checked
 * through the one-shot call and again through Accumulate and FetchChecksum with finely cut input.
 * Other tests cover starting over after a fetch or Reset, stream counts the factory refuses, and
 * the checks that abort on bad arguments.
 */
#include "open_util/base/sha1.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velantra {
namespace {

std::string Hex(const std::string& raw) { return Sha1::ToAscii(raw.data()); }

// FIPS 180-4 / RFC 3174 vectors.
struct KnownAnswer {
  std::string message;
  const char* digest;
};

// The 56-byte message leaves no room for the length in its first block, so padding spills into a
// second; the million bytes fill exactly 15625 blocks.
std::vector<KnownAnswer> KnownAnswers() {
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
}

TEST(Sha1Test, SingleStreamKnownAnswers) {
  for (const KnownAnswer& ka : KnownAnswers()) {
    EXPECT_EQ(Hex(Sha1::ComputeChecksum(ka.message.data(), ka.message.size())),
              ka.digest);

    // The same bytes as many iovecs, with empty ones in between.
    std::vector<iovec> iovs;
    static char empty;
    iovs.push_back({&empty, 0});
    // Seven does not divide 64, so pieces straddle block boundaries: the tenth covers bytes 63 to
    // 69. The empty message yields just the one empty iovec.
    for (size_t off = 0; off < ka.message.size(); off += 7) {
      iovs.push_back({const_cast<char*>(ka.message.data()) + off,
                      std::min<size_t>(7, ka.message.size() - off)});
      iovs.push_back({&empty, 0});
    }
    std::shared_ptr<Sha1> sha1 = Sha1::CreatePtr(1);
    ASSERT_NE(sha1, nullptr);
    sha1->Accumulate({iovs});
    char digest[Sha1::kDigestBytes];
    sha1->FetchChecksum(digest);
    EXPECT_EQ(Sha1::ToAscii(digest), ka.digest);
  }
}

TEST(Sha1Test, FetchStartsNewMessageAndResetDiscards) {
  std::shared_ptr<Sha1> sha1 = Sha1::CreatePtr(1);
  EXPECT_EQ(Hex(sha1->FetchChecksum()[0]), KnownAnswers()[0].digest);
  EXPECT_EQ(Hex(sha1->FetchChecksum()[0]), KnownAnswers()[0].digest);

  const char* abc = "abc";
  const void* data[] = {abc};
  const int64_t len[] = {3};
  sha1->Accumulate(data, len);
  sha1->Reset();
  // Had Reset kept the first call's bytes, the digest would be that of "abcabc".
  sha1->Accumulate(data, len);
  std::vector<std::string> out = sha1->FetchChecksum();
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(Hex(out[0]), KnownAnswers()[1].digest);
}

TEST(Sha1Test, UnsupportedStreamCountsGiveNull) {
  for (uint32_t n : {0U, 2U, 3U, 16U}) {
    EXPECT_EQ(Sha1::CreatePtr(n), nullptr) << n;
  }
}

TEST(Sha1Test, HexRoundTripAcceptsBothCases) {
  std::string raw;
  // The values wrap modulo 256, starting 0xfa, 0x07, which covers letter digits as well as a
  // leading zero.
  for (int i = 0; i < Sha1::kDigestBytes; ++i) raw.push_back(static_cast<char>(i * 13 + 250));
  const std::string ascii = Sha1::ToAscii(raw.data());
  ASSERT_EQ(ascii.size(), 40U);
  for (char c : ascii) EXPECT_FALSE(c >= 'A' && c <= 'F') << ascii;
  EXPECT_EQ(Sha1::ToRaw(ascii), raw);

  std::string upper = ascii;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(Sha1::ToRaw(upper), raw);
}

TEST(Sha1DeathTest, ToRawRefusesBadText) {
  EXPECT_DEATH(Sha1::ToRaw(std::string("abc")), "ascii.size\\(\\) == 2U \\* kDigestBytes");
  // The 39 valid digits bring the length to 40, so the length check passes and the last character
  // is what fails.
  EXPECT_DEATH(Sha1::ToRaw(std::string(39, 'a') + "g"), "hex_char <= '9'");
  EXPECT_DEATH(Sha1::ToRaw(std::string(39, 'a') + "/"), "'0' <= hex_char");
  // This byte is negative where char is signed, yet it must fail the upper bound.
  EXPECT_DEATH(Sha1::ConvertFromHex('\xc3'), "hex_char <= '9'");
}

TEST(Sha1DeathTest, SingleStreamTakesExactlyOneList) {
  std::shared_ptr<Sha1> sha1 = Sha1::CreatePtr(1);
  EXPECT_DEATH(sha1->Accumulate(std::vector<std::vector<iovec>>(2)),
               "input.size\\(\\) == 1ULL");
}

}  // namespace
}  // namespace velantra
