#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

using Disk = ClusterConfigProto::Disk;
using RemovalState = ClusterConfigProto::RemovalState;
using Reason = RemovalState::Reason;

RemovalState State(RemovalState::Status status, std::vector<Reason::Type> reasons) {
  RemovalState s;
  s.set_status(status);
  for (auto r : reasons) s.add_reasons_vec()->set_type(r);
  return s;
}

class DisksTest : public ::testing::Test {
 protected:
  DisksTest() {
    auto* ssd = r_.add_storage_tier_vec();
    ssd->set_name("SSD");
    auto* cloud = r_.add_storage_tier_vec();
    cloud->set_name("CLOUD");
    cloud->set_all_nodes_reachable(true);
  }
  Disk* Add(int64_t id, int64_t node, const char* tier = "SSD") {
    auto* d = r_.add_disk_vec();
    d->set_id(id);
    d->set_tier(tier);
    if (node) d->set_current_node_id(node);
    d->set_max_capacity_bytes(100 * id);
    d->set_usable_capacity_bytes(10 * id);
    return d;
  }
  // An NFS share that moves by itself.
  Disk* Share(int64_t id, int64_t node, bool migratable = false) {
    auto* d = migratable ? r_.add_migratable_disk_vec() : r_.add_disk_vec();
    d->set_id(id);
    d->set_tier("CLOUD");
    d->set_current_node_id(node);
    d->set_current_chunk_repository_wal_location(Disk::kDisk);
    d->mutable_access_method()->set_mount_protocol(1);
    d->set_location("share" + std::to_string(id));
    return d;
  }
  void Nodes(int n) {
    for (int i = 1; i <= n; ++i) r_.add_node_vec()->set_id(i);
  }
  ClusterConfig& Wrap() {
    auto [c, err] = NewClusterConfig(&r_, 1);
    EXPECT_FALSE(err) << err.text();
    c_ = std::move(c);
    return *c_;
  }
  ClusterConfigProto r_;
  ClusterConfigPtr c_;
};

TEST(RemovalStateTest, Predicates) {
  struct Case {
    RemovalState state;
    bool marked, ok, avoid;
  };
  const Case cases[] = {
      {State(RemovalState::kMarkedForRemoval, {Reason::kUserGracefulRemoval, Reason::kAutoHealthCheck}), true, false, true},
      {State(RemovalState::kOkToRemove, {Reason::kUserGracefulNodeRemoval}), true, true, false},
      {State(RemovalState::kDontRemove, {Reason::kUserAvoidAccess}), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsEntityMarkedForRemoval(&c.state), c.marked);
    EXPECT_EQ(IsEntityOkToRemove(&c.state), c.ok);
    EXPECT_EQ(IsEntityAvoidAccess(&c.state), c.avoid);
  }
  EXPECT_FALSE(IsEntityMarkedForRemoval(nullptr) || IsEntityOkToRemove(nullptr) || IsEntityAvoidAccess(nullptr));
}

