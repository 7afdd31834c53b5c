// Address changes at 100 nodes: 100 real address managers in one process,
// each serving its peers over SunRPC on 127.0.0.1, all handed each new
// cluster configuration version at once. A version moves k nodes to another
// port (each node has two listeners; the one it left answers probes as
// another node, as a restarted process elsewhere would). Per version: the
// probes sent by all managers, the time the exclusive update operation of
// each manager stays taken (mean and max over the managers), and the time
// until every manager's map has the moved nodes.
//
// The moved nodes are always among the first 10, so the cached peer
// connections stay bounded (every manager keeps one per endpoint it probed).
#include <benchmark/benchmark.h>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "configs/cluster_config.h"
#include "latch.h"
#include "open_util/base/proto_testing.h"
#include "open_util/net/sunrpc_testing.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/address_manager/address_manager.h"
#include "tolvane/server/address_manager/address_manager_testing.h"
#include "tolvane/server/address_manager/ops.h"

namespace velantra::bench {
namespace {

using tolvane::server::AddressManager;
using tolvane::server::AddressManagerRpcService;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 100;
constexpr int kMaxMoved = 10;
constexpr int kVersionTimeoutSecs = 120;

std::atomic<int64_t> g_probes{0};

// An update operation that only calls `ran` once it holds the update lock.
class MarkOp : public AddressManager::LocalStateUpdaterBaseOp {
 public:
  MarkOp(std::shared_ptr<const Context> context, AddressManager* owner, std::function<void()> ran)
      : LocalStateUpdaterBaseOp(std::move(context), owner), ran_(std::move(ran)) {}

 private:
  void StartWork() override {
    ran_();
    FinishCb()();
  }

  const std::function<void()> ran_;
};

// Exposes the one-at-a-time update operation, to time how long it is taken.
class TimedAddressManager : public AddressManager {
 public:
  using AddressManager::AddressManager;
  // Queues an operation that only calls `ran`: it runs once the update
  // operations queued before it are done. On the runner.
  void Mark(std::function<void()> ran) {
    if (!mark_context_) {
      mark_context_ = std::make_shared<misc::BaseOp::Context>();
      mark_context_->runner = cr_;
      // Holds each operation until it finishes.
      mark_context_->active_op_set_mutator = marks_.FetchMutator();
    }
    StartUpdateOp(std::make_shared<MarkOp>(mark_context_, this, std::move(ran)));
  }

 private:
  misc::BaseOp::ActiveOpSet marks_;
  std::shared_ptr<misc::BaseOp::Context> mark_context_;
};

// The node's server as the manager sees it, with a node configuration whose
// port the benchmark moves.
class NodeController : public tolvane::server::testing::FakeAddressManagerController {
 public:
  using FakeAddressManagerController::FakeAddressManagerController;
  std::shared_ptr<const configs::NodeConfigProto> node_config() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return config_;
  }
  void SetPort(int port) {
    auto config = std::make_shared<configs::NodeConfigProto>();
    config->set_tolvane_port(port);
    std::lock_guard<std::mutex> lock(mu_);
    config_ = std::move(config);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const configs::NodeConfigProto> config_;
};

// One listener of a node: the node's manager while active; otherwise
// someone else, who answers probes with another node id.
class Listener : public AddressManagerRpcService {
 public:
  explicit Listener(std::shared_ptr<AddressManager> manager) : manager_(std::move(manager)) {}
  std::atomic<bool> active{false};

  void FetchIpInfo(google::protobuf::RpcController* c, const tolvane::server::FetchIpInfoArg* a,
                   tolvane::server::FetchIpInfoResult* r, google::protobuf::Closure* d) override {
    manager_->FetchIpInfo(c, a, r, d);
  }
  void PushIpInfo(google::protobuf::RpcController* c, const tolvane::server::PushIpInfoArg* a,
                  tolvane::server::PushIpInfoResult* r, google::protobuf::Closure* d) override {
    manager_->PushIpInfo(c, a, r, d);
  }
  void Probe(google::protobuf::RpcController* c, const tolvane::server::ProbeArg* a,
             tolvane::server::ProbeResult* r, google::protobuf::Closure* d) override {
    ++g_probes;
    if (active.load()) return manager_->Probe(c, a, r, d);
    r->set_node_id(-1);
    d->Run();
  }

