/*
 * Builds small records by hand, turns them into ClusterConfig objects and checks the indexes and
 * queries they offer. BaseRecord and the Add helpers fill a mutable record, then Build copies it
 * into an immutable config, at version 7 unless told otherwise. Records that break a rule end the
 * process while the config is built, which the death tests use by spoiling one rule at a time.
 * Queries for ids that are not in the record give a neutral answer instead.
 */
#include "configs/cluster_config.h"

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

DECLARE_bool(config_enable_node_apps_resource_reservations);

namespace velantra::configs {
namespace {

using DiskType = ClusterConfig::DiskType;
using NodeType = ClusterConfig::NodeType;

ClusterConfigProto BaseRecord() {
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(2);
  return proto;
}

// Model 0 stands for no model and leaves the field unset. The returned pointer goes into the
// record, so callers can set further fields until the record goes away.
ClusterConfigProto::Node* AddNode(ClusterConfigProto* proto, int64_t id, int model = 0) {
  auto* node = proto->add_node_vec();
  node->set_id(id);
  node->set_node_incarnation_id(1);
  if (model != 0) node->set_product_model(static_cast<ClusterConfigProto::ProductModel>(model));
  return node;
}

// A negative node_id leaves the disk on no node. The tier has to be in storage_tier_vec before
// Build, or building ends the process.
void AddDisk(ClusterConfigProto* proto, int64_t id, const std::string& tier,
             int64_t node_id = -1) {
  auto* disk = proto->add_disk_vec();
  disk->set_id(id);
  disk->set_tier(tier);
  disk->set_max_capacity_bytes(1 << 20);
  if (node_id >= 0) disk->set_current_node_id(node_id);
}

void AddViewPool(ClusterConfigProto* proto, int64_t id, const std::string& name) {
  auto* pool = proto->add_view_pool_vec();
  pool->set_id(id);
  pool->set_name(name);
  pool->set_cluster_partition_id(1);
}

// Copies the record, so a caller can change and rebuild its own one later, as the death test for
// the redacted dump does.
std::shared_ptr<const ClusterConfig> Build(const ClusterConfigProto& proto,
                                           int64_t version = 7) {
  return std::make_shared<const ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(proto), version);
}

TEST(ClusterConfigTest, NullRecordGivesEmptyConfiguration) {
  // No rule applies without a record, not even the version rule.
  ClusterConfig config("cluster_config", nullptr, -1);
  EXPECT_EQ(config.cluster_config_proto(), nullptr);
  EXPECT_EQ(config.key(), "cluster_config");
  EXPECT_TRUE(config.node_id_map().empty());
  EXPECT_TRUE(config.node_id_2_disks_map().empty());
  EXPECT_TRUE(config.view_pool_id_map().empty());
  EXPECT_FALSE(config.IsClusterPreferenceV6());
  EXPECT_EQ(config.GetNodeType(1), NodeType::kUnclassifiedNode);
}

TEST(ClusterConfigTest, IndexesNodesDisksAndViewPools) {
  ClusterConfigProto proto = BaseRecord();
  AddNode(&proto, 10);
  AddNode(&proto, 20);
  // Tier names differ by case: "CLOUD" and "cloud" are separate entries and do not count as
  // duplicates.
  for (const char* tier : {"PCIeSSD", "SATA-HDD", "CLOUD", "cloud", "SSD-HDD"}) {
    proto.add_storage_tier_vec()->set_name(tier);
  }
  AddDisk(&proto, 1, "SATA-HDD", 10);
  AddDisk(&proto, 2, "PCIeSSD", 20);
  AddDisk(&proto, 3, "PCIeSSD", 10);
  AddDisk(&proto, 4, "CLOUD");  // on no node
  AddDisk(&proto, 5, "cloud", 20);
  AddDisk(&proto, 6, "SSD-HDD", 20);
  AddViewPool(&proto, 100, "DefaultStorageDomain");
  AddViewPool(&proto, 101, "Other");
  auto config = Build(proto);

  EXPECT_EQ(config->tolvane_version(), 7);
  ASSERT_EQ(config->node_id_map().size(), 2u);
  // The index points at the node inside the config's own record, not at a copy, so such a pointer
  // is good for as long as that record lives.
  EXPECT_EQ(config->node_id_map().at(20), &config->cluster_config_proto()->node_vec(1));

  // Per node, in disk_vec order; the disk without a node is on none.
  auto disk_ids = [&](int64_t node_id) {
    std::vector<int64_t> ids;
    for (const auto* disk : config->node_id_2_disks_map().at(node_id)) ids.push_back(disk->id());
    return ids;
  };
  EXPECT_EQ(disk_ids(10), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(disk_ids(20), (std::vector<int64_t>{2, 5, 6}));
  // Disk 4 is missing from the per-node lists but still found by id.
  EXPECT_EQ(config->disk_id_map().size(), 6u);

  // "SSD" wins over "HDD"; only "CLOUD" in capitals is a cloud tier.
  const std::pair<int64_t, DiskType> types[] = {
      {1, DiskType::kHDD},     {2, DiskType::kSSD},     {4, DiskType::kCloud},
      {5, DiskType::kUnknown}, {6, DiskType::kSSD},     {99, DiskType::kUnknown},
  };
  for (const auto& [disk_id, type] : types) {
    EXPECT_EQ(config->GetDiskType(disk_id), type) << disk_id;
  }

  ASSERT_EQ(config->view_pool_id_map().size(), 2u);
  EXPECT_EQ(config->view_pool_id_map().at(101)->name(), "Other");
  EXPECT_EQ(config->view_pool_name_map().at("DefaultStorageDomain")->id(), 100);
}

TEST(ClusterConfigDeathTest, BrokenRecordsEndTheProcess) {
  // The shared starting point passes, with node 10 and tier "SSD"; each block below copies it and
  // breaks one rule, and the pattern names the check that has to fire.
  ClusterConfigProto base = BaseRecord();
  AddNode(&base, 10);
  base.add_storage_tier_vec()->set_name("SSD");

  EXPECT_DEATH(Build(base, -1), "tolvane_version_ >= 0");
  {
    ClusterConfigProto p = base;
    AddNode(&p, 10);
    EXPECT_DEATH(Build(p), "node_id_map_.emplace");
  }
  {
    ClusterConfigProto p = base;
    p.add_storage_tier_vec()->set_name("SSD");
    EXPECT_DEATH(Build(p), "storage_tier_map_.emplace");
  }
  {
    ClusterConfigProto p = base;
    AddDisk(&p, 1, "HDD", 10);
    EXPECT_DEATH(Build(p), "storage_index_iter != storage_tier_index_map_.end");
    // The dump of the record and the disk blanks their secrets.
    p.mutable_disk_vec(0)->set_encrypted_disk_encryption_key("hunter2");
    // The same failure again, now with a key set, to read the dump printed on the way out.
    EXPECT_DEATH(Build(p), "encrypted_disk_encryption_key: \"<redacted>\"");
  }
  {
    ClusterConfigProto p = base;
    AddDisk(&p, 1, "SSD", 11);
    EXPECT_DEATH(Build(p), "Disk with id 1 belongs to a node 11 that doesn't exist.");
  }
  {
    ClusterConfigProto p = base;
    AddDisk(&p, 1, "SSD", 10);
    AddDisk(&p, 1, "SSD", 10);
    EXPECT_DEATH(Build(p), "disk_id_map_.emplace");
  }
  {
    ClusterConfigProto p = base;
    // Same id under different names, so the id index fails rather than the name index; the next
    // block swaps the two.
    AddViewPool(&p, 5, "a");
    AddViewPool(&p, 5, "b");
    EXPECT_DEATH(Build(p), "view_pool_id_map_.emplace");
  }
  {
    ClusterConfigProto p = base;
    AddViewPool(&p, 5, "a");
    AddViewPool(&p, 6, "a");
    EXPECT_DEATH(Build(p), "view_pool_name_map_.emplace");
  }
}

TEST(ClusterConfigTest, VirtualNodesByProductModel) {
  ClusterConfigProto proto = BaseRecord();
  // Of these models 100, 103 and 124 are virtual; 99 and 300 show that neighbours below and above
  // are not.
  const std::pair<int, bool> cases[] = {
      {0, false}, {58, false}, {99, false}, {100, true},
      {103, true}, {124, true}, {300, false}, {999, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) AddNode(&proto, i + 1, cases[i].first);
  auto config = Build(proto);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(config->IsVirtualNode(i + 1), cases[i].second) << cases[i].first;
  }
  EXPECT_FALSE(config->IsVirtualNode(1000));
}

TEST(ClusterConfigTest, NodeTypeByProductModelAndReservations) {
  constexpr int64_t kGiB = 1LL << 30;
  struct Case {
    const char* what;
    int model;
    int32_t cpu_millicores, cpu_pct;
    int64_t memory_bytes;
    int32_t memory_pct;
    NodeType want;
  };
  // The CPU limit lies at 4000 left over: 50% of 8000 leaves exactly that and stays a storage
  // node, 60% leaves 3200 and gives an app node. For memory, 10% of 32 GiB leaves 28.8 GiB, which
  // is enough, and 10% of 16 GiB leaves 14.4 GiB, which is not. A high percentage decides even
  // without totals, a low one does not.
  const Case cases[] = {
      {"no model", 0, 0, 0, 0, 0, NodeType::kUnclassifiedNode},
      {"compute node model", 58, 0, 0, 0, 0, NodeType::kAppNode},
      {"all-flash model", 328, 0, 0, 0, 0, NodeType::kAllFlashNode},
      {"appliance all-flash", 42, 0, 0, 0, 0, NodeType::kAllFlashNode},
      {"remote-office model", 329, 0, 0, 0, 0, NodeType::kRoboNode},
      {"pure model", 63, 0, 0, 0, 0, NodeType::kPureNode},
      {"cloud model", 103, 0, 0, 0, 0, NodeType::kStorageNode},
      {"fake model", 999, 0, 0, 0, 0, NodeType::kStorageNode},
      {"cpu 50% of 8000 leaves 4000, not below", 326, 8000, 50, 0, 0,
       NodeType::kStorageNode},
      {"cpu 60% of 8000 leaves 3200", 326, 8000, 60, 0, 0, NodeType::kAppNode},
      {"cpu 100% is an app node without figures", 326, 8000, 100, 0, 0, NodeType::kAppNode},
      {"cpu 80% reaches the percentage", 0, 0, 80, 0, 0, NodeType::kAppNode},
      {"memory 10% of 32 GiB leaves enough", 326, 0, 0, 32 * kGiB, 10,
       NodeType::kStorageNode},
      {"memory 10% of 16 GiB leaves too little", 326, 0, 0, 16 * kGiB, 10,
       NodeType::kAppNode},
      {"a reservation without totals", 0, 0, 10, 0, 10, NodeType::kUnclassifiedNode},
  };
  ClusterConfigProto proto = BaseRecord();
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto* node = AddNode(&proto, i + 1, cases[i].model);
    // Zero means the field is left unset, so a case can tell a missing total from a given one.
    if (cases[i].cpu_millicores) node->set_total_cpu_millicores(cases[i].cpu_millicores);
    if (cases[i].cpu_pct) node->set_apps_reserved_cpu_pct(cases[i].cpu_pct);
    if (cases[i].memory_bytes) node->set_total_memory_bytes(cases[i].memory_bytes);
    if (cases[i].memory_pct) node->set_apps_reserved_memory_pct(cases[i].memory_pct);
  }
  auto config = Build(proto);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(config->GetNodeType(i + 1), cases[i].want) << cases[i].what;
  }
  EXPECT_EQ(config->GetNodeType(1000), NodeType::kUnclassifiedNode);
  // Node 2 is the "compute node model" case; a case put in front of it would shift the id.
  EXPECT_TRUE(config->IsAppNode(2));
}

