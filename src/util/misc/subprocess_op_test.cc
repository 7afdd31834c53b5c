/*
 * Runs real programs such as /bin/sh, /bin/cat and /bin/sleep and checks their output, exit
 * status, cancellation and cleanup. Make builds an operation whose callbacks collect into a Run,
 * Start launches it, and Wait blocks until the done callback has counted or 30 seconds pass.
 * Output arrives on a driver thread, so a Run's text is guarded by its mutex. Some tests follow a
 * background sleep started by the shell, to tell the child's end from the end of its pipes.
 */
#include "util/misc/subprocess_op.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "util/misc/descriptor_limit_testing.h"

#include "open_util/base/bounded_wait_testing.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::util::misc {
namespace {

class SubprocessOpTest : public ::testing::Test {
 public:
  // The driver is also the context's runner, so pipe handlers and the reap share it; a step that
  // blocked it would hold up the other events.
  SubprocessOpTest()
      : ed_(std::make_shared<thread::EventDriver>(1, "subprocess_op_test")) {
    auto ctx = std::make_shared<velantra::misc::BaseOp::Context>();
    ctx->runner = ed_;
    context_ = ctx;
  }

  // The callbacks keep its raw address, so it must stay in place while the operation may call
  // back; hence the unique_ptr from Make.
  struct Run {
    std::shared_ptr<SubprocessOp> op;
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    std::string out;
    std::string err;

    bool Wait() {
      std::unique_lock<std::mutex> l(mu);
      return cv.wait_for(l, std::chrono::seconds(30), [&] { return done > 0; });
    }
  };

  std::unique_ptr<Run> Make(std::vector<std::string> argv, bool use_shell = false,
                            ZeroCopyBuffer::Ptr stdin_buf = nullptr,
                            bool new_process_group = false) {
    auto run = std::make_unique<Run>();
    Run* r = run.get();
    run->op = std::make_shared<SubprocessOp>(
        context_, ed_, std::move(argv),
        [r](std::shared_ptr<const ZeroCopyBuffer> chunk) {
          std::lock_guard<std::mutex> l(r->mu);
          r->out += chunk->ToString();
        },
        [r](std::shared_ptr<const ZeroCopyBuffer> chunk) {
          std::lock_guard<std::mutex> l(r->mu);
          r->err += chunk->ToString();
        },
        use_shell, "", false, nullptr, new_process_group, std::move(stdin_buf), false);
    return run;
  }

  // Until the child runs (its return code is kept from then on).
  static void WaitStarted(Run* r) {
    velantra::testing::ExpectHoldsWithin(std::chrono::seconds(30), "the child's start",
                                         [r] { return r->op->GetReturnCode() != nullptr; });
  }

