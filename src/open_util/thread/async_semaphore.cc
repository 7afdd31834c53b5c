/*
 * Hands out counted slots to callbacks instead of blocking threads. A request that fits runs its
 * callback on the calling thread; otherwise it waits until a release, a capacity refresh, a
 * withdrawal or a timeout takes it off the list. Release and the alarm walk the waiters under the
 * spinlock, collect callbacks, and pass them to Dispatch after unlocking. The waiter list,
 * progress list and id map refer to the same nodes, so they must change together under that lock.
 * ScopedAsyncSemaphore adds per-owner bookkeeping on a shared semaphore so that its destructor can
 * give back what is left.
 */
#include "open_util/thread/async_semaphore.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "open_util/thread/closure_runner.h"

// Read again each time the alarm is armed, so a new value applies only after the alarm already
// queued has run. Values below 1 are raised to 1 ms.
DEFINE_int32(async_semaphore_refresh_capacity_interval_msecs, 10000,
             "How frequently will AsyncSemaphore refresh the capacity. This is"
             "only relevant for semaphores with variable capacity.");

namespace velantra::thread {
namespace {

using Callbacks = std::vector<std::function<void()>>;

// Callbacks of a semaphore run by the outermost dispatch on a thread; a
// granted callback that releases at once queues the next grant here instead
// of nesting it, so long chains of synchronous holders use constant stack.
struct Trampoline {
  // Used only as an identity to compare, never dereferenced.
  const void* semaphore;
  std::deque<std::function<void()>> queue;
  Trampoline* prev;
};
thread_local Trampoline* tl_trampoline = nullptr;

// Must be called without the semaphore's lock, because the callbacks may call back into it. When
// this thread is already dispatching for the same semaphore, the callbacks are only queued, so a
// nested Release returns before the waiters it granted have run.
void Dispatch(const void* semaphore, Callbacks cbs) {
  if (cbs.empty()) return;
  // The whole chain is searched, not just its head: if a callback of A releases B and B's callback
  // releases A, the new grants go to A's outer queue.
  for (Trampoline* t = tl_trampoline; t; t = t->prev) {
    if (t->semaphore == semaphore) {
      for (auto& cb : cbs) t->queue.push_back(std::move(cb));
      return;
    }
  }
  Trampoline t{semaphore, std::deque<std::function<void()>>(std::make_move_iterator(cbs.begin()),
                                                            std::make_move_iterator(cbs.end())),
               tl_trampoline};
  tl_trampoline = &t;
  while (!t.queue.empty()) {
    // Taken off the queue before it runs, since the callback may append to this same queue.
    std::function<void()> cb = std::move(t.queue.front());
    t.queue.pop_front();
    cb();
  }
  tl_trampoline = t.prev;
}

// Widened before multiplying, because anything above 2147 seconds would overflow 32 bits. 10 gives
// 10000000, and 0 gives 1.
int64_t IntervalUsecs(int32_t secs) {
  // A non-positive interval would make every waiter due at every pass.
  return std::max<int64_t>(int64_t{secs} * 1000000, 1);
}

}  // namespace

// Leaves runner_ null, so there is no alarm, TimedAcquire is refused and later grants run directly
// in Dispatch.
AsyncSemaphore::AsyncSemaphore(int64_t capacity, int32_t progress_cb_interval_secs,
                               folly::Function<int64_t()> now_usecs_getter,
                               int64_t initial_used_count)
    : capacity_getter_([capacity] { return capacity; }),
      progress_cb_interval_usecs_(IntervalUsecs(progress_cb_interval_secs)),
      now_usecs_getter_(std::move(now_usecs_getter)),
      initial_used_count_(initial_used_count),
      used_count_(initial_used_count) {}

AsyncSemaphore::AsyncSemaphore(folly::Function<int64_t()> capacity_getter,
                               std::shared_ptr<ClosureRunner> runner,
                               int32_t progress_cb_interval_secs,
                               folly::Function<int64_t()> now_usecs_getter,
                               int64_t initial_used_count)
    : capacity_getter_(std::move(capacity_getter)),
      runner_(std::move(runner)),
      progress_cb_interval_usecs_(IntervalUsecs(progress_cb_interval_secs)),
      now_usecs_getter_(std::move(now_usecs_getter)),
      initial_used_count_(initial_used_count),
      used_count_(initial_used_count) {
  CHECK(runner_);
  ArmAlarm();
}

AsyncSemaphore::~AsyncSemaphore() {
  // The alarm and expiry closures hold a raw this, so they are muted and waited for before members
  // are read or destroyed. Callbacks still waiting are dropped without being called.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  // Compared with the initial count rather than zero, as slots marked used at construction need
  // not come back.
  if (used_count_ != initial_used_count_) {
    LOG(WARNING) << "Not all Acquires have been released: used_count=" << used_count_
                 << ", initial_used_count=" << initial_used_count_
                 << ", capacity=" << capacity_getter_();
  }
}

// Queues a single pass; AlarmHandler calls this again to keep the cycle going.
void AsyncSemaphore::ArmAlarm() {
  folly::Function<void()> alarm = [this] { AlarmHandler(); };
  callback_muter_.Wrap(&alarm);
  runner_->AddUnique(std::move(alarm),
                     std::max(FLAGS_async_semaphore_refresh_capacity_interval_msecs, 1));
}

// Caller holds the spinlock, so the capacity getter runs under it and must be short and not call
// back here. With capacity 10 and 9 used, a request for 1 fits and one for 2 does not. A request
// for 0 still fails if capacity has shrunk below the used count.
bool AsyncSemaphore::MaybeGrantSlotsLocked(int64_t num_slots) {
  const int64_t capacity = capacity_getter_();
  if (capacity < used_count_ + num_slots) return false;
  used_count_ += num_slots;
  return true;
}

AsyncSemaphore::WaiterList::iterator AsyncSemaphore::AddWaiterLocked(
    int64_t num_slots, int64_t waiter_id, folly::Function<void()> done_cb,
    std::function<void()> progress_cb, int64_t timeout_event_id) {
  waiter_list_.emplace_back();
  auto it = std::prev(waiter_list_.end());
  it->num_slots = num_slots;
  it->waiter_id = waiter_id;
  it->done_cb = std::move(done_cb);
  it->timeout_event_id = timeout_event_id;
  it->progress_list_pos = progress_waiter_list_.end();
  if (progress_cb) {
    it->progress_cb = std::move(progress_cb);
    // The raw pointer stays valid because list nodes do not move.
    it->progress_list_pos = progress_waiter_list_.insert(progress_waiter_list_.end(), &*it);
    // Starting the clock now delays the first report by a full interval and keeps the progress
    // list ordered by last report time.
    it->last_progress_cb_usecs = now_usecs_getter_();
  }
  return it;
}

AsyncSemaphore::WaiterList::iterator AsyncSemaphore::RemoveWaiterLocked(WaiterList::iterator it) {
  // The end iterator marks a waiter without a progress callback. The progress entry goes first
  // because it points into the node erased below.
  if (it->progress_list_pos != progress_waiter_list_.end()) {
    progress_waiter_list_.erase(it->progress_list_pos);
  }
  return waiter_list_.erase(it);
}

void AsyncSemaphore::Acquire(folly::Function<void()> done_cb, int64_t num_slots,
                             std::function<void()> progress_cb) {
  CHECK_GE(num_slots, 0);
  {
    ScopedSpinLocker sl(&spinlock_);
    if (!MaybeGrantSlotsLocked(num_slots)) {
      AddWaiterLocked(num_slots, -1, std::move(done_cb), std::move(progress_cb), -1);
      return;
    }
  }
  // Runs after the lock is released, so done_cb may itself acquire or release.
  done_cb();
}

bool AsyncSemaphore::TryAcquire(int64_t num_slots) {
  CHECK_GE(num_slots, 0);
  ScopedSpinLocker sl(&spinlock_);
  return MaybeGrantSlotsLocked(num_slots);
}

int64_t AsyncSemaphore::CancelableAcquire(folly::Function<void()> done_cb, int64_t num_slots,
                                          std::function<void()> progress_cb) {
  CHECK_GE(num_slots, 0);
  int64_t id;
  {
    ScopedSpinLocker sl(&spinlock_);
    // Ids start at 0, which leaves -1 free to mean no id. One is used up even when the grant is
    // immediate.
    id = ++last_waiter_id_;
    if (!MaybeGrantSlotsLocked(num_slots)) {
      waiter_id_map_[id] =
          AddWaiterLocked(num_slots, id, std::move(done_cb), std::move(progress_cb), -1);
      return id;
    }
  }
  done_cb();
  return id;
}

void AsyncSemaphore::TimedAcquire(folly::Function<void()> done_cb, int32_t timeout_msecs,
                                  std::function<void()> timeout_cb, int64_t num_slots,
                                  std::function<void()> progress_cb) {
  CHECK_GE(num_slots, 0);
  CHECK(runner_) << "TimedAcquire needs a semaphore with a runner";
  {
    ScopedSpinLocker sl(&spinlock_);
    if (!MaybeGrantSlotsLocked(num_slots)) {
      const int64_t id = ++last_waiter_id_;
      std::function<void()> expire = [this, id, timeout_cb = std::move(timeout_cb)] {
        Expire(id, timeout_cb);
      };
      callback_muter_.Wrap(&expire);
      // The timer is added while the lock is held, so an expiry firing at once on another thread
      // waits in Expire until the map entry below exists.
      const int64_t event_id = runner_->Add(std::move(expire), timeout_msecs);
      waiter_id_map_[id] =
          AddWaiterLocked(num_slots, id, std::move(done_cb), std::move(progress_cb), event_id);
      return;
    }
  }
  done_cb();
}

void AsyncSemaphore::Expire(int64_t waiter_id, std::function<void()> timeout_cb) {
  {
    ScopedSpinLocker sl(&spinlock_);
    auto it = waiter_id_map_.find(waiter_id);
    // Whoever removes the map entry first wins: if the grant came earlier, the timeout does
    // nothing.
    if (it == waiter_id_map_.end()) return;
    RemoveWaiterLocked(it->second);
    waiter_id_map_.erase(it);
    retired_waiter_ids_.insert(waiter_id);
  }
  if (timeout_cb) timeout_cb();
}

void AsyncSemaphore::Release(int64_t num_slots, int64_t waiter_id) {
  CHECK_GE(num_slots, 0);
  Callbacks cbs;
  {
    ScopedSpinLocker sl(&spinlock_);
    if (waiter_id != -1) {
      auto it = waiter_id_map_.find(waiter_id);
      if (it != waiter_id_map_.end()) {
        RemoveWaiterLocked(it->second);
        waiter_id_map_.erase(it);
        retired_waiter_ids_.insert(waiter_id);
        // Nothing was held, so num_slots is ignored. No grant pass is needed either, since a
        // waiter takes up no capacity.
        return;
      }
      if (retired_waiter_ids_.erase(waiter_id)) {
        LOG(WARNING) << "Ignoring release of waiter " << waiter_id
                     << " which expired or was withdrawn and holds no slots";
        return;
      }
    }
    // Reached with -1 or a granted id, as granting erases the id from the map without retiring it.
    used_count_ -= num_slots;
    LOG_IF(DFATAL, used_count_ < 0) << "AsyncSemaphore released more slots than granted";
    ReportProgress(&cbs);
    MaybeGrantWaiters(&cbs);
  }
  Dispatch(this, std::move(cbs));
}

void AsyncSemaphore::ReportProgress() {
  Callbacks cbs;
  {
    ScopedSpinLocker sl(&spinlock_);
    ReportProgress(&cbs);
  }
  Dispatch(this, std::move(cbs));
}

void AsyncSemaphore::ReportProgress(Callbacks* out) {
  const int64_t now = now_usecs_getter_();
  if (progress_waiter_list_.empty()) return;
  out->reserve(out->size() + progress_waiter_list_.size());
  const size_t n = progress_waiter_list_.size();
  for (size_t i = 0; i < n; ++i) {
    WaiterState* w = progress_waiter_list_.front();
    // The front has the oldest report time, so the first waiter not yet due ends the pass. With a
    // 10 s interval and a last report at 1000, it is due from 10001000.
    if (progress_cb_interval_usecs_ + w->last_progress_cb_usecs > now) break;
    // Copied, not moved, because the waiter stays listed and may report again.
    out->push_back(w->progress_cb);
    w->last_progress_cb_usecs = now;
    if (progress_waiter_list_.size() > 1) {
      // Moving the node to the back keeps the time order, and splice leaves the waiter's stored
      // iterator valid.
      progress_waiter_list_.splice(progress_waiter_list_.end(), progress_waiter_list_,
                                   progress_waiter_list_.begin());
    }
  }
}

void AsyncSemaphore::MaybeGrantWaiters(Callbacks* out) {
  std::vector<folly::Function<void()>> granted;
  // First fit in arrival order: with capacity 10, 7 used and waiters for 5 and 2, the 5 is skipped
  // and the 2 granted, making 9. A large request can therefore be passed over repeatedly by
  // smaller ones.
  for (auto it = waiter_list_.begin(); it != waiter_list_.end();) {
    if (used_count_ >= capacity_getter_()) break;
    if (!MaybeGrantSlotsLocked(it->num_slots)) {
      ++it;
      continue;
    }
    granted.push_back(std::move(it->done_cb));
    if (it->waiter_id >= 0) {
      // Only timed requests carry an event id; plain and cancelable ones keep -1.
      if (it->timeout_event_id >= 0) runner_->Cancel(it->timeout_event_id);
      waiter_id_map_.erase(it->waiter_id);
    }
    it = RemoveWaiterLocked(it);
  }
  for (auto& cb : granted) {
    // folly::Function is move-only while the output holds copyable std::function, so the callback
    // is shared through a proxy.
    std::function<void()> shared = std::move(cb).asSharedProxy();
    if (runner_) {
      ClosureRunner* runner = runner_.get();
      std::function<void()> handoff = [runner, shared] {
        runner->ExecuteOrAddUnique(folly::Function<void()>(shared));
      };
      runner->muter()->Wrap(&handoff);
      out->push_back(std::move(handoff));
    } else {
      out->push_back(std::move(shared));
    }
  }
}

void AsyncSemaphore::AlarmHandler() {
  Callbacks cbs;
  {
    ScopedSpinLocker sl(&spinlock_);
    MaybeGrantWaiters(&cbs);
  }
  Dispatch(this, std::move(cbs));
  ArmAlarm();
}

int64_t AsyncSemaphore::used_count() const {
  ScopedSpinLocker sl(&spinlock_, false);
  return used_count_;
}

int64_t AsyncSemaphore::num_waiters() const {
  ScopedSpinLocker sl(&spinlock_, false);
  return static_cast<int64_t>(waiter_list_.size());
}

ScopedAsyncSemaphore::ScopedAsyncSemaphore(std::shared_ptr<AsyncSemaphore> shared_semaphore)
    : shared_semaphore_(std::move(shared_semaphore)) {
  CHECK(shared_semaphore_);
}

ScopedAsyncSemaphore::~ScopedAsyncSemaphore() {
  // After this no wrapped grant should touch the map, which is why the loop reads it without the
  // lock.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  for (const auto& [id, state] : waiter_state_map_) {
    VLOG(2) << "Releasing " << state.num_slots << "slots for waiter ";
    // A request still waiting is withdrawn. One the semaphore already granted, but whose Granted
    // call was muted, has its slots returned through the same id.
    shared_semaphore_->Release(state.num_slots, state.semaphore_waiter_id);
  }
  VLOG(2) << "Releasing slots from shared semaphore, number of slots = "
          << num_acquired_slots_.load();
  // Clamped at zero because Release aborts on a negative count.
  shared_semaphore_->Release(std::max<int64_t>(num_acquired_slots_.load(), 0), -1);
}

