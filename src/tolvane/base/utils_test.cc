/*
 * Checks the static helpers of Utils: integer encoding and checksum headers, uptime statistics,
 * and the answers taken from node scripts and JSON files. Tables of input and expected output are
 * walked by loops that label failures with SCOPED_TRACE. The script and file tests share a fixture
 * that points Utils at a temporary directory, where small bash scripts log each run, so that a
 * test can tell a kept answer from a fresh one. Kept answers must not pass from one test to
 * another, so the fixture installs its settings anew for each test.
 */
#include "tolvane/base/utils.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "open_util/base/adler32.h"
#include "open_util/storage/storage_testing.h"

namespace velantra::tolvane {
namespace {

// Each case goes both ways: the value is stored and its bytes compared, then the expected bytes
// are read back. The low byte comes first, so 5 is 05 followed by seven zero bytes, and INT64_MIN,
// with just its top bit set, ends in 80.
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
  // The 3 bytes of the first piece and the 5 of this one make the required 8. The 80 is the last
  // byte overall, so it becomes the top byte of the value.
  split->Append(std::string("\0\0\0\0\x80", 5));
  int64_t out = 0;
  Utils::ExtractInt64(split, &out);
  EXPECT_EQ(out, INT64_MIN);
}

// Each statement runs in a child process whose stderr is matched against a regular expression,
// hence the escaped parentheses. StoreInt64 takes only an empty buffer, and ExtractInt64 wants
// exactly 8 bytes: both 4 and 9 are refused.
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
  // The layout is 4 marker bytes, the checksum with its low byte first, and 4 marker bytes again,
  // 12 in all, then the body. For checksum 1 the middle bytes are 01 00 00 00.
  std::string h(4, '\x0f');
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(checksum >> (8 * i)));
  return h + std::string(4, '\x0f') + body;
}

uint32_t AdlerOf(const std::string& body) {
  Adler32 adler;
  adler.Accumulate(body.data(), body.size());
  return adler.checksum();
}

// A header is cut only when both markers are in place and the checksum fits the bytes after it. In
// the "value" case 17 bytes go in, the first 12 are removed and 5 remain. Data that fails one of
// these conditions has to come back unchanged, since a stored value may begin with the same bytes
// by chance.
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

// The secure gRPC switch counts only together with test mode: set alone it still reads false, and
// it takes effect once test mode is on too.
TEST(UtilsTest, TestModeSwitches) {
  // Restores the flags at the end, so that test mode does not reach the tests that follow.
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

// On a down event the old totals are multiplied by 10^(-elapsed / window), where elapsed is the
// seconds since the previous down event; then the new period and a count of 1 are added. An
// average is total time over total count, and -1 means that nothing has been counted yet.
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
  // 160 seconds lie between the down events at 400 and 560, so the 5-minute weight is
  // 10^(-160/300) = 0.29286. The time is 300 * 0.29286 + 60 = 147.859, the count 1.29286, and the
  // average their quotient, 114.366.
  EXPECT_NEAR(stats.total_up_time_secs_5_min(), 147.859, 1e-3);
  EXPECT_NEAR(stats.total_up_count_5_min(), 1.29286, 1e-5);
  EXPECT_NEAR(Utils::AverageUptime5Min(stats), 114.366, 1e-3);
  // The 1-hour weight is 10^(-160/3600) = 0.90273, so more of the first period survives: 300 *
  // 0.90273 + 60 = 330.818.
  EXPECT_NEAR(stats.total_up_time_secs_1_hour(), 330.818, 1e-3);
  EXPECT_NEAR(stats.total_up_count_1_hour(), 1.90273, 1e-5);
  EXPECT_NEAR(Utils::AverageUptime1Hour(stats), 173.865, 1e-3);
  // A longer window forgets more slowly, so its average stays nearer to 180, the plain mean of 300
  // and 60.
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
  // The two down events are 2 usecs apart, taken as 1 second, which gives a weight of about
  // 0.99235. The second period is raised to 1 second as well, so time and count come out equal.
  const double weight = std::pow(10.0, -1.0 / 300.0);
  EXPECT_NEAR(stats.total_up_count_5_min(), weight + 1.0, 1e-12);
  EXPECT_NEAR(stats.total_up_time_secs_5_min(), weight + 1.0, 1e-12);
}

