// A lock over one fixed id whose grants run on a runner: what the
// coordination client uses to pause its keep-alive, and the server core to
// serialise its own single-holder steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "open_util/thread/closure_runner.h"
#include "open_util/thread/id_set_locker.h"

namespace velantra::tolvane {

class AsyncLocker : public thread::IDSetLocker<int32_t> {
 public:
  using Ptr = std::shared_ptr<AsyncLocker>;

  AsyncLocker(std::shared_ptr<thread::ClosureRunner> runner, int progress_notification_min_interval_secs,
              ClockFn approx_now_usecs_getter);

  // `cb` runs on the runner (or at once, when called there and the id is
  // free) once the id is held exclusively.
  void ExclusiveAcquire(std::function<void()> cb);
  // Take the id now or not at all.
  bool TrySharedAcquire();
  bool TryExclusiveAcquire();
  using IDSetLocker<int32_t>::Release;
  // Gives back one hold of either kind.
  void Release();

 private:
  const int32_t lock_id_ = 0;
};

}  // namespace velantra::tolvane
