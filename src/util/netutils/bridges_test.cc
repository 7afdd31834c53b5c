#include "util/netutils/bridges.h"
#include "util/netutils/netutils_testing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::netutils {
namespace {

using utils::testing::FakeAnswer;

const std::string kOvs = "/usr/bin/sudo -n /usr/bin/ovs-vsctl ";
const std::vector<std::string> kList = {"/usr/bin/sudo", "-n", "/usr/bin/ovs-vsctl",
                                        "list-ifaces", "br0"};

class BridgeTest : public testing::NodeNetTest {
 protected:
  void SetUp() override {
    NodeNetTest::SetUp();
    scope_.WriteNodeFile("/sys/class/net/br0/type", "1\n");
  }
  std::vector<std::string> OvsRuns() {
    std::vector<std::string> out;
    for (const auto& l : fake_.CommandLines()) {
      if (l.starts_with(kOvs)) out.push_back(l.substr(kOvs.size()));
    }
    return out;
  }
};

TEST_F(BridgeTest, UnknownBridgeRunsNothing) {
  EXPECT_EQ(GetInterfacesOfBridge("br9").second.text(), "Bridge br9 not found");
  EXPECT_EQ(AddInterfacesToBridge("br9", {"eth5"}).text(), "Bridge br9 not found");
  EXPECT_TRUE(fake_.Runs().empty());
}

TEST_F(BridgeTest, PortsAddedEachTriedAndFailuresRunTogether) {
  fake_.AnswerProgram("/usr/bin/ovs-vsctl", {.output = "no port", .exit_status = 1});
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/bin/ovs-vsctl", "add-port", "br0", "eth6"}, {});
  Err e = AddInterfacesToBridge("br0", {"eth5", "eth6", "eth7"});
  EXPECT_EQ(OvsRuns(), (std::vector<std::string>{"add-port br0 eth5", "add-port br0 eth6",
                                                 "add-port br0 eth7"}));
  EXPECT_EQ(e.text(), "Failed to execute [" + kOvs + "add-port br0 eth5], Error: exit status 1, "
                      "Output: no portFailed to execute [" + kOvs +
                      "add-port br0 eth7], Error: exit status 1, Output: no port");
}

TEST_F(BridgeTest, RestartPutsBackTheDroppedPorts) {
  fake_.AnswerInTurn(kList, {FakeAnswer{.output = "bond0\neth5"}, FakeAnswer{.output = "bond0"}});
  fake_.AnswerProgram("/usr/bin/ovs-vsctl", {});
  ASSERT_FALSE(resetBridgeInterfaceAndMayBeAssignIp("br0", {}, {}, false, true));
  EXPECT_EQ(OvsRuns(), (std::vector<std::string>{"list-ifaces br0", "list-ifaces br0",
                                                 "add-port br0 eth5"}));
  fake_.ClearRuns();
  fake_.AnswerInTurn(kList, {FakeAnswer{.output = "bond0"}});
  ASSERT_FALSE(resetBridgeInterfaceAndMayBeAssignIp("br0", {}, {}, false, true));
  EXPECT_EQ(OvsRuns(), (std::vector<std::string>{"list-ifaces br0", "list-ifaces br0"}));

  fake_.AnswerProgram("/usr/sbin/ifup", {.exit_status = 1});
  EXPECT_EQ(resetBridgeInterfaceAndMayBeAssignIp("br0", {}, {}, false, true).text(),
            "Reset Interface failed with error.\n");
}

TEST_F(BridgeTest, AddressWithoutRestartOnlyChangesTheFile) {
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-br0", "DEVICE=br0\n");
  fake_.AnswerInTurn(kList, {FakeAnswer{.output = "bond0"}});
  auto [params, exists] = ParseIfCfgFile("br0");
  ASSERT_FALSE(resetBridgeInterfaceAndMayBeAssignIp("br0", params, {"10.0.0.5", "24", "10.0.0.1"},
                                                    true, false));
  EXPECT_EQ(utils::ReadFile("/etc/sysconfig/network-scripts/ifcfg-br0").first,
            "DEVICE=br0\nBOOTPROTO=none\nIPADDR=10.0.0.5\nPREFIX=24\nGATEWAY=10.0.0.1\n");
  for (const auto& l : fake_.CommandLines()) {
    EXPECT_EQ(l.find("ifdown"), std::string::npos) << l;
  }
}

}  // namespace
}  // namespace velantra::netutils
