// Pieces the rig benchmarks share: a count-down latch with a bounded wait,
// for benchmarks that wait on callbacks from other threads, and the end of
// their main().
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace velantra::bench {

class Latch {
 public:
  explicit Latch(int64_t n = 0) : left_(n) {}
  void Reset(int64_t n) {
    std::lock_guard<std::mutex> l(mu_);
    left_ = n;
  }
  void Signal() {
    std::lock_guard<std::mutex> l(mu_);
    if (--left_ <= 0) cv_.notify_all();
  }
  // False when the count did not reach 0 within `timeout`.
  bool Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(60000)) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, timeout, [this] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t left_;
};

// Ends a rig benchmark once its runs are over: `rig->Shutdown()` stops what
// it started (servers before the event drivers they post to, while every
// thread is still up; nothing when `rig` is null, no case having made it),
// what was printed is flushed, and the process leaves with `rc` at once.
// Clients' threads of a one-shot run are not wound down, so no static
// destructor may run under them.
template <typename Rig>
[[noreturn]] void ShutDownAndExit(Rig* rig, int rc) {
  if (rig) rig->Shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(rc);
}

}  // namespace velantra::bench
