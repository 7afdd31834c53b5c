/*
 * Checks the cluster configuration queries and edits against small hand-built CC messages, without
 * files or network. Small builders and shared cluster fixtures assemble a config, a test often
 * adjusts a few fields, calls a query or edit, and compares the result with expected values,
 * pointers into the config, or error texts. Many cases run from tables whose rows carry a mutation
 * or an input and its expected outcome. Edits change the config in place, so the order of calls
 * inside a test matters: later expectations often rest on what earlier calls left behind.
 */
#include "configs/cluster_config_queries.h"

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velantra::configs {
namespace {

// An ip that is left out stays unset on the record. The returned pointer belongs to config and
// stays usable while further nodes are added, because protobuf keeps the elements of a repeated
// message field at stable addresses; the Progress test relies on this.
CC::Node* AddNode(CC* config, int64_t id, const std::string& ip = "") {
  auto* node = config->add_node_vec();
  node->set_id(id);
  if (!ip.empty()) node->set_ip(ip);
  return node;
}

// Usable capacity is set to half of the maximum, so a sum that reads the wrong field gives a
// visibly different total. Disks of 100 and 40 bytes give 140 maximum but 70 usable.
CC::Disk* AddDisk(CC* config, int64_t id, const std::string& tier, int64_t node,
                  int64_t capacity) {
  auto* disk = config->add_disk_vec();
  disk->set_id(id);
  disk->set_tier(tier);
  disk->set_current_node_id(node);
  disk->set_max_capacity_bytes(capacity);
  disk->set_usable_capacity_bytes(capacity / 2);
  return disk;
}

// Sets only the prefix length; tests that need a dotted IPv4 mask build their subnet by hand.
CC::Subnet MakeSubnet(const std::string& ip, int bits) {
  CC::Subnet subnet;
  subnet.set_ip(ip);
  subnet.set_netmask_bits(bits);
  return subnet;
}

// --- Standard tiers --------------------------------------------------------

TEST(StandardTiersTest, WritesTheFourTiersKeepingExistingFields) {
  // The starting list has one standard tier in the wrong position and one tier that is not
  // standard, so the call has to reorder, merge and drop.
  CC config;
  auto* old_hdd = config.add_storage_tier_vec();
  old_hdd->set_name("SATA-HDD");
  old_hdd->set_tier_rebalance_delay_secs(30);
  old_hdd->set_read_uptier_num_access_threshold(7);
  config.add_storage_tier_vec()->set_name("OTHER");

  // SATA-HDD moves from index 0 to index 2 with its own values kept, OTHER disappears, and the
  // three absent tiers are created, which leaves four.
  InitStandardTiers(&config, {});
  ASSERT_EQ(config.storage_tier_vec_size(), 4);
  const auto& t = config.storage_tier_vec();
  EXPECT_EQ(t[0].name(), "PCIeSSD");
  EXPECT_EQ(t[1].name(), "SATA-SSD");
  EXPECT_EQ(t[2].name(), "SATA-HDD");
  EXPECT_EQ(t[3].name(), "CLOUD");
  EXPECT_EQ(t[0].disk_bandwidth_mbps(), 750);
  // 900 is what a tier without its own delay gets; the HDD tier below keeps its earlier 30, so
  // defaults fill gaps and do not overwrite.
  EXPECT_EQ(t[1].tier_rebalance_delay_secs(), 900);
  EXPECT_EQ(t[2].tier_rebalance_delay_secs(), 30);  // already set
  EXPECT_EQ(t[2].read_uptier_num_access_threshold(), 7);
  // The old HDD record left this field unset, so it is filled in. The merge therefore works field
  // by field, not record by record.
  EXPECT_EQ(t[2].down_waterfall_threshold_pct(), 80);
  EXPECT_FALSE(t[2].has_disk_bandwidth_mbps());
  EXPECT_FALSE(t[3].content_modification_allowed());
  EXPECT_TRUE(t[3].self_fault_tolerant() && t[3].all_nodes_reachable() && t[3].disks_in_vaults());
  EXPECT_EQ(t[3].admission_control_threshold(), 65);
  EXPECT_EQ(t[3].min_encryption_level(), CC::kEncryptionStrong);
  // Presence is tested, not value: with default options the encryption fields of a disk tier must
  // stay absent rather than be written with some neutral level.
  EXPECT_FALSE(t[0].has_min_encryption_level());
  EXPECT_FALSE(t[0].has_hardware_encryption_capability());
}

TEST(StandardTiersTest, EncryptionOptions) {
  // The options are filled by position. The rows show the first flag standing for capable drives,
  // the second for asking for hardware encryption and the third for software encryption; the three
  // booleans after them are the expected results.
  struct Case {
    StandardTierOptions options;
    bool capability, hardware, software;
  };
  const Case cases[] = {
      {{true, false, false, 65}, true, false, false},
      {{true, true, false, 65}, true, true, false},
      {{false, true, false, 65}, false, false, false},  // no capable drives
      {{false, false, true, 65}, false, false, true},
  };
  for (const auto& c : cases) {
    CC config;
    InitStandardTiers(&config, c.options);
    // Stops before index 3, because the CLOUD tier has a strong minimum level even with default
    // options and would not follow the expectations below.
    for (int i = 0; i < 3; ++i) {
      const auto& tier = config.storage_tier_vec(i);
      EXPECT_EQ(tier.hardware_encryption_capability() == CC::kEncryptionStrong, c.capability);
      EXPECT_EQ(tier.hardware_encryption_level() == CC::kEncryptionStrong, c.hardware);
      EXPECT_EQ(tier.allow_double_encryption(), c.hardware);
      // Either route raises the minimum level, while double encryption follows the hardware route
      // alone. Asking for hardware encryption without capable drives gives neither.
      EXPECT_EQ(tier.min_encryption_level() == CC::kEncryptionStrong, c.hardware || c.software);
    }
  }
}

// --- Capacities, moves, fencing -------------------------------------------

CC DiskCluster() {
  // Three nodes, of which node 2 is leaving. Disk 10 is in a tier that all nodes reach and keeps
  // its WAL on disk, and the move tests expect it to be auto-migratable; disk 11 has neither
  // property and must stay put. Disk 12 on node 3 is already cleared for removal, so capacity sums
  // leave it out by default.
  CC config;
  auto* cloud = config.add_storage_tier_vec();
  cloud->set_name("CLOUD");
  cloud->set_all_nodes_reachable(true);
  config.add_storage_tier_vec()->set_name("SATA-HDD");
  AddNode(&config, 1);
  AddNode(&config, 2)->set_remove_from_cluster(true);
  AddNode(&config, 3);
  auto* d10 = AddDisk(&config, 10, "CLOUD", 1, 100);
  d10->set_current_chunk_repository_wal_location(CC::Disk::kDisk);
  AddDisk(&config, 11, "SATA-HDD", 1, 40);
  AddDisk(&config, 12, "SATA-HDD", 3, 8)
      ->mutable_removal_state()
      ->set_status(CC::RemovalState::kOkToRemove);
  return config;
}

TEST(DiskCapacityTest, SumsSkipRemovingDisksAndRejectOverflow) {
  CC config = DiskCluster();
  // Disks 10 and 11 count here: 100 + 40 is 140, and the usable halves 50 + 20 give 70.
  EXPECT_EQ(*NodeMaxCapacityBytes(config, 1), 140);
  EXPECT_EQ(*NodeUsableCapacityBytes(config, 1), 70);
  // The one disk on node 3 is being removed, so the sum is 0 and not an error. The extra argument
  // on the next call brings its 8 bytes back, and in the same way lifts the cluster total from 140
  // to 148.
  EXPECT_EQ(*NodeMaxCapacityBytes(config, 3), 0);
  EXPECT_EQ(*NodeMaxCapacityBytes(config, 3, true), 8);
  EXPECT_EQ(*ClusterCapacityBytes(config), 140);
  EXPECT_EQ(*ClusterCapacityBytes(config, true), 148);
  EXPECT_TRUE(IsDiskReadyToLeave(config.disk_vec(2)));
  // No node belongs to partition 5, and a sum over no disks is 0 rather than a failure.
  EXPECT_EQ(*PartitionCapacityBytes(config, 5), 0);

  // Adding the largest int64 to the existing 140 cannot be represented. The sum must come back as
  // an error instead of wrapping to a negative number, and the cluster total fails too because it
  // includes the same disk.
  AddDisk(&config, 13, "SATA-HDD", 1, std::numeric_limits<int64_t>::max());
  const auto sum = NodeMaxCapacityBytes(config, 1);
  ASSERT_FALSE(sum);
  EXPECT_NE(sum.error().find("overflows"), std::string::npos);
  EXPECT_FALSE(ClusterCapacityBytes(config));
}

TEST(DiskMoveTest, CloudDisksMoveToFirstActiveOtherNode) {
  CC config = DiskCluster();
  // Node 2 comes first in the list but is leaving, so node 3 is the first valid target. The move
  // also records the source node in last_node_id.
  ASSERT_TRUE(MoveCloudDisksAway(&config, 1));
  EXPECT_EQ(config.disk_vec(0).current_node_id(), 3);  // node 2 is leaving
  EXPECT_EQ(config.disk_vec(0).last_node_id(), 1);
  EXPECT_EQ(config.disk_vec(1).current_node_id(), 1);  // not auto-migratable

  // Index 2 is node 3, so node 1 is now the sole active node. The call fails even though disk 10
  // has already left node 1: the number of active nodes is checked whether or not a disk still has
  // to move.
  config.mutable_node_vec(2)->set_remove_from_cluster(true);
  EXPECT_EQ(MoveCloudDisksAway(&config, 1).error(), "Unexpected number of active nodes.");
}

TEST(DiskMoveTest, MigrateShareWithFencing) {
  CC config = DiskCluster();
  // With fencing on, a move must remember which node may still have the disk mounted; the second
  // half of this test follows that bookkeeping.
  config.set_disaggregated_storage_fencing_enabled(true);
  // MigrateShare asks this predicate about the target node and refuses the move when it returns
  // true, so the default here lets the other checks decide.
  const auto not_app = [](const CC::Node&) { return false; };
  EXPECT_FALSE(MigrateShare(&config, 10, 2, not_app));  // leaving node
  EXPECT_FALSE(MigrateShare(&config, 10, 1, not_app));  // already there
  EXPECT_FALSE(MigrateShare(&config, 11, 3, not_app));  // not auto-migratable
  // Node 3 is a valid target in every other respect, as the successful move below shows, so the
  // predicate alone causes this refusal.
  EXPECT_FALSE(MigrateShare(&config, 10, 3, [](const CC::Node&) { return true; }));
  EXPECT_EQ(config.migratable_disk_vec_size(), 0);

  // Success takes the record out of disk_vec, which drops from 3 to 2 entries, and puts it in
  // migratable_disk_vec. The old node 1 is listed as pending unmount.
  ASSERT_TRUE(MigrateShare(&config, 10, 3, not_app));
  ASSERT_EQ(config.migratable_disk_vec_size(), 1);
  EXPECT_EQ(config.disk_vec_size(), 2);
  const auto& moved = config.migratable_disk_vec(0);
  EXPECT_EQ(moved.current_node_id(), 3);
  EXPECT_EQ(moved.last_node_id(), 1);
  ASSERT_EQ(moved.access_method().pending_unmount_nodes_size(), 1);

  // Node 1 has not unmounted yet: it may not take the disk back.
  EXPECT_FALSE(MigrateShare(&config, 10, 1, not_app));

  // Node 1 is now both fenced and pending, and node 4 is pending only. Fencing must empty the
  // pending list and merge it without duplicates: fenced {1} plus pending {1, 4} gives {1, 4},
  // with node 4 at index 1.
  auto* disk = config.mutable_migratable_disk_vec(0);
  disk->mutable_access_method()->add_fenced_off_nodes(1);
  disk->mutable_access_method()->add_pending_unmount_nodes(4);
  FenceOffDisk(disk);
  EXPECT_EQ(disk->access_method().pending_unmount_nodes_size(), 0);
  ASSERT_EQ(disk->access_method().fenced_off_nodes_size(), 2);
  EXPECT_EQ(disk->access_method().fenced_off_nodes(1), 4);

  // Clearing works on the whole config and must reach disks in the migratable list. The record is
  // edited in place, so the disk pointer taken earlier is still valid; node 4 stays fenced.
  ClearNodeFromFencing(&config, 1);
  ASSERT_EQ(disk->access_method().fenced_off_nodes_size(), 1);
  EXPECT_EQ(disk->access_method().fenced_off_nodes(0), 4);
}

TEST(DiskMoveTest, DeleteNodeDisksRefusesAutoMigratable) {
  CC config = DiskCluster();
  // Node 1 holds disk 10, which may not be deleted, and disk 11, which is not auto-migratable. The
  // refusal must come before any deletion, so all three disks are still there afterwards.
  EXPECT_EQ(DeleteNodeDisks(&config, 1).error(), "Should not remove an auto migratable disk");
  EXPECT_EQ(config.disk_vec_size(), 3);
  ASSERT_TRUE(DeleteNodeDisks(&config, 3));
  EXPECT_EQ(config.disk_vec_size(), 2);
}

// --- Node queries and progress ---------------------------------------------

TEST(NodeQueryTest, ListingsAndRemoval) {
  CC config;
  AddNode(&config, 1, "10.0.0.1")->set_ipmi_ip("10.9.0.1");
  // Node 2 is marked for removal but does not have remove_from_cluster set, so it still appears in
  // the plain node listings. Node 3 is the opposite: flagged as leaving, with no removal state.
  auto* replaced = AddNode(&config, 2, "0.0.0.0");
  replaced->set_ipmi_ip("10.9.0.2");
  replaced->mutable_removal_state()->set_status(CC::RemovalState::kMarkedForRemoval);
  replaced->mutable_removal_state()->add_reasons_vec()->set_type(
      CC::RemovalState::Reason::kUserRemoveDownNode);
  auto* leaving = AddNode(&config, 3);
  leaving->set_remove_from_cluster(true);
  leaving->set_cluster_partition_id(7);
  auto* lo = config.mutable_node_vec(0)->add_node_interface_vec();
  lo->set_id(1);
  lo->set_interface_name("lo");
  lo->add_ip_config_vec()->set_ip("127.0.0.1");
  auto* eth = config.mutable_node_vec(0)->add_node_interface_vec();
  eth->set_id(2);
  eth->set_interface_name("eth1");
  eth->add_ip_config_vec()->set_ip("10.1.0.1");

  EXPECT_EQ(NodeIds(config), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(NodeIds(config, true), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(NodeIps(config, true), (std::vector<std::string>{"10.0.0.1", "0.0.0.0", ""}));
  EXPECT_EQ(ClusterIps(config, false, false), (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(ClusterIps(config, true, true),
            (std::vector<std::string>{"10.0.0.1", "10.1.0.1", "10.9.0.1"}));
  EXPECT_TRUE(IsNodeRemovalPending(config));
  // Without a reason the query returns any marked node; the next call filters by reason, and node
  // 2 was marked for a different one.
  EXPECT_EQ(NodesMarkedForRemoval(config), (std::vector<int64_t>{2}));
  EXPECT_TRUE(NodesMarkedForRemoval(config, CC::RemovalState::Reason::kAutoHealthCheck).empty());
  EXPECT_TRUE(WasReplacedDuringRemoval(config.node_vec(1)));
  EXPECT_FALSE(WasReplacedDuringRemoval(config.node_vec(0)));
  // Node 3 is listed although it is leaving, so partition membership does not depend on the
  // removal flag. Passing nullopt asks for the nodes that have no partition.
  EXPECT_EQ(PartitionNodeIds(config, 7), (std::vector<int64_t>{3}));
  EXPECT_EQ(PartitionNodeIds(config, std::nullopt), (std::vector<int64_t>{1, 2}));
}

TEST(NodeQueryTest, Progress) {
  // With no nodes there is nothing left to wait for, so each progress query reports completion.
  CC empty;
  EXPECT_TRUE(AllNodesUpgraded(empty, "v2"));
  EXPECT_TRUE(AllNodesRestarted(empty));
  EXPECT_TRUE(AllNodesUpgradeChecks(empty).completed);
  EXPECT_TRUE(AreConstituentIdsInitialized(empty));

  // Node 1 has finished every step, and node 2 lags behind but is leaving. By default the leaving
  // node is ignored; the extra true argument makes it count and turns the answers around.
  CC config;
  auto* a = AddNode(&config, 1);
  a->set_software_version("v2");
  a->set_is_restart_services_done(true);
  a->set_upgrade_checks_status(CC::Node::kCompleted);
  a->set_upgrade_checks_error("disk full;");
  auto* b = AddNode(&config, 2);
  b->set_software_version("v1");
  b->set_remove_from_cluster(true);
  b->set_upgrade_checks_error("late;");
  EXPECT_TRUE(AllNodesUpgraded(config, "v2"));
  EXPECT_FALSE(AllNodesUpgraded(config, "v2", true));
  // Versions are compared exactly: a trailing space is enough to make them differ.
  EXPECT_FALSE(AllNodesUpgraded(config, "v2 "));
  EXPECT_TRUE(AllNodesRestarted(config));
  EXPECT_FALSE(AllNodesRestarted(config, true));
  const auto checks = AllNodesUpgradeChecks(config, true);
  EXPECT_FALSE(checks.completed);
  // Error texts are joined in node order with nothing added between them; the semicolons come from
  // the stored texts.
  EXPECT_EQ(checks.errors, "disk full;late;");

  // Node 1 now has all three ids and node 2 has none. The query offers no way to skip leaving
  // nodes, so node 2 alone keeps the answer false.
  a->set_marvend_constituent_id(1);
  a->set_marvend_proxy_constituent_id(2);
  a->set_brevast_constituent_id(3);
  EXPECT_FALSE(AreConstituentIdsInitialized(config));  // removed nodes count here
}

TEST(ConfigUpdateTest, StickinessAndRemovalAcks) {
  CC old_config;
  // Node 1 has no removal ack while node 2 does, so dropping node 2 is accepted and dropping node
  // 1 is not.
  auto* node = AddNode(&old_config, 1);
  node->set_total_memory_bytes(64);
  node->set_total_cpu_millicores(8000);
  AddNode(&old_config, 2)->mutable_removal_state()->set_ack(1023);
  AddDisk(&old_config, 10, "HDD", 1, 5);
  // Disk 11 has both properties of a shared disk, its WAL on disk and reachability from all nodes;
  // disk 10 is local. That difference decides whether a move to the migratable list counts as a
  // removal.
  auto* shared = AddDisk(&old_config, 11, "HDD", 1, 5);
  shared->set_current_chunk_repository_wal_location(CC::Disk::kDisk);
  shared->set_all_nodes_reachable(true);

  struct Case {
    const char* what;
    std::function<void(CC*)> change;
    std::string error;  // "" accepted
  };
  // A total that the new record leaves unset is not a change, but a different value is. The
  // reserved percentages compare with absent read as 0: setting memory to 0 passes, while setting
  // CPU to 5 is a change from 0 to 5.
  const Case cases[] = {
      {"unchanged", [](CC*) {}, ""},
      {"unset in the new record", [](CC* c) { c->mutable_node_vec(0)->clear_total_memory_bytes(); },
       ""},
      {"memory", [](CC* c) { c->mutable_node_vec(0)->set_total_memory_bytes(65); },
       "Changing node's total memory bytes is not allowed."},
      {"cpu", [](CC* c) { c->mutable_node_vec(0)->set_total_cpu_millicores(1); },
       "Changing node's total CPU millicores is not allowed."},
      {"apps cpu from absent", [](CC* c) { c->mutable_node_vec(0)->set_apps_reserved_cpu_pct(5); },
       "Changing node's apps reserved CPU percent is not allowed."},
      {"apps memory set to 0 (absent is 0)",
       [](CC* c) { c->mutable_node_vec(0)->set_apps_reserved_memory_pct(0); }, ""},
      {"acked node leaves", [](CC* c) { c->mutable_node_vec()->RemoveLast(); }, ""},
      {"unacked node leaves", [](CC* c) { c->mutable_node_vec()->DeleteSubrange(0, 1); },
       "Node 1 was being removed without acks from all services."},
      {"unacked disk leaves", [](CC* c) { c->clear_disk_vec(); },
       "Disk 10 was being removed without acks from all services."},
      {"local disk moves to migratable",
       [](CC* c) {
         *c->add_migratable_disk_vec() = c->disk_vec(0);
         // The copy has to come before the clear, which would otherwise wipe the source record.
         // Clearing also drops disk 11, yet the error names disk 10, the first one in the old
         // list.
         c->clear_disk_vec();
       },
       "Disk 10 was being removed without acks from all services."},
      {"shared disk moves to migratable",
       [](CC* c) {
         *c->add_migratable_disk_vec() = c->disk_vec(1);
         // Disk 11 is the last entry, so this removes exactly the record that was just copied.
         // Because a shared disk is still found in the migratable list, the move needs no acks.
         c->mutable_disk_vec()->RemoveLast();
       },
       ""},
      {"unacked shared disk leaves", [](CC* c) { c->mutable_disk_vec()->RemoveLast(); },
       "Disk 11 was being removed without acks from all services."},
  };
  for (const auto& c : cases) {
    // Each row edits a new copy, so one mutation cannot leak into the next row.
    CC new_config = old_config;
    c.change(&new_config);
    const auto status = CheckConfigUpdate(old_config, new_config);
    EXPECT_EQ(status ? "" : status.error(), c.error) << c.what;
  }
  // This update breaks both rules at once, with disks removed without acks and a changed memory
  // total. It passes because the two flags switch both checks off.
  CC dropped = old_config;
  dropped.clear_disk_vec();
  dropped.mutable_node_vec(0)->set_total_memory_bytes(1);
  EXPECT_TRUE(CheckConfigUpdate(old_config, dropped, {false, false}));
}

// --- Partitions and client endpoints ---------------------------------------

CC PartitionCluster() {
  // Two partitions whose VLAN addresses sit on one shared VLAN. Partition p1 has its own host name
  // and usable VIPs; p2 has neither, since its VIPs are disabled although one is listed, which
  // drives the fallback cases.
  CC config;
  auto* p1 = config.add_cluster_partition_vec();
  p1->set_name("p1");
  p1->set_id(1);
  p1->set_host_name("p1.example");
  p1->add_virtual_ip_vec("10.0.0.10");
  p1->add_virtual_ip_vec("10.0.0.11");
  p1->add_vlan_ip_vec("10.0.0.20");
  auto* p2 = config.add_cluster_partition_vec();
  p2->set_name("p2");
  p2->set_id(2);
  p2->set_partition_vips_disabled(true);
  p2->add_virtual_ip_vec("10.0.0.12");
  p2->add_vlan_ip_vec("10.0.0.21");
  auto* vlan = config.add_cluster_network_vec();
  vlan->set_vlan_tag(0);
  vlan->set_interface_group("intf_group1.0");
  vlan->add_ip_vec("10.0.0.20");
  vlan->add_ip_vec("10.0.0.21");
  vlan->set_hostname("cluster.example");
  *vlan->add_subnet_vec() = MakeSubnet("10.0.0.0", 24);
  return config;
}

TEST(PartitionEndpointTest, HostAndAddressChoice) {
  CC config = PartitionCluster();
  const auto& p1 = config.cluster_partition_vec(0);
  const auto& p2 = config.cluster_partition_vec(1);
  const auto primary = PrimaryInterfaceVips(config, {"9.9.9.9"});
  EXPECT_EQ(primary, (std::vector<std::string>{"10.0.0.20"}));

  EXPECT_EQ(ClientHostName(config, p1, false, "primary"), "p1.example");
  // Partition p2 has no host name of its own, so the caller's default is returned.
  EXPECT_EQ(ClientHostName(config, p2, false, "primary"), "primary");
  EXPECT_EQ(ClientHostName(config, p1, true, "primary"), "p1.example");  // no ECMP VLAN
  // The ECMP request had no effect while no VLAN had ECMP enabled. From here on the VLAN's host
  // name is available and p2 gets it instead of the default.
  config.mutable_cluster_network_vec(0)->set_ecmp_enabled(true);
  EXPECT_EQ(ClientHostName(config, p2, true, "primary"), "cluster.example");

  // A fixed picker makes the choice predictable: index 1 of the two VIPs of p1 is 10.0.0.11.
  const auto second = [](size_t) { return size_t{1}; };
  EXPECT_EQ(ClientAddress(p1, primary, second), "10.0.0.11");
  // The primary list has a single entry, so the picker's index 1 lies beyond its end; the result
  // must still be that entry and not a read out of range.
  EXPECT_EQ(ClientAddress(p2, primary, second), "10.0.0.20");  // never its own VIPs
  EXPECT_EQ(ClientAddress(p2, {}, second), "");
  // The system picker may choose either VIP, so both are accepted.
  const std::string picked = ClientAddress(p1, primary, SystemPickIndex());
  EXPECT_TRUE(picked == "10.0.0.10" || picked == "10.0.0.11");

  config.mutable_cluster_partition_vec(1)->set_partition_vips_disabled(false);
  // With no VLAN address left on either partition, the caller's fallback list is returned
  // unchanged.
  config.mutable_cluster_partition_vec(0)->clear_vlan_ip_vec();
  config.mutable_cluster_partition_vec(1)->clear_vlan_ip_vec();
  EXPECT_EQ(PrimaryInterfaceVips(config, {"9.9.9.9"}), (std::vector<std::string>{"9.9.9.9"}));
}

TEST(PartitionEndpointTest, VipChecks) {
  CC config = PartitionCluster();
  const CC::Subnet primary = MakeSubnet("10.0.0.0", 24);
  EXPECT_TRUE(CheckPartitionVips(config, primary));

  CC outside = config;
  outside.mutable_cluster_partition_vec(0)->add_cluster_sub_partition_vec()->add_virtual_ip_vec(
      "10.0.1.5");
  EXPECT_EQ(CheckPartitionVips(outside, primary).error(),
            "Ip 10.0.1.5 doesn't belong to cluster subnet.");

  CC unknown = config;
  unknown.mutable_cluster_partition_vec(1)->add_vlan_ip_vec("10.0.0.99");
  EXPECT_EQ(CheckPartitionVips(unknown, primary).error(),
            "Vlan ip: 10.0.0.99 is not associated to a vlan.");

  CC v6 = config;
  v6.mutable_cluster_partition_vec(0)->add_virtual_ip_vec("fd00::5");
  EXPECT_FALSE(CheckPartitionVips(v6, primary));  // another family is never inside
}

TEST(PartitionEndpointTest, ManagementQueries) {
  CC config = PartitionCluster();
  EXPECT_EQ(PartitionById(config, 2)->name(), "p2");
  EXPECT_EQ(PartitionByName(config, "p1")->id(), 1);
  EXPECT_EQ(PartitionByName(config, "p3"), nullptr);
  // The VIP of p2 is listed even though its VIPs are disabled, whereas VLAN addresses are not part
  // of this list.
  EXPECT_EQ(AllPartitionVips(config),
            (std::vector<std::string>{"10.0.0.10", "10.0.0.11", "10.0.0.12"}));
  EXPECT_EQ(PartitionsUsingVlan(config, "intf_group1.0", "bond0"),
            (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(PartitionsUsingVlan(config, "intf_group2.0", "bond0").empty());

  CC::ClusterPartition p2 = config.cluster_partition_vec(1);
  p2.set_host_name("renamed");
  // An existing partition is replaced at its own index, so p2 stays at position 1. The one added
  // next matches no id or name and is appended, which gives three.
  UpdatePartition(&config, p2);
  CC::ClusterPartition p3;
  p3.set_id(3);
  p3.set_name("p3");
  UpdatePartition(&config, p3);
  ASSERT_EQ(config.cluster_partition_vec_size(), 3);
  EXPECT_EQ(config.cluster_partition_vec(1).host_name(), "renamed");
}

// --- VLANs -------------------------------------------------------------------

TEST(SubnetContainsTest, Families) {
  struct Case {
    CC::Subnet subnet;
    const char* ip;
    bool inside;
  };
  CC::Subnet dotted;
  dotted.set_ip("192.168.4.0");
  dotted.set_netmask_ip4("255.255.252.0");
  // A zero-bit prefix contains any IPv4 address. Families are never mixed, so an IPv4-mapped IPv6
  // address is outside an IPv4 subnet, and text that does not parse gives false instead of an
  // error. fd00:0:0:1::1 differs from fd00:: in the fourth group, which a 64-bit prefix still
  // covers.
  const Case cases[] = {
      {MakeSubnet("10.0.0.0", 24), "10.0.0.255", true},
      {MakeSubnet("10.0.0.0", 24), "10.0.1.0", false},
      {MakeSubnet("10.0.0.0", 0), "8.8.8.8", true},
      {MakeSubnet("10.0.0.0", 24), "::ffff:10.0.0.1", false},
      {MakeSubnet("fd00::", 64), "fd00::0001", true},
      {MakeSubnet("fd00::", 64), "fd00:0:0:1::1", false},
      {MakeSubnet("fd00::", 64), "10.0.0.1", false},
      {dotted, "192.168.7.9", true},
      {dotted, "192.168.8.1", false},
      {MakeSubnet("10.0.0.0", 24), "not an ip", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SubnetContains(c.subnet, c.ip), c.inside) << c.subnet.ip() << " " << c.ip;
  }
}

CC VlanCluster() {
  // The tests refer to these VLANs by index: 0 is tagged and belongs to a tenant, 1 is stored
  // under a bare group name without a tag suffix, and 2 has tag 0 written out as a suffix and has
  // ECMP enabled. Changing the order breaks their expectations.
  CC config;
  auto* tagged = config.add_cluster_network_vec();
  tagged->set_vlan_tag(7);
  tagged->set_interface_group("intf_group2.7");
  tagged->add_ip_vec("10.7.0.10");
  tagged->set_hostname("seven.example");
  tagged->set_tenant_id("t1");
  *tagged->add_subnet_vec() = MakeSubnet("10.7.0.0", 24);
  auto* bare = config.add_cluster_network_vec();
  bare->set_vlan_tag(0);
  bare->set_interface_group("intf_group3");
  bare->add_ip_vec("10.3.0.10");
  *bare->add_subnet_vec() = MakeSubnet("10.3.0.0", 24);
  auto* zero = config.add_cluster_network_vec();
  zero->set_vlan_tag(0);
  zero->set_interface_group("intf_group2.0");
  zero->add_ip_vec("10.2.0.10");
  zero->set_ecmp_enabled(true);
  *zero->add_subnet_vec() = MakeSubnet("10.2.0.0", 16);
  return config;
}

TEST(VlanLookupTest, AccessLayerAndManagementNames) {
  const CC config = VlanCluster();
  const auto& v = config.cluster_network_vec();
  struct Case {
    const char* name;
    const CC::Vlan* access;
    const CC::Vlan* management;
  };
  // The two lookups treat a name without a tag differently. Access-layer lookup reads intf_group2
  // as intf_group2.0 and finds index 2, so the bare intf_group3 is missed. Management lookup
  // matches the stored name as it stands, which gives the reverse. Results are compared as
  // pointers into the config, not as copies.
  const Case cases[] = {
      {"intf_group2", &v[2], nullptr},
      {"intf_group2.7", &v[0], &v[0]},
      {"intf_group3", nullptr, &v[1]},
      {"intf_group9", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindVlanForAccessLayer(config, c.name, "bond0"), c.access) << c.name;
    EXPECT_EQ(FindVlanForManagement(config, c.name, "bond0"), c.management) << c.name;
  }
}

TEST(VlanLookupTest, EndpointsAndPrimaryVips) {
  CC config = VlanCluster();
  // Group and tag together name the VLAN: intf_group2 with tag 7 is intf_group2.7. No VLAN has tag
  // 8, so the later call returns nothing.
  const auto endpoint = EndpointOfVlan(config, "intf_group2", 7, "bond0");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->tag, 7);
  EXPECT_EQ(endpoint->hostname, "seven.example");
  EXPECT_EQ(endpoint->vips, (std::vector<std::string>{"10.7.0.10"}));
  EXPECT_FALSE(EndpointOfVlan(config, "intf_group2", 8, "bond0"));

  PrimaryVipOptions options{false, {"intf_group2"}, 7};
  EXPECT_EQ(PrimaryVipsForAccessLayer(config, options),
            (std::vector<std::string>{"10.7.0.10"}));
  options.primary_vlan_id = 0;  // the first grouped VLAN does not qualify
  EXPECT_TRUE(PrimaryVipsForAccessLayer(config, options).empty());
  // With this option the VLAN that has ECMP enabled supplies the VIPs, although the same lookup
  // was empty a moment ago.
  options.use_ecmp_vips_as_primary_vips = true;
  EXPECT_EQ(PrimaryVipsForAccessLayer(config, options),
            (std::vector<std::string>{"10.2.0.10"}));
  auto* p = config.add_cluster_partition_vec();
  p->set_id(1);
  p->set_name("p");
  // As soon as a partition claims a VLAN address, that address is returned in place of the ECMP
  // one, even though the option is still on.
  p->add_vlan_ip_vec("10.3.0.10");
  EXPECT_EQ(PrimaryVipsForAccessLayer(config, options),
            (std::vector<std::string>{"10.3.0.10"}));

  EXPECT_EQ(PrimaryHostName(config, "intf_group2", 7), "seven.example");
  EXPECT_EQ(PrimaryHostName(config, "intf_group2", 0), "");
  // Both tags of the group are collected in stored order, 7 before 0; the VLAN on intf_group3
  // stays out.
  EXPECT_EQ(VipsOnInterface(config, "intf_group2"),
            (std::vector<std::string>{"10.7.0.10", "10.2.0.10"}));
}

TEST(VlanLookupTest, ClientAddressAndRoutes) {
  const CC config = VlanCluster();
  const auto& v = config.cluster_network_vec();
  CC::StaticRoute wide, narrow, nowhere;
  *wide.mutable_dest_subnet() = MakeSubnet("172.16.0.0", 12);
  wide.set_interface_group("intf_group2");
  *narrow.mutable_dest_subnet() = MakeSubnet("172.16.5.0", 24);
  narrow.set_interface_group("intf_group2.7");
  *nowhere.mutable_dest_subnet() = MakeSubnet("172.16.5.0", 28);
  nowhere.set_interface_group("missing");
  const std::vector<CC::StaticRoute> routes = {wide, nowhere, narrow};

  EXPECT_EQ(VlanForClientAddress(config, "10.7.0.99", routes, true, "bond0"), &v[0]);
  // intf_group3 looked up as intf_group3.0 finds nothing; no route covers it.
  EXPECT_EQ(VlanForClientAddress(config, "10.3.0.99", routes, true, "bond0"), nullptr);
  // The 28-bit route is passed over because its VLAN is missing, and the 24-bit route then beats
  // the 12-bit one, giving intf_group2.7.
  EXPECT_EQ(VlanForClientAddress(config, "172.16.5.1", routes, true, "bond0"), &v[0]);
  EXPECT_EQ(VlanForClientAddress(config, "172.17.0.1", routes, true, "bond0"), &v[2]);
  EXPECT_EQ(VlanForClientAddress(config, "172.17.0.1", routes, false, "bond0"), nullptr);

  // This lookup goes by subnet alone and not by name, so it finds the bare intf_group3 that the
  // client address lookup above missed.
  EXPECT_EQ(*VlanContainingAddress(config, "10.3.0.1"), &v[1]);
  EXPECT_EQ(*VlanContainingAddress(config, "192.0.2.1"), nullptr);
  // An address that does not parse is an error, which callers can tell apart from the null result
  // for a valid address that no VLAN contains.
  EXPECT_EQ(VlanContainingAddress(config, "10.3.0").error(), "Invalid IP specified.");
}

TEST(VlanLookupTest, TenancyAndDns) {
  CC config = VlanCluster();
  auto& vlan = *config.mutable_cluster_network_vec(0);
  EXPECT_TRUE(IsVlanVisibleToTenant(vlan, "t1"));
  EXPECT_FALSE(IsVlanVisibleToTenant(vlan, "t2"));
  EXPECT_FALSE(IsVlanVisibleToTenant(config.cluster_network_vec(1), ""));  // no tenant set
  // Sharing opens the VLAN to tenants other than its owner: t2 was refused above.
  vlan.set_tenant_sharing_mode(true);
  EXPECT_TRUE(IsVlanVisibleToTenant(vlan, "t2"));

  EXPECT_FALSE(IsDnsDelegationConfigured(config));
  (*vlan.mutable_zone_name_to_zone_config())["zone.example"];
  (*vlan.mutable_zone_name_to_zone_config())[""].add_server_vip_vec("10.7.0.10");
  // The named zone exists at this point but lists no server VIP, and a zone without one does not
  // count as delegated. Giving it a VIP below changes the answer.
  EXPECT_FALSE(IsDnsDelegationConfigured(config));
  (*vlan.mutable_zone_name_to_zone_config())["zone.example"].add_server_vip_vec("10.7.0.10");
  EXPECT_TRUE(IsDnsDelegationConfigured(config));
}

// --- Interfaces and proxies ------------------------------------------------

TEST(InterfaceForGroupTest, BaseAndVlanInterfaces) {
  CC config;
  auto* group = config.add_interface_group_vec();
  group->set_id(4);
  group->set_name("intf_group1");
  CC::Node node;
  node.set_id(1);
  // The member flag controls whether the interface carries the id of the group defined above,
  // which is how an interface is tied to its group.
  const auto add = [&](int64_t id, const std::string& name, bool member) {
    auto* iface = node.add_node_interface_vec();
    iface->set_id(id);
    iface->set_interface_name(name);
    if (member) iface->add_interface_group_id_vec(4);
  };
  add(1, "bond0.10", true);  // a VLAN interface is never the base
  add(2, "bond0", true);
  add(3, "bond0.20", false);
  struct Case {
    const char* name;
    const char* found;  // nullptr: none
  };
  // A name with a tag is resolved in two steps: the group gives the base interface bond0, then the
  // tag is appended, so intf_group1.20 becomes bond0.20. That interface is found although it is
  // not a member of the group itself; bond0.30 does not exist on the node.
  const Case cases[] = {
      {"intf_group1", "bond0"},
      {"intf_group1.20", "bond0.20"},
      {"intf_group1.30", nullptr},
      {"intf_group2", nullptr},
  };
  for (const auto& c : cases) {
    const auto* iface = InterfaceForGroup(config, node, c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(iface, nullptr) << c.name;
    } else {
      ASSERT_NE(iface, nullptr) << c.name;
      EXPECT_EQ(iface->interface_name(), c.found);
    }
  }
}

// A scheme mask of 0 leaves the field unset instead of storing 0.
CC::ProxyServerConfig Proxy(const std::string& name, int32_t schemes, bool disabled = false) {
  CC::ProxyServerConfig proxy;
  proxy.set_name(name);
  proxy.set_ip("10.0.0.1");
  if (schemes != 0) proxy.set_scheme_vec(schemes);
  proxy.set_is_disabled(disabled);
  return proxy;
}

TEST(ProxyListTest, UpdateDeleteAndSchemeMask) {
  CC config;
  EXPECT_EQ(UpdateProxy(&config, nullptr).error(), "UpdateProxyServer: proto is nil");
  // The disabled proxy accepts both schemes and is stored first, so a search that forgot to skip
  // disabled entries would return it for most of the masks below.
  const auto off = Proxy("off", 3, true);
  ASSERT_TRUE(UpdateProxy(&config, &off));
  const auto a = Proxy("a", 1);
  const auto b = Proxy("b", 3);
  ASSERT_TRUE(UpdateProxy(&config, &a));
  ASSERT_TRUE(UpdateProxy(&config, &b));
  // The same name replaces the earlier entry in place: the list stays at three and index 1 now has
  // mask 2.
  auto a2 = Proxy("a", 2);
  ASSERT_TRUE(UpdateProxy(&config, &a2));
  ASSERT_EQ(config.proxy_server_vec_size(), 3);
  EXPECT_EQ(config.proxy_server_vec(1).scheme_vec(), 2);

  struct Case {
    int32_t mask;
    bool any;
    const char* found;
  };
  // By default a proxy must cover all bits of the mask: a has 2 and b has 3, so mask 3 gives b.
  // With the flag set one shared bit is enough, so mask 3 gives a, the first match in list order.
  // No proxy has bit 4.
  const Case cases[] = {
      {2, false, "a"}, {3, false, "b"}, {1, false, "b"}, {3, true, "a"}, {4, true, nullptr},
  };
  for (const auto& c : cases) {
    const auto* proxy = ProxyForSchemeMask(config, c.mask, c.any);
    EXPECT_EQ(proxy ? proxy->name() : "none", c.found ? c.found : "none") << c.mask;
  }

  EXPECT_TRUE(DeleteProxy(&config, "a"));
  EXPECT_FALSE(DeleteProxy(&config, "a"));
  EXPECT_EQ(config.proxy_server_vec_size(), 2);
}

// --- Apps resources and tenants ---------------------------------------------

TEST(AppsResourcesTest, SharesAndDesignation) {
  CC::CalvixConfig calvix;  // 4500 millicores, 8 + 4 % memory
  CC::Node node;
  node.set_id(1);
  // -1 means no answer can be given, which differs from a share of 0. It is returned when the
  // node, its total or the calvix config is missing.
  EXPECT_EQ(AppsCpuMillicores(&node, &calvix), -1);  // no total
  EXPECT_EQ(AppsCpuMillicores(nullptr, &calvix), -1);
  node.set_total_cpu_millicores(16000);
  node.set_total_memory_bytes(int64_t{100} << 30);
  EXPECT_EQ(AppsCpuMillicores(&node, &calvix), 4500);
  EXPECT_EQ(AppsCpuMillicores(&node, nullptr), -1);
  EXPECT_EQ(AppsCpuMillicores(&node, &calvix, false), -1);
  // 8 + 4 percent of 100 GiB is 12 GiB. The 1024 MB of system service memory set below is added on
  // top, which makes 13 GiB.
  EXPECT_EQ(AppsMemoryBytes(&node, &calvix), (int64_t{100} << 30) * 12 / 100);
  calvix.set_system_service_memory_mb(1024);
  EXPECT_EQ(AppsMemoryBytes(&node, &calvix), (int64_t{100} << 30) * 12 / 100 + (int64_t{1} << 30));
  calvix.set_reserved_cpu_millicores(16000);
  EXPECT_EQ(AppsCpuMillicores(&node, &calvix), -1);  // not below the total

  // A percentage on the node takes precedence over the calvix reservation, which gave -1 just
  // above: 25 percent of 16000 is 4000, leaving 12000 for the system.
  node.set_apps_reserved_cpu_pct(25);
  EXPECT_EQ(AppsCpuMillicores(&node, &calvix), 4000);
  EXPECT_EQ(SystemCpuMillicores(&node, &calvix), 12000);
  // A percentage above 100 is rejected rather than capped.
  node.set_apps_reserved_memory_pct(101);
  EXPECT_EQ(AppsMemoryBytes(&node, &calvix), -1);
  // Half of the largest int64 would fit, but multiplying by 50 before dividing by 100 overflows,
  // so the result must be -1 and not a wrapped number.
  node.set_total_memory_bytes(std::numeric_limits<int64_t>::max());
  node.set_apps_reserved_memory_pct(50);
  EXPECT_EQ(AppsMemoryBytes(&node, &calvix), -1);  // the product does not fit

  struct Case {
    int32_t cpu_pct, memory_pct;
    int32_t total_cpu;
    int64_t total_memory;
    bool app;
  };
  const int64_t kGiB = int64_t{1} << 30;
  // Either share reaching 80 percent makes an app node, and so does leaving too little for the
  // services. 70 percent of 10000 leaves 3000 millicores, and 10 percent of 16 GiB leaves 14.4
  // GiB; both are too little, while 8000 millicores out of 16000 is enough. A node without any
  // reservation is not an app node here, however small it is.
  const Case cases[] = {
      {0, 0, 2000, 4 * kGiB, false},     // no reservation: the model decides
      {80, 0, 16000, 256 * kGiB, true},  // cpu share at the threshold
      {0, 80, 16000, 256 * kGiB, true},
      {50, 0, 16000, 256 * kGiB, false},  // 8000 millicores left
      {90, 0, 100000, 256 * kGiB, true},
      {70, 10, 10000, 256 * kGiB, true},  // 3000 millicores left
      {10, 10, 64000, 16 * kGiB, true},   // under 16 GiB left for the services
  };
  for (const auto& c : cases) {
    CC::Node n;
    n.set_id(2);
    n.set_apps_reserved_cpu_pct(c.cpu_pct);
    n.set_apps_reserved_memory_pct(c.memory_pct);
    n.set_total_cpu_millicores(c.total_cpu);
    n.set_total_memory_bytes(c.total_memory);
    EXPECT_EQ(IsAppNodeByReservation(n, nullptr), c.app) << c.cpu_pct << " " << c.memory_pct;
  }
}

TEST(VlanTenantTest, AccessLayerAndManagementLists) {
  CC config;
  const auto add = [&](const char* group, const char* tenant) {
    auto* vlan = config.add_cluster_network_vec();
    vlan->set_vlan_tag(1);
    vlan->set_interface_group(group);
    if (tenant != nullptr) vlan->set_tenant_id(tenant);
  };
  add("g.1", "t1");
  add("g.2", "t1:sub");
  add("g.3", nullptr);
  add("g.4", "t2");
  // Grouping is by the exact tenant string, so t1 and t1:sub are separate keys. The VLAN without a
  // tenant has no key, which leaves three.
  const auto by_tenant = VlanNamesByTenant(config, "bond0");
  EXPECT_EQ(by_tenant.size(), 3u);
  EXPECT_EQ(by_tenant.at("t1"), (std::vector<std::string>{"g.1"}));
  // The hierarchy query also takes in tenants below the given one, so t1 brings in t1:sub as well.
  EXPECT_EQ(VlansOfTenantHierarchy(config, "t1").size(), 2u);
  EXPECT_EQ(VlansOfTenantHierarchy(config, "").size(), 4u);
  EXPECT_TRUE(VlansOfTenantHierarchy(config, "t3").empty());
}

TEST(VlanListTest, Invariants) {
  const CC config = VlanCluster();
  // The set is both input and output: it arrives with addresses already in use, and the check adds
  // the VLAN VIPs to it.
  std::set<std::string> addresses = {"10.0.0.1"};
  ASSERT_TRUE(CheckVlans(config, "bond0", &addresses));
  EXPECT_EQ(addresses.count("10.7.0.10"), 1u);
  // The missing primary interface is an error for a config that has VLANs. The fourth argument
  // waives it, and a config with no VLANs passes without it.
  EXPECT_EQ(CheckVlans(config, "", nullptr).error(), "No Primary Interface defined");
  EXPECT_TRUE(CheckVlans(config, "", nullptr, true));
  EXPECT_TRUE(CheckVlans(CC(), "", nullptr));

  struct Case {
    const char* what;
    std::function<void(CC*)> change;
    std::string error;
  };
  const Case cases[] = {
      {"name twice", [](CC* c) { *c->add_cluster_network_vec() = c->cluster_network_vec(1); },
       "Vlan interface name intf_group3 is used twice."},
      {"vip repeats a node address",
       [](CC* c) { c->mutable_cluster_network_vec(0)->add_ip_vec("10.7.0.1"); },
       "Vlan ip 10.7.0.1 duplicated in global ip set."},
      {"same vip in two spellings",
       [](CC* c) {
         *c->mutable_cluster_network_vec(0)->add_subnet_vec() = MakeSubnet("fd00::", 64);
         // fd00::0001 and fd00::1 are the same address, so duplicates have to be found on a
         // normalized form and not on the text. Both VLANs first get a matching subnet, so that
         // the check for addresses outside the VLAN does not fail instead.
         c->mutable_cluster_network_vec(0)->add_ip_vec("fd00::0001");
         *c->mutable_cluster_network_vec(1)->add_subnet_vec() = MakeSubnet("fd00::", 64);
         c->mutable_cluster_network_vec(1)->add_ip_vec("fd00::1");
       },
       "Vlan ip fd00::1 duplicated in global ip set."},
      {"vip outside", [](CC* c) { c->mutable_cluster_network_vec(1)->add_ip_vec("10.4.0.1"); },
       "Ip 10.4.0.1 doesn't belong to any subnet in VLAN."},
  };
  for (const auto& c : cases) {
    CC changed = config;
    c.change(&changed);
    // A new set is needed for each row, because the check adds the VIPs it sees; with a shared
    // set, the next row would report them as duplicates.
    std::set<std::string> nodes = {"10.7.0.1"};
    const auto status = CheckVlans(changed, "bond0", &nodes);
    EXPECT_EQ(status ? "" : status.error(), c.error) << c.what;
  }
}

TEST(VlanListTest, Edits) {
  CC config = VlanCluster();
  // This snapshot from before the edits serves as the old side when deletions are worked out
  // below.
  const CC earlier = config;
  EXPECT_EQ(UpdateVlans(&config, {}, "bond0").error(), "UpdateVlanList: protolist is empty");
  // Only the host name differs, so the record still has the same interface name and replaces the
  // entry at index 1.
  CC::Vlan renamed = config.cluster_network_vec(1);
  renamed.set_hostname("three.example");
  // This VLAN names a plain interface instead of a group, and its full name becomes bond1.9. No
  // stored VLAN has that name, so it is appended.
  CC::Vlan added;
  added.set_vlan_tag(9);
  added.set_interface_name("bond1");
  ASSERT_TRUE(UpdateVlans(&config, {renamed, added}, "bond0"));
  ASSERT_EQ(config.cluster_network_vec_size(), 4);
  EXPECT_EQ(config.cluster_network_vec(1).hostname(), "three.example");
  EXPECT_EQ(VlanInterfaceName(config.cluster_network_vec(3), "bond0"), "bond1.9");

  EXPECT_TRUE(DeleteVlan(&config, "intf_group2.7", "bond0"));
  EXPECT_FALSE(DeleteVlan(&config, "intf_group2.7", "bond0"));
  // Only names that are gone from the newer config are reported; the VLAN added in between is not.
  EXPECT_EQ(DeletedVlans(earlier, config, "bond0"), (std::vector<std::string>{"intf_group2.7"}));

  const auto grouped =
      GroupVipsByVlan(earlier, {"10.2.0.10", "192.0.2.1", "10.7.0.10"}, "bond0");
  EXPECT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped.at("intf_group2.0"), (std::vector<std::string>{"10.2.0.10"}));
}

TEST(OwnRecordsTest, NodeAndSystemDisk) {
  CC config;
  AddNode(&config, 1);
  auto* disk = AddNode(&config, 2)->add_system_disk_vec();
  disk->set_id(20);
  disk->set_serial_number("SYS-2");
  EXPECT_EQ(OwnNodeRecord(config, 2), &config.node_vec(1));
  EXPECT_EQ(OwnNodeRecord(config, 3), nullptr);
  EXPECT_EQ(FindSystemDisk(config, 2, "SYS-2"), disk);
  // The serial number exists, but on node 2; the search is limited to the disks of the node asked
  // for.
  EXPECT_EQ(FindSystemDisk(config, 1, "SYS-2"), nullptr);
  EXPECT_EQ(FindSystemDisk(config, 2, "SYS-3"), nullptr);
}

TEST(VlanTenantTest, VlansForTenants) {
  CC config;
  auto add = [&](int32_t tag, const std::string& tenant, bool all) {
    auto* vlan = config.add_cluster_network_vec();
    vlan->set_vlan_tag(tag);
    vlan->set_interface_group("g." + std::to_string(tag));
    if (!tenant.empty()) vlan->set_tenant_id(tenant);
    if (all) vlan->set_all_tenant_access(true);
  };
  add(1, "t2", false);
  add(2, "", false);
  add(3, "", true);
  add(4, "t1", false);
  add(5, "t1", true);
  std::vector<int32_t> tags;
  for (const CC::Vlan* vlan : VlansForTenants(config)) tags.push_back(vlan->vlan_tag());
  // VLANs open to all tenants come first, 3 and 5, followed by the rest ordered by tenant, t1
  // before t2. Tag 2 has neither a tenant nor open access and is left out. The tenant t2 was added
  // first, so stored order would not give this result.
  EXPECT_EQ(tags, (std::vector<int32_t>{3, 5, 4, 1}));
}

// Builds the smallest config from which a primary VLAN can be created: node 7 in a zone with a
// primary subnet, and an interface group that ties that node to bond0. The tests then take pieces
// away or change them.
class PrimaryVlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddNode(&config_, 7);
    auto* zone = config_.mutable_network_config()->add_node_group_vec();
    zone->set_type(kZone);
    zone->add_node_ids(7);
    zone->mutable_zone()->mutable_primary_subnet()->set_ip("10.4.0.0");
    // Both forms of the mask are set on purpose, so a test can see which one is copied into the
    // VLAN for each address family.
    zone->mutable_zone()->mutable_primary_subnet()->set_netmask_ip4("255.255.0.0");
    zone->mutable_zone()->mutable_primary_subnet()->set_netmask_bits(16);
    auto* group = config_.add_interface_group_vec();
    group->set_id(2);
    group->set_name("intf_group2");
    group->mutable_networkparams()->set_mtu(9000);
    auto* pair = group->add_node_interface_pairs();
    pair->add_node_id_vec(7);
    // The pair names the interface without a tag while the inputs say bond0.10, so the tag has to
    // be split off before the group can be matched.
    pair->set_interface_name("bond0");
    inputs_.local_node_id = 7;
    inputs_.primary_interface_name = "bond0.10";
    inputs_.cluster_vips = {"10.4.0.100", "10.4.0.101"};
    inputs_.cluster_hostname = "cluster.example";
  }

  CC config_;
  PrimaryVlanInputs inputs_;
};

TEST_F(PrimaryVlanTest, CreatesOnceOnTheNodesGroup) {
  ASSERT_TRUE(CreatePrimaryVlan(&config_, inputs_));
  ASSERT_EQ(config_.cluster_network_vec_size(), 1);
  const CC::Vlan& vlan = config_.cluster_network_vec(0);
  EXPECT_EQ(vlan.vlan_tag(), 10);
  EXPECT_EQ(vlan.interface_group(), "intf_group2.10");
  // The routing table id is the group id times 8192 plus the tag: 2 * 8192 + 10 is 16394.
  EXPECT_EQ(vlan.rt_table_id(), 2 * 8192 + 10);
  EXPECT_EQ(vlan.ip_vec_size(), 2);
  EXPECT_EQ(vlan.hostname(), "cluster.example");
  ASSERT_EQ(vlan.subnet_vec_size(), 1);
  EXPECT_EQ(vlan.subnet_vec(0).ip(), "10.4.0.0");
  EXPECT_EQ(vlan.subnet_vec(0).netmask_ip4(), "255.255.0.0");
  // For an IPv4 subnet only the dotted mask is carried over, although the zone sets the prefix
  // length too.
  EXPECT_FALSE(vlan.subnet_vec(0).has_netmask_bits());
  EXPECT_FALSE(vlan.subnet_vec(0).has_gateway());
  EXPECT_EQ(vlan.mtu(), InterfaceGroupMtu(config_, "intf_group2"));
  // A repeated call succeeds without adding a second VLAN, so callers may run it again.
  ASSERT_TRUE(CreatePrimaryVlan(&config_, inputs_));
  EXPECT_EQ(config_.cluster_network_vec_size(), 1);
}

TEST_F(PrimaryVlanTest, FallsBackToTheFirstGroupAndIpv6Masks) {
  // Without the pair no group claims bond0 on node 7, so the fallback applies. It selects
  // intf_group1 although that group is stored second, so the choice does not follow stored order.
  config_.mutable_interface_group_vec(0)->clear_node_interface_pairs();
  config_.add_interface_group_vec()->set_name("intf_group1");
  auto* subnet = config_.mutable_network_config()->mutable_node_group_vec(0)->mutable_zone()
                     ->mutable_primary_subnet();
  subnet->set_ip("fd00::");
  subnet->set_netmask_bits(64);
  // A name without a suffix means tag 0, which is still written out in the interface group as
  // intf_group1.0.
  inputs_.primary_interface_name = "bond0";
  ASSERT_TRUE(CreatePrimaryVlan(&config_, inputs_));
  const CC::Vlan& vlan = config_.cluster_network_vec(0);
  EXPECT_EQ(vlan.interface_group(), "intf_group1.0");
  // The new group never got an id, which reads as 0, and the tag is 0 as well, so the formula
  // gives 0.
  EXPECT_EQ(vlan.rt_table_id(), 0);
  EXPECT_EQ(vlan.subnet_vec(0).netmask_bits(), 64);
  // The dotted mask from SetUp is still present in the zone, but an IPv6 subnet takes the prefix
  // length and leaves the dotted mask out.
  EXPECT_FALSE(vlan.subnet_vec(0).has_netmask_ip4());
  // intf_group1 has no MTU configured, so the default applies and not the 9000 of intf_group2.
  EXPECT_EQ(vlan.mtu(), 1500);
}

TEST_F(PrimaryVlanTest, MissingPiecesFailInOrder) {
  // Each row takes away one prerequisite and expects the matching message. Clearing the node
  // groups removes the primary subnet too, yet the first row reports the node group, so that check
  // comes before the one for the subnet.
  const std::vector<std::pair<std::function<void(CC*, PrimaryVlanInputs*)>, std::string>> cases = {
      {[](CC* c, PrimaryVlanInputs*) { c->mutable_network_config()->clear_node_group_vec(); },
       "Default node group create failed."},
      {[](CC*, PrimaryVlanInputs* in) { in->local_node_id = 8; },
       "Local node config create failed."},
      {[](CC* c, PrimaryVlanInputs*) { c->clear_interface_group_vec(); },
       "Primary interface group create failed."},
      {[](CC* c, PrimaryVlanInputs*) {
         auto* zone = c->mutable_network_config()->mutable_node_group_vec(0)->mutable_zone();
         zone->clear_primary_subnet();
       },
       "Default node subnet group create failed."},
  };
  for (const auto& [change, text] : cases) {
    SCOPED_TRACE(text);
    // Config and inputs are copied for each row, which keeps the fixture complete for the next
    // one. A failed call must leave the VLAN list empty, with no half-built entry.
    CC config = config_;
    PrimaryVlanInputs inputs = inputs_;
    change(&config, &inputs);
    const auto status = CreatePrimaryVlan(&config, inputs);
    EXPECT_FALSE(status);
    EXPECT_EQ(status.error(), text);
    EXPECT_EQ(config.cluster_network_vec_size(), 0);
  }
}

TEST(VlanListTest, RemoveVlansOfRemovedGroups) {
  CC config;
  for (const char* group : {"intf_group1.0", "intf_group2.5", "intf_group2", "intf_group3.5"}) {
    config.add_cluster_network_vec()->set_interface_group(group);
  }
  // An empty list of groups matches nothing and must leave the VLANs as they are.
  EXPECT_TRUE(RemoveVlansOfInterfaceGroups(&config, {}, "bond0").empty());
  EXPECT_EQ(config.cluster_network_vec_size(), 4);
  // A group name matches its VLANs with and without a tag suffix. The removed names are returned
  // in stored order, and the two remaining VLANs move up without changing their order.
  EXPECT_EQ(RemoveVlansOfInterfaceGroups(&config, {"intf_group2"}, "bond0"),
            (std::vector<std::string>{"intf_group2.5", "intf_group2"}));
  ASSERT_EQ(config.cluster_network_vec_size(), 2);
  EXPECT_EQ(config.cluster_network_vec(1).interface_group(), "intf_group3.5");
}

}  // namespace
}  // namespace velantra::configs
