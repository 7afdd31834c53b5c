// The command-line client as a process against the fake master, served
// over SunRPC on 127.0.0.1 by this test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolvane/base/testing/fake_tolvane_server_loopback.h"

extern char** environ;

namespace velantra::tolvane::client {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `argv` with its output captured; killed after `timeout_ms`.
Outcome RunProgram(const std::vector<std::string>& argv, int timeout_ms = 60000) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execve(args[0], args.data(), environ);
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Outcome o;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

class TolvaneCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tolvane_cli").string();
  }

  Outcome Cli(std::vector<std::string> words) {
    std::vector<std::string> argv{program_, "--tolvane_endpt=127.0.0.1:" + std::to_string(server_.port()),
                                  "--tolvane_stub_use_grpc=false", "--tolvane_cli_timeout_secs=20"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunProgram(argv);
  }

  testing::LoopbackFakeTolvaneServer server_;
  testing::FakeTolvaneServer* fake_ = server_.fake();
  std::string program_;
};

TEST_F(TolvaneCliTest, CommandsAgainstTheFakeMaster) {
  struct Case {
    std::vector<std::string> words;
    int exit_code;
    std::string out;  // expected standard output (exact)
    std::string err;  // expected to appear on standard error
  };
  const Case cases[] = {
      {{"get", "k"}, 1, "", "kNonExistent"},
      {{"put", "k", "v1"}, 0, "", ""},
      {{"get", "k"}, 0, "v1\nversion 0\n", ""},
      // A compare-and-set against the wrong version.
      {{"put", "k", "v2", "7"}, 1, "", "kStale"},
      {{"put", "k", "v2", "0"}, 0, "", ""},
      {{"watch", "k"}, 0, "1 v2\n", ""},
      {{"delete", "k", "0"}, 1, "", "kStale"},
      {{"delete", "k", "1"}, 0, "", ""},
      {{"get", "k"}, 1, "", "kNonExistent"},
      {{"incr", "c", "5"}, 0, "5\n", ""},
      {{"incr", "c"}, 0, "6\n", ""},
      {{"lock", "L1"}, 0, "locked, sequencer 0\n", ""},
      // Unlock takes the lock and gives it back: a later lock gets it.
      {{"unlock", "L2"}, 0, "locked, sequencer 1\n", ""},
      {{"lock", "L2"}, 0, "locked, sequencer 2\n", ""},
      {{"put", "k"}, 1, "", "usage: tolvane_cli"},
      {{"frob", "k"}, 1, "", "usage: tolvane_cli"},
      {{"delete", "k", "x"}, 1, "", "usage: tolvane_cli"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    SCOPED_TRACE(line);
    const Outcome o = Cli(c.words);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.err;
    EXPECT_EQ(o.out, c.out);
    if (!c.err.empty()) EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
  }
  // Every command that reached the server held a session of its own.
  EXPECT_GE(fake_->Calls("EstablishSession"), 14);
}

// A server that cannot be reached: the session set-up gives up and the
// program exits 1 with the error name instead of crashing.
TEST_F(TolvaneCliTest, UnreachableServerIsAnErrorExit) {
  std::vector<std::string> argv{program_, "--tolvane_endpt=127.0.0.1:1", "--tolvane_stub_use_grpc=false",
                                "--tolvane_client_session_setup_timeout_override_secs=2", "get", "k"};
  const Outcome o = RunProgram(argv);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("kTimeout"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace velantra::tolvane::client
