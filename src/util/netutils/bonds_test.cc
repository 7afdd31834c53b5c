/*
 * Checks the reading, writing and editing of interface files by comparing the whole text of the
 * file on disk with an expected one, so that line order, blank lines and empty values count too. A
 * fake executor records the commands the code runs and answers them; copy, rename, mode change and
 * removal are passed through, so a write really lands. Tests put a file in place, parse it, hand
 * the parsed parameters to an edit and read the file again. A second fixture adds a canned
 * hardware listing for the calls that accept physical cards alone.
 */
#include "util/netutils/bonds.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/file_util.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::netutils {
namespace {

const std::string kDir = "/etc/sysconfig/network-scripts";

class IfCfgTest : public ::testing::Test {
 protected:
  // Runs before each test. A test that answers one of these programs itself, as the failed rename
  // does, replaces the pass-through for that program.
  void SetUp() override {
    // The root write's copy, rename and mode change run for real (as root).
    for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "/bin/rm"}) fake_.PassThrough(p);
    // Needed up front because some tests create files through AddNewIfCfgFile without a Write
    // before it.
    utils::CreateDir(kDir);
  }
  // Drops the read error, so a file that could not be read shows up as a text mismatch. Tests
  // about absence ask FileExists instead.
  std::string Read(const std::string& dev) { return utils::ReadFile(kDir + "/ifcfg-" + dev).first; }
  void Write(const std::string& dev, const std::string& text) {
    scope_.WriteNodeFile(kDir + "/ifcfg-" + dev, text);
  }

  // Has to stay above fake_: members are initialised in declaration order, and fake_ is a
  // reference obtained from this object.
  utils::testing::FakeExecScope scope_;
  utils::testing::FakeExecutor& fake_ = scope_.exec();
};

