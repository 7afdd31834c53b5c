/*
 * Pins the commands that restarts and flushes issue, and the ifcfg text that address updates
 * leave, using a fake executor and a node root in place of real interfaces. Command lists are
 * compared whole, so an extra, missing or reordered command fails a test. Failures are staged by
 * giving a program a canned answer with a nonzero exit status. Where a test has several stages,
 * ClearRuns separates them, so that each comparison sees only its own commands.
 */
#include "util/netutils/ip_utils.h"
#include "util/netutils/netutils_testing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/utils/file_util.h"
#include "util/utils/net_probe.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::netutils {
namespace {

const std::string kSudo = testing::kSudoPrefix;

class RestartTest : public testing::NodeNetTest {
 protected:
  // Takes the path without the scope's root, unlike the expected command lines, which spell it out
  // through r_.
  bool Checkpoint(const std::string& iface) {
    return utils::FileExists(RestartCheckpointPath(iface));
  }
  // The base fixture is constructed first, so scope_ is ready when this initializer reads it.
  const std::string r_ = scope_.root();
};

TEST_F(RestartTest, DownAndUpCommandLines) {
  ASSERT_FALSE(BringNetworkInterfaceDown("bond0", true));
  ASSERT_FALSE(BringNetworkInterfaceUp("bond0", false));
  EXPECT_EQ(fake_.CommandLines(), (std::vector<std::string>{kSudo + "/usr/sbin/ifdown bond0 --force",
                                                            kSudo + "/usr/sbin/ifup bond0"}));
  // Cleared so that the empty list below speaks for the refused call alone.
  fake_.ClearRuns();
  EXPECT_EQ(BringNetworkInterfaceUp("", true).text(), "Input interface is empty");
  EXPECT_TRUE(fake_.Runs().empty());
}

TEST_F(RestartTest, ResetUnderItsCheckpoint) {
  ASSERT_FALSE(ResetInterface("bond0"));
  // The order is the point: the checkpoint is made before ifdown and removed only after ifup.
  EXPECT_EQ(fake_.CommandLines(),
            (std::vector<std::string>{
                kSudo + "/usr/bin/touch " + r_ + "/home/velantra/data/kavix/bond0",
                kSudo + "/usr/sbin/ifdown bond0 --force", kSudo + "/usr/sbin/ifup bond0 --force",
                kSudo + "/bin/rm --one-file-system -f " + r_ + "/home/velantra/data/kavix/bond0"}));
  EXPECT_FALSE(Checkpoint("bond0"));

  // Only ifup is made to fail, so touch and ifdown have already run when ResetInterface returns,
  // and the rm is not reached.
  fake_.AnswerProgram("/usr/sbin/ifup", {.output = "Device bond0 does not seem to be present",
                                         .exit_status = 1});
  Err e = ResetInterface("bond0");
  EXPECT_TRUE(e.text().starts_with("Failed to execute [" + kSudo + "/usr/sbin/ifup bond0 --force]"))
      << e.text();
  EXPECT_TRUE(Checkpoint("bond0")) << "a failed restart leaves its checkpoint";

  fake_.ClearRuns();
  // The slashes fail the name check, which comes before the touch.
  EXPECT_TRUE(ResetInterface("../../etc"));
  EXPECT_TRUE(fake_.Runs().empty()) << "no path is built from a bad name";
}

TEST_F(RestartTest, BondRestartTakesItsBridgedVlansDownAndUpAround) {
  scope_.WriteNodeFile("/sys/class/net/br0.10/type", "1\n");
  scope_.WriteNodeFile("/sys/class/net/br0.20/type", "1\n");
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/bin/ovs-vsctl", "list-ifaces", "br0.10"},
               {.output = "bond0.10"});
  // br0.20 holds bond0.200, of which "bond0.20" is a mere prefix. A substring match would take
  // bond0.20 for bridged; the expected list has the query for br0.20 but no ifdown after it.
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/bin/ovs-vsctl", "list-ifaces", "br0.20"},
               {.output = "bond0.200"});
  utils::SetInterfaceBridgeForTesting("bond0.10", "br0.10");
  utils::SetInterfaceBridgeForTesting("bond0.20", "br0.20");
  // Shares the letters "bond0" but lacks the dot that marks a VLAN, so its bridge is not even
  // queried.
  utils::SetInterfaceBridgeForTesting("bond01", "br01");
  ASSERT_FALSE(ResetUnderlayingBondInterface("bond0"));
  // bond0.10 goes down before the bond's checkpoint is made and comes up after it is removed, so
  // the checkpoint covers the bond's own restart only.
  EXPECT_EQ(fake_.CommandLines(),
            (std::vector<std::string>{
                kSudo + "/usr/bin/ovs-vsctl list-ifaces br0.10",
                kSudo + "/usr/sbin/ifdown bond0.10 --force",
                kSudo + "/usr/bin/ovs-vsctl list-ifaces br0.20",
                kSudo + "/usr/bin/touch " + r_ + "/home/velantra/data/kavix/bond0",
                kSudo + "/usr/sbin/ifdown bond0 --force", kSudo + "/usr/sbin/ifup bond0 --force",
                kSudo + "/bin/rm --one-file-system -f " + r_ + "/home/velantra/data/kavix/bond0",
                kSudo + "/usr/sbin/ifup bond0.10 --force"}))
      << "bond01 is another bond, not a VLAN of bond0";
}

