/*
 * Checks the route table numbers by a table of names, the route commands and file updates against
 * a fake ip program, and the replacing of a default route with the real tool inside a network
 * namespace. The fake answers every ip call with success, so those tests compare the recorded
 * command lines in order and the text left in the system network file.
 */
#include "util/netutils/routes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/netutils/netutils_testing.h"
#include "util/utils/exec_utils.h"
#include "util/utils/net_probe.h"
#include "util/utils/testing/netns_testing.h"

namespace velantra::netutils {
namespace {

const std::string kSudo = testing::kSudoPrefix;

TEST(RouteTableTest, Table) {
  // "vlo9" is treated as a loopback name because it contains "lo", and "bond" fails for want of a
  // number. The last row reaches 262144 × 8192 = 2^31 before the base is added, which no longer
  // fits a positive int32.
  struct Case {
    const char* name;
    int32_t base;
    int32_t want;
    const char* err;
  } cases[] = {
      {"bond0", 100, 8292, ""},
      {"bond3", 100, 32868, ""},
      {"lo", 7, 262151, ""},
      {"vlo9", 7, 262151, ""},
      {"2", 5, 16389, ""},
      {"bond0.10", 1, 0, "Invalid interface name bond0.10 Interface can not be VLAN interface.\n"},
      {"eth0", 1, 0, "Invalid name eth0 Cannot convert to route table id.\n"},
      {"bond", 1, 0, "Invalid name bond Cannot convert to route table id.\n"},
      {"bond262143", 8191, static_cast<int32_t>(0x80000000u + 8191), ""},  // low 32 bits
  };
  for (const auto& c : cases) {
    auto [id, err] = CalculateRouteTableId(c.name, c.base);
    EXPECT_EQ(id, c.want) << c.name;
    EXPECT_EQ(err.text(), c.err) << c.name;
  }
}

class RouteTest : public testing::NodeNetTest {
 protected:
  // Answering ip here keeps the tests from changing the routes of the machine they run on.
  void SetUp() override {
    NodeNetTest::SetUp();
    fake_.AnswerProgram("/usr/sbin/ip", {});
  }
  std::string Network() { return utils::ReadFile(KSysconfigNetworkFile).first; }
};

TEST_F(RouteTest, DefaultRouteReplacedFlushedAndKept) {
  scope_.WriteNodeFile(KSysconfigNetworkFile, "NETWORKING=yes\n");
  ASSERT_FALSE(SetDefaultRoute("eth1", "fd00::1", true));
  // The order matters: the route is replaced first, then the cache of the same family is flushed.
  EXPECT_EQ(fake_.CommandLines()[0], kSudo + "/usr/sbin/ip -6 route replace default via fd00::1 dev eth1");
  EXPECT_EQ(fake_.CommandLines()[1], kSudo + "/usr/sbin/ip -6 route flush cache");
  EXPECT_EQ(Network(), "NETWORKING=yes\nIPV6_DEFAULTDEV=eth1\nIPV6_DEFAULTGW=fd00::1\n");

  // With bond0 mapped to br0, both the command and the recorded device must name br0.
  utils::SetInterfaceBridgeForTesting("bond0", "br0");
  fake_.ClearRuns();
  ASSERT_FALSE(SetDefaultRoute("bond0", "10.1.1.1", true));
  EXPECT_EQ(fake_.CommandLines()[0], kSudo + "/usr/sbin/ip route replace default via 10.1.1.1 dev br0");
  EXPECT_EQ(fake_.CommandLines()[1], kSudo + "/usr/sbin/ip -4 route flush cache");
  // The IPv4 keys are appended beside the IPv6 ones, so each family keeps its own default route in
  // the file.
  EXPECT_EQ(Network(), "NETWORKING=yes\nIPV6_DEFAULTDEV=eth1\nIPV6_DEFAULTGW=fd00::1\n"
                       "GATEWAYDEV=br0\nGATEWAY=10.1.1.1\n");
  EXPECT_EQ(SetDefaultRoute("", "10.1.1.1", true).text(), "Dev name is empty\n");
  EXPECT_EQ(SetDefaultRoute("eth1", "", true).text(), "Gateway is empty\n");
}

TEST_F(RouteTest, GatewayFileTable) {
  // In the second row the first GATEWAY line is trimmed and rewritten, while the later duplicate
  // keeps 10.0.0.8. The third row shows appended keys, device first.
  struct Case {
    std::string before;
    GatewayInfo info;
    std::string after;
  } cases[] = {
      {"GATEWAY=10.0.0.1\nGATEWAYDEV=bond0\n", {"10.0.0.1", "bond0"},
       "GATEWAY=10.0.0.1\nGATEWAYDEV=bond0\n"},
      {"  GATEWAY=10.0.0.9 \nGATEWAYDEV=bond0\nGATEWAY=10.0.0.8\n", {"10.0.0.1", "bond0"},
       "GATEWAY=10.0.0.1\nGATEWAYDEV=bond0\nGATEWAY=10.0.0.8\n"},
      {"NETWORKING=yes\n", {"10.0.0.1", "bond0"},
       "NETWORKING=yes\nGATEWAYDEV=bond0\nGATEWAY=10.0.0.1\n"},
  };
  for (const auto& c : cases) {
    scope_.WriteNodeFile(KSysconfigNetworkFile, c.before);
    // Clears the log so that the unchanged row can prove that no write command ran.
    fake_.ClearRuns();
    ASSERT_FALSE(UpdateGatewayInfo(false, c.info));
    EXPECT_EQ(Network(), c.after) << c.before;
    if (c.before == c.after) EXPECT_TRUE(fake_.Runs().empty()) << "nothing written";
  }
  EXPECT_FALSE(UpdateGatewayInfo(false, {}));
  // A value carrying a shell separator must be refused.
  EXPECT_TRUE(UpdateGatewayInfo(false, {"10.0.0.1;reboot", "bond0"}));
  const GatewayInfo only_gw{"10.0.0.1", ""};
  EXPECT_EQ(only_gw.ToJson().Write(), "{\n \"gateway\": \"10.0.0.1\"\n}");
}

// Real ip commands change routes here, so they run in a namespace of their own; the test is
// skipped when RunInNetns returns a reason.
TEST(RouteRealTest, DefaultRouteInANamespace) {
  const std::string skip = utils::testing::RunInNetns([] {
    ASSERT_TRUE(testing::MakeVethBond0());
    utils::ExecuteUtils real;
    ASSERT_FALSE(SetDefaultRoute("bond0", "10.1.1.1", false));
    auto shown = real.Execute("/usr/sbin/ip", {"route", "show", "default"});
    // The 29 characters end just after "bond", which leaves the rest of the device name and any
    // further route attributes out of the comparison.
    EXPECT_EQ(shown.output.substr(0, 29), "default via 10.1.1.1 dev bond") << shown.output;
    // The second gateway lies in the same /24 as the veth address, so it is reachable and the old
    // route must be gone afterwards.
    ASSERT_FALSE(SetDefaultRoute("bond0", "10.1.1.254", false));
    shown = real.Execute("/usr/sbin/ip", {"route", "show", "default"});
    EXPECT_EQ(shown.output.find("10.1.1.1 "), std::string::npos) << "replaced, not added";
  });
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace velantra::netutils
