// Asynchronous lock manager over sets of ids. A request names ids to hold
// shared and ids to hold exclusively and is granted as a whole or not at all.
// Requests that cannot be granted at once queue first-in first-out per id and
// are granted by a later Release, which runs their callbacks after dropping
// the locker's lock. Shared holds carry an equivalence class: shared holders
// of class 0 and class 1 exclude each other on one id.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/spin_lock.h"
#include "open_util/thread/spin_wait.h"

// Both are read at run time: the first when a callback request is queued, the second at each grant
// attempt and queue walk.
DECLARE_bool(id_set_locker_enable_progress_cb);
DECLARE_int64(id_set_locker_shared_lock_queue_look_ahead_limit);

namespace velantra::thread {

// Priority of a lock request. This locker serves requests in arrival order
// and ignores it.
class PriorityIf {
 public:
  virtual ~PriorityIf() = default;
};

// Overloads that take a priority forward to the same call without it, so an implementation need
// only override the pure virtual ones, while one that honours priorities can override the others
// too. Id lists come by value or as shared pointers to constant vectors; IDSetLocker reads a null
// pointer as an empty list.
template <typename Id, typename Hash = std::hash<Id>, typename Equal = std::equal_to<Id>>
class IDSetLockerBase {
 public:
  // Classes 0 and 1 double as indexes into IDState::equivalence_class_lockers, and 1 - c names the
  // opposing class. kNoEquivalenceClass conflicts with neither and must be ruled out before either
  // use, as 1 - 2 would index position -1.
  enum EquivalenceClass : int32_t {
    kEquivalenceClass0 = 0,
    kEquivalenceClass1 = 1,
    kNoEquivalenceClass = 2,
  };

  enum WaiterType : int32_t {
    kAnyWaiter = 0,
    kSharedWaiter = 1,
    kExclusiveWaiter = 2,
  };

  using IdVec = std::vector<Id>;
  using IdVecPtr = std::shared_ptr<const IdVec>;
  using PriorityPtr = std::shared_ptr<const PriorityIf>;

  virtual ~IDSetLockerBase() = default;

  virtual bool TryAcquire(const IdVec& shared_ids, const IdVec& exclusive_ids,
                          const PriorityPtr& /*priority*/, EquivalenceClass equivalence_class) {
    return TryAcquire(shared_ids, exclusive_ids, equivalence_class);
  }
  virtual bool TryAcquire(const IdVec& shared_ids, const IdVec& exclusive_ids,
                          EquivalenceClass equivalence_class) = 0;

  virtual void Acquire(IdVec shared_ids, IdVec exclusive_ids, const PriorityPtr& /*priority*/,
                       EquivalenceClass equivalence_class) {
    Acquire(std::move(shared_ids), std::move(exclusive_ids), equivalence_class);
  }
  virtual void Acquire(IdVec shared_ids, IdVec exclusive_ids,
                       EquivalenceClass equivalence_class) = 0;

  virtual bool TimedAcquire(IdVec shared_ids, IdVec exclusive_ids,
                            const PriorityPtr& /*priority*/, int timeout_msecs,
                            EquivalenceClass equivalence_class) {
    return TimedAcquire(std::move(shared_ids), std::move(exclusive_ids), timeout_msecs,
                        equivalence_class);
  }
  virtual bool TimedAcquire(IdVec shared_ids, IdVec exclusive_ids, int timeout_msecs,
                            EquivalenceClass equivalence_class) = 0;

  virtual void Acquire(IdVec shared_ids, IdVec exclusive_ids, const PriorityPtr& /*priority*/,
                       std::function<void()> done_cb, bool execute_or_add,
                       EquivalenceClass equivalence_class, std::function<void()> progress_cb) {
    Acquire(std::move(shared_ids), std::move(exclusive_ids), std::move(done_cb), execute_or_add,
            equivalence_class, std::move(progress_cb));
  }
  virtual void Acquire(IdVec shared_ids, IdVec exclusive_ids, std::function<void()> done_cb,
                       bool execute_or_add, EquivalenceClass equivalence_class,
                       std::function<void()> progress_cb) = 0;

  virtual void Acquire(IdVecPtr shared_ids, IdVecPtr exclusive_ids,
                       const PriorityPtr& /*priority*/, std::function<void()> done_cb,
                       bool execute_or_add, EquivalenceClass equivalence_class,
                       std::function<void()> progress_cb) {
    Acquire(std::move(shared_ids), std::move(exclusive_ids), std::move(done_cb), execute_or_add,
            equivalence_class, std::move(progress_cb));
  }
  virtual void Acquire(IdVecPtr shared_ids, IdVecPtr exclusive_ids,
                       std::function<void()> done_cb, bool execute_or_add,
                       EquivalenceClass equivalence_class,
                       std::function<void()> progress_cb) = 0;

  virtual void TimedAcquire(IdVec shared_ids, IdVec exclusive_ids,
                            const PriorityPtr& /*priority*/, std::function<void(bool)> done_cb,
                            int timeout_msecs, bool execute_or_add,
                            EquivalenceClass equivalence_class) {
    TimedAcquire(std::move(shared_ids), std::move(exclusive_ids), std::move(done_cb),
                 timeout_msecs, execute_or_add, equivalence_class);
  }
  virtual void TimedAcquire(IdVec shared_ids, IdVec exclusive_ids,
                            std::function<void(bool)> done_cb, int timeout_msecs,
                            bool execute_or_add, EquivalenceClass equivalence_class) = 0;

