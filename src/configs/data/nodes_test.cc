/*
 * Tests the bulletin board's setters and resets, the node queries and edits, and how the local
 * node is identified. The node tests fill a record first and then build a config over it, so the
 * queries run on an index made from that record. Id file and software link live in a temporary
 * directory that serves as the node's root, which is set before each of these tests and unset
 * afterwards.
 */
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"
#include "util/utils/err.h"
#include "util/utils/node_id.h"
#include "util/utils/node_root.h"

namespace velantra::configs::data {
namespace {

using Bulletin = ClusterConfigProto::Bulletin;
using RemovalState = ClusterConfigProto::RemovalState;

// True only if f throws a FatalStop with exactly this text. Returning normally gives false, and
// other exceptions pass through to the test.
bool Stops(const std::function<void()>& f, const std::string& text) {
  try {
    f();
  } catch (const utils::FatalStop& stop) {
    return stop.what() == text;
  }
  return false;
}

TEST(BulletinBoardTest, QueriesAndSetters) {
  ClusterConfigProto record;
  auto [c, err] = NewClusterConfig(&record, 1);
  ASSERT_FALSE(err);
  // The record has no bulletin board yet: these two getters fall back to empty values, while
  // GetCurrentOp stops.
  BulletinBoard* none = c->GetBulletin();
  EXPECT_EQ(none->GetTargetSoftwareVersion(), "");
  EXPECT_EQ(none->GetOperationStartTimeSecs(), 0);
  EXPECT_TRUE(Stops([&] { none->GetCurrentOp(); }, "Bulletin proto is nil"));

  record.mutable_bulletin_board()->set_operation_start_time_secs(77);
  // The bulletin board was added after the config was built, so the index is rebuilt and the board
  // fetched again.
  ASSERT_FALSE(c->BuildIndex());
  BulletinBoard* board = c->GetBulletin();
  EXPECT_EQ(board->GetCurrentOp(), Bulletin::kNone);
  EXPECT_FALSE(board->IsClusterStopped());
  board->SetTargetSoftwareVersion("7.0");
  // Each change of the target raises the base OS version by one, from unset to 2 after these two
  // calls.
  board->SetTargetSoftwareVersion("7.1");
  EXPECT_EQ(record.bulletin_board().cluster_target_base_os_version(), 2);
  // The reset stores 0 as a value instead of clearing the field, so the field is still present
  // afterwards.
  board->ResetTargetSoftwareVersion("7.0", 0);
  EXPECT_TRUE(record.bulletin_board().has_cluster_target_base_os_version());
  EXPECT_EQ(board->GetTargetBaseOsVersion(), 0);
  // The start time set to 77 above is cleared altogether, whereas the ignore_dependent_services
  // flag is present after the reset.
  board->ResetCurrentOp();
  EXPECT_EQ(board->GetOperationStartTimeSecs(), 0);
  EXPECT_FALSE(record.bulletin_board().has_operation_start_time_secs());
  EXPECT_TRUE(record.bulletin_board().service_state().has_ignore_dependent_services());
  // Even false is written, so a request that was turned down differs from one never made.
  board->SetUpgradeCancelRequestFlag(false);
  EXPECT_TRUE(record.bulletin_board().has_is_upgrade_cancel_requested());
}

// Gives each test its own node root and record. Tests call Add for their nodes first and then
// Nodes, which builds the index.
class NodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; leftovers of an earlier run with the same
    // name are removed before use.
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("nodes_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home/velantra/data");
    utils::SetNodeRootForTesting(root_.string());
  }
  void TearDown() override {
    // The override is undone before its directory is deleted, so later tests do not inherit a root
    // that is gone.
    utils::SetNodeRootForTesting("");
    std::filesystem::remove_all(root_);
  }
  ClusterConfigProto::Node* Add(int64_t id) {
    auto* n = record_.add_node_vec();
    n->set_id(id);
    return n;
  }
  // The result belongs to config_, so a second call replaces the config and ends the life of the
  // earlier pointer.
  NodesConfig* Nodes() {
    auto [c, err] = NewClusterConfig(&record_, 1);
    EXPECT_FALSE(err);
    config_ = std::move(c);
    return config_->GetNodes();
  }
  std::filesystem::path root_;
  ClusterConfigProto record_;
  ClusterConfigPtr config_;
};