// One parameter set with nearly every field filled serves all kinds, so an expected text shows
// both which fields a kind takes and which it ignores. IfCfgPhysicalType, for instance, is given
// an address and an MTU but writes neither, while IfCfgBridgeWithIpType takes the IPv6 address and
// gateway as well.
TEST_F(IfCfgTest, TheTenKindsAreWrittenByteForByte) {
  IfCfgParams p;
  p.Device = "eth2";
  p.Master = "bond0";
  p.Ip4Addr = "10.1.1.5";
  p.Ip4Prefix = "24";
  p.Ip4Gateway = "10.1.1.1";
  p.Ip6Addr = "fd00::5/64";
  p.Ip6Gateway = "fd00::1";
  p.Mtu = "9000";
  p.Type = "OVSPort";
  p.BridgeName = "br0";
  // Empty on purpose of the last kind's text: the key is still written, as "OVS_EXTRA=" with
  // nothing after it.
  p.OvsExtraOption = "";
  p.BootProto = "dhcp";  // not taken: a new file always starts static
  // Not taken either: the kinds that have a ZONE line write "public" whatever is set here.
  p.Zone = "trusted";
  const std::string head = "DEVICE=eth2\n";
  struct Case {
    const char* kind;
    std::string text;
  } cases[] = {
      {"IfCfgPhysicalType",
       head + "BOOTPROTO=none\nUSERCTL=no\nIPV6_AUTOCONF=no\nONBOOT=yes\n"},
      {"IfCfgPhysicalWithIpType",
       head + "BOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\nIPADDR=10.1.1.5\nPREFIX=24\n"
              "GATEWAY=10.1.1.1\nIPV6_AUTOCONF=no\nMTU=9000\n"},
      {"IfCfgBondType",
       head + "BOOTPROTO=none\nTYPE=OVSPort\nUSERCTL=no\nONBOOT=yes\nIPV6_AUTOCONF=no\n"
              "BONDING_OPTS=\"mode=1 miimon=100\"\n"},
      {"IfCfgBondWithIpType",
       head + "BOOTPROTO=none\nTYPE=OVSPort\nUSERCTL=no\nONBOOT=yes\nIPADDR=10.1.1.5\nPREFIX=24\n"
              "GATEWAY=10.1.1.1\nMTU=9000\nIPV6_AUTOCONF=no\nBONDING_OPTS=\"mode=1 miimon=100\"\n"},
      {"IfCfgBondPhysicalType",
       head + "BOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\nIPV6_AUTOCONF=no\nMASTER=bond0\nSLAVE=yes\n"},
      {"IfCfgVlanTaggedType",
       head + "BOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\nZONE=public\nNM_CONTROLLED=no\n"
              "IPV6_AUTOCONF=no\nVLAN=yes\n"},
      {"IfCfgBridgeType",
       head + "TYPE=OVSPort\nDEVICETYPE=ovs\nBOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\n"
              "NM_CONTROLLED=no\nIPV6_AUTOCONF=no\nZONE=public\n"},
      {"IfCfgBridgeWithIpType",
       head + "TYPE=OVSPort\nDEVICETYPE=ovs\nBOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\n"
              "NM_CONTROLLED=no\nZONE=public\nIPADDR=10.1.1.5\nPREFIX=24\nGATEWAY=10.1.1.1\n"
              "IPV6ADDR=fd00::5/64\nIPV6_AUTOCONF=no\nIPV6_DEFAULTGW=fd00::1\n"},
      {"IfCfgBrIntType",
       head + "TYPE=OVSPort\nDEVICETYPE=ovs\nBOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\n"
              "NM_CONTROLLED=no\nZONE=public\n"},
      {"IfCfgVifWithIpType",
       head + "TYPE=OVSPort\nDEVICETYPE=ovs\nBOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\n"
              "NM_CONTROLLED=no\nZONE=public\nIPADDR=10.1.1.5\nPREFIX=24\nMTU=9000\n"
              "IPV6_AUTOCONF=no\nOVS_BRIDGE=br0\nOVS_EXTRA=\n"},
  };
  // The file is not removed between rounds, so from the second kind on this also shows that a new
  // file replaces the old text completely instead of adding to it.
  for (const auto& c : cases) {
    ASSERT_FALSE(AddNewIfCfgFile(c.kind, p)) << c.kind;
    EXPECT_EQ(Read("eth2"), c.text) << c.kind;
  }
  // An unknown kind has to fail before the existing file is touched, so eth2 still holds the text
  // of the last case, index 9.
  EXPECT_EQ(AddNewIfCfgFile("IfCfgNoSuchType", p).text(), "Inavlid template IfCfgNoSuchType\n");
  EXPECT_EQ(Read("eth2"), cases[9].text);
}

