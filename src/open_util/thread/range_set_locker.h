// Asynchronous reader-writer lock manager over ranges of int64 positions. A
// request names a read set (held shared) and a write set (held exclusively)
// and is granted whole or not at all. Requests that cannot be granted at once
// wait; a request never overtakes an earlier waiting request it conflicts
// with. Released ranges are handed to waiters in arrival order, and their
// callbacks run after the locker's lock has been dropped.
//
// Held ranges are anonymous: releasing a range removes one unit of holding at
// every one of its positions, whoever acquired it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <gflags/gflags.h>

#include "open_util/base/disjoint_range_set.h"
#include "open_util/base/interlinked_list.h"
#include "open_util/base/overlapping_range_set.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/spin_lock.h"
#include "open_util/thread/spin_wait.h"

DECLARE_int64(range_set_locker_progress_cb_interval_secs);

namespace velantra::thread {

class RangeSetLocker {
 public:
  using RangeSetPtrConst = std::shared_ptr<const DisjointRangeSet>;
  using ClockFn = std::function<int64_t()>;

  struct RangeInfo {
    int64_t start = 0;
    int64_t length = 0;
    bool exclusive = false;

    bool operator==(const RangeInfo&) const = default;
  };

  // With `enable_progress_cb` every grant under a lock id keeps a record of
  // the granted sets for ReportProgress and Release by lock id; the lock-id
  // Acquire is meant for such lockers, the blocking and plain-callback forms
  // for lockers without tracking. `approx_now_usecs_getter` is read only
  // while tracking is on.
  RangeSetLocker(std::shared_ptr<ClosureRunner> runner, bool enable_progress_cb,
                 ClockFn approx_now_usecs_getter);
  // Logs a WARNING when ranges are still held or awaited; waiting callbacks
  // are dropped uncalled. A thread asleep in the blocking Acquire would never
  // wake, so that is fatal.
  ~RangeSetLocker();

  RangeSetLocker(const RangeSetLocker&) = delete;
  RangeSetLocker& operator=(const RangeSetLocker&) = delete;

  // In every call taking two sets the first is read, the second write; null
  // stands for an empty set. A range whose end (start + length) does not
  // fit in int64 is fatal.

  // Grants now or refuses; never waits. A non-null `lock_id` consumes the
  // next lock id (also on refusal) and receives it on success.
  bool TryAcquire(const RangeSetPtrConst& read_set, const RangeSetPtrConst& write_set,
                  int64_t* lock_id = nullptr);

  // Returns once the request is granted; the calling thread sleeps meanwhile.
  void Acquire(RangeSetPtrConst read_set, RangeSetPtrConst write_set);

  // Returns at once; `done_cb` runs on the runner after the grant (never in
  // this call), and not at all once the runner's callbacks are muted.
  void Acquire(RangeSetPtrConst read_set, RangeSetPtrConst write_set,
               std::function<void()> done_cb);

  // As above, with a lock id consumed by every call and passed to `done_cb`.
  // `progress_cb` (may be empty) is posted to the runner when a holder that
  // keeps this request waiting reports progress.
  void Acquire(RangeSetPtrConst read_set, RangeSetPtrConst write_set,
               std::function<void(int64_t)> done_cb, std::function<void()> progress_cb);

  // Releases every range of the set and hands freed ranges to waiters. A
  // part that nothing holds is fatal unless `ignore_unlocked`.
  void Release(RangeSetPtrConst range_set, bool ignore_unlocked = false);
  // The same for one range; a length below 1 does nothing.
  void Release(int64_t range_start, int64_t range_length, bool ignore_unlocked = false);
  // For a lock id with a record: reports progress (when due), then releases
  // `range_set`, or everything the lock id was granted when it is null. The
  // record goes once all its ranges were released this way. Without a record
  // nothing happens.
  void Release(int64_t lock_id, RangeSetPtrConst range_set, bool ignore_unlocked = false);

  // Posts the progress callbacks of the waiters this lock id keeps waiting,
  // directly or through earlier waiters; at most once per
  // --range_set_locker_progress_cb_interval_secs per lock id.
  void ReportProgress(int64_t lock_id);

  bool IsIdle();
  // Held (`locked`) or waiting entries, ascending start, equal starts in
  // insertion order.
  std::vector<RangeInfo> GetAllLockedOrWaitingRanges(bool locked);