  virtual void TimedAcquire(IdVecPtr shared_ids, IdVecPtr exclusive_ids,
                            const PriorityPtr& /*priority*/, std::function<void(bool)> done_cb,
                            int timeout_msecs, bool execute_or_add,
                            EquivalenceClass equivalence_class) {
    TimedAcquire(std::move(shared_ids), std::move(exclusive_ids), std::move(done_cb),
                 timeout_msecs, execute_or_add, equivalence_class);
  }
  virtual void TimedAcquire(IdVecPtr shared_ids, IdVecPtr exclusive_ids,
                            std::function<void(bool)> done_cb, int timeout_msecs,
                            bool execute_or_add, EquivalenceClass equivalence_class) = 0;

  virtual void Release(const IdVec& ids, const PriorityPtr& /*priority*/,
                       EquivalenceClass equivalence_class) {
    Release(ids, equivalence_class);
  }
  virtual void Release(const IdVec& ids, EquivalenceClass equivalence_class) = 0;

  // Goes through the vector overload with a priority, so an override of that one also sees
  // single-id releases.
  virtual void Release(const Id& id, const PriorityPtr& priority,
                       EquivalenceClass equivalence_class) {
    Release(IdVec{id}, priority, equivalence_class);
  }
  virtual void Release(const Id& id, EquivalenceClass equivalence_class) {
    Release(IdVec{id}, equivalence_class);
  }

  virtual void ReportProgress(const IdVec& ids) = 0;
  virtual bool IsIdle() = 0;
  virtual bool HasWaiter(const Id& id, WaiterType type) = 0;
  virtual IdVec id_vec() const = 0;
};

// One spinlock guards id_map_ and the queues. An acquisition normalizes its lists, then under the
// lock either takes all its ids through TryAcquireInternal or links one WaiterState into the queue
// of each id. Release frees ids and walks their queues, retrying waiters with the same
// TryAcquireInternal. A grant sets locked and a timeout sets timed_out, both under the lock, so a
// request ends in one of the two and never in both.
template <typename Id, typename Hash = std::hash<Id>, typename Equal = std::equal_to<Id>>
class IDSetLocker : public IDSetLockerBase<Id, Hash, Equal> {
  using Base = IDSetLockerBase<Id, Hash, Equal>;

 public:
  using typename Base::EquivalenceClass;
  using typename Base::IdVec;
  using typename Base::IdVecPtr;
  using typename Base::WaiterType;
  using Base::kAnyWaiter;
  using Base::kEquivalenceClass0;
  using Base::kEquivalenceClass1;
  using Base::kExclusiveWaiter;
  using Base::kNoEquivalenceClass;
  using Base::kSharedWaiter;
  using ClockFn = std::function<int64_t()>;

  // The interval is widened to 64 bits before it is multiplied: 3000 seconds are 3,000,000,000
  // microseconds, too many for a 32-bit int. An interval of 0 is allowed and turns throttling off.
  // The clock is read while the spinlock is held, so it must not call back into the locker.
  IDSetLocker(std::shared_ptr<ClosureRunner> runner, int progress_notification_min_interval_secs,
              ClockFn approx_now_usecs_getter)
      : runner_(std::move(runner)),
        progress_notification_min_interval_usecs_(
            static_cast<int64_t>(progress_notification_min_interval_secs) * 1000000),
        approx_now_usecs_getter_(std::move(approx_now_usecs_getter)),
        spinlock_(std::make_shared<SpinLock>("")) {
    CHECK_GE(progress_notification_min_interval_usecs_, 0);
    CHECK(approx_now_usecs_getter_);
  }

  // Only warns. Waiters still queued are neither granted nor called back here, so the locker
  // should be drained first.
  ~IDSetLocker() override {
    ScopedSpinLocker sl(spinlock_.get());
    if (!id_map_.empty()) {
      LOG(WARNING) << "IDSetLocker object is being destroyed "
                   << "when some locks or waiters are "
                   << "outstanding";
    }
  }

  using Base::Acquire;
  using Base::Release;
  using Base::TimedAcquire;
  using Base::TryAcquire;

  // Never queues, and a refusal changes nothing in id_map_. Normalized copies are used only when
  // an id repeats; otherwise the caller's vectors are read in place.
  bool TryAcquire(const IdVec& shared_ids, const IdVec& exclusive_ids,
                  EquivalenceClass equivalence_class) override {
    CheckClass(equivalence_class);
    IdVec norm_shared, norm_exclusive;
    const IdVec* s = &shared_ids;
    const IdVec* e = &exclusive_ids;
    if (Normalize(shared_ids, exclusive_ids, &norm_shared, &norm_exclusive)) {
      s = &norm_shared;
      e = &norm_exclusive;
    }
    ScopedSpinLocker sl(spinlock_.get());
    return TryAcquireInternal(*s, *e, equivalence_class, nullptr);
  }

  // Blocks until granted. The attempt and the queueing share one hold of the spinlock: were it
  // dropped between them, a Release could come in the gap, find no waiter and leave this thread
  // asleep.
  void Acquire(IdVec shared_ids, IdVec exclusive_ids,
               EquivalenceClass equivalence_class) override {
    CheckClass(equivalence_class);
    NormalizeInPlace(&shared_ids, &exclusive_ids);
    std::shared_ptr<WaiterState> waiter;
    {
      SpinWhileLocked(*spinlock_);
      ScopedSpinLocker sl(spinlock_.get());
      if (TryAcquireInternal(shared_ids, exclusive_ids, equivalence_class, nullptr)) return;
      waiter = std::make_shared<WaiterState>(ToPtr(std::move(shared_ids)),
                                             ToPtr(std::move(exclusive_ids)), equivalence_class);
      // The callback is stored in the waiter itself, so it captures a raw pointer; a shared_ptr
      // would form a cycle and leak the waiter. Release keeps a reference in its granted list
      // until the callback has returned.
      WaiterState* raw = waiter.get();
      waiter->done_cb = [this, raw] { UnblockWaiter(raw); };
      AddWaiterState(waiter);
    }
    wait_gate_.Wait(&waiter->locked, &waiter->parked);
    CHECK(__atomic_load_n(&waiter->locked, __ATOMIC_SEQ_CST)) << "locked";
  }

