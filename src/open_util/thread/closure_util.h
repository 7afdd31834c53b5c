// Closures built from closures: barriers, timed expiry and fan-out.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace velantra::thread {

class ClosureRunner;

class ClosureUtil {
 public:
  // Each call runs each (when set); the call that brings the count from 1 to
  // 0 then runs done.
  static std::function<void()> CreateBarrierClosure(int count, std::function<void()> done,
                                                    std::function<void()> each = nullptr);

  // Called before timeout_msecs: runs cb on the calling thread. Otherwise
  // expire runs once on the runner. Exactly one of them runs, once.
  static std::function<void()> CreateTimedExpireClosure(std::function<void()> cb,
                                                        int timeout_msecs,
                                                        std::function<void()> expire,
                                                        std::shared_ptr<ClosureRunner> runner);

  // Starts workers 0..num_workers-1 in order, at most max_concurrency at a
  // time (1 when not positive); done runs after every worker has called its
  // worker_done once.
  static void SpawnWorkersAndJoin(int num_workers, std::function<void()> done,
                                  std::function<void(int, std::function<void()>)> worker,
                                  int max_concurrency);
  static void SpawnWorkerVecAndJoin(std::vector<std::function<void(std::function<void()>)>> workers,
                                    std::function<void()> done, int max_concurrency);
};

}  // namespace velantra::thread
