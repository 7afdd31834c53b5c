/*
 * Runs the interface queries against a fake node tree copied from test data, so that sysfs, procfs
 * and ifcfg reads meet plain files which a test can rewrite or delete halfway. Route listings come
 * from golden output through a fake executor, except in one test that sets up a real bond0 in a
 * network namespace. The queries return a value and an Err together, and many checks pin both,
 * because the value beside an error differs from one failure to another. The name and MAC parsing
 * tests need no node and so use no fixture.
 */
#include "util/netutils/interface.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/netutils/netutils_testing.h"
#include "util/utils/exec_utils.h"
#include "util/utils/testing/fake_exec.h"
#include "util/utils/testing/netns_testing.h"

namespace velantra::netutils {
namespace {

const std::string kTestData = NETUTILS_TESTDATA;

class InterfaceStateTest : public ::testing::Test {
 protected:
  // The scope is a member and is therefore built before this runs. Without overwrite_existing, the
  // copy would fail on the first file already present under the root.
  void SetUp() override {
    std::filesystem::copy(kTestData + "/node", scope_.root(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  utils::testing::FakeExecScope scope_;
};

TEST_F(InterfaceStateTest, BondingAttributesFromTheFakeSysfs) {
  // The readers share one signature, so a plain function pointer lets one loop cover them.
  struct Case {
    std::pair<int, Err> (*read)(const std::string&);
    const char* iface;
    int want;
  } cases[] = {
      {GetLocalNodeBondingMode, "bond0", 4},          {GetLocalNodeBondingMode, "bond1", 1},
      {GetLocalNodeBondingXmitHashPolicy, "bond0", 1}, {GetLocalNodeLacpRate, "bond0", 1},
      {GetLocalNodeLacpRate, "bond1", 0},             {GetLocalNodeMtu, "bond0", 9000},
      {GetLocalNodeMtu, "bond1", 1500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.iface), (std::pair<int, Err>{c.want, {}})) << c.iface;
  }
  // The value beside an error is not uniform: a non-bond or an empty mode file gives -1, while an
  // unparsable number or an unknown interface's MTU gives 0. Since 0 is also a valid result, as
  // for bond1's LACP rate, only the Err tells success from failure.
  EXPECT_EQ(GetLocalNodeBondingMode("eth0").second.text(), "eth0 is not a bond interface");
  EXPECT_EQ(GetLocalNodeBondingMode("eth0").first, -1);
  scope_.WriteNodeFile("/sys/class/net/bond0/bonding/mode", "");
  EXPECT_EQ(GetLocalNodeBondingMode("bond0"),
            (std::pair<int, Err>{-1, Err("Could not read bonding mode. \n")}));
  scope_.WriteNodeFile("/sys/class/net/bond0/bonding/mode", "802.3ad x\n");
  EXPECT_EQ(GetLocalNodeBondingMode("bond0").first, 0);
  EXPECT_TRUE(GetLocalNodeBondingMode("bond0").second);
  EXPECT_EQ(GetLocalNodeMtu("eth7").first, 0);
  EXPECT_TRUE(GetLocalNodeMtu("eth7").second);
}

TEST_F(InterfaceStateTest, BondNamesAreWholeTokens) {
  EXPECT_TRUE(IsBondInterface("bond10"));
  EXPECT_TRUE(IsBondInterface("bond0"));
  // With bond10 as the sole master, "bond1" is a prefix of it, "ond1" a substring and "bond.*" a
  // pattern that matches it. Each would pass a looser search than a whole-name comparison.
  scope_.WriteNodeFile("/sys/class/net/bonding_masters", "bond10\n");
  EXPECT_FALSE(IsBondInterface("bond1")) << "bond1 is not bond10";
  EXPECT_FALSE(IsBondInterface("ond1"));
  EXPECT_FALSE(IsBondInterface("bond.*"));
  // A missing masters file means there are no bonds; the bool result has no room for an error.
  std::filesystem::remove(scope_.root() + "/sys/class/net/bonding_masters");
  EXPECT_FALSE(IsBondInterface("bond10"));
}

TEST_F(InterfaceStateTest, ActiveSlaveFromProcfs) {
  EXPECT_EQ(GetLocalNodeBondingActiveSlave("bond1"), (std::pair<std::string, Err>{"eth2", {}}));
  // A bond without an active slave is a success with an empty name; bond7 below fails instead.
  EXPECT_EQ(GetLocalNodeBondingActiveSlave("bond0"), (std::pair<std::string, Err>{"", {}}));
  EXPECT_TRUE(GetLocalNodeBondingActiveSlave("bond7").second);
}

TEST_F(InterfaceStateTest, GatewayFromTheRouteListing) {
  scope_.exec().LoadGolden(kTestData + "/ip_route.golden");
  EXPECT_EQ(GetLocalNodeGateway("bond0"), (std::pair<std::string, Err>{"10.1.1.1", {}}));
  // Here the listing was obtained but yields no gateway, which has its own text; for bond9 the
  // command itself fails.
  EXPECT_EQ(GetLocalNodeGateway("bond1").second.text(),
            "Could not find current primary bond gateway.");
  EXPECT_TRUE(GetLocalNodeGateway("bond9").second.text().starts_with("Failed to execute"));
}

TEST(InterfaceStateRealTest, GatewayOfARealRouteInANamespace) {
  const std::string skip = utils::testing::RunInNetns([] {
    ASSERT_TRUE(testing::MakeVethBond0({{"route", "add", "default", "via", "10.1.1.1", "dev", "bond0"}}));
    EXPECT_EQ(GetLocalNodeGateway("bond0"), (std::pair<std::string, Err>{"10.1.1.1", {}}));
  });
  // RunInNetns returns a reason when the body could not be run, and an empty string otherwise.
  if (!skip.empty()) GTEST_SKIP() << skip;
}

TEST(InterfaceNamesTest, Table) {
  struct Case {
    const char* in;
    const char* name;
    int32_t vlan;
  } cases[] = {{"bond0.10", "bond0", 10}, {"eth1", "eth1", 0}, {"10", "", 10},
               {"bond0.x", "bond0", 0},   {"a.b.c", "a", 0},   {"", "", 0}};
  // A suffix that is no number gives VLAN 0 but keeps the name, as in "bond0.x". A second dot also
  // gives 0, and the name ends at the first one: "a.b.c" is ("a", 0).
  for (const auto& c : cases) {
    EXPECT_EQ(GetIfaceNameAndVlanId(c.in), (std::pair<std::string, int32_t>{c.name, c.vlan}))
        << c.in;
  }
  EXPECT_TRUE(IsVlanInterface("bond0.10"));
  EXPECT_FALSE(IsVlanInterface("bond0"));
  // The six octets are read as one big-endian number, so a 1 in the fifth octet is 1 * 256.
  EXPECT_EQ(ConvertMacToInt64("00:00:00:00:01:00"), 256);
  EXPECT_EQ(ConvertMacToInt64("b8:59:9f:00:00:02"), 0xb8599f000002);
  // "0x12" and " 12" are here because the C number parsers would accept a hex prefix or leading
  // blanks.
  for (const char* bad : {"zz:00", "", "0x12", " 12"}) EXPECT_EQ(ConvertMacToInt64(bad), -1) << bad;
}

TEST_F(InterfaceStateTest, VlanFilesOfAParentOrOfAll) {
  // Only ifcfg-bond0.100 qualifies: the others have no VLAN id, an id that is no number, a further
  // suffix, or a bridge as parent.
  for (const char* f : {"ifcfg-bond0", "ifcfg-bond0.100", "ifcfg-bond0.abc",
                        "ifcfg-bond0.100.orig", "ifcfg-br0.100"}) {
    scope_.WriteNodeFile(std::string("/etc/sysconfig/network-scripts/") + f, "");
  }
  EXPECT_EQ(GetVlanConfigFiles("").first, std::vector<std::string>{"ifcfg-bond0.100"});
  EXPECT_EQ(GetVlanConfigFiles("bond0").first, std::vector<std::string>{"ifcfg-bond0.100"});
  EXPECT_TRUE(GetVlanConfigFiles("bond1").first.empty());
  std::filesystem::remove_all(scope_.root() + "/etc/sysconfig/network-scripts");
  EXPECT_TRUE(GetVlanConfigFiles("").second) << "a missing directory is an error, not a stop";
}

}  // namespace
}  // namespace velantra::netutils
