// The executor interface: anything that runs closures on its own threads.
#pragma once

#include <glog/logging.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "open_util/base/folly_function.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"
#include "open_util/thread/thread_id.h"

namespace velantra {
class SlidingWindowStat;
}  // namespace velantra

namespace velantra::thread {

class ClosureRunner {
 public:
  struct Stats {
    std::string name;
    int32_t max_threads = 0;
    int32_t queue_size = -1;
    int32_t num_executing = -1;
    int64_t num_events = 0;
    double events_per_sec = 0;
    double avg_queuing_delay_usecs = 0;
    double avg_exec_time_usecs = 0;

    bool operator<(const Stats& o) const { return name < o.name; }
  };

  explicit ClosureRunner(std::string name);
  virtual ~ClosureRunner();

  ClosureRunner(const ClosureRunner&) = delete;
  ClosureRunner& operator=(const ClosureRunner&) = delete;

  // Queues the closure to run on one of the runner's threads.
  virtual void Add(std::function<void()> closure) = 0;
  // May run the closure at once when called on one of the runner's threads.
  virtual void ExecuteOrAdd(std::function<void()> closure) { Add(std::move(closure)); }
  // Runs the closure after delay_msecs; returns an id that Cancel accepts.
  virtual int64_t Add(std::function<void()> closure, int delay_msecs);
  virtual int64_t AddUnique(folly::Function<void()> closure, int delay_msecs);
  virtual void AddUnique(folly::Function<void()> closure) = 0;
  virtual void ExecuteOrAddUnique(folly::Function<void()> closure) {
    AddUnique(std::move(closure));
  }
  virtual int Cancel(int64_t event_id);
  virtual bool IsWorkerThread(ThreadId thread_id) { return false; }
  virtual bool StackExceedsThreshold(int percentage) { return false; }
  // (how many closures may run at once, flag); a serial runner is (1, false).
  virtual std::pair<int32_t, bool> MaxConcurrency() const = 0;
  virtual int64_t NumQueuedEvents() const { return -1; }
  virtual int64_t NumExecutingEvents() const { return -1; }
  virtual void SetMaxConcurrency(int32_t max_concurrency) {}

  const std::string& name() const { return name_; }

  // Whether to sample the next enqueued event (flag-controlled).
  bool ShouldTrackEventStats() const;
  // Times in monotonic microseconds.
  void RecordEventStats(int64_t queued_usecs, int64_t start_usecs, int64_t end_usecs);
  Stats GetStats(int interval_secs) const;

  // Rewrites *cb so that calling it delivers the call onto this runner.
  // With mute_on_destruction the outermost layer is this runner's muter.
  void Wrap(std::function<void()>* cb, bool execute_or_add, bool single_invocation,
            bool mute_on_destruction) {
    WrapImpl<>(cb, execute_or_add, single_invocation, mute_on_destruction);
  }
  template <typename... Args>
  void Wrap(std::function<void(Args...)>* cb, bool execute_or_add, bool single_invocation,
            bool mute_on_destruction) {
    WrapImpl<Args...>(cb, execute_or_add, single_invocation, mute_on_destruction);
  }

  CallbackMuter* muter() { return &muter_; }

 protected:
  // For runners that are recycled under a new name (event driver components).
  void set_name(std::string name) { name_ = std::move(name); }

 private:
  template <typename... Args>
  void WrapImpl(std::function<void(Args...)>* cb, bool execute_or_add, bool single_invocation,
                bool mute_on_destruction) {
    using Callback = std::function<void(Args...)>;
    auto holder = std::make_shared<Callback>(std::move(*cb));
    ClosureRunner* runner = this;
    *cb = [runner, holder, execute_or_add, single_invocation](Args... args) {
      auto tuple = std::make_shared<std::tuple<std::decay_t<Args>...>>(
          std::forward<Args>(args)...);
      Callback c = single_invocation ? std::move(*holder) : *holder;
      std::function<void()> closure = [tuple, c = std::move(c)]() mutable {
        std::apply([&c](auto&... a) { c(a...); }, *tuple);
      };
      if (execute_or_add) {
        runner->ExecuteOrAdd(std::move(closure));
      } else {
        runner->Add(std::move(closure));
      }
    };
    if (mute_on_destruction) muter_.Wrap(cb);
  }

  std::string name_;
  CallbackMuter muter_;
  mutable SpinLock stats_lock_;
  struct StatWindows;
  std::unique_ptr<StatWindows> stats_;
};

}  // namespace velantra::thread
