/*
 * Keeps held ranges as entries of locked_set_ and awaited ones as entries of waiting_set_, both
 * guarded by spinlock_. A request is tested against both sets, then either enters locked_set_
 * whole or is queued in the same critical section, so no release can slip in between. A release
 * takes entries out, retries the waiters that overlap the freed ranges and collects the granted
 * ones in a list. The list is worked off after the lock is dropped, waking a sleeping thread or
 * posting a callback. With tracking on, a grant also leaves a record from which progress reports
 * find the waiters to notify.
 */
#include "open_util/thread/range_set_locker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include <glog/logging.h>

// Read at every report, so a new value also applies to records that already exist. At 0 each
// report is due unless the clock runs backwards.
DEFINE_int64(range_set_locker_progress_cb_interval_secs, 10,
             "Progress callback for the waiters will be invoked once in the interval.");

namespace velantra::thread {
namespace {

// Positions are compared through start + length, so a range must end
// within int64; one that wraps would overlap nothing and be granted
// against any holder.
void CheckRanges(const DisjointRangeSet* range_set) {
  if (!range_set) return;
  for (const auto& [start, entry] : range_set->range_start_map()) {
    int64_t end;
    // entry.first is the length. From INT64_MAX - 5 a length of 5 ends exactly at INT64_MAX and
    // passes, while 6 overflows. EraseFromLockedSet depends on this check when it adds start and
    // size in plain int64.
    CHECK(!__builtin_add_overflow(start, entry.first, &end))
        << "The range starting at " << start << " of length " << entry.first
        << " ends past the largest position";
  }
}

// Whether two disjoint sets share a position; one merge pass, no copies.
bool SetsOverlap(const DisjointRangeSet& a, const DisjointRangeSet& b) {
  auto ia = a.range_start_map().begin();
  auto ib = b.range_start_map().begin();
  const auto ea = a.range_start_map().end();
  const auto eb = b.range_start_map().end();
  while (ia != ea && ib != eb) {
    const __int128 a_end = static_cast<__int128>(ia->first) + ia->second.first;
    const __int128 b_end = static_cast<__int128>(ib->first) + ib->second.first;
    // Ends are exclusive, so touching ranges do not overlap. With a = [0,5), [10,15) and b =
    // [5,10), a_end 5 <= 5 drops the first range of a, then b_end 10 <= 10 drops the one in b and
    // the loop ends without a hit. A dropped range cannot meet later ranges of the other set, as
    // those start further on.
    if (a_end <= ib->first) {
      ++ia;
    } else if (b_end <= ia->first) {
      ++ib;
    } else {
      return true;
    }
  }
  return false;
}

bool IsEmpty(const DisjointRangeSet* range_set) { return !range_set || range_set->Empty(); }

}  // namespace

RangeSetLocker::RangeSetLocker(std::shared_ptr<ClosureRunner> runner, bool enable_progress_cb,
                               ClockFn approx_now_usecs_getter)
    : runner_(std::move(runner)),
      enable_progress_cb_(enable_progress_cb),
      approx_now_usecs_getter_(std::move(approx_now_usecs_getter)),
      spinlock_(""),
      shared_data_(std::make_shared<const RangeData>(false, nullptr)),
      exclusive_data_(std::make_shared<const RangeData>(true, nullptr)) {}

RangeSetLocker::~RangeSetLocker() {
  ScopedSpinLocker sl(&spinlock_);
  if (!locked_set_.Empty() || !waiting_set_.Empty()) {
    LOG(WARNING) << "RangeSetLocker object is being destroyed when some locks or waiters "
                 << "are outstanding";
  }
  CHECK_EQ(num_blocking_waiters_, 0)
      << "RangeSetLocker destroyed while threads sleep in the blocking Acquire";
}

bool RangeSetLocker::TryAcquire(const RangeSetPtrConst& read_set,
                                const RangeSetPtrConst& write_set, int64_t* lock_id) {
  CheckRanges(read_set.get());
  CheckRanges(write_set.get());
  ScopedSpinLocker sl(&spinlock_);
  // Taken before the conflict test because the grant may file its record under this id. The
  // caller's variable is written on success alone.
  const int64_t id = lock_id ? next_lock_id_++ : -1;
  if (!TryAcquireInternal(read_set.get(), write_set.get(), id, nullptr)) return false;
  if (lock_id) *lock_id = id;
  return true;
}

void RangeSetLocker::Acquire(RangeSetPtrConst read_set, RangeSetPtrConst write_set) {
  CheckRanges(read_set.get());
  CheckRanges(write_set.get());
  std::shared_ptr<WaiterState> waiter;
  {
    SpinWhileLocked(spinlock_);
    ScopedSpinLocker sl(&spinlock_);
    if (TryAcquireInternal(read_set.get(), write_set.get(), -1, nullptr)) return;
    // The sets can be moved now: the refused attempt worked on raw pointers and kept nothing.
    waiter = std::make_shared<WaiterState>(std::move(read_set), std::move(write_set),
                                           next_waiter_seq_++, -1);
    WaiterState* raw = waiter.get();
    waiter->blocking = true;
    // Captures a plain pointer, since a shared_ptr stored in the waiter's own callback would keep
    // the waiter alive for good. The local reference covers the sleep, and the hand-over list's
    // reference covers this callback.
    waiter->done_cb = [this, raw](int64_t) { UnblockWaiter(raw); };
    AddWaiterState(waiter);
    ++num_blocking_waiters_;
  }
  // Waits with spinlock_ released, because the thread that releases the range needs it to make the
  // grant.
  wait_gate_.Wait(&waiter->locked, &waiter->parked);
}

void RangeSetLocker::Acquire(RangeSetPtrConst read_set, RangeSetPtrConst write_set,
                             std::function<void()> done_cb) {
  CHECK(done_cb);
  CheckRanges(read_set.get());
  CheckRanges(write_set.get());
  // Replaces done_cb in place before it is used, so an immediate grant and a later hand-over both
  // go through the runner.
  runner_->Wrap(&done_cb, false, false, true);
  {
    ScopedSpinLocker sl(&spinlock_);
    if (!TryAcquireInternal(read_set.get(), write_set.get(), -1, nullptr)) {
      auto waiter = std::make_shared<WaiterState>(std::move(read_set), std::move(write_set),
                                                  next_waiter_seq_++, -1);
      // Adapts the callback to the waiter's signature; the id it ignores is the -1 given above.
      waiter->done_cb = [cb = std::move(done_cb)](int64_t) { cb(); };
      AddWaiterState(waiter);
      return;
    }
  }
  done_cb();
}

void RangeSetLocker::Acquire(RangeSetPtrConst read_set, RangeSetPtrConst write_set,
                             std::function<void(int64_t)> done_cb,
                             std::function<void()> progress_cb) {
  CHECK(done_cb);
  CheckRanges(read_set.get());
  CheckRanges(write_set.get());
  runner_->Wrap(&done_cb, false, false, true);
  int64_t id;
  {
    ScopedSpinLocker sl(&spinlock_);
    id = next_lock_id_++;
    if (!TryAcquireInternal(read_set.get(), write_set.get(), id, nullptr)) {
      auto waiter = std::make_shared<WaiterState>(std::move(read_set), std::move(write_set),
                                                  next_waiter_seq_++, id);
      waiter->done_cb = std::move(done_cb);
      if (progress_cb) waiter->progress_cb = std::move(progress_cb);
      // Linked even without a progress_cb, because a later waiter may be blocked through this one
      // and ReportProgressLocked has to follow that chain. The list holds a bare pointer; the
      // entries added to waiting_set_ below keep the waiter alive until the grant unlinks it.
      waiter_list_.Append(waiter.get());
      waiter->in_waiter_list = true;
      AddWaiterState(waiter);
      return;
    }
  }
  done_cb(id);
}

void RangeSetLocker::Release(RangeSetPtrConst range_set, bool ignore_unlocked) {
  HandOverList hand_over;
  {
    SpinWhileLocked(spinlock_);
    ScopedSpinLocker sl(&spinlock_);
    ReleaseInternalLocked(range_set, ignore_unlocked, &hand_over);
  }
  // Granted waiters have already left waiting_set_, so the list's references keep them alive until
  // their callbacks have run.
  HandOver(&hand_over);
}

void RangeSetLocker::Release(int64_t range_start, int64_t range_length, bool ignore_unlocked) {
  if (range_length < 1) return;
  auto range_set = std::make_shared<DisjointRangeSet>(false);
  range_set->Add(range_start, range_length);
  Release(RangeSetPtrConst(std::move(range_set)), ignore_unlocked);
}

void RangeSetLocker::Release(int64_t lock_id, RangeSetPtrConst range_set, bool ignore_unlocked) {
  HandOverList hand_over;
  {
    ScopedSpinLocker sl(&spinlock_);
    auto iter = locker_state_map_.find(lock_id);
    if (iter == locker_state_map_.end()) return;
    // Grants made below may add records and move the map's entries.
    const std::shared_ptr<LockerState> record = iter->second;
    // Reported before anything is released, while the record still names all its ranges and the
    // waiters they block are still queued.
    ReportProgressLocked(record.get());
    if (!range_set) {
      // A waiter that needs ranges from both sets fails its retry in the first call, as the read
      // set is still held. It overlaps the second set too, so the second call retries it.
      ReleaseInternalLocked(record->write_set, ignore_unlocked, &hand_over);
      ReleaseInternalLocked(record->read_set, ignore_unlocked, &hand_over);
      locker_state_map_.erase(lock_id);
    } else {
      ReleaseInternalLocked(range_set, ignore_unlocked, &hand_over);
      // Shrinks the record to what is left: a read set of [0,10) after releasing [0,4) keeps
      // [4,10). Later progress reports then no longer count waiters on the freed part.
      if (record->read_set) record->read_set->Erase(*range_set);
      if (record->write_set) record->write_set->Erase(*range_set);
      if (IsEmpty(record->read_set.get()) && IsEmpty(record->write_set.get())) {
        locker_state_map_.erase(lock_id);
      }
    }
  }
  HandOver(&hand_over);
}

void RangeSetLocker::ReportProgress(int64_t lock_id) {
  ScopedSpinLocker sl(&spinlock_);
  auto iter = locker_state_map_.find(lock_id);
  if (iter == locker_state_map_.end()) return;
  ReportProgressLocked(iter->second.get());
}

bool RangeSetLocker::IsIdle() {
  ScopedSpinLocker sl(&spinlock_, false);
  // A grant moves a waiter's ranges from one set to the other within one critical section, so a
  // hand-over in progress does not look idle.
  return locked_set_.Empty() && waiting_set_.Empty();
}

std::vector<RangeSetLocker::RangeInfo> RangeSetLocker::GetAllLockedOrWaitingRanges(bool locked) {
  ScopedSpinLocker sl(&spinlock_, false);
  const OverlappingRangeSet<long>& set = locked ? locked_set_ : waiting_set_;
  std::vector<RangeInfo> result;
  result.reserve(set.Size());
  for (auto iter = set.Begin(); !iter->AtEnd(); iter = iter->Next()) {
    // One element per entry, not per request: a waiter for two ranges appears twice, and a held
    // range split by a partial release appears as its remaining pieces.
    result.push_back(GetRangeInfo(iter));
  }
  return result;
}

bool RangeSetLocker::HasConflict(const DisjointRangeSet* read_set,
                                 const DisjointRangeSet* write_set,
                                 const WaiterState* waiter) const {
  // A hit owned by a waiter counts for a retried waiter only when it is
  // older; hits of the waiter itself and of later waiters are ignored.
  const auto counts = [waiter](const RangeData* data) {
    // Only for data from waiting_set_, since held entries have a null waiter_state. A new request
    // passes a null waiter and yields to every queued entry. On a retry of seq 3, an entry of seq
    // 1 counts, its own and one of seq 5 do not.
    return !waiter || data->waiter_state->waiter_seq < waiter->waiter_seq;
  };
  const auto data_of = [](const OverlappingRangeSet<long>::IteratorPtr& iter) {
    return static_cast<const RangeData*>(std::get<2>(iter->Value()).get());
  };
  if (read_set) {
    for (const auto& [start, entry] : read_set->range_start_map()) {
      for (const auto& hit : locked_set_.FindOverlapping(start, entry.first, true)) {
        // Shared holders do not block a read, but the waiting writers tested next do. With [0,10)
        // held shared and a writer queued for it, a new read of [0,5) is refused; otherwise a
        // stream of readers could hold the writer off forever.
        if (data_of(hit)->exclusive) return true;
      }
      if (waiting_set_.Empty()) continue;
      for (const auto& hit : waiting_set_.FindOverlapping(start, entry.first, true)) {
        const RangeData* data = data_of(hit);
        if (data->exclusive && counts(data)) return true;
      }
    }
  }
  if (write_set) {
    for (const auto& [start, entry] : write_set->range_start_map()) {
      // A write conflicts with either mode, so the entry's data need not be looked at.
      if (locked_set_.HasOverlapping(start, entry.first)) return true;
      if (waiting_set_.Empty()) continue;
      // For a new request any overlap is enough, so no list of hits is built.
      if (!waiter) {
        if (waiting_set_.HasOverlapping(start, entry.first)) return true;
        continue;
      }
      for (const auto& hit : waiting_set_.FindOverlapping(start, entry.first, true)) {
        if (counts(data_of(hit))) return true;
      }
    }
  }
  return false;
}

bool RangeSetLocker::TryAcquireInternal(const DisjointRangeSet* read_set,
                                        const DisjointRangeSet* write_set, int64_t lock_id,
                                        WaiterState* waiter) {
  // The whole request is tested before the first insertion, so a refusal leaves nothing to undo.
  // It also means that a request whose read and write sets overlap does not conflict with itself.
  if (HasConflict(read_set, write_set, waiter)) return false;

  if (read_set) {
    for (const auto& [start, entry] : read_set->range_start_map()) {
      // Each grant adds its own entries: two readers of [0,10) make two, and one release takes
      // away one of them.
      locked_set_.Insert(start, entry.first, shared_data_);
    }
  }
  if (write_set) {
    for (const auto& [start, entry] : write_set->range_start_map()) {
      locked_set_.Insert(start, entry.first, exclusive_data_);
    }
  }
  if (waiter) {
    // The caller keeps the waiter alive: these entries may hold the last
    // references the locker had.
    for (const auto& iter : waiter->waiting_entries) waiting_set_.Erase(iter);
    // The entries refer to the waiter and the waiter to its entries; erasing and clearing cut both
    // directions, so the waiter can be freed after its callback.
    waiter->waiting_entries.clear();
    if (waiter->in_waiter_list) {
      waiter_list_.Remove(waiter);
      waiter->in_waiter_list = false;
    }
    // Balances the increment in the blocking Acquire. It happens at the grant, not when the thread
    // wakes.
    if (waiter->blocking) --num_blocking_waiters_;
  }
  if (enable_progress_cb_ && !locker_state_map_.contains(lock_id)) {
    CHECK(approx_now_usecs_getter_) << "progress tracking needs a clock";
    auto record = std::make_shared<LockerState>();
    if (read_set) {
      record->read_set = std::make_shared<DisjointRangeSet>(false);
      // A private copy, because partial releases erase from it while the request's own sets are
      // shared and const.
      record->read_set->Add(*read_set);
    }
    if (write_set) {
      record->write_set = std::make_shared<DisjointRangeSet>(false);
      record->write_set->Add(*write_set);
    }
    // The interval starts at the grant, so a holder's first report is due one full interval later.
    record->last_progress_usecs = approx_now_usecs_getter_();
    locker_state_map_.emplace(lock_id, std::move(record));
  }
  return true;
}

void RangeSetLocker::AddWaiterState(const std::shared_ptr<WaiterState>& waiter) {
  // Each entry holds a reference to the waiter through its data, which the
  // waiter carries: no allocation per mode.
  size_t entries = 0;
  if (waiter->read_set) entries += waiter->read_set->range_start_map().size();
  if (waiter->write_set) entries += waiter->write_set->range_start_map().size();
  // The kept iterators let the grant erase exactly this waiter's entries. The caller must still
  // hold the lock under which the request was refused, or a release in between would miss this
  // waiter.
  waiter->waiting_entries.reserve(entries);
  if (!IsEmpty(waiter->read_set.get())) {
    const std::shared_ptr<const RangeData> data(waiter, &waiter->read_data);
    for (const auto& [start, entry] : waiter->read_set->range_start_map()) {
      waiter->waiting_entries.push_back(waiting_set_.Add(start, entry.first, data));
    }
  }
  if (!IsEmpty(waiter->write_set.get())) {
    const std::shared_ptr<const RangeData> data(waiter, &waiter->write_data);
    for (const auto& [start, entry] : waiter->write_set->range_start_map()) {
      waiter->waiting_entries.push_back(waiting_set_.Add(start, entry.first, data));
    }
  }
  CHECK(!waiter->waiting_entries.empty()) << "an empty request always gets granted";
}

void RangeSetLocker::UnblockWaiter(WaiterState* waiter) {
  // The grant has already set locked to 1, so the thread may have returned from Acquire before
  // this runs. The waiter is still valid through the hand-over list.
  wait_gate_.Wake(&waiter->locked, &waiter->parked);
}

RangeSetLocker::RangeInfo RangeSetLocker::GetRangeInfo(
    const OverlappingRangeSet<long>::IteratorPtr& iter) {
  const auto [start, length, payload] = iter->Value();
  // The cast holds because this class puts nothing but its own RangeData into either set.
  const auto* range_data = static_cast<const RangeData*>(payload.get());
  CHECK(range_data);
  return RangeInfo{start, length, range_data->exclusive};
}

void RangeSetLocker::EraseFromLockedSet(int64_t range_start, int64_t range_size,
                                        bool ignore_unlocked) {
  // Parts of the range still to release. They never overlap one another,
  // so the order they are taken in does not change the result; the usual
  // release of exactly what one entry holds never allocates here.
  std::vector<std::pair<int64_t, int64_t>> pending;
  int64_t start = range_start;
  int64_t size = range_size;
  for (;;) {
    long locked_range_start = 0, locked_range_size = 0;
    OverlappingRangeSet<long>::RangeDataPtrConst payload;
    // Takes out one overlapping entry whole, then puts back what sticks out of the released range
    // and queues what the entry did not cover. Each position thus loses one holding per call, even
    // when several readers overlap there. With ignore_unlocked, a part that nothing holds is
    // simply dropped and the queued parts go on.
    const bool found = locked_set_.EraseFirstOverlapping(start, size, &locked_range_start,
                                                         &locked_range_size, &payload);
    if (found || !ignore_unlocked) {
      if (!found) {
        LOG(FATAL) << "Check failed: !overlap_list.empty() Attempting to release a range starting at "
                   << start << ",  size " << size << " when it is not locked.";
      }
      const bool exclusive = static_cast<const RangeData*>(payload.get())->exclusive;
      int64_t overlap_offset, overlap_len;
      // The outputs are not read; the call just confirms that the erased entry does overlap the
      // range.
      CHECK(DisjointRangeSet::ComputeOverlap(start, size, locked_range_start, locked_range_size,
                                             &overlap_offset, &overlap_len));

      // Held and released ranges were checked to end within int64.
      const int64_t end = start + size;
      const int64_t locked_end = locked_range_start + locked_range_size;
      const auto& data = exclusive ? exclusive_data_ : shared_data_;
      // Releasing [3,5) from a held [0,10) puts back [0,3) here and [5,10) below, both in the mode
      // of the erased entry.
      if (locked_range_start < start) {
        locked_set_.Insert(locked_range_start, start - locked_range_start, data);
      }
      if (end < locked_end) locked_set_.Insert(end, locked_end - end, data);
      // The opposite case: releasing [0,10) when the entry found is [4,6) leaves [0,4) and [6,10)
      // to look up again, possibly held by other entries.
      if (start < locked_range_start) pending.emplace_back(start, locked_range_start - start);
      if (locked_end < end) pending.emplace_back(locked_end, end - locked_end);
    }
    if (pending.empty()) return;
    std::tie(start, size) = pending.back();
    pending.pop_back();
  }
}

void RangeSetLocker::ReleaseInternalLocked(const RangeSetPtrConst& range_set,
                                           bool ignore_unlocked, HandOverList* hand_over) {
  if (IsEmpty(range_set.get())) return;
  CheckRanges(range_set.get());
  // Every range is erased before any waiter is retried. A waiter for both [0,5) and [10,15),
  // released together, is then granted on its first retry instead of failing on the half still
  // held.
  for (const auto& [start, entry] : range_set->range_start_map()) {
    EraseFromLockedSet(start, entry.first, ignore_unlocked);
  }
  // The waiters to retry for one range, each once, by arrival. Usually a
  // handful: a sorted vector, not a map with a node per waiter.
  std::vector<std::shared_ptr<WaiterState>> retry;
  for (const auto& [start, entry] : range_set->range_start_map()) {
    if (waiting_set_.Empty()) return;
    // Retrying the overlapping waiters is enough. A conflict needs an overlap, and a waiter
    // blocked by an earlier waiter stays blocked when that one is granted, until the ranges it
    // then holds are released in turn.
    for (const auto& hit : waiting_set_.FindOverlapping(start, entry.first, true)) {
      const OverlappingRangeSet<long>::RangeDataPtrConst payload = std::get<2>(hit->Value());
      WaiterState* waiter = static_cast<const RangeData*>(payload.get())->waiter_state;
      auto pos = std::lower_bound(retry.begin(), retry.end(), waiter->waiter_seq,
                                  [](const std::shared_ptr<WaiterState>& w, int64_t seq) {
                                    return w->waiter_seq < seq;
                                  });
      // A waiter with several entries in the range is hit several times; its unique sequence
      // number finds the earlier copy.
      if (pos != retry.end() && pos->get() == waiter) continue;
      // The entry's reference is one to the waiter.
      retry.insert(pos, std::shared_ptr<WaiterState>(payload, waiter));
    }
    // Oldest first; a waiter that stays does not stop later ones that
    // conflict with nothing held and with no earlier waiter.
    for (auto& waiter : retry) {
      // Each grant is visible to the next test. After a write on [0,10) is released, take waiters
      // in this order: read [0,4), write [2,6), read [5,8), read [0,2). The first is granted, the
      // write is blocked by it, the third yields to the older write, and the last is granted as it
      // meets a shared holder alone.
      if (TryAcquireInternal(waiter->read_set.get(), waiter->write_set.get(), waiter->lock_id,
                             waiter.get())) {
        // Atomic because a blocking waiter reads it without the lock. Set after the ranges are in
        // locked_set_, so a thread that sees 1 really holds them.
        __atomic_exchange_n(&waiter->locked, 1, __ATOMIC_SEQ_CST);
        hand_over->push_back(std::move(waiter));
      }
    }
    retry.clear();
  }
}

void RangeSetLocker::HandOver(HandOverList* hand_over) {
  for (auto& waiter : *hand_over) {
    waiter->done_cb(waiter->lock_id);
    // Drops the reference at once, so a finished request does not live on while later callbacks
    // run.
    waiter.reset();
  }
  hand_over->clear();
}

void RangeSetLocker::ReportProgressLocked(LockerState* record) {
  CHECK(approx_now_usecs_getter_) << "progress tracking needs a clock";
  const int64_t now = approx_now_usecs_getter_();
  // The product is formed in 128 bits, so a huge flag value cannot overflow.
  const __int128 interval_usecs =
      static_cast<__int128>(FLAGS_range_set_locker_progress_cb_interval_secs) * 1000000;
  // With an interval of 10 s and the last report at 100 s, one at 105 s is ignored and one at 110
  // s is due.
  if (static_cast<__int128>(now) - record->last_progress_usecs < interval_usecs) return;
  // Restarted even when nobody waits, so a waiter arriving just afterwards hears nothing until the
  // next interval has passed.
  record->last_progress_usecs = now;
  if (waiter_list_.Empty()) return;

  DisjointRangeSet blocked_read(false);
  DisjointRangeSet blocked_write(false);
  if (record->read_set) blocked_read.Add(*record->read_set);
  if (record->write_set) blocked_write.Add(*record->write_set);
  std::vector<std::function<void()>> progress_cbs;
  // The list is in arrival order and a waiter is blocked by holders or earlier waiters, so one
  // pass finds whole chains. If the holder writes [0,10), A waits to write [5,20) and B to read
  // [15,25), then A conflicts and adds [5,20), and B conflicts through A alone.
  for (WaiterState* waiter = waiter_list_.Head(); waiter; waiter = waiter->next(0)) {
    if (!IsAcquireConflict(&blocked_read, &blocked_write, waiter->read_set.get(),
                           waiter->write_set.get())) {
      continue;
    }
    // Waiters behind this one may wait only for it.
    if (waiter->read_set) blocked_read.Add(*waiter->read_set);
    if (waiter->write_set) blocked_write.Add(*waiter->write_set);
    // Copied, not moved: the waiter stays queued and may be notified again at a later interval.
    if (waiter->progress_cb) progress_cbs.push_back(waiter->progress_cb);
  }
  for (auto& cb : progress_cbs) runner_->Add(std::move(cb));
}

bool RangeSetLocker::IsAcquireConflict(const DisjointRangeSet* read_set1,
                                       const DisjointRangeSet* write_set1,
                                       const DisjointRangeSet* read_set2,
                                       const DisjointRangeSet* write_set2) {
  // Two reads are not compared, since shared holdings can coexist. A null set counts as empty.
  if (read_set2 && write_set1 && SetsOverlap(*read_set2, *write_set1)) return true;
  if (write_set2) {
    if (read_set1 && SetsOverlap(*write_set2, *read_set1)) return true;
    if (write_set1 && SetsOverlap(*write_set2, *write_set1)) return true;
  }
  return false;
}

}  // namespace velantra::thread