TEST(ClusterConfigTest, ResourcesLeftToApps) {
  ClusterConfigProto proto = BaseRecord();
  auto* node = AddNode(&proto, 1);
  node->set_total_cpu_millicores(16000);
  // 25% of 16000 gives apps 4000 and leaves 12000 to the services.
  node->set_apps_reserved_cpu_pct(25);
  node->set_total_memory_bytes(1000);
  node->set_apps_reserved_memory_pct(100);
  AddNode(&proto, 2)->set_total_cpu_millicores(16000);  // no reservation
  // Totals whose product with the percentage leaves the int64 range.
  auto* huge = AddNode(&proto, 3);
  // INT64_MAX times 50 does not fit in int64, yet the result must be half the total, rounded down,
  // and the two shares must add up to the total.
  huge->set_total_memory_bytes(INT64_MAX);
  huge->set_apps_reserved_memory_pct(50);
  auto config = Build(proto);

  EXPECT_EQ(config->GetNodeCpuMillicoresForApps(1), 4000);
  EXPECT_EQ(config->GetNodeCpuMillicoresForVelantraServices(1), 12000);
  // A full reservation leaves nothing to compute.
  EXPECT_EQ(config->GetNodeMemoryBytesForApps(1), -1);
  EXPECT_EQ(config->GetNodeMemoryBytesForVelantraServices(1), -1);
  EXPECT_EQ(config->GetNodeCpuMillicoresForApps(2), -1);
  EXPECT_EQ(config->GetNodeCpuMillicoresForVelantraServices(4), -1);
  EXPECT_EQ(config->GetNodeMemoryBytesForApps(3), INT64_MAX / 2);
  EXPECT_EQ(config->GetNodeMemoryBytesForVelantraServices(3), INT64_MAX - INT64_MAX / 2);

  // The flag is read at query time, so the config already built changes its answer. It is set back
  // since later tests may share the process.
  FLAGS_config_enable_node_apps_resource_reservations = false;
  EXPECT_EQ(config->GetNodeCpuMillicoresForApps(1), -1);
  FLAGS_config_enable_node_apps_resource_reservations = true;
}

