/*
 * Checks the words handed to ipmitool and the waits around them, with a fake executor in place of
 * the program and a fake clock in place of real sleeping. The local test runs its steps in one
 * sequence and reads the clock as a running total, so their order matters. The remote test is a
 * table that compares the last words of each run and the place where the connection options begin.
 */
#include "util/ipmiutils/ipmitool_sel.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/clock.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::ipmiutils {
namespace {

using namespace std::chrono_literals;
// Ends in a blank so that the ipmitool words can be appended directly.
const std::string kLocal = "/usr/bin/sudo -n /usr/bin/timeout --kill-after=5 60 /usr/bin/ipmitool ";

class BmcCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is process-wide, so TearDown has to unhook it before clock_ is destroyed with the
    // fixture.
    utils::SetProcessClockForTesting(&clock_);
    fake_.AnswerProgram(kIpmitool, {.output = "done"});
  }
  void TearDown() override { utils::SetProcessClockForTesting(nullptr); }
  utils::FakeClock clock_;
  utils::testing::FakeExecScope scope_;
  // Bound to the executor inside scope_, so it has to be declared after it: members are
  // initialized in order of declaration.
  utils::testing::FakeExecutor& fake_ = scope_.exec();
};

TEST_F(BmcCommandTest, LocalRawPowerAndReset) {
  ASSERT_FALSE(SendRawCommand({"0x30", "0x63", "0x01 0x02"}).second);
  EXPECT_EQ(fake_.Runs().back().back(), "0x01 0x02") << "one text stays one word";
  EXPECT_EQ(fake_.CommandLines().back(), kLocal + "raw 0x30 0x63 0x01 0x02");

  ASSERT_FALSE(ResetBmc(true, true));
  EXPECT_EQ(clock_.Elapsed(), 0s);
  ASSERT_FALSE(ResetBmc(false, false));
  EXPECT_EQ(fake_.CommandLines().back(), kLocal + "bmc reset warm");
  EXPECT_EQ(clock_.Elapsed(), 60s);
  fake_.AnswerProgram(kIpmitool, {.exit_status = 1});
  EXPECT_TRUE(ResetBmc(true, false));
  EXPECT_EQ(clock_.Elapsed(), 60s) << "no wait after a failed reset";

  try {
    // The fake still exits with 1 here, so the error is thrown before any wait and the clock stays
    // at 60 s.
    PowerCycleNode();
  } catch (const utils::FatalStop& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to execute [" + kLocal + "power cycle]"));
  }
  fake_.AnswerProgram(kIpmitool, {});
  try {
    PowerCycleNode();
  } catch (const utils::FatalStop& e) {
    EXPECT_STREQ(e.what(), "Node did not power cycle");
  }
  // 60 s from the warm reset plus 60 s from the second power cycle; the async reset and the two
  // failed commands added nothing.
  EXPECT_EQ(clock_.Elapsed(), 120s);
}

TEST_F(BmcCommandTest, RemoteCommandWords) {
  const RemoteIpmi bmc = NewRemoteIpmi("10.0.0.9", "admin", "pw");
  struct Case {
    std::function<std::pair<std::string, Err>()> run;
    std::vector<std::string> words;
    // True when the run goes under timeout(1).
    bool timed;
  } cases[] = {
      {[&] { return bmc.GetChassisStatus(); }, {"chassis", "status"}, true},
      {[&] { return bmc.IdentifyChassisLocation(true); }, {"chassis", "identify", "force"}, true},
      {[&] { return bmc.IdentifyChassisLocation(false); }, {"chassis", "identify", "0"}, true},
      {[&] { return bmc.SendNmiInterrupt(); }, {"chassis", "power", "diag"}, true},
      {[&] { return bmc.SendRawCommand({"0x06", "0x01"}); }, {"raw", "0x06", "0x01"}, true},
      {[&] { return bmc.PowerCycleNode(); }, {"chassis", "power", "cycle"}, true},
      {[&] { return bmc.PowerOnNode(); }, {"chassis", "power", "on"}, true},
      {[&] { return bmc.PowerOffNode(); }, {"chassis", "power", "off"}, false},
      {[&] { return bmc.ResetBmcCold(); }, {"bmc", "reset", "cold"}, true},
      {[&] { return bmc.ResetBmcWatchdog(); }, {"bmc", "watchdog", "reset"}, true},
      {[&] { return bmc.ActivateSOL(); }, {"sol", "activate"}, true},
      {[&] { return bmc.GetSelRecord("0x0012"); }, {"sel", "get", "0x0012"}, true},
      {[&] { return bmc.ClearSelRecord(); }, {"sel", "clear"}, true},
      {[&] { return bmc.GetSelEntriesVerbose(); }, {"sel", "list", "-v"}, true},
      {[&] { return bmc.GetNewSelEntries(5); }, {"sel", "list", "last", "5"}, true},
      {[&] { return bmc.GetSelTime(); }, {"sel", "time", "get"}, true},
      {[&] { return bmc.GetSelInfo(); }, {"sel", "info"}, true},
      {[&] { return bmc.GetSelList(); }, {"sel", "elist"}, false},
  };
  for (const auto& c : cases) {
    // Drops the previous case's run so that Runs().at(0) below is this one's.
    fake_.ClearRuns();
    EXPECT_EQ(c.run().first, "done");
    const auto run = fake_.Runs().at(0);
    // Only the tail is compared, because the connection options stand before the command words.
    EXPECT_EQ(std::vector<std::string>(run.end() - c.words.size(), run.end()), c.words);
    // A timed run is sudo, -n, timeout, --kill-after=5, the limit, ipmitool, then "-I" at index 6;
    // an untimed one is sudo, -n, ipmitool, then "-I" at index 3.
    EXPECT_EQ(run[2] == "/usr/bin/timeout", c.timed) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(run.at(c.timed ? 6 : 3), "-I");
  }
}

}  // namespace
}  // namespace velantra::ipmiutils
