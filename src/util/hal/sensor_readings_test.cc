#include "util/hal/sensor_readings.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "open_util/base/log_capture_testing.h"
#include "util/ipmiutils/ipmi_sim_testing.h"
#include "util/utils/testing/netns_testing.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

std::vector<std::string> Sdr(int entity) {
  return {"/usr/bin/sudo", "-n", "/usr/bin/timeout", "--kill-after=5", "60",
          "/usr/bin/ipmitool", "sdr", "entity", std::to_string(entity)};
}

class SensorReadingsTest : public ::testing::Test {
 protected:
  void Fans(const std::string& lines, int exit = 0) { scope_.exec().Answer(Sdr(29), {lines, exit}); }
  void Psus(const std::string& lines, int exit = 0) { scope_.exec().Answer(Sdr(10), {lines, exit}); }
  int Listings() { return static_cast<int>(scope_.exec().Runs().size()); }
  const SensorReadingRow& Row(const char* name) {
    const SensorReadingRow* r = SensorReadingOf(name);
    EXPECT_NE(r, nullptr) << name;
    return *r;
  }
  FakeExecScope scope_;
};

TEST_F(SensorReadingsTest, FanTableEntriesWhetherFoundOrNot) {
  Fans("Fan 1 DutyCycle  | 30h | ok  | 29.1 | 38.42 percent\n"
       "Fan 3 DutyCycle  | 32h | nc  | 29.3 | 90 percent\n"
       "Fan 1 DutyCycle  | 33h | cr  | 29.4 | 1 percent\n"
       "fan 2 DutyCycle  | 34h | ok  | 29.5 | 5 percent\n"
       "Fan 2 DutyCycle x| 35h | ok  | 29.6 | 6 percent\n");
  auto info = ReadFans(*Row("PlatformApollo4200Gen10").fans);
  ASSERT_TRUE(info);
  EXPECT_EQ(Listings(), 1) << "one listing serves every lookup";
  EXPECT_EQ(info->NumOfFan, 14u);
  ASSERT_EQ(info->FanList.size(), 14u);
  // The first of two records with one name; only exact names match.
  EXPECT_EQ(info->FanList[0], (Fan{"Fan 1", "38.42 percent", "OK"}));
  EXPECT_EQ(info->FanList[1], (Fan{"Fan 2", "", ""}));
  EXPECT_EQ(info->FanList[2], (Fan{"Fan 3", "90 percent", "NOK"}));
  for (size_t i = 3; i < 14; ++i) {
    EXPECT_EQ(info->FanList[i], (Fan{"Fan " + std::to_string(i + 1), "", ""}));
  }
}

TEST_F(SensorReadingsTest, PowerSupplyKinds) {
  struct Case {
    const char* platform;
    std::string listing;
    std::vector<Psu> want;
  };
  for (const Case& c : std::vector<Case>{
           // Only the power record: watts without a state.
           {"PlatformSuperServer",
            "PS1 PwrOut | 70h | ns | 10.1 | 120 Watts\n"
            "PS2 Status | 71h | ok | 10.2 | Presence detected\n",
            {{"PS1", "120 Watts", "", ""}, {"PS2", "", "OK", ""}}},
           // The input record's status replaces the status record's.
           {"PlatformGridD52T",
            "PSU0_Status | 70h | ok | 10.1 | Presence detected\n"
            "PSU0_Input  | 71h | cr | 10.1 | 0 Watts\n"
            "PSU1_Status | 72h | ok | 10.2 | Presence detected\n",
            {{"PSU0", "0 Watts", "NOK", ""}, {"PSU1", "", "OK", ""}}},
           // One record gives both; another status still copies the reading.
           {"PlatformK900G4",
            "PSU0_PIN | 70h | ok | 10.1 | 180 Watts\n"
            "PSU1_PIN | 71h | nc | 10.2 | 90 Watts\n",
            {{"PSU0", "180 Watts", "OK", ""}, {"PSU1", "90 Watts", "NOK", ""}}},
           {"PlatformApollo4510Gen10", "PS 3 Output | 70h | ok | 10.3 | 400 Watts\n",
            {{"PS 1", "", "", ""}, {"PS 2", "", "", ""}, {"PS 3", "400 Watts", "OK", ""},
             {"PS 4", "", "", ""}}},
       }) {
    Psus(c.listing);
    auto info = ReadPsus(*Row(c.platform).psus);
    ASSERT_TRUE(info) << c.platform;
    EXPECT_EQ(info->NumOfPsu, c.want.size()) << c.platform;
    EXPECT_EQ(info->PsuList, c.want) << c.platform;
  }
}