 private:
  std::shared_ptr<AddressManager> manager_;
};

struct Node {
  int64_t id = 0;
  std::unique_ptr<NodeController> controller;
  std::shared_ptr<thread::ClosureRunner> cr;
  std::shared_ptr<TimedAddressManager> manager;
  std::shared_ptr<Listener> listeners[2];
  std::unique_ptr<net::testing::ProtoRpcSunRpcLoopbackServer> servers[2];
  int active = 0;
  int port() const { return servers[active]->port(); }
};

class Rig {
 public:
  static Rig& Get() {
    static Rig* rig = made_ = new Rig();
    return *rig;
  }
  // Null until a case asked for the rig.
  static Rig* IfMade() { return made_; }

  struct VersionStats {
    bool ok = false;
    double wall_ms = 0;
    double mean_hold_ms = 0;
    double max_hold_ms = 0;
    int64_t probes = 0;
    int64_t probes_start = 0;
  };

  // Moves nodes 1..moved to their other listener and hands every manager the
  // configuration version that says so.
  VersionStats MoveAndPublish(int moved) {
    for (int i = 0; i < moved; ++i) {
      Node& node = *nodes_[i];
      node.listeners[node.active]->active = false;
      node.active ^= 1;
      node.listeners[node.active]->active = true;
      node.controller->SetPort(node.port());
    }
    return Publish();
  }

  // Every manager's map names every node at its current port.
  bool MapsFollow() const { return Lagging().empty(); }
  // The entries that do not, as "manager:node" pairs.
  std::string Lagging() const {
    std::string lagging;
    for (const auto& node : nodes_) {
      auto map = node->manager->endpoint_proto();
      for (const auto& peer : nodes_) {
        const auto* entries = map ? &map->endpoint_map() : nullptr;
        auto it = entries ? entries->find(peer->id) : decltype(entries->find(0)){};
        if (!entries || it == entries->end() ||
            it->second != "127.0.0.1:" + std::to_string(peer->port())) {
          lagging += " " + std::to_string(node->id) + ":" + std::to_string(peer->id);
        }
      }
    }
    return lagging;
  }