// An up event is taken only with a session id above the stored one, and a down event only for the
// stored session. Late or repeated reports therefore leave the statistics as they were.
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
  // 300 seconds after the down event the 5-minute weight is 10^-1. The time becomes 300 * 0.1 = 30
  // and the count 1 * 0.1 + 1 = 1.1.
  Utils::UpdateAverageUptime(&down, 700 * kUsecsPerSec);
  EXPECT_NEAR(down.total_up_time_secs_5_min(), 30.0, 1e-9);
  EXPECT_NEAR(down.total_up_count_5_min(), 1.1, 1e-9);
  EXPECT_EQ(Utils::AverageUptime1Week(ConstituentStatsProto()), -1.0);
  // A stored count of zero has to give -1 like a missing one, not a division by zero.
  ConstituentStatsProto zero_week = down;
  zero_week.set_total_up_count_1_week(0);
  EXPECT_EQ(Utils::AverageUptime1Week(zero_week), -1.0);
}

}  // namespace
}  // namespace velantra::tolvane

namespace velantra::tolvane {
namespace {

using storage::TempDir;
using storage::WriteFileOrDie;

// Fake node scripts and files in a private directory, with short limits.
class NodeHelpersTest : public ::testing::Test {
 protected:
  // Limits of one second keep the tests with hanging scripts short.
  void SetUp() override {
    settings_.script_dirpath = dir_.path();
    settings_.node_id_filepath = dir_.File("node_id.json");
    settings_.cluster_reset_state_filepath = dir_.File("cluster_reset_state.json");
    settings_.cluster_disaggregate_state_filepath = dir_.File("cluster_disaggregate_state.json");
    settings_.primary_interface_timeout_secs = 1;
    settings_.primary_interface_retry_timeout_secs = 1;
    settings_.primary_interface_kill_after_secs = 1;
    settings_.bond_bridge_timeout_secs = 1;
    settings_.ip_preference_timeout_secs = 1;
    Utils::SetNodeHelperSettingsForTest(settings_);
  }
  void TearDown() override { Utils::SetNodeHelperSettingsForTest(NodeHelperSettings()); }

