// Runs a test body in a network namespace of its own.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace velantra::utils::testing {

// Runs `body` on a thread of its own in a new network namespace (threads
// and children it starts inherit it). Returns the reason when none could be
// made (the caller skips with it), empty after running the body.
inline std::string RunInNetns(const std::function<void()>& body) {
  if (::geteuid() != 0) {
    return "a network namespace of one thread needs root (unshare -rn cannot be used in a "
           "threaded process)";
  }
  std::string skip;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skip = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    body();
  });
  t.join();
  return skip;
}

// The same, in a mount namespace of its own too, whose mounts do not reach
// the machine's (for daemons that keep their files in fixed places).
inline std::string RunInNetnsWithMounts(const std::function<void()>& body) {
  if (::geteuid() != 0) return "network and mount namespaces of one thread need root";
  std::string skip;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
      skip = std::string("unshare(CLONE_NEWNET|CLONE_NEWNS): ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip = std::string("making / private: ") + std::strerror(errno);
      return;
    }
    body();
  });
  t.join();
  return skip;
}

}  // namespace velantra::utils::testing
