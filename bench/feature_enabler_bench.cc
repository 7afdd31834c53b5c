// One processing pass of a writable feature enabler that requests 20
// strict features on a cluster of 4 or 64 nodes, in the steady state where
// every feature still waits for other nodes, so the pass writes nothing:
// the snapshot copies, the configuration rebuild, the health query and the
// per-feature decisions. A pass is started by a new approval state, as in
// production, and counted done when the enabler's thread has drained.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include <benchmark/benchmark.h>
#include <gflags/gflags.h>

#include "kavix/base/feature_enabler.h"
#include "kavix/base/feature_enabler_testing.h"

namespace {

using namespace velantra::kavix;
using google::protobuf::FieldDescriptor;

std::unordered_set<std::string> StrictFeatures(int count) {
  std::unordered_set<std::string> names;
  const auto* descriptor = FeatureListProto::descriptor();
  for (int i = 0; i < descriptor->field_count() && static_cast<int>(names.size()) < count; ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->type() != FieldDescriptor::TYPE_BOOL) continue;
    const auto& options = field->options();
    if (options.GetExtension(feature_enable_mode) != FeatureEnableMode::kStrictVersionChecks ||
        !options.GetExtension(jira_epic_id).empty() ||
        !options.GetExtension(services_allowed_to_set).empty() ||
        options.GetExtension(auto_enable_on_new_clusters)) {
      continue;
    }
    names.insert(field->name());
  }
  return names;
}

void BM_ProcessingPass(benchmark::State& state) {
  FLAGS_kavix_feature_enabler_running_feature_enabler_unit_test = true;
  FLAGS_minloglevel = 2;
  const int num_nodes = static_cast<int>(state.range(0));
  const auto features = StrictFeatures(20);
  testing::FakeCluster cluster;
  cluster.PutClusterConfig(num_nodes);
  // Another live constituent has recorded every feature already.
  FeatureListProto list;
  for (const auto& name : features) {
    auto& entry = (*list.mutable_feature_state_map())[testing::Tag(name)];
    (*entry.mutable_constituent_to_feature_disabled_session_map())[2] = 22;
  }
  {
    std::lock_guard<std::recursive_mutex> l(cluster.store()->mu);
    cluster.store()->healthy_sessions.insert(22);
  }
  cluster.PutFeatureList(list);
  auto enabler = cluster.NewEnabler(11, 1, features);
  // The first pass records this constituent; wait until that is written.
  testing::WaitUntil([&] { return cluster.FeatureListVersion() > 0; }, 10000);
  testing::WaitUntil([&] { return enabler->feature_list_version() == cluster.FeatureListVersion(); });
  // The pass after a write finishes 1 to 2 s later; let it go by.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  enabler->WaitForPendingWork();
  const FeatureApprovalState approvals;
  int64_t passes = 0;
  for (auto _ : state) {
    const int before = [&] {
      std::lock_guard<std::recursive_mutex> l(cluster.store()->mu);
      return cluster.store()->health_queries;
    }();
    cluster.PutApprovalState(approvals);
    // Spin rather than sleep: a pass is shorter than a sleep's granularity.
    for (;;) {
      {
        std::lock_guard<std::recursive_mutex> l(cluster.store()->mu);
        if (cluster.store()->health_queries > before) break;
      }
      std::this_thread::yield();
    }
    // Health answer, decisions, finish and lock release each take a turn.
    for (int i = 0; i < 3; ++i) enabler->WaitForPendingWork();
    ++passes;
  }
  if (cluster.FeatureListVersion() != 1) state.SkipWithError("a steady-state pass wrote");
  state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_ProcessingPass)->Arg(4)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
