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
#include "util/hal/platform_interface.h"
#include "util/hal/product_functions.h"
#include "util/hal/product_helper.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

using utils::testing::FakeExecScope;

std::string Golden(const std::string& name) { return std::string(UTILS_TESTDATA) + "/" + name; }

void FreshNode(FakeExecScope& scope) {
  auto& exec = scope.exec();
  exec.AnswerProgram("/bin/ps", {"1"});
  exec.AnswerProgram("chown", {});
  for (const char* g : {"dmidecode_supermicro.golden", "disks.golden", "lspci.golden"}) {
    exec.LoadGolden(Golden(g));
  }
  for (const auto& [d, rota] : std::vector<std::pair<std::string, std::string>>{
           {"sda", "0"}, {"sdb", "1"}, {"sdc", "0"}, {"sdd", "1"}, {"sde", "1"},
           {"nvme0n1", "0"}}) {
    scope.WriteNodeFile("/dev/" + d, "");
    scope.WriteNodeFile("/sys/block/" + d + "/queue/rotational", rota);
  }
  scope.WriteNodeFile("/sys/block/nvme0n1/device/serial", "PHLN9123004Y1P6AGN\n");
  scope.WriteNodeFile("/sys/block/nvme0n1/device/model", "INTEL SSDPE2KE016T8\n");
  scope.WriteNodeFile("/sys/block/nvme0n1/device/firmware_rev", "VDV10131\n");
}

int ToolRuns(FakeExecScope& scope) {
  int n = 0;
  for (const auto& line : scope.exec().CommandLines()) {
    n += line.find("/bin/ps") == std::string::npos && line.find("chown") == std::string::npos;
  }
  return n;
}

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