TEST_F(SensorReadingsTest, FailedListingIsAbsentAndLoggedOnlyWhereTheClassSaysSo) {
  LogCapture log;
  Fans("", 1);
  Psus("", 1);
  EXPECT_FALSE(ReadFans(*Row("PlatformHaswell").fans));
  EXPECT_FALSE(ReadPsus(*Row("PlatformHaswell").psus));
  EXPECT_EQ(log.Count("Failed to get FAN info via IPMI."), 1);
  EXPECT_EQ(log.Count("Failed to get PSU info via IPMI."), 1);
  // Auriga logs its fans only; the single-record reading never logs.
  log.Clear();
  EXPECT_FALSE(ReadFans(*Row("PlatformAuriga").fans));
  EXPECT_FALSE(ReadPsus(*Row("PlatformAuriga").psus));
  EXPECT_FALSE(ReadFans(*Row("PlatformSuperServer").fans));
  EXPECT_EQ(log.Count("Failed to get FAN info via IPMI."), 1);
  EXPECT_EQ(log.Count("Failed to get PSU info via IPMI."), 0);
  // A short row fails the whole listing: nothing partial.
  Fans("Sys Fan 1A | 30h | ok | 29.1 | 5000 RPM\nSys Fan 1B | 31h | ok\n");
  EXPECT_FALSE(ReadFans(*Row("PlatformHaswell").fans));
  // An empty listing that succeeds: every entry with its slot only, no line.
  log.Clear();
  Fans("");
  auto info = ReadFans(*Row("PlatformHaswell").fans);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->FanList.size(), 6u);
  EXPECT_EQ(info->FanList[5], (Fan{"Fan 3B", "", ""}));
  EXPECT_EQ(log.Count("Failed to get"), 0);
}

TEST_F(SensorReadingsTest, ClassTable) {
  struct Case {
    const char* platform;
    size_t fans;
    const char* firstRecord;
    const char* lastFan;
    size_t psus;
  };
  for (const Case& c : std::vector<Case>{
           {"Platform6029PE1CR12L", 8, "FAN1", "FANB", 2},
           {"PlatformSC119UHTSR1K22HPT", 8, "FAN1", "FAN8", 2},
           {"PlatformSuperServer", 5, "FAN1", "FAN5", 2},
           {"PlatformApollo4200Gen10", 14, "Fan 1 DutyCycle", "Fan 14", 2},
           {"PlatformApollo4510Gen10", 10, "Fan 1 DutyCycle", "Fan 10", 4},
           {"PlatformApolloR2200Gen10", 8, "Fan 1 DutyCycle", "Fan 8", 2},
           {"PlatformAuriga", 8, "Fan1_A", "Fan4_B", 2},
           {"PlatformFujitsuRx2540", 6, "FAN1 SYS", "FAN6 SYS", 2},
           {"PlatformGridD52T", 12, "Fan_SYS0_0", "Fan_SYS1_5", 2},
           {"PlatformHaswell", 6, "Sys Fan 1A", "Fan 3B", 2},
           {"PlatformIvybridge", 6, "Sys Fan 1A", "Fan 3B", 2},
           {"PlatformK900G4", 6, "Fan0", "Fan5", 2},
           {"PlatformR1000WF", 12, "System Fan 1A", "Fan 6B", 2},
           {"PlatformR2000WF", 6, "System Fan 1", "Fan 6", 2},
       }) {
    const auto& row = Row(c.platform);
    ASSERT_TRUE(row.fans && row.psus) << c.platform;
    ASSERT_EQ(row.fans->names.size(), c.fans) << c.platform;
    EXPECT_EQ(row.fans->names.back(), c.lastFan) << c.platform;
    Fans(std::string(c.firstRecord) + " | 30h | ok | 29.1 | 1 RPM\n");
    auto info = ReadFans(*row.fans);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->FanList.front().Rpm, "1 RPM") << c.platform << ": record name";
    EXPECT_EQ(row.psus->slots.size(), c.psus) << c.platform;
  }
  // Microcloud asks nothing.
  const auto& micro = Row("PlatformMicrocloud");
  EXPECT_FALSE(micro.fans || micro.psus);
  EXPECT_EQ(SensorReadingOf("PlatformNoSuch"), nullptr);
}

