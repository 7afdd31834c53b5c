/*
 * Counts, per muter state, how many threads are inside wrapped callbacks, and lets a waiter sleep
 * until the others have left. A tracker raises its thread's own depth count on entry and lowers it
 * on exit; only the steps from 0 to 1 and from 1 to 0 touch the shared atomic, so a nested thread
 * counts once. The depth map and tracker stack belong to one thread and need no lock.
 * WaitForCompletion spins first, then sleeps on a futex whose word is that atomic, and Untrack
 * wakes it.
 */
#include "open_util/thread/callback_muter.h"

#include <gflags/gflags.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>

DEFINE_string(callback_muter_crash_on_spin_file_pattern, "",
              "If WaitForCompletion() has to spin waiting for other threads, then "
              "we'll crash on any file names that match this pattern (if non-empty).");

namespace velantra::thread {
namespace {

constexpr size_t kStackCapacity = 1024;
constexpr int64_t kMaxEmptyEntries = 512;

// Thread-local containers are heap objects freed at thread exit, so that a
// wrapper running during another thread_local's destruction still works.
struct ThreadLocalOwner {
  ~ThreadLocalOwner() {
    delete CallbackMuter::WrapperState::muter_track_count_map_;
    CallbackMuter::WrapperState::muter_track_count_map_ = nullptr;
    delete CallbackMuter::WrapperState::tracker_stack_;
    CallbackMuter::WrapperState::tracker_stack_ = nullptr;
  }
};
// CountMap and TrackerStack take this object's address so that the thread constructs it, which
// registers its destructor for thread exit. Without that use the containers would never be freed.
thread_local ThreadLocalOwner tl_owner;

std::unordered_map<CallbackMuter::WrapperState*, int64_t>* CountMap() {
  auto*& map = CallbackMuter::WrapperState::muter_track_count_map_;
  if (!map) {
    (void)&tl_owner;
    map = new std::unordered_map<CallbackMuter::WrapperState*, int64_t>(1024);
  }
  return map;
}

std::vector<CallbackMuter::WrapperState::ThreadExecutionTracker*>* TrackerStack() {
  auto*& stack = CallbackMuter::WrapperState::tracker_stack_;
  if (!stack) {
    (void)&tl_owner;
    stack = new std::vector<CallbackMuter::WrapperState::ThreadExecutionTracker*>();
  }
  return stack;
}

int64_t WallUsecs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

}  // namespace

thread_local std::unordered_map<CallbackMuter::WrapperState*, int64_t>*
    CallbackMuter::WrapperState::muter_track_count_map_ = nullptr;
thread_local std::vector<CallbackMuter::WrapperState::ThreadExecutionTracker*>*
    CallbackMuter::WrapperState::tracker_stack_ = nullptr;
thread_local int64_t CallbackMuter::WrapperState::num_empty_entries_ = 0;

CallbackMuter::WrapperState::ThreadExecutionTracker::ThreadExecutionTracker(WrapperState* state)
    : state_(state) {
  if (state_->muted()) return;
  auto* map = CountMap();
  auto it = map->find(state_);
  if (it != map->end()) {
    // An entry left at zero by an earlier callback is reused: it stops counting as empty, and the
    // thread is added to the total again.
    if (it->second++ == 0) {
      state_->tracked_threads_.fetch_add(1);
      --num_empty_entries_;
    }
  } else {
    it = map->emplace(state_, 1).first;
    state_->tracked_threads_.fetch_add(1);
  }
  count_ = &it->second;
  auto* stack = TrackerStack();
  if (stack->capacity() < kStackCapacity) stack->reserve(kStackCapacity);
  stack->push_back(this);
}

void CallbackMuter::WrapperState::ThreadExecutionTracker::Untrack() {
  auto* stack = tracker_stack_;
  // Makes a second call a no-op: once UntrackOutermost has popped this tracker, its destructor
  // finds another one or an empty stack. A tracker built while muted was never pushed and also
  // returns here.
  if (!stack || stack->empty() || stack->back() != this) return;
  WrapperState* state = state_;
  if (--*count_ == 0) {
    state->tracked_threads_.fetch_sub(1);
    if (++num_empty_entries_ > kMaxEmptyEntries) {
      // Runs when the 513th empty entry appears. Erasing leaves pointers to other unordered_map
      // elements valid, so enclosing trackers keep their count_; this tracker's own entry may be
      // gone, hence the reset below.
      std::erase_if(*muter_track_count_map_, [](const auto& e) { return e.second == 0; });
      num_empty_entries_ = 0;
    }
  }
  count_ = nullptr;
  stack->pop_back();
  // The decrement precedes this load, while a waiter sets waiter_ before the kernel compares the
  // count. One side must see the other's write, so no wakeup is lost.
  if (state->waiter_.load(std::memory_order_seq_cst)) {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&state->tracked_threads_), FUTEX_WAKE_PRIVATE,
            INT_MAX, nullptr, nullptr, 0);
  }
}

int64_t CallbackMuter::CurrentThreadTrackedExecutions() const {
  auto* map = WrapperState::muter_track_count_map_;
  if (!map) return 0;
  auto it = map->find(state_.get());
  return it == map->end() ? 0 : it->second;
}

void CallbackMuter::UntrackOutermost() const {
  auto* stack = WrapperState::tracker_stack_;
  if (stack && !stack->empty()) stack->back()->Untrack();
}

void CallbackMuter::WaitForCompletion(const char* file, int line) const {
  // A caller inside a callback must not wait for itself. However deep it is nested, it adds 1 to
  // the thread total.
  const int32_t self = CurrentThreadTrackedExecutions() > 0 ? 1 : 0;
  if (TrackedThreads() <= self) return;
  const int64_t start = WallUsecs();
  for (;;) {
    for (int i = 0; i < 1000 && TrackedThreads() > self; ++i) __builtin_ia32_pause();
    if (TrackedThreads() <= self) break;
    sched_yield();
    const int32_t seen = TrackedThreads();
    if (seen <= self) break;
    // Reached only after 1000 pauses and a yield, so brief overlaps do not crash.
    if (file && !FLAGS_callback_muter_crash_on_spin_file_pattern.empty() &&
        strstr(file, FLAGS_callback_muter_crash_on_spin_file_pattern.c_str())) {
      LOG(FATAL) << "Waiting for completion of other threads in " << "file=" << file
                 << " line=" << line;
    }
    state_->waiter_.store(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // The kernel sleeps only if the count still equals seen. If it changed meanwhile, the call
    // returns at once and the loop checks again.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&state_->tracked_threads_), FUTEX_WAIT_PRIVATE,
            seen, nullptr, nullptr, 0);
    if (TrackedThreads() <= self) break;
  }
  const int64_t elapsed = WallUsecs() - start;
  // Microseconds: a wait of 2500 is logged as 2ms, one of 2000 is not logged.
  if (elapsed > 2000) {
    LOG(WARNING) << "Waited for " << elapsed / 1000 << "ms while executing "
                 << "callbacks in other threads"
                 << (file ? std::string(", file=") + file + ", line=" + std::to_string(line)
                          : std::string());
  }
}

}  // namespace velantra::thread