  void Acquire(IdVec shared_ids, IdVec exclusive_ids, std::function<void()> done_cb,
               bool execute_or_add, EquivalenceClass equivalence_class,
               std::function<void()> progress_cb) override {
    CheckClass(equivalence_class);
    NormalizeInPlace(&shared_ids, &exclusive_ids);
    // Wrapped up front so that both ways out, the direct call below and the later one from
    // Release, use the same wrapped callback.
    runner_->Wrap(&done_cb, execute_or_add, false, true);
    {
      ScopedSpinLocker sl(spinlock_.get());
      if (!TryAcquireInternal(shared_ids, exclusive_ids, equivalence_class, nullptr)) {
        QueueCallbackWaiterLocked(ToPtr(std::move(shared_ids)), ToPtr(std::move(exclusive_ids)),
                                  equivalence_class, std::move(done_cb), std::move(progress_cb));
        return;
      }
    }
    // Called with the spinlock dropped, so the callback may itself use the locker.
    done_cb();
  }

  void Acquire(IdVecPtr shared_ids, IdVecPtr exclusive_ids, std::function<void()> done_cb,
               bool execute_or_add, EquivalenceClass equivalence_class,
               std::function<void()> progress_cb) override {
    CheckClass(equivalence_class);
    NormalizeInPlace(&shared_ids, &exclusive_ids);
    runner_->Wrap(&done_cb, execute_or_add, false, true);
    {
      ScopedSpinLocker sl(spinlock_.get());
      if (!TryAcquireInternal(GetVector(shared_ids), GetVector(exclusive_ids), equivalence_class,
                              nullptr)) {
        // The waiter keeps the pointers it was given instead of copying the ids, unless
        // normalization had to rebuild the lists.
        QueueCallbackWaiterLocked(std::move(shared_ids), std::move(exclusive_ids),
                                  equivalence_class, std::move(done_cb), std::move(progress_cb));
        return;
      }
    }
    done_cb();
  }

  // Takes braced lists. Without this overload an empty {} could mean either an empty vector or a
  // null pointer.
  void Acquire(std::initializer_list<Id> shared_ids, std::initializer_list<Id> exclusive_ids,
               std::function<void()> done_cb, bool execute_or_add,
               EquivalenceClass equivalence_class, std::function<void()> progress_cb = {}) {
    Acquire(IdVec(shared_ids), IdVec(exclusive_ids), std::move(done_cb), execute_or_add,
            equivalence_class, std::move(progress_cb));
  }

  // Returns true once granted and false on timeout. After a timeout the queue entries stay behind,
  // marked timed_out, until a walk by Release unlinks them.
  bool TimedAcquire(IdVec shared_ids, IdVec exclusive_ids, int timeout_msecs,
                    EquivalenceClass equivalence_class) override {
    CheckClass(equivalence_class);
    NormalizeInPlace(&shared_ids, &exclusive_ids);
    std::shared_ptr<WaiterState> waiter;
    {
      ScopedSpinLocker sl(spinlock_.get());
      if (TryAcquireInternal(shared_ids, exclusive_ids, equivalence_class, nullptr)) return true;
      waiter = std::make_shared<WaiterState>(ToPtr(std::move(shared_ids)),
                                             ToPtr(std::move(exclusive_ids)), equivalence_class);
      WaiterState* raw = waiter.get();
      waiter->done_cb = [this, raw] { UnblockWaiter(raw); };
      AddWaiterState(waiter);
    }
    // For example, 2500 ms becomes 2 s and 500,000,000 ns; tv_nsec has to stay below one second.
    struct timespec ts;
    ts.tv_sec = timeout_msecs / 1000;
    ts.tv_nsec = static_cast<long>(timeout_msecs % 1000) * 1000000;
    // Set before the sleep, since a grant wakes only a parked waiter. If the grant lands first,
    // locked is already 1, and the futex call, which sleeps only while the word is 0, returns at
    // once.
    __atomic_store_n(&waiter->parked, 1, __ATOMIC_SEQ_CST);
    for (;;) {
      const long rv = FutexWait(&waiter->locked, &ts);
      if (rv == -1 && errno == EINTR) continue;
      break;
    }
    if (__atomic_load_n(&waiter->locked, __ATOMIC_SEQ_CST) == 1) return true;
    // The wait may end just as a Release grants the request. Grants set locked under this
    // spinlock, so a second look settles it: either the grant is seen, or timed_out is set before
    // a walk can reach the waiter.
    ScopedSpinLocker sl(spinlock_.get());
    if (__atomic_load_n(&waiter->locked, __ATOMIC_SEQ_CST) == 1) return true;
    waiter->timed_out = true;
    return false;
  }

  // done_cb gets true when the ids are held and false on expiry, and is called once per request.
  void TimedAcquire(IdVec shared_ids, IdVec exclusive_ids, std::function<void(bool)> done_cb,
                    int timeout_msecs, bool execute_or_add,
                    EquivalenceClass equivalence_class) override {
    CheckClass(equivalence_class);
    NormalizeInPlace(&shared_ids, &exclusive_ids);
    runner_->Wrap(&done_cb, execute_or_add, false, true);
    {
      ScopedSpinLocker sl(spinlock_.get());
      if (!TryAcquireInternal(shared_ids, exclusive_ids, equivalence_class, nullptr)) {
        // The helper arms a timer and takes the spinlock itself, so the lock is dropped first. It
        // then repeats the attempt to cover the gap.
        sl.Unlock();
        TimedAcquireHelper(ToPtr(std::move(shared_ids)), ToPtr(std::move(exclusive_ids)),
                           std::move(done_cb), timeout_msecs, equivalence_class);
        return;
      }
    }
    done_cb(true);
  }

