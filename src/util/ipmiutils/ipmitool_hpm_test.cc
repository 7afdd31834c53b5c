#include "util/ipmiutils/ipmitool_hpm.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::ipmiutils {
namespace {

using utils::testing::FakeExecutor;

const std::string kLocal = "/usr/bin/sudo -n /usr/bin/timeout --kill-after=5 60 /usr/bin/ipmitool ";

// "hpm check" in ipmitool's table form (written by hand: no HPM-capable BMC
// here).
const std::string kCheck =
    "PICMG HPM.1 Upgrade Agent 1.0.9:\n"
    "-------Target Information-------\n"
    "Device Id          : 0x20\n"
    "---------------------------------------------------------------\n"
    "|ID  | Name        |           Versions          | % |\n"
    "|    |             |     Active     |   Backup   |   |\n"
    "---------------------------------------------------------------\n"
    "|*  0|BOOT         |   1.05 00000000 |   1.04 00000000 |   |\n"
    "|^  1|BMC          |   3.45 00000000 |   3.44 00000000 |   |\n"
    "|   2|BIOS         |   2.10 00000000 | ---.-- -------- |   |\n";

TEST(HpmTest, ComponentRowsAndMarks) {
  auto [info, err] = ParseHpmComponents(kCheck);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(info.PlatformFirmwareList.size(), 2u) << "BOOT names no component word";
  EXPECT_EQ(info.PlatformFirmwareList[0],
            (utils::PlatformFirmware{"BMC", "3.45 00000000", "3.44 00000000"}));
  EXPECT_EQ(info.PlatformFirmwareList[1].Name, "BIOS");
  EXPECT_EQ(ParseHpmUpgradeMarks(kCheck).first, (std::pair<bool, bool>{true, false}));
  EXPECT_EQ(ParseHpmUpgradeMarks("|*^ 1|BMC | 1 | 2 | |\n").first,
            (std::pair<bool, bool>{true, true}));
  // A component word outside a table row drops the listing but keeps the
  // marks seen before it.
  const std::string broken = kCheck + "BMC upgrade table follows\n";
  EXPECT_TRUE(ParseHpmComponents(broken).first.PlatformFirmwareList.empty());
  auto [marks, bad] = ParseHpmUpgradeMarks(broken);
  EXPECT_TRUE(bad);
  EXPECT_EQ(marks, (std::pair<bool, bool>{true, false}));

  utils::testing::FakeExecScope scope;
  scope.exec().Answer(FakeExecutor::SplitWords(kLocal + "hpm check /img.bin"),
                      {.output = "Invalid image file", .exit_status = 1});
  EXPECT_EQ(CheckFirmwareForUpgradeViaIpmi("/img.bin"), (std::pair<bool, bool>{false, false}));
  scope.exec().Answer(FakeExecutor::SplitWords(kLocal + "hpm check"), {.output = kCheck});
  EXPECT_EQ(GetPlatformFirmwareInfoFromIpmi().PlatformFirmwareList.size(), 2u);
}

TEST(HpmTest, CredentialRepliesAreCheckedBeforeTheyAreRead) {
  struct Case {
    std::string reply;
    size_t count;
    std::string value;
    bool ok;
  } cases[] = {
      {"00 01 02 61 64 6d 69 6e 00 00 00", 8, std::string("admin\0\0\0", 8), true},
      {"00 01 02\n 61 62\n 63 64 65", 5, "abcde", true},
      {"00 01 02 61 62", 5, "", false},       // short
      {"00 01 02 61 zz 63 64 65", 5, "", false},  // not hex
      {"", 8, "", false},
  };
  for (const auto& c : cases) {
    auto [value, err] = DecodeCredentialPart(c.reply, c.count);
    EXPECT_EQ(!err, c.ok) << c.reply;
    EXPECT_EQ(value, c.value) << c.reply;
  }
}

TEST(HpmTest, DynamicCredentialAndItsRemoteFrame) {
  utils::testing::FakeExecScope scope;
  auto& fake = scope.exec();
  fake.ForbidSecret("pw-0123456", /*in_argv=*/false);
  LogCapture log;
  const std::string raw = kLocal + "raw 0x2c 0x3f 0x00 ";
  fake.Answer(FakeExecutor::SplitWords(raw + "0x00 0x00 0x01 0x02 0x04 0x01 0x0a 0x00 0x00 0x00 "
                                             "0x00 0x00 0x00 0x00"),
              {.output = "00 7a 00"});
  // "tmpuser-0000000" and "pw-0123456ABCDE", second parts asked first.
  fake.Answer(FakeExecutor::SplitWords(raw + "0x7a 0x03"), {.output = "00 00 00 30 30 30 30 30 30 30"});
  fake.Answer(FakeExecutor::SplitWords(raw + "0x7a 0x02"),
              {.output = "00 00 00 74 6d 70 75 73 65 72 2d"});
  fake.Answer(FakeExecutor::SplitWords(raw + "0x7a 0x05"), {.output = "00 00 00 41 42 43 44 45"});
  fake.Answer(FakeExecutor::SplitWords(raw + "0x7a 0x04"),
              {.output = "00 00 00 70 77 2d 30 31 32 33 34 35 36"});
  EXPECT_EQ(CreateDynamicIpmiCredential(),
            (std::pair<std::string, std::string>{"tmpuser-0000000", "pw-0123456ABCDE"}));

  fake.Answer(FakeExecutor::SplitWords(kLocal + "lan print 1"), {.output = "IP Address : 10.2.3.4"});
  fake.AnswerProgram(kIpmitool, {.output = "Error: Unable to establish IPMI v2 / RMCP+ session",
                                 .exit_status = 1});
  auto [none, err] = CreateDynamicRemoteIpmi(1);
  EXPECT_FALSE(none);
  EXPECT_EQ(err.text(), "Unable to use IPMI Channel 1 IP 10.2.3.4 dynamic seesion for firmware upgrade.\n");
  EXPECT_EQ(log.Count("pw-0123456"), 0);

  // A short reply stops the exchange with two empty texts.
  fake.Answer(FakeExecutor::SplitWords(raw + "0x7a 0x02"), {.output = "00 00 00 74"});
  fake.ClearRuns();
  EXPECT_EQ(CreateDynamicIpmiCredential(), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(fake.Runs().size(), 3u) << "nothing asked after the bad reply";
}

TEST(HpmTest, Ipmb0Address) {
  EXPECT_EQ(ParseIpmb0Address("Address Info:\nIPMB-0 Address : 0x82\nFRU ID : 0x00\n"), "0x82");
  EXPECT_EQ(ParseIpmb0Address("IPMB-0 Address 0x82\n"), "0x00");
  EXPECT_EQ(ParseIpmb0Address(""), "0x00");
  utils::testing::FakeExecScope scope;
  scope.exec().AnswerProgram(kIpmitool, {.output = "Unknown command", .exit_status = 1});
  EXPECT_TRUE(GetIpmb0Address().second) << "an error to the caller, not a stop";
}

TEST(HpmTest, UploadOnlyOfAnImageMatchingItsChecksum) {
  utils::testing::FakeExecScope scope;
  auto& fake = scope.exec();
  fake.ForbidSecret("bmc-pw", /*in_argv=*/true);
  scope.WriteNodeFile("/img/bmc.hpm", "image bytes");
  const RemoteIpmi bmc = NewRemoteIpmi("10.0.0.9", "tmp", "bmc-pw");
  // No checksum file, then a wrong one: refused, nothing run.
  EXPECT_NE(bmc.UpgradeFirmwareViaIpmi("/img/bmc.hpm").second.text().find("no checksum file"),
            std::string::npos);
  scope.WriteNodeFile("/img/bmc.hpm.sha256", std::string(64, '0') + "  bmc.hpm\n");
  EXPECT_NE(bmc.UpgradeFirmwareViaIpmi("/img/bmc.hpm").second.text().find("does not match"),
            std::string::npos);
  EXPECT_TRUE(fake.Runs().empty());
  std::string digest;
  {
    utils::ExecuteUtils real;
    digest = real.Execute("/usr/bin/sha256sum", {scope.root() + "/img/bmc.hpm"}).output.substr(0, 64);
  }
  scope.WriteNodeFile("/img/bmc.hpm.sha256", digest + "  bmc.hpm\n");
  fake.AnswerProgram("echo", {.output = "Firmware upgrade procedure successful"});
  auto [out, err] = bmc.UpgradeFirmwareViaIpmi("/img/bmc.hpm");
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(out, "Firmware upgrade procedure successful");
  const auto run = fake.Runs().at(0);
  EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + 5),
            (std::vector<std::string>{"echo", "yes", "|", "sudo", "/usr/bin/ipmitool"}));
  EXPECT_EQ(run.back(), scope.root() + "/img/bmc.hpm");
  EXPECT_TRUE(std::filesystem::is_empty(scope.root() + "/tmp")) << "password file removed";
}

}  // namespace
}  // namespace velantra::ipmiutils
