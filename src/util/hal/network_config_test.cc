/*
 * Exercises the network configuration functions against node files and program answers supplied by
 * a FakeExecScope. A test puts text at kNetworkConfigFile, or writes a record there through the
 * real writer, and then asks for the record, the interface names or an update of the active
 * slaves. The fixture prepares the directory and a virtual product model but no configuration
 * file, so the first read of a test that writes none gets the default record.
 */
#include "util/hal/network_config.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/hal/hal_flags.h"
#include "util/hal/platform_interface.h"
#include "util/hal/product_helper.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

// googletest builds a new fixture object for each test, so no test shares scope_ or flags_ with
// another.
class NetworkConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_.exec().AnswerProgram("chown", {});
    // Gives the directory an entry while network_config.json itself stays absent, which
    // DefaultRecordAndRoundTrip needs for its first read.
    scope_.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
    ResetProductModelDBForTesting();
    // A virtual node, selected by its product model: no reads of the hardware.
    scope_.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 101, \"productIsVirtual\": true}");
  }
  void Write(const std::string& text) { scope_.WriteNodeFile(kNetworkConfigFile, text); }
  FakeExecScope scope_;
  // Saves the gflags values on construction and puts them back on destruction. Being declared
  // after scope_, it is destroyed first.
  gflags::FlagSaver flags_;
};

TEST_F(NetworkConfigTest, DefaultRecordAndRoundTrip) {
  auto [info, err] = GetNetworkConfig();
  ASSERT_FALSE(err);
  EXPECT_TRUE(info.BondConfig.AutoBondingEnable);
  EXPECT_EQ(info.IpPreference, 1);
  // Pins the key order and the two kinds of absence: RemovedBondInfo is written as null, while the
  // empty DisableFwLldp leaves no key at all.
  EXPECT_EQ(info.ToJson().Write(),
            "{\n \"networkConfig\": {\n  \"bondInfo\": [],\n  \"removedBondInfo\": null,\n"
            "  \"autoBondingEnable\": true\n },\n \"ipPreference\": 1,\n"
            " \"primaryInterface\": \"\"\n}");

  // The slaves differ in every field, so values swapped between them or between fields would show
  // in the text comparison below.
  netutils::BondInfoDef bond{"bond0", "primary", std::map<std::string, netutils::BondSlaveInfo>{
                                                     {"eth0", {"0000:18:00.0", "aa", "A", "10G", true}},
                                                     {"eth1", {"0000:18:00.1", "bb", "B", "10G", false}}}};
  info.BondConfig.BondInfo = {bond, {"bond1", "secondary", std::nullopt}};
  info.BondConfig.RemovedBondInfo = std::vector<netutils::BondInfoDef>{{"bond9", "secondary", {}}};
  info.BondConfig.AutoBondingEnable = false;
  info.DisableFwLldp = "true";
  info.IpPreference = 2;
  info.PrimaryInterface = "bond0.20";
  ASSERT_FALSE(WriteNetworkConfigIntoJsonFile(info));
  auto [back, berr] = GetNetworkConfig();
  ASSERT_FALSE(berr);
  // Compares the serialized texts, so it covers exactly the members that ToJson writes.
  EXPECT_EQ(back.ToJson().Write(), info.ToJson().Write());
  // The stored "bond0.20" is returned whole, then split at the dot into bond0 and 20. The
  // lower-case getPrimaryIfaceName answers from the bond types instead.
  EXPECT_EQ(GetPrimaryIfaceName(), "bond0.20");
  EXPECT_EQ(GetPrimaryIfaceNameBase(), "bond0");
  EXPECT_EQ(GetPrimaryIfaceVlanId(), 20);
  EXPECT_EQ(getPrimaryIfaceName(), "bond0");
  EXPECT_EQ(GetSecondaryBondName(), std::vector<std::string>{"bond1"});
}

