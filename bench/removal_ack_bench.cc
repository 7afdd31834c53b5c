// Removal acknowledgements racing on one configuration key: 1, 3, 16 and 64
// writers, each a real client of the in-process memory-mode server, run the
// acknowledgement's read-modify-CAS loop (look the key up, set its own
// component's bit, write back at the version read with the unique-data CAS,
// start over on kStale) until every writer's bit is in. Per round: the time
// until all acks are in, and the stale answers (CAS conflicts) per ack.
#include <benchmark/benchmark.h>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "latch.h"
#include "open_util/base/proto_testing.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/base/testing/tls_files_testing.h"
#include "tolvane/base/utils.h"
#include "tolvane/client/client.h"
#include "tolvane/server/server.h"
#include "tolvane/server/tasks/register_all_tasks.h"

// Measures how fast writers that collide on one key converge. The cases share one Rig, an
// in-process server with a pool of clients, built when the first case asks for it. In each round
// Reset writes a fresh configuration, then every writer runs Attempt on its own disk, a chain of
// callbacks that ends in one signal to the round's latch. The benchmark waits on that latch and
// reads the key back with AllAcked, so that a lost update fails the case instead of looking like a
// fast round. main tears the rig down after the last case.
DECLARE_string(tolvane_bind_address);
DECLARE_string(tolvane_node_ip_cn_map_json_file_name);

namespace velantra::bench {
namespace {

using configs::ClusterConfigProto;
using tolvane::ErrorProto;
using tolvane::ErrorProto_Type;
using tolvane::client::Client;
using tolvane::client::ClientInterface;
using RemovalState = ClusterConfigProto::RemovalState;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "cluster_config";
// Bounds on one round: attempts per writer and the wait for all of them.
constexpr int kMaxAttempts = 100000;
// Also the limit for each single lookup or update that Reset and AllAcked wait for.
constexpr int kRoundTimeoutSecs = 60;

// The memory-mode server and a pool of clients with sessions, for the whole
// run; torn down by main once the benchmarks are done.
class Rig {
 public:
  static Rig& Get() {
    // The initialiser runs once and sets made_ as well, so IfMade sees the rig without ever
    // building it.
    static Rig* rig = made_ = new Rig();
    return *rig;
  }
  // Null until a case asked for the rig.
  static Rig* IfMade() { return made_; }

  // The first `n` clients, made on demand.
  std::vector<std::shared_ptr<Client>> Clients(size_t n) {
    // The pool only grows: the case with 16 writers reuses the 3 clients of the case before and
    // adds 13. An empty result means that a client got no session.
    while (clients_.size() < n) {
      auto client = MakeClient();
      if (!client) return {};
      clients_.push_back(std::move(client));
    }
    return {clients_.begin(), clients_.begin() + n};
  }

  // Users go before what they use: the clients, then the server, then the event driver the server
  // was given, and last the TLS files and their directory. Callers must have dropped their own
  // client pointers by then, or those clients outlive the server.
  void Shutdown() {
    clients_.clear();
    server_.reset();
    ed_->Shutdown();
    files_.reset();
    dir_.reset();
  }

 private:
  Rig() {
    // Drops INFO and WARNING lines for the rest of the process. The flags here are set before the
    // server and the first client are made.
    FLAGS_minloglevel = 2;
    tolvane::FLAGS_tolvane_in_test_mode = true;
    FLAGS_tolvane_client_disable_crash_signal = true;
    dir_ = std::make_unique<storage::TempDir>();
    files_ = std::make_unique<tolvane::testing::TlsFiles>(dir_->path());
    files_->Issue("node", "node.tolvane.test");
    tolvane::testing::UseClientCredentials(dir_->path(), "node");
    FLAGS_tolvane_bind_address = "127.0.0.1";
    FLAGS_tolvane_node_ip_cn_map_json_file_name = dir_->File("none");
    ed_ = std::make_shared<thread::EventDriver>(4, "removal_ack_bench");
    auto config = std::make_shared<configs::NodeConfigProto>();
    config->set_tolvane_grpc_port(0);
    tolvane::server::TolvaneServer::Options options;
    tolvane::server::SetDefaultTaskComponents(&options.components);
    options.tasks = tolvane::server::MakeAllTasksRegistry();
    server_ = std::make_unique<tolvane::server::TolvaneServer>(ed_, config, nullptr, true,
                                                               std::move(options));
  }