 private:
  struct WaiterState;

  class RangeData : public OverlappingRangeSet<long>::RangeData {
   public:
    RangeData(bool exclusive_in, WaiterState* waiter_state_in)
        : exclusive(exclusive_in), waiter_state(waiter_state_in) {}

    const bool exclusive;
    // The waiting request that owns the entry; null for held entries. A
    // waiting entry's data lives in its waiter, and the entry's reference
    // to the data is one to the waiter.
    WaiterState* const waiter_state;
  };

  struct WaiterState : public InterlinkedListNode<WaiterState, 1> {
    WaiterState(RangeSetPtrConst read, RangeSetPtrConst write, int64_t seq, int64_t id)
        : read_set(std::move(read)), write_set(std::move(write)), waiter_seq(seq),
          lock_id(id), read_data(false, this), write_data(true, this) {}

    RangeSetPtrConst read_set;
    RangeSetPtrConst write_set;
    int64_t waiter_seq;
    int64_t lock_id;
    // Set to 1 under the lock when granted; the blocking form spins on it,
    // then sleeps on it.
    int32_t locked = 0;
    // Set by a blocking waiter before it sleeps: the grant wakes it only then.
    int32_t parked = 0;
    // The blocking form: a thread sleeps until the grant.
    bool blocking = false;
    // Linked into waiter_list_ (lock-id form).
    bool in_waiter_list = false;
    std::function<void(int64_t)> done_cb;
    std::function<void()> progress_cb;
    // Read entries first, then write entries, each ascending.
    std::vector<OverlappingRangeSet<long>::IteratorPtr> waiting_entries;
    const RangeData read_data;
    const RangeData write_data;
  };

  struct LockerState {
    std::shared_ptr<DisjointRangeSet> read_set;
    std::shared_ptr<DisjointRangeSet> write_set;
    int64_t last_progress_usecs = 0;
  };

  using HandOverList = std::vector<std::shared_ptr<WaiterState>>;

  // The conflict test and, when it passes, the grant. `waiter` is null for a
  // new request; for a waiting request only earlier waiters count.
  bool TryAcquireInternal(const DisjointRangeSet* read_set, const DisjointRangeSet* write_set,
                          int64_t lock_id, WaiterState* waiter);
  bool HasConflict(const DisjointRangeSet* read_set, const DisjointRangeSet* write_set,
                   const WaiterState* waiter) const;
  void AddWaiterState(const std::shared_ptr<WaiterState>& waiter);
  void UnblockWaiter(WaiterState* waiter);
  static RangeInfo GetRangeInfo(const OverlappingRangeSet<long>::IteratorPtr& iter);

  void EraseFromLockedSet(int64_t range_start, int64_t range_size, bool ignore_unlocked);
  void ReleaseInternalLocked(const RangeSetPtrConst& range_set, bool ignore_unlocked,
                             HandOverList* hand_over);
  // Runs the grant callbacks; the caller no longer holds the lock.
  static void HandOver(HandOverList* hand_over);

  void ReportProgressLocked(LockerState* record);
  // Whether a request with sets 2 conflicts with holdings of sets 1.
  static bool IsAcquireConflict(const DisjointRangeSet* read_set1,
                                const DisjointRangeSet* write_set1,
                                const DisjointRangeSet* read_set2,
                                const DisjointRangeSet* write_set2);

  const std::shared_ptr<ClosureRunner> runner_;
  const bool enable_progress_cb_;
  const ClockFn approx_now_usecs_getter_;
  SpinLock spinlock_;
  OverlappingRangeSet<long> locked_set_;
  OverlappingRangeSet<long> waiting_set_;
  int64_t next_waiter_seq_ = 0;
  int64_t next_lock_id_ = 0;
  InterlinkedList<WaiterState, 1> waiter_list_;
  std::unordered_map<int64_t, std::shared_ptr<LockerState>> locker_state_map_;
  // Threads asleep in the blocking Acquire and not yet granted.
  int64_t num_blocking_waiters_ = 0;
  BlockingWaitGate wait_gate_;
  // The data of every held entry of either mode; held entries carry no
  // owner, so one object per mode serves them all.
  const std::shared_ptr<const RangeData> shared_data_;
  const std::shared_ptr<const RangeData> exclusive_data_;
};

}  // namespace velantra::thread