  void TimedAcquire(IdVecPtr shared_ids, IdVecPtr exclusive_ids,
                    std::function<void(bool)> done_cb, int timeout_msecs, bool execute_or_add,
                    EquivalenceClass equivalence_class) override {
    CheckClass(equivalence_class);
    NormalizeInPlace(&shared_ids, &exclusive_ids);
    runner_->Wrap(&done_cb, execute_or_add, false, true);
    {
      ScopedSpinLocker sl(spinlock_.get());
      if (!TryAcquireInternal(GetVector(shared_ids), GetVector(exclusive_ids), equivalence_class,
                              nullptr)) {
        sl.Unlock();
        TimedAcquireHelper(std::move(shared_ids), std::move(exclusive_ids), std::move(done_cb),
                           timeout_msecs, equivalence_class);
        return;
      }
    }
    done_cb(true);
  }

  // The class must be the one the ids were acquired with, since it picks the counter that goes
  // down. Under one hold of the lock, all ids are given back first and the queues are walked
  // afterwards, so a waiter that needs several of them is tried when all are free. An id that
  // nobody holds is fatal.
  void Release(const IdVec& ids, EquivalenceClass equivalence_class) override {
    if (ids.empty()) return;
    CheckClass(equivalence_class);
    std::list<std::shared_ptr<WaiterState>> granted;
    {
      SpinWhileLocked(*spinlock_);
      ScopedSpinLocker sl(spinlock_.get());
      std::unordered_set<Id, Hash, Equal> pending;
      // A set is its distinct ids, as in an acquisition: an id named twice
      // gives back one hold, never a hold of another holder.
      std::unordered_set<Id, Hash, Equal> seen;
      // Up to 16 ids the scan costs at most 0 + 1 + ... + 15 = 120 comparisons; from 17 on the set
      // is used. For ids {7, 7} with two shared holders of 7, lock_state goes from 2 to 1, not to
      // 0.
      const bool many = ids.size() > kLinearRepeatScanIds;
      for (size_t i = 0; i < ids.size(); ++i) {
        const Id& id = ids[i];
        if (many ? !seen.insert(id).second : RepeatsEarlier(ids, i)) continue;
        auto iter = id_map_.find(id);
        CHECK(iter != id_map_.end());
        IDState* state = iter->second.get();
        // Giving back a hold that nobody has would corrupt the id's state.
        CHECK_NE(state->lock_state, 0) << "releasing an id that is not held";
        // The state itself tells the kind of hold, so callers need not. Exclusive holds are not
        // counted by class, hence no counter to lower in this branch.
        if (state->lock_state == -1) {
          UpdateLockState(id, false, true, 0, state);
        } else {
          UpdateLockState(id, false, false, 0, state);
          if (equivalence_class != kNoEquivalenceClass) {
            --state->equivalence_class_lockers[equivalence_class];
            CHECK_GE(state->equivalence_class_lockers[equivalence_class], 0)
                << "id_state->equivalence_class_lockers[equivalence_class] >= 0";
          }
        }
        // Without holders or queue the entry is dropped, which keeps id_map_ down to ids in use.
        // With a queue it stays for the walk below.
        if (state->lock_state == 0 && state->waiter_list.empty()) {
          id_map_.erase(iter);
        } else if (!state->waiter_list.empty()) {
          pending.insert(id);
        }
      }

      // A walk can add ids here: a timed-out request sends its other ids, because its removal may
      // unblock those behind it. The loop ends because each such addition goes with the unlinking
      // of a queue entry.
      while (!pending.empty()) {
        // Copied, because erasing the set element destroys the id stored in it.
        const Id id = *pending.begin();
        pending.erase(pending.begin());
        auto iter = id_map_.find(id);
        if (iter == id_map_.end()) continue;
        // Keep the state alive while its queue is walked.
        std::shared_ptr<IDState> state = iter->second;
        if (state->lock_state == 0 && state->waiter_list.empty()) {
          id_map_.erase(iter);
          continue;
        }
        WalkQueueLocked(id, state.get(), &pending, &granted);
        // The walk may have emptied the queue by unlinking timed-out entries without granting
        // anything.
        if (state->lock_state == 0 && state->waiter_list.empty()) {
          auto it2 = id_map_.find(id);
          if (it2 != id_map_.end() && it2->second == state) id_map_.erase(it2);
        }
      }
    }
    // With the spinlock dropped, callbacks may acquire or release again. Each reference is let go
    // right after its callback, so what a waiter captured does not live on until the last one has
    // run.
    for (auto& waiter : granted) {
      waiter->done_cb();
      waiter.reset();
    }
  }

  // Lets a holder show progress without releasing; a release runs the same report through
  // UpdateLockState. Ids without an entry are skipped here, whereas Release treats them as fatal.
  void ReportProgress(const IdVec& ids) override {
    ScopedSpinLocker sl(spinlock_.get());
    for (const Id& id : ids) {
      auto iter = id_map_.find(id);
      if (iter == id_map_.end()) continue;
      MaybeReportProgressToWaiters(id, iter->second.get());
    }
  }

  // Relies on Release erasing entries that have neither holders nor waiters: an empty map then
  // means nothing is held or queued.
  bool IsIdle() override {
    ScopedSpinLocker sl(spinlock_.get(), false);
    return id_map_.empty();
  }

  bool HasWaiter(const Id& id, WaiterType type) override {
    ScopedSpinLocker sl(spinlock_.get(), false);
    auto iter = id_map_.find(id);
    if (iter == id_map_.end()) return false;
    const auto& waiters = iter->second->waiter_list;
    switch (type) {
      case kAnyWaiter:
        return !waiters.empty();
      case kSharedWaiter:
      case kExclusiveWaiter:
        for (const auto& entry : waiters) {
          // The tuple's flag is true for an exclusive entry, so a search for kSharedWaiter matches
          // on false.
          if (std::get<1>(entry) == (type == kExclusiveWaiter)) return true;
        }
        return false;
      default:
        return false;
    }
  }

