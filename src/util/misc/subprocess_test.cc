#include "util/misc/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/misc/descriptor_limit_testing.h"

namespace {

using Opts = Subprocess::Options;

TEST(SubprocessOptions, PipeActionsAndMerge) {
  Opts o;
  o.fd(0, Subprocess::PIPE).fd(2, Subprocess::PIPE).fd(5, 7).fd(5, Subprocess::CLOSE_FD);
  EXPECT_EQ(o.fdActions().at(0), Subprocess::PIPE_TO_CHILD);
  EXPECT_EQ(o.fdActions().at(2), Subprocess::PIPE_FROM_CHILD);
  EXPECT_EQ(o.fdActions().at(5), Subprocess::CLOSE_FD);  // last one wins
  EXPECT_EQ(o.deathSignalValue(), 1);

  Opts left;
  left.fd(1, 9).deathSignal(0);
  Opts right;
  right.fd(1, Subprocess::PIPE).closeUnlistedFds(true).deathSignal(15);
  Opts merged = left | right;
  EXPECT_EQ(merged.fdActions().at(1), Subprocess::PIPE_FROM_CHILD);
  EXPECT_TRUE(merged.closeUnlistedFdsSet());
  EXPECT_EQ(merged.deathSignalValue(), 0);
  EXPECT_FALSE(left.closeUnlistedFdsSet());

  EXPECT_DEATH(Opts().fd(3, Subprocess::PIPE),
               "Only fds 0, 1, 2 are valid for action=PIPE: 3");
}

TEST(Subprocess, ExitStatusAndSignals) {
  Subprocess exits3(std::vector<std::string>{"/bin/sh", "-c", "exit 3"});
  ProcessReturnCode rc = exits3.wait();
  EXPECT_EQ(rc.state(), ProcessReturnCode::EXITED);
  EXPECT_EQ(rc.exitStatus(), 3);
  EXPECT_EQ(rc.str(), "exited with status 3");
  EXPECT_EQ(exits3.pid(), -1);
  EXPECT_DEATH(exits3.wait(), "Bad use of ProcessReturnCode; state is 2 expected 1");

  Subprocess sleeper(std::vector<std::string>{"/bin/sleep", "30"});
  EXPECT_EQ(sleeper.poll().state(), ProcessReturnCode::RUNNING);
  EXPECT_GT(sleeper.pid(), 0);
  sleeper.kill();
  rc = sleeper.wait();
  EXPECT_EQ(rc.state(), ProcessReturnCode::KILLED);
  EXPECT_EQ(rc.killSignal(), 9);
  EXPECT_FALSE(rc.coreDumped());
  EXPECT_EQ(rc.exitStatus(), 137);
  EXPECT_EQ(rc.str(), "killed by signal 9 ");

  EXPECT_EQ(ProcessReturnCode::MakeNotStarted().str(), "not started");
  EXPECT_DEATH(ProcessReturnCode::MakeRunning().exitStatus(), "Bad use");

  EXPECT_TRUE(Subprocess::RunCommandAndReturnTrueOnSuccess("exit 0"));
  EXPECT_FALSE(Subprocess::RunCommandAndReturnTrueOnSuccess("exit 3"));
  EXPECT_DEATH(Subprocess::RunCommandAndCheckSuccess("exit 3"),
               "returnCode.exitStatus\\(\\) == 0");
}

TEST(Subprocess, PollReapsFinishedChild) {
  Subprocess p(std::vector<std::string>{"/bin/true"});
  ProcessReturnCode rc = ProcessReturnCode::MakeRunning();
  for (int i = 0; i < 10000 && rc.running(); ++i) {
    rc = p.poll();
    if (rc.running()) usleep(1000);
  }
  EXPECT_EQ(rc.state(), ProcessReturnCode::EXITED);
  EXPECT_EQ(p.pid(), -1);
}

// A missing program or a bad working directory is reported to the caller
// through the exit status instead of ending the calling program.
TEST(Subprocess, StartFailuresReachTheCaller) {
  struct Case {
    std::vector<std::string> argv;
    Opts options;
    int code;
    int err;
  };
  std::vector<Case> cases = {
      {{"/nonexistent/tool"}, Opts(), 127, ENOENT},
      {{"/bin/true"}, Opts().workingDir("/nonexistent/dir"), 126, ENOENT},
      // The status pipe survives closing unlisted descriptors.
      {{"/nonexistent/tool"}, Opts().closeUnlistedFds(true), 127, ENOENT},
      {{"/bin/true"}, Opts().fd(3, 1000), 126, EBADF},  // dup2 of a closed fd
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    Subprocess p(c.argv, c.options.pipeStdout());
    EXPECT_EQ(p.spawnErrorCode(), c.code);
    EXPECT_EQ(p.spawnErrno(), c.err);
    auto [out, err] = p.communicate();
    EXPECT_EQ(out, "");
    EXPECT_EQ(p.wait().exitStatus(), c.code);
  }
}

TEST(Subprocess, OutOfDescriptorsIsAFailedStart) {
  // Each step of the start runs out: the status pipe, the first pipe, the
  // second one.
  for (const int spare : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(spare);
    velantra::testing::DescriptorsUsedUp used(spare);
    Subprocess p(std::vector<std::string>{"/bin/echo", "hi"},
                 Opts().pipeStdin().pipeStdout().pipeStderr());
    if (p.spawnErrorCode() == 0) {
      // Enough were free after all.
      p.communicate();
      EXPECT_EQ(p.wait().exitStatus(), 0);
      continue;
    }
    EXPECT_EQ(p.spawnErrorCode(), 126);
    EXPECT_EQ(p.spawnErrno(), EMFILE);
    EXPECT_EQ(p.numOpenFdsInPipes(), 0);
    p.sendSignal(SIGTERM);
    const auto [out, err] = p.communicate("ignored");
    EXPECT_EQ(out + err, "");
    EXPECT_TRUE(p.poll().exited());
    EXPECT_EQ(p.wait().exitStatus(), 126);
  }
  // Nothing was left open: a start works again.
  Subprocess again(std::vector<std::string>{"/bin/true"});
  EXPECT_EQ(again.wait().exitStatus(), 0);
}

TEST(Subprocess, ChildStartsWithNoSignalBlocked) {
  // Worker threads block asynchronous signals; their children must not.
  std::unique_ptr<Subprocess> child;
  std::thread([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // No death signal: this thread ends first.
    child = std::make_unique<Subprocess>(std::vector<std::string>{"/bin/sleep", "30"},
                                         Opts().deathSignal(0));
  }).join();
  std::ifstream status("/proc/" + std::to_string(child->pid()) + "/status");
  std::string line;
  std::string blocked;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) blocked = line;
  }
  EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
  child->terminate();
  const ProcessReturnCode rc = child->wait();
  EXPECT_TRUE(rc.killed());
  EXPECT_EQ(rc.killSignal(), SIGTERM);
}

