// Hot-path costs of the clocks, the shared random generator, the sliding
// window statistics and string formatting.
#include <string>

#include <benchmark/benchmark.h>
#include <gflags/gflags.h>

#include "open_util/base/acm_random.h"
#include "open_util/base/monotonic_time.h"
#include "open_util/base/sliding_window_stat.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

namespace velantra {
namespace {

// Times single calls in tight loops, passing results through DoNotOptimize so that the compiler
// cannot drop the work. The monotonic clock runs with its extra check off and on, in 1 to 8
// threads; that flag is global, so it is set before the loop and cleared after it. The other
// benchmarks need no such switch and keep their state local, apart from the shared random
// generator.
void BM_MonotonicNow(benchmark::State& state) {
  FLAGS_monotonic_time_extra_check = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(MonotonicTime::Now());
  FLAGS_monotonic_time_extra_check = false;
}
BENCHMARK(BM_MonotonicNow)->Arg(0)->Arg(1)->ThreadRange(1, 8);

void BM_ApproxMonotonicNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ApproxMonotonicTime::NowUsecs());
}
BENCHMARK(BM_ApproxMonotonicNow);

void BM_WallNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(WallTime::NowUsecs());
}
BENCHMARK(BM_WallNow);

void BM_SharedRandomNext(benchmark::State& state) {
  // Fetched outside the loop, so only Next() is timed. All threads use this one generator, so runs
  // with more threads include their contention.
  ACMRandom* rng = ACMRandom::Singleton();
  for (auto _ : state) benchmark::DoNotOptimize(rng->Next());
}
BENCHMARK(BM_SharedRandomNext)->ThreadRange(1, 8);

void BM_SlidingWindowAddAndGet(benchmark::State& state) {
  SlidingWindowStat stat(60 * 1000000, 60);
  int64_t now = 1000000000;
  for (auto _ : state) {
    // Time is advanced by hand, so no clock read is measured. At 997 a step, the run covers the
    // 60,000,000 given to the constructor after about 60,181 iterations.
    now += 997;
    stat.AddValue(1, now);
    benchmark::DoNotOptimize(stat.Get(now));
  }
}
BENCHMARK(BM_SlidingWindowAddAndGet);

void BM_StringPrintfAppend(benchmark::State& state) {
  for (auto _ : state) {
    // A new string each time, so every append starts from empty and pays for its own storage.
    std::string s;
    StringPrintf(&s, "op %ld took %d us on %s", 12345L, 678, "worker-3");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StringPrintfAppend);

}  // namespace
}  // namespace velantra

BENCHMARK_MAIN();