TEST_F(DisksTest, LookupsEditsAndCapacities) {
  Add(1, 1)->set_serial_number("S1");
  Add(2, 1)->mutable_removal_state()->set_status(RemovalState::kOkToRemove);
  auto* offline = Add(3, 1);
  *offline->mutable_removal_state() = State(RemovalState::kMarkedForRemoval, {Reason::kUserAvoidAccess});
  offline->mutable_access_method()->set_mount_path("/mnt/3");
  *Add(4, 1)->mutable_removal_state() = State(RemovalState::kMarkedForRemoval, {Reason::kUserGracefulRemoval});
  Add(5, 0);
  ClusterConfig& c = Wrap();
  DisksConfig* disks = c.GetDisks();
  EXPECT_EQ(disks->GetDiskBySerial("S1")->id(), 1);
  EXPECT_EQ(disks->GetDiskBySerial(""), nullptr);
  EXPECT_EQ(disks->GetDiskIdsInNode(1), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(disks->GetNodeMaxCapacityInBytes(1, false), 100);
  EXPECT_EQ(disks->GetNodeMaxCapacityInBytes(1, true), 1000);
  EXPECT_EQ(disks->GetNodeUsableCapacityInBytes(1, true), 100);
  EXPECT_EQ(disks->GetNodeMaxCapacityInBytes(9, true), 0);
  EXPECT_EQ(disks->GetClusterCapacityBytes(false), 600);
  EXPECT_TRUE(disks->IsDiskOkToRemoveFromCluster(2));
  EXPECT_FALSE(disks->IsDiskOkToRemoveFromCluster(1));
  EXPECT_FALSE(disks->IsDiskOkToRemoveFromCluster(99));
  EXPECT_EQ(disks->GetMountPathOfflineDisks(1), std::vector<std::string>{"/mnt/3"});
  r_.add_node_vec()->set_id(1);
  r_.mutable_node_vec(0)->set_cluster_partition_id(1);
  c.UpdateNodes(c.GetNodes());
  ASSERT_FALSE(c.BuildIndex());
  EXPECT_EQ(c.GetClusterPartitionMaxCapacityInBytes(1), 100);

  disks = c.GetDisks();  // the build replaced the index
  Disk replacement = disks->at(1);
  replacement.set_max_capacity_bytes(7);
  disks->UpdateDisk(replacement);
  EXPECT_EQ(disks->size(), 5);
  EXPECT_EQ(disks->GetDisk(2)->max_capacity_bytes(), 7);
  EXPECT_TRUE(disks->DeleteDisk(3));
  EXPECT_FALSE(disks->DeleteDisk(3));
  EXPECT_EQ(disks->at(2).id(), 4);
  c.UpdateDisks(disks);
  EXPECT_EQ(r_.disk_vec_size(), 4);
}

TEST_F(DisksTest, AutoMigratableAndNodeDeletion) {
  Add(1, 1, "CLOUD");  // write-ahead log on the home partition
  Add(2, 1, "CLOUD")->set_current_chunk_repository_wal_location(Disk::kDisk);
  auto* own = Add(3, 2);
  own->set_current_chunk_repository_wal_location(Disk::kVendrelTable);
  own->set_all_nodes_reachable(true);
  Add(4, 3, "GONE");
  ClusterConfig& c = Wrap();
  EXPECT_FALSE(c.IsDiskAutoMigratable(r_.disk_vec(0)).first);
  EXPECT_TRUE(c.IsDiskAutoMigratable(r_.disk_vec(1)).first);
  EXPECT_TRUE(c.IsDiskAutoMigratable(r_.disk_vec(2)).first);
  EXPECT_EQ(c.IsDiskAutoMigratable(r_.disk_vec(3)).second.text(), "Tier GONE not found\n");
  // Refused before anything changes.
  EXPECT_EQ(c.GetDisks()->DeleteDisksOfNode(c, 1).text(), "Should not remove an auto migratable disk 2");
  EXPECT_EQ(c.GetDisks()->DeleteDisksOfNode(c, 3).text(), "Tier GONE not found\n");
  EXPECT_EQ(c.GetDisks()->size(), 4);
  r_.mutable_disk_vec(1)->clear_current_chunk_repository_wal_location();
  ASSERT_FALSE(c.GetDisks()->DeleteDisksOfNode(c, 1));
  EXPECT_EQ(c.GetDisks()->size(), 2);
}

TEST_F(DisksTest, NfsSharesDealtOverTheCandidates) {
  Nodes(4);
  for (int i = 1; i <= 5; ++i) Share(10 + i, 1);
  Add(20, 1, "CLOUD")->set_current_chunk_repository_wal_location(Disk::kDisk);  // local: not dealt
  Share(30, 1, /*migratable=*/true);
  ClusterConfig& c = Wrap();
  EXPECT_EQ(c.GetNodeNfsSharesMap(1).size(), 6u);
  auto [moved, err] = c.MigrateNfsSharesAwayFromNode(1);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(moved, 6);
  ASSERT_EQ(r_.disk_vec_size(), 1);
  EXPECT_EQ(r_.disk_vec(0).id(), 20);
  ASSERT_EQ(r_.migratable_disk_vec_size(), 6);
  const int64_t want[] = {2, 2, 3, 4, 2, 3};  // the migratable share first, then 0 1 2 0 1
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r_.migratable_disk_vec(i).current_node_id(), want[i]) << i;
  EXPECT_EQ(r_.migratable_disk_vec(1).last_node_id(), 1);
  EXPECT_EQ(c.GetMigratableDisks()->size(), 6);
}

