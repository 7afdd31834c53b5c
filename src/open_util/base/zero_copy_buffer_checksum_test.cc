/*
 * Compares the checksums of ZeroCopyBuffer ranges with those zlib and OpenSSL compute over the
 * same bytes in flat memory, and checks Adler32 and CityHash directly. Deterministic generated
 * data feeds both sides, so a mismatch points to how pieces are walked or accumulated. CityHash is
 * held to fixed reference values instead of a second implementation.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "open_util/base/adler32.h"
#include "open_util/base/city_hash.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/base/zero_copy_buffer_testing.h"

namespace velantra {
namespace {

using testing_util::Pieces;
using testing_util::Split;

// The i >> 5 term shifts the sequence as it goes: index 0 gives 0, index 256 gives 7936 + 8, which
// truncates to 8. Swapped chunks therefore change the data.
std::string Bytes(int64_t n) {
  std::string s(n, 0);
  for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 31 + (i >> 5));
  return s;
}

// Calling adler32 with a null buffer returns the required starting value, 1.
uint32_t ZlibAdler(const std::string& s) {
  return adler32(adler32(0, nullptr, 0),
                 reinterpret_cast<const Bytef*>(s.data()), s.size());
}

TEST(Adler32Test, MatchesZlibAcrossBlockBoundaries) {
  EXPECT_EQ(Adler32().checksum(), 1u);
  Adler32 abc;
  abc.Accumulate("abc", 3);
  // The low half is 1 + 97 + 98 + 99 = 295 (0x127); the high half sums the running values 98 + 196
  // + 295 = 589 (0x24d).
  EXPECT_EQ(abc.checksum(), 0x024d0127u);
  for (int64_t n : {1, 127, 128, 129, 300, 5000, 65536 + 17}) {
    const std::string data = Bytes(n);
    Adler32 whole;
    whole.Accumulate(data.data(), n);
    EXPECT_EQ(whole.checksum(), ZlibAdler(data)) << n;
    // Uneven pieces extend one running value.
    Adler32 parts;
    std::vector<iovec> iov;
    // For n = 300 the pieces are 77, 77, 77 and 69 bytes; the min keeps the last one inside the
    // data.
    for (int64_t off = 0; off < n; off += 77) {
      iov.push_back({const_cast<char*>(data.data()) + off,
                     static_cast<size_t>(std::min<int64_t>(77, n - off))});
    }
    parts.Accumulate(iov);
    EXPECT_EQ(parts.checksum(), whole.checksum()) << n;
  }
}

TEST(ZeroCopyBufferChecksumTest, DigestsOfRangesMatchFlatDigests) {
  const std::string data = Bytes(10000);
  const ZeroCopyBuffer buf = Split(data, 333);
  struct Range {
    int64_t offset, length;
  };
  for (const Range& r : std::vector<Range>{{0, -1}, {0, 0}, {5, 1000}, {9999, 1}, {100, -1}}) {
    // A negative length means up to the end, so {100, -1} covers 9900 bytes.
    const int64_t n = r.length < 0 ? data.size() - r.offset : r.length;
    const std::string flat = data.substr(r.offset, n);
    SCOPED_TRACE(testing::Message() << r.offset << "," << r.length);
    EXPECT_EQ(buf.Adler32Checksum(r.offset, r.length), ZlibAdler(flat));

    auto digest = [&](const EVP_MD* md) {
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EXPECT_EQ(EVP_Digest(flat.data(), n, out, &len, md, nullptr), 1);
      return std::string(reinterpret_cast<char*>(out), len);
    };
    EXPECT_EQ(buf.Sha1Checksum(r.offset, r.length), digest(EVP_sha1()));
    EXPECT_EQ(buf.Sha256Checksum(r.offset, r.length), digest(EVP_sha256()));
    EXPECT_EQ(buf.MD5Checksum(r.offset, r.length), digest(EVP_md5()));
    char md5[16];
    buf.MD5Checksum(md5, r.offset, r.length);
    EXPECT_EQ(std::string(md5, 16), buf.MD5Checksum(r.offset, r.length));
  }
  EXPECT_EQ(ZeroCopyBuffer().Adler32Checksum(), 1u);
  // The leading bytes of the well-known SHA-1 digest of empty input.
  EXPECT_EQ(ZeroCopyBuffer().Sha1Checksum().substr(0, 4), "\xda\x39\xa3\xee");
}

TEST(CityHashTest, KnownValuesAndKeyForm) {
  EXPECT_EQ(CityHash::Hash(std::string()), 0x9ae16a3b2f90404fULL);
  // Reference values of CityHash64 (release 1.1), one per length class.
  const std::string text =
      "The quick brown fox jumps over the lazy dog. 0123456789 The quick "
      "brown fox jumps over the lazy dog!";
  const std::pair<size_t, uint64_t> known[] = {
      {1, 0x12f77cd62637857aULL},  {3, 0x85887769ddcc73fdULL},
      {7, 0xfb3b4353192e2b87ULL},  {8, 0x46d0ffb3ee9d8c07ULL},
      {16, 0x3bf6bd3bebd31655ULL}, {17, 0xc7a32da958c02dbdULL},
      {32, 0xb65964dee7761262ULL}, {33, 0xb5c7155822e04c23ULL},
      {64, 0x261fe7122f330a66ULL}, {65, 0xd2eece9a9019c5c2ULL},
      {100, 0x68285ff545fc5fb7ULL}};
  for (const auto& [len, hash] : known) {
    EXPECT_EQ(CityHash::Hash(text.data(), len), hash) << len;
  }
  for (int64_t key : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{0x123456789abcdef0}}) {
    char le[8];
    // Lays the key out least significant byte first on any host, so 0x123456789abcdef0 starts with
    // 0xf0. An integer key must hash like these 8 bytes.
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>(static_cast<uint64_t>(key) >> (8 * i));
    EXPECT_EQ(CityHash::Hash(key), CityHash::Hash(le, 8)) << key;
  }
  // Every length class hashes, and a changed byte changes the hash.
  const std::string data = Bytes(300);
  for (size_t len : {1, 3, 4, 8, 16, 17, 32, 33, 64, 65, 128, 300}) {
    std::string s = data.substr(0, len);
    const uint64_t h = CityHash::Hash(s);
    // Flips one bit of the middle byte; for length 1 that is the only byte.
    s[len / 2] ^= 1;
    EXPECT_NE(CityHash::Hash(s), h) << len;
  }
}

}  // namespace
}  // namespace velantra
