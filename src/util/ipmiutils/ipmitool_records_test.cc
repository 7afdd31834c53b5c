#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/ipmiutils/ipmitool_local.h"
#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::ipmiutils {
namespace {

using utils::testing::FakeExecScope;
using utils::testing::FakeExecutor;

const std::string kGolden = std::string(IPMIUTILS_TESTDATA) + "/ipmitool.golden";
const std::string kLocal = "/usr/bin/sudo -n /usr/bin/timeout --kill-after=5 60 /usr/bin/ipmitool ";

class IpmiRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_.LoadGolden(kGolden); }
  FakeExecScope scope_;
  FakeExecutor& fake_ = scope_.exec();
};

TEST_F(IpmiRecordsTest, FruKeysInIpmitoolsOrder) {
  auto [fru, err] = GetIpmiFruInfo(0);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(fru.Id, 0);
  EXPECT_EQ(fru.BoardMfgDate, "Mon Dec  2 10:40:00 2019");
  EXPECT_EQ(fru.BoardMfg, "Supermicro");
  EXPECT_EQ(fru.ChassisPN, "CSE-829U") << "a final full stop is dropped";
  EXPECT_EQ(fru.ChassisType, "Rack Mount Chassis");
  EXPECT_EQ(fru.ProductName, "SYS-1029U-TN10RT");
  EXPECT_EQ(fru.ProductSerial, "S12345678901234");

  // A failed local query is the caller's to handle, not a stop.
  auto [none, failed] = GetIpmiFruInfo(1);
  EXPECT_TRUE(failed.text().starts_with("Failed to execute [" + kLocal + "fru print 1]"))
      << failed.text();
  EXPECT_EQ(none.Id, 1);
  EXPECT_EQ(none.BoardSerial, "");

  EXPECT_EQ(ParseFruInfo(" Board Serial  HM19\n").second.text(),
            "Failed to parse line Board Serial  HM19 with sep :");
  // Reading ends at a line of 64 KiB or more.
  auto [cut, e2] = ParseFruInfo("Board Serial : A\n" + std::string(65536, 'x') +
                                "\nBoard Product : B\n");
  EXPECT_EQ(cut.BoardSerial, "A");
  EXPECT_EQ(cut.BoardProduct, "");
}

TEST_F(IpmiRecordsTest, LanRecordAndItsSetCommands) {
  auto [lan, err] = GetIpmiLanInfo(1);
  ASSERT_FALSE(err);
  EXPECT_EQ(lan.Channel, 1);
  EXPECT_EQ(lan.IpSrc, "Static Address");
  EXPECT_EQ(lan.Ip, "10.2.3.4");
  EXPECT_EQ(lan.SubnetMask, "255.255.255.0");
  EXPECT_EQ(lan.DefaultGatewayIp, "") << "0.0.0.0 is no gateway";

  IpmiLanInfo set = NewIpmiLanInfo(1, "10.2.3.5", "255.255.255.0", "10.2.3.1");
  fake_.AnswerProgram(kIpmitool, {});
  fake_.ClearRuns();
  ASSERT_FALSE(set.AddOrUpdateNetworkConfig(false));
  EXPECT_EQ(fake_.CommandLines(),
            (std::vector<std::string>{kLocal + "lan set 1 ipsrc static",
                                      kLocal + "lan set 1 ipaddr 10.2.3.5",
                                      kLocal + "lan set 1 netmask 255.255.255.0",
                                      kLocal + "lan set 1 defgw ipaddr 10.2.3.1"}));
  set.DefaultGatewayMac = "00:23:04:ee:be:01";
  fake_.ClearRuns();
  ASSERT_FALSE(set.AddOrUpdateNetworkConfig(false));
  EXPECT_EQ(fake_.CommandLines().back(), kLocal + "lan set 1 defgw macaddr 00:23:04:ee:be:01");

  fake_.Answer(FakeExecutor::SplitWords(kLocal + "lan set 1 ipaddr 10.2.3.5"),
               {.output = "Invalid IP address", .exit_status = 1});
  fake_.ClearRuns();
  EXPECT_TRUE(set.AddOrUpdateNetworkConfig(false));
  EXPECT_EQ(fake_.Runs().size(), 2u) << "nothing after the failing step";
  fake_.ClearRuns();
  EXPECT_FALSE(set.AddOrUpdateNetworkConfig(true));
  EXPECT_EQ(fake_.Runs().size(), 5u);
}

