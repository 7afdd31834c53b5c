// Cost of calling a closure through the move-only and the copyable wrappers.
#include <functional>

#include <benchmark/benchmark.h>

#include "open_util/base/folly_function.h"

static void BM_MoveOnlyFunctionCall(benchmark::State& state) {
  int64_t n = 0;
  folly::Function<void()> fn = [&n] { ++n; };
  for (auto _ : state) {
    fn();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_MoveOnlyFunctionCall);

static void BM_StdFunctionCall(benchmark::State& state) {
  int64_t n = 0;
  std::function<void()> fn = [&n] { ++n; };
  for (auto _ : state) {
    fn();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_StdFunctionCall);

BENCHMARK_MAIN();
