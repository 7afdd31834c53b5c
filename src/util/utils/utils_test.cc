/*
 * Runs real shell commands and checks what the runner reports, then puts the small parsers and
 * process helpers beside it through fixed tables. Children are real and bounded by wall-clock
 * time, while the delay after a run is measured on a fake clock that the fixture installs. The
 * clock, the flags and the log level are process-wide, so a test that changes them relies on
 * TearDown, or on its own last lines, to put them back. Table rows print their input on failure,
 * since the loop alone would not tell which row broke.
 */
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/misc/cert/cert_testing.h"
#include "util/utils/exec_testing.h"
#include "util/utils/clock.h"
#include "util/utils/duration.h"
#include "util/utils/exec_utils.h"
#include "util/utils/flag_parser.h"
#include "util/utils/ip_util.h"
#include "util/utils/program_services.h"

DECLARE_string(post_execute_cmd_delay_duration);
DECLARE_int64(exec_output_limit_bytes);
DECLARE_bool(vlan_migration_to_ovs);

namespace velantra::utils {
namespace {

using namespace std::chrono_literals;

// The process clock points at clock_ during a test, so a 2 s delay can be measured without waiting
// for it. TearDown must take the pointer out again, because clock_ is destroyed with the fixture,
// and it resets the flags for the next test.
class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessClockForTesting(&clock_); }
  void TearDown() override {
    SetProcessClockForTesting(nullptr);
    FLAGS_post_execute_cmd_delay_duration = "0";
    FLAGS_exec_output_limit_bytes = int64_t{64} << 20;
    SetVerboseLogLevelForTesting(0);
  }
  FakeClock clock_;
};

// Gives 0 when the file is missing, empty or holds no number, so callers must check for a positive
// pid before they use it.
pid_t ReadPid(const std::string& path) {
  pid_t pid = 0;
  std::ifstream(path) >> pid;
  return pid;
}

// Covers a non-zero exit, a program that cannot be started and a death by signal. The texts are
// compared as prefixes, so a row may leave out the end of the message.
TEST_F(ExecuteTest, FailuresCarryTheCommandLineCauseAndOutput) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string error_prefix;
    std::string output;
  } cases[] = {
      {"/bin/false", {}, "Failed to execute [/bin/false], Error: exit status 1, Output: ", ""},
      {"/bin/sh", {"-c", "echo out; exit 4"},
       "Failed to execute [/bin/sh -c echo out; exit 4], Error: exit status 4, Output: out", "out"},
      {"/nonexistent/prog", {"a"},
       "Failed to execute [/nonexistent/prog a], Error: fork/exec /nonexistent/prog: no such file",
       ""},
      {"/bin/sh", {"-c", "kill -9 $$"}, "Failed to execute [/bin/sh -c kill -9 $$], Error: signal 9",
       ""},
  };
  for (const auto& c : cases) {
    LogCapture log;
    ExecResult r = Execute(c.program, c.args);
    ASSERT_TRUE(r.err) << c.program;
    EXPECT_TRUE(r.err.text().starts_with(c.error_prefix)) << r.err.text();
    EXPECT_EQ(r.output, c.output);
    // The full error text must appear in the log once: the runner logs the failure itself.
    EXPECT_EQ(log.Count(r.err.text()), 1) << "logged at WARNING";
  }
}