TEST_F(NodesTest, EmptyRecord) {
  NodesConfig* nodes = Nodes();
  EXPECT_TRUE(nodes->GetNodeIds(true).empty());
  // With no nodes the "all nodes" questions are true, as no node speaks against them.
  EXPECT_TRUE(nodes->HaveAllNodesUpgraded("7.0", true));
  EXPECT_TRUE(nodes->HaveAllNodesRestartedServices(true));
  EXPECT_EQ(nodes->HaveAllNodesRunUpgradeChecks(true), std::make_pair(true, std::string()));
  EXPECT_TRUE(nodes->GetNRandomNodes(3, true).empty());
  EXPECT_EQ(config_->GetNodeSoftwareVersion(1), "");
}

TEST_F(NodesTest, Queries) {
  auto* a = Add(1);
  a->set_cluster_partition_id(1);
  a->set_chassis_id(10);
  a->set_software_version("7.0");
  a->set_upgrade_checks_status(ClusterConfigProto::Node::kCompleted);
  a->set_upgrade_checks_error("A");
  auto* b = Add(2);
  b->set_cluster_partition_id(1);
  b->set_chassis_id(10);
  b->mutable_removal_state()->set_status(RemovalState::kOkToRemove);
  b->set_upgrade_checks_status(ClusterConfigProto::Node::kCompleted);
  b->set_upgrade_checks_error("B");
  auto* gone = Add(3);  // leaving the cluster, in no partition
  gone->set_remove_from_cluster(true);
  gone->set_chassis_id(11);
  gone->set_ip("0.0.0.0");
  gone->mutable_removal_state()->set_status(RemovalState::kMarkedForRemoval);
  gone->mutable_removal_state()->add_reasons_vec()->set_type(RemovalState::Reason::kUserRemoveDownNode);
  Add(4)->set_ip("10.0.0.4");
  NodesConfig* nodes = Nodes();

  EXPECT_EQ(nodes->GetNodeIds(false), (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(nodes->GetNodeIds(true), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(nodes->GetChassisIds(false), (std::vector<int64_t>{10}));
  EXPECT_EQ(nodes->GetChassisIds(true), (std::vector<int64_t>{10, 11}));
  // Node 4 has no chassis, so it is the one found under 0.
  EXPECT_EQ(nodes->GetNodesInChassis(0).size(), 1u);
  // Node 2 is found by its status kOkToRemove, though the stricter query below lists only node 3.
  EXPECT_EQ(nodes->GetMarkedForRemovalNodesInClusterPartition(1), (std::vector<int64_t>{2}));
  EXPECT_EQ(nodes->GetNodesMarkedForRemoval(), (std::vector<int64_t>{3}));
  EXPECT_EQ(nodes->GetNodesMarkedForRemovalWithReason(RemovalState::Reason::kUserRemoveDownNode),
            (std::vector<int64_t>{3}));
  // Nodes 3 and 4 have no partition; node 3 drops out here because it is leaving the cluster.
  EXPECT_EQ(nodes->GetNodesNotInPartition(false), (std::vector<int64_t>{4}));
  EXPECT_EQ(nodes->GetNodesNotInPartition(true), (std::vector<int64_t>{3, 4}));
  EXPECT_TRUE(nodes->AreNodesRemovalFromClusterPending());
  EXPECT_TRUE(nodes->IsNodeReplacedDuringRemoval(3));
  EXPECT_FALSE(nodes->IsNodeReplacedDuringRemoval(2));
  // Nodes 2 and 4 have no version recorded. Node 3 has none either but is filtered out.
  EXPECT_EQ(nodes->GetNumOfNodesWithSoftwareVersion("", false), 2);
  EXPECT_EQ(nodes->HaveAllNodesRunUpgradeChecks(true), std::make_pair(false, std::string()));
  // Leaving out node 3 is not enough, as node 4 has not finished its checks either.
  EXPECT_EQ(nodes->HaveAllNodesRunUpgradeChecks(false), std::make_pair(false, std::string()));
  // Position 3 is node 4. The change is made directly in the record and is seen without a rebuild,
  // because the query reads the entries themselves. Node 4 adds no text, hence "AB".
  record_.mutable_node_vec(3)->set_upgrade_checks_status(ClusterConfigProto::Node::kCompleted);
  EXPECT_EQ(nodes->HaveAllNodesRunUpgradeChecks(false), std::make_pair(true, std::string("AB")));

  std::mt19937_64 rng(1);
  // Five are asked for and three count, so all three come back in record order, with node 4 last.
  EXPECT_EQ(nodes->GetNRandomNodes(5, false, rng).size(), 3u);
  EXPECT_EQ(nodes->GetNRandomNodes(5, false, rng)[2]->id(), 4);
  EXPECT_TRUE(nodes->GetNRandomNodes(0, false, rng).empty());
  const auto two = nodes->GetNRandomNodes(2, false, rng);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_NE(two[0], two[1]);

  // Node 4 exists and is replaced, node 1 is deleted and 99 is unknown, so four nodes become
  // three.
  ClusterConfigProto::Node replacement;
  replacement.set_id(4);
  replacement.set_ip("10.0.0.44");
  nodes->UpdateNode(replacement);
  EXPECT_TRUE(nodes->DeleteNode(1));
  EXPECT_FALSE(nodes->DeleteNode(99));
  config_->UpdateNodes(nodes);
  EXPECT_EQ(record_.node_vec_size(), 3);
  EXPECT_EQ(config_->GetNodes()->GetNode(4)->ip(), "10.0.0.44");
}

TEST_F(NodesTest, LocalNode) {
  Add(5)->set_software_version("7.0");
  NodesConfig* nodes = Nodes();
  // No id file: nothing cached, read again on the next call.
  EXPECT_EQ(nodes->GetCurrentNode(), nullptr);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next read. That the node is now found shows the earlier failure was not cached.
  std::ofstream(root_ / "home/velantra/data/node_id.json") << R"({"id": 5})";
  ASSERT_NE(nodes->GetCurrentNode(), nullptr);
  EXPECT_EQ(nodes->GetCurrentNode()->id(), 5);
  // The local node also needs its software link at the target.
  EXPECT_FALSE(nodes->HaveAllNodesUpgraded("7.0", true));
  std::filesystem::create_directories(root_ / "home/velantra/releases/7.0");
  std::filesystem::create_directory_symlink(root_ / "home/velantra/releases/7.0", root_ / "home/velantra/software");
  EXPECT_EQ(SwVersionFromDirSymlink(), "7.0");
  EXPECT_TRUE(nodes->HaveAllNodesUpgraded("7.0", true));
  // The id was read from the file into this NodesConfig; the check makes sure it is carried over
  // instead of being lost with the update.
  config_->UpdateNodes(nodes);
  EXPECT_EQ(config_->GetNodes()->node_id(), 5);  // survives the update
}

// Anything but an object with an integer "id" gives id 0 and an error text, which is compared word
// for word. A number in quotes is refused and not converted.
TEST_F(NodesTest, NodeIdFile) {
  struct Case {
    const char* text;
    int64_t id;
    const char* error;
  };
  const Case cases[] = {
      {R"({"id": 12})", 12, ""},
      {R"({"other": 1})", 0, "Node id not found in config file"},
      {R"({"id": "12"})", 0, "cannot unmarshal string into field node id file.id of type int64"},
      {R"([1])", 0, "cannot unmarshal array into field node id file of type object"},
  };
  for (const auto& c : cases) {
    // Opening the file truncates it, so nothing of the previous case remains.
    std::ofstream(root_ / "home/velantra/data/node_id.json") << c.text;
    auto [id, err] = utils::ReadNodeId("/home/velantra/data/node_id.json");
    EXPECT_EQ(id, c.id) << c.text;
    EXPECT_EQ(err.text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace velantra::configs::data