TEST(Subprocess, ShellFormAndArgvFormDifferInQuoting) {
  const std::string tricky = "a b; echo injected 'q' $HOME";
  Subprocess direct(std::vector<std::string>{"/bin/echo", tricky},
                    Opts().pipeStdout());
  EXPECT_EQ(direct.communicate().first, tricky + "\n");
  direct.wait();

  Subprocess shell("/bin/echo " + ShellQuote(tricky), Opts().pipeStdout());
  EXPECT_EQ(shell.communicate().first, tricky + "\n");
  shell.wait();

  EXPECT_DEATH(Subprocess("true", Opts().usePath()),
               "usePath\\(\\) not allowed when running in shell");
  std::vector<std::string> env = {"A=1"};
  EXPECT_DEATH(Subprocess(std::vector<std::string>{"true"}, Opts().usePath(),
                          nullptr, &env),
               "usePath\\(\\) not allowed when overriding environment");
}

TEST(Subprocess, EnvironmentPathAndWorkingDir) {
  std::vector<std::string> env = {"FOO=bar baz"};
  Subprocess p(std::vector<std::string>{"/bin/sh", "-c", "echo \"$FOO\"; pwd"},
               Opts().pipeStdout().workingDir("/tmp"), nullptr, &env);
  EXPECT_EQ(p.communicate().first, "bar baz\n/tmp\n");
  EXPECT_EQ(p.wait().exitStatus(), 0);

  Subprocess q(std::vector<std::string>{"echo", "hi"}, Opts().pipeStdout().usePath());
  EXPECT_EQ(q.communicate().first, "hi\n");
  q.wait();
}

