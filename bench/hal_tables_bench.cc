// The hardware model tables: reading product_model_db.json of the whole
// built-in catalogue with our reader beside `jq -c .` of the same file
// (through bench/paired.h, A B A B, median ratio; jq pays a process start
// per read, as a node script calling it would), the chassis start-up step,
// the whole start-up in a fresh process, and a lookup by product model
// number.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <glog/logging.h>

#include "paired.h"

#include "util/hal/chassis_models.h"
#include "util/hal/hal_startup.h"
#include "util/hal/product_helper.h"
#include "util/hal/product_models.h"
#include "util/utils/file_util.h"

namespace velantra::hal {
namespace {

// The catalogue written to a scratch directory, removed with the last side
// that holds it.
struct ScratchCatalogue {
  ScratchCatalogue() {
    char d[] = "/tmp/hal_bench_XXXXXX";
    if (!::mkdtemp(d)) std::abort();
    dir = d;
    path = dir + "/product_model_db.json";
    std::ofstream(path) << KProductModelDB.ToJson().Write();
  }
  ~ScratchCatalogue() { std::filesystem::remove_all(dir); }
  std::string dir, path;
};

std::pair<bench::Side, bench::Side> ReadPairing() {
  auto scratch = std::make_shared<ScratchCatalogue>();
  const std::string path = scratch->path;
  bench::Side ours = [path, scratch] {
    auto [value, err] = utils::ReadJsonFile(path);
    ProductModelDB db;
    if (err || db.FromJson(value) || db.ProductModelVec.size() != 153) std::abort();
    return int64_t{1};
  };
  bench::Side peer = [path] {
    std::fflush(stdout);  // the child must not print our buffered lines again
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
      ::execlp("jq", "jq", "-c", ".", path.c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return int64_t{1};
  };
  return {std::move(ours), std::move(peer)};
}

VELANTRA_PAIRING("product_model_db.json of the full catalogue read / jq -c .", "read", [] {
  FLAGS_minloglevel = 1;
  return ReadPairing();
});

void BM_ChassisStartupStep(benchmark::State& state) {
  FLAGS_minloglevel = 3;
  for (auto _ : state) {
    std::unordered_map<std::string, ChassisModelInfoDef> map;
    CheckAndIndexChassisModels(kAllChassisModelInfoDefs, map);
    benchmark::DoNotOptimize(map.size());
  }
}
BENCHMARK(BM_ChassisStartupStep);

// The start-up runs once per process: each iteration forks a child that
// times its own first InitHal() and hands the nanoseconds back.
void BM_FirstStartupInFreshProcess(benchmark::State& state) {
  FLAGS_minloglevel = 3;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      const auto start = std::chrono::steady_clock::now();
      InitHal();
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      const bool ok = ::write(fds[1], &ns, sizeof(ns)) == static_cast<ssize_t>(sizeof(ns));
      ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    int64_t ns = -1;
    const bool got = ::read(fds[0], &ns, sizeof(ns)) == static_cast<ssize_t>(sizeof(ns));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
}
BENCHMARK(BM_FirstStartupInFreshProcess)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_LookupLastRow(benchmark::State& state) {
  FLAGS_minloglevel = 3;
  GetProductModelDB();
  for (auto _ : state) benchmark::DoNotOptimize(GetProductModelDef(122));
}
BENCHMARK(BM_LookupLastRow);

}  // namespace
}  // namespace velantra::hal

VELANTRA_PAIRED_MAIN();
