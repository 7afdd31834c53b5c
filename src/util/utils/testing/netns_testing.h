// Runs a test body in a network namespace of its own.
#pragma once

#include <sched.h>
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

}  // namespace velantra::utils::testing