TEST(Subprocess, DescriptorActions) {
  // CLOSE_FD on 1: the child runs with standard output closed.
  Subprocess closed(std::vector<std::string>{"/bin/sh", "-c", "echo x || exit 7"},
                    Opts().fd(1, Subprocess::CLOSE_FD).fd(2, Subprocess::CLOSE_FD));
  EXPECT_EQ(closed.wait().exitStatus(), 7);

  // A parent descriptor duplicated onto child descriptor 1.
  char path[] = "/tmp/subprocess_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  Subprocess dup(std::vector<std::string>{"/bin/echo", "to file"}, Opts().fd(1, fd));
  EXPECT_EQ(dup.wait().exitStatus(), 0);
  char buf[32] = {};
  EXPECT_EQ(pread(fd, buf, sizeof(buf), 0), 8);
  EXPECT_STREQ(buf, "to file\n");
  close(fd);
  unlink(path);

  // Unlisted descriptors are closed on request, inherited otherwise.
  int inherited = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(inherited, 3);
  std::string check = "test -e /proc/self/fd/" + std::to_string(inherited);
  for (bool close_unlisted : {false, true}) {
    Subprocess p(std::vector<std::string>{"/bin/sh", "-c", check},
                 Opts().closeUnlistedFds(close_unlisted));
    EXPECT_EQ(p.wait().exitStatus(), close_unlisted ? 1 : 0);
  }
  close(inherited);
}

// Pipes and the exec-status pipe take the lowest free descriptor numbers,
// which may be child descriptors named in the actions. The child must still
// get each pipe on its descriptor, open across the exec, and a failed start
// must still reach the parent.
TEST(Subprocess, PipesOnLowDescriptorNumbers) {
  // The three lowest free numbers: the status pipe takes the first two, the
  // next pipe's read end the third.
  int low[3];
  for (int& fd : low) fd = open("/dev/null", O_RDONLY);
  for (int fd : low) close(fd);
  const int key = low[2];
  const std::string k = std::to_string(key);
  Subprocess reader(
      std::vector<std::string>{"/bin/sh", "-c", "read -r l <&" + k + " && [ \"$l\" = ok ]"},
      Opts().fd(key, Subprocess::PIPE_TO_CHILD));
  ASSERT_EQ(write(reader.parentFdFor(key), "ok\n", 3), 3);
  reader.closeParentFd(key);
  EXPECT_EQ(reader.wait().exitStatus(), 0);

  // With the parent's standard output and error closed the status pipe is
  // made on 1 and 2; the child's own descriptor 2 must not hide it.
  const int saved[2] = {dup(1), dup(2)};
  close(1);
  close(2);
  int err_no, code;
  std::pair<std::string, std::string> texts;
  {
    Subprocess missing(std::vector<std::string>{"/nonexistent/program"},
                       Opts().pipeStdout().pipeStderr());
    err_no = missing.spawnErrno();
    code = missing.spawnErrorCode();
    texts = missing.communicate();
    missing.wait();
  }
  dup2(saved[0], 1);
  dup2(saved[1], 2);
  for (int fd : saved) close(fd);
  EXPECT_EQ(err_no, ENOENT);
  EXPECT_EQ(code, 127);
  EXPECT_EQ(texts.second, "");
}

TEST(Subprocess, DeathSignalFollowsCreatingThread) {
  for (int sig : {1, 9, 0}) {
    SCOPED_TRACE(sig);
    std::unique_ptr<Subprocess> child;
    std::thread([&] {
      child = std::make_unique<Subprocess>(
          std::vector<std::string>{"/bin/sleep", "30"}, Opts().deathSignal(sig));
    }).join();
    if (sig == 0) {
      usleep(20000);
      EXPECT_TRUE(child->poll().running());
      child->kill();
      EXPECT_EQ(child->wait().killSignal(), 9);
    } else {
      ProcessReturnCode rc = child->wait();
      ASSERT_TRUE(rc.killed());
      EXPECT_EQ(rc.killSignal(), sig);
    }
  }
}

TEST(SubprocessCommunicate, LargeInputAndOutputs) {
  // More than a pipe's capacity in both directions.
  std::string input(1 << 20, 'x');
  for (size_t i = 0; i < input.size(); i += 4096) input[i] = '\n';
  Subprocess cat(std::vector<std::string>{"/bin/sh", "-c", "cat; echo done >&2"},
                 Opts().pipeStdin().pipeStdout().pipeStderr());
  auto [out, err] = cat.communicate(input);
  EXPECT_EQ(out, input);
  EXPECT_EQ(err, "done\n");
  EXPECT_EQ(cat.numOpenFdsInPipes(), 0);
  EXPECT_EQ(cat.wait().exitStatus(), 0);
}

