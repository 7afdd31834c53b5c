#include "tolvane/base/utils.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <climits>

#include "open_util/base/adler32.h"

namespace velantra::tolvane {
namespace {

TEST(UtilsTest, Int64RoundTripsLittleEndian) {
  const struct {
    int64_t value;
    std::string bytes;
  } kCases[] = {
      {1, std::string("\x01\0\0\0\0\0\0\0", 8)},
      {-1, std::string(8, '\xff')},
      {INT64_MIN, std::string("\0\0\0\0\0\0\0\x80", 8)},
      {INT64_MAX, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8)},
      {5, std::string("\x05\0\0\0\0\0\0\0", 8)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    auto buf = ZeroCopyBuffer::FromString("");
    Utils::StoreInt64(c.value, buf);
    EXPECT_EQ(buf->MakeAccessor()->FetchString(-1), c.bytes);
    int64_t out = 0;
    Utils::ExtractInt64(ZeroCopyBuffer::FromString(c.bytes), &out);
    EXPECT_EQ(out, c.value);
  }
  // A value split over two pieces is read as one run.
  auto split = ZeroCopyBuffer::FromString(std::string("\0\0\0", 3));
  split->Append(std::string("\0\0\0\0\x80", 5));
  int64_t out = 0;
  Utils::ExtractInt64(split, &out);
  EXPECT_EQ(out, INT64_MIN);
}

TEST(UtilsDeathTest, Int64Preconditions) {
  int64_t out = 0;
  EXPECT_DEATH(Utils::StoreInt64(1, nullptr), "Check failed: zcbuf ");
  EXPECT_DEATH(Utils::StoreInt64(1, ZeroCopyBuffer::FromString("x")), "zcbuf->size\\(\\) == 0");
  EXPECT_DEATH(Utils::ExtractInt64(nullptr, &out), "Check failed: zcbuf ");
  EXPECT_DEATH(Utils::ExtractInt64(ZeroCopyBuffer::FromString("1234"), &out),
               "zcbuf->size\\(\\) == sizeof\\(\\*value\\)");
  EXPECT_DEATH(Utils::ExtractInt64(ZeroCopyBuffer::FromString(std::string(9, 'a')), &out),
               "zcbuf->size\\(\\) == sizeof\\(\\*value\\)");
  EXPECT_DEATH(Utils::ExtractInt64(ZeroCopyBuffer::FromString(std::string(8, 'a')), nullptr),
               "Check failed: value ");
  EXPECT_DEATH(Utils::MaybeSkipChecksumInString(nullptr), "Check failed: proto_string ");
}

// The header as the stored-file writer makes it.
std::string Header(const std::string& body, uint32_t checksum) {
  std::string h(4, '\x0f');
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(checksum >> (8 * i)));
  return h + std::string(4, '\x0f') + body;
}

uint32_t AdlerOf(const std::string& body) {
  Adler32 adler;
  adler.Accumulate(body.data(), body.size());
  return adler.checksum();
}

TEST(UtilsTest, MaybeSkipChecksumInString) {
  const std::string marker(4, '\x0f');
  const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      // A 12-byte header alone (Adler-32 of nothing is 1).
      {Header("", 1), ""},
      {Header("value", AdlerOf("value")), "value"},
      // 11 bytes starting with the marker.
      {std::string(11, '\x0f'), std::string(11, '\x0f')},
      // Bytes 8 to 11 are not the marker.
      {marker + "abcdefgh", marker + "abcdefgh"},
      // A value that only looks like a header: its checksum does not match.
      {Header("value", AdlerOf("value") + 1), Header("value", AdlerOf("value") + 1)},
      {"plain", "plain"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    std::string s = kCases[i].in;
    Utils::MaybeSkipChecksumInString(&s);
    EXPECT_EQ(s, kCases[i].want);
  }
}

TEST(UtilsTest, TestModeSwitches) {
  gflags::FlagSaver saver;
  EXPECT_FALSE(Utils::IsTolvaneInTestMode());
  Utils::SetTolvaneUsingSecureGrpcInTestMode();
  EXPECT_FALSE(Utils::IsTolvaneUsingSecureGrpcInTestMode());
  Utils::SetTolvaneInTestMode();
  EXPECT_TRUE(Utils::IsTolvaneInTestMode());
  EXPECT_TRUE(Utils::IsTolvaneUsingSecureGrpcInTestMode());
}

}  // namespace
}  // namespace velantra::tolvane
