// Tool runs and wall time of the disk questions a node asks most:
// GetDiskTier, GetDiskLocation and ValidateDisks on a generic Supermicro
// node of golden tool output (the fake executor counts every run). There
// is no per-process cache of dmidecode or lsblk answers; the "kept" rows
// keep what the code itself keeps between calls (disk_tiers.json and
// disk_location.json), the "fresh" rows remove those files before each call.

#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <filesystem>
#include <string>

#include "util/hal/disk_apis.h"
#include "util/hal/disk_kinds.h"
#include "util/hal/hal_flags.h"
#include "util/hal/hal_testing.h"
#include "util/hal/hardware_common.h"
#include "util/hal/platform_interface.h"
#include "util/hal/product_helper.h"
#include "util/utils/disk_location.h"
#include "util/utils/testing/fake_exec.h"

namespace velantra::hal {
namespace {

enum class Question { kTier, kLocation, kValidate };

void Ask(Question q) {
  switch (q) {
    case Question::kTier:
      benchmark::DoNotOptimize(GetDiskTier("/dev/sdb", "0:0:1:0", ""));
      break;
    case Question::kLocation:
      benchmark::DoNotOptimize(GetDiskLocation("/dev/sdb", "", "HddDisk"));
      break;
    case Question::kValidate:
      benchmark::DoNotOptimize(getPlatformInterface(GetChassisModel())->ValidateDisks());
      break;
  }
}

void BM_DiskQuestion(benchmark::State& state) {
  FLAGS_minloglevel = 3;
  const auto q = static_cast<Question>(state.range(0));
  const bool keep_files = state.range(1) == 1;
  ResetProductModelDBForTesting();
  utils::testing::FakeExecScope scope;
  testing::GoldenSupermicroNode(scope, UTILS_TESTDATA);
  for (const char* p : {"/bin/cp", "/usr/bin/mv", "chmod", "/bin/rm"}) {
    scope.exec().AnswerProgram(p, {});
  }
  scope.WriteNodeFile(kBootIdPath, "boot-1\n");
  scope.WriteNodeFile(FLAGS_database_dir + "/product_model.json", "{\"productModelId\": 326}");
  const std::string files[] = {scope.root() + GetDiskTierJsonFilePath(),
                               scope.root() + utils::kDiskLocationFile};
  Ask(q);  // the first call builds what the code keeps
  scope.exec().ClearRuns();
  int64_t calls = 0;
  for (auto _ : state) {
    if (!keep_files) {
      for (const auto& f : files) std::filesystem::remove(f);
    }
    Ask(q);
    ++calls;
  }
  int dmidecode = 0, lsblk = 0;
  for (const auto& l : scope.exec().CommandLines()) {
    dmidecode += l.find("dmidecode") != std::string::npos;
    lsblk += l.find("lsblk") != std::string::npos;
  }
  const double n = static_cast<double>(calls);
  state.counters["tool_runs_per_call"] = testing::HardwareToolRuns(scope) / n;
  state.counters["dmidecode_per_call"] = dmidecode / n;
  state.counters["lsblk_per_call"] = lsblk / n;
  static const char* const kNames[] = {"GetDiskTier", "GetDiskLocation", "ValidateDisks"};
  state.SetLabel(std::string(kNames[state.range(0)]) + (keep_files ? " kept" : " fresh"));
  ResetProductModelDBForTesting();
}
BENCHMARK(BM_DiskQuestion)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"question", "kept"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velantra::hal