TEST(SubprocessCommunicate, PipeEdgeCases) {
  // No pipes: returns at once.
  Subprocess nopipes(std::vector<std::string>{"/bin/sleep", "30"});
  auto r = nopipes.communicate();
  EXPECT_EQ(r.first, "");
  nopipes.kill();
  nopipes.wait();

  // Empty input closes standard input at once.
  Subprocess eof(std::vector<std::string>{"/bin/cat"}, Opts().pipeStdin().pipeStdout());
  EXPECT_EQ(eof.communicate("").first, "");
  EXPECT_EQ(eof.wait().exitStatus(), 0);

  // Standard output closed early, standard error still open.
  Subprocess late(std::vector<std::string>{"/bin/sh", "-c",
                                           "exec 1>&-; sleep 0.1; echo e >&2"},
                  Opts().pipeStdout().pipeStderr());
  r = late.communicate();
  EXPECT_EQ(r.second, "e\n");
  late.wait();

  // A child that never reads its input: the rest of the input is dropped,
  // not a SIGPIPE or a fatal error, and output is still collected.
  Subprocess deaf(std::vector<std::string>{"/bin/sh", "-c", "exec 0<&-; echo out"},
                  Opts().pipeStdin().pipeStdout());
  r = deaf.communicate(std::string(1 << 20, 'y'));
  EXPECT_EQ(r.first, "out\n");
  EXPECT_EQ(deaf.wait().exitStatus(), 0);

  Subprocess noin(std::vector<std::string>{"/bin/true"}, Opts().pipeStdout());
  EXPECT_DEATH(noin.communicate("abc"), "child fd not found 0");
  noin.communicate();
  noin.wait();
}

TEST(SubprocessCommunicate, BufferForm) {
  auto input = std::make_shared<velantra::ZeroCopyBuffer>();
  std::string chunk(300000, 'z');
  input->Append(chunk);
  input->Append(std::string("tail"));
  Subprocess cat(std::vector<std::string>{"/bin/cat"},
                 Opts().pipeStdin().pipeStdout().pipeStderr());
  auto [out, err] = cat.communicateZCBuf(input);
  EXPECT_EQ(input->size(), 0);  // written bytes are erased from the input
  EXPECT_EQ(out->ToString(), chunk + "tail");
  EXPECT_EQ(err->size(), 0);
  cat.wait();

  // A reader that goes away early leaves the rest in the input buffer.
  auto big = std::make_shared<velantra::ZeroCopyBuffer>();
  big->Append(std::string(1 << 20, 'q'));
  Subprocess deaf(std::vector<std::string>{"/bin/sh", "-c", "exec 0<&-"},
                  Opts().pipeStdin());
  deaf.communicateZCBuf(big);
  EXPECT_GT(big->size(), 0);
  deaf.wait();
}

TEST(SubprocessCommunicate, DisabledPipeClosedOnHangUp) {
  Subprocess p(std::vector<std::string>{"/bin/sh", "-c", "echo ignored; echo seen >&2"},
               Opts().pipeStdout().pipeStderr());
  p.enableNotifications(1, false);
  EXPECT_FALSE(p.notificationsEnabled(1));
  auto r = p.communicate();
  EXPECT_EQ(r.first, "");
  EXPECT_EQ(r.second, "seen\n");
  p.wait();
}

TEST(Subprocess, PipeListAndDestruction) {
  auto p = std::make_unique<Subprocess>(std::vector<std::string>{"/bin/sleep", "30"},
                                        Opts().pipeStdin().pipeStdout());
  EXPECT_EQ(p->numOpenFdsInPipes(), 2);
  p->closeParentFd(0);
  EXPECT_DEATH(p->findByChildFd(0), "child fd not found 0");
  EXPECT_EQ(p->findByChildFd(1), 1);
  EXPECT_DEATH(p.reset(), "Subprocess destroyed without reaping child");
  p->closeParentFd(1);
  pid_t pid = p->pid();
  p.reset();  // warning only; the child is left running
  EXPECT_EQ(::kill(pid, SIGKILL), 0);
  int status;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

}  // namespace
