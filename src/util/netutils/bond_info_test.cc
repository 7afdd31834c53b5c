/*
 * Checks bonding options, bond discovery and the choice of the primary bond. The fixture tests
 * copy a sample node into a scratch root, let a fake executor answer commands, write ifcfg files
 * and compare the returned lists or the file text. The last test needs no node and works on lists
 * built by hand. Discovery results are compared as "name:type" texts, so order and primary role
 * are checked together.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "util/netutils/bonds.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::netutils {
namespace {

const std::string kDir = "/etc/sysconfig/network-scripts";

class BondTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(std::string(NETUTILS_TESTDATA) + "/node", scope_.root(),
                          std::filesystem::copy_options::recursive);
    // These programs are passed through instead of getting canned answers, since the tests read
    // back files that the code under test has written.
    for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "/bin/rm"}) fake_.PassThrough(p);
    // Cards eth2 and eth3 (25GbE, one slot) and eth0 (10GbE).
    fake_.LoadGolden(std::string(UTILS_TESTDATA) + "/lshw_physical.golden");
    // One answer serves every ethtool call, so the expected MAC address does not depend on the
    // slave.
    fake_.AnswerProgram("/usr/sbin/ethtool", {.output = "Permanent address: b8:59:9f:00:00:09"});
    utils::CreateDir(kDir);
  }
  void Write(const std::string& dev, const std::string& text) {
    scope_.WriteNodeFile(kDir + "/ifcfg-" + dev, text);
  }
  std::vector<std::string> Names(const std::vector<BondInfoDef>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.BondName + ":" + e.BondType);
    return out;
  }

  // Must be declared before fake_, which refers into it, because members are initialised in the
  // order of declaration.
  utils::testing::FakeExecScope scope_;
  utils::testing::FakeExecutor& fake_ = scope_.exec();
};

TEST_F(BondTest, BondingOptionsByMode) {
  struct Case {
    const char* iface;
    const char* mode;
    const char* policy;
    const char* rate;
    const char* want;
  } cases[] = {
      {"bond1", "1", "3", "1", "\"mode=1 miimon=100\""},
      {"bond1", "6", "", "", "\"mode=6 miimon=100\""},
      {"bond1", "0", "", "", ""},
      {"bond1", "2", "", "", ""},
      {"bond1", "5", "", "", ""},
      {"bond1", "4", "", "", "\"mode=4 xmit_hash_policy=1 lacp_rate=0 miimon=100\""},
      {"bond0", "4", "", "", "\"mode=4 xmit_hash_policy=1 lacp_rate=1 miimon=100\""},
      {"bond1", "4", "2", "1", "\"mode=4 xmit_hash_policy=2 lacp_rate=1 miimon=100\""},
      {"eth0", "4", "2", "1", ""},  // not a bond now
  };
  for (const auto& c : cases) {
    // The bond0 row with blank policy and rate expects rate 1. The default is 0, so that value can
    // only come from the settings of a bond already in mode 4.
    EXPECT_EQ(GenerateBondingOpts(c.iface, c.mode, c.policy, c.rate), c.want)
        << c.iface << " " << c.mode;
  }
  Write("bond1", "DEVICE=bond1\nBONDING_OPTS=\"mode=1 miimon=100\"\n");
  ASSERT_FALSE(ConfigureBondingOpts("bond1", "4", "", ""));
  // The expected text ends in two newlines. The input's final newline leaves an empty last line
  // after splitting, and the rewrite adds one more newline after joining.
  EXPECT_EQ(utils::ReadFile(kDir + "/ifcfg-bond1").first,
            "DEVICE=bond1\nBONDING_OPTS=\"mode=4 xmit_hash_policy=1 lacp_rate=0 miimon=100\"\n\n");
  // The two failures come from different steps: eth0 fails while the options are built, whereas
  // bond0 gets its options and then has no ifcfg file to put them in.
  EXPECT_EQ(ConfigureBondingOpts("eth0", "4", "2", "1").text(), "Bonding opts 4 is not supported.");
  EXPECT_EQ(ConfigureBondingOpts("bond0", "1", "", "").text(), "IfCfg file for bond0 is missing");
}

TEST_F(BondTest, DiscoveryPicksTheBondWithTheFastestSlave) {
  // The 10GbE card goes into bond1 and the 25GbE card into bond0, so bond0 has to win by speed.
  Write("eth0", "DEVICE=eth0\nMASTER=bond1\nSLAVE=yes\n");
  Write("eth3", "DEVICE=eth3\nMASTER=bond0\nSLAVE=yes\n");
  Write("bond0", "DEVICE=bond0\n");
  Write("bond1", "DEVICE=bond1\n");
  Write("bond0.50", "DEVICE=bond0.50\nVLAN=yes\n");
  auto [list, err] = GetBondInfo();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(Names(list), (std::vector<std::string>{"bond0:primary", "bond0.50:undefine",
                                                   "bond1:undefine"}));
  const BondSlaveInfo& s = list[0].BondSlave->at("eth3");
  EXPECT_EQ(s.BondSlavePci, "0000:3b:00.1");
  EXPECT_EQ(s.BondSlaveNicLoc, "0000:3a:00.0/2");
  EXPECT_EQ(s.BondSlaveSpeed, "25GbE");
  EXPECT_EQ(s.BondSlaveMac, "b8:59:9f:00:00:09");
  EXPECT_EQ(list[1].BondSlave, list[0].BondSlave) << "a VLAN carries its bond's slaves";

  // A bond without a file of its own is left out; its fast slave makes none primary.
  std::filesystem::remove(scope_.root() + kDir + "/ifcfg-bond0");
  // The file of eth3 still names bond0, so "25GbE@bond0" still leads the speed list. The name
  // finds no entry, and bond1 stays "undefine".
  auto [left, e2] = GetBondInfo();
  EXPECT_EQ(Names(left), (std::vector<std::string>{"bond1:undefine"}));

  // Equal speeds: the speed texts' byte order decides (bond10 before bond2).
  Write("eth0", "DEVICE=eth0\nMASTER=bond2\n");
  Write("eth3", "DEVICE=eth3\nMASTER=bond10\n");
  Write("eth2", "DEVICE=eth2\nMASTER=bond2\n");
  for (const char* b : {"bond2", "bond10"}) Write(b, std::string("DEVICE=") + b + "\n");
  std::filesystem::remove(scope_.root() + kDir + "/ifcfg-bond1");
  std::filesystem::remove(scope_.root() + kDir + "/ifcfg-bond0.50");
  auto [eq, e3] = GetBondInfo();
  // Two orders meet here. The list goes by number, with bond2 first, while the primary comes from
  // "25GbE@bond10" sorting before "25GbE@bond2" as text.
  EXPECT_EQ(Names(eq), (std::vector<std::string>{"bond2:undefine", "bond10:primary"}));
}

TEST(BondListTest, ChangesAndPrimaryMigration) {
  std::map<std::string, BondSlaveInfo> slaves = {{"eth2", {"0000:3b:00.0", "m", "s/1", "25GbE"}}};
  std::vector<BondInfoDef> prev = {{"bond0", "secondary", slaves}, {"bond1", "primary", slaves}};
  std::vector<BondInfoDef> cur = {{"bond0", "primary", slaves}, {"bond1", "undefine", slaves}};
  EXPECT_FALSE(IsBondInfoChanged(cur, prev)) << "types are not compared";
  auto active = cur;
  // IsActive belongs to the slave comparison, so a switch of the active slave alone counts as a
  // change.
  active[1].BondSlave->at("eth2").IsActive = true;
  EXPECT_TRUE(IsBondInfoChanged(active, prev));
  EXPECT_TRUE(IsBondInfoChanged({cur[0]}, prev));
  AutoMigrateBondType(cur, prev);
  EXPECT_EQ(cur[0].BondType, "secondary");
  EXPECT_EQ(cur[1].BondType, "primary");
  std::vector<BondInfoDef> fresh = {{"bond0", "primary", slaves}, {"bond1", "undefine", slaves}};
  // The earlier primary bond5 no longer exists, so the role stays with the bond discovery marked,
  // and "undefine" turns into "secondary".
  AutoMigrateBondType(fresh, {{"bond5", "primary", slaves}});
  EXPECT_EQ(fresh[0].BondType, "primary");
  EXPECT_EQ(fresh[1].BondType, "secondary");

  EXPECT_EQ(ConvertInterfaceRoleToProto("primary"),
            configs::ClusterConfigProto::kInterfaceRolePrimary);
  EXPECT_EQ(ConvertInterfaceRoleToProto("secondary"),
            configs::ClusterConfigProto::kInterfaceRoleSecondary);
  EXPECT_EQ(ConvertInterfaceRoleToProto("Primary"), std::nullopt);

  // Round trip through text: the inactive flag is not written, yet the slaves read back equal to
  // the ones written.
  BondInfoDef back;
  Json::Value v;
  Json::Reader().parse(cur[1].ToJson().Write(), v);
  back.FromJson(v);
  EXPECT_EQ(back.BondName, "bond1");
  EXPECT_EQ(back.BondSlave, cur[1].BondSlave);
  EXPECT_EQ(cur[1].ToJson().Write().find("isActive"), std::string::npos);
}

}  // namespace
}  // namespace velantra::netutils
