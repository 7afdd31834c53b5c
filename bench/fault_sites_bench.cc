// Cost of evaluating a fault site: with the framework off (the production
// case), and on with unchanged settings, for a quiet and an armed site, a
// per-entity decision and a term rule that fires one time in ten.
#include <benchmark/benchmark.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/thread/fault_injection_parser.h"
#include "open_util/thread/fault_site_registry.h"

namespace velantra::thread {
namespace {

// The static local runs its initializer once, and benchmark threads that arrive meanwhile block
// until it has finished. All benchmarks can therefore call this first, in any order and from
// several threads, without registering the sites twice.
void Setup() {
  static const bool done = [] {
    FLAGS_minloglevel = 3;
    FLAGS_crash_injector_enabled = true;
    ModuleInitializer_open_util_thread_crash_injector();
    ModuleInitializer_open_util_thread_fault_injection_parser();
    gflags::SetCommandLineOption("error_injection_setting", "RESET");
    FaultSiteRegistry::InsertFaultSiteToMap(FaultSiteType::kErrorSite, "bench", "quiet", 0, 0, 0);
    // Differs from the quiet site only in the first number, 0.5 in place of 0.
    FaultSiteRegistry::InsertFaultSiteToMap(FaultSiteType::kErrorSite, "bench", "armed", 0.5, 0,
                                            0);
    FaultSiteRegistry::InsertFaultSiteToMap(FaultSiteType::kErrorSite, "bench", "rule", 0, 0, 0);
    FaultSiteRegistry::SetFaultSiteSpec(FaultSiteType::kErrorSite, "bench", "rule",
                                        "10%return");
    return true;
  }();
  (void)done;
}

// Setup has to come first, because its first run turns the flag on. Only thread 0 switches it: the
// library holds all threads at the start and end of the timed loop, so both writes fall outside
// the measurement.
void BM_ShouldInjectFault_FrameworkOff(benchmark::State& state) {
  Setup();
  if (state.thread_index() == 0) FLAGS_crash_injector_enabled = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FaultSiteRegistry::ShouldInjectFault(FaultSiteType::kErrorSite, "bench", "armed"));
  }
  // Setup does its work only once per process, so without this line the benchmarks that run later
  // would measure the disabled framework too.
  if (state.thread_index() == 0) FLAGS_crash_injector_enabled = true;
}
BENCHMARK(BM_ShouldInjectFault_FrameworkOff)->Threads(1)->Threads(4);

void BM_ShouldInjectFault(benchmark::State& state, const char* site) {
  Setup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FaultSiteRegistry::ShouldInjectFault(FaultSiteType::kErrorSite, "bench", site));
  }
}
BENCHMARK_CAPTURE(BM_ShouldInjectFault, quiet, "quiet")->Threads(1)->Threads(4);
BENCHMARK_CAPTURE(BM_ShouldInjectFault, armed, "armed")->Threads(1)->Threads(4);
BENCHMARK_CAPTURE(BM_ShouldInjectFault, rule, "rule")->Threads(1);

void BM_ShouldInjectErrorForEntity(benchmark::State& state) {
  Setup();
  int64_t id = 0;
  for (auto _ : state) {
    // The id goes 1, 2, 3 and so on, so each iteration asks about an entity not asked about before
    // in this run.
    benchmark::DoNotOptimize(FaultSiteRegistry::ShouldInjectErrorForEntity("bench", "armed", ++id));
  }
}
BENCHMARK(BM_ShouldInjectErrorForEntity)->Threads(1);

}  // namespace
}  // namespace velantra::thread

BENCHMARK_MAIN();