// The text mixes the forms a reader has to cope with. The carriage return after bond0 is dropped,
// and " IPADDR = .10.1.1.5. " loses its blanks and outer dots to become 10.1.1.5. The hardware
// address comes from the "#HWADDR" line, not from the plain one. Of two MTU lines the later wins,
// and a line without "=" is passed over.
TEST_F(IfCfgTest, ReadingKnownKeysAsTheFileHoldsThem) {
  Write("bond0",
        "DEVICE=bond0\r\n"
        "BONDING_OPTS=\"mode=4 miimon=100\"\n"
        " IPADDR = .10.1.1.5. \n"
        "#HWADDR=00:11:22:33:44:55\n"
        "HWADDR=66:77:88:99:aa:bb\n"
        "MTU=1500\nMTU=9000\n"
        "UNKNOWN=1\n"
        "no separator\n"
        "ZONE=\n");
  auto [p, exists] = ParseIfCfgFile("bond0");
  ASSERT_TRUE(exists);
  EXPECT_EQ(p.Device, "bond0");
  EXPECT_EQ(p.BondingOpts, "\"mode=4 miimon=100\"");
  EXPECT_EQ(p.Ip4Addr, "10.1.1.5");
  EXPECT_EQ(p.HwAddr, "00:11:22:33:44:55");
  EXPECT_EQ(p.Mtu, "9000");
  EXPECT_FALSE(p.KvMap.contains("HWADDR"));
  EXPECT_FALSE(p.KvMap.contains("UNKNOWN"));
  // Using at() also proves that the key is there: a known key with nothing after "=" is kept with
  // an empty value, whereas an absent key would throw.
  EXPECT_EQ(p.KvMap.at("ZONE"), "");
  EXPECT_EQ(p.KvMap.at("IfCfgPath"), kDir + "/ifcfg-bond0");
  EXPECT_EQ(p.IfCfgPath, kDir + "/ifcfg-bond0");

  // Reading stops at a line of 64 KiB or more.
  Write("eth5", "DEVICE=eth5\nZONE=" + std::string(70000, 'z') + "\nMTU=9000\n");
  // The ZONE line is longer than 65536 bytes, so DEVICE before it is read and MTU after it is not.
  // What was read up to there is still returned.
  auto [longp, e2] = ParseIfCfgFile("eth5");
  EXPECT_EQ(longp.Device, "eth5");
  EXPECT_EQ(longp.Mtu, "");

  // For a missing file even the "IfCfgPath" entry is left out, so the map is completely empty.
  auto [none, missing] = ParseIfCfgFile("eth9");
  EXPECT_FALSE(missing);
  EXPECT_TRUE(none.KvMap.empty());
  EXPECT_EQ(GetIfCfgFileEntry("eth9", "MTU").second.text(), "IfCfg file : eth9 does not exist\n");
  EXPECT_EQ(GetIfCfgFileEntry("bond0", "MTU").first, "9000");
  EXPECT_FALSE(ParseIfCfgFile("../../etc/passwd").second) << "a name with \"/\" is refused";
  // The record was not cleared in this test, so this covers all reads above. None of those files
  // has a NETMASK line, which is what makes a read rewrite its file.
  EXPECT_TRUE(fake_.Runs().empty()) << "reading runs nothing";
}

TEST_F(IfCfgTest, NetmaskBecomesPrefixOnRead) {
  struct Case {
    std::string file;
    std::string after;
    std::string prefix;
  } cases[] = {
      {"DEVICE=eth0\nNETMASK=255.255.255.0\n", "DEVICE=eth0\nPREFIX=24\n", "24"},
      // An update keeps the empty last line the file's final newline gives.
      {"DEVICE=eth0\nPREFIX=16\nNETMASK=255.255.255.0\n", "DEVICE=eth0\nPREFIX=24\n\n", "24"},
      {"DEVICE=eth0\nNETMASK=255.0.255.0\n", "DEVICE=eth0\nNETMASK=255.0.255.0\n", ""},
  };
  for (const auto& c : cases) {
    Write("eth0", c.file);
    auto [p, exists] = ParseIfCfgFile("eth0");
    EXPECT_EQ(Read("eth0"), c.after) << c.file;
    EXPECT_EQ(p.Ip4Prefix, c.prefix) << c.file;
    // The parsed netmask keeps the original value even when the line is gone from the file. The
    // expected value is cut from the input: in the first case "NETMASK=" starts at 12 and the line
    // ends at 33, leaving 33 - 12 - 8 = 13 characters, the length of 255.255.255.0.
    EXPECT_EQ(p.Ip4Netmask, c.file.substr(c.file.find("NETMASK=") + 8,
                                          c.file.find('\n', c.file.find("NETMASK=")) -
                                              c.file.find("NETMASK=") - 8));
  }
}