TEST_F(ExecuteTest, OutputIsOneTrimmedStreamInWriteOrderWithEmptyStdin) {
  // The plain name "sh" has to be looked up in PATH. The cat reads the child's stdin and ends at
  // once because that is empty; an inherited terminal would block the test here. Trimming takes
  // the two blanks before "a" and the last line end, not the inner ones.
  ExecResult r = Execute("sh", {"-c", "echo '  a'; echo b >&2; echo c; cat; echo d >&2"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.output, "a\nb\nc\nd");
}

TEST_F(ExecuteTest, PasswordsAndSecretsAreMaskedButReachTheChildWhole) {
  // Raised so that the verbose messages about a run are captured and checked for leaks too.
  SetVerboseLogLevelForTesting(2);
  LogCapture log;
  // The "sh" after the script becomes $0, so the password option is $1 and "hush" is $2. One is
  // masked by its form, the other because it is listed in secrets; the child still prints both
  // unmasked.
  ExecResult ok = Execute("/bin/sh", {"-c", "printf '%s %s' \"$1\" \"$2\"", "sh",
                                      "--password=secret", "hush"},
                          {.secrets = {"hush"}});
  EXPECT_EQ(ok.output, "--password=secret hush");
  ExecResult bad = Execute("/bin/sh", {"-c", "exit 3", "sh", "--password=secret", "hush"},
                           {.secrets = {"hush"}});
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.text(),
            "Failed to execute [/bin/sh -c exit 3 sh --password=**** ****], Error: exit status 3, "
            "Output: ");
  EXPECT_EQ(log.Count("secret"), 0) << log.text();
  EXPECT_EQ(log.Count("hush"), 0);
  // The capture was opened before the first run, so the three masked options come from both runs
  // together.
  EXPECT_EQ(log.Count("--password=****"), 3);
}

TEST_F(ExecuteTest, DelayFollowsEveryRunAlsoAFailure) {
  FLAGS_post_execute_cmd_delay_duration = "2s";
  Execute("/bin/false", {});
  // The fake clock adds up: 2 s after the failed run, 4 s after the good one.
  EXPECT_EQ(clock_.Elapsed(), 2s);
  Execute("/bin/true", {});
  EXPECT_EQ(clock_.Elapsed(), 4s);
  // gflags gives back an empty string when a value is refused, and the flag then keeps its old
  // value.
  EXPECT_TRUE(gflags::SetCommandLineOption("post_execute_cmd_delay_duration", "soon").empty());
  EXPECT_EQ(FLAGS_post_execute_cmd_delay_duration, "2s");
}

// With the second prefix the shell points its output at /dev/null after "started". The output then
// ends early while the shell sleeps on, so waiting for end of output alone would not bound the
// run.
TEST_F(ExecuteTest, ARunPastItsTimeLimitIsKilledWithItsChildren) {
  // Also a program that closed its output: the limit covers the whole run.
  for (std::string quiet : {"", "exec >/dev/null 2>&1; "}) {
    velantra::testing::CertTempDir dir;
    const std::string pid_file = dir.path() + "/child.pid";
    auto start = std::chrono::steady_clock::now();
    ExecResult r = Execute("/bin/sh", {"-c", "echo started; " + quiet + "sleep 30 & echo $! > " +
                                                 pid_file + "; sleep 30"},
                           {.time_limit = 300ms});
    // 10 s leaves room for a slow machine and is still far below the 30 s sleeps, so passing means
    // the limit cut the run short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << quiet;
    ASSERT_TRUE(r.err) << quiet;
    EXPECT_NE(r.err.text().find("killed after a run time limit"), std::string::npos) << r.err.text();
    EXPECT_EQ(r.output, "started");
    const pid_t child = ReadPid(pid_file);
    ASSERT_GT(child, 0) << quiet;
    // Polls, because a killed process can stay visible for a moment until it has been reaped.
    EXPECT_TRUE(velantra::testing::WaitFor([&] { return !ProcessAlive(child); })) << quiet;
  }
}

TEST_F(ExecuteTest, AnEndedProgramIsNotHeldByAChildKeepingItsOutputOpen) {
  // The child writes at once and then holds the output for 30 s.
  auto start = std::chrono::steady_clock::now();
  // The inner shell prints its own pid and then becomes the sleep through exec, which keeps the
  // pid. The outer shell ends right away, so output_grace bounds the wait, not time_limit.
  ExecResult r = Execute("/bin/sh", {"-c", "echo early; sh -c 'echo late $$; exec sleep 30' &"},
                         {.time_limit = 20s, .output_grace = 2s});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_FALSE(r.err) << r.err.text();
  ASSERT_TRUE(r.output.starts_with("early\nlate ")) << r.output;
  // Takes what follows the last blank: "early\nlate 1234" gives 1234.
  const pid_t child = std::stoi(r.output.substr(r.output.rfind(' ') + 1));
  // Unlike after a time limit, the child survives, so the test has to kill it itself.
  EXPECT_TRUE(ProcessAlive(child)) << "a child the program left is its own business";
  ::kill(child, SIGKILL);
}