TEST_F(RestartTest, FlushStopsAtTheFirstFailure) {
  fake_.AnswerProgram("/usr/sbin/ip", {.output = "Device does not exist", .exit_status = 1});
  EXPECT_TRUE(FlushInterfaceAddrs("eth9"));
  // Just the IPv4 command appears, as its failure ends the loop before the IPv6 one.
  EXPECT_EQ(fake_.CommandLines(),
            std::vector<std::string>{kSudo + "/usr/sbin/ip -4 addr flush dev eth9"});
  // A default answer replaces the failing one, so both families run.
  fake_.AnswerProgram("/usr/sbin/ip", {});
  fake_.ClearRuns();
  EXPECT_FALSE(FlushInterfaceAddrs("eth1"));
  EXPECT_EQ(fake_.Runs().size(), 2u);
}

TEST_F(RestartTest, AddressEntriesOfBothFamilies) {
  const std::string file = "/etc/sysconfig/network-scripts/ifcfg-eth1";
  // The first case turns DHCP into a static address and loses PERSISTENT_DHCLIENT, whose new value
  // is empty. The second replaces an IPv6 address. In the third the prefix is missing, so the
  // address entry is removed rather than written without one. The fourth repeats what the file
  // holds and must report no change and leave the text as it was.
  struct Case {
    std::string before;
    IpInfo ip;
    std::string after;
    bool changed;
  } cases[] = {
      {"DEVICE=eth1\nBOOTPROTO=dhcp\nPERSISTENT_DHCLIENT=yes\n",
       {"10.0.0.5", "24", "10.0.0.1", false},
       "DEVICE=eth1\nBOOTPROTO=none\nIPADDR=10.0.0.5\nPREFIX=24\nGATEWAY=10.0.0.1\n", true},
      {"DEVICE=eth1\nBOOTPROTO=none\nIPV6ADDR=fd00::9/64\n", {"fd00::5", "64", "", true},
       "DEVICE=eth1\nBOOTPROTO=none\nIPV6ADDR=fd00::5/64\nIPV6_AUTOCONF=no\n", true},
      {"DEVICE=eth1\nBOOTPROTO=none\nIPV6ADDR=fd00::9/64\nIPV6_AUTOCONF=no\n",
       {"fd00::5", "", "", true}, "DEVICE=eth1\nBOOTPROTO=none\nIPV6_AUTOCONF=no\n\n", true},
      {"DEVICE=eth1\nBOOTPROTO=none\nIPADDR=10.0.0.5\nPREFIX=24\n", {"10.0.0.5", "24", "", false},
       "DEVICE=eth1\nBOOTPROTO=none\nIPADDR=10.0.0.5\nPREFIX=24\n", false},
  };
  for (const auto& c : cases) {
    scope_.WriteNodeFile(file, c.before);
    // Parsed anew after each write, so that params describe this case's file and not the previous
    // one's.
    auto [params, exists] = ParseIfCfgFile("eth1");
    auto [changed, err] = UpdateIpToIfCfgFile("eth1", c.ip, params);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(changed, c.changed) << c.before;
    // The whole text is compared, so the order of entries and blank lines counts too.
    EXPECT_EQ(utils::ReadFile(file).first, c.after) << c.before;
  }
}

}  // namespace
}  // namespace velantra::netutils
