/*
 * Runs the interface configuration, duplicate-address check and stale-file clean-up against a
 * scratch copy of a node's file tree. Commands go to the fixture's fake executor, so a restart is
 * judged by the recorded ifup line, and the configuration result by the ifcfg text read back
 * afterwards. The command log grows until ClearRuns, so a test with several phases clears it
 * before the phase it wants to count.
 */
#include "util/netutils/net_generic.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "util/netutils/ip_utils.h"
#include "util/netutils/netutils_testing.h"

DECLARE_int32(duplicate_ip_checking_timeout_secs);

namespace velantra::netutils {
namespace {

const std::string kSudo = testing::kSudoPrefix;

class NetConfigTest : public testing::NodeNetTest {
 protected:
  // The testdata tree gives the tests a populated node under the scratch root; a test then
  // overwrites or removes just the parts it cares about.
  void SetUp() override {
    NodeNetTest::SetUp();
    std::filesystem::copy(std::string(NETUTILS_TESTDATA) + "/node", scope_.root(),
                          std::filesystem::copy_options::recursive);
  }
  // Compares whole command lines, so a count for "bond0" does not pick up "bond0.20", and an ifup
  // without --force is not counted.
  int Restarts(const std::string& dev) {
    int n = 0;
    for (const auto& l : fake_.CommandLines()) n += l == kSudo + "/usr/sbin/ifup " + dev + " --force";
    return n;
  }
};

TEST_F(NetConfigTest, StaticRoad) {
  Write("bond0", "DEVICE=bond0\nBONDING_OPTS=\"mode=1 miimon=100\"\n");
  Write("bond0.20", "DEVICE=bond0.20\nVLAN=yes\n");
  // The dotted mask must come out as PREFIX=24, and mode 4 must land in the parent bond0 file, not
  // in that of the VLAN.
  ASSERT_FALSE(ValidateAndConfigureNetwork("bond0.20", "10.0.0.5", "255.255.255.0", "10.0.0.1",
                                           9000, 4, true, false));
  EXPECT_EQ(Read("bond0.20"), "DEVICE=bond0.20\nVLAN=yes\nMTU=9000\nBOOTPROTO=none\n"
                              "IPADDR=10.0.0.5\nPREFIX=24\nGATEWAY=10.0.0.1\n");
  // Only the mode and its own options change: miimon=100 survives from the old option string while
  // mode=1 is replaced.
  EXPECT_EQ(Read("bond0"), "DEVICE=bond0\nBONDING_OPTS=\"mode=4 xmit_hash_policy=1 lacp_rate=1 "
                           "miimon=100\"\nBOOTPROTO=none\n");
  EXPECT_EQ(Restarts("bond0.20"), 1);
  EXPECT_EQ(Restarts("bond0"), 0) << "the bond step runs without restart";

  // Unchanged address: a VLAN interface is still restarted, a bond is not.
  fake_.ClearRuns();
  ASSERT_FALSE(ValidateAndConfigureNetwork("bond0.20", "10.0.0.5", "255.255.255.0", "10.0.0.1", 0,
                                           0, true, false));
  EXPECT_EQ(Restarts("bond0.20"), 1);
  // The file already holds the requested address, and the mask given as "24" equals PREFIX=24, so
  // for a bond no command at all may run.
  Write("bond1", "DEVICE=bond1\nBOOTPROTO=none\nIPADDR=10.0.0.6\nPREFIX=24\n");
  fake_.ClearRuns();
  ASSERT_FALSE(ValidateAndConfigureNetwork("bond1", "10.0.0.6", "24", "", 0, 0, true, false));
  EXPECT_TRUE(fake_.Runs().empty());
}

TEST_F(NetConfigTest, RefusalsBeforeAnyChange) {
  Write("bond1", "DEVICE=bond1\n");
  // Each case pairs a bad address set with an MTU and a mode that would change the file. The
  // untouched file therefore shows that the address checks come before the MTU and bond steps.
  struct Case {
    const char* ip;
    const char* mask;
    const char* gw;
    const char* err;
  } cases[] = {
      {"10.0.0.5", "", "10.0.0.1",
       "Parameter missing. Device 'bond1' IP '10.0.0.5' netmask '' gateway '10.0.0.1'\n"},
      {"10.0.0.5", "24", "127.0.0.1", "gateway IP address is invalid: 127.0.0.1\n"},
      {"10.0.0.5", "255.0.255.0", "", "subnet mask is invalid:  255.0.255.0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateAndConfigureNetwork("bond1", c.ip, c.mask, c.gw, 9000, 4, true, false).text(),
              c.err);
  }
  EXPECT_TRUE(fake_.Runs().empty());
  EXPECT_EQ(Read("bond1"), "DEVICE=bond1\n");
  // Mode 3 has no option string, so the expected message has two spaces where the options would
  // stand.
  EXPECT_EQ(AssignParamsToBond({"bond1", 3}, true).text(), "Bonding opts  is not supported.");
}

TEST_F(NetConfigTest, DhcpRoad) {
  Write("bond1", "DEVICE=bond1\nBOOTPROTO=none\n");
  // An address without a netmask is accepted here because DHCP is on; the address must not reach
  // the file.
  ASSERT_FALSE(ValidateAndConfigureNetwork("bond1", "10.0.0.5", "", "", 0, 0, true, true));
  EXPECT_EQ(Read("bond1"), "DEVICE=bond1\nBOOTPROTO=dhcp\nPERSISTENT_DHCLIENT=yes\n");
  EXPECT_EQ(Restarts("bond1"), 1);
}

TEST_F(NetConfigTest, DuplicateAddresses) {
  fake_.LoadGolden(std::string(UTILS_TESTDATA) + "/probes.golden");
  // The flag is process-wide. The checks up to its reset use EXPECT, which carries on after a
  // failure, so the reset is reached even when one of them fails.
  FLAGS_duplicate_ip_checking_timeout_secs = 3;
  auto [taken, mac] = CheckForDuplicateIp("eth1", "10.9.0.2");
  EXPECT_EQ(taken.text(), "Duplicate IP 10.9.0.2 detected for eth1 with MAC address E2:6A:CF:D2:29:AB");
  EXPECT_EQ(mac, "E2:6A:CF:D2:29:AB");
  EXPECT_FALSE(CheckForDuplicateIp("eth1", "10.9.0.7").first);
  // A check that could not be made refuses the address too.
  auto [unchecked, none] = CheckForDuplicateIp("eth9", "10.9.0.7");
  EXPECT_NE(unchecked.text().find("could not be checked for duplicates"), std::string::npos)
      << unchecked.text();
  EXPECT_EQ(none, "");
  FLAGS_duplicate_ip_checking_timeout_secs = 8;
  EXPECT_EQ(CheckForDuplicateIp("", "10.0.0.1").first.text(),
            "Parameter missing. Device '' IP '10.0.0.1'\n");
}

TEST_F(NetConfigTest, StaleFilesRemovedOrKeptAsBackups) {
  // Only lo, eth0 and eth1 may count as present, so the bonds that came with the copied tree are
  // taken out of sysfs.
  for (const char* i : {"lo", "eth0", "eth1"}) scope_.WriteNodeFile(std::string("/sys/class/net/") + i + "/type", "1\n");
  std::filesystem::remove_all(scope_.root() + "/sys/class/net/bond0");
  std::filesystem::remove_all(scope_.root() + "/sys/class/net/bond1");
  std::filesystem::remove(scope_.root() + "/sys/class/net/bonding_masters");
  for (const char* f : {"lo", "eth0", "eth1", "eth2", "bond9", "eth3.orig"}) Write(f, "");
  fake_.PassThrough("mv", "/usr/bin/mv");
  ASSERT_FALSE(CleanupInterfaceConfigFiles(true, {"eth0"}));
  auto [names, e] = utils::GetFilesList(testing::kNetworkScripts, {}, {});
  // eth2 and bond9 have no device and are moved. eth1 stays although it is not in the keep list,
  // since its device exists, and eth3.orig does not gain a second suffix.
  EXPECT_EQ(names, (std::vector<std::string>{"ifcfg-bond9.orig", "ifcfg-eth0", "ifcfg-eth1",
                                             "ifcfg-eth2.orig", "ifcfg-eth3.orig", "ifcfg-lo"}));
  // A recreated stale file is deleted this time, while the backup left by the first call must
  // survive.
  Write("eth2", "");
  ASSERT_FALSE(CleanupInterfaceConfigFiles(false, {"eth0"}));
  EXPECT_FALSE(utils::FileExists(testing::kNetworkScripts + "/ifcfg-eth2"));
  EXPECT_TRUE(utils::FileExists(testing::kNetworkScripts + "/ifcfg-eth2.orig"));
}

}  // namespace
}  // namespace velantra::netutils