  // A snapshot of the ids held or waited for, in the map's unspecified order; it may be out of
  // date once the lock is dropped.
  IdVec id_vec() const override {
    ScopedSpinLocker sl(spinlock_.get(), false);
    IdVec out;
    out.reserve(id_map_.size());
    for (const auto& [id, state] : id_map_) out.push_back(id);
    return out;
  }

 private:
  struct WaiterState;
  using ProgressWaiterList = std::list<WaiterState*>;
  // (waiter, wants the id exclusively, position in progress_waiter_list)
  using WaiterEntry =
      std::tuple<std::shared_ptr<WaiterState>, bool, typename ProgressWaiterList::iterator>;

  struct IDState {
    // -1 is an exclusive hold, 0 is free, and n > 0 means n shared holders. It can be 0 while
    // waiter_list is not empty: a request for {1, 2} blocked by a holder of 1 also queues on a
    // free 2.
    int32_t lock_state = 0;
    // Shared holders by class. Those with kNoEquivalenceClass count in lock_state alone, so the
    // two may add up to less than lock_state.
    int32_t equivalence_class_lockers[2] = {0, 0};
    std::list<WaiterEntry> waiter_list;
    // The waiters that want progress calls. The pointers are raw because the matching entry in
    // waiter_list owns the waiter; both links are removed together.
    ProgressWaiterList progress_waiter_list;
    // Time at which the id last became held or progress on it was last recorded; it throttles the
    // reports for this id.
    int64_t last_progress_usecs = 0;
  };

  // One queued request, shared by the queues of all its ids, by its expiry closure if it has one,
  // and by the code granting it.
  struct WaiterState {
    WaiterState(IdVecPtr shared, IdVecPtr exclusive, EquivalenceClass cls)
        : shared_ids(std::move(shared)), exclusive_ids(std::move(exclusive)),
          equivalence_class(cls) {
      blocker_progress_map.reserve((shared_ids ? shared_ids->size() : 0) +
                                   (exclusive_ids ? exclusive_ids->size() : 0));
    }
    IdVecPtr shared_ids;
    IdVecPtr exclusive_ids;
    EquivalenceClass equivalence_class;
    // 0 while waiting, 1 once granted. A 32-bit word, because a futex wait sleeps on it.
    int32_t locked = 0;
    // Set by a blocking waiter before it sleeps: the grant wakes it only then.
    int32_t parked = 0;
    bool timed_out = false;
    std::function<void()> done_cb;
    std::function<void()> progress_cb;
    // Set to the time of queueing, so the first progress call comes at least one full interval
    // later.
    int64_t last_progress_cb_usecs = 0;
    // One time stamp per held id that blocks this request; the front is the blocker that has gone
    // longest without progress. The map finds an id's node without a search. Both are filled only
    // for requests with a progress callback.
    std::list<int64_t> blocker_progress_list;
    std::unordered_map<Id, std::list<int64_t>::iterator, Hash, Equal> blocker_progress_map;
  };

  // The empty vector is never freed, so references to it stay valid during static destruction.
  static const IdVec& GetVector(const IdVecPtr& ptr) {
    static const IdVec* const kEmpty = new IdVec();
    return ptr ? *ptr : *kEmpty;
  }

  // An empty list becomes null, which GetVector reads back as empty.
  static IdVecPtr ToPtr(IdVec&& v) {
    if (v.empty()) return nullptr;
    return std::make_shared<const IdVec>(std::move(v));
  }

  // The class is used as an array index, so a value out of range is fatal before it gets that far.
  static void CheckClass(EquivalenceClass c) {
    CHECK(c >= kEquivalenceClass0 && c <= kNoEquivalenceClass) << "bad equivalence class " << c;
  }

  // A request names each id once: an id in both lists is taken exclusively
  // and repeated ids collapse, so one request holds each id at most once and
  // has one queue entry per id. Returns false when nothing changes.
  static bool Normalize(const IdVec& shared, const IdVec& exclusive, IdVec* out_shared,
                        IdVec* out_exclusive) {
    // With at most one id in total there can be no repeat.
    if (shared.size() + exclusive.size() <= 1) return false;
    std::unordered_set<Id, Hash, Equal> seen((shared.size() + exclusive.size()) * 2);
    bool changed = false;
    IdVec new_exclusive;
    new_exclusive.reserve(exclusive.size());
    // Exclusive ids go first and so win over shared ones. Shared {1, 2, 2} with exclusive {2, 3,
    // 3} gives exclusive {2, 3} and shared {1}, as 2 is already in seen when the shared list is
    // read.
    for (const Id& id : exclusive) {
      if (seen.insert(id).second) {
        new_exclusive.push_back(id);
      } else {
        changed = true;
      }
    }
    IdVec new_shared;
    new_shared.reserve(shared.size());
    for (const Id& id : shared) {
      if (seen.insert(id).second) {
        new_shared.push_back(id);
      } else {
        changed = true;
      }
    }
    // The outputs are written only on a change; otherwise callers go on with their own lists.
    if (!changed) return false;
    *out_shared = std::move(new_shared);
    *out_exclusive = std::move(new_exclusive);
    return true;
  }

  // Short id lists find repeats by a scan, longer ones through a set.
  static constexpr size_t kLinearRepeatScanIds = 16;

  static bool RepeatsEarlier(const IdVec& ids, size_t i) {
    for (size_t j = 0; j < i; ++j) {
      if (Equal()(ids[j], ids[i])) return true;
    }
    return false;
  }

