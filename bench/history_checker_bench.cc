// Checker throughput: random linearizable histories of 5 clients (2% of
// the writes without an outcome), checked whole. Items are ops.
#include <benchmark/benchmark.h>

#include "tolvane/qa/history/history.h"
#include "tolvane/qa/history/history_testing.h"

namespace velantra::tolvane::qa {
namespace {

void BM_KeysOneRegister(benchmark::State& st) {
  History h = history_testing::Generate(static_cast<int>(st.range(0)), 5, {"k"}, 1).history;
  for (auto _ : st) {
    CheckReport r = CheckLinearizable(h);
    if (!r.ok()) st.SkipWithError(r.ToString().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(h.size()));
}
BENCHMARK(BM_KeysOneRegister)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Three registers and a counter key, whose unknown increments never die.
void BM_KeysWithCounter(benchmark::State& st) {
  History h = history_testing::Generate(static_cast<int>(st.range(0)), 5, {"a", "b", "c", "counter"}, 1).history;
  for (auto _ : st) {
    CheckReport r = CheckLinearizable(h);
    if (!r.ok()) st.SkipWithError(r.ToString().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(h.size()));
}
BENCHMARK(BM_KeysWithCounter)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_Lock(benchmark::State& st) {
  History h = history_testing::GenerateLockHistory(static_cast<int>(st.range(0)), 5, 1);
  for (auto _ : st) {
    CheckReport r = CheckLinearizable(h);
    if (!r.ok()) st.SkipWithError(r.ToString().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(h.size()));
}
BENCHMARK(BM_Lock)->Arg(4'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velantra::tolvane::qa