TEST_F(DisksTest, NfsMovesAreRefusedWhole) {
  Nodes(1);
  Share(11, 1);
  ClusterConfig& c = Wrap();
  const std::string before = r_.SerializePartialAsString();
  EXPECT_EQ(c.MigrateNfsSharesAwayFromNode(1).second.text(), "Not enough active nodes to migrate NFS shares.");
  EXPECT_EQ(c.MoveCloudDisksAwayFromNode(1).second.text(), "Unexpected number of active nodes.");
  r_.add_node_vec()->set_id(2);
  Share(12, 1)->set_tier("GONE");  // a broken record: nothing may move
  c.UpdateNodes(c.GetNodes());
  c.UpdateDisks(c.GetDisks());
  const std::string with_broken = r_.SerializePartialAsString();
  EXPECT_EQ(c.MigrateNfsSharesAwayFromNode(1).second.text(), "Tier GONE not found\n");
  EXPECT_EQ(c.MoveCloudDisksAwayFromNode(1).second.text(), "Tier GONE not found\n");
  EXPECT_EQ(r_.SerializePartialAsString(), with_broken);
  EXPECT_NE(before, with_broken);
}

TEST_F(DisksTest, Fencing) {
  r_.set_disaggregated_storage_fencing_enabled(true);
  Nodes(3);
  Share(11, 1);
  Share(12, 1)->mutable_access_method()->add_pending_unmount_nodes(9);  // no target
  Share(13, 1)->mutable_access_method()->add_fenced_off_nodes(9);       // the last candidate
  auto* fenced = Share(14, 2, true);
  for (int64_t n : {4, 5, 4}) fenced->mutable_access_method()->add_pending_unmount_nodes(n);
  fenced->mutable_access_method()->add_fenced_off_nodes(5);
  ClusterConfig& c = Wrap();
  ASSERT_FALSE(c.MigrateNfsSharesAwayFromNode(1).second);
  ASSERT_EQ(r_.disk_vec_size(), 1);
  EXPECT_EQ(r_.disk_vec(0).id(), 12);
  EXPECT_EQ(r_.migratable_disk_vec(1).current_node_id(), 2);
  EXPECT_EQ(r_.migratable_disk_vec(2).current_node_id(), 3);
  EXPECT_EQ(r_.migratable_disk_vec(1).access_method().pending_unmount_nodes_size(), 1);

  c.FenceOffPendingUnmountNodes(14);
  const auto& access = r_.migratable_disk_vec(0).access_method();
  EXPECT_EQ(std::vector<int64_t>(access.fenced_off_nodes().begin(), access.fenced_off_nodes().end()),
            (std::vector<int64_t>{5, 4}));
  EXPECT_EQ(access.pending_unmount_nodes_size(), 0);

  EXPECT_EQ(c.MigrateNfsShare(r_.migratable_disk_vec(1), 2).text(),
            "Destination node ID 2 is the same as the current node ID of the NFS share.");
  EXPECT_EQ(c.MigrateNfsShare(r_.migratable_disk_vec(1), 1).text(),
            "Requested migration destination node 1 is in the pending unmount nodes list of the NFS share.");
  ASSERT_FALSE(c.MigrateNfsShare(r_.migratable_disk_vec(1), 3));
  EXPECT_EQ(r_.migratable_disk_vec(1).current_node_id(), 3);
  EXPECT_EQ(r_.migratable_disk_vec(1).last_node_id(), 1);

  c.MaybeRemoveNodeFromAllFencingState(4);
  EXPECT_EQ(r_.migratable_disk_vec(0).access_method().fenced_off_nodes_size(), 1);
}

TEST_F(DisksTest, CloudDisksMove) {
  Nodes(3);
  r_.mutable_node_vec(1)->set_remove_from_cluster(true);
  Add(1, 1, "CLOUD")->set_current_chunk_repository_wal_location(Disk::kDisk);
  Add(2, 1, "CLOUD");  // home partition: stays
  ClusterConfig& c = Wrap();
  auto [moved, err] = c.MoveCloudDisksAwayFromNode(1);
  ASSERT_FALSE(err);
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(r_.disk_vec(0).current_node_id(), 3);
  EXPECT_EQ(r_.disk_vec(1).current_node_id(), 1);
}

}  // namespace
}  // namespace velantra::configs::data