TEST_F(ExecuteTest, OutputOverTheLimitIsDrainedCountedAndFailsTheRun) {
  FLAGS_exec_output_limit_bytes = 1000;
  // 3000000 bytes of x, one line end from the bare echo and four bytes of "end" with its line end
  // make 3000005. The count covers dropped bytes as well, and the run fails although the shell
  // exits with 0.
  ExecResult r = Execute("/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo end"},
                         {.time_limit = 60s});
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.text().find("Error: output of 3000005 bytes is over the limit of 1000 bytes, "
                              "only the first 1000 bytes are kept, Output: xxx"),
            std::string::npos)
      << r.err.text().substr(0, 300);
  EXPECT_EQ(r.output, std::string(1000, 'x'));
  // Zero is refused, so the limit of 1000 still holds for the run below.
  EXPECT_TRUE(gflags::SetCommandLineOption("exec_output_limit_bytes", "0").empty());

  // When the exit status and the limit both fail a run, the status comes first and "; " joins the
  // two.
  ExecResult failed = Execute("/bin/sh", {"-c", "head -c 2000 /dev/zero; exit 3"});
  ASSERT_TRUE(failed.err);
  EXPECT_NE(failed.err.text().find("Error: exit status 3; output of 2000 bytes is over the limit"),
            std::string::npos)
      << failed.err.text().substr(0, 300);
}

// A bare "0" is the one number accepted without a unit. 100000000h would be 3.6e20 ns, above the
// 9.2e18 that fits in 64 bits, and has to be refused rather than wrap.
TEST(DurationTest, Table) {
  struct Case {
    const char* text;
    std::optional<Duration> want;
  } cases[] = {
      {"0", 0ns},          {"500ms", 500ms},  {"1m30s", 90s},   {"1.5s", 1500ms},
      {"2h", 2h},          {"10us", 10us},    {"3ns", 3ns},     {"-1s", -1s},
      {"", std::nullopt},  {"5", std::nullopt}, {"1x", std::nullopt}, {"s", std::nullopt},
      {".s", std::nullopt}, {"1 s", std::nullopt}, {"100000000h", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.text), c.want) << c.text;
}

