#pragma once

// Runs the current test again in a child process that sees its own
// /etc/hosts (a private mount namespace), so a test can meet the name
// resolution of another machine, e.g. a standard Debian 12 where "localhost"
// is ::1 first and 127.0.0.1 second.
//
// The child is this test binary started afresh by exec, filtered to the
// running test: a plain fork of a process whose other threads (a test
// server, the sanitizer's allocator) may hold locks can leave the child
// stuck on one of them for ever.

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace velantra::net::testing {

// The child's exit code when the namespace cannot be made here.
constexpr int kNoPrivateHosts = 77;
// What RunTestWithHostsFile returns when the child outlives its time limit.
constexpr int kHostsChildTimedOut = 124;

// Set in the child's environment; its presence tells the test it is the child.
constexpr char kHostsChildMarker[] = "VELANTRA_HOSTS_FILE_CHILD";

inline bool InHostsFileChild() { return getenv(kHostsChildMarker) != nullptr; }

// Starts the running test in a child that sees `hosts` as /etc/hosts, with
// `env` (NAME, value) added to its environment, and waits at most
// `timeout_secs` for it. Returns the child's exit code (0 when the test
// passed there), kNoPrivateHosts when this machine cannot give the child its
// own hosts file, or kHostsChildTimedOut.
inline int RunTestWithHostsFile(
    const std::string& hosts,
    const std::vector<std::pair<std::string, std::string>>& env,
    int timeout_secs = 60) {
  char path[] = "/tmp/hosts_testXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return kNoPrivateHosts;
  const bool written =
      write(fd, hosts.data(), hosts.size()) == static_cast<ssize_t>(hosts.size());
  fchmod(fd, 0644);
  close(fd);
  if (!written) {
    unlink(path);
    return kNoPrivateHosts;
  }

  // Everything the child needs is built before the fork: between fork and
  // exec it makes system calls only.
  const ::testing::TestInfo* info =
      ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") +
                             info->test_suite_name() + "." + info->name();
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.push_back(std::string(kHostsChildMarker) + "=1");
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::vector<char*> argv = {self.data(), const_cast<char*>(filter.c_str()),
                             nullptr};

  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Root enters a mount namespace directly; others through a user namespace.
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      _exit(kNoPrivateHosts);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      _exit(kNoPrivateHosts);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(kNoPrivateHosts);
  }
  if (pid < 0) {
    unlink(path);
    return kNoPrivateHosts;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  unlink(path);
  if (reaped == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return kHostsChildTimedOut;
  }
  if (reaped != pid) return kNoPrivateHosts;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velantra::net::testing