TEST_F(IpmiRecordsTest, UserRows) {
  auto [out, err] = RunTimed({"user", "list", "1"});
  ASSERT_FALSE(err);
  auto [list, parse_err] = ParseUserList(out);
  EXPECT_FALSE(parse_err);
  struct Row {
    int64_t id;
    const char* name;
    bool callin, link, msg;
    uint32_t priv;
  } want[] = {{2, "ADMIN", false, false, true, 4},
              {3, "ops", false, false, true, 3},  // "yes" is no boolean: call-in false
              {4, "viewer", true, true, true, 15},
              {5, "guest", true, true, true, 15}};
  ASSERT_EQ(list.UserList.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& u = list.UserList[i];
    EXPECT_EQ(u.Id, want[i].id);
    EXPECT_EQ(u.Name, want[i].name);
    EXPECT_EQ(u.CallIn, want[i].callin) << u.Name;
    EXPECT_EQ(u.LinkAuth, want[i].link) << u.Name;
    EXPECT_EQ(u.IpmiMsg, want[i].msg) << u.Name;
    EXPECT_EQ(u.Priv, want[i].priv) << u.Name;
  }
  EXPECT_EQ(list.MaxUserId, 6) << "the skipped row 6 still counts";
  EXPECT_EQ(list.HasUser("nobody", true), (std::pair<bool, int64_t>{false, 7}));
  EXPECT_EQ(list.HasUser("admin", false), (std::pair<bool, int64_t>{true, 2}));
  EXPECT_EQ(list.HasUser("admin", true), (std::pair<bool, int64_t>{false, 7}));
  EXPECT_EQ(IpmiUserList().HasUser("x", true), (std::pair<bool, int64_t>{false, 1}));
  EXPECT_TRUE(CompareUserName("straße", "STRASSE", false));

  auto [odd, odd_err] = ParseUserList("7 eve true true true SUPERUSER\n8 bob true true true USER\n");
  EXPECT_EQ(odd_err.text(), "Invalid priv level:SUPERUSER");
  ASSERT_EQ(odd.UserList.size(), 1u);
  EXPECT_EQ(odd.UserList[0].Name, "bob");
}

TEST_F(IpmiRecordsTest, AddingAUserMasksItsPassword) {
  fake_.ForbidSecret("Pa55word!", /*in_argv=*/false);  // ipmitool takes it as an argument
  LogCapture log;
  IpmiUserList list;
  list.Channel = 1;
  list.MaxUserId = 3;
  list.UserList.push_back({.Id = 2, .Name = "ADMIN"});
  fake_.AnswerProgram(kIpmitool, {});
  ASSERT_FALSE(list.AddOrUpdateUser("ops", "Pa55word!", 3, true, true, 20));
  EXPECT_EQ(fake_.CommandLines(),
            (std::vector<std::string>{
                kLocal + "user set name 4 ops", kLocal + "user set password 4 Pa55word! 20",
                kLocal + "user priv 4 3 1",
                kLocal + "channel setaccess 1 4 link=on ipmi=on callin=on privilege=3",
                kLocal + "user enable 4"}));
  fake_.ClearRuns();
  fake_.Answer(FakeExecutor::SplitWords(kLocal + "user set password 2 Pa55word! 20"),
               {.output = "Set User Password command failed", .exit_status = 1});
  Err e = list.AddOrUpdateUser("admin", "Pa55word!", 4, true, false, 20);
  EXPECT_EQ(e.text(), "Failed to execute [" + kLocal +
                          "user set password 2 **** 20], Error: exit status 1, Output: Set User "
                          "Password command failed");
  EXPECT_EQ(fake_.Runs().size(), 1u);
  EXPECT_EQ(log.Count("Pa55word!"), 0);
}

TEST_F(IpmiRecordsTest, RemoteQueriesParseWhatCameBack) {
  const RemoteIpmi bmc = NewRemoteIpmi("10.0.0.9", "admin", "pw");
  fake_.AnswerProgram(kIpmitool, {.output = "IP Address : 10.0.0.9\nError: session lost",
                                  .exit_status = 1});
  auto [lan, err] = bmc.GetIpmiLanInfo(1);
  EXPECT_EQ(lan.Ip, "10.0.0.9");
  EXPECT_EQ(lan.Channel, 0);
  EXPECT_TRUE(err);
  const auto run = fake_.Runs().back();
  EXPECT_EQ(run[2], "/usr/bin/ipmitool") << "untimed";
  EXPECT_EQ(std::vector<std::string>(run.end() - 3, run.end()),
            (std::vector<std::string>{"lan", "print", "1"}));
  auto [users, uerr] = bmc.GetIpmiUserList(1);
  EXPECT_EQ(users.Channel, 1);
}

}  // namespace
}  // namespace velantra::ipmiutils
