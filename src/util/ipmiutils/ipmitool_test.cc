/*
 * Checks how a remote ipmitool run receives its password: through a file that exists with mode
 * 0600 while the command runs and is gone once the call returns, whether the run answered, failed
 * or hung. The fake executor's on_run hook calls Look during the run to record the file, and the
 * tests compare that record with the state afterwards. Further tests cover two calls at once, an
 * empty password, the time limit flag and the table of privilege level names.
 */
#include <sys/stat.h>

#include <barrier>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "util/ipmiutils/ipmitool_generic.h"
#include "util/ipmiutils/ipmitool_remote.h"
#include "util/utils/testing/fake_exec.h"

DECLARE_double(wait_time_scale);

namespace velantra::ipmiutils {
namespace {

using utils::testing::FakeAnswer;
using utils::testing::FakeExecScope;

// The words that open a timed run; the limit in seconds and the program follow them.
const std::vector<std::string> kSudoTimed = {"/usr/bin/sudo", "-n", "/usr/bin/timeout",
                                             "--kill-after=5"};

// A copy taken during the run, since the file can no longer be read after the call returns.
struct SeenFile {
  std::string path;
  bool exists = false;
  unsigned mode = 0;
  std::string content;
};

// What the command saw of its password file ("-f" argument).
SeenFile Look(const std::vector<std::string>& argv) {
  SeenFile f;
  // Stops one short of the end so that argv[i + 1] exists. Without "-f" the path stays empty, stat
  // fails and exists stays false.
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "-f") f.path = argv[i + 1];
  }
  struct stat st;
  f.exists = ::stat(f.path.c_str(), &st) == 0;
  // The mask drops the file type bits, leaving the permissions to compare with 0600.
  f.mode = f.exists ? st.st_mode & 0777 : 0;
  std::ifstream in(f.path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  f.content = s.str();
  return f;
}

class RemoteIpmiTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Flags are process-wide, so a limit or scale set by one test would otherwise carry over into
    // the next.
    FLAGS_ipmi_command_timeout_secs = 60;
    FLAGS_wait_time_scale = 1.0;
  }
  bool TmpEmpty() { return std::filesystem::is_empty(scope_.root() + "/tmp"); }

  FakeExecScope scope_;
  utils::testing::FakeExecutor& fake_ = scope_.exec();
  const RemoteIpmi bmc_ = NewRemoteIpmi("10.0.0.9", "admin", "s3cret pw");
};

TEST_F(RemoteIpmiTest, PasswordOnlyInAPrivateFileGoneOnEveryWayOut) {
  fake_.ForbidSecret("s3cret pw");
  LogCapture log;
  struct Case {
    std::string name;
    FakeAnswer answer;
    bool reachable;
  } cases[] = {
      {"answered", {.output = "Chassis Power is on"}, true},
      {"refused", {.output = "Error: Unable to establish IPMI v2 / RMCP+ session", .exit_status = 1},
       false},
      {"never answers", {.hang = true}, false},
  };
  FLAGS_wait_time_scale = 0.01;  // the overrun wait of 60 + 10 s takes 0.7 s
  for (auto& c : cases) {
    std::vector<SeenFile> seen;
    // A hung run is left behind on a thread of its own, which the caller
    // never joins: what it saw is read under a lock.
    std::mutex seen_mu;
    c.answer.on_run = [&](const std::vector<std::string>& argv) {
      SeenFile f = Look(argv);
      std::lock_guard<std::mutex> l(seen_mu);
      seen.push_back(std::move(f));
    };
    // Set anew for each case, because the hook refers to this iteration's seen and seen_mu.
    fake_.AnswerProgram(kIpmitool, c.answer);
    fake_.ClearRuns();
    auto [ok, err] = bmc_.IsReachable();
    std::lock_guard<std::mutex> l(seen_mu);
    EXPECT_EQ(ok, c.reachable) << c.name;
    EXPECT_EQ(static_cast<bool>(err), !c.reachable) << c.name;
    // Indexing seen[0] below relies on this: ASSERT leaves the test when the command did not run
    // exactly once.
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_TRUE(seen[0].exists) << c.name;
    EXPECT_EQ(seen[0].mode, 0600u) << c.name;
    EXPECT_EQ(seen[0].content, "s3cret pw") << "no line end";
    EXPECT_TRUE(seen[0].path.starts_with(scope_.root() + "/tmp/ipmi")) << seen[0].path;
    // Together with the exists check above, this shows that the file was there during the run and
    // removed before IsReachable returned.
    EXPECT_FALSE(std::filesystem::exists(seen[0].path)) << c.name << ": file left behind";
    // The whole argument list is compared, so an extra option or a changed order fails too. The
    // path is taken from what the run saw, as its full name is not known beforehand.
    std::vector<std::string> want = kSudoTimed;
    for (const char* w : {"60", "/usr/bin/ipmitool", "-I", "lanplus", "-H", "10.0.0.9", "-N", "5",
                          "-U", "admin", "-f"}) {
      want.push_back(w);
    }
    want.push_back(seen[0].path);
    want.push_back("power");
    want.push_back("status");
    EXPECT_EQ(fake_.Runs(), std::vector<std::vector<std::string>>{want}) << c.name;
  }
  EXPECT_TRUE(TmpEmpty());
  // Searches for the first part of the password only, so a log line that cut it at the blank would
  // be caught as well.
  EXPECT_EQ(log.Count("s3cret"), 0);
}