void ScopedAsyncSemaphore::Acquire(std::function<void()> done_cb, int64_t num_slots) {
  const int64_t id = ++last_waiter_id_;
  {
    ScopedSpinLocker sl(&spinlock_);
    // Stored before asking the shared semaphore, since the grant may run inline and Granted
    // requires the entry. The lock is dropped for that call because Granted takes it too.
    WaiterState& state = waiter_state_map_[id];
    state.done_cb = std::move(done_cb);
    state.num_slots = num_slots;
  }
  std::function<void()> grant = [this, id] { Granted(id); };
  callback_muter_.Wrap(&grant);
  const int64_t semaphore_waiter_id =
      shared_semaphore_->CancelableAcquire(folly::Function<void()>(std::move(grant)), num_slots);
  ScopedSpinLocker sl(&spinlock_);
  auto it = waiter_state_map_.find(id);
  if (it != waiter_state_map_.end()) {
    // The shared semaphore numbers requests separately from this owner, so its id is kept for the
    // destructor.
    it->second.semaphore_waiter_id = semaphore_waiter_id;
  } else {
    VLOG(1) << "Waiter with id " << id << " was granted inline.";
  }
}

void ScopedAsyncSemaphore::Granted(int64_t id) {
  std::function<void()> done_cb;
  {
    ScopedSpinLocker sl(&spinlock_);
    auto it = waiter_state_map_.find(id);
    CHECK(it != waiter_state_map_.end()) << id;
    done_cb = std::move(it->second.done_cb);
    // Counted before done_cb runs, so the callback can release these slots straight away.
    num_acquired_slots_ += it->second.num_slots;
    waiter_state_map_.erase(it);
  }
  done_cb();
}

void ScopedAsyncSemaphore::Release(int64_t num_slots) {
  // Lowered first, because the shared Release may run callbacks that read this count.
  num_acquired_slots_ -= num_slots;
  shared_semaphore_->Release(num_slots, -1);
}

}  // namespace velantra::thread
