// Guards the callbacks an object hands out against the object's destruction:
// once muted, a wrapped callback does nothing, and WaitForCompletion waits
// for threads still inside one.
#pragma once

#include <glog/logging.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "open_util/base/folly_function.h"

namespace velantra::thread {

// Destroying a muter neither mutes nor waits. The owner calls MuteCallbacks and then
// WaitForCompletion before the data its callbacks use goes away; in the reverse order a callback
// could start after the wait had returned.
class CallbackMuter {
 public:
  class WrapperState {
   public:
    // One per callback execution, on the executing thread's stack.
    class ThreadExecutionTracker {
     public:
      // Counts nothing if already muted. Callers must still test muted() afterwards, because
      // muting can happen between the test in here and the increment.
      explicit ThreadExecutionTracker(WrapperState* state);
      ~ThreadExecutionTracker() { Untrack(); }
      ThreadExecutionTracker(const ThreadExecutionTracker&) = delete;
      ThreadExecutionTracker& operator=(const ThreadExecutionTracker&) = delete;

      void Untrack();

     private:
      WrapperState* state_;
      // Points at the depth count inside this thread's map, whose elements keep their address when
      // it rehashes. Null while this tracker is not counted.
      int64_t* count_ = nullptr;
    };

    bool muted() const { return muted_.load(std::memory_order_seq_cst) != 0; }

    // Threads, not executions. It doubles as the futex word, so it must stay 32 bits wide.
    std::atomic<int32_t> tracked_threads_{0};
    std::atomic<uint8_t> muted_{0};
    // Set by the first wait that goes to sleep and left at 1; until then Untrack skips the wake
    // system call.
    std::atomic<uint8_t> waiter_{0};

    static thread_local std::unordered_map<WrapperState*, int64_t>* muter_track_count_map_;
    static thread_local std::vector<ThreadExecutionTracker*>* tracker_stack_;
    // How many map entries of this thread stand at zero; it decides when they are purged.
    static thread_local int64_t num_empty_entries_;
  };

  CallbackMuter() : state_(std::make_shared<WrapperState>()) {}

  CallbackMuter(const CallbackMuter&) = delete;
  CallbackMuter& operator=(const CallbackMuter&) = delete;

  // Pairs with the wrappers, which count themselves before they test the flag: either the wrapper
  // sees the mute and skips its callback, or a later WaitForCompletion sees the thread.
  void MuteCallbacks() {
    state_->muted_.store(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  bool CallbacksMuted() const { return state_->muted(); }
  int32_t TrackedThreads() const { return state_->tracked_threads_.load(); }

  // Waits until no other thread is inside a wrapped callback. file may be
  // null; it names the waiter in logs.
  void WaitForCompletion(const char* file = nullptr, int line = 0) const;

  int64_t CurrentThreadTrackedExecutions() const;
  // Stops counting the calling thread for the innermost callback it is in.
  void UntrackOutermost() const;

  static void MaybeRunCallback(const std::shared_ptr<WrapperState>& state,
                               const std::function<void()>& cb) {
    WrapperState::ThreadExecutionTracker tracker(state.get());
    if (!state->muted()) cb();
  }
  static void MaybeRunCallback(const std::shared_ptr<WrapperState>& state,
                               folly::Function<void()>* closure) {
    CHECK(closure);
    CHECK(*closure);
    WrapperState::ThreadExecutionTracker tracker(state.get());
    if (!state->muted()) (*closure)();
  }

  void Wrap(std::function<void()>* cb_ptr) const {
    // An empty function fails here, at the place that wrapped it, rather than when it is called.
    CHECK(cb_ptr && *cb_ptr);
    *cb_ptr = [state = state_, cb = std::move(*cb_ptr)]() { MaybeRunCallback(state, cb); };
  }

  template <typename... Args>
  void Wrap(std::function<void(Args...)>* cb_ptr) const {
    CHECK(cb_ptr && *cb_ptr);
    *cb_ptr = [state = state_, cb = std::move(*cb_ptr)](Args... args) {
      WrapperState::ThreadExecutionTracker tracker(state.get());
      if (!state->muted()) cb(std::forward<Args>(args)...);
    };
  }

  template <typename R, typename... Args>
    requires(!std::is_void_v<R>)
  void Wrap(std::function<R(Args...)>* cb_ptr, R muted_result) const {
    CHECK(cb_ptr && *cb_ptr);
    *cb_ptr = [state = state_, cb = std::move(*cb_ptr),
               muted_result = std::move(muted_result)](Args... args) -> R {
      WrapperState::ThreadExecutionTracker tracker(state.get());
      // Returns a copy, so the same muted_result serves every later call.
      if (state->muted()) return muted_result;
      return cb(std::forward<Args>(args)...);
    };
  }

  // The lambda is mutable because calling a folly::Function<void()> needs non-const access to it.
  void Wrap(folly::Function<void()>* cb) const {
    CHECK(cb && *cb);
    *cb = [state = state_, inner = std::move(*cb)]() mutable {
      WrapperState::ThreadExecutionTracker tracker(state.get());
      if (!state->muted()) inner();
    };
  }

 private:
  // Each wrapper holds a reference too, so the flag and counter outlive the muter.
  std::shared_ptr<WrapperState> state_;
};

}  // namespace velantra::thread
