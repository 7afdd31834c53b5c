#include "tolvane/base/utils.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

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

namespace velantra::tolvane {
namespace {

constexpr int64_t kUsecsPerSec = 1000000;

TEST(ConstituentStatsTest, WorkedExample) {
  ConstituentStatsProto stats;
  EXPECT_EQ(Utils::AverageUptime5Min(stats), -1.0);
  Utils::UpdateConstituentStats(5, true, &stats, 100 * kUsecsPerSec);
  EXPECT_EQ(stats.last_up_time_usecs(), 100 * kUsecsPerSec);
  EXPECT_EQ(stats.last_known_session_id(), 5);
  EXPECT_FALSE(stats.has_total_up_count_5_min());  // an up event neither decays nor counts
  Utils::UpdateConstituentStats(5, false, &stats, 400 * kUsecsPerSec);
  EXPECT_EQ(stats.last_down_time_usecs(), 400 * kUsecsPerSec);
  EXPECT_DOUBLE_EQ(Utils::AverageUptime5Min(stats), 300.0);
  EXPECT_DOUBLE_EQ(Utils::AverageUptime1Week(stats), 300.0);

  Utils::UpdateConstituentStats(6, true, &stats, 500 * kUsecsPerSec);
  Utils::UpdateConstituentStats(6, false, &stats, 560 * kUsecsPerSec);
  EXPECT_NEAR(stats.total_up_time_secs_5_min(), 147.859, 1e-3);
  EXPECT_NEAR(stats.total_up_count_5_min(), 1.29286, 1e-5);
  EXPECT_NEAR(Utils::AverageUptime5Min(stats), 114.366, 1e-3);
  EXPECT_NEAR(stats.total_up_time_secs_1_hour(), 330.818, 1e-3);
  EXPECT_NEAR(stats.total_up_count_1_hour(), 1.90273, 1e-5);
  EXPECT_NEAR(Utils::AverageUptime1Hour(stats), 173.865, 1e-3);
  EXPECT_GT(Utils::AverageUptime1Day(stats), Utils::AverageUptime1Hour(stats));
}

TEST(ConstituentStatsTest, EventTimesAndShortPeriods) {
  ConstituentStatsProto stats;
  // A down event without an up event changes nothing.
  Utils::UpdateConstituentStats(1, false, &stats, 10 * kUsecsPerSec);
  EXPECT_EQ(stats.ByteSizeLong(), 0u);

  // Less than a second up counts as one second.
  Utils::UpdateConstituentStats(1, true, &stats, 10 * kUsecsPerSec);
  Utils::UpdateConstituentStats(1, false, &stats, 10 * kUsecsPerSec + 200000);
  EXPECT_DOUBLE_EQ(stats.total_up_time_secs_5_min(), 1.0);

  // A clock that went back: the event lands 1 usec after the stored times,
  // and a decay over less than a second decays as over one second.
  const int64_t last_down = stats.last_down_time_usecs();
  Utils::UpdateConstituentStats(2, true, &stats, 0);
  EXPECT_EQ(stats.last_up_time_usecs(), last_down + 1);
  Utils::UpdateConstituentStats(2, false, &stats, 5);
  EXPECT_EQ(stats.last_down_time_usecs(), last_down + 2);
  const double weight = std::pow(10.0, -1.0 / 300.0);
  EXPECT_NEAR(stats.total_up_count_5_min(), weight + 1.0, 1e-12);
  EXPECT_NEAR(stats.total_up_time_secs_5_min(), weight + 1.0, 1e-12);
}

TEST(ConstituentStatsTest, SessionIdsNeverGoBack) {
  ConstituentStatsProto stats;
  Utils::UpdateConstituentStats(7, true, &stats, 100 * kUsecsPerSec);
  const std::string before = stats.SerializeAsString();
  Utils::UpdateConstituentStats(7, true, &stats, 200 * kUsecsPerSec);  // not newer
  Utils::UpdateConstituentStats(3, true, &stats, 200 * kUsecsPerSec);  // older
  Utils::UpdateConstituentStats(8, false, &stats, 200 * kUsecsPerSec);  // other session
  EXPECT_EQ(stats.SerializeAsString(), before);

  // Up times stored without a session id: a down event has nothing to match.
  ConstituentStatsProto no_session;
  no_session.set_last_up_time_usecs(kUsecsPerSec);
  Utils::UpdateConstituentStats(0, false, &no_session, 100 * kUsecsPerSec);
  EXPECT_FALSE(no_session.has_last_down_time_usecs());
}

TEST(ConstituentStatsTest, LookupCopy) {
  ConstituentStatsProto stats;
  Utils::UpdateAverageUptime(&stats, 100 * kUsecsPerSec);  // never up: nothing
  EXPECT_EQ(stats.ByteSizeLong(), 0u);

  // Still up: the running period is added to the copy.
  Utils::UpdateConstituentStats(1, true, &stats, 100 * kUsecsPerSec);
  ConstituentStatsProto running = stats;
  Utils::UpdateAverageUptime(&running, 160 * kUsecsPerSec);
  EXPECT_DOUBLE_EQ(Utils::AverageUptime5Min(running), 60.0);

  // Down: the copy decays and counts one more, adding no time.
  Utils::UpdateConstituentStats(1, false, &stats, 400 * kUsecsPerSec);
  ConstituentStatsProto down = stats;
  Utils::UpdateAverageUptime(&down, 700 * kUsecsPerSec);
  EXPECT_NEAR(down.total_up_time_secs_5_min(), 30.0, 1e-9);
  EXPECT_NEAR(down.total_up_count_5_min(), 1.1, 1e-9);
  EXPECT_EQ(Utils::AverageUptime1Week(ConstituentStatsProto()), -1.0);
  ConstituentStatsProto zero_week = down;
  zero_week.set_total_up_count_1_week(0);
  EXPECT_EQ(Utils::AverageUptime1Week(zero_week), -1.0);
}

}  // namespace
}  // namespace velantra::tolvane
