/*
 * Builds closures whose copies share a heap-allocated atomic, so they may be called from different
 * threads without a lock. The barrier counts down to its final action, and the timed closure lets
 * a call and a timeout compete for one state change. The worker functions combine the barrier with
 * a semaphore: each worker_done gives back a slot and counts one worker as finished.
 */
#include "open_util/thread/closure_util.h"

#include <atomic>

#include "open_util/base/monotonic_time.h"
#include "open_util/thread/async_semaphore.h"
#include "open_util/thread/closure_runner.h"

namespace velantra::thread {

std::function<void()> ClosureUtil::CreateBarrierClosure(int count, std::function<void()> done,
                                                        std::function<void()> each) {
  auto counter = std::make_shared<std::atomic<int32_t>>(count);
  return [counter, done = std::move(done), each = std::move(each)] {
    // Runs before the decrement, so every counted call has finished its each by the time done
    // starts.
    if (each) each();
    if (counter->fetch_sub(1) == 1) done();
  };
}

std::function<void()> ClosureUtil::CreateTimedExpireClosure(std::function<void()> cb,
                                                            int timeout_msecs,
                                                            std::function<void()> expire,
                                                            std::shared_ptr<ClosureRunner> runner) {
  // 0 is undecided, 1 expired, 2 called. Whoever moves it away from 0 wins, and the loser does
  // nothing.
  auto state = std::make_shared<std::atomic<int32_t>>(0);
  const int64_t id = runner->Add(
      [state, expire = std::move(expire)] {
        int32_t expected = 0;
        if (state->compare_exchange_strong(expected, 1)) expire();
      },
      timeout_msecs);
  return [state, runner = std::move(runner), id, cb = std::move(cb)] {
    int32_t expected = 0;
    if (!state->compare_exchange_strong(expected, 2)) return;
    // Only saves the runner a pointless wakeup: if the cancel comes too late, expire finds 2 and
    // does not run.
    runner->Cancel(id);
    cb();
  };
}

void ClosureUtil::SpawnWorkersAndJoin(int num_workers, std::function<void()> done,
                                      std::function<void(int, std::function<void()>)> worker,
                                      int max_concurrency) {
  // A barrier of 0 would never fire, since its first call takes the count from 0 to -1.
  if (num_workers == 0) {
    done();
    return;
  }
  auto semaphore = std::make_shared<AsyncSemaphore>(max_concurrency > 0 ? max_concurrency : 1, 10,
                                                    &ApproxMonotonicTime::NowUsecs, 0);
  // The semaphore dispatches grants made inside a worker's release after that
  // worker returns, so synchronous workers do not nest on the stack.
  std::function<void()> worker_done = CreateBarrierClosure(
      num_workers, std::move(done), [semaphore] { semaphore->Release(1, -1); });
  auto shared_worker =
      std::make_shared<std::function<void(int, std::function<void()>)>>(std::move(worker));
  for (int i = 0; i < num_workers; ++i) {
    // The worker must call worker_done exactly once. A second call would count for another worker
    // and could run done early; a missing call keeps done from running and the slot from being
    // freed.
    semaphore->Acquire([shared_worker, i, worker_done] { (*shared_worker)(i, worker_done); }, 1);
  }
}

void ClosureUtil::SpawnWorkerVecAndJoin(
    std::vector<std::function<void(std::function<void()>)>> workers, std::function<void()> done,
    int max_concurrency) {
  // Workers may start after this function has returned, so the vector lives on the heap, owned by
  // the lambda below.
  auto shared = std::make_shared<std::vector<std::function<void(std::function<void()>)>>>(
      std::move(workers));
  const int n = static_cast<int>(shared->size());
  SpawnWorkersAndJoin(
      n, std::move(done),
      [shared](int i, std::function<void()> worker_done) { (*shared)[i](std::move(worker_done)); },
      max_concurrency);
}

}  // namespace velantra::thread
