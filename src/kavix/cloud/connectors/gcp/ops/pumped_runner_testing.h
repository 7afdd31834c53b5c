#pragma once

// A serial runner for GCP operation tests on fake time.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "open_util/thread/closure_runner.h"

namespace velantra::kavix::cloud::gcp::testing {

// A serial runner whose closures run when the test pumps it and whose
// delayed closures wait for the test's clock; unlike a plain manual runner
// it takes closures from other threads (the HTTP completions).
class PumpedRunner : public thread::ClosureRunner {
 public:
  PumpedRunner() : ClosureRunner("pumped") {}
  using ClosureRunner::Add;
  using ClosureRunner::AddUnique;
  void Add(std::function<void()> closure) override { AddUnique(std::move(closure)); }
  void AddUnique(folly::Function<void()> closure) override {
    std::lock_guard<std::mutex> l(mu_);
    ready_.push_back(std::move(closure));
  }
  int64_t Add(std::function<void()> closure, int delay_msecs) override {
    return AddUnique(folly::Function<void()>(std::move(closure)), delay_msecs);
  }
  int64_t AddUnique(folly::Function<void()> closure, int delay_msecs) override {
    std::lock_guard<std::mutex> l(mu_);
    delays_.push_back(delay_msecs);
    timed_.emplace(next_id_, std::make_pair(now_msecs_ + delay_msecs, std::move(closure)));
    return next_id_++;
  }
  int Cancel(int64_t id) override {
    std::lock_guard<std::mutex> l(mu_);
    return timed_.erase(id) ? 2 : 0;
  }
  std::pair<int32_t, bool> MaxConcurrency() const override { return {1, false}; }

  // Runs ready closures until `done` holds or only timers are left with
  // nothing in flight (`idle`); false when neither came within the bound.
  bool Pump(const std::function<bool()>& done, const std::function<bool()>& idle) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      std::vector<folly::Function<void()>> batch;
      {
        std::lock_guard<std::mutex> l(mu_);
        batch.swap(ready_);
      }
      for (auto& c : batch) c();
      if (done()) return true;
      if (batch.empty() && idle()) return true;
      if (batch.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Moves the clock to the next timer and makes it ready.
  bool FireNext() {
    std::lock_guard<std::mutex> l(mu_);
    if (timed_.empty()) return false;
    auto it = timed_.begin();
    for (auto j = timed_.begin(); j != timed_.end(); ++j) {
      if (j->second.first < it->second.first) it = j;
    }
    now_msecs_ = std::max(now_msecs_, it->second.first);
    ready_.push_back(std::move(it->second.second));
    timed_.erase(it);
    return true;
  }
  size_t num_timed() {
    std::lock_guard<std::mutex> l(mu_);
    return timed_.size();
  }
  std::vector<int> delays() {
    std::lock_guard<std::mutex> l(mu_);
    return delays_;
  }
  int64_t now_msecs() {
    std::lock_guard<std::mutex> l(mu_);
    return now_msecs_;
  }

 private:
  std::mutex mu_;
  std::vector<folly::Function<void()>> ready_;
  std::map<int64_t, std::pair<int64_t, folly::Function<void()>>> timed_;
  std::vector<int> delays_;
  int64_t next_id_ = 0;
  int64_t now_msecs_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp::testing