  // Waits (bounded) until `count` probes have come in all told; the count then.
  int64_t WaitForProbes(int64_t count) const {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (g_probes.load() < count && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return g_probes.load();
  }
  // Waits past the managers' retry delay (5 s, maybe more than once) for the
  // maps to follow.
  bool WaitForMaps() const {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!MapsFollow()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  void Shutdown() {
    for (auto& node : nodes_) node->servers[0].reset(), node->servers[1].reset();
    for (auto& node : nodes_) {
      node->listeners[0].reset();
      node->listeners[1].reset();
      node->manager.reset();
      node->cr.reset();
    }
    ed_->Shutdown();
    nodes_.clear();
    configs::ClusterConfig::SetHostNetworkForTesting({});
    dir_.reset();
  }

 private:
  Rig() {
    FLAGS_minloglevel = 2;
    // Every manager is at 127.0.0.1; nodes differ by port.
    configs::ClusterConfig::HostNetwork host;
    host.network_not_in_reset = [] { return false; };
    host.non_vip_ip_address = [] { return std::string("127.0.0.1"); };
    configs::ClusterConfig::SetHostNetworkForTesting(std::move(host));
    dir_ = std::make_unique<storage::TempDir>();
    ed_ = std::make_shared<thread::EventDriver>(8, "am_bench");
    for (int i = 0; i < kNodes; ++i) {
      auto node = std::make_unique<Node>();
      node->id = i + 1;
      node->controller = std::make_unique<NodeController>(ed_);
      node->controller->node_id_ = node->id;
      node->cr = thread::EventDriver::EncapsulateComponent(
          ed_, ed_->CreateComponent(1, false, "am_bench_cr"), true);
      node->manager = std::make_shared<TimedAddressManager>(
          node->controller.get(), node->cr,
          dir_->File("endpoints_" + std::to_string(node->id)), 7777, nullptr);
      for (int l = 0; l < 2; ++l) {
        node->listeners[l] = std::make_shared<Listener>(node->manager);
        node->servers[l] =
            std::make_unique<net::testing::ProtoRpcSunRpcLoopbackServer>(ed_, node->listeners[l]);
      }
      node->listeners[0]->active = true;
      node->controller->SetPort(node->port());
      nodes_.push_back(std::move(node));
    }
    // The first version fills the empty maps without probes.
    first_ok_ = Publish().ok && MapsFollow();
  }

  std::shared_ptr<const configs::ClusterConfig> Config() {
    auto proto = std::make_shared<configs::ClusterConfigProto>();
    proto->set_cluster_id(77);
    proto->set_cluster_incarnation_id(1);
    for (const auto& n : nodes_) {
      auto* node = proto->add_node_vec();
      node->set_id(n->id);
      node->set_ip("127.0.0.1");
      node->mutable_node_config_proto()->set_tolvane_port(n->port());
    }
    proto_testing::FillRequired(proto.get());
    return std::make_shared<const configs::ClusterConfig>("cluster_config", proto, ++version_);
  }

  VersionStats Publish() {
    auto config = Config();
    struct Times {
      Clock::time_point taken, released;
    };
    auto times = std::make_shared<std::vector<Times>>(nodes_.size());
    auto latch = std::make_shared<Latch>();
    latch->Reset(nodes_.size());
    const int64_t probes_before = g_probes.load();
    const auto start = Clock::now();
    for (size_t i = 0; i < nodes_.size(); ++i) {
      auto manager = nodes_[i]->manager;
      nodes_[i]->cr->Add([manager, config, times, latch, i] {
        manager->Mark([times, i] { (*times)[i].taken = Clock::now(); });
        manager->NotifyClusterConfig(config, nullptr, 0);
        manager->Mark([times, latch, i] {
          (*times)[i].released = Clock::now();
          latch->Signal();
        });
      });
    }
    VersionStats stats;
    if (!latch->Wait(std::chrono::seconds(kVersionTimeoutSecs))) return stats;
    stats.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    stats.probes = g_probes.load() - probes_before;
    stats.probes_start = probes_before;
    double sum = 0;
    for (const auto& t : *times) {
      const double ms = std::chrono::duration<double, std::milli>(t.released - t.taken).count();
      sum += ms;
      stats.max_hold_ms = std::max(stats.max_hold_ms, ms);
    }
    stats.mean_hold_ms = sum / static_cast<double>(times->size());
    stats.ok = true;
    return stats;
  }

 public:
  bool first_ok_ = false;

 private:
  std::unique_ptr<storage::TempDir> dir_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::vector<std::unique_ptr<Node>> nodes_;
  int64_t version_ = 0;
  static inline Rig* made_ = nullptr;
};

void BM_AddressChangePerVersion(benchmark::State& state) {
  Rig& rig = Rig::Get();
  if (!rig.first_ok_) return state.SkipWithError("the first version did not settle");
  const int moved = static_cast<int>(state.range(0));
  double hold_sum = 0, hold_max = 0, wall_sum = 0;
  int64_t probes = 0, late_versions = 0;
  for (auto _ : state) {
    auto stats = rig.MoveAndPublish(moved);
    if (!stats.ok) return state.SkipWithError("a manager did not finish the version in time");
    state.SetIterationTime(stats.wall_ms / 1000.0);
    // Untimed: let the probes still under way arrive (an answer after its
    // change was settled), so each version counts its own.
    const int64_t expected = int64_t{2} * moved * kNodes;
    const int64_t probes_now = rig.WaitForProbes(stats.probes_start + expected);
    stats.probes = probes_now - stats.probes_start;
    if (!rig.MapsFollow()) {
      // A change left unconfirmed is handled again after its retry delay.
      ++late_versions;
      if (!rig.WaitForMaps()) {
        const std::string lagging = rig.Lagging();
        fprintf(stderr, "lagging (manager:node):%s\n", lagging.substr(0, 400).c_str());
        return state.SkipWithError("a map did not follow the moves");
      }
      rig.WaitForProbes(g_probes.load() + 1);  // The retry's stragglers.
    }
    hold_sum += stats.mean_hold_ms;
    hold_max = std::max(hold_max, stats.max_hold_ms);
    wall_sum += stats.wall_ms;
    probes += stats.probes;
  }
  const double versions = static_cast<double>(state.iterations());
  state.counters["nodes"] = kNodes;
  state.counters["probes_per_version"] = static_cast<double>(probes) / versions;
  state.counters["probes_per_manager"] = static_cast<double>(probes) / versions / kNodes;
  state.counters["hold_mean_ms"] = hold_sum / versions;
  state.counters["hold_max_ms"] = hold_max;
  state.counters["converge_ms"] = wall_sum / versions;
  state.counters["late_versions"] = static_cast<double>(late_versions);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddressChangePerVersion)
    ->ArgName("moved")
    ->Arg(1)
    ->Arg(5)
    ->Arg(kMaxMoved)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace velantra::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  velantra::bench::ShutDownAndExit(velantra::bench::Rig::IfMade(), 0);
}
