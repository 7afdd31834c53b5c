// A counting semaphore whose acquirers are callbacks instead of blocked
// threads.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "open_util/base/folly_function.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/spin_lock.h"

namespace velantra::thread {

class ClosureRunner;

class AsyncSemaphore {
 public:
  // Fixed capacity; grants later run on the releasing thread.
  AsyncSemaphore(int64_t capacity, int32_t progress_cb_interval_secs,
                 folly::Function<int64_t()> now_usecs_getter, int64_t initial_used_count);
  // Variable capacity read from the getter; grants later run on the runner,
  // which also re-examines the waiters periodically.
  AsyncSemaphore(folly::Function<int64_t()> capacity_getter, std::shared_ptr<ClosureRunner> runner,
                 int32_t progress_cb_interval_secs, folly::Function<int64_t()> now_usecs_getter,
                 int64_t initial_used_count);
  ~AsyncSemaphore();

  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  void Acquire(folly::Function<void()> done_cb, int64_t num_slots,
               std::function<void()> progress_cb = nullptr);
  bool TryAcquire(int64_t num_slots);
  // Returns the request's id, also when it is granted at once.
  int64_t CancelableAcquire(folly::Function<void()> done_cb, int64_t num_slots,
                            std::function<void()> progress_cb = nullptr);
  // Needs the variable-capacity form (a runner for the timer).
  void TimedAcquire(folly::Function<void()> done_cb, int32_t timeout_msecs,
                    std::function<void()> timeout_cb, int64_t num_slots,
                    std::function<void()> progress_cb = nullptr);
  // With a waiting request's id: withdraws it. With -1 or a granted id:
  // returns num_slots. An id that expired or was withdrawn before is ignored.
  void Release(int64_t num_slots, int64_t waiter_id = -1);
  void ReportProgress();

  int64_t used_count() const;
  int64_t num_waiters() const;

 private:
  struct WaiterState {
    int64_t num_slots = 0;
    int64_t waiter_id = -1;
    folly::Function<void()> done_cb;
    std::function<void()> progress_cb;
    int64_t timeout_event_id = -1;
    int64_t last_progress_cb_usecs = 0;
    std::list<WaiterState*>::iterator progress_list_pos;
  };
  using WaiterList = std::list<WaiterState>;

  bool MaybeGrantSlotsLocked(int64_t num_slots);
  WaiterList::iterator AddWaiterLocked(int64_t num_slots, int64_t waiter_id,
                                       folly::Function<void()> done_cb,
                                       std::function<void()> progress_cb,
                                       int64_t timeout_event_id);
  WaiterList::iterator RemoveWaiterLocked(WaiterList::iterator it);
  // The grant and progress passes collect the callbacks to run once the
  // lock is dropped.
  void MaybeGrantWaiters(std::vector<std::function<void()>>* out);
  void ReportProgress(std::vector<std::function<void()>>* out);
  void AlarmHandler();
  void ArmAlarm();
  void Expire(int64_t waiter_id, std::function<void()> timeout_cb);

  CallbackMuter callback_muter_;
  folly::Function<int64_t()> capacity_getter_;
  std::shared_ptr<ClosureRunner> runner_;
  int64_t progress_cb_interval_usecs_;
  folly::Function<int64_t()> now_usecs_getter_;
  int64_t initial_used_count_;
  mutable SpinLock spinlock_;
  int64_t used_count_;
  WaiterList waiter_list_;
  std::list<WaiterState*> progress_waiter_list_;
  std::unordered_map<int64_t, WaiterList::iterator> waiter_id_map_;
  // Ids of requests that expired or were withdrawn: releasing them must not
  // return slots they never held.
  std::unordered_set<int64_t> retired_waiter_ids_;
  int64_t last_waiter_id_ = -1;
};

// Acquires from a shared semaphore for one owner and gives back everything
// that owner still holds or waits for when it is destroyed.
class ScopedAsyncSemaphore {
 public:
  explicit ScopedAsyncSemaphore(std::shared_ptr<AsyncSemaphore> shared_semaphore);
  ~ScopedAsyncSemaphore();

  ScopedAsyncSemaphore(const ScopedAsyncSemaphore&) = delete;
  ScopedAsyncSemaphore& operator=(const ScopedAsyncSemaphore&) = delete;

  void Acquire(std::function<void()> done_cb, int64_t num_slots);
  void Release(int64_t num_slots);

  int64_t num_acquired_slots() const { return num_acquired_slots_.load(); }

 private:
  struct WaiterState {
    int64_t semaphore_waiter_id = -1;
    int64_t num_slots = -1;
    std::function<void()> done_cb;
  };

  void Granted(int64_t id);

  std::shared_ptr<AsyncSemaphore> shared_semaphore_;
  CallbackMuter callback_muter_;
  std::atomic<int64_t> last_waiter_id_{0};
  SpinLock spinlock_;
  std::unordered_map<int64_t, WaiterState> waiter_state_map_;
  std::atomic<int64_t> num_acquired_slots_{0};
};

}  // namespace velantra::thread
