// Acquire/release cost of the range set lock manager: the one-position
// write locks of request serialisation, with other ranges held, through the
// callback form, and under contention between threads.
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "open_util/base/disjoint_range_set.h"
#include "open_util/thread/range_set_locker.h"
#include "open_util/thread/test_runner.h"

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

}  // namespace
}  // namespace velantra::thread

BENCHMARK_MAIN();