  static void NormalizeInPlace(IdVec* shared, IdVec* exclusive) {
    IdVec s, e;
    if (Normalize(*shared, *exclusive, &s, &e)) {
      *shared = std::move(s);
      *exclusive = std::move(e);
    }
  }

  // The vectors behind the pointers are constant and may be shared with the caller, so a change
  // builds new ones instead of editing them.
  static void NormalizeInPlace(IdVecPtr* shared, IdVecPtr* exclusive) {
    IdVec s, e;
    if (Normalize(GetVector(*shared), GetVector(*exclusive), &s, &e)) {
      *shared = ToPtr(std::move(s));
      *exclusive = ToPtr(std::move(e));
    }
  }

  // The timeout is relative, and the private form limits the futex to threads of this process.
  static long FutexWait(int32_t* word, const struct timespec* timeout) {
    return syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 0, timeout, nullptr, 0);
  }

  // Serves as done_cb of blocking requests. The walk has already set locked under the spinlock;
  // this only gets the sleeper to notice.
  void UnblockWaiter(WaiterState* waiter) {
    wait_gate_.Wake(&waiter->locked, &waiter->parked);
  }

  void QueueCallbackWaiterLocked(IdVecPtr shared, IdVecPtr exclusive, EquivalenceClass cls,
                                 std::function<void()> done_cb,
                                 std::function<void()> progress_cb) {
    auto waiter = std::make_shared<WaiterState>(std::move(shared), std::move(exclusive), cls);
    waiter->done_cb = std::move(done_cb);
    // Caller holds the spinlock. The flag counts only at this moment: a request queued while it is
    // off reports no progress later, even if it is turned on.
    if (FLAGS_id_set_locker_enable_progress_cb && progress_cb) {
      waiter->progress_cb = std::move(progress_cb);
      waiter->last_progress_cb_usecs = approx_now_usecs_getter_();
    }
    AddWaiterState(waiter);
  }

  // Called without the spinlock, after a first attempt has failed. It arms the timer, then locks
  // and tries again, since a release or the expiry itself may have come in between. Whichever side
  // first sets locked or timed_out under the lock decides the outcome, and the other backs off.
  void TimedAcquireHelper(IdVecPtr shared, IdVecPtr exclusive, std::function<void(bool)> done_cb,
                          int timeout_msecs, EquivalenceClass cls) {
    auto waiter = std::make_shared<WaiterState>(std::move(shared), std::move(exclusive), cls);
    // The expiry closure may outlive the locker: it holds only the waiter
    // and the lock.
    std::shared_ptr<SpinLock> lock = spinlock_;
    // done_cb is copied here, because the grant callback below moves it away.
    std::function<void()> expire = [waiter, lock, done_cb] {
      ScopedSpinLocker sl(lock.get());
      // Cancelling can come too late for a timer that is already firing; this check then makes the
      // expiry do nothing.
      if (__atomic_load_n(&waiter->locked, __ATOMIC_SEQ_CST) != 0) return;
      waiter->timed_out = true;
      sl.Unlock();
      done_cb(false);
    };
    const int64_t timer_id = runner_->Add(std::move(expire), timeout_msecs);
    ClosureRunner* runner = runner_.get();
    std::function<void()> cancel = [runner, timer_id] { runner->Cancel(timer_id); };
    runner_->muter()->Wrap(&cancel);
    waiter->done_cb = [cancel = std::move(cancel), done_cb = std::move(done_cb)] {
      cancel();
      done_cb(true);
    };

    ScopedSpinLocker sl(spinlock_.get());
    // The expiry came first and reports false. Going on would take ids for a request that has been
    // given up.
    if (waiter->timed_out) return;
    if (TryAcquireInternal(GetVector(waiter->shared_ids), GetVector(waiter->exclusive_ids),
                           waiter->equivalence_class, nullptr)) {
      // Set before the lock is dropped, so that an expiry waiting for the lock finds the request
      // granted.
      __atomic_exchange_n(&waiter->locked, 1, __ATOMIC_SEQ_CST);
      sl.Unlock();
      waiter->done_cb();
      return;
    }
    AddWaiterState(waiter);
  }

