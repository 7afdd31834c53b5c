// Acquire/release cost of the range set lock manager: the one-position
// write locks of request serialisation, with other ranges held, through the
// callback form, and under contention between threads; the same contended
// pattern through IDSetLocker, and AsyncSemaphore's contended grants.
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "open_util/base/disjoint_range_set.h"
#include "open_util/thread/async_semaphore.h"
#include "open_util/thread/id_set_locker.h"
#include "open_util/thread/range_set_locker.h"
#include "open_util/thread/test_runner.h"
#include "paired.h"

namespace velantra::thread {
namespace {

RangeSetLocker::RangeSetPtrConst OneRange(int64_t start, int64_t length) {
  auto set = std::make_shared<DisjointRangeSet>(false);
  set->Add(start, length);
  return set;
}

// TryAcquire and Release of one position while state.range(0) other
// positions are held.
void BM_TryAcquireRelease(benchmark::State& state) {
  RangeSetLocker locker(std::make_shared<ManualRunner>(), false, nullptr);
  const int64_t held = state.range(0);
  for (int64_t i = 0; i < held; ++i) locker.TryAcquire(nullptr, OneRange(2 * i, 1));
  const auto range = OneRange(2 * held + 1, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(locker.TryAcquire(nullptr, range));
    locker.Release(range);
  }
  for (int64_t i = 0; i < held; ++i) locker.Release(2 * i, 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TryAcquireRelease)->Arg(0)->Arg(100)->Arg(10000);

// The callback form granted at once, its callback run by the runner.
void BM_CallbackAcquireRelease(benchmark::State& state) {
  auto runner = std::make_shared<ManualRunner>();
  RangeSetLocker locker(runner, false, nullptr);
  const auto range = OneRange(7, 1);
  int64_t granted = 0;
  for (auto _ : state) {
    locker.Acquire(nullptr, range, [&granted] { ++granted; });
    runner->RunReady();
    locker.Release(range);
  }
  benchmark::DoNotOptimize(granted);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallbackAcquireRelease);

// Threads take blocking write locks on positions of a pool of 8, so a
// thread often waits for another's release.
void BM_ContendedBlockingAcquireRelease(benchmark::State& state) {
  static RangeSetLocker* const locker =
      new RangeSetLocker(std::make_shared<ManualRunner>(), false, nullptr);
  RangeSetLocker::RangeSetPtrConst ranges[8];
  for (int i = 0; i < 8; ++i) ranges[i] = OneRange(i, 2);
  int64_t n = state.thread_index();
  for (auto _ : state) {
    const auto& range = ranges[n++ % 8];
    locker->Acquire(nullptr, range);
    locker->Release(range);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ContendedBlockingAcquireRelease)->ThreadRange(1, 8)->UseRealTime();

// The same contended pattern through a mutex, a condition variable and a
// bitmask of the 8 positions, against the range set locker's blocking form.
class BitmaskLocker {
 public:
  void Acquire(uint32_t mask) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return (held_ & mask) == 0; });
    held_ |= mask;
  }
  void Release(uint32_t mask) {
    {
      std::lock_guard<std::mutex> l(mu_);
      held_ &= ~mask;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint32_t held_ = 0;
};

constexpr int kOpsPerThread = 20000;

// Runs `op(thread, i)` kOpsPerThread times on each of `threads` threads.
template <typename Op>
int64_t RunThreads(int threads, Op op) {
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kOpsPerThread; ++i) op(t, i);
    });
  }
  for (auto& th : ts) th.join();
  return int64_t{threads} * kOpsPerThread;
}

std::pair<bench::Side, bench::Side> ContendedPairing(int threads) {
  auto locker = std::make_shared<RangeSetLocker>(std::make_shared<ManualRunner>(), false, nullptr);
  auto ranges = std::make_shared<std::vector<RangeSetLocker::RangeSetPtrConst>>();
  for (int i = 0; i < 8; ++i) ranges->push_back(OneRange(i, 2));
  auto peer = std::make_shared<BitmaskLocker>();
  bench::Side ours = [=] {
    return RunThreads(threads, [&](int t, int i) {
      const auto& range = (*ranges)[(t + i) % 8];
      locker->Acquire(nullptr, range);
      locker->Release(range);
    });
  };
  bench::Side other = [=] {
    return RunThreads(threads, [&](int t, int i) {
      const int p = (t + i) % 8;
      // Positions p and p + 1, as OneRange(p, 2).
      const uint32_t mask = 3u << p;
      peer->Acquire(mask);
      peer->Release(mask);
    });
  };
  return {ours, other};
}

