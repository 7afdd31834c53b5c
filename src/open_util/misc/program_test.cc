/*
 * Checks how Program starts a process, handles fatal errors, saves its restart state and replaces
 * failed workers. Cases that end a process or call Init run in a death-test child, which reports
 * back through its exit status and stderr. The restart-state cases run in the test process itself
 * and work in a temporary directory. The self-monitoring cases fork a monitor, which forks workers
 * in turn; since these processes share no memory, they append lines to an events file that the
 * test polls. The assertions then count those lines, so their exact wording matters.
 */
#include "open_util/misc/program.h"

#include "open_util/net/http_default_handlers_hooks.h"
#include "open_util/net/http_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/thread/module.h"

// Both flags are defined by glog. The restart-state path is built from log_dir, which is why a
// test can redirect the file by changing the flag.
DECLARE_string(log_dir);
DECLARE_bool(logtostderr);

namespace {
// Starts false in a freshly executed death-test child, so finding it true after Program::Init
// shows that the module initializer below has run by then.
bool g_test_module_ran = false;
}  // namespace

VELANTRA_MODULE_INITIALIZER(program_test_module) { g_test_module_ran = true; }

namespace velantra::misc {
namespace {

// mkdtemp overwrites the six X characters in place, so the template has to be a writable array and
// not a pointer to a literal. The caller removes the directory.
std::string MakeTempDir() {
  char tmpl[] = "/tmp/program_test.XXXXXX";
  CHECK(mkdtemp(tmpl));
  return tmpl;
}

// A file that cannot be opened reads as an empty string. The polling in WaitAndStopMonitor depends
// on this, because it starts before any process has created the events file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts plain substrings, not whole words, and resumes one character after each hit, so
// overlapping hits count too: "aa" occurs twice in "aaa". Event words must therefore not contain
// one another.
int CountOf(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t pos = text.find(word); pos != std::string::npos;
       pos = text.find(word, pos + 1)) {
    ++n;
  }
  return n;
}

// Opens and closes the file on each call, so the line has left the stream's buffer when the call
// returns. A worker may abort right afterwards, and a line still buffered would be lost with it.
// Append mode lets the monitor and its workers write to the same file in turn.
void AppendLine(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

// Runs in a death-test child: logging to stderr with the failure handler.
void SetUpFailureHandling() {
  // Set before logging starts, since the death tests match their patterns against the child's
  // stderr.
  FLAGS_logtostderr = true;
  Program::InitLoggingAndFailureHandler();
}

// Each child is a fresh run of the binary, not a fork of this process: the
// failure functors, module initializers and threads that earlier tests left
// here must not leak into it. A fork of a threaded process also makes
// ThreadSanitizer ignore the child's calls, so its pause() never delivers the
// watchdog's SIGALRM and the child hangs.
class ProgramDeathTest : public ::testing::Test {
 protected:
  // Set per test, as googletest restores its flags after each one. In this style the child runs
  // the test again from its start up to the death statement, so code placed before that statement
  // is executed in both processes.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A pid is never negative, so the CHECK fails for certain. The pieces of the pattern must match
// one after the other, which is what verifies the order of the functors; "(.|\n)*" allows other
// log lines in between.
TEST_F(ProgramDeathTest, FatalErrorRunsFunctorsInOrderThenAborts) {
  auto body = [&] {
        SetUpFailureHandling();
        Program::InstallFailureFunctor([] { fprintf(stderr, "first ran\n"); },
                                       "first", false);
        Program::InstallFailureFunctor([] { fprintf(stderr, "second ran\n"); },
                                       "second", false);
        CHECK(getpid() < 0) << "boom";
      };
  EXPECT_DEATH(body(),
      "Check failed: getpid\\(\\) < 0 boom(.|\n)*Running 2 failure "
      "functors(.|\n)*first ran(.|\n)*second ran(.|\n)*Finished calling all "
      "failure functors");
}

// With nothing installed the reported count is 0, and the closing message must still appear.
TEST_F(ProgramDeathTest, NoFunctorsStillLogsAndAborts) {
  auto body = [&] {
        SetUpFailureHandling();
        LOG(FATAL) << "plain fatal";
      };
  EXPECT_DEATH(body(),
      "Running 0 failure functors(.|\n)*Finished calling all failure functors");
}

TEST_F(ProgramDeathTest, BlockedFunctorIsCutShortByTheWatchdog) {
  auto body = [&] {
        SetUpFailureHandling();
        FLAGS_program_failure_functors_timeout_secs = 1;
        // pause() returns whenever a signal handler has run, so the loop is needed to keep the
        // functor stuck. The one-second limit set above then has to end it.
        Program::InstallFailureFunctor([] { for (;;) pause(); }, "hang", false);
        LOG(FATAL) << "stuck";
      };
  EXPECT_DEATH(body(),
      "Failure functors did not finish in time");
}

TEST_F(ProgramDeathTest, FatalFunctorLeadsToDelayedAbortAndSkipsTheRest) {
  auto body = [&] {
        SetUpFailureHandling();
        FLAGS_program_failure_functors_timeout_secs = 0;
        Program::InstallFailureFunctor([] { LOG(FATAL) << "functor fails"; },
                                       "bad", false);
        Program::InstallFailureFunctor([] { fprintf(stderr, "later ran\n"); },
                                       "later", false);
        LOG(FATAL) << "first failure";
      };
  EXPECT_DEATH(body(),
      "functor fails(.|\n)*Calling abort\\(\\) before the original failure");
}

TEST_F(ProgramDeathTest, UncaughtExceptionsAreReportedByTheTerminateHandler) {
  auto body = [&] {
        std::string a0 = "thrower";
        // Init takes the addresses of argc and argv and may change both, so it gets separate
        // variables and not the array itself. The array ends with a null pointer, as a real argv
        // does, and argc does not count it.
        char* ptrs[] = {a0.data(), nullptr};
        int argc = 1;
        char** argv = ptrs;
        Program::Init(&argc, &argv);
        Program::InstallFailureFunctor([] { fprintf(stderr, "dumped\n"); },
                                       "dump", false);
        // gtest would catch it; escaping a noexcept function terminates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
        [] () noexcept { throw std::runtime_error("escaped"); }();
#pragma GCC diagnostic pop
      };
  // The exception text has to come before the functor's output: the error is reported first and
  // the functors run after it.
  EXPECT_DEATH(body(),
      "Unhandled exception: escaped(.|\n)*dumped");
}

TEST_F(ProgramDeathTest, PageDumpsJoinTheFailureFunctors) {
  auto body = [&] {
        std::string a0 = "pages";
        char* ptrs[] = {a0.data(), nullptr};
        int argc = 1;
        char** argv = ptrs;
        Program::Init(&argc, &argv);
        // The net code reaches the failure functors through this global hook, which must be filled
        // by the time Init returns. If it is empty, abort() ends the child without the expected
        // output and the test fails.
        auto install = net::HttpDefaultHandlersHooks::g_failure_functor_installer.load();
        if (!install) abort();
        install("page_dump", [] { fprintf(stderr, "page dump ran\n"); });
        LOG(FATAL) << "page failure";
      };
  EXPECT_DEATH(body(), "page failure(.|\n)*page dump ran");
}

TEST_F(ProgramDeathTest, GracefulExitKillsWithoutRunningFunctors) {
  auto body = [&] {
        SetUpFailureHandling();
        Program::InstallFailureFunctor([] { fprintf(stderr, "functor ran\n"); },
                                       "f", false);
        Program::GracefulExit("leaving now");
      };
  // EXPECT_DEATH would accept any unsuccessful end, so EXPECT_EXIT is used to require SIGKILL in
  // particular.
  EXPECT_EXIT(body(),
      ::testing::KilledBySignal(SIGKILL), "leaving now");
}

TEST(ProgramTest, UniqueFunctorsAreKeptOncePerNameObject) {
  // Names are compared by object and functors stay installed for the
  // process: fresh name objects on every run (a deque does not move them).
  static std::deque<std::string> names;
  // Short strings may keep their characters inside the string object itself, so moving the object
  // would change what c_str() returns. Elements of a deque stay put on emplace_back, which keeps
  // both pointers valid and distinct.
  const char* kName = names.emplace_back("unique_name").c_str();
  const char* kSameText = names.emplace_back("unique_name").c_str();
  // Functors from earlier tests or repeated runs are still installed, so the checks use
  // differences. Starting from 4, the expected counts are 5 after the two unique calls, 6 after
  // the equal text in another object, and 7 after the non-unique call.
  const int before = Program::NumFailureFunctorsForTesting();
  Program::InstallFailureFunctor([] {}, kName, true);
  Program::InstallFailureFunctor([] {}, kName, true);
  EXPECT_EQ(before + 1, Program::NumFailureFunctorsForTesting());
  // Equal text in a different object is a different name.
  Program::InstallFailureFunctor([] {}, kSameText, true);
  EXPECT_EQ(before + 2, Program::NumFailureFunctorsForTesting());
  // Without uniqueness both stay.
  Program::InstallFailureFunctor([] {}, kName, false);
  EXPECT_EQ(before + 3, Program::NumFailureFunctorsForTesting());
}

// Init runs once per process, so each case runs in a child.
TEST_F(ProgramDeathTest, InitParsesFlagsAndSetsUpTheProcess) {
  auto body = [&] {
        struct rlimit rlim;
        getrlimit(RLIMIT_NOFILE, &rlim);
        // Lowers the soft limit so that Init has something to raise; otherwise the comparison with
        // the hard limit at the end could hold without Init doing anything. With a hard limit of
        // 1024 or less this is skipped, as the soft limit may not exceed the hard one.
        if (rlim.rlim_max > 1024) {
          rlim.rlim_cur = 1024;
          setrlimit(RLIMIT_NOFILE, &rlim);
        }
        // Removed so that a value inherited from the caller's environment cannot influence the
        // FLAGS_logtostderr check below.
        unsetenv("GLOG_DIRECTORY");
        // The two variables work together: this one names the flag v and FLAGS_v supplies its
        // value, so v becomes 3 without appearing on the command line.
        setenv("GFLAGS_TRYFROMENV", "v", 1);
        setenv("FLAGS_v", "3", 1);
        std::vector<std::string> args = {"/usr/local/bin/xprog",
                                         "--self_monitoring_restart_gap_msecs=7",
                                         "positional"};
        std::vector<char*> ptrs;
        for (auto& a : args) ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        int argc = 3;
        char** argv = ptrs.data();
        Program::Init(&argc, &argv, Program::InitParams(), "b1", "t1", "s1");
        // The parsed flag is taken out of argv: of three arguments the program name and
        // "positional" remain, so argc drops to 2.
        CHECK_EQ(argc, 2);
        CHECK_EQ(std::string(argv[1]), "positional");
        CHECK_EQ(Program::ProgramName(), "xprog");
        CHECK_EQ(Program::BuildVersion(), "b1");
        CHECK_EQ(Program::SoftwareVersion(), "s1");
        CHECK(!Program::HostName().empty());
        CHECK_EQ(FLAGS_self_monitoring_restart_gap_msecs, 7);
        CHECK_EQ(FLAGS_v, 3);
        CHECK(FLAGS_logtostderr);
        CHECK(g_test_module_ran);
        // The padding is 5 characters for "xprog" plus 9 for " version ", the text gflags prints
        // ahead of the version string. These 14 spaces put the second line right under "b1".
        CHECK_EQ(std::string(gflags::VersionString()),
                 "b1\n" + std::string(5 + 9, ' ') + "last-commit-time t1");
        struct sigaction sa;
        // A null new action makes sigaction only report the current one. With SIGPIPE ignored,
        // writing to a closed connection returns an error and does not kill the process.
        sigaction(SIGPIPE, nullptr, &sa);
        CHECK(sa.sa_handler == SIG_IGN);
        getrlimit(RLIMIT_NOFILE, &rlim);
        CHECK_EQ(rlim.rlim_cur, rlim.rlim_max);
        // A second Init does not repeat the once-only part.
        Program::Init(&argc, &argv);
        // Reached only when each CHECK above held, since a failing one aborts the child. The
        // message and exit code 0 together stand for success.
        fprintf(stderr, "init ok\n");
        exit(0);
      };
  EXPECT_EXIT(body(),
      ::testing::ExitedWithCode(0), "init ok");
}

TEST_F(ProgramDeathTest, RestrictedEffectiveUser) {
  if (geteuid() == 0) {
    // root is always allowed.
    auto body = [&] {
          std::string a0 = "p";
          char* ptrs[] = {a0.data(), nullptr};
          int argc = 1;
          char** argv = ptrs;
          Program::InitParams params;
          params.restrict_effective_user = true;
          Program::Init(&argc, &argv, params);
          exit(0);
        };
    EXPECT_EXIT(body(),
        ::testing::ExitedWithCode(0), "");
  } else {
    // No exit(0) follows here: if Init let this user through, the body would simply return and
    // EXPECT_DEATH would report that the child did not die.
    auto body = [&] {
          std::string a0 = "p";
          char* ptrs[] = {a0.data(), nullptr};
          int argc = 1;
          char** argv = ptrs;
          Program::InitParams params;
          params.restrict_effective_user = true;
          Program::Init(&argc, &argv, params);
        };
    EXPECT_DEATH(body(),
        "Program cannot be run with effective user: ");
  }
}

TEST(RestartStateTest, WireFormatOfTheRecord) {
  RestartStateProto state;
  std::string bytes;
  ASSERT_TRUE(state.SerializeToString(&bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(RestartStateProto::kReasonCleared, state.restart_reason());

  state.set_restart_reason(RestartStateProto::kReasonOutOfMemory);
  state.set_pid(300);
  ASSERT_TRUE(state.SerializeToString(&bytes));
  // Fields are written in order of their numbers. 0x08 is field 1 as a varint, with value 1; 0x18
  // is field 3 as a varint. The pid 300 is 2 * 128 + 44, so it takes two bytes: 44 with the
  // continuation bit set, 0xac, then 2.
  EXPECT_EQ(std::string("\x08\x01\x18\xac\x02", 5), bytes);

  // An unknown reason survives a round trip and reads as the default.
  RestartStateProto unknown;
  ASSERT_TRUE(unknown.ParseFromString(std::string("\x08\x07", 2)));
  EXPECT_EQ(RestartStateProto::kReasonCleared, unknown.restart_reason());
  ASSERT_TRUE(unknown.SerializeToString(&bytes));
  EXPECT_EQ(std::string("\x08\x07", 2), bytes);
}

TEST(RestartStateTest, RecordReadAndClear) {
  const std::string dir = MakeTempDir();
  // The flag is global to the process and the directory is deleted at the end, so the old value
  // has to be put back. The checks in between use EXPECT and not ASSERT, so a failure does not
  // return early and skip that step.
  const std::string saved_log_dir = FLAGS_log_dir;
  FLAGS_log_dir = dir;

  // No file yet: cleared.
  auto last = Program::ReadLastRestartReason();
  EXPECT_EQ(RestartStateProto::kReasonCleared, last.first);
  EXPECT_EQ("", last.second);

  Program::RecordRestartReason(RestartStateProto::kReasonOutOfMemory,
                               "rss too high");
  last = Program::ReadLastRestartReason();
  EXPECT_EQ(RestartStateProto::kReasonOutOfMemory, last.first);
  EXPECT_EQ("rss too high", last.second);
  const RestartStateProto state =
      Program::ReadRestartStateProto(Program::RestartStateFilePath());
  EXPECT_EQ(getpid(), state.pid());
  EXPECT_EQ(dir + "/" + Program::ProgramName() + "_restart_state_0.proto",
            Program::RestartStateFilePath());

  // Clearing does not remove the file: the directory must still hold exactly one entry afterwards,
  // while both reason and text read as empty.
  Program::ClearLastRestartReason();
  last = Program::ReadLastRestartReason();
  EXPECT_EQ(RestartStateProto::kReasonCleared, last.first);
  EXPECT_EQ("", last.second);

  // Only the state file is left: no temporary files behind.
  EXPECT_EQ(0, system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()));
  FLAGS_log_dir = saved_log_dir;
  system(("rm -rf " + dir).c_str());
}

TEST(RestartStateTest, FailedWriteLeavesTheOldFileAndReportsFalse) {
  const std::string dir = MakeTempDir();
  const std::string path = dir + "/state.proto";
  RestartStateProto state;
  state.set_restart_reason_string("old");
  ASSERT_TRUE(Program::WriteRestartStateProto(path, state));

  EXPECT_FALSE(Program::WriteRestartStateProto("", state));
  EXPECT_FALSE(
      Program::WriteRestartStateProto(dir + "/missing/state.proto", state));
  // root is not bound by permission bits, so the write would succeed there. For others, mode 0500
  // forbids creating files in the directory while an existing file could still be overwritten in
  // place; the expected failure thus shows that the write needs a new file.
  if (geteuid() != 0) {
    // A directory that cannot take the temporary file keeps the old content.
    chmod(dir.c_str(), 0500);
    state.set_restart_reason_string("new");
    EXPECT_FALSE(Program::WriteRestartStateProto(path, state));
    // Write permission must come back, or the rm at the end could not delete the directory's
    // entries.
    chmod(dir.c_str(), 0700);
  }
  EXPECT_EQ("old", Program::ReadRestartStateProto(path).restart_reason_string());

  // Garbage reads as an empty state.
  std::ofstream(dir + "/bad.proto") << "\xff\xff\xff";
  // Each 0xff byte says that another byte follows, so the field tag never ends and parsing fails.
  EXPECT_FALSE(Program::ReadRestartStateProto(dir + "/bad.proto")
                   .has_restart_reason_string());
  EXPECT_FALSE(Program::ReadRestartStateProto(dir + "/none").has_pid());
  system(("rm -rf " + dir).c_str());
}

// Forks a process that runs Init with self-monitoring and these arguments
// (program name first); the worker it forks then runs worker_body. Returns
// the monitor's pid.
pid_t StartMonitor(std::vector<std::string> args, Program::InitParams params,
                   const std::function<void()>& worker_body,
                   bool exclusive = false) {
  // The caller gets the pid and goes on with its test. The child must never return from this
  // function, or a second copy of the test would carry on; it stays in Init as the monitor or in
  // the loop at the end as a worker.
  const pid_t monitor = fork();
  CHECK_GE(monitor, 0);
  if (monitor != 0) return monitor;
  // Inserted behind the first element, which has to be present and stay argv[0]. Pointers into the
  // strings are taken further down, after the last insertion, as inserting can move them.
  args.insert(args.begin() + 1, {"--self_monitoring_enabled",
                                 "--self_monitoring_restart_gap_msecs=10"});
  if (!exclusive) {
    args.insert(args.begin() + 1, "--allow_program_multiple_instances");
  }
  std::vector<char*> ptrs;
  for (auto& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argv = ptrs.data();
  Program::Init(&argc, &argv, params);
  // Only the worker gets here.
  worker_body();
  for (;;) pause();
}

// Waits (bounded) until the events file satisfies done, then ends the
// monitor (its worker dies with it) and returns the events.
std::string WaitAndStopMonitor(pid_t monitor, const std::string& events,
                               const std::function<bool(const std::string&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = ReadFile(events);
    if (done(text)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The monitor is still alive whenever done is called, so a predicate may also probe it. SIGKILL
  // cannot be caught, and waitpid then collects the process. If the deadline passed, the last text
  // read is returned and the caller's assertions report what is missing.
  kill(monitor, SIGKILL);
  int status = 0;
  waitpid(monitor, &status, 0);
  return text;
}

// A worker that dies of a fatal check runs its failure functors, and the
// monitoring parent starts a new one.
TEST(SelfMonitoringTest, CrashedWorkerRunsFunctorsAndIsRestarted) {
  const std::string dir = MakeTempDir();
  const std::string events = dir + "/events";
  Program::InitParams params;
  // Runs in the monitor, so it can reach the test only through the file. WTERMSIG has a meaning
  // only for a process ended by a signal; -1 marks a normal exit.
  params.child_death_callback = [events](int pid, int status) {
    AppendLine(events, "death " + std::to_string(pid) + " " +
                           std::to_string(WIFSIGNALED(status) ? WTERMSIG(status)
                                                              : -1));
  };
  const pid_t monitor = StartMonitor({"monitored", "--log_dir=" + dir}, params, [events] {
    // Counted before this worker adds its own line, so successive workers see 0, 1 and 2. The
    // first two fail and the third reports healthy, which gives the three starts and two functor
    // lines expected below.
    const int incarnation = CountOf(ReadFile(events), "start");
    AppendLine(events, "start " + std::to_string(getpid()));
    Program::InstallFailureFunctor(
        [events] { AppendLine(events, "functor " + std::to_string(getpid())); },
        "test", false);
    if (incarnation < 2) CHECK(false) << "worker failing on purpose";
    AppendLine(events, "healthy");
  });
  const std::string text = WaitAndStopMonitor(monitor, events, [](const std::string& t) {
    return t.find("healthy") != std::string::npos;
  });

  EXPECT_NE(std::string::npos, text.find("healthy")) << text;
  EXPECT_EQ(3, CountOf(text, "start")) << text;
  EXPECT_EQ(2, CountOf(text, "functor")) << text;
  // Both deaths were aborts after the functors ran.
  EXPECT_EQ(2, CountOf(text, " " + std::to_string(SIGABRT) + "\n")) << text;
  // The parent logs under its own name, the workers under the program name.
  EXPECT_EQ(0, system(("ls " + dir + "/monitored.parent.* >/dev/null").c_str()));
  system(("rm -rf " + dir).c_str());
}

// The exclusivity lock on the executable stays with the monitor when a worker
// exits normally (the worker shares the locked descriptor).
TEST(SelfMonitoringTest, WorkerExitKeepsTheExclusivityLock) {
  const std::string dir = MakeTempDir();
  const std::string events = dir + "/events";
  const pid_t monitor = StartMonitor(
      {"exclusive", "--log_dir=" + dir}, Program::InitParams(),
      [events] {
        const int incarnation = CountOf(ReadFile(events), "start");
        AppendLine(events, "start " + std::to_string(getpid()));
        // A flock lock belongs to the open file description, which the forked worker shares with
        // the monitor. Closing the worker's copy at exit leaves the lock in place, but an explicit
        // unlock there would drop it for the monitor too.
        if (incarnation == 0) exit(0);
      },
      true);
  int probe_result = 0;
  int probe_errno = 0;
  const std::string text =
      WaitAndStopMonitor(monitor, events, [&](const std::string& t) {
        if (CountOf(t, "start") < 2) return false;
        // A new open yields its own file description, so its lock request competes with the
        // monitor's. The probe sits inside the predicate because the monitor is killed right after
        // it. errno is saved before close, which may overwrite it.
        const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        CHECK_GE(fd, 0);
        probe_result = flock(fd, LOCK_EX | LOCK_NB);
        probe_errno = errno;
        close(fd);
        return true;
      });
  // The probe runs only after two starts. Without them probe_result would still be 0, so the test
  // stops here.
  ASSERT_EQ(2, CountOf(text, "start")) << text;
  EXPECT_EQ(-1, probe_result) << "a second instance could take the lock";
  EXPECT_EQ(EWOULDBLOCK, probe_errno);
  system(("rm -rf " + dir).c_str());
}

// Answers every request on a loopback port with the status the test sets.
class TinyHttpResponder {
 public:
  TinyHttpResponder() {
    fd_ = net::testing::ListenLoopback(&port_);
  }
  // The thread wakes from poll at least every 50 ms while idle and then sees stop_. It is joined
  // before fd_ is closed, because it could otherwise poll a descriptor that is gone or already
  // reused.
  ~TinyHttpResponder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  void StartServing() {
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0) continue;
        std::string request;
        char buf[1024];
        // Searches the whole text received so far, since the blank line may be split between two
        // reads. If the client closes or stays silent for a second, the loop ends and the
        // connection is still counted and answered.
        while (request.find("\r\n\r\n") == std::string::npos) {
          pollfd c{conn, POLLIN, 0};
          if (poll(&c, 1, 1000) <= 0) break;
          const ssize_t n = read(conn, buf, sizeof(buf));
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        requests_++;
        const std::string reply =
            status_ == 200 ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                           : "HTTP/1.1 500 Internal Server Error\r\n"
                             "Content-Length: 0\r\n\r\n";
        ssize_t ignored = write(conn, reply.data(), reply.size());
        (void)ignored;
        close(conn);
      }
    });
  }
  uint16_t port() const { return port_; }
  void set_status(int s) { status_ = s; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  // Starts at 500, so health checks fail unless a test sets another status.
  std::atomic<int> status_{500};
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A worker whose health checks fail is killed (SIGABRT first) and replaced.
TEST(SelfMonitoringTest, UnresponsiveWorkerIsKilledAndRestarted) {
  const std::string dir = MakeTempDir();
  const std::string events = dir + "/events";
  TinyHttpResponder responder;
  Program::InitParams params;
  // Points at the responder in the test process and not at the worker, so a worker that runs
  // normally still counts as unresponsive.
  params.health_check_uri =
      "http://127.0.0.1:" + std::to_string(responder.port()) + "/healthz";
  params.child_death_callback = [events](int, int status) {
    AppendLine(events,
               "death " +
                   std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : -1) +
                   " alert " +
                   std::to_string(Program::CanRaiseUnresponsiveChildDeathAlert()));
  };
  const pid_t monitor = StartMonitor(
      {"checked", "--self_monitoring_ping_interval_secs=1",
       "--self_monitoring_http_timeout_secs=1", "--log_dir=" + dir},
      params, [events] { AppendLine(events, "start " + std::to_string(getpid())); });
  // The socket has been listening since the constructor, so the port was known for the URI. The
  // thread starts only after StartMonitor has forked, which keeps the monitor from being forked
  // while this thread is running.
  responder.StartServing();
  const std::string text = WaitAndStopMonitor(
      monitor, events, [](const std::string& t) { return CountOf(t, "start") >= 2; });

  EXPECT_GE(CountOf(text, "start"), 2) << text;
  EXPECT_NE(std::string::npos,
            text.find("death " + std::to_string(SIGABRT) + " alert 1"))
      << text;
  // Two failed checks per kill: the first and its immediate retry.
  EXPECT_GE(responder.requests(), 2);
  system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace velantra::misc