// The blank lines in the expected texts follow from the final newline counting as one more, empty
// line. Replacing MTU in a two-line file writes three lines back, the last one empty. An added key
// fills that empty line instead, so no blank line appears.
TEST_F(IfCfgTest, EditingEntries) {
  struct Case {
    std::string name;
    std::string file;
    std::vector<std::string> keys, values;
    std::string after;
    bool changed;
  } cases[] = {
      {"update keeps the trailing empty line", "DEVICE=eth0\nMTU=1500\n", {"MTU"}, {"9000"},
       "DEVICE=eth0\nMTU=9000\n\n", true},
      {"an added key takes the empty last line", "DEVICE=eth0\n", {"MTU"}, {"9000"},
       "DEVICE=eth0\nMTU=9000\n", true},
      {"an empty value reads as absent", "DEVICE=eth0\nZONE=\n", {"ZONE"}, {"public"},
       "DEVICE=eth0\nZONE=\nZONE=public\n", true},
      {"an unknown key is added every time", "DEVICE=eth0\nOVS_EXTRA=x\n", {"OVS_EXTRA"}, {"x"},
       "DEVICE=eth0\nOVS_EXTRA=x\nOVS_EXTRA=x\n", true},
      {"a blank before = is not matched", "DEVICE=eth0\nMTU =1500\n", {"MTU"}, {"9000"},
       "DEVICE=eth0\nMTU =1500\n\n", true},
      {"removal takes every line of the key", "MTU=1\nDEVICE=eth0\nMTU=1\nMTU=1\n", {"MTU"}, {""},
       "DEVICE=eth0\n\n", true},
      {"no change touches nothing", "DEVICE=eth0\nMTU=1500\n", {"MTU", "DEVICE"},
       {"1500", "eth0"}, "DEVICE=eth0\nMTU=1500\n", false},
      {"a value with blanks is quoted", "DEVICE=eth0\n", {"ETHTOOL_OPTS"}, {"-K eth0 gro off"},
       "DEVICE=eth0\nETHTOOL_OPTS=\"-K eth0 gro off\"\n", true},
  };
  for (const auto& c : cases) {
    Write("eth0", c.file);
    // Parsed anew for each case, because an update judges what has changed by these parameters and
    // finds the file through them.
    auto [p, exists] = ParseIfCfgFile("eth0");
    // Forgets what came before the update, so the check for the unchanged case sees the update's
    // own commands alone.
    fake_.ClearRuns();
    auto [changed, err] = UpdateIfCfgEntry(p, c.keys, c.values);
    EXPECT_FALSE(err) << c.name << ": " << err.text();
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(Read("eth0"), c.after) << c.name;
    if (!c.changed) EXPECT_TRUE(fake_.Runs().empty()) << c.name;
  }
  Write("eth0", "DEVICE=eth0\n");
  auto [p, exists] = ParseIfCfgFile("eth0");
  // Three keys against two values: the call is turned down as a whole, without applying the two
  // pairs that would match.
  auto [changed, err] = UpdateIfCfgEntry(p, {"A", "B", "C"}, {"1", "2"});
  EXPECT_EQ(err.text(), "Number of key and data mismatch.\n");
  EXPECT_FALSE(changed);
}

// Each case tries a bad value twice, once as an edit of an existing file and once in a new file,
// and expects neither to leave a trace on disk.
TEST_F(IfCfgTest, ValuesTheScriptsWouldRunAreRefusedAndTheFileStays) {
  Write("eth0", "DEVICE=eth0\nIPADDR=10.0.0.5\n");
  auto [p, exists] = ParseIfCfgFile("eth0");
  struct Case {
    const char* key;
    std::string value;
    const char* says;
  } cases[] = {
      {"IPADDR", "$(reboot)", "\"$\""},
      {"ZONE", "`id`", "a backquote"},
      {"ZONE", "public;reboot", "\";\""},
      {"ZONE", "public\nGATEWAY=1.2.3.4", "a line break"},
      {"ZONE", "pub\"lic", "a double quote"},
      {"ZONE", "pub'lic", "a single quote"},
      {"MTU", "9000 ", "is not a number"},
      {"MASTER", "bond0 x", "is no interface name"},
  };
  fake_.ClearRuns();
  for (const auto& c : cases) {
    // A valid MTU precedes the bad value. As the file must stay unchanged, all values have to be
    // checked before the first one is written.
    auto [changed, err] = UpdateIfCfgEntry(p, {"MTU", c.key}, {"9000", c.value});
    EXPECT_NE(err.text().find(c.says), std::string::npos) << c.value << ": " << err.text();
    EXPECT_TRUE(err.text().starts_with(std::string("Refused value for ") + c.key)) << err.text();
    EXPECT_EQ(Read("eth0"), "DEVICE=eth0\nIPADDR=10.0.0.5\n") << c.value;
    // The value goes into three fields at once and one refusal is enough, so this part asks just
    // for an error, not for its wording.
    IfCfgParams q;
    q.Device = "eth3";
    q.Ip4Addr = c.value;
    q.Master = c.value;
    q.Mtu = c.value;
    EXPECT_TRUE(AddNewIfCfgFile("IfCfgBondWithIpType", q)) << c.value;
  }
  // Counts the commands of all cases, edits and new files alike, since the record was last cleared
  // before the loop.
  EXPECT_TRUE(fake_.Runs().empty()) << "nothing was written";
  EXPECT_FALSE(utils::FileExists(kDir + "/ifcfg-eth3"));
}

