// A ClosureRunner for tests: closures wait until the test runs them, delayed
// ones until the test advances the clock.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "open_util/thread/closure_runner.h"

namespace velantra::thread {

// Starts no thread and takes no lock: closures run on the thread that calls RunReady or Advance,
// so one thread should drive it all.
class ManualRunner : public ClosureRunner {
 public:
  ManualRunner() : ClosureRunner("manual") {}
  ~ManualRunner() override = default;

  using ClosureRunner::Add;
  using ClosureRunner::AddUnique;
  void Add(std::function<void()> closure) override { AddUnique(std::move(closure)); }
  void AddUnique(folly::Function<void()> closure) override { ready_.push_back(std::move(closure)); }
  int64_t Add(std::function<void()> closure, int delay_msecs) override {
    return AddUnique(folly::Function<void()>(std::move(closure)), delay_msecs);
  }
  int64_t AddUnique(folly::Function<void()> closure, int delay_msecs) override {
    const int64_t id = next_id_++;
    timed_.emplace(id, std::make_pair(now_msecs_ + delay_msecs, std::move(closure)));
    return id;
  }
  // Reaches only closures still waiting for their time; once Advance has queued one, its id gives
  // 0.
  int Cancel(int64_t id) override { return timed_.erase(id) ? 2 : 0; }
  std::pair<int32_t, bool> MaxConcurrency() const override { return {1, false}; }

  // Runs every ready closure, including ones they add.
  int RunReady() {
    int n = 0;
    while (!ready_.empty()) {
      auto c = std::move(ready_.front());
      // Taken out before the call, because the closure may add others and so reallocate the
      // vector.
      ready_.erase(ready_.begin());
      c();
      ++n;
    }
    return n;
  }
  void Advance(int64_t msecs) {
    now_msecs_ += msecs;
    // The walk is in id order, not by due time: with delays of 50 and then 10, Advance(100) runs
    // the 50 one first.
    for (auto it = timed_.begin(); it != timed_.end();) {
      if (it->second.first <= now_msecs_) {
        ready_.push_back(std::move(it->second.second));
        it = timed_.erase(it);
      } else {
        ++it;
      }
    }
    // A delayed closure added during this run waits for a later Advance, even with a delay of 0.
    RunReady();
  }
  size_t num_timed() const { return timed_.size(); }

 private:
  std::vector<folly::Function<void()>> ready_;
  std::map<int64_t, std::pair<int64_t, folly::Function<void()>>> timed_;
  int64_t next_id_ = 0;
  int64_t now_msecs_ = 0;
};

}  // namespace velantra::thread