  static void Start(Run* r) {
    r->op->Start([r] {
      std::lock_guard<std::mutex> l(r->mu);
      // Counted rather than flagged, so a test can tell a second finish from the first.
      ++r->done;
      r->cv.notify_all();
    });
  }

  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<const velantra::misc::BaseOp::Context> context_;
};

TEST_F(SubprocessOpTest, ExitStatusAndOutputs) {
  auto r = Make({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r->op->Pid(), -1);
  EXPECT_EQ(r->op->GetReturnCode(), nullptr);
  Start(r.get());
  ASSERT_TRUE(r->Wait());
  const auto rc = r->op->GetReturnCode();
  ASSERT_NE(rc, nullptr);
  EXPECT_TRUE(rc->exited());
  EXPECT_EQ(rc->exitStatus(), 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_GT(r->op->Pid(), 0);
  EXPECT_EQ(r->done, 1);
}

TEST_F(SubprocessOpTest, LargeStdinAndStdoutDoNotDeadlockOneThread) {
  // 4 MiB is far more than a pipe holds by default: cat blocks on its output unless stdout is
  // drained while input is still being written.
  std::string input(4 << 20, '\0');
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 13);
  auto r = Make({"/bin/cat"}, false, ZeroCopyBuffer::FromString(input));
  Start(r.get());
  ASSERT_TRUE(r->Wait());
  EXPECT_EQ(r->op->GetReturnCode()->exitStatus(), 0);
  EXPECT_EQ(r->out.size(), input.size());
  // Compared inside a plain truth check, so a mismatch does not print 4 MiB.
  EXPECT_TRUE(r->out == input);
}

// The child leaves before reading its input: the write meets a pipe without
// a reader, which must close stdin rather than end the parent by SIGPIPE.
TEST_F(SubprocessOpTest, ChildThatIgnoresItsInput) {
  auto r = Make({"/bin/sh", "-c", "exec 0<&-; echo gone"}, false,
                ZeroCopyBuffer::FromString(std::string(1 << 20, 'x')));
  Start(r.get());
  ASSERT_TRUE(r->Wait());
  EXPECT_EQ(r->op->GetReturnCode()->exitStatus(), 0);
  EXPECT_EQ(r->out, "gone\n");
}

// An empty buffer is treated like none, so two pipes are awaited, not three.
TEST_F(SubprocessOpTest, NoStdinPipeWithoutInput) {
  auto r = Make({"/bin/sh", "-c", "test -t 0 || read -t 0 x; echo ok"}, false,
                std::make_shared<ZeroCopyBuffer>());
  Start(r.get());
  ASSERT_TRUE(r->Wait());
  EXPECT_EQ(r->out, "ok\n");
}

TEST_F(SubprocessOpTest, ShellArgumentsAreQuoted) {
  const std::string marker = "/tmp/subprocess_op_test_marker";
  unlink(marker.c_str());
  // Unquoted, the & would send echo to the background and the next words would run touch and
  // create the marker; the double space would shrink to one.
  auto r = Make({"/bin/echo", "a  b", "&", "touch " + marker, "$(id)", "it's"}, true);
  Start(r.get());
  ASSERT_TRUE(r->Wait());
  EXPECT_EQ(r->out, "a  b & touch " + marker + " $(id) it's\n");
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
  // One entry is the caller's own command line.
  auto line = Make({"echo one | tr a-z A-Z"}, true);
  Start(line.get());
  ASSERT_TRUE(line->Wait());
  EXPECT_EQ(line->out, "ONE\n");
}

TEST_F(SubprocessOpTest, ShellCommandLineIsLoggedRedacted) {
  LogCapture logs;
  // The value holds a space, so masking has to cover the quoted word as a whole and not stop at
  // the space.
  auto line = Make({"echo --account_key 'k 3y' >/dev/null"}, true);
  Start(line.get());
  ASSERT_TRUE(line->Wait());
  EXPECT_NE(logs.text().find("--account_key <masked>"), std::string::npos) << logs.text();
  EXPECT_EQ(logs.text().find("k 3y"), std::string::npos) << logs.text();
}

TEST_F(SubprocessOpTest, ProgramIsNotSearchedInPath) {
  auto r = Make({"echo", "hi"});
  Start(r.get());
  ASSERT_TRUE(r->Wait());
  EXPECT_TRUE(r->op->GetReturnCode()->exited());
  // 127 is the status shells give for a command that is not found.
  EXPECT_EQ(r->op->GetReturnCode()->exitStatus(), 127);
  EXPECT_EQ(r->out, "");
}

TEST_F(SubprocessOpTest, CancelKillsOnce) {
  auto r = Make({"/bin/sleep", "30"});
  Start(r.get());
  WaitStarted(r.get());
  EXPECT_TRUE(r->op->Cancel(true));
  EXPECT_FALSE(r->op->Cancel(true));
  ASSERT_TRUE(r->Wait());
  EXPECT_TRUE(r->op->GetReturnCode()->killed());
  EXPECT_EQ(r->op->GetReturnCode()->killSignal(), 9);
}

// A cancel ahead of the start finds no child and returns false, but is remembered: the child runs
// to its normal end and the later cancel is refused.
TEST_F(SubprocessOpTest, CancelBeforeStartCountsAsTheOne) {
  auto r = Make({"/bin/sh", "-c", "exit 0"});
  EXPECT_FALSE(r->op->Cancel(false));
  Start(r.get());
  ASSERT_TRUE(r->Wait());
  EXPECT_EQ(r->op->GetReturnCode()->exitStatus(), 0);
  EXPECT_FALSE(r->op->Cancel(true));
}

TEST_F(SubprocessOpTest, DestructionAfterIgnoredCancelStillReaps) {
  auto r = Make({"/bin/sh", "-c", "trap '' TERM; echo ignoring; sleep 30"});
  Start(r.get());
  WaitStarted(r.get());
  // The shell ignores the cancel's SIGTERM from its first line on.
  velantra::testing::ExpectHoldsWithin(std::chrono::seconds(30), "the shell's first line", [&] {
    std::lock_guard<std::mutex> l(r->mu);
    return r->out == "ignoring\n";
  });
  // True says that the signal was sent; the shell lives on, and its end is left to the
  // destructor's SIGKILL.
  EXPECT_TRUE(r->op->Cancel(false));
  const int pid = r->op->Pid();
  r->op.reset();
  // Signal 0 still succeeds on a zombie, so -1 shows that the child was reaped as well.
  EXPECT_EQ(kill(pid, 0), -1);  // gone and reaped
  EXPECT_EQ(r->done, 0);
}

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet).
bool Ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name stands in parentheses and may contain some itself, so the last one is taken;
  // in "12 (sleep) Z" the state is two characters after it.
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

// Looks at least once, so a zero limit is a check of the present state.
bool EndsWithin(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!Ended(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The pid a shell child printed first on its stdout.
int GrandchildPid(SubprocessOpTest::Run* r) {
  // Waits about 5 seconds at most, 500 rounds of 10 ms. The newline is required because a chunk
  // could end in the middle of the number.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> l(r->mu);
      if (r->out.find('\n') != std::string::npos) return std::stoi(r->out);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A grandchild keeps the pipes open after the child ends.
TEST_F(SubprocessOpTest, CancelCompletesAtTheChildsEndThoughAGrandchildHoldsThePipes) {
  for (const bool group : {false, true}) {
    SCOPED_TRACE(group);
    // The shell prints the sleeper's pid and waits for it. The sleeper inherits stdout and stderr,
    // so waiting for their end of file could take 30 seconds.
    auto r = Make({"/bin/sh", "-c", "/bin/sleep 30 & echo $!; wait"}, false, nullptr, group);
    Start(r.get());
    const int sleeper = GrandchildPid(r.get());
    ASSERT_GT(sleeper, 0);
    const auto cancelled = std::chrono::steady_clock::now();
    EXPECT_TRUE(r->op->Cancel(false));
    ASSERT_TRUE(r->Wait());
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(5));
    ASSERT_NE(r->op->GetReturnCode(), nullptr);
    EXPECT_TRUE(r->op->GetReturnCode()->killed());
    EXPECT_EQ(r->op->GetReturnCode()->killSignal(), SIGTERM);
    // A child that leads its own group takes what it started with it.
    EXPECT_EQ(EndsWithin(sleeper, std::chrono::seconds(group ? 5 : 0)), group);
    // Outside a group the sleeper outlives the cancel, so the test ends it.
    if (!group) ::kill(sleeper, SIGKILL);
  }
}

TEST_F(SubprocessOpTest, DestroyingAnUnfinishedGroupLeaderEndsItsGroup) {
  auto r = Make({"/bin/sh", "-c", "/bin/sleep 30 & echo $!; wait"}, false, nullptr, true);
  Start(r.get());
  const int sleeper = GrandchildPid(r.get());
  ASSERT_GT(sleeper, 0);
  // The destructor signals the whole group but waits for the shell alone; the sleeper may remain a
  // zombie for a while, which EndsWithin counts as ended.
  r->op.reset();
  EXPECT_TRUE(EndsWithin(sleeper, std::chrono::seconds(5)));
  EXPECT_EQ(r->done, 0);
}

TEST_F(SubprocessOpTest, OutOfDescriptorsFinishesWithAFailedStart) {
  auto r = Make({"/bin/echo", "x"}, false, ZeroCopyBuffer::FromString("in"));
  // The sanitizers probe memory through a pipe: let them check the
  // operation's type while they still can.
  EXPECT_FALSE(r->op->GetOpName().empty());
  {
    // Room for the status pipe, none for the child's pipes.
    velantra::testing::DescriptorsUsedUp used(2);
    Start(r.get());
    ASSERT_TRUE(r->Wait());
  }
  ASSERT_NE(r->op->GetReturnCode(), nullptr);
  EXPECT_TRUE(r->op->GetReturnCode()->exited());
  EXPECT_EQ(r->op->GetReturnCode()->exitStatus(), 126);
  // The stored status isn't running, so there is nothing to signal.
  EXPECT_FALSE(r->op->Cancel(true));
  EXPECT_EQ(r->done, 1);
}

TEST_F(SubprocessOpTest, WrappedOpIsShared) {
  std::string out;
  // The display text changes the log line, not the program that runs. With a null stderr callback
  // that stream is still read, and its data dropped.
  auto op = WrappedSubprocessOp::CreatePtr(
      context_, ed_, {"/bin/echo", "w"},
      [&out](std::shared_ptr<const ZeroCopyBuffer> c) { out += c->ToString(); },
      nullptr, false, "echo (display)", false, nullptr);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  op->Start([&] {
    std::lock_guard<std::mutex> l(mu);
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return done; }));
  // The last chunk comes before the done callback, and mu orders that callback before this read,
  // so out needs no lock of its own.
  EXPECT_EQ(out, "w\n");
}

}  // namespace
}  // namespace velantra::util::misc