TEST_F(RemoteIpmiTest, ConcurrentCallsUseTheirOwnFiles) {
  // With two parties, neither fake run ends until both have started, so both password files are in
  // use at the same time. If the calls were made to run one after the other, the first would wait
  // here forever.
  std::barrier both(2);
  std::mutex mu;
  std::vector<std::string> paths;
  fake_.AnswerProgram(kIpmitool, {.output = "ok", .on_run = [&](const std::vector<std::string>& a) {
                                    {
                                      // The inner block frees the lock before the barrier; held
                                      // across the wait, it would keep the other run from
                                      // recording its path and both would hang.
                                      std::lock_guard<std::mutex> l(mu);
                                      paths.push_back(Look(a).path);
                                    }
                                    both.arrive_and_wait();  // both runs in flight
                                  }});
  std::thread t([&] { EXPECT_TRUE(bmc_.IsReachable().first); });
  EXPECT_TRUE(bmc_.IsReachable().first);
  t.join();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_TRUE(TmpEmpty());
}

TEST_F(RemoteIpmiTest, EmptyPasswordStillGoesThroughAFileAndTheLimitFollowsTheFlag) {
  FLAGS_ipmi_command_timeout_secs = 5;
  std::vector<SeenFile> seen;
  fake_.AnswerProgram(kIpmitool, {.on_run = [&](const std::vector<std::string>& argv) {
                                    seen.push_back(Look(argv));
                                  }});
  // The result is ignored; the test needs only what the command saw.
  NewRemoteIpmi("10.0.0.9", "admin", "").IsReachable();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].exists);
  EXPECT_EQ(seen[0].content, "");
  // Index 4 follows sudo, -n, timeout and --kill-after=5, so it holds the limit.
  EXPECT_EQ(fake_.Runs()[0][4], "5");
  // The untimed frame: no timeout(1).
  fake_.ClearRuns();
  bmc_.Run({"chassis", "status"}, /*timed=*/false);
  // Index 2 is where timeout stands in a timed run.
  EXPECT_EQ(fake_.Runs()[0][2], "/usr/bin/ipmitool");
  EXPECT_TRUE(TmpEmpty());
}

TEST(PrivLevelTest, Table) {
  struct Case {
    const char* name;
    uint32_t level;
  } cases[] = {{"CALLBACK", 1}, {"USER", 2}, {"OPERATOR", 3}, {"ADMINISTRATOR", 4},
               {"OEM", 5},      {"NO ACCESS", 15}};
  for (const auto& c : cases) {
    // Comparing the whole pair checks that no error came with the level.
    EXPECT_EQ(GetPrivLevelFromString(c.name), (std::pair<uint32_t, Err>{c.level, {}})) << c.name;
  }
  // Names match exactly: other letter case, an empty text or a leading blank is refused, and the
  // error repeats the input unchanged.
  for (const char* bad : {"No Access", "", " USER", "Unknown (0x00)"}) {
    EXPECT_EQ(GetPrivLevelFromString(bad).second.text(), std::string("Invalid priv level:") + bad);
  }
}

}  // namespace
}  // namespace velantra::ipmiutils
