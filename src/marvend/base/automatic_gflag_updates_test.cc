/*
 * Checks the flag updaters and the platform check against cluster configurations built in memory.
 * A test describes its nodes as NodeSpec rows, MakeConfig turns them into one ClusterConfig, and
 * Update runs both updaters for a node and returns the resulting thread counts. The flags are
 * process-wide, so they are changed under a gflags::FlagSaver; without it a changed flag would no
 * longer hold its default and the next updater call would leave it alone.
 */
#include "marvend/base/automatic_gflag_updates.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"

// The storage engine's services define these; a program that runs the
// updaters must.
DEFINE_int32(marvend_eventdriver_threads, 4, "Event-driver threads.");
// The defaults 4, 2 and 2 of the three flags are repeated as kDefaults in
// ThreadsFollowCpuAndDisks; change both together.
DEFINE_int32(marvend_high_priority_disk_threads, 2, "High-priority disk threads.");
DEFINE_int32(marvend_low_priority_disk_threads, 2, "Low-priority disk threads.");

namespace velantra::marvend {
namespace {

using configs::ClusterConfig;
using configs::ClusterConfigProto;

// One node of a test cluster. 1000 millicores make one core; 0 leaves the field unset in the
// record.
struct NodeSpec {
  int64_t id;
  int model;
  int32_t millicores;
  int ssds;
  int hdds;
};

std::shared_ptr<const ClusterConfig> MakeConfig(const std::vector<NodeSpec>& nodes) {
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(1);
  proto.add_storage_tier_vec()->set_name("PCIeSSD");
  proto.add_storage_tier_vec()->set_name("SATA-HDD");
  proto.add_storage_tier_vec()->set_name("CLOUD");
  // Disk ids run on across the nodes, from 1, so no two disks of the cluster share one.
  int64_t disk_id = 0;
  for (const auto& def : nodes) {
    auto* node = proto.add_node_vec();
    node->set_id(def.id);
    node->set_node_incarnation_id(1);
    node->set_product_model(static_cast<ClusterConfigProto::ProductModel>(def.model));
    if (def.millicores) node->set_total_cpu_millicores(def.millicores);
    auto add = [&](const char* tier) {
      auto* disk = proto.add_disk_vec();
      disk->set_id(++disk_id);
      disk->set_tier(tier);
      disk->set_max_capacity_bytes(1);
      disk->set_current_node_id(def.id);
    };
    for (int i = 0; i < def.ssds; ++i) add("PCIeSSD");
    for (int i = 0; i < def.hdds; ++i) add("SATA-HDD");
  }
  return std::make_shared<const ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(std::move(proto)), 1);
}

// Compared and printed whole, so one failed expectation shows all three counts.
struct Threads {
  int32_t eventdriver, high, low;
  bool operator==(const Threads&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Threads& t) {
  return os << "{" << t.eventdriver << ", " << t.high << ", " << t.low << "}";
}

// Runs both updaters on flags at their defaults and reports what they set.
Threads Update(const std::shared_ptr<const ClusterConfig>& config, int64_t node_id) {
  gflags::FlagSaver saver;
  UpdateMarvendEdThreadGFlagsBasedOnConfig(config, node_id);
  UpdateMarvendDiskThreadGFlagsBasedOnConfig(config, node_id);
  // The values are copied out of the flags before the saver's destructor restores them, so one
  // call does not affect the next.
  return {FLAGS_marvend_eventdriver_threads, FLAGS_marvend_high_priority_disk_threads,
          FLAGS_marvend_low_priority_disk_threads};
}

// Node 1 has 8 cores and 2 SSDs: 1.5 * 8 + 8 * 2 = 28 event-driver threads; its 3 HDDs give 40
// disk threads. Node 2 gets 1.5 + 8 = 9.5, cut to 9, and without HDDs counts as having one: 40 /
// 3, cut to 13. Nodes 8 and 9 show that the updaters are independent: the event-driver flag stays
// at 4 while 2 HDDs still give 80 / 3 = 26.
TEST(AutomaticGflagUpdatesTest, ThreadsFollowCpuAndDisks) {
  const Threads kDefaults{4, 2, 2};
  struct Case {
    NodeSpec node;
    Threads want;
  };
  const Case cases[] = {
      {{1, 326, 8000, 2, 3}, {28, 40, 40}},
      {{2, 326, 1000, 1, 0}, {9, 13, 13}},
      {{3, 326, 16000, 4, 8}, {56, 106, 106}},
      {{4, 326, 16000, 4, 12}, {56, 160, 160}},
      {{5, 103, 8000, 2, 2}, kDefaults},      // cloud models are virtual
      {{6, 58, 8000, 2, 2}, kDefaults},       // app node
      {{7, 328, 8000, 2, 2}, kDefaults},      // all-flash node
      {{8, 326, 999, 1, 2}, {4, 26, 26}},     // too few millicores
      {{9, 326, 4000, 0, 2}, {4, 26, 26}},    // no SSD
      {{10, 326, 4000, 0, 0}, kDefaults},     // no disks at all
  };
  std::vector<NodeSpec> nodes;
  for (const auto& c : cases) nodes.push_back(c.node);
  const auto config = MakeConfig(nodes);
  for (const auto& c : cases) {
    EXPECT_EQ(Update(config, c.node.id), c.want) << "node " << c.node.id;
  }
  // An unknown node is neither virtual nor a storage node: nothing changes.
  EXPECT_EQ(Update(config, 99), kDefaults);
}

TEST(AutomaticGflagUpdatesTest, SkipsAreLogged) {
  // Node 8 is one millicore short but has an SSD, and node 9 has the cores but no SSD, so each
  // message comes from one failed condition.
  const auto config = MakeConfig({{8, 326, 999, 1, 0}, {9, 326, 4000, 0, 2}, {10, 326, 4000, 0, 0}});
  LogCapture capture;
  Update(config, 8);
  Update(config, 9);
  Update(config, 10);
  EXPECT_TRUE(capture.Logged(
      google::GLOG_ERROR,
      "Number of CPU Millicores available is not as expected on node id = 8. Total CPU "
      "Millicores : 999, expected minimum cpu millicores = 1000. Skipping "
      "UpdateMarvendEdThreadGFlagsBasedOnConfig"));
  EXPECT_TRUE(capture.Logged(
      google::GLOG_ERROR,
      "Number of SSDs is not as expected on node id = 9. Number of SSDs : 0, expected "
      "minimum count of SSDs = 1. Skipping UpdateMarvendEdThreadGFlagsBasedOnConfig"));
  EXPECT_TRUE(capture.Logged(
      google::GLOG_ERROR,
      "No disks found on node id = 10. Skipping UpdateMarvendDiskThreadGFlagsBasedOnConfig"));
}

TEST(AutomaticGflagUpdatesTest, OperatorSettingWins) {
  gflags::FlagSaver saver;
  // Makes gflags treat the flag as set, so the 28 threads this node would get are not applied. The
  // disk flag still moves to 40: the default is checked per flag, not once for both updaters.
  gflags::SetCommandLineOption("marvend_eventdriver_threads", "7");
  const auto config = MakeConfig({{1, 326, 8000, 2, 3}});
  UpdateMarvendEdThreadGFlagsBasedOnConfig(config, 1);
  UpdateMarvendDiskThreadGFlagsBasedOnConfig(config, 1);
  EXPECT_EQ(FLAGS_marvend_eventdriver_threads, 7);
  EXPECT_EQ(FLAGS_marvend_high_priority_disk_threads, 40);
}

// 311 is the last refused model of its range and 312 is accepted. The nodes have no cores or
// disks, so the answer rests on the model alone. Ids are index + 1, which makes 77 unknown among
// the eleven nodes.
TEST(AutomaticGflagUpdatesTest, PlatformEligibility) {
  const std::pair<int, bool> cases[] = {
      {1, false}, {58, false}, {124, false}, {300, false}, {311, false},
      {312, true}, {326, true}, {329, true}, {0, false}, {999, false}, {1000, false},
  };
  std::vector<NodeSpec> nodes;
  for (size_t i = 0; i < std::size(cases); ++i) {
    nodes.push_back({static_cast<int64_t>(i + 1), cases[i].first, 0, 0, 0});
  }
  const auto config = MakeConfig(nodes);
  LogCapture capture;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(IsPlatformEligibleForAutomaticGflagUpdates(config, i + 1), cases[i].second)
        << "model " << cases[i].first;
  }
  EXPECT_TRUE(capture.Logged(google::GLOG_ERROR, "Unexpected product model: 999"));
  EXPECT_FALSE(IsPlatformEligibleForAutomaticGflagUpdates(config, 77));
  EXPECT_TRUE(capture.Logged(google::GLOG_ERROR,
                             "Node id = 77 not found in cluster_config. Skipping "
                             "IsPlatformEligibleForAutomaticGflagUpdates"));
}

}  // namespace
}  // namespace velantra::marvend