  // Caller holds the spinlock and passes normalized lists; waiter is null for a new request and
  // set when a queued one is retried. The first two loops only check and the last two only take,
  // so a refusal leaves all state as it was. A shared id may pass compatible shared requests
  // queued ahead, but no exclusive one and none of the opposing class. An exclusive id must be
  // free and the request first in line.
  bool TryAcquireInternal(const IdVec& shared_ids, const IdVec& exclusive_ids,
                          EquivalenceClass cls, WaiterState* waiter) {
    const int64_t look_ahead_limit = FLAGS_id_set_locker_shared_lock_queue_look_ahead_limit;
    for (const Id& id : shared_ids) {
      auto iter = id_map_.find(id);
      if (iter == id_map_.end()) continue;
      const IDState& s = *iter->second;
      if (s.lock_state < 0) return false;
      if (cls != kNoEquivalenceClass && s.lock_state != 0 &&
          s.equivalence_class_lockers[1 - cls] > 0) {
        return false;
      }
      int64_t n = 0;
      bool found = false;
      // Only entries ahead of this waiter count; a new request has the whole queue ahead of it.
      // With a limit of 2, two compatible entries are passed and a third makes n = 3, which
      // refuses the request.
      for (const auto& entry : s.waiter_list) {
        const WaiterState* w = std::get<0>(entry).get();
        if (w == waiter) {
          found = true;
          break;
        }
        if (std::get<1>(entry)) return false;
        if (cls != kNoEquivalenceClass && w->equivalence_class == 1 - cls) return false;
        ++n;
        if (look_ahead_limit > 0 && n > look_ahead_limit) return false;
      }
      if (waiter) CHECK(found) << "Waiter state not found in the waiter list";
    }
    for (const Id& id : exclusive_ids) {
      auto iter = id_map_.find(id);
      // A queued waiter's ids have an entry, so only a new request can find none.
      if (iter == id_map_.end()) {
        CHECK(!waiter);
        continue;
      }
      const IDState& s = *iter->second;
      if (waiter) {
        CHECK(!s.waiter_list.empty());
        if (s.lock_state != 0) return false;
        if (std::get<0>(s.waiter_list.front()).get() != waiter) return false;
      } else {
        if (s.lock_state != 0 || !s.waiter_list.empty()) return false;
      }
    }

    const int64_t now = approx_now_usecs_getter_();
    for (const Id& id : shared_ids) {
      IDState* s = GetOrCreateState(id);
      // The update runs while this waiter is still linked, so one with a progress callback may be
      // recorded as blocked by its own new hold. The unlinking below removes that record.
      UpdateLockState(id, true, false, now, s);
      if (cls != kNoEquivalenceClass) ++s->equivalence_class_lockers[cls];
      if (waiter) {
        for (auto it = s->waiter_list.begin(); it != s->waiter_list.end(); ++it) {
          if (std::get<0>(*it).get() == waiter) {
            // The loop must stop after this: the iterator is erased, and normalized lists leave no
            // second entry to find.
            RemoveWaiterStateFromIdState(id, it, s);
            break;
          }
        }
      }
    }
    for (const Id& id : exclusive_ids) {
      IDState* s = GetOrCreateState(id);
      UpdateLockState(id, true, true, now, s);
      if (waiter) {
        CHECK(!s->waiter_list.empty() && std::get<0>(s->waiter_list.front()).get() == waiter);
        RemoveWaiterStateFromIdState(id, s->waiter_list.begin(), s);
      }
    }
    return true;
  }

  // May create an idle entry, so callers must hold the id or queue on it before dropping the lock.
  IDState* GetOrCreateState(const Id& id) {
    auto& slot = id_map_[id];
    if (!slot) slot = std::make_shared<IDState>();
    return slot.get();
  }

  // Moves lock_state and keeps the blocker records of waiting requests in step. Only free-to-held
  // adds the id as a blocker and only held-to-free removes it: shared counts of 0, 1, 2, 1, 0 add
  // once and remove once. Class counters are left to the callers, and now is not used on release.
  void UpdateLockState(const Id& id, bool lock, bool exclusive, int64_t now, IDState* s) {
    bool became_held = false;
    bool became_free = false;
    if (lock) {
      if (exclusive) {
        s->lock_state = -1;
        s->last_progress_usecs = now;
        became_held = true;
      } else {
        if (s->lock_state++ == 0) {
          s->last_progress_usecs = now;
          became_held = true;
        }
      }
    } else {
      if (exclusive) {
        s->lock_state = 0;
        // Has to come before the removal of blocker records below, because the report looks up
        // this id's record in each waiter.
        MaybeReportProgressToWaiters(id, s);
        became_free = true;
      } else {
        const int32_t before = s->lock_state--;
        MaybeReportProgressToWaiters(id, s);
        became_free = before == 1;
      }
    }
    if (became_held) {
      for (WaiterState* w : s->progress_waiter_list) AddBlocker(w, id, now);
    } else if (became_free) {
      for (WaiterState* w : s->progress_waiter_list) RemoveBlocker(w, id);
    }
  }

  // A new blocker joins at the back; one already recorded keeps its place and time.
  static void AddBlocker(WaiterState* w, const Id& id, int64_t now) {
    if (w->blocker_progress_map.count(id)) return;
    w->blocker_progress_list.push_back(now);
    w->blocker_progress_map.emplace(id, std::prev(w->blocker_progress_list.end()));
  }

  static void RemoveBlocker(WaiterState* w, const Id& id) {
    auto it = w->blocker_progress_map.find(id);
    if (it == w->blocker_progress_map.end()) return;
    w->blocker_progress_list.erase(it->second);
    w->blocker_progress_map.erase(it);
  }

  // Queues on every id of the request, free ones included, so that it keeps its turn there too.
  // Caller holds the spinlock.
  void AddWaiterState(const std::shared_ptr<WaiterState>& waiter) {
    const int64_t now = approx_now_usecs_getter_();
    for (const Id& id : GetVector(waiter->shared_ids)) {
      AddWaiterStateToIdState(id, waiter, false, now, GetOrCreateState(id));
    }
    for (const Id& id : GetVector(waiter->exclusive_ids)) {
      AddWaiterStateToIdState(id, waiter, true, now, GetOrCreateState(id));
    }
  }

  void AddWaiterStateToIdState(const Id& id, std::shared_ptr<WaiterState> waiter, bool exclusive,
                               int64_t now, IDState* s) {
    auto progress_pos = s->progress_waiter_list.end();
    // progress_cb must be set before queueing and stay as it is while queued: it decides here
    // whether a progress link is made, and on removal whether one is erased. Without it the
    // position stays end(), which must not be erased.
    if (waiter->progress_cb) {
      progress_pos = s->progress_waiter_list.insert(s->progress_waiter_list.end(), waiter.get());
      if (s->lock_state != 0) AddBlocker(waiter.get(), id, now);
    }
    s->waiter_list.emplace_back(std::move(waiter), exclusive, progress_pos);
  }

  void RemoveWaiterStateFromIdState(const Id& id, typename std::list<WaiterEntry>::iterator entry,
                                    IDState* s) {
    WaiterState* w = std::get<0>(*entry).get();
    if (w->progress_cb) {
      s->progress_waiter_list.erase(std::get<2>(*entry));
      RemoveBlocker(w, id);
    }
    // Comes last, since it may drop the last reference to the waiter that w points to.
    s->waiter_list.erase(entry);
  }