// A write makes its copy first and then renames it over the target, so a rename that fails must
// leave the old text readable in full.
TEST_F(IfCfgTest, AFailedRenameLeavesTheOldFileWhole) {
  Write("eth0", "DEVICE=eth0\nMTU=1500\n");
  auto [p, exists] = ParseIfCfgFile("eth0");
  fake_.AnswerProgram("/usr/bin/mv", {.output = "mv: killed", .exit_status = 137});
  auto [changed, err] = UpdateIfCfgEntry(p, {"MTU"}, {"9000"});
  // True although nothing reached the file: the flag tells that a change was needed, and the error
  // tells whether it was made. Callers have to look at both.
  EXPECT_TRUE(changed);
  EXPECT_TRUE(err.text().starts_with("Move file from ")) << err.text();
  EXPECT_EQ(Read("eth0"), "DEVICE=eth0\nMTU=1500\n");
  // The unfinished copy must not stay in the directory, where a later listing could meet it.
  EXPECT_EQ(utils::GetFilesList(kDir, {}, {}).first, std::vector<std::string>{"ifcfg-eth0"});
}

TEST_F(IfCfgTest, ListingLeavesOutLoopbackVlansAndOptionallyBridges) {
  for (const char* dev : {"lo", "eth0", "bond0", "bond0.100", "br0", "eth0.bak"}) Write(dev, "");
  EXPECT_EQ(GetIfCfgFileList(false).first, (std::vector<std::string>{"bond0", "br0", "eth0"}));
  EXPECT_EQ(GetIfCfgFileList(true).first, (std::vector<std::string>{"bond0", "eth0"}));
}

class IfCreateTest : public IfCfgTest {
 protected:
  void SetUp() override {
    // This override hides the base's SetUp, which must be called here or the directory and the
    // pass-through programs would be missing.
    IfCfgTest::SetUp();
    // The node's cards eth0, eth2 and eth3 (and a USB and a bond interface).
    fake_.LoadGolden(std::string(UTILS_TESTDATA) + "/lshw_physical.golden");
  }
};

// eth2 has no file and gets a fresh one. eth3 has one, which is refreshed: ONBOOT is changed in
// its place, USERCTL is added at the end, and the static address and BOOTPROTO stay.
TEST_F(IfCreateTest, PhysicalCardFileCreatedOrRefreshed) {
  ASSERT_FALSE(CreatePhysicalIfCfg("eth2"));
  EXPECT_EQ(Read("eth2"), "DEVICE=eth2\nBOOTPROTO=none\nUSERCTL=no\nIPV6_AUTOCONF=no\nONBOOT=yes\n");
  Write("eth3", "DEVICE=eth3\nBOOTPROTO=static\nIPADDR=10.0.0.5\nONBOOT=no\n");
  ASSERT_FALSE(CreatePhysicalIfCfg("eth3"));
  EXPECT_EQ(Read("eth3"),
            "DEVICE=eth3\nBOOTPROTO=static\nIPADDR=10.0.0.5\nONBOOT=yes\nUSERCTL=no\n");
  // The listing does contain a bond and a USB interface, so being listed is not enough to count as
  // a card. A refused name must not leave a file behind.
  for (const char* not_a_card : {"bond0", "usb0", "eth2.10", "eth9"}) {
    EXPECT_EQ(CreatePhysicalIfCfg(not_a_card).text(),
              std::string("Interface ") + not_a_card + " does not exist.\n");
    EXPECT_FALSE(utils::FileExists(kDir + "/ifcfg-" + not_a_card)) << not_a_card;
  }
  ASSERT_FALSE(CreatePhysicalIfCfgWithIp("eth0", "10.0.0.7", "24", "10.0.0.1"));
  // This call is given no MTU, and the kind writes the key regardless, hence the bare "MTU=" line.
  EXPECT_EQ(Read("eth0"),
            "DEVICE=eth0\nBOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\nIPADDR=10.0.0.7\nPREFIX=24\n"
            "GATEWAY=10.0.0.1\nIPV6_AUTOCONF=no\nMTU=\n");
}

