// A count-down latch with a bounded wait, for benchmarks that wait on
// callbacks from other threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velantra::bench {

class Latch {
 public:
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
  int64_t left_ = 0;
};

}  // namespace velantra::bench
