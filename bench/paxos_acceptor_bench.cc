// Paxos acceptor over its durable maps: Accept-to-reply and MarkChosen
// latency with fsyncs and bytes written per chosen instance (counted
// through the log's file-operations seam), start-up time against the
// number of stored instances, and catch-up throughput from a peer.
//
// Runs in --paxos_acceptor_bench_dir (default: the current directory);
// tmpfs figures mean nothing.
#include <benchmark/benchmark.h>
#include <gflags/gflags.h>

#include <atomic>
#include <chrono>

#include "open_util/storage/storage_testing.h"
#include "tolvane/server/paxos/acceptor/acceptor_testing.h"

// Measures acceptor nodes that keep their state in directories under this flag's path: choosing
// values, starting on a filled store, and pulling a store from another node. Each benchmark clears
// its directory first, keeps its nodes in an inner scope, and removes the tree only after that
// scope has destroyed them. The choosing benchmark installs a counting file layer before it builds
// its node and reports the counters' growth over the loop. The other two fill their stores before
// the loop starts. Values go in from instance 2 upward, one instance at a time.
DEFINE_string(paxos_acceptor_bench_dir, ".", "Where the benchmark files go.");

namespace velantra::tolvane::server_paxos::acceptor {
namespace {

using testing::AcceptorNode;
using testing::MakePaxosValue;
using testing::PeerTable;
using testing::Proposal;
using testing::Range;

// Counts each call and passes it on to the real operations, so the disk work still takes place. A
// call is counted before its outcome is known, failures included. The counters are atomic, so they
// stay exact if the log does its file work on other threads.
class CountingFileOperations : public storage::WALFileOperations {
 public:
  int Fdatasync(int fd, const std::string& path) override {
    ++syncs;
    return WALFileOperations::Fdatasync(fd, path);
  }
  int Fsync(int fd, const std::string& path) override {
    ++syncs;
    return WALFileOperations::Fsync(fd, path);
  }
  std::pair<bool, int64_t> Write(int fd, const ZeroCopyBuffer& data, int64_t offset) override {
    // Adds the size asked for, not the size the write reports back.
    bytes += data.size();
    return WALFileOperations::Write(fd, data, offset);
  }
  std::atomic<int64_t> syncs{0};
  std::atomic<int64_t> bytes{0};
};

// Clears what an interrupted run may have left, which a node would otherwise find as its stored
// state. The directory itself is not created here.
std::string Dir(const char* name) {
  const std::string d = FLAGS_paxos_acceptor_bench_dir + "/" + name;
  storage::TempDir::RemoveTree(d);
  return d;
}

// Accept then MarkChosen of one value per iteration, as the master would.
void BM_ChooseValue(benchmark::State& state) {
  auto ops = std::make_shared<CountingFileOperations>();
  // Installed before the node exists, so that the log it opens can pick up the counting layer.
  Acceptor::SetWalFileOperationsForTest(ops);
  const std::string dir = Dir("paxos_acceptor_bench_choose");
  {
    AcceptorNode n(dir, 1, std::make_shared<PeerTable>());
    n.Start(true);
    auto value = MakePaxosValue(PaxosValueHeader::kClientValue,
                                std::string(static_cast<size_t>(state.range(0)), 'v'));
    // Computed once outside the loop: MarkChosen names the value by this checksum instead of
    // carrying it again, and hashing 1 MiB each time would distort the latency.
    const std::string sha = value->Sha1Checksum();
    int64_t instance = 1;
    // The baselines are taken after `Start`, which keeps the node's own start-up writes out of the
    // per-instance figures.
    const int64_t syncs0 = ops->syncs.load();
    const int64_t bytes0 = ops->bytes.load();
    for (auto _ : state) {
      // Incremented before use, so the first round works on instance 2 with Range(1, 1), and
      // instance 5 goes with Range(1, 4): everything below the current instance was chosen in
      // earlier rounds.
      ++instance;
      AcceptResult ar;
      n.Accept(1, Proposal(1, 1), instance, Range(1, instance - 1), value, &ar);
      MarkChosenResult mr;
      n.MarkChosen(1, Proposal(1, 1), instance, Range(1, instance - 1), sha, &mr);
    }
    // `instance` started at 1, so after 300 rounds it is 301 and 300 values were chosen.
    const double chosen = static_cast<double>(instance - 1);
    state.counters["fsyncs_per_instance"] = (ops->syncs.load() - syncs0) / chosen;
    state.counters["bytes_written_per_instance"] = (ops->bytes.load() - bytes0) / chosen;
  }
  // Done once the node is gone, so the benchmarks that follow do not run on this counter.
  Acceptor::SetWalFileOperationsForTest(nullptr);
  storage::TempDir::RemoveTree(dir);
}
BENCHMARK(BM_ChooseValue)->Arg(256)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

// Start-up (log replay and the rebuild of the instance range).
void BM_StartUp(benchmark::State& state) {
  const std::string dir = Dir("paxos_acceptor_bench_startup");
  {
    AcceptorNode n(dir, 1, std::make_shared<PeerTable>());
    n.Start(true);
    auto value = MakePaxosValue(PaxosValueHeader::kClientValue, std::string(256, 'v'));
    // An argument of 1000 fills instances 2 to 1000, which is 999 calls, all untimed.
    for (int64_t i = 2; i <= state.range(0); ++i) n.Choose(1, Proposal(1, 1), i, value);
    // The loop needs a stopped node with a full store, so that each `Start` has the whole log to
    // go through.
    n.Stop();
    for (auto _ : state) {
      n.Start(false);
      // The stop falls inside the timed loop, so the figure is for a start and a stop together.
      n.Stop();
    }
  }
  storage::TempDir::RemoveTree(dir);
}
BENCHMARK(BM_StartUp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A lagging acceptor pulls every instance from a peer.
void BM_Catchup(benchmark::State& state) {
  const std::string dir = Dir("paxos_acceptor_bench_catchup");
  PaxosUtils::MaybeCreateDir(dir);
  // Source and lagging nodes are given this same table, unlike the other benchmarks' nodes, which
  // each get a table of their own.
  auto peers = std::make_shared<PeerTable>();
  {
    AcceptorNode source(dir + "/a", 1, peers);
    source.Start(true);
    const int64_t n = state.range(0);
    auto value = MakePaxosValue(PaxosValueHeader::kClientValue, std::string(4096, 'v'));
    for (int64_t i = 2; i <= n; ++i) source.Choose(1, Proposal(1, 1), i, value);
    source.ServePeers();
    int64_t round = 0;
    for (auto _ : state) {
      // A new directory each round (b0, then b1) makes every lagging node begin with nothing; a
      // reused one would already hold the instances.
      AcceptorNode lag(dir + "/b" + std::to_string(round++), 2, peers);
      lag.Start(false);
      // The clock starts after the node is up, so its construction and start-up are left out.
      auto t0 = std::chrono::steady_clock::now();
      lag.acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, n)), n);
      testing::Eventually([&] { return lag.State().instance_range().max_chosen_instance() == n; },
                          600000);
      // Manual timing reports just this span; `Stop` below is not included.
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      lag.Stop();
    }
    // Counts the values' payload only: 2000 * 4096 = 8,192,000 bytes a round.
    state.SetBytesProcessed(state.iterations() * n * 4096);
  }
  storage::TempDir::RemoveTree(dir);
}
BENCHMARK(BM_Catchup)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace velantra::tolvane::server_paxos::acceptor