// A full sensor record and the sensor behind it in the simulator's
// emulation language: a threshold sensor of `entity` whose reading is
// `raw` times `m` in `unit` (18 RPM, 6 Watts); no reading when `raw` < 0.
std::string SensorEmulation(int record, int number, int entity, int type, int unit, int m,
                            int raw, const std::string& name) {
  std::vector<int> b = {record & 0xff, record >> 8, 0x51, 0x01, 0, 0x20, 0x00, number, entity, 1,
                        0x7f, 0x68, type, 0x01, 0, 0, 0, 0, 0, 0, 0x00, unit, 0, 0x00, m, 0,
                        0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0xc0 | static_cast<int>(name.size())};
  for (char c : name) b.push_back(static_cast<unsigned char>(c));
  b[4] = static_cast<int>(b.size()) - 5;
  std::string out = "main_sdr_add 0x20";
  char hex[8];
  for (int v : b) {
    std::snprintf(hex, sizeof hex, " 0x%02x", v);
    out += hex;
  }
  out += "\n";
  if (raw >= 0) {
    out += "sensor_add 0x20 0 " + std::to_string(number) + " " + std::to_string(type) + " 1\n";
    out += "sensor_set_value 0x20 0 " + std::to_string(number) + " " + std::to_string(raw) +
           " 0\n";
  }
  return out;
}

// The readings through the real ipmitool against a simulated BMC whose
// sensors stand where the node's own would be.
TEST(SensorReadingsSimTest, FansAndSuppliesFromTheBmc) {
  utils::testing::FakeExecScope scope;
  std::string skip = utils::testing::RunInNetns([&] {
    const std::string emulation =
        SensorEmulation(1, 0x30, 29, 0x04, 18, 100, 46, "FAN1") +
        SensorEmulation(2, 0x31, 29, 0x04, 18, 100, -1, "FAN2") +
        SensorEmulation(3, 0x40, 10, 0x08, 6, 2, 60, "PS1 PwrOut") +
        SensorEmulation(4, 0x41, 10, 0x08, 6, 2, -1, "PS2 Status");
    ipmiutils::testing::IpmiSim sim;
    const std::string dir = scope.root() + "/sim";
    const std::string missing = sim.Start(dir, "127.0.0.5", "Sim-pw.7", emulation);
    if (!missing.empty()) GTEST_SKIP() << missing;
    // The node's local ipmitool, pointed at the simulator.
    const std::string pw = dir + "/pw", local = dir + "/local-ipmitool";
    std::ofstream(pw) << "Sim-pw.7";
    std::ofstream(local) << "#!/bin/sh\nexec " << sim.ipmitool()
                         << " -I lanplus -H 127.0.0.5 -U admin -f " << pw << " \"$@\"\n";
    std::filesystem::permissions(local, std::filesystem::perms::owner_all);
    scope.exec().PassThrough(ipmiutils::kIpmitool, local);
    LogCapture log;
    auto fans = ReadFans(*SensorReadingOf("PlatformSuperServer")->fans);
    ASSERT_TRUE(fans) << log.text();
    ASSERT_EQ(fans->FanList.size(), 5u);
    EXPECT_EQ(fans->FanList[0], (Fan{"FAN1", "4600 RPM", "OK"}));
    EXPECT_EQ(fans->FanList[1].State, "NOK") << "a sensor without a reading";
    EXPECT_EQ(fans->FanList[2], (Fan{"FAN3", "", ""}));
    auto psus = ReadPsus(*SensorReadingOf("PlatformSuperServer")->psus);
    ASSERT_TRUE(psus);
    EXPECT_EQ(psus->PsuList[0], (Psu{"PS1", "120 Watts", "", ""}));
    EXPECT_EQ(psus->PsuList[1], (Psu{"PS2", "", "NOK", ""}));
    sim.Stop();
    // No BMC: the listing fails and nothing partial comes back.
    gflags::FlagSaver saver;
    FLAGS_ipmi_command_timeout_secs = 2;
    EXPECT_FALSE(ReadFans(*SensorReadingOf("PlatformSuperServer")->fans));
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace velantra::hal
