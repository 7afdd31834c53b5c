/*
 * Checks the text, version, file, address and network card helpers, most of them through tables of
 * input and expected result. The tests that touch the node use a fixture that places node files
 * under a scratch root and hands commands to a fake executor, so they do not depend on the
 * machine's own setup. Such a test first writes files and registers answers, then calls the
 * helper, and may look at the recorded commands afterwards. Bridge settings and flags are
 * process-wide and are put back at the end of the test that changes them.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/checks.h"
#include "util/utils/exec_utils.h"
#include "util/utils/file_util.h"
#include "util/utils/net_probe.h"
#include "util/utils/nic_info.h"
#include "util/utils/node_root.h"
#include "util/utils/text_util.h"
#include "util/utils/version_util.h"
#include "util/utils/testing/fake_exec.h"

DECLARE_bool(vlan_migration_to_ovs);

namespace velantra::utils {
namespace {

using testing::FakeExecScope;
using testing::FakeExecutor;

// UTILS_TESTDATA is a macro that must name the directory of the recorded command outputs.
std::string Golden(const std::string& name) { return std::string(UTILS_TESTDATA) + "/" + name; }

// Keys and values lose blanks at both ends, and values lose dots as well. The line is cut at the
// first separator, so the colon inside "ABC:1" stays, and the token "Serial" needs to match only
// part of the key.
TEST(TextUtilTest, PropertyKeysAndValues) {
  EXPECT_EQ(GetPropertyKey(" Vendor identification: ATA. ", ":").first, "Vendor identification");
  EXPECT_EQ(GetPropertyKey("no separator", ":").second.text(),
            "Failed to find key in no separator");
  EXPECT_EQ(GetPropertyValueOrPanic("\tSerial Number: .ABC:1. ", "Serial", ":"), "ABC:1");
  EXPECT_THROW(GetPropertyValueOrPanic("Serial Number ABC", "Serial", ":"), FatalStop);
  try {
    GetPropertyValueOrPanic("Version: 1", "Serial", ":");
    // Reached only if nothing was thrown; the message is checked in the handler, which
    // EXPECT_THROW could not do.
    ADD_FAILURE();
  } catch (const FatalStop& e) {
    EXPECT_STREQ(e.what(), "Failed to find Serial token Version: 1");
  }
}

TEST(TextUtilTest, ListsAndSortOrders) {
  // With both switches on, items are trimmed and empty ones dropped; with both off, the empty item
  // between two commas is kept.
  EXPECT_EQ(Split(" a , ,b,", ",", true, true), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Split("a,,b", ",", false, false), (std::vector<std::string>{"a", "", "b"}));
  // The list's items are trimmed before the comparison, but case still counts.
  EXPECT_TRUE(IsStringInSlice({" a "}, "a"));
  EXPECT_FALSE(IsStringInSlice({"A"}, "a"));
  // The first occurrence keeps its place, so the result is not sorted.
  EXPECT_EQ(RemoveDuplicateStrings({"b", "a", "b", "c", "a"}),
            (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(GetStringSliceDifference({"a", "b", "c"}, {"b"}), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(IsInt64InSlice({1, 5}, 5));

  std::vector<std::string> bonds = {"bond10", "bond2", "bond1"};
  // Compares the numbers: as plain text "bond10" would come before "bond2". A name without a
  // number cannot be ordered and is a fatal stop.
  std::sort(bonds.begin(), bonds.end(), ByBondName);
  EXPECT_EQ(bonds, (std::vector<std::string>{"bond1", "bond2", "bond10"}));
  EXPECT_THROW(ByBondName("bond", "bond1"), FatalStop);
  std::vector<std::string> speeds = {"10GbE", "25GbE", "1GbE", "eth0.20", "eth0.10"};
  // Higher speeds come first, and names without a speed follow in rising order.
  std::sort(speeds.begin(), speeds.end(), ByNicSpeed);
  EXPECT_EQ(speeds, (std::vector<std::string>{"25GbE", "10GbE", "1GbE", "eth0.10", "eth0.20"}));
  EXPECT_THROW(ByNicSpeed("Unknown NIC", "1GbE"), FatalStop);
}

TEST(TextUtilTest, NumbersTable) {
  EXPECT_EQ(ParseToInt64("-42").first, -42);
  // The whole text must be a number. " 4" is refused although strtoll would skip the blank, and
  // the last value has 20 digits, more than 64 bits can hold.
  for (const char* bad : {"", "4x", " 4", "99999999999999999999"}) {
    EXPECT_TRUE(ParseToInt64(bad).second) << bad;
  }
  // A missing or negative size shows as "-". 1536 / 1024 gives 1.50, and INT64_MAX, one byte short
  // of 8 EiB, is rounded up to it. In KGiBUnit * 3 / 2 the multiplication comes first, as 3 / 2 on
  // its own would be 1.
  struct Case {
    std::optional<int64_t> bytes;
    const char* want;
  } cases[] = {{std::nullopt, "-"},        {-1, "-"},
               {1023, "1023 bytes"},       {1536, "1.50 KiB"},
               {KGiBUnit * 3 / 2, "1.50 GiB"}, {KTiBUnit, "1.00 TiB"},
               {INT64_MAX, "8.00 EiB"}};
  for (const auto& c : cases) EXPECT_EQ(ConvertBytesToHumanReadableUnits(c.bytes), c.want);
}

// Versions that do not parse, such as "v6.5" or one with a group beyond 32 bits, give false and do
// not stop the program. The empty constraint is decided before that, so "anything" passes.
TEST(VersionConstraintTest, Table) {
  struct Case {
    const char* version;
    const char* constraint;
    bool want;
  } cases[] = {
      {"6.5.1", ">=1.0, <6.6", true},
      {"6.6.0b_ent", ">=1.0", false},
      {"anything", "", true},
      {"v6.5", ">=1.0", false},
      {"6.5", "6.5.0", true},
      {"6.5.0+build7", "=6.5.0", true},
      {"6.5.0-rc1", "<6.5.0", true},
      {"6.5.0-rc.10", ">6.5.0-rc.9", false},  // prerelease parts compare as bytes
      {"6.5.0-rc", "<6.5.0-rc.1", true},       // a missing part is below a number
      {"6.5.0-rc", ">6.5.0-rc.x", true},       // and above other parts
      {"6.5.9", "~>6.5.2", true},
      {"6.6.0", "~>6.5.2", false},
      {"6.9", "~>6", true},
      {"1.0", " != 1.0.1 ,\t>0.9", true},
      {"99999999999.0", ">=1.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckSemVersionConstraints(c.version, c.constraint), c.want)
        << c.version << " " << c.constraint;
  }
  // "=>1.0" reads as the operator "=" followed by ">1.0", which is no version. The others have a
  // second number after a blank and a fourth digit group.
  for (const char* bad : {"=>1.0", ">= 1.0 1", "1.0.0.0"}) {
    try {
      CheckSemVersionConstraints("1.0", bad);
      ADD_FAILURE() << bad;
    } catch (const FatalStop& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Malformed constraint: ") + bad);
    }
  }
  // This constraint has the right form, but 99999999999 does not fit in 32 bits. For a constraint
  // that is fatal, while the same number in the version just gives false.
  EXPECT_THROW(CheckSemVersionConstraints("1.0", ">=1.99999999999"), FatalStop);
}

// Check stops in both kinds of build. The DCheck family stops in a QA build, but logs an error and
// returns false in the others, so each kind of build runs just one branch below.
TEST(ChecksTest, ReportsStopOrReturnByBuildType) {
  LogCapture log;
  EXPECT_TRUE(CheckWithPrefix(true, "never", "", true));
  // With false as the last argument a failed check logs the prefix and the message and returns, so
  // the caller carries on.
  EXPECT_FALSE(CheckWithPrefix(false, Err("e"), "p: ", false));
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "p: e"));
  EXPECT_THROW(Check(false, "c"), FatalStop);
  EXPECT_EQ(CheckMessage().Text(), "Unsupported type. Will panic without message");
  if (IsQaBuild()) {
    EXPECT_THROW(DCheckTrue(false, "m"), FatalStop);
    // In a QA build the flag can be set once, and a second value is refused with an error. In
    // other builds it reads -1 and setting it is a fatal stop.
    QaFlagInt flag;
    EXPECT_FALSE(flag.Set("7"));
    EXPECT_EQ(flag.GetValue(), 7);
    EXPECT_EQ(flag.Set("8").text(), "flag already set");
  } else {
    EXPECT_FALSE(DCheckTrue(false, "m"));
    EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "m"));
    EXPECT_FALSE(DCheckEqual(1, 2, "m"));
    EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "DCheckEqual failed, 1 != 2, m"));
    // Values of different types are unequal even if the numbers match, so both arguments need the
    // same type.
    EXPECT_FALSE(DCheckEqual(1, int64_t{1}, "types differ"));
    int x = 0;
    EXPECT_FALSE(DCheckNil(&x, "set"));
    EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "DCheckNil failed, set"));
    QaFlagInt flag;
    EXPECT_EQ(flag.GetValue(), -1);
    EXPECT_THROW(flag.Set("7"), FatalStop);
  }
  // An empty optional and an empty function count as nil, just as a null pointer would.
  EXPECT_TRUE(DCheckNil(std::optional<int>(), "m"));
  EXPECT_TRUE(DCheckNil(std::function<void()>(), "m"));
}

// Members are initialized in the order they are declared, so scope_ has to stay above fake_, which
// refers to the executor inside it.
class NodeFilesTest : public ::testing::Test {
 protected:
  FakeExecScope scope_;
  FakeExecutor& fake_ = scope_.exec();
};

TEST_F(NodeFilesTest, ExistenceAndListing) {
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-eth0", "DEVICE=eth0\n");
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-lo", "DEVICE=lo\n");
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-bond0.10", "DEVICE=bond0.10\n");
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/route-eth0", "");
  std::filesystem::create_directories(scope_.root() + "/empty");
  // A directory counts as existing here, whereas RegularFileExists wants a real file.
  EXPECT_TRUE(FileExists(KNetworkScriptsDir));
  EXPECT_FALSE(FileExists("/etc/missing"));
  EXPECT_TRUE(DirExists(KNetworkScriptsDir));
  EXPECT_TRUE(IsDirEmpty("/empty"));
  EXPECT_FALSE(IsDirEmpty(KNetworkScriptsDir));
  // A missing directory is not reported as empty, so a false result does not prove that there are
  // files.
  EXPECT_FALSE(IsDirEmpty("/missing"));
  EXPECT_TRUE(RegularFileExists("/etc/sysconfig/network-scripts/ifcfg-lo"));

  // Without filters all names come back, sorted.
  EXPECT_EQ(GetFilesList(KNetworkScriptsDir, {}, {}).first,
            (std::vector<std::string>{"ifcfg-bond0.10", "ifcfg-eth0", "ifcfg-lo", "route-eth0"}));
  // The first list selects and the second excludes: route-eth0 is not selected, "lo" removes
  // ifcfg-lo and "." removes ifcfg-bond0.10.
  EXPECT_EQ(GetFilesList(KNetworkScriptsDir, {"ifcfg-"}, {"lo", "."}).first,
            (std::vector<std::string>{"ifcfg-eth0"}));
  LogCapture log;
  auto [none, err] = GetFilesList("/sys/class/net", {}, {});
  EXPECT_EQ(err.text(), "Dir: /sys/class/net not exist.");
  EXPECT_EQ(log.Count("Directory not exist: /sys/class/net"), 1);
  // Only the last extension is cut, and the directory is dropped.
  EXPECT_EQ(FileNameWithoutExt("/a/b.tar.gz"), "b.tar");
  EXPECT_EQ(FileNameWithoutExt("/a/ifcfg-eth0"), "ifcfg-eth0");
}

TEST_F(NodeFilesTest, LinesOfAnyLength) {
  // 71680 characters, more than a 64 KiB line buffer would take. The other lines check that a "\r"
  // before the line end is dropped and that a last line without a line end is kept.
  const std::string long_line(70 * 1024, 'x');
  scope_.WriteNodeFile("/proc/net/bonding/bond0", "a\r\n" + long_line + "\nlast");
  EXPECT_EQ(ReadLines("/proc/net/bonding/bond0"),
            (std::vector<std::string>{"a", long_line, "last"}));
  // ReadLines gives no lines for a missing file, which looks the same as an empty one; ReadFile
  // returns an error.
  EXPECT_TRUE(ReadLines("/missing").empty());
  EXPECT_TRUE(ReadFile("/missing").second);
}

// The new content goes to a temporary file, is copied beside the target as root, and is then moved
// over it. The target is thus replaced by a rename in its own directory and does not pass through
// a half-written state.
TEST_F(NodeFilesTest, RootWriteReplacesTheFileWholeOrLeavesIt) {
  scope_.WriteNodeFile("/etc/sysconfig/network", "OLD\n");
  // cp, mv and chmod run for real as root.
  for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "/bin/rm"}) fake_.PassThrough(p);
  EXPECT_FALSE(WriteToFileWithRootPermission("/etc/sysconfig/network", "NEW\n"));
  EXPECT_EQ(ReadFile("/etc/sysconfig/network").first, "NEW\n");
  struct stat st;
  ASSERT_EQ(::stat(NodePath("/etc/sysconfig/network").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The order matters: copy, move, then the mode on the final name. With exactly three commands,
  // none of them removes the temporary file in /tmp, so that happens without a command.
  auto lines = fake_.CommandLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("/usr/bin/sudo -n /bin/cp " + scope_.root() + "/tmp/file"))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("/usr/bin/sudo -n /usr/bin/mv " + scope_.root() +
                                   "/etc/sysconfig/network.file"))
      << lines[1];
  EXPECT_EQ(lines[2], "/usr/bin/sudo -n chmod 644 " + scope_.root() + "/etc/sysconfig/network");
  EXPECT_TRUE(IsDirEmpty("/tmp")) << "the temporary file is removed";

  // A rename that fails leaves the old content and no copy beside it.
  fake_.AnswerProgram("/usr/bin/mv", {.output = "mv: cannot move", .exit_status = 1});
  Err e = WriteToFileWithRootPermission("/etc/sysconfig/network", "BROKEN\n");
  EXPECT_TRUE(e.text().starts_with("Move file from " + scope_.root() + "/etc/sysconfig/network."))
      << e.text();
  EXPECT_EQ(ReadFile("/etc/sysconfig/network").first, "NEW\n");
  // The dot in the filter matches the copy's name, which starts with "network.", but not the
  // target itself.
  EXPECT_TRUE(GetFilesList("/etc/sysconfig", {"network."}, {}).first.empty());
  EXPECT_TRUE(IsDirEmpty("/tmp"));
}

// A record for the JSON helpers, which go through its ToJson and FromJson.
struct Entry {
  std::string Name;
  int64_t Size = 0;
  std::vector<std::string> Flags;
  OrderedJson ToJson() const {
    // Json::Value sorts its keys, which would put flags before name; OrderedJson keeps the order
    // of the Add calls.
    OrderedJson o = OrderedJson::Object();
    o.Add("name", Json::Value(Name)).Add("size", Json::Value(Json::Int64(Size)));
    // An empty list leaves the key out altogether, so a reader has to accept a record without it.
    if (!Flags.empty()) {
      OrderedJson a = OrderedJson::Array();
      for (const auto& f : Flags) a.Append(Json::Value(f));
      o.Add("flags", std::move(a));
    }
    return o;
  }
  void FromJson(const Json::Value& v) {
    Name = JsonMember(v, "name").asString();
    Size = JsonMember(v, "size").asInt64();
    // Appends to what is already there, so reading twice into the same Entry would add the flags
    // up.
    for (const auto& f : JsonMember(v, "flags")) Flags.push_back(f.asString());
  }
};

TEST_F(NodeFilesTest, JsonRecordsKeepFieldOrderAndReadKeysInAnyCase) {
  // The ownership change is answered as a success and not run. The answer belongs to this exact
  // command line, so the path has to include the scratch root.
  fake_.Answer(FakeExecutor::SplitWords("/usr/bin/sudo -n chown velantra.velantra " +
                                        scope_.root() + "/home/velantra/data/e.json"),
               {});
  std::filesystem::create_directories(scope_.root() + "/home/velantra/data");
  Entry e{"zeta \"q\"", 5, {"boot", "raid"}};
  ASSERT_FALSE(WriteDataToJsonFile("/home/velantra/data/e.json", e));
  // The format is fixed to the byte: one blank per level, quotes escaped and no line end after the
  // last brace.
  EXPECT_EQ(ReadFile("/home/velantra/data/e.json").first,
            "{\n \"name\": \"zeta \\\"q\\\"\",\n \"size\": 5,\n \"flags\": [\n  \"boot\",\n  "
            "\"raid\"\n ]\n}");
  // Keys are found whatever their case, the unknown key is ignored and the absent flags add
  // nothing.
  scope_.WriteNodeFile("/x.json", R"({"NAME": "a", "Size": 7, "other": 1})");
  Entry back;
  ASSERT_FALSE(ReadDataFromJsonFile("/x.json", back));
  EXPECT_EQ(back.Name, "a");
  EXPECT_EQ(back.Size, 7);
  EXPECT_EQ(ReadDataFromJsonFile("/none.json", back).text(), "File /none.json does not exist!");
  scope_.WriteNodeFile("/bad.json", "{");
  EXPECT_TRUE(ReadDataFromJsonFile("/bad.json", back).text().starts_with("Failed to parse Json"));
}

TEST(AddressTest, ValidationTable) {
  struct Case {
    const char* addr;
    const char* desc;
    const char* err;  // "" when valid
  } ips[] = {
      {"10.0.0.5", "d", ""},
      {"fd00::5", "d", ""},
      {"127.0.0.1", "s", "s IP address is invalid: 127.0.0.1\n"},
      {"169.254.1.1", "s", "s IP address is invalid: 169.254.1.1\n"},
      {"fe80::1", "s", "s IP address is invalid: fe80::1\n"},
      {"255.255.255.255", "s", "s IP address is invalid: 255.255.255.255\n"},
      {"224.0.0.1", "s", "s IP address is invalid: 224.0.0.1\n"},
      {"0.0.0.0", "s", "s IP address is invalid: 0.0.0.0\n"},
      {"host", "s", "s IP address is invalid: host\n"},
  };
  for (const auto& c : ips) EXPECT_EQ(ValidateIP(c.addr, c.desc).second.text(), c.err) << c.addr;

  struct MaskCase {
    const char* mask;
    int len;
    const char* err;
  } masks[] = {
      {"255.255.255.0", 24, ""},
      {"255.255.255.255", 32, ""},
      {"255.0.255.0", 0, "d mask is invalid:  255.0.255.0\n"},
      {"0.0.0.0", 0, "d mask IP address is invalid: 0.0.0.0\n"},
      {"254.0.0.0", 7, ""},
  };
  for (const auto& c : masks) {
    auto [len, err] = ValidateIpv4MaskAndComputeCidr(c.mask, "d");
    EXPECT_EQ(len, c.len) << c.mask;
    EXPECT_EQ(err.text(), c.err) << c.mask;
  }

  SubnetCheck v4 = ValidateSubnet("10.0.0.5", "24", "");
  EXPECT_EQ(v4.network.ToString(), "10.0.0.0/24");
  EXPECT_EQ(v4.mask, "255.255.255.0");
  EXPECT_TRUE(v4.network.Contains(*ParseIp("10.0.0.200")));
  EXPECT_FALSE(v4.network.Contains(*ParseIp("10.0.1.1")));
  SubnetCheck dotted = ValidateSubnet("10.0.0.5", "255.255.0.0", "");
  EXPECT_EQ(dotted.network.ToString(), "10.0.0.0/16");
  SubnetCheck v6 = ValidateSubnet("fd00::5", "64", "");
  EXPECT_EQ(v6.network.ToString(), "fd00::/64");
  EXPECT_EQ(v6.prefix_len, 64);
  // IPv6 has no dotted mask, so this stays empty and callers have to use prefix_len.
  EXPECT_EQ(v6.mask, "");
  EXPECT_TRUE(ValidateSubnet("fd00::5", "255.255.0.0", "s")
                  .err.text()
                  .starts_with("s mask 255.255.0.0 is invalid: "));
  // The address is checked too, so a good prefix does not help a loopback address. A prefix of 33
  // exceeds the 32 bits of IPv4.
  EXPECT_EQ(ValidateSubnet("127.0.0.1", "8", "s").err.text(), "s IP address is invalid: 127.0.0.1\n");
  EXPECT_EQ(ValidateSubnet("10.0.0.5", "33", "s").err.text(),
            "s is invalid: invalid CIDR address: 10.0.0.5/33");

  // A mapped address counts as IPv4 in both functions, although it is written with colons.
  EXPECT_FALSE(IsIPv6("::ffff:10.0.0.1"));
  EXPECT_TRUE(IsIPv4("::ffff:10.0.0.1"));
  EXPECT_TRUE(IsIPv6("fd00::1/64"));
  EXPECT_FALSE(IsIPv6(""));
  EXPECT_EQ(GetNetmaskIp4String(20), "255.255.240.0");
  EXPECT_EQ(GetNetmaskIp4String(0), "");
  EXPECT_EQ(SplitSubnetCIDR("10.0.0.0/8").prefix_len, "8");
  EXPECT_EQ(SplitSubnetCIDR("10.0.0.0").err.text(), "Invalid subnet 10.0.0.0.\n");
}

TEST_F(NodeFilesTest, BridgeMappingTable) {
  // Gives bond1 a bridge whose name does not follow from its number, so the rows show whether the
  // recorded bridge or the number was used. The setting outlives the test unless it is cleared.
  SetInterfaceBridgeForTesting("bond1", "br-data");
  scope_.WriteNodeFile("/etc/sysconfig/network-scripts/ifcfg-bond1.30", "DEVICE=bond1.30\n");
  struct Case {
    const char* iface;
    const char* bridge;
    bool bridged;
    const char* err;
  } cases[] = {
      {"eth0", "", false, "Invalid interface eth0 passed."},
      {"bond0", "br0", false, ""},
      {"bond0.10", "br0.10", false, ""},
      {"bondx", "", false, "Cannot extract num from interface  bondx."},
      {"bond1", "br-data", true, ""},
      {"bond1.20", "br-data.20", true, ""},  // VLAN without a file of its own
      {"bond1.30", "br1.30", false, ""},     // VLAN with its own file
  };
  // Without a recorded bridge the number decides: bond0 gives br0. A VLAN takes over its parent's
  // bridge, so bond1.20 gives br-data.20, but one with an ifcfg file of its own falls back to the
  // number, so bond1.30 gives br1.30 and is not bridged.
  for (const auto& c : cases) {
    BridgeMapping m = MapInterfaceNameToBridge(c.iface);
    EXPECT_EQ(m.bridge, c.bridge) << c.iface;
    EXPECT_EQ(m.bridged, c.bridged) << c.iface;
    EXPECT_EQ(m.err.text(), c.err) << c.iface;
  }
  // The marker file alone turns bridging off, even though a bridge is still recorded for bond1.
  scope_.WriteNodeFile(kOvsDisabledMarker, "");
  EXPECT_FALSE(MapInterfaceNameToBridge("bond1.20").bridged);
  // With the flag off a VLAN interface is refused with an error. It must be set to true again, as
  // the fixture does not reset flags.
  FLAGS_vlan_migration_to_ovs = false;
  EXPECT_EQ(MapInterfaceNameToBridge("bond0.10").err.text(), "vlan interface bond0.10 is not supported.");
  FLAGS_vlan_migration_to_ovs = true;
  ClearInterfaceBridgesForTesting();
}

TEST_F(NodeFilesTest, InterfaceBridgedComparesWholePortNames) {
  // The bridge must show up in sysfs before its ports are asked for; br9 below has no such entry.
  scope_.WriteNodeFile("/sys/class/net/br0/type", "1\n");
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/bin/ovs-vsctl", "list-ifaces", "br0"},
               {.output = "eth10\nbond0\n"});
  // eth1 is the beginning of the port eth10, so a search for part of the text would wrongly report
  // it as bridged.
  EXPECT_EQ(IsInterfaceBridged("eth1", "br0"), (std::pair<bool, Err>{false, {}}));
  EXPECT_EQ(IsInterfaceBridged("bond0", "br0"), (std::pair<bool, Err>{true, {}}));
  // Forgets the runs so far, so the empty list at the end proves that a missing bridge and the
  // marker file are both settled without a command.
  fake_.ClearRuns();
  EXPECT_FALSE(IsInterfaceBridged("bond0", "br9").first) << "no such bridge on the node";
  scope_.WriteNodeFile(kOvsDisabledMarker, "");
  EXPECT_FALSE(IsInterfaceBridged("bond0", "br0").first);
  EXPECT_TRUE(fake_.Runs().empty());
}

// A check that could not be done counts as a duplicate, so an address is not taken into use
// unverified. Callers tell the cases apart by the MAC, which is filled in only when another host
// replied.
TEST_F(NodeFilesTest, DuplicateAddressTellsAReplyFromAFailedCheck) {
  fake_.LoadGolden(Golden("probes.golden"));
  struct Case {
    const char* addr;
    const char* iface;
    bool duplicate;
    const char* mac;
    const char* err_prefix;
  } cases[] = {
      {"10.9.0.2/24", "eth1", true, "E2:6A:CF:D2:29:AB",
       "IP address: 10.9.0.2/24 on the interface: eth1 is already in use. Details: ARPING"},
      {"10.9.0.7", "eth1", false, "", ""},
      {"10.9.0.7", "eth9", true, "",
       "IP address: 10.9.0.7 on the interface: eth9 could not be checked for duplicates. "
       "Details: Failed to execute"},
      {"10.9.0.8", "eth1", true, "", "IP address: 10.9.0.8 on the interface: eth1 could not be"},
      {"fd00::1", "eth1", false, "",
       "Ignoring duplicate ip check for fd00::1 as arping does not support IPv6 address."},
  };
  for (const auto& c : cases) {
    DuplicateCheck d = CheckDuplicateIp(c.addr, c.iface, 3);
    EXPECT_EQ(d.duplicate, c.duplicate) << c.addr << " " << c.iface;
    EXPECT_EQ(d.mac, c.mac) << c.addr;
    EXPECT_TRUE(d.err.text().starts_with(c.err_prefix)) << d.err.text();
  }
  // Five rows but four commands, because the IPv6 row returns before it runs one.
  EXPECT_EQ(fake_.Runs().size(), 4u) << "IPv6 runs nothing";

  SetInterfaceBridgeForTesting("bond0", "br0");
  NdiscProbe up = IsIpReachableByNdisc("fd00::2/64", "bond0", 3);
  EXPECT_TRUE(up.reachable);
  EXPECT_EQ(up.mac, "E2:6A:CF:D2:29:AB");
  EXPECT_FALSE(IsIpReachableByNdisc("fd00::9", "eth1", 3).reachable);
  ClearInterfaceBridgesForTesting();
}

TEST_F(NodeFilesTest, DhcpLeasesInFileOrder) {
  // The first lease has every option and the second just an address, so options must not carry
  // over from one block to the next. Name servers are split at commas, and the quoted domain names
  // at blanks.
  scope_.WriteNodeFile("/var/lib/dhclient/dhclient.leases",
                       "lease {\n  interface \"eth0\";\n  fixed-address 10.0.0.5;\n"
                       "  option subnet-mask 255.255.255.0;\n  option routers 10.0.0.1;\n"
                       "  option domain-name-servers 10.0.0.2,10.0.0.3;\n"
                       "  option domain-name \"corp.example lab.example\";\n}\n"
                       "lease {\n  fixed-address 10.0.0.6;\n}\n");
  auto [leases, err] = GetDhcpLeases("/var/lib/dhclient/dhclient.leases");
  ASSERT_FALSE(err);
  ASSERT_EQ(leases.size(), 2u);
  EXPECT_EQ(leases[0].Address, "10.0.0.5");
  EXPECT_EQ(leases[0].SubnetMask, std::vector<std::string>{"255.255.255.0"});
  EXPECT_EQ(leases[0].Routers, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(leases[0].DnsServers, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(leases[0].DomainNames, (std::vector<std::string>{"corp.example", "lab.example"}));
  EXPECT_EQ(leases[1].Address, "10.0.0.6");
  EXPECT_EQ(GetDhcpLeases("/none").second.text(), "Lease file /none does not exist");
}

// The faster card is listed first, so eth2 comes before eth0. Ports are numbered within a slot:
// eth2 and eth3 share one and get 1 and 2, and eth0 starts again at 1.
TEST_F(NodeFilesTest, NicListingFromTheLister) {
  fake_.LoadGolden(Golden("lshw_physical.golden"));
  NicInfo phys = GetPhysicalNicInfo();
  ASSERT_EQ(phys.NumOfNic, 3);
  const Nic& a = phys.NicList[0];
  EXPECT_EQ(a.Name, "eth2");
  EXPECT_EQ(a.Type, "25GbE");
  EXPECT_EQ(a.BusInfo, "0000:3b:00.0");
  EXPECT_EQ(a.SlotBusInfo, "0000:3a:00.0");
  EXPECT_EQ(a.PortNumber, 1);
  EXPECT_EQ(a.Model, "MT27800 Family [ConnectX-5]");
  EXPECT_EQ(a.Firmware, "16.27.2008");
  EXPECT_EQ(a.Speed, "25Gbit/s");
  EXPECT_EQ(phys.NicList[1].Name, "eth3");
  EXPECT_EQ(phys.NicList[1].PortNumber, 2) << "second port on the same slot";
  EXPECT_EQ(phys.NicList[2].Name, "eth0");
  EXPECT_EQ(phys.NicList[2].Type, "10GbE");
  EXPECT_EQ(phys.NicList[2].PortNumber, 1);
  // USB cards come from the same recording but are not among the three physical ones. Their type
  // may be "Unknown NIC", a text that ByNicSpeed refuses with a fatal stop.
  NicInfo usb = GetUsbNicInfo();
  ASSERT_EQ(usb.NumOfNic, 1);
  EXPECT_EQ(usb.NicList[0].BusInfo, "usb@1:2");
  EXPECT_EQ(usb.NicList[0].Type, "Unknown NIC");
}

TEST_F(NodeFilesTest, NicListingOfThisMachinesVirtioCard) {
  fake_.LoadGolden(Golden("lshw_virtio.golden"));
  NicInfo info = GetPhysicalNicInfo();
  ASSERT_EQ(info.NumOfNic, 1);
  EXPECT_EQ(info.NicList[0].Name, "eth0");
  // The card's own bus entry is not a PCI address, so the slot has to supply the PCI address that
  // identifies its place.
  EXPECT_EQ(info.NicList[0].BusInfo, "virtio@2");
  EXPECT_EQ(info.NicList[0].SlotBusInfo, "0000:00:03.0");
  EXPECT_EQ(info.NicList[0].Serial, "02:fc:00:00:00:01");
}

// ethtool's permanent address is preferred. If it is all zeros, the address in sysfs is used, and
// if that is missing too, a fixed text of X's is returned instead of an error.
TEST_F(NodeFilesTest, MacAddressTable) {
  scope_.WriteNodeFile("/sys/class/net/eth0/address", "52:54:00:00:00:01\n");
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/ethtool", "-P", "eth0"},
               {.output = "Permanent address: 00:00:00:00:00:00"});
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/ethtool", "-P", "eth1"},
               {.output = "Permanent address: b8:59:9f:00:00:02\n"});
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/ethtool", "-P", "eth2"},
               {.output = "Permanent address: 00:00:00:00:00:00"});
  fake_.Answer({"/usr/bin/sudo", "-n", "/usr/sbin/ethtool", "-P", "eth9"},
               {.output = "Cannot get permanent address: No such device", .exit_status = 1});
  // The answers are registered for eth0, so the VLAN suffix must be cut off before the lookup.
  EXPECT_EQ(GetMacAddress("eth0.10"), "52:54:00:00:00:01");
  EXPECT_EQ(GetMacAddress("eth1"), "b8:59:9f:00:00:02");
  EXPECT_EQ(GetMacAddress("eth2"), "XX:XX:XX:XX:XX:XX") << "no sysfs address";
  EXPECT_EQ(GetMacAddress("eth9"), "XX:XX:XX:XX:XX:XX");
}

}  // namespace
}  // namespace velantra::utils