// The first entry names the bond, and that name becomes MASTER in the files of the slaves after
// it.
TEST_F(IfCreateTest, BondGroupAndVlanEntries) {
  const std::vector<IfInfo> group = {{"bond0", 2}, {"eth2", 3}, {"eth3", 3}};
  EXPECT_TRUE(VerifyInterfacesExist(group).second) << "the slaves are cards, the bond is not";
  // One slave that is no card on this node is enough to fail the whole group.
  EXPECT_FALSE(VerifyInterfacesExist({{"bond0", 2}, {"eth2", 3}, {"eth7", 3}}).second);
  EXPECT_FALSE(VerifyInterfacesExist({}).second);
  ASSERT_FALSE(CreateIfCfg(group));
  EXPECT_EQ(Read("eth2"), "DEVICE=eth2\nBOOTPROTO=none\nUSERCTL=no\nONBOOT=yes\n"
                          "IPV6_AUTOCONF=no\nMASTER=bond0\nSLAVE=yes\n");
  EXPECT_EQ(Read("bond0"), "DEVICE=bond0\nBOOTPROTO=none\nTYPE=\nUSERCTL=no\nONBOOT=yes\n"
                           "IPV6_AUTOCONF=no\nBONDING_OPTS=\"mode=1 miimon=100\"\n");
  Write("bond0.100", "DEVICE=bond0.100\n");
  // The existing bond0 file is merely refreshed, but an existing VLAN file is an error. The loop
  // ends there, so bond0.200 is not reached.
  EXPECT_EQ(CreateIfCfg({{"bond0", 2}, {"bond0.100", 4}, {"bond0.200", 4}}).text(),
            "VLAN ifcfg file bond0.100 already exists.\n");
  EXPECT_FALSE(utils::FileExists(kDir + "/ifcfg-bond0.200")) << "stops at the failing entry";
  EXPECT_EQ(CreateIfCfg({{"eth9", 7}}).text(), "Unknown interface type 7\n");
}

// Switching changes BOOTPROTO in place and adds PERSISTENT_DHCLIENT; the old IPADDR line stays in
// the file.
TEST_F(IfCreateTest, DhcpSwitch) {
  Write("eth0", "DEVICE=eth0\nBOOTPROTO=none\nIPADDR=10.0.0.5\n");
  EXPECT_FALSE(IsDhcpConfigured("eth0"));
  ASSERT_FALSE(ConfigureDhcp("eth0"));
  EXPECT_EQ(Read("eth0"),
            "DEVICE=eth0\nBOOTPROTO=dhcp\nIPADDR=10.0.0.5\nPERSISTENT_DHCLIENT=yes\n");
  EXPECT_TRUE(IsDhcpConfigured("eth0"));
  // Quotes belong to the value that is read, so "dhcp" in quotes does not equal the plain word.
  Write("eth2", "BOOTPROTO=\"dhcp\"\n");
  EXPECT_FALSE(IsDhcpConfigured("eth2"));
  // There is no fallback that creates a file: switching needs an existing one.
  EXPECT_EQ(ConfigureDhcp("eth7").text(), "ifCfg file for eth7 missing.");
}

}  // namespace
}  // namespace velantra::netutils