// The same pattern through IDSetLocker: ids p and p + 1 exclusively.
std::pair<bench::Side, bench::Side> IdContendedPairing(int threads) {
  using Locker = IDSetLocker<long>;
  auto locker = std::make_shared<Locker>(std::make_shared<ManualRunner>(), 10,
                                         [] { return int64_t{0}; });
  auto peer = std::make_shared<BitmaskLocker>();
  bench::Side ours = [=] {
    return RunThreads(threads, [&](int t, int i) {
      const long p = (t + i) % 8;
      locker->Acquire({}, {p, p + 1}, Locker::kNoEquivalenceClass);
      locker->Release({p, p + 1}, Locker::kNoEquivalenceClass);
    });
  };
  bench::Side other = [=] {
    return RunThreads(threads, [&](int t, int i) {
      const uint32_t mask = 3u << ((t + i) % 8);
      peer->Acquire(mask);
      peer->Release(mask);
    });
  };
  return {ours, other};
}

// A counting semaphore of callbacks: a mutex, a count and a queue; grants
// run after the mutex is dropped, on the releasing thread.
class MutexCallbackSemaphore {
 public:
  explicit MutexCallbackSemaphore(int64_t capacity) : capacity_(capacity) {}
  void Acquire(std::function<void()> cb) {
    {
      std::lock_guard<std::mutex> l(mu_);
      if (used_ >= capacity_) {
        waiters_.push_back(std::move(cb));
        return;
      }
      ++used_;
    }
    cb();
  }
  void Release() {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> l(mu_);
      --used_;
      if (!waiters_.empty() && used_ < capacity_) {
        ++used_;
        next = std::move(waiters_.front());
        waiters_.pop_front();
      }
    }
    if (next) next();
  }

 private:
  std::mutex mu_;
  const int64_t capacity_;
  int64_t used_ = 0;
  std::deque<std::function<void()>> waiters_;
};

// Threads acquire one slot of two and release it from the grant callback,
// as the spawn-and-join workers do; a queued grant runs on the releasing
// thread.
std::pair<bench::Side, bench::Side> SemaphorePairing(int threads) {
  auto sem = std::make_shared<AsyncSemaphore>(2, 10, [] { return int64_t{0}; }, 0);
  auto peer = std::make_shared<MutexCallbackSemaphore>(2);
  bench::Side ours = [=] {
    return RunThreads(threads, [&](int, int) {
      AsyncSemaphore* s = sem.get();
      s->Acquire([s] { s->Release(1, -1); }, 1, nullptr);
    });
  };
  bench::Side other = [=] {
    return RunThreads(threads, [&](int, int) {
      MutexCallbackSemaphore* s = peer.get();
      s->Acquire([s] { s->Release(); });
    });
  };
  return {ours, other};
}

VELANTRA_PAIRING("AsyncSemaphore contended / mutex callback semaphore, 2 threads", "acquire",
                 [] { return SemaphorePairing(2); });
VELANTRA_PAIRING("AsyncSemaphore contended / mutex callback semaphore, 8 threads", "acquire",
                 [] { return SemaphorePairing(8); });
VELANTRA_PAIRING("IDSetLocker contended blocking / mutex+cv bitmask, 2 threads", "operation",
                 [] { return IdContendedPairing(2); });
VELANTRA_PAIRING("IDSetLocker contended blocking / mutex+cv bitmask, 8 threads", "operation",
                 [] { return IdContendedPairing(8); });
VELANTRA_PAIRING("RangeSetLocker contended blocking / mutex+cv bitmask, 2 threads", "operation",
                 [] { return ContendedPairing(2); });
VELANTRA_PAIRING("RangeSetLocker contended blocking / mutex+cv bitmask, 8 threads", "operation",
                 [] { return ContendedPairing(8); });

}  // namespace
}  // namespace velantra::thread

VELANTRA_PAIRED_MAIN();
