/*
 * Checks that address, MTU and IPv6 changes edit the interface files and sysctl.conf as expected
 * and restart interfaces only when due. The tests write node files, set the fake's answers for
 * external programs, call the function under test, then compare file text and recorded command
 * lines. Recorded runs pile up within a test, so ClearRuns separates later steps from earlier
 * ones.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/netutils/ip_utils.h"
#include "util/netutils/netutils_testing.h"
#include "util/utils/file_util.h"
#include "util/utils/net_probe.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::netutils {
namespace {

const std::string kSudo = testing::kSudoPrefix;

class AddressingTest : public testing::NodeNetTest {
 protected:
  void SetUp() override {
    NodeNetTest::SetUp();
    // Gives sysctl a default answer without a failure status; a test that wants a failure sets its
    // own later.
    fake_.AnswerProgram("/usr/sbin/sysctl", {});
  }
  int Restarts(const std::string& dev) {
    int n = 0;
    // Compares whole lines, so a restart of bond0.20 is not counted for bond0; the comparison
    // binds before +=, adding 1 per match.
    for (const auto& l : fake_.CommandLines()) n += l == kSudo + "/usr/sbin/ifup " + dev + " --force";
    return n;
  }
};

TEST_F(AddressingTest, RestartOnlyWhenTheFileChangedOrACheckpointWasLeft) {
  const IpInfo ip{"10.0.0.5", "24", "10.0.0.1"};
  Write("bond0", "DEVICE=bond0\nBOOTPROTO=none\nIPADDR=10.0.0.5\nPREFIX=24\nGATEWAY=10.0.0.1\n");
  EXPECT_EQ(AssignIpToInterface("bond0", ip, true), (std::pair<bool, Err>{false, {}}));
  EXPECT_EQ(Restarts("bond0"), 0);

  // A restart that failed before left its checkpoint: the file is unchanged,
  // the interface is restarted anyway.
  scope_.WriteNodeFile(RestartCheckpointPath("bond0"), "");
  EXPECT_EQ(AssignIpToInterface("bond0", ip, false), (std::pair<bool, Err>{false, {}}))
      << "no restart when not asked";
  EXPECT_EQ(AssignIpToInterface("bond0", ip, true), (std::pair<bool, Err>{true, {}}));
  EXPECT_EQ(Restarts("bond0"), 1);
  EXPECT_FALSE(utils::FileExists(RestartCheckpointPath("bond0")));

  // This file lacks the address lines, so the call has to change it and restart without a
  // checkpoint.
  Write("bond0.20", "DEVICE=bond0.20\n");
  fake_.ClearRuns();
  EXPECT_EQ(AssignIpToInterface("bond0.20", ip, true), (std::pair<bool, Err>{true, {}}));
  EXPECT_EQ(Restarts("bond0.20"), 1);
  EXPECT_EQ(AssignIpToInterface("eth9", ip, true).second.text(),
            "IfCfg file for eth9 does not exist.\n");
}

TEST_F(AddressingTest, ABridgedBondsAddressMovesToItsBridge) {
  utils::SetInterfaceBridgeForTesting("bond0", "br0");
  scope_.WriteNodeFile("/sys/class/net/br0/type", "1\n");
  Write("bond0", "DEVICE=bond0\nBOOTPROTO=none\nIPADDR=10.0.0.5\nPREFIX=24\n");
  Write("br0", "DEVICE=br0\n");
  fake_.AnswerProgram("/usr/bin/ovs-vsctl", {.output = "bond0"});
  auto [restarted, err] = AssignIpToInterface("bond0", {"10.0.0.9", "24", "10.0.0.1"}, true);
  EXPECT_FALSE(err) << err.text();
  EXPECT_TRUE(restarted);
  EXPECT_EQ(Read("br0"), "DEVICE=br0\nBOOTPROTO=none\nIPADDR=10.0.0.9\nPREFIX=24\nGATEWAY=10.0.0.1\n");
  // The bond keeps BOOTPROTO=none but loses IPADDR and PREFIX, so the address is left on br0
  // alone.
  EXPECT_EQ(Read("bond0"), "DEVICE=bond0\nBOOTPROTO=none\n\n");
  EXPECT_EQ(Restarts("br0"), 1);
  EXPECT_EQ(Restarts("bond0"), 1);

  // The bridge failing to restart is only logged; the bond is still done.
  fake_.ClearRuns();
  fake_.AnswerProgram("/usr/sbin/ifup", {.exit_status = 1});
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/ifup", "bond0", "--force"}, {});
  auto [again, err2] = AssignIpToInterface("bond0", {"10.0.0.7", "24", "10.0.0.1"}, true);
  EXPECT_FALSE(err2) << err2.text();
  EXPECT_TRUE(again);
}

TEST_F(AddressingTest, MtuOnABridgedBondAndIpv6KeptOffWithoutAShell) {
  utils::SetInterfaceBridgeForTesting("bond0", "br0");
  Write("bond0", "DEVICE=bond0\n");
  Write("br0", "DEVICE=br0\n");
  scope_.WriteNodeFile("/etc/sysctl.conf", "# kernel settings\nvm.swappiness=10\n");
  ASSERT_FALSE(ConfigureMtu("bond0", "9000", true));
  EXPECT_EQ(Read("bond0"), "DEVICE=bond0\nMTU=9000\n");
  EXPECT_EQ(Read("br0"), "DEVICE=br0\nMTU=9000\n");
  EXPECT_EQ(Restarts("bond0"), 1);
  const auto lines = fake_.CommandLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      kSudo + "/usr/sbin/sysctl -w net.ipv6.conf.bond0.disable_ipv6=1"),
            lines.end());
  // Looks through all recorded commands, so an edit of sysctl.conf by way of bash or sed would
  // show up here.
  for (const auto& l : lines) {
    EXPECT_EQ(l.find("bash"), std::string::npos) << l;
    EXPECT_EQ(l.find("sed"), std::string::npos) << l;
  }
  // The setting is appended after an extra newline, which leaves a blank line when the file
  // already ends in one.
  const std::string appended =
      "# kernel settings\nvm.swappiness=10\n\nnet.ipv6.conf.bond0.disable_ipv6=1\n";
  EXPECT_EQ(utils::ReadFile("/etc/sysctl.conf").first, appended);

  // Again: the setting is there, nothing is written; the opposite value is
  // replaced in place.
  fake_.ClearRuns();
  // The first argument is the line wanted, the second the opposite one to replace.
  makeIpv6RulePermanent("net.ipv6.conf.bond0.disable_ipv6=1", "net.ipv6.conf.bond0.disable_ipv6=0");
  EXPECT_TRUE(fake_.Runs().empty());
  makeIpv6RulePermanent("net.ipv6.conf.bond0.disable_ipv6=0", "net.ipv6.conf.bond0.disable_ipv6=1");
  EXPECT_EQ(utils::ReadFile("/etc/sysctl.conf").first,
            "# kernel settings\nvm.swappiness=10\n\nnet.ipv6.conf.bond0.disable_ipv6=0\n");
}

TEST_F(AddressingTest, Ipv6ToggleKeysAndRefusedNames) {
  scope_.WriteNodeFile("/etc/sysctl.conf", "");
  ASSERT_FALSE(toggleIPv6OnInterface("bond0.100", true));
  // sysctl separates key parts with dots, so the dot in a VLAN name is written as a slash:
  // bond0.100 becomes bond0/100.
  EXPECT_EQ(fake_.CommandLines().front(),
            kSudo + "/usr/sbin/sysctl -w net.ipv6.conf.bond0/100.disable_ipv6=1");
  EXPECT_EQ(utils::ReadFile("/etc/sysctl.conf").first, "\nnet.ipv6.conf.bond0/100.disable_ipv6=1\n");
  fake_.ClearRuns();
  // Names with shell characters or a blank must be refused before a command runs, which the empty
  // run log confirms.
  for (const char* bad : {"eth0;reboot", "a|b", "x&y", "e\\1", "bond0 .1", "$(id)"}) {
    EXPECT_TRUE(toggleIPv6OnInterface(bad, true).text().starts_with("Invalid interface name"))
        << bad;
  }
  EXPECT_TRUE(fake_.Runs().empty());
  fake_.AnswerProgram("/usr/sbin/sysctl", {.exit_status = 255});
  EXPECT_EQ(toggleIPv6OnInterface("eth1", false).text(),
            "Unable to toggle ipv6 on interface. ifName = eth1,disable = false");
}

}  // namespace
}  // namespace velantra::netutils
