#pragma once

// Waits (with a bound) for a value that a callback on another thread sets.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace velantra::kavix::cloud::testing {

template <typename T>
class Waiter {
 public:
  void Set(T value) {
    std::lock_guard<std::mutex> l(mu_);
    value_ = std::move(value);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(T* out, int timeout_secs = 30) {
    std::unique_lock<std::mutex> l(mu_);
    if (!cv_.wait_for(l, std::chrono::seconds(timeout_secs), [this] { return set_; })) return false;
    *out = value_;
    return true;
  }
  bool done() {
    std::lock_guard<std::mutex> l(mu_);
    return set_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
  T value_{};
};

}  // namespace velantra::kavix::cloud::testing
