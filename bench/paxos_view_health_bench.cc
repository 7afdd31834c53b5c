// One view health decision over a view of 5 and of 7 nodes: the placement
// analysis of the cluster configuration (twice as many configured nodes as
// view nodes, two per chassis, two chassis per rack, one node marked for
// removal) and the decision, with node state answered from memory. The
// pass's own waits (lock, acceptor state, server, proposer) are not in it.
#include <benchmark/benchmark.h>
#include <gflags/gflags.h>
#include <glog/logging.h>

#include "tolvane/server/paxos/view_health_decisions.h"

namespace velantra::tolvane::server_paxos::view_health {
namespace {

using Config = configs::ClusterConfigProto;

void BM_HealthPass(benchmark::State& st) {
  const int64_t n = st.range(0);
  Config config;
  config.mutable_fault_tolerance()->set_level(Config::FaultToleranceStrictness::kChassis);
  for (int64_t c = 0; c < n; ++c) {
    auto* chassis = config.add_chassis_vec();
    chassis->set_serial("c" + std::to_string(c));
    chassis->set_id(100 + c);
    chassis->set_rack_id(1000 + c / 2);
  }
  for (int64_t id = 1; id <= 2 * n; ++id) {
    auto* node = config.add_node_vec();
    node->set_id(id);
    node->set_chassis_id(100 + (id - 1) / 2);
  }
  config.mutable_node_vec(2)->mutable_removal_state()->set_status(
      Config::RemovalState::kMarkedForRemoval);
  config.mutable_node_vec(2)->set_remove_from_cluster(true);
  // One view node per chassis, so the desired level holds.
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t i = 0; i < n; ++i) view->add_node_ids(1 + 2 * i);
  view->set_target_view_size(n);
  NodeState state;
  state.is_healthy = [](int64_t) { return true; };
  state.is_operational = [](int64_t) { return true; };
  state.is_spare_caught_up = [](int64_t, int64_t) { return true; };
  PassInputs in{view, 1000, 1, false};

  const int32_t saved_minloglevel = FLAGS_minloglevel;
  FLAGS_minloglevel = 2;
  for (auto _ : st) {
    ConfigAnalysis analysis = AnalyzeClusterConfig(&config, *view);
    Decision d = ManageViewHealth(in, analysis, state);
    benchmark::DoNotOptimize(d);
  }
  FLAGS_minloglevel = saved_minloglevel;
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_HealthPass)->Arg(5)->Arg(7);

}  // namespace
}  // namespace velantra::tolvane::server_paxos::view_health