// The canonical form turns a mapped address into plain IPv4 and gives "<nil>" for what is not a
// bare address. The URL form puts brackets around the text as written, without shortening it, and
// leaves names, zoned addresses and already bracketed text alone.
TEST(IpUtilTest, CanonicalizeAndFormatTables) {
  struct Case {
    const char* in;
    const char* canonical;
    const char* url;
  } cases[] = {
      {"10.0.0.4", "10.0.0.4", "10.0.0.4"},
      {"::ffff:10.0.0.4", "10.0.0.4", "[::ffff:10.0.0.4]"},
      {"fe80::1", "fe80::1", "[fe80::1]"},
      {"FE80:0:0::1", "fe80::1", "[FE80:0:0::1]"},
      {"fe80::1%eth0", "<nil>", "fe80::1%eth0"},
      {"node1.example.com", "<nil>", "node1.example.com"},
      {"", "<nil>", ""},
      {"[::1]", "<nil>", "[::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CanonicalizeIp(c.in), c.canonical) << c.in;
    EXPECT_EQ(PrepareIpForUrlFormatting(c.in), c.url) << c.in;
  }
  // This path is a symbolic link to the running binary, so links are followed. A directory exists
  // but is not a regular file.
  EXPECT_TRUE(RegularFileExists("/proc/self/exe"));
  EXPECT_FALSE(RegularFileExists("/"));
  EXPECT_FALSE(RegularFileExists("/nonexistent"));
}

TEST(BuildInfoTest, SplitsAtTheFirstTwoUnderscores) {
  auto p = SplitSoftwareVersion("1.2.3_qa_20260101-abc_def");
  EXPECT_EQ(p.version, "1.2.3");
  EXPECT_EQ(p.build_type, "qa");
  EXPECT_EQ(p.date_and_commit, "20260101-abc_def");
  // Either there are fewer than two underscores or one of the three parts is empty.
  for (const char* bad : {"", "1.2.3", "1.2.3_qa", "_qa_x", "1__x", "1_qa_"}) {
    EXPECT_THROW(SplitSoftwareVersion(bad), FatalStop) << bad;
  }
  // The build type follows CMAKE_BUILD_TYPE, tests built or not.
  std::string cmake_type = VELANTRA_CMAKE_BUILD_TYPE;
  // The cast is needed because tolower is undefined for negative char values.
  for (char& c : cmake_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(BuildInfo().build_type, cmake_type == "debug" ? "qa" : cmake_type);
}

TEST(StackDumpTest, HoldsEveryThreadWithinTheLimit) {
  std::atomic<bool> stop{false};
  std::thread sleeper([&] {
    while (!stop) std::this_thread::sleep_for(1ms);
  });
  // Taken while the sleeper still runs; stop is set afterwards, or the second thread might be gone
  // from the dump.
  std::string dump = StackOfAllThreads(1 << 20);
  stop = true;
  sleeper.join();
  EXPECT_NE(dump.find("(current):\n  "), std::string::npos) << dump;
  // Four line ends allow for a heading and one frame for each of the two threads.
  EXPECT_GE(std::count(dump.begin(), dump.end(), '\n'), 4);
#if defined(__SANITIZE_THREAD__)
  // The thread checker's own background thread blocks every signal.
  size_t unavailable = 0;
  for (size_t at = dump.find("(stack not available)"); at != std::string::npos;
       at = dump.find("(stack not available)", at + 1)) {
    ++unavailable;
  }
  EXPECT_LE(unavailable, 1u) << dump;
#else
  EXPECT_EQ(dump.find("(stack not available)"), std::string::npos) << dump;
#endif
  EXPECT_LE(StackOfAllThreads(4096).size(), 4096u);
}

// A help request gives ok false and help true, so a caller must look at help before it treats the
// result as an error. TRUE is accepted but tRUE is not, and a duration of "5" is refused for its
// missing unit.
TEST(FlagParserTest, AcceptedFormsAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    bool help;
  } cases[] = {
      {{"-vlan_migration_to_ovs=false"}, true, false},
      {{"--vlan_migration_to_ovs=TRUE"}, true, false},
      {{"-novlan_migration_to_ovs"}, true, false},
      {{"-vlan_migration_to_ovs"}, true, false},
      {{"-post_execute_cmd_delay_duration", "1m30s"}, true, false},
      {{"-vlan_migration_to_ovs=yes"}, false, false},
      {{"-vlan_migration_to_ovs=tRUE"}, false, false},
      {{"-no_such_flag=1"}, false, false},
      {{"-post_execute_cmd_delay_duration=5"}, false, false},
      {{"-link_up_wait_attempts=x"}, false, false},
      {{"-link_up_wait_attempts"}, false, false},
      {{"stray"}, false, false},
      {{"-help"}, false, true},
      {{"--helpshort"}, false, true},
      {{"-h"}, false, true},
  };
  for (const auto& c : cases) {
    // argv points into these strings, so the vector must be complete before the pointers are
    // taken.
    std::vector<std::string> storage = {"prog"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    FlagParseResult r = ParseFlagsStrict(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(r.ok, c.ok) << c.args[0] << " " << r.error;
    EXPECT_EQ(r.help, c.help) << c.args[0];
  }
  // The accepted rows really set the flags, so both are put back for later tests.
  gflags::SetCommandLineOption("vlan_migration_to_ovs", "true");
  gflags::SetCommandLineOption("post_execute_cmd_delay_duration", "0");
}

}  // namespace
}  // namespace velantra::utils