  // A script that counts its runs in NAME.runs, then runs `body`.
  void Script(const std::string& name, const std::string& body) {
    const std::string path = dir_.File(name);
    // $0 is the script's own path, so the log lands beside it. The line is written before `body`
    // runs, which lets a body read its own run number and also counts runs that fail or are
    // stopped.
    WriteFileOrDie(path, "#!/bin/bash\necho run >> \"$0.runs\"\n" + body + "\n");
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
  }
  // A script that has not run has no log; the stream then fails to open and the count is 0.
  int Runs(const std::string& name) {
    std::ifstream in(dir_.File(name + ".runs"));
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  TempDir dir_;
  NodeHelperSettings settings_;
  gflags::FlagSaver flag_saver_;
};

TEST_F(NodeHelpersTest, DefaultsComeFromTheNodeConfiguration) {
  const NodeHelperSettings defaults;
  EXPECT_EQ(defaults.script_dirpath, "/home/velantra/software/trevo/bin");
  EXPECT_EQ(defaults.node_id_filepath, "/home/velantra/data/node_id.json");
  EXPECT_EQ(defaults.cluster_reset_state_filepath, "/home/velantra/data/cluster_reset_state.json");
  EXPECT_EQ(defaults.cluster_disaggregate_state_filepath,
            "/home/velantra/data/cluster_disaggregate_state.json");
  EXPECT_EQ(defaults.primary_interface_timeout_secs, 5);
  EXPECT_EQ(defaults.primary_interface_retry_timeout_secs, 10);
  EXPECT_EQ(FLAGS_command_retry_interval_msecs, 5000);
}

TEST_F(NodeHelpersTest, PrimaryInterfaceScript) {
  FLAGS_command_retry_interval_msecs = 10;
  const struct {
    std::string body;
    std::string expected;
    int runs;
  } kCases[] = {
      {"echo '  eth0  '", "eth0", 1},
      {"echo eth0; exit 3", "", 2},
      // Nothing printed the first time: the retry gives the answer.
      {"[ $(wc -l < \"$0.runs\") -gt 1 ] && echo eth1; exit 0", "eth1", 2},
      // Failing first, fine on the retry.
      {"[ $(wc -l < \"$0.runs\") -gt 1 ] && { echo eth2; exit 0; }; exit 1", "eth2", 2},
      {"exit 0", "", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    // The log of the previous case has to go first, because the expected count and the bodies that
    // test the line count both start from zero. For the "eth1" body the log has 1 line on the
    // first run, which prints nothing, and 2 lines on the second.
    unlink(dir_.File("primary_interface_name.sh.runs").c_str());
    Script("primary_interface_name.sh", c.body);
    EXPECT_EQ(Utils::RunProductHelperAndGetPrimaryInterfaceName(), c.expected);
    EXPECT_EQ(Runs("primary_interface_name.sh"), c.runs);
  }
  // The answer is kept for the process.
  Script("primary_interface_name.sh", "echo eth7");
  // Unlike the direct call in the loop, this one keeps what it got, so replacing the script does
  // not change the second answer.
  EXPECT_EQ(Utils::GetPrimaryInterfaceNameFromProductHelper(), "eth7");
  Script("primary_interface_name.sh", "echo eth8");
  EXPECT_EQ(Utils::GetPrimaryInterfaceNameFromProductHelper(), "eth7");
}

TEST_F(NodeHelpersTest, SlowScriptIsStoppedAtItsLimit) {
  // exec puts sleep in the place of the shell, so the stop at the 1-second limit hits the sleeping
  // process itself and not just its parent.
  Script("get_bond_bridge_mapping.sh", "echo bond0:br0; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  Utils::StringMap bonds, bridges;
  Utils::GetBondBridgeMapping(bonds, bridges);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // What it printed before the limit does not count; the failure is kept.
  EXPECT_TRUE(bonds.empty());
  EXPECT_TRUE(bridges.empty());
  Utils::GetBondBridgeMapping(bonds, bridges);
  EXPECT_EQ(Runs("get_bond_bridge_mapping.sh"), 1);
}

// Pairs are separated by spaces alone and split at the first colon; a piece without a colon is
// skipped. In "bond0:br:x" the bridge is therefore "br:x", and a tab stays part of a name. When a
// bond comes twice, the last bridge wins in `bonds`, while `bridges` keeps an entry for both.
TEST(BondBridgeMappingTest, ParseTable) {
  using Map = Utils::StringMap;
  const struct {
    std::string output;
    Map bonds;
    Map bridges;
  } kCases[] = {
      {"bond0:br0  bond1:br1", {{"bond0", "br0"}, {"bond1", "br1"}},
       {{"br0", "bond0"}, {"br1", "bond1"}}},
      {"bond0 bond1:br1", {{"bond1", "br1"}}, {{"br1", "bond1"}}},
      {"bond0:br0 bond0:br9", {{"bond0", "br9"}}, {{"br0", "bond0"}, {"br9", "bond0"}}},
      {"bond0:br:x", {{"bond0", "br:x"}}, {{"br:x", "bond0"}}},
      {"bond0:br0\tbond1:br1", {{"bond0", "br0\tbond1:br1"}}, {{"br0\tbond1:br1", "bond0"}}},
      {"", {}, {}},
      {" : ", {{"", ""}}, {{"", ""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.output);
    Map bonds, bridges;
    Utils::ParseBondBridgeMapping(c.output, &bonds, &bridges);
    EXPECT_EQ(bonds, c.bonds);
    EXPECT_EQ(bridges, c.bridges);
  }
}

TEST_F(NodeHelpersTest, BridgedBonds) {
  Script("get_bond_bridge_mapping.sh", "echo ' bond0:br0  bond1:br1 '");
  Script("primary_interface_name.sh", "echo bond0");
  EXPECT_EQ(Utils::RunProductHelperAndGetBondBridgeMapping(), "bond0:br0  bond1:br1");
  EXPECT_TRUE(Utils::IsInterfaceBridged("bond0"));
  EXPECT_FALSE(Utils::IsInterfaceBridged("bond2"));
  // This check takes the exact name, so a suffix does not match. The conversions below translate
  // the part before the dot and put the suffix back, which turns "bond0.100" into "br0.100".
  EXPECT_FALSE(Utils::IsInterfaceBridged("bond0.100"));
  EXPECT_FALSE(Utils::IsInterfaceBridged("eth0"));
  EXPECT_EQ(Utils::ConvertPhysicalInterfaceNameToBridgeName("bond1"), "br1");
  EXPECT_EQ(Utils::ConvertPhysicalInterfaceNameToBridgeName("bond0.100"), "br0.100");
  EXPECT_EQ(Utils::ConvertPhysicalInterfaceNameToBridgeName("eth0"), "");
  EXPECT_EQ(Utils::ConvertBridgeNameToPhysicalInterfaceName("br1.7"), "bond1.7");
  EXPECT_EQ(Utils::ConvertBridgeNameToPhysicalInterfaceName("br5"), "");
  // An empty name asks the script, which says bond0; that is bridged, so its bridge comes back. A
  // name without a bridge, such as eth3, is returned as it is.
  EXPECT_EQ(Utils::GetPrimaryInterfaceName(""), "br0");
  EXPECT_EQ(Utils::GetPrimaryInterfaceName("bond1"), "br1");
  EXPECT_EQ(Utils::GetPrimaryInterfaceName("eth3"), "eth3");
  EXPECT_EQ(Runs("get_bond_bridge_mapping.sh"), 2);  // the direct run and one build
}

// 1 is the answer whenever the script fails, hangs or prints no leading number. Trailing text is
// ignored, so "2x" reads as 2, but a failed run does not count even if it printed a valid number.
TEST_F(NodeHelpersTest, IpPreference) {
  const struct {
    std::string body;
    int expected;
  } kCases[] = {
      {"echo 2", 2}, {"echo ' 1 '", 1}, {"echo 2; exit 1", 1}, {"echo v6", 1}, {"echo 2x", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    Script("get_ip_preference.sh", c.body);
    EXPECT_EQ(Utils::RunProductHelperAndGetIpPreference(), c.expected);
  }
  EXPECT_EQ(Utils::ParseIpPreference("99999999999999999999"), 999999999);
  // A preference script that hangs no longer holds the caller.
  Script("get_ip_preference.sh", "exec sleep 30");
  EXPECT_EQ(Utils::RunProductHelperAndGetIpPreference(), 1);
}

// With the first flag on, the preference is fixed at 1, and with the second the address is fixed
// at loopback, both without starting a script. The fixed preference is not kept: once the flags
// are off the script is asked, and its 2 then serves the next call too.
TEST_F(NodeHelpersTest, TestModeAnswers) {
  Script("get_ip_preference.sh", "echo 2");
  Script("primary_interface_name.sh", "echo eth0");
  FLAGS_tolvane_use_actual_ip_in_unit_test_mode = true;
  EXPECT_EQ(Utils::GetIpPreference(), 1);
  FLAGS_tolvane_use_actual_ip_in_unit_test_mode = false;
  FLAGS_tolvane_in_test_mode = true;
  EXPECT_EQ(Utils::GetNonVipIpAddress(), "127.0.0.1");
  EXPECT_EQ(Runs("get_ip_preference.sh"), 0);
  EXPECT_EQ(Runs("primary_interface_name.sh"), 0);
  FLAGS_tolvane_in_test_mode = false;
  EXPECT_EQ(Utils::GetIpPreference(), 2);
  EXPECT_EQ(Utils::GetIpPreference(), 2);
  EXPECT_EQ(Runs("get_ip_preference.sh"), 1);
}

std::shared_ptr<net::NetInterfaceInfo::Interface> V4(const std::string& address) {
  auto interface = std::make_shared<net::NetInterfaceInfo::Interface>();
  interface->ip4_address = net::Ip4Address(address);
  return interface;
}

std::shared_ptr<net::NetInterfaceInfo::Interface> V6(std::vector<std::string> addresses) {
  auto interface = std::make_shared<net::NetInterfaceInfo::Interface>();
  for (const auto& a : addresses) interface->ip6_addresses.emplace_back(net::Ip6Address(a), 64);
  return interface;
}

TEST(NonVipIpAddressTest, InjectedInterfaces) {
  int primary_asked = 0;
  const auto primary = [&primary_asked](std::string name) {
    return [&primary_asked, name] {
      ++primary_asked;
      return name;
    };
  };
  net::NetInterfaceInfo::InterfaceMap map = {
      {"lo", V4("127.0.0.1")},        {"eth0:1", V4("10.0.0.9")},  {"virbr0", V4("192.168.122.1")},
      {"docker0", V4("172.17.0.1")},  {"flannel.1", V4("10.1.0.1")}, {"cni0", V4("10.2.0.1")},
      {"vsa0", V4("10.3.0.1")},       {"eth1", V4("0.0.0.0")},      {"eth0", V4("10.0.0.1")},
  };
  EXPECT_EQ(Utils::SelectNonVipIpAddress(map, 1, primary("eth9")), "10.0.0.1");
  EXPECT_EQ(primary_asked, 0);  // one candidate: no need for the primary
  EXPECT_EQ(Utils::SelectNonVipIpAddress(map, 7, primary("")), "10.0.0.1");  // unknown: IPv4

  // Several candidates: the primary wins whatever the walk order.
  map["asa0"] = V4("10.4.0.1");
  map["eth2"] = V4("10.0.0.2");
  EXPECT_EQ(Utils::SelectNonVipIpAddress(map, 1, primary("eth2")), "10.0.0.2");
  EXPECT_EQ(Utils::SelectNonVipIpAddress(map, 1, primary("eth0")), "10.0.0.1");
  EXPECT_EQ(Utils::SelectNonVipIpAddress(map, 1, primary("asa0")), "10.4.0.1");
  EXPECT_GT(primary_asked, 0);

  // Of eth0's addresses the loopback and link-local ones are skipped and the first one left is
  // taken. The other three interfaces offer nothing usable. With IPv4 preferred this map gives an
  // empty string, since there is no fallback to IPv6.
  net::NetInterfaceInfo::InterfaceMap v6 = {
      {"eth0", V6({"::1", "fe80::1", "2001:db8::1", "2001:db8::2"})},
      {"eth1", V6({"fe80::2"})},
      {"eth0:2", V6({"2001:db8::9"})},
      {"eth3", V6({"::"})},
  };
  EXPECT_EQ(Utils::SelectNonVipIpAddress(v6, 2, primary("")), "2001:db8::1");
  EXPECT_EQ(Utils::SelectNonVipIpAddress(v6, 1, primary("")), "");
  EXPECT_EQ(Utils::SelectNonVipIpAddress({}, 1, primary("")), "");
}

// A missing file, broken JSON, a top level that is no object and a value that is no string all
// read as the not-in-reset state. The file is read on each call, so a rewrite shows at once
// without new settings.
TEST_F(NodeHelpersTest, StateFiles) {
  const struct {
    std::string text;  // empty: no file
    std::string expected;
    bool pre_reboot_or_not_in_reset;
  } kCases[] = {
      {"", "kNotInResetState", true},
      {R"({"resetState": "kPreReboot"})", "kPreReboot", true},
      {R"({"resetState": "kNotInResetState"})", "kNotInResetState", true},
      {R"({"resetState": "kPostReboot"})", "kPostReboot", false},
      {R"({"other": 1})", "kNotInResetState", true},
      {R"({"resetState": 5})", "kNotInResetState", true},
      {R"(["kPreReboot"])", "kNotInResetState", true},
      {"{not json", "kNotInResetState", true},
  };
  const std::string path = dir_.File("cluster_reset_state.json");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    unlink(path.c_str());
    if (!c.text.empty()) WriteFileOrDie(path, c.text);
    // An empty path means the one from the settings, which is the same file here, so both calls
    // must agree.
    EXPECT_EQ(Utils::GetClusterNetworkResetState(""), c.expected);
    EXPECT_EQ(Utils::GetClusterNetworkResetState(path), c.expected);
    EXPECT_EQ(Utils::IsNetwokInPreRebootStateOrNotInResetState(""), c.pre_reboot_or_not_in_reset);
  }
  EXPECT_EQ(Utils::GetClusterDisaggregateState(""), "kNotInDisaggregatedState");
  WriteFileOrDie(dir_.File("cluster_disaggregate_state.json"),
                 R"({"disaggregateState": "kDisaggregating"})");
  EXPECT_EQ(Utils::GetClusterDisaggregateState(""), "kDisaggregating");
  EXPECT_EQ(Utils::GetClusterDisaggregateState(dir_.File("absent.json")),
            "kNotInDisaggregatedState");
}

// Negative, fractional and quoted numbers give -1, the same answer as unreadable text, so a caller
// cannot tell these cases apart.
TEST_F(NodeHelpersTest, NodeId) {
  const struct {
    std::string text;
    int64_t id;
  } kCases[] = {
      {R"({"id": 42})", 42},       {R"({"id": 9223372036854775807})", INT64_MAX},
      {R"({"id": -3})", -1},       {R"({"id": "5"})", -1},
      {R"({"id": 1.5})", -1},      {R"({"name": 5})", -1},
      {"[42]", -1},                {"not json", -1},
      {"", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utils::ParseNodeIdJson(c.text), c.id);
  }
  EXPECT_EQ(Utils::GetCurrentNodeId(), -1);  // no file; kept like any answer
  WriteFileOrDie(dir_.File("node_id.json"), R"({"id": 7})");
  EXPECT_EQ(Utils::GetCurrentNodeId(), -1);
  // Installing the settings drops the kept -1, so the file is read again.
  Utils::SetNodeHelperSettingsForTest(settings_);
  EXPECT_EQ(Utils::GetCurrentNodeId(), 7);
  // A damaged file gives -1 instead of ending the process.
  WriteFileOrDie(dir_.File("node_id.json"), "{\"id\": ");
  Utils::SetNodeHelperSettingsForTest(settings_);
  EXPECT_EQ(Utils::GetCurrentNodeId(), -1);
}

}  // namespace
}  // namespace velantra::tolvane
