// Three Paxos replicas in one process over loopback SunRPC, each a whole
// PaxosController on its own data directory (fsync on): values chosen per
// second and submit-to-chosen latency (p50, p99) on the master, one value
// in flight at a time, at 100 B and 64 KiB.
//
// Runs in --paxos_controller_bench_dir (default: the current directory);
// tmpfs figures mean nothing.
#include <benchmark/benchmark.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <sys/statfs.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "open_util/storage/storage_testing.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/paxos_controller_testing.h"

DEFINE_string(paxos_controller_bench_dir, ".", "Where the replicas' directories go.");

namespace velantra::tolvane::server_paxos::testing {
namespace {

double PercentileUs(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min<size_t>(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

void BM_SubmitChosen3Nodes(benchmark::State& state) {
  const std::string dir =
      FLAGS_paxos_controller_bench_dir + "/paxos_controller_bench." + std::to_string(getpid());
  storage::TempDir::RemoveTree(dir);
  PaxosUtils::MaybeCreateDir(dir);
  {
    ControllerCluster cluster(3, dir);
    cluster.StartAll();
    ControllerNode* master = cluster.WaitForMaster();
    CHECK(master) << "no master";
    const std::string bytes(static_cast<size_t>(state.range(0)), 'v');
    std::vector<double> latencies_us;
    int64_t last = -1;
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      last = master->Submit(bytes);
      latencies_us.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
              .count());
    }
    CHECK(cluster.AllRead(last, bytes)) << "last value not on every replica";
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
    state.counters["p50_us"] = PercentileUs(latencies_us, 0.5);
    state.counters["p99_us"] = PercentileUs(latencies_us, 0.99);
  }
  storage::TempDir::RemoveTree(dir);
}
BENCHMARK(BM_SubmitChosen3Nodes)
    ->Arg(100)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300)
    ->UseRealTime();

}  // namespace
}  // namespace velantra::tolvane::server_paxos::testing

int main(int argc, char** argv) {
  // Ours first, leaving the benchmark library's flags in place for it.
  gflags::AllowCommandLineReparsing();
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  benchmark::Initialize(&argc, argv);
  google::InitGoogleLogging(argv[0]);
  FLAGS_minloglevel = 1;
  struct statfs st;
  const bool tmpfs = statfs(FLAGS_paxos_controller_bench_dir.c_str(), &st) == 0 &&
                     static_cast<uint64_t>(st.f_type) == 0x01021994;
  printf("replica directories in %s%s\n", FLAGS_paxos_controller_bench_dir.c_str(),
         tmpfs ? " (tmpfs: figures mean nothing)" : "");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