  static std::shared_ptr<Client> MakeClient() {
    // Shared with the callback, which may still run after the wait below has given up and
    // returned.
    auto established = std::make_shared<std::promise<int64_t>>();
    auto once = std::make_shared<std::atomic<bool>>(false);
    ClientInterface::Params params;
    params.session_established_cb = [established, once](int64_t id) {
      // Only the first call sets the promise, as a second set_value would throw.
      if (!once->exchange(true)) established->set_value(id);
    };
    auto client = std::make_shared<Client>(params, true);
    client->Start();
    auto future = established->get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return nullptr;
    return client;
  }

  std::unique_ptr<storage::TempDir> dir_;
  std::unique_ptr<tolvane::testing::TlsFiles> files_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::unique_ptr<tolvane::server::TolvaneServer> server_;
  std::vector<std::shared_ptr<Client>> clients_;
  static inline Rig* made_ = nullptr;
};

// A configuration of 100 nodes with one disk marked for removal per writer.
std::string FreshConfig(int writers) {
  ClusterConfigProto config;
  config.set_cluster_id(11);
  config.set_cluster_incarnation_id(22);
  config.add_storage_tier_vec()->set_name("SSD");
  for (int i = 0; i < 100; ++i) {
    auto* node = config.add_node_vec();
    node->set_id(i + 1);
    node->set_ip("10.1.0." + std::to_string(i + 1));
  }
  // Disk i sits at index i, which is how writer i finds it. No ack bit is set here, so each writer
  // has one to add.
  for (int i = 0; i < writers; ++i) {
    auto* disk = config.add_disk_vec();
    disk->set_id(i);
    disk->set_tier("SSD");
    disk->set_max_capacity_bytes(int64_t{1} << 40);
    disk->mutable_removal_state()->set_status(RemovalState::kMarkedForRemoval);
  }
  proto_testing::FillRequired(&config);
  return config.SerializeAsString();
}

template <typename T>
T Wait(std::future<T> f, T otherwise) {
  return f.wait_for(std::chrono::seconds(kRoundTimeoutSecs)) == std::future_status::ready ? f.get()
                                                                                     : otherwise;
}

// Puts a fresh configuration in place, whatever version the key is at.
bool Reset(Client* client, int writers) {
  auto looked = std::make_shared<std::promise<int64_t>>();
  client->LookupKey(kKey, [looked](ErrorProto_Type e, ClientInterface::Value, int64_t version) {
    // -1 stands for a lookup answered with an error and is passed on as the version to write at.
    // -2 below means no answer in time and ends the reset.
    looked->set_value(e == ErrorProto::kNoError ? version : -1);
  });
  const int64_t version = Wait(looked->get_future(), int64_t{-2});
  if (version == -2) return false;
  auto written = std::make_shared<std::promise<ErrorProto_Type>>();
  client->UpdateKey(kKey, ZeroCopyBuffer::FromString(FreshConfig(writers)), version,
                    [written](ErrorProto_Type e) { written->set_value(e); },
                    ClientInterface::kPlainCAS);
  return Wait(written->get_future(), ErrorProto::kTimeout) == ErrorProto::kNoError;
}

// State of one round, held by shared pointer because callbacks can outlast a round that timed out.
// The counters are atomic as the writers' callbacks may run at the same time.
struct Round {
  Latch done;
  std::atomic<int64_t> stale{0};
  std::atomic<int64_t> attempts{0};
  std::atomic<int64_t> failures{0};
};

// One writer's acknowledgement of disk `index`, retried on kStale.
void Attempt(std::shared_ptr<Client> client, int index, std::shared_ptr<Round> round,
             int attempt) {
  // Every way out of the chain signals exactly once, this one too; otherwise the latch would hold
  // the round until its timeout. The failure is counted before the signal, so the waiting thread
  // sees it.
  if (attempt >= kMaxAttempts) {
    ++round->failures;
    round->done.Signal();
    return;
  }
  // A writer that ends below the limit has one attempt more than it has stale answers. If 3
  // writers move in lockstep, 2 lose the first write and 1 the second: 3 stale answers and 6
  // attempts, or 1 and 2 per ack.
  ++round->attempts;
  client->LookupKey(kKey, [client, index, round, attempt](
                              ErrorProto_Type e, ClientInterface::Value value, int64_t version) {
    ClusterConfigProto config;
    if (e != ErrorProto::kNoError || !value || !config.ParseFromString(value->ToString()) ||
        index >= config.disk_vec_size()) {
      ++round->failures;
      round->done.Signal();
      return;
    }
    RemovalState* state = config.mutable_disk_vec(index)->mutable_removal_state();
    if (state->ack() & RemovalState::kTolvane) {
      round->done.Signal();
      return;
    }
    // Or-ed in, so that bits already in this disk's ack stay.
    state->set_ack(state->ack() | RemovalState::kTolvane);
    // The version is the one read together with this configuration, so the write is refused if
    // another writer got in between.
    client->UpdateKey(
        kKey, ZeroCopyBuffer::FromString(config.SerializeAsString()), version,
        [client, index, round, attempt](ErrorProto_Type e) {
          if (e == ErrorProto::kStale) {
            ++round->stale;
            // Starts over from the lookup. Writing the old configuration at a newer version would
            // erase the bits that others have set since.
            Attempt(client, index, round, attempt + 1);
            return;
          }
          // Other errors are not retried: the writer counts as failed and the case is skipped with
          // an error.
          if (e != ErrorProto::kNoError) ++round->failures;
          round->done.Signal();
        },
        ClientInterface::kUniqueDataCAS);
  });
}

// Every disk acknowledged in what the key now holds.
bool AllAcked(Client* client, int writers) {
  auto got = std::make_shared<std::promise<std::string>>();
  client->LookupKey(kKey, [got](ErrorProto_Type, ClientInterface::Value v, int64_t) {
    // A failed or late read yields an empty string and so no disks, which cannot match the writer
    // count, and the answer is false.
    got->set_value(v ? v->ToString() : std::string());
  });
  ClusterConfigProto config;
  if (!config.ParseFromString(Wait(got->get_future(), std::string()))) return false;
  if (config.disk_vec_size() != writers) return false;
  for (const auto& disk : config.disk_vec()) {
    if (!(disk.removal_state().ack() & RemovalState::kTolvane)) return false;
  }
  return true;
}

void BM_RemovalAckConvergence(benchmark::State& state) {
  const int writers = static_cast<int>(state.range(0));
  // Server and sessions are set up here, ahead of the loop, so no round pays for them.
  auto clients = Rig::Get().Clients(writers);
  if (clients.empty()) return state.SkipWithError("no sessions");
  int64_t stale = 0, attempts = 0;
  std::vector<double> msecs;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Reset(clients[0].get(), writers)) return state.SkipWithError("reset failed");
    auto round = std::make_shared<Round>();
    // The count must be in place before the first Attempt, whose callbacks may signal at once.
    round->done.Reset(writers);
    state.ResumeTiming();
    const auto start = Clock::now();
    for (int i = 0; i < writers; ++i) Attempt(clients[i], i, round, 0);
    if (!round->done.Wait(std::chrono::seconds(kRoundTimeoutSecs))) {
      return state.SkipWithError("round did not converge in time");
    }
    // Taken from the round's own clock readings, since the framework reports only a mean and the
    // counters below need the median and the maximum.
    msecs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state.PauseTiming();
    if (round->failures.load() > 0) return state.SkipWithError("a writer failed");
    if (!AllAcked(clients[0].get(), writers)) return state.SkipWithError("an ack was lost");
    stale += round->stale.load();
    attempts += round->attempts.load();
    state.ResumeTiming();
  }
  std::sort(msecs.begin(), msecs.end());
  const double acks = static_cast<double>(state.iterations()) * writers;
  state.counters["stale_per_ack"] = static_cast<double>(stale) / acks;
  state.counters["attempts_per_ack"] = static_cast<double>(attempts) / acks;
  // For an even number of rounds this is the upper of the two middle values: with 20 rounds index
  // 10, the 11th smallest.
  state.counters["p50_ms"] = msecs[msecs.size() / 2];
  state.counters["max_ms"] = msecs.back();
  state.SetItemsProcessed(state.iterations() * writers);
}
// One writer: the uncontended cost of an ack, for scale.
BENCHMARK(BM_RemovalAckConvergence)->ArgName("writers")->Arg(1)->Iterations(20)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemovalAckConvergence)->ArgName("writers")->Arg(3)->Iterations(20)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemovalAckConvergence)->ArgName("writers")->Arg(16)->Iterations(8)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// Four rounds give 256 acks, but p50_ms is then the third smallest of only four times.
BENCHMARK(BM_RemovalAckConvergence)->ArgName("writers")->Arg(64)->Iterations(4)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // IfMade and not Get, which would build a server here if a filter had left no case to run.
  velantra::bench::ShutDownAndExit(velantra::bench::Rig::IfMade(), 0);
}