TEST_F(NetworkConfigTest, PrimarySecondaryAndVlanNames) {
  struct Case {
    const char* file;
    const char* primary_bond;
    std::vector<std::string> secondary;
    const char* primary_iface;
  } cases[] = {
      {"{\"networkConfig\": {\"bondInfo\": [{\"bondName\": \"b1\", \"bondType\": \"secondary\"},"
       " {\"bondName\": \"b2\", \"bondType\": \"primary\"}, {\"bondName\": \"b3\","
       " \"bondType\": \"secondary\"}]}, \"primaryInterface\": \"b2.7\"}",
       "b2", {"b1", "b3"}, "b2.7"},
      // A blank primary interface counts as none: the VM's platform answers.
      {"{\"networkConfig\": {\"bondInfo\": []}, \"primaryInterface\": \" \"}", "bond0", {},
       "bond0"},
      // Unreadable files answer the defaults instead of stopping the process.
      {"{\"networkConfig\": {\"bondInfo\": [{\"bondName\": {}}]}}", "bond0", {}, "bond0"},
      {"{\"networkConfig\": {\"bondInfo\": [{\"bondName\": \"b\", \"bondSlave\":"
       " {\"eth0\": {\"isActive\": \"yes\"}}}]}}", "bond0", {}, "bond0"},
      {"{\"ipPreference\": \"one\"}", "bond0", {}, "bond0"},
      {"[", "bond0", {}, "bond0"},
  };
  // Each case overwrites the same file, so a name kept from the first case, such as b2, would fail
  // in the second, which expects bond0.
  for (const auto& c : cases) {
    Write(c.file);
    EXPECT_EQ(getPrimaryIfaceName(), c.primary_bond) << c.file;
    EXPECT_EQ(GetSecondaryBondName(), c.secondary) << c.file;
    EXPECT_EQ(GetPrimaryIfaceName(), c.primary_iface) << c.file;
  }
  Write("{\"primaryInterface\": \"bond0.20\"}");
  // A non-empty group name wins outright. Otherwise the name is interface, dot, VLAN id, with an
  // empty string treated like a missing one. A missing interface takes bond0 from "bond0.20" in
  // the file, and a missing id gives 0, not the file's 20.
  EXPECT_EQ(CreateCompatibleVlanIfaceName("grp1", "bond1", 7), "grp1");
  EXPECT_EQ(CreateCompatibleVlanIfaceName("", "bond1", 7), "bond1.7");
  EXPECT_EQ(CreateCompatibleVlanIfaceName(std::nullopt, std::nullopt, std::nullopt), "bond0.0");
  EXPECT_EQ(CreateCompatibleVlanIfaceName(std::nullopt, "", 30), "bond0.30");
}

TEST_F(NetworkConfigTest, ActiveSlaveNotRecordedLeavesTheFileUnchanged) {
  const std::string file =
      "{\"networkConfig\": {\"bondInfo\": [{\"bondName\": \"bond0\", \"bondType\": \"primary\","
      " \"bondSlave\": {\"eth0\": {}, \"eth1\": {}}}]}}";
  Write(file);
  scope_.WriteNodeFile("/proc/net/bonding/bond0",
                       "Bonding Mode: fault-tolerance (active-backup)\n"
                       "Currently Active Slave: eth7\n");
  scope_.WriteNodeFile("/sys/class/net/bonding_masters", "bond0\n");
  scope_.WriteNodeFile("/sys/class/net/bond0/bonding/mode", "active-backup 1\n");
  auto err = MaybeSetActiveBondSlavesInBondInfo();
  // The bonding status names eth7, which is not among the recorded slaves eth0 and eth1, so the
  // call ends in an error.
  EXPECT_EQ(err.text(), "bond slave eth7 not found in bond0\n");
  // Compared as raw text, so even a rewrite with equal content in another layout would fail here.
  EXPECT_EQ(utils::ReadFile(kNetworkConfigFile).first, file);

  scope_.WriteNodeFile("/proc/net/bonding/bond0",
                       "Bonding Mode: fault-tolerance (active-backup)\n"
                       "Currently Active Slave: eth1\n");
  ASSERT_FALSE(MaybeSetActiveBondSlavesInBondInfo());
  auto [info, rerr] = GetNetworkConfig();
  ASSERT_FALSE(rerr);
  // The input gave neither slave an isActive member; after the update the flag is set on eth1
  // alone, and at() also proves both entries survived.
  EXPECT_FALSE(info.BondConfig.BondInfo[0].BondSlave->at("eth0").IsActive);
  EXPECT_TRUE(info.BondConfig.BondInfo[0].BondSlave->at("eth1").IsActive);
}

}  // namespace
}  // namespace velantra::hal
