// What selecting a platform costs (a fresh instance per call, built-in
// table or the unknown fallback), and the virtual tier lookup with the
// tier file kept for the boot beside the same lookup rebuilding it each
// time (lsblk through the fake executor; its runs are counted).

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <filesystem>
#include <string>

#include "util/hal/disk_kinds.h"
#include "util/hal/hardware_common.h"
#include "util/hal/platform_interface.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

void BM_Selection(benchmark::State& state) {
  FLAGS_minloglevel = 3;
  const std::string name = state.range(0) == 0 ? "VirtualCluster" : "NoSuchChassisModel";
  for (auto _ : state) benchmark::DoNotOptimize(getPlatformInterface(name));
}
BENCHMARK(BM_Selection)->Arg(0)->Arg(1);

void BM_VirtualDiskTier(benchmark::State& state) {
  FLAGS_minloglevel = 3;
  const bool keep_file = state.range(0) == 1;
  utils::testing::FakeExecScope scope;
  scope.exec().LoadGolden(HAL_TESTDATA "/lsblk_vm.golden");
  scope.exec().AnswerProgram("chown", {});
  scope.WriteNodeFile(kBootIdPath, "boot-1\n");
  scope.WriteNodeFile("/home/velantra/data/kavix/.keep", "");
  const std::string file = scope.root() + GetDiskTierJsonFilePath();
  int64_t lookups = 0;
  for (auto _ : state) {
    if (!keep_file) std::filesystem::remove(file);
    benchmark::DoNotOptimize(getDiskTierVirtual("/dev/vdc", "", {"/"}));
    ++lookups;
  }
  int runs = 0;
  for (const auto& l : scope.exec().CommandLines()) runs += l.find("lsblk") != std::string::npos;
  state.counters["lsblk_runs_per_lookup"] = static_cast<double>(runs) / static_cast<double>(lookups);
}
BENCHMARK(BM_VirtualDiskTier)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velantra::hal
