#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"
#include "util/utils/err.h"

namespace velantra::configs::data {
namespace {

using Tier = ClusterConfigProto::StorageTier;

std::vector<int32_t> List(const google::protobuf::RepeatedField<int32_t>& f) { return {f.begin(), f.end()}; }

TEST(StorageTierTest, Initialisation) {
  ClusterConfigProto r;
  r.add_calvix_slower_storage_tier_vec(0);
  r.add_calvix_slower_storage_tier_vec(1);
  r.add_zolt_storage_tier_vec(2);
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err);
  c->InitializeStorageTierInfo(false, false, true);
  ASSERT_EQ(r.storage_tier_vec_size(), 4);
  const char* names[] = {"PCIeSSD", "SATA-SSD", "SATA-HDD", "CLOUD"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.storage_tier_vec(i).name(), names[i]);
  const Tier& ssd = r.storage_tier_vec(0);
  EXPECT_EQ(ssd.disk_bandwidth_mbps(), 750);
  EXPECT_EQ(ssd.tier_rebalance_delay_secs(), 900);
  EXPECT_EQ(ssd.hardware_encryption_capability(), ClusterConfigProto::kEncryptionStrong);
  EXPECT_FALSE(ssd.has_min_encryption_level());
  const Tier& hdd = r.storage_tier_vec(2);
  EXPECT_EQ(hdd.down_waterfall_threshold_pct(), 80);
  EXPECT_EQ(hdd.disk_bandwidth_mbps(), 40);  // schema default, not set
  const Tier& cloud = r.storage_tier_vec(3);
  EXPECT_FALSE(cloud.content_modification_allowed());
  EXPECT_TRUE(cloud.self_fault_tolerant() && cloud.all_nodes_reachable() && cloud.disks_in_vaults());
  EXPECT_EQ(cloud.admission_control_threshold(), 65);
  EXPECT_EQ(cloud.min_encryption_level(), ClusterConfigProto::kEncryptionStrong);
  EXPECT_FALSE(cloud.has_hardware_encryption_capability());
  EXPECT_EQ(List(r.calvix_slower_storage_tier_vec()), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(List(r.zolt_storage_tier_vec()), std::vector<int32_t>{2});
  EXPECT_EQ(List(r.tamble_storage_tier_vec()), (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(List(r.pelvane_downtier_storage_tier_vec()), std::vector<int32_t>{2});

  // Again, with the operator's changes: bandwidth is reset, the delay kept;
  // an extra tier is dropped.
  r.mutable_storage_tier_vec(1)->set_disk_bandwidth_mbps(500);
  r.mutable_storage_tier_vec(1)->set_tier_rebalance_delay_secs(60);
  r.add_storage_tier_vec()->set_name("RESERVED");
  c->InitializeStorageTierInfo(false, true, true);
  ASSERT_EQ(r.storage_tier_vec_size(), 4);
  EXPECT_EQ(r.storage_tier_vec(1).disk_bandwidth_mbps(), 750);
  EXPECT_EQ(r.storage_tier_vec(1).tier_rebalance_delay_secs(), 60);
  EXPECT_TRUE(r.storage_tier_vec(0).allow_double_encryption());
  EXPECT_EQ(r.storage_tier_vec(0).hardware_encryption_level(), ClusterConfigProto::kEncryptionStrong);
  ASSERT_FALSE(c->BuildIndex());
  EXPECT_EQ(c->GetStorageTierByDiskType(KSataHdd)->name(), "SATA-HDD");
  EXPECT_EQ(c->GetStorageTierByDiskType(KReserved), nullptr);
  EXPECT_THROW(c->GetStorageTierByDiskType(KInvalidDisk), utils::FatalStop);
}

class AppNodeTest : public ::testing::Test {
 protected:
  ClusterConfigProto::Node* Add(int64_t id, int32_t millicores, int64_t memory) {
    auto* n = r_.add_node_vec();
    n->set_id(id);
    n->set_total_cpu_millicores(millicores);
    n->set_total_memory_bytes(memory);
    return n;
  }
  ClusterConfig& Wrap() {
    auto [c, err] = NewClusterConfig(&r_, 1);
    EXPECT_FALSE(err);
    c_ = std::move(c);
    return *c_;
  }
  ClusterConfigProto r_;
  ClusterConfigPtr c_;
};

constexpr int64_t kGiB = int64_t{1} << 30;

TEST_F(AppNodeTest, Resources) {
  r_.mutable_calvix_config();
  Add(1, 16000, 64 * kGiB);
  Add(2, 4000, 64 * kGiB);
  auto* half = Add(3, 6000, 256 * kGiB);
  half->set_apps_reserved_cpu_pct(50);
  ClusterConfig& c = Wrap();
  EXPECT_EQ(c.GetNodeCpuMillicoresForApps(1), 4500);
  EXPECT_EQ(c.GetNodeCpuMillicoresForVelantraServices(1), 11500);
  EXPECT_EQ(c.GetNodeCpuMillicoresForApps(2), -1);
  EXPECT_EQ(c.GetNodeCpuMillicoresForVelantraServices(2), -1);
  EXPECT_EQ(c.GetNodeMemoryBytesForApps(1), 64 * kGiB * 12 / 100);
  EXPECT_EQ(c.GetNodeCpuMillicoresForApps(3), 3000);
  EXPECT_TRUE(c.IsAppNode(3));  // 3000 millicores left for the services
  EXPECT_FALSE(c.IsAppNode(1));
  EXPECT_EQ(c.GetNodeType(1), "UnknownNode");
  EXPECT_EQ(c.GetNodeCpuMillicoresForApps(99), -1);
  EXPECT_EQ(c.GetNodeIds(false, false), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(c.GetNodeIds(false, true), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(AppNodeTest, DesignationRules) {
  auto* mem = Add(1, 32000, 256 * kGiB);
  mem->set_apps_reserved_memory_pct(80);
  auto* modest = Add(2, 32000, 256 * kGiB);
  modest->set_apps_reserved_cpu_pct(10);
  modest->set_apps_reserved_memory_pct(10);
  auto* model = Add(3, 32000, 256 * kGiB);
  model->set_product_model(static_cast<ClusterConfigProto::ProductModel>(74));
  model->set_chassis_id(7);
  Add(4, 0, 0)->set_chassis_id(7);
  Add(5, 0, 0);
  ClusterConfig& c = Wrap();
  FLAGS_config_enable_node_apps_resource_reservations = false;
  EXPECT_TRUE(c.IsAppNode(1));
  FLAGS_config_enable_node_apps_resource_reservations = true;
  EXPECT_FALSE(c.IsAppNode(2));
  ASSERT_EQ(c.GetNodeType(3), "AppNode");
  EXPECT_TRUE(c.IsAppNode(3));
  EXPECT_EQ(c.GetChassisIds(false, true), std::vector<int64_t>{7});
  EXPECT_EQ(c.GetAppNodesInClusterPartition(0), std::vector<int64_t>{});
  EXPECT_EQ(c.GetProductModelsInCluster().size(), 5u);
}

TEST_F(AppNodeTest, AppsModes) {
  ClusterConfig& c = Wrap();
  EXPECT_EQ(c.IsAppModeDisabled().second.text(), "Calvix config is empty.");
  r_.mutable_calvix_config();
  EXPECT_EQ(c.IsAppModeDisabled(), std::make_pair(false, utils::Err()));
  EXPECT_EQ(c.IsMarketplaceAppModeDisabled(), std::make_pair(true, utils::Err()));
}

}  // namespace
}  // namespace velantra::configs::data
