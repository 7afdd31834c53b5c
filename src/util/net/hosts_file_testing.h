#pragma once

// Runs a test body in a child process that sees its own /etc/hosts (a
// private mount namespace), so a test can meet the name resolution of
// another machine, e.g. a standard Debian 12 where "localhost" is ::1 first
// and 127.0.0.1 second.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace velantra::net::testing {

// The child's exit code when the namespace cannot be made here.
constexpr int kNoPrivateHosts = 77;

// Exit code of the child: 0 when `body` returned true, 1 when false,
// kNoPrivateHosts when this machine cannot give the child its own hosts file.
inline int RunWithHostsFile(const std::string& hosts,
                            const std::function<bool()>& body) {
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
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  const bool reaped = pid > 0 && waitpid(pid, &status, 0) == pid;
  unlink(path);
  if (!reaped) return kNoPrivateHosts;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velantra::net::testing
