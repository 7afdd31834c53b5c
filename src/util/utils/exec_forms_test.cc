#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/misc/cert/cert_testing.h"
#include "util/utils/clock.h"
#include "util/utils/exec_testing.h"
#include "util/utils/exec_utils.h"
#include "util/utils/node_root.h"
#include "util/utils/program_services.h"
#include "util/utils/testing/fake_exec.h"

DECLARE_double(wait_time_scale);

namespace velantra::utils {
namespace {

using namespace std::chrono_literals;
using testing::FakeExecScope;

TEST(NodeRootTest, MapsAbsolutePathsUnderTheRoot) {
  EXPECT_EQ(NodePath("/etc/sysconfig/network"), "/etc/sysconfig/network");
  SetNodeRootForTesting("/tmp/r/");
  EXPECT_EQ(NodePath("/etc/sysconfig/network"), "/tmp/r/etc/sysconfig/network");
  EXPECT_EQ(NodePath("relative"), "relative");
  EXPECT_EQ(NodeRoot(), "/tmp/r");
  SetNodeRootForTesting("");
  EXPECT_EQ(NodeRoot(), "/");
}

// Every form's argument vector as the real executor would start it.
TEST(ExecFormsTest, ArgvOfEachFormThroughTheFake) {
  FakeExecScope scope;
  auto& fake = scope.exec();
  const std::string r = scope.root();
  struct Case {
    std::string name;
    std::function<void()> run;
    std::vector<std::string> want;
    bool wrapper = false;
  } cases[] = {
      {"sudo", [] { SudoExecute("/usr/sbin/ethtool", {"-P", "eth0"}); },
       {"/usr/bin/sudo -n /usr/sbin/ethtool -P eth0"}},
      {"sudo through the wrapper script", [] { SudoExecute("/usr/sbin/ethtool", {"-P", "eth0"}); },
       {r + "/home/velantra/bin/sudo_wrapper.sh /usr/bin/sudo -n /usr/sbin/ethtool -P eth0"},
       true},
      {"sudo timed", [] { SudoTimedExecute(5, "/usr/bin/ipmitool", {"power", "status"}); },
       {"/usr/bin/sudo -n /usr/bin/timeout --kill-after=5 5 /usr/bin/ipmitool power status"}},
      {"timed", [] { TimedExecute(3, "bash", {"-c", "true"}); },
       {"/usr/bin/timeout --kill-after=5 3 bash -c true"}},
      {"timed as root through the wrapper", [] { SudoTimedExecute(2, "/bin/ls", {}); },
       {r + "/home/velantra/bin/sudo_wrapper.sh /usr/bin/sudo -n /usr/bin/timeout --kill-after=5 "
            "2 /bin/ls"},
       true},
      {"remove", [] { SudoRemove({"/home/velantra/data/kavix/eth0", "/tmp/x"}); },
       {"/usr/bin/sudo -n /bin/rm --one-file-system -f " + r + "/home/velantra/data/kavix/eth0 " +
        r + "/tmp/x"}},
      {"pipeline",
       [] {
         ExecutePipedCommands({{"echo", {"yes"}},
                               {"sudo", {"/usr/bin/ipmitool", "hpm", "upgrade", "/f.img"}}});
       },
       {"echo yes | sudo /usr/bin/ipmitool hpm upgrade /f.img"}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(r + kSudoWrapperScript);
    if (c.wrapper) scope.WriteNodeFile(kSudoWrapperScript, "#!/bin/sh\nexec \"$@\"\n");
    fake.ClearRuns();
    for (const auto& line : c.want) fake.Answer(testing::FakeExecutor::SplitWords(line), {});
    c.run();
    EXPECT_EQ(fake.CommandLines(), c.want) << c.name;
  }
}

TEST(ExecFormsTest, RetryStopsAtTheFirstSuccessAndPausesBetweenFailures) {
  FakeClock clock;
  SetProcessClockForTesting(&clock);
  FakeExecScope scope;
  auto& fake = scope.exec();
  const std::vector<std::string> lsblk = {"/usr/bin/sudo", "-n", "/usr/bin/lsblk", "-n"};
  fake.Answer(lsblk, {.output = "busy", .exit_status = 32});
  ExecResult r = SudoExecuteWithRetry(3, 3, "/usr/bin/lsblk", {"-n"});
  EXPECT_EQ(r.output, "busy");
  EXPECT_TRUE(r.err.text().starts_with(
      "Failed to execute [/usr/bin/sudo -n /usr/bin/lsblk -n], Error: exit status 32"))
      << r.err.text();
  EXPECT_EQ(fake.Runs().size(), 3u);
  EXPECT_EQ(clock.Elapsed(), 6s) << "a pause after each failed attempt but the last";

  fake.ClearRuns();
  fake.Answer(lsblk, {.output = "sda"});
  r = SudoExecuteWithRetry(3, 3, "/usr/bin/lsblk", {"-n"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(fake.Runs().size(), 1u);
  EXPECT_EQ(clock.Elapsed(), 6s);
  SetProcessClockForTesting(nullptr);
}

TEST(ExecFormsTest, OverrunAnswersAfterLimitPlusTenOnTheScaledClock) {
  FLAGS_wait_time_scale = 0.02;
  FakeExecScope scope;
  scope.exec().Answer({"/usr/bin/sudo", "-n", "/usr/bin/timeout", "--kill-after=5", "4",
                       "/usr/bin/ipmitool", "-P", "pw"},
                      {.hang = true});
  scope.exec().ForbidSecret("pw", /*in_argv=*/false);
  LogCapture log;
  auto start = std::chrono::steady_clock::now();
  ExecResult r = SudoTimedExecute(4, "/usr/bin/ipmitool", {"-P", "pw"}, {.secrets = {"pw"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 14 * 0.02 * 1s);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.err.text(),
            "Timeout exceeded 14 secs running /usr/bin/sudo -n /usr/bin/timeout --kill-after=5 4 "
            "/usr/bin/ipmitool -P ****\n");
  EXPECT_EQ(log.Count("Timeout exceeded 14 secs"), 1);
  FLAGS_wait_time_scale = 1.0;
}

pid_t ReadPidFile(const std::string& path) {
  pid_t pid = 0;
  std::ifstream(path) >> pid;
  return pid;
}

TEST(ExecFormsRealTest, SudoAndTimedFormsRunForReal) {
  if (::access(kSudo, X_OK) != 0) GTEST_FAIL() << kSudo << " is missing: run scripts/install-deps";
  ExecResult ok = SudoExecute("/bin/true", {});
  EXPECT_FALSE(ok.err) << ok.err.text();
  ExecResult bad = SudoExecute("/bin/false", {});
  EXPECT_EQ(bad.err.text(),
            "Failed to execute [/usr/bin/sudo -n /bin/false], Error: exit status 1, Output: ");
  ExecResult timed_ok = SudoTimedExecute(10, "/bin/echo", {"hi"});
  EXPECT_EQ(timed_ok.output, "hi");
  EXPECT_FALSE(timed_ok.err);

  // A sleeper and its child end at the limit: timeout(1) signals the group.
  velantra::testing::CertTempDir dir;
  const std::string pid_file = dir.path() + "/child.pid";
  auto start = std::chrono::steady_clock::now();
  ExecResult killed = TimedExecute(
      1, "/bin/sh", {"-c", "sleep 60 & echo $! > " + pid_file + "; sleep 60"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
  EXPECT_TRUE(killed.err.text().starts_with(
      "Failed to execute [/usr/bin/timeout --kill-after=5 1 /bin/sh -c sleep 60 &"))
      << killed.err.text();
  EXPECT_NE(killed.err.text().find("Error: exit status 124"), std::string::npos)
      << killed.err.text();
  const pid_t child = ReadPidFile(pid_file);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(velantra::testing::WaitFor([&] { return !ProcessAlive(child); }));
}

TEST(ExecFormsRealTest, OverrunOfARealSleeperOnTheScaledClock) {
  GTEST_FLAG_SET(death_test_style, "fast");
  velantra::testing::CertTempDir dir;
  const std::string pid_file = dir.path() + "/sleeper.pid";
  const std::vector<std::string> args = {"-c", "echo $$ > " + pid_file + "; exec sleep 60"};
  const std::string want = "Timeout exceeded 11 secs running /usr/bin/timeout --kill-after=5 1 "
                           "/bin/sh -c echo $$ > " + pid_file + "; exec sleep 60\n";
  // In a child process: the run left behind keeps reading the scale after
  // the answer, so the scale is never set back under it.
  EXPECT_EXIT(
      {
        FLAGS_wait_time_scale = 0.05;  // limit 1 + 10 s waits 0.55 s
        ExecResult r = TimedExecute(1, "/bin/sh", args);
        std::fprintf(stderr, "answer: %s", r.err.text().c_str());
        if (r.err.text() != want) std::_Exit(1);
        // The run left behind is still ended by timeout(1) at its limit.
        if (!velantra::testing::WaitFor([&] { return ReadPidFile(pid_file) > 0; })) std::_Exit(2);
        const pid_t sleeper = ReadPidFile(pid_file);
        std::_Exit(velantra::testing::WaitFor([&] { return !ProcessAlive(sleeper); }) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "answer: Timeout exceeded 11 secs");
}

TEST(ExecFormsRealTest, PipelineFeedsEachOutputIntoTheNextAndNamesTheFailure) {
  PipelineResult ok = ExecutePipedCommands(
      {{"echo", {"yes"}}, {"/bin/sh", {"-c", "read a; echo got $a; echo err >&2"}}});
  EXPECT_FALSE(ok.err) << ok.err.text();
  EXPECT_EQ(ok.output, "got yes");

  PipelineResult bad = ExecutePipedCommands({{"echo", {"yes"}}, {"/bin/sh", {"-c", "exit 3"}}});
  EXPECT_EQ(bad.failed_program, "/bin/sh");
  EXPECT_EQ(bad.err.text(),
            "Failed to execute the command \"echo yes | /bin/sh -c exit 3\" with error: exit "
            "status 3");
  EXPECT_EQ(bad.output, "");

  PipelineResult missing =
      ExecutePipedCommands({{"/nonexistent/tool", {}}, {"/bin/cat", {}}});
  EXPECT_EQ(missing.failed_program, "/nonexistent/tool");
  EXPECT_TRUE(missing.err.text().starts_with(
      "Failed to execute the command \"/nonexistent/tool | /bin/cat\" with error: fork/exec"))
      << missing.err.text();

  // A pipeline with a time limit is killed whole at it.
  auto start = std::chrono::steady_clock::now();
  PipelineResult slow = ExecutePipedCommands({{"/bin/sleep", {"60"}}, {"/bin/cat", {}}},
                                             {.time_limit = 300ms});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_NE(slow.err.text().find("killed after a run time limit"), std::string::npos)
      << slow.err.text();
}

TEST(ExecFormsDeathTest, SudoTimedExecuteOrPanicStopsThroughTheFaultHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallFatalExitStatus();
        FakeExecScope scope;
        scope.exec().Answer({"/usr/bin/sudo", "-n", "/usr/bin/timeout", "--kill-after=5", "5",
                             "/usr/bin/ipmitool", "fru"},
                            {.output = "no bmc", .exit_status = 1});
        RunWithFaultHandler([] {
          SudoTimedExecuteOrPanic(5, "/usr/bin/ipmitool", {"fru"});
          return 0;
        });
      },
      ::testing::ExitedWithCode(255),
      "Fatal error: Failed to execute \\[/usr/bin/sudo -n /usr/bin/timeout --kill-after=5 5 "
      "/usr/bin/ipmitool fru\\], Error: exit status 1, Output: no bmc");
}

TEST(FakeExecTest, GoldenFilesAnswerAndUnknownRunsFail) {
  FakeExecScope scope;
  scope.WriteNodeFile("/golden", "# made by hand for this test\n"
                                 "$ /usr/bin/sudo -n /bin/cat {root}/etc/x 'a b'\n"
                                 "line 1\n"
                                 "\\$ not a command\n"
                                 "$ /bin/false\n"
                                 "? exit 1\n"
                                 "$ /bin/hang\n"
                                 "? hang\n");
  scope.exec().LoadGolden(scope.root() + "/golden");
  ExecResult cat = SudoExecute("/bin/cat", {NodePath("/etc/x"), "a b"});
  EXPECT_EQ(cat.output, "line 1\n$ not a command");
  EXPECT_EQ(Execute("/bin/false", {}).err.text(),
            "Failed to execute [/bin/false], Error: exit status 1, Output: ");
  scope.exec().PassThrough("/bin/echo");
  EXPECT_EQ(SudoTimedExecute(5, "/bin/echo", {"real"}).output, "real");
  EXPECT_NONFATAL_FAILURE(Execute("/bin/unknown", {"x"}),
                          "the fake executor has no answer for: /bin/unknown x");
}

void SecretOnArgv() {
  FakeExecScope scope;
  scope.exec().ForbidSecret("hunter2");
  scope.exec().Answer({"/bin/tool", "hunter2"}, {});
  Execute("/bin/tool", {"hunter2"}, {.secrets = {"hunter2"}});
}

void SecretInALog() {
  FakeExecScope scope;
  scope.exec().ForbidSecret("hunter2", /*in_argv=*/false);
  scope.exec().Answer({"/bin/tool", "hunter2"}, {.exit_status = 2});
  Execute("/bin/tool", {"hunter2"});  // not named as a secret: logged in the clear
}

TEST(FakeExecTest, ASecretOnACommandLineOrInALogFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(SecretOnArgv(), "a secret is on a command line");
  EXPECT_NONFATAL_FAILURE(SecretInALog(), "a secret was logged");
}

}  // namespace
}  // namespace velantra::utils