TEST(ClusterConfigDeathTest, ReservationAboveAllIsFatal) {
  ClusterConfigProto proto = BaseRecord();
  auto* node = AddNode(&proto, 1);
  node->set_total_cpu_millicores(1000);
  node->set_apps_reserved_cpu_pct(101);
  // A reservation of 101% passes the build; the check sits in the query, which is why just the
  // query is in EXPECT_DEATH.
  auto config = Build(proto);
  EXPECT_DEATH(config->GetNodeCpuMillicoresForApps(1), "apps_reserved_cpu_pct\\(\\) <= 100");
}

TEST(ClusterConfigTest, IpPreference) {
  // Without a record or without a stored preference the answer is false, so IPv6 needs an explicit
  // choice.
  EXPECT_FALSE(ClusterConfig::IsClusterPreferenceV6(nullptr));
  ClusterConfigProto proto = BaseRecord();
  EXPECT_FALSE(ClusterConfig::IsClusterPreferenceV6(&proto));
  EXPECT_FALSE(Build(proto)->IsClusterPreferenceV6());
  proto.set_ip_preference(ClusterConfigProto::IPv6);
  EXPECT_TRUE(Build(proto)->IsClusterPreferenceV6());
}

TEST(ClusterConfigTest, InterfaceStaticIpOfEachFamily) {
  ClusterConfigProto::NetworkInterface iface;
  iface.set_id(1);
  EXPECT_EQ(ClusterConfig::GetInterfaceStaticIp(iface, false), "");
  for (const char* ip : {"", "not-an-address", "FE80::0001", "10.0.0.5", "2001:db8::9"}) {
    iface.add_ip_config_vec()->set_ip(ip);
  }
  // The first entry of the family, as stored.
  EXPECT_EQ(ClusterConfig::GetInterfaceStaticIp(iface, false), "10.0.0.5");
  EXPECT_EQ(ClusterConfig::GetInterfaceStaticIp(iface, true), "FE80::0001");

  // An IPv4-mapped text is an IPv4 address.
  ClusterConfigProto::NetworkInterface mapped;
  mapped.set_id(2);
  mapped.add_ip_config_vec()->set_ip("::ffff:10.1.2.3");
  EXPECT_EQ(ClusterConfig::GetInterfaceStaticIp(mapped, false), "::ffff:10.1.2.3");
  EXPECT_EQ(ClusterConfig::GetInterfaceStaticIp(mapped, true), "");
}

}  // namespace
}  // namespace velantra::configs
