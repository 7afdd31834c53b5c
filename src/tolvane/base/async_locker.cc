/*
 * Narrows a locker over sets of ids to a single lock: the calls here all pass the same id and
 * equivalence class, so they compete with one another.
 */
#include "tolvane/base/async_locker.h"

#include <utility>

namespace velantra::tolvane {

AsyncLocker::AsyncLocker(std::shared_ptr<thread::ClosureRunner> runner, int progress_notification_min_interval_secs,
                         ClockFn approx_now_usecs_getter)
    : IDSetLocker<int32_t>(std::move(runner), progress_notification_min_interval_secs,
                           std::move(approx_now_usecs_getter)) {}

void AsyncLocker::ExclusiveAcquire(std::function<void()> cb) {
  // The id goes in the second set, which asks for it exclusively; TrySharedAcquire puts it in the
  // first.
  Acquire(IdVec{}, IdVec{lock_id_}, std::move(cb), true, kEquivalenceClass0, std::function<void()>());
}

bool AsyncLocker::TrySharedAcquire() { return TryAcquire(IdVec{lock_id_}, IdVec{}, kEquivalenceClass0); }

bool AsyncLocker::TryExclusiveAcquire() { return TryAcquire(IdVec{}, IdVec{lock_id_}, kEquivalenceClass0); }

void AsyncLocker::Release() { IDSetLocker<int32_t>::Release(IdVec{lock_id_}, kEquivalenceClass0); }

}  // namespace velantra::tolvane
