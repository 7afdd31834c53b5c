// The first product model question on a fresh node (golden tool output
// through the fake executor; the tool runs are counted), and a disk
// location query as it is (the id file and the baseboard read for each of
// its two chassis questions) beside the same platform calls with the
// chassis model already known, which is what a cached baseboard record
// would give.

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <string>
#include <utility>
#include <vector>

#include "util/hal/disk_apis.h"
#include "util/hal/hal_testing.h"
#include "util/hal/platform_interface.h"
#include "util/hal/product_functions.h"
#include "util/hal/product_helper.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

void FreshNode(FakeExecScope& scope) { testing::GoldenSupermicroNode(scope, UTILS_TESTDATA); }
int ToolRuns(FakeExecScope& scope) { return testing::HardwareToolRuns(scope); }

void BM_FirstProductModelQuestion(benchmark::State& state) {
  FLAGS_minloglevel = 3;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      FakeExecScope scope;
      FreshNode(scope);
      ResetProductModelDBForTesting();
      state.ResumeTiming();
      benchmark::DoNotOptimize(GetCurrentProductModel());
      state.PauseTiming();
      runs = ToolRuns(scope);
    }
    state.ResumeTiming();
  }
  state.counters["tool_runs"] = runs;
}
BENCHMARK(BM_FirstProductModelQuestion)->Unit(benchmark::kMillisecond);

// The node's id file names a Supermicro row; the disk's facts are golden.
void BM_DiskLocation(benchmark::State& state) {
  FLAGS_minloglevel = 3;
  const bool chassis_known = state.range(0) == 1;
  FakeExecScope scope;
  FreshNode(scope);
  ResetProductModelDBForTesting();
  scope.WriteNodeFile("/home/velantra/data/kavix/product_model.json", "{\"productModelId\": 91}");
  const std::string model = GetChassisModel();
  scope.exec().ClearRuns();
  int64_t queries = 0;
  for (auto _ : state) {
    if (chassis_known) {
      const std::string type = getDiskType(model, "/dev/sdb", "0:0:1:0", "ST4000NM0025");
      benchmark::DoNotOptimize(getDiskLocation(model, "/dev/sdb", "ZC1ABCDE", type));
    } else {
      const std::string type = GetDiskType("/dev/sdb", "0:0:1:0", "ST4000NM0025");
      benchmark::DoNotOptimize(GetDiskLocation("/dev/sdb", "ZC1ABCDE", type));
    }
    ++queries;
  }
  state.counters["tool_runs_per_query"] =
      queries ? static_cast<double>(ToolRuns(scope)) / static_cast<double>(queries) : 0;
}
BENCHMARK(BM_DiskLocation)->Arg(0)->Arg(1)->ArgNames({"chassis_known"});

}  // namespace
}  // namespace velantra::hal