  // Hands a released id over to its queue: grants, in queue order, what has
  // become grantable, and unlinks timed-out requests it meets.
  void WalkQueueLocked(const Id& id, IDState* s, std::unordered_set<Id, Hash, Equal>* pending,
                       std::list<std::shared_ptr<WaiterState>>* granted) {
    const int64_t look_ahead_limit = FLAGS_id_set_locker_shared_lock_queue_look_ahead_limit;
    // True until a live entry has been tried. That entry is judged against the current holders,
    // later ones against batch_class. On a free id with shared requests of no class, class 0 and
    // class 1 in turn, the batch starts without a class, becomes class 0 at the second and ends at
    // the third.
    bool first = true;
    EquivalenceClass batch_class = kNoEquivalenceClass;
    int64_t look_ahead = 0;
    for (auto it = s->waiter_list.begin(); it != s->waiter_list.end();) {
      auto next = std::next(it);
      // A reference of its own, because a grant unlinks the waiter from its queues while its id
      // lists are still being read.
      std::shared_ptr<WaiterState> w = std::get<0>(*it);
      const bool exclusive = std::get<1>(*it);
      // Unlinked from this queue only. Its other ids go to pending, so that Release walks their
      // queues as well.
      if (w->timed_out) {
        for (const Id& other : GetVector(w->shared_ids)) {
          if (!Equal()(other, id)) pending->insert(other);
        }
        for (const Id& other : GetVector(w->exclusive_ids)) {
          if (!Equal()(other, id)) pending->insert(other);
        }
        RemoveWaiterStateFromIdState(id, it, s);
        it = next;
        continue;
      }
      const EquivalenceClass wc = w->equivalence_class;
      if (first) {
        if (s->lock_state == -1) return;
        if (s->lock_state == 0) {
          batch_class = wc;
        } else {
          if (exclusive) return;
          // Joining existing shared holders without a class: the batch takes on the class they
          // have, if any, so a later entry of the opposing class ends it.
          if (wc == kNoEquivalenceClass) {
            if (s->equivalence_class_lockers[0] > 0) {
              batch_class = kEquivalenceClass0;
            } else if (s->equivalence_class_lockers[1] > 0) {
              batch_class = kEquivalenceClass1;
            }
          } else {
            if (s->equivalence_class_lockers[1 - wc] > 0) return;
            batch_class = wc;
          }
        }
      } else {
        if (exclusive) return;
        if (wc != kNoEquivalenceClass) {
          if (batch_class == kNoEquivalenceClass) {
            batch_class = wc;
          } else if (batch_class != wc) {
            return;
          }
        }
      }
      if (TryAcquireInternal(GetVector(w->shared_ids), GetVector(w->exclusive_ids), wc,
                             w.get())) {
        __atomic_exchange_n(&w->locked, 1, __ATOMIC_SEQ_CST);
        granted->push_back(std::move(w));
        first = false;
        // An exclusive entry ends the walk either way: granted, it holds the id alone; refused, it
        // keeps its turn and nothing behind may pass it.
        if (exclusive) return;
      } else {
        if (exclusive) return;
        // A shared entry can be held up by another of its ids, and later shared ones may still be
        // granted past it. With a limit of 2 the third such refusal ends the walk; 0 sets no
        // limit.
        ++look_ahead;
        if (look_ahead_limit > 0 && look_ahead > look_ahead_limit) return;
        first = false;
      }
      // Requests name each id once, so a grant unlinks only this entry
      // from this queue and the remembered next entry stays valid.
      it = next;
    }
  }

  void MaybeReportProgressToWaiters(const Id& id, IDState* s) {
    if (s->progress_waiter_list.empty()) return;
    const int64_t now = approx_now_usecs_getter_();
    // The gate is the smaller of the configured interval and one second: 5 s gives 1 s, and 0 lets
    // every report through. Progress inside the gate is not recorded.
    if (now - s->last_progress_usecs <
        std::min<int64_t>(progress_notification_min_interval_usecs_, 1000000)) {
      return;
    }
    s->last_progress_usecs = now;
    for (WaiterState* w : s->progress_waiter_list) {
      auto it = w->blocker_progress_map.find(id);
      if (it == w->blocker_progress_map.end()) continue;
      // Read before the node moves to the back. A waiter is called only when its longest-silent
      // blocker advances: with A stamped 10 and B stamped 12, progress on B makes no call, while
      // progress on A does if a full interval has passed since the last one, and leaves B in
      // front.
      const bool was_front = it->second == w->blocker_progress_list.begin();
      w->blocker_progress_list.erase(it->second);
      w->blocker_progress_list.push_back(now);
      it->second = std::prev(w->blocker_progress_list.end());
      if (was_front &&
          now - w->last_progress_cb_usecs >= progress_notification_min_interval_usecs_) {
        w->last_progress_cb_usecs = now;
        // The spinlock is held here, so the callback is handed to the runner instead of being
        // called in place.
        runner_->Add(w->progress_cb);
      }
    }
  }

  std::shared_ptr<ClosureRunner> runner_;
  const int64_t progress_notification_min_interval_usecs_;
  ClockFn approx_now_usecs_getter_;
  std::shared_ptr<SpinLock> spinlock_;
  // An id has an entry while it is held or queued for; a missing entry means it is free.
  std::unordered_map<Id, std::shared_ptr<IDState>, Hash, Equal> id_map_;
  BlockingWaitGate wait_gate_;
};

// Must match the list in id_set_locker.cc: a type named only here would fail to link. Other id
// types are instantiated where they are used.
extern template class IDSetLocker<int>;
extern template class IDSetLocker<long>;
extern template class IDSetLocker<unsigned long>;
extern template class IDSetLocker<__int128>;
extern template class IDSetLocker<std::string>;
extern template class IDSetLocker<std::type_index>;

}  // namespace velantra::thread
