/*
 * Tests how ClusterConfig turns a cluster record into lookup maps and which records it refuses.
 * Most tests take a generated record, change a few fields, and either build a config to read its
 * maps or validate the record to read the messages. A broken rule comes back as text from Validate
 * but ends the process in the constructor, so broken records go through ValidateRecord or a death
 * test. One large table pairs a small mutation with the message it must cause, and the later tests
 * cover the contents of single maps and the cases that are tolerated.
 */
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.h"
#include "configs/cluster_record_generator_testing.h"

namespace velantra::configs {
namespace {

using testing::GenerateRecord;
using testing::RecordShape;
using Disk = ClusterConfigProto::Disk;
using RemovalState = ClusterConfigProto::RemovalState;

// Runs the constructor, which ends the process on a broken rule, so a record that should fail
// belongs in ValidateRecord or EXPECT_DEATH.
std::shared_ptr<const ClusterConfig> Build(const ClusterConfigProto& proto) {
  return std::make_shared<const ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(proto), 3);
}

// Returns the messages of broken rules, or an empty list for a good record. The version is a
// parameter so that a negative one can be tried.
std::vector<std::string> ValidateRecord(const ClusterConfigProto& proto, int64_t version = 3) {
  return ClusterConfig::Validate(std::make_shared<const ClusterConfigProto>(proto), version);
}

TEST(ClusterConfigIndexTest, GeneratedRecordsBuildCleanly) {
  // The counts below are formulas in the number of nodes, so the three sizes show that the maps
  // scale with the record.
  for (int nodes : {4, 64, 256}) {
    SCOPED_TRACE(nodes);
    const ClusterConfigProto proto =
        GenerateRecord({.num_nodes = nodes, .num_vlans = 1000, .num_view_pools = 100, .num_vips = 8});
    EXPECT_TRUE(ValidateRecord(proto).empty());
    auto config = Build(proto);
    EXPECT_EQ(config->node_id_map().size(), static_cast<size_t>(nodes));
    // The generator gives 24 disks per node unless told otherwise: 4 nodes make 96 disks.
    EXPECT_EQ(config->disk_id_map().size(), static_cast<size_t>(nodes * 24));
    EXPECT_EQ(config->disk_serial_number_map().size(), static_cast<size_t>(nodes * 24));
    // Half of each node's 24 disks are in this tier, so 4 nodes give 48.
    EXPECT_EQ(config->storage_tier_2_num_disks_map().at("PCIeSSD"), nodes * 12);
    EXPECT_EQ(config->node_hostname_map().at(1), "gen-ch1-node-1");
    EXPECT_EQ(config->nodes_per_partition_map().at(1).size(), static_cast<size_t>(nodes));
    // Node, interface, VLAN and VIP addresses are the cluster's own; IPMI
    // ones are not.
    EXPECT_EQ(config->cluster_ip_set().size(), static_cast<size_t>(2 * nodes + 1000 + 8));
    EXPECT_EQ(config->vlan_name_map().size(), 1000u);
    // The first VIP in the map must be feasible on as many nodes as the cluster has.
    EXPECT_EQ(config->vip_to_node_feasibility_map().begin()->second.size(),
              static_cast<size_t>(nodes));
    EXPECT_EQ(config->primary_iface_name(), "bond0");
    EXPECT_EQ(config->view_pool_id_map().size(), 100u);
    EXPECT_FALSE(config->is_hetero_cluster());
  }
}

// One row of the table below: a label for the trace, the edit that breaks a good record, and a
// piece of text the resulting message must contain.
struct BrokenCase {
  const char* name;
  // The lambdas in the table take auto*, and this type fixes their argument to
  // ClusterConfigProto*. An edit works in place on a private copy of the base record.
  std::function<void(ClusterConfigProto*)> mutate;
  // Matched as a plain substring, not as a pattern. Several rows hold the text of the checked
  // expression, such as "rack_id_map_.emplace", and so depend on how the rule is spelled in the
  // code.
  const char* expected;
};

// Each row should break a single rule. If an edit trips an earlier rule first, the message differs
// and the row fails, which is why many edits also set fields that look unrelated.
TEST(ClusterConfigIndexTest, EachRuleFamilyIsReportedInValidateModeAndFatalOtherwise) {
  const std::vector<BrokenCase> cases = {
      {"duplicate rack", [](auto* p) { *p->add_rack_vec() = p->rack_vec(0); },
       "rack_id_map_.emplace"},
      {"duplicate chassis", [](auto* p) { *p->add_chassis_vec() = p->chassis_vec(0); },
       "chassis_id_map_.emplace"},
      {"duplicate partition name",
       [](auto* p) {
         // The name repeats the generated partition's while the id is new, so the name map is the
         // one that collides.
         auto* part = p->add_cluster_partition_vec();
         part->set_name("primary");
         part->set_id(9);
       },
       "cluster_partition_name_map_.emplace"},
      {"duplicate sub-partition",
       [](auto* p) {
         // The same id twice under one partition is enough; the parents need not differ.
         for (int ii = 0; ii < 2; ++ii) {
           auto* sub = p->mutable_cluster_partition_vec(0)->add_cluster_sub_partition_vec();
           sub->set_name("s");
           sub->set_id(5);
         }
       },
       "sub_partition_parent_map.emplace"},
      {"duplicate node id", [](auto* p) { p->mutable_node_vec(1)->set_id(1); },
       "node_id_map_.emplace"},
      {"duplicate constituent id",
       [](auto* p) { p->mutable_node_vec(1)->set_marvend_constituent_id(1001); },
       "marvend_constituent_id_map_.emplace"},
      {"unknown partition", [](auto* p) { p->mutable_node_vec(0)->set_cluster_partition_id(7); },
       "cluster_partition_id_map_.count"},
      {"unknown chassis", [](auto* p) { p->mutable_node_vec(0)->set_chassis_id(70); },
       "Node with id 1 belongs to a chassis 70 that doesn't exist."},
      {"chassis without serial",
       [](auto* p) { p->mutable_chassis_vec(0)->set_serial(""); },
       "Chassis serial is not found for 1"},
      {"sub-partition of another partition",
       [](auto* p) {
         // Sub-partition 5 hangs under partition 2, but the node that names it is in partition 1,
         // hence "2 vs. 1" in the message.
         auto* other = p->add_cluster_partition_vec();
         other->set_name("other");
         other->set_id(2);
         auto* sub = other->add_cluster_sub_partition_vec();
         sub->set_name("s");
         sub->set_id(5);
         p->mutable_node_vec(0)->set_cluster_sub_partition_id(5);
       },
       "parent_of_sub_partition == node->cluster_partition_id() (2 vs. 1)"},
      {"bad address text", [](auto* p) { p->mutable_node_vec(0)->set_ip("10.0.0.300"); },
       "10.0.0.300"},
      {"IPMI address repeats a node address",
       [](auto* p) { p->mutable_node_vec(1)->set_ipmi_ip("10.0.0.1"); },
       "Node ipmi ip 10.0.0.1 duplicated in global ip set."},
      {"interface address repeats another node's address",
       [](auto* p) {
         p->mutable_node_vec(1)->mutable_node_interface_vec(0)->mutable_ip_config_vec(0)->set_ip(
             "::ffff:10.0.0.1");
       },
       "Node secondary interface ip"},
      {"duplicate tier", [](auto* p) { p->add_storage_tier_vec()->set_name("PCIeSSD"); },
       "storage_tier_map_.emplace"},
      {"duplicate vault uuid",
       [](auto* p) {
         // Ids 1 and 2 and names "v0" and "v1" differ, which leaves the uuid as the sole
         // collision.
         for (int ii = 0; ii < 2; ++ii) {
           auto* vault = p->add_vault_vec();
           vault->set_id(ii + 1);
           vault->set_name("v" + std::to_string(ii));
           vault->set_global_uuid("u");
         }
       },
       "vault_uuid_map_.emplace"},
      {"disk names an unknown vault",
       [](auto* p) { p->mutable_disk_vec(0)->mutable_access_method()->set_vault_id(4); },
       "Vault 4 not found for disk 1"},
      {"disk of an unknown tier", [](auto* p) { p->mutable_disk_vec(0)->set_tier("X"); },
       "storage_index_iter != storage_tier_index_map_.end()"},
      {"duplicate disk id", [](auto* p) { p->mutable_disk_vec(1)->set_id(1); },
       "disk_id_map_.emplace"},
      {"disk on an unknown node", [](auto* p) { p->mutable_disk_vec(0)->set_current_node_id(99); },
       "Disk with id 1 belongs to a node 99 that doesn't exist."},
      {"mount path without node",
       [](auto* p) {
         // A mount path needs a node to be mounted on, so the node is cleared before the path is
         // set.
         p->mutable_disk_vec(0)->clear_current_node_id();
         p->mutable_disk_vec(0)->mutable_access_method()->set_mount_path("/m");
       },
       "disk_ptr->has_current_node_id()"},
      {"duplicate serial", [](auto* p) { p->mutable_disk_vec(1)->set_serial_number("SN1"); },
       "disk_serial_number_map_"},
      {"component reserved twice",
       [](auto* p) { *p->mutable_disk_vec(0)->add_reservation_vec() = p->disk_vec(0).reservation_vec(0); },
       "reserving_components.emplace"},
      {"reservations above capacity",
       [](auto* p) {
         // The capacity is 2^39 = 549755813888 bytes, and the reservation is one byte more. The
         // exact fit is accepted, as the disk set test below shows.
         p->mutable_disk_vec(0)->mutable_reservation_vec(0)->set_reserved_bytes((int64_t{1} << 39) + 1);
       },
       "total_reserved_capacity_bytes <= disk_ptr->usable_capacity_bytes() (549755813889 vs. "
       "549755813888)"},
      {"reservations that would wrap",
       [](auto* p) {
         // Two reservations of INT64_MAX do not fit in int64_t. A sum that wrapped would come out
         // negative and pass the comparison with the capacity, so the rule has to catch this
         // before it happens.
         auto* disk = p->mutable_disk_vec(0);
         disk->mutable_reservation_vec(0)->set_reserved_bytes(INT64_MAX);
         auto* other = disk->add_reservation_vec();
         // A different component keeps the rule against reserving twice for one component from
         // firing first.
         other->set_component(Disk::kDravik);
         other->set_reserved_bytes(INT64_MAX);
       },
       "total_reserved_capacity_bytes <= disk_ptr->usable_capacity_bytes()"},
      {"vendrel-exclusive disk on HDD",
       [](auto* p) { p->mutable_disk_vec(1)->set_disk_exclusive_for_component(Disk::kVendrel); },
       "GetDiskType(disk->id()) == DiskType::kSSD"},
      {"downtier target without disks",
       [](auto* p) {
         // The new tier is valid by itself but no disk names it, which makes it unusable as a
         // target.
         p->add_storage_tier_vec()->set_name("EMPTYHDD");
         p->mutable_storage_tier_vec(0)->set_downtier_target_tier("EMPTYHDD");
       },
       "Downtier target EMPTYHDD has no disks in it."},
      {"negative version", [](auto*) {}, "tolvane_version_ >= 0 (-1 vs. 0)"},
      {"VLAN address repeats a node address",
       [](auto* p) { p->mutable_cluster_network_vec(0)->set_ip_vec(0, "10.0.0.1"); },
       "Vlan ip 10.0.0.1 duplicated in global ip set."},
      {"VLAN address outside its subnets",
       [](auto* p) { p->mutable_cluster_network_vec(0)->set_ip_vec(0, "172.99.0.1"); },
       "Ip 172.99.0.1 doesn't belong to any subnet in VLAN."},
      {"duplicate VLAN interface",
       [](auto* p) { *p->add_cluster_network_vec() = p->cluster_network_vec(0); },
       "vlan_name_map_.emplace(vlan_iface_name, vlan).second"},
      {"VIP listed twice in two forms",
       [](auto* p) {
         // The generated list already has 10.200.0.1. The mapped form is the same address, and the
         // message reports it in dotted form.
         p->mutable_cluster_partition_vec(0)->add_virtual_ip_vec("::ffff:10.200.0.1");
       },
       "Vip 10.200.0.1 is listed multiple times."},
      {"VIP equal to a node address",
       [](auto* p) { p->mutable_cluster_partition_vec(0)->add_virtual_ip_vec("10.0.0.2"); },
       "Vip 10.0.0.2 duplicated in global ip set."},
      {"VIP outside the primary subnet",
       [](auto* p) { p->mutable_cluster_partition_vec(0)->add_virtual_ip_vec("192.168.1.1"); },
       "Ip 192.168.1.1 doesn't belong to cluster subnet."},
      {"partition VLAN address without a VLAN",
       [](auto* p) { p->mutable_cluster_partition_vec(0)->add_vlan_ip_vec("172.0.9.1"); },
       "Vlan ip: 172.0.9.1 is not associated to a vlan."},
      {"primary interface tag that is no number",
       [](auto* p) {
         // The first interface is renamed on every node. PrimaryNameAndVlanId reads a tag like "x"
         // as VLAN 0, whereas a record that carries one is refused.
         for (auto& node : *p->mutable_node_vec()) {
           node.mutable_node_interface_vec(0)->set_interface_name("bond0.x");
         }
       },
       "bond0.x"},
      {"data-center fault tolerance",
       [](auto* p) {
         // This level is refused whatever racks and chassis the record has.
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->mutable_fault_tolerance()->set_level(
             ClusterConfigProto::FaultToleranceStrictness::kDataCenter);
       },
       "Fault tolerance level of kDataCenter is not supported. Requested by view pool pool1"},
      {"chassis fault tolerance without chassis",
       [](auto* p) {
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->mutable_fault_tolerance()->set_level(
             ClusterConfigProto::FaultToleranceStrictness::kChassis);
         // One node without a chassis is enough to break the policy, even though the others have
         // one.
         p->mutable_node_vec(2)->clear_chassis_id();
       },
       "but chassis id is not available for node"},
      {"rack fault tolerance without rack",
       [](auto* p) {
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->mutable_fault_tolerance()->set_level(
             ClusterConfigProto::FaultToleranceStrictness::kRack);
         // The nodes keep their chassis here; it is the step from chassis to rack that fails.
         p->mutable_chassis_vec(0)->clear_rack_id();
       },
       "rack id is not available for chassis"},
      {"QoS context without priority",
       [](auto* p) {
         auto* mapping = p->add_qos_mapping_vec();
         // Type and principal are filled in so that the priority is what the mapping lacks.
         mapping->mutable_qos_context()->set_type(ClusterConfigProto::QoSMapping::QoSContext::kUser);
         mapping->set_principal_id(1);
       },
       "mapping.qos_context().has_priority()"},
      {"remote cluster without proxy",
       [](auto* p) { p->add_remote_cluster_vec()->set_name("far"); },
       "No proxy endpoint configured for remote cluster far 0"},
      {"AD names differing in case",
       [](auto* p) {
         // The names are compared in lower case, and the message shows the lower-case form.
         for (const char* name : {"Corp.Example", "corp.example"}) {
           auto* provider = p->mutable_active_directory_config()->add_provider_vec();
           provider->set_dns_domain_name(name);
         }
       },
       "Duplicate active directory provider corp.example"},
      {"service stopped twice",
       [](auto* p) {
         auto* state = p->mutable_bulletin_board()->mutable_service_state();
         state->add_stopped_services_vec(static_cast<ClusterConfigProto::Bulletin::ServiceName>(3));
         state->add_stopped_services_vec(static_cast<ClusterConfigProto::Bulletin::ServiceName>(3));
       },
       "Service 3duplicated in stopped service vec."},
      {"random IO tier out of range", [](auto* p) { p->add_random_storage_tier_vec(5); },
       "Invalid entry in random_storage_tier_vec"},
      {"table disk without incarnation",
       [](auto* p) {
         // The location is set alone, so the incarnation that this location requires is still
         // missing.
         p->mutable_disk_vec(0)->set_current_chunk_repository_wal_location(Disk::kVendrelTable);
       },
       "disk.chunk_repo_wal_incarnation() >= 0"},
      {"two nodes migrating their WAL",
       [](auto* p) {
         p->mutable_disk_vec(0)->set_desired_chunk_repository_wal_location(Disk::kDisk);
         // With 24 disks per node, index 24 is the first disk of the second node. Index 0 belongs
         // to the first, so two nodes would migrate at once.
         p->mutable_disk_vec(24)->set_desired_chunk_repository_wal_location(Disk::kDisk);
       },
       "node_with_wal_migrate == -1 || node_with_wal_migrate == disk.current_node_id()"},
      {"waterfall percentage without a hard quota",
       [](auto* p) { p->mutable_view_pool_vec(0)->set_down_waterfall_threshold_pct(80); },
       "view_pool->has_down_waterfall_threshold_pct()"},
      {"no replicas",
       [](auto* p) {
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->set_replica_count(0);
       },
       "storage_policy.replica_count() > 0 (0 vs. 0)"},
      {"erasure coding without coded stripes",
       [](auto* p) {
         // Data stripes are set and coded stripes are left at the default of 0, which the rule
         // refuses.
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->mutable_ec_info()
             ->set_num_data_stripes(4);
       },
       "storage_policy.ec_info().num_coded_stripes() > 0"},
      {"fault tolerance factor as high as the replicas",
       [](auto* p) {
         // The generated policy keeps 2 replicas, and the factor has to be below that, so 2 is the
         // smallest value that fails.
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->set_fault_tolerance_factor(2);
       },
       "storage_policy.fault_tolerance_factor() < storage_policy.replica_count() (2 vs. 2)"},
      {"fault tolerance factor beyond the LRC coded stripes",
       [](auto* p) {
         auto* sp = p->mutable_view_pool_vec(0)->mutable_storage_policy();
         // Four replicas let a factor of 3 pass the replica rule, so that the stripe rule is the
         // one reached.
         sp->set_replica_count(4);
         sp->set_fault_tolerance_factor(3);
         sp->mutable_ec_info()->set_num_data_stripes(4);
         sp->mutable_ec_info()->set_num_coded_stripes(3);
         // With LRC and 3 coded stripes the limit in the message is 2, not 3, so a factor of 3 is
         // one too many.
         sp->mutable_ec_info()->set_ec_algo(ClusterConfigProto::StoragePolicy::ECInfo::LRC);
       },
       "(3 vs. 2)"},
      {"waterfall thresholds not one per tier",
       [](auto* p) {
         // The list must have one entry per storage tier. A single entry is too few because the
         // generated record has more than one tier.
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->add_down_waterfall_threshold_secs(
             60);
       },
       "storage_policy.down_waterfall_threshold_secs_size() * 1ULL == storage_tier_map_.size()"},
      {"dedup chunk bounds crossed",
       [](auto* p) {
         // The generated minimum is larger than 4096, so lowering the maximum makes the two bounds
         // cross.
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->set_max_dedup_chunk_size(4096);
       },
       "storage_policy.max_dedup_chunk_size() >= storage_policy.min_dedup_chunk_size()"},
      {"brick size not a power of two",
       [](auto* p) { p->mutable_view_pool_vec(0)->set_brick_size(393216); },
       "IntMath::IsPowerOf2(brick_size)"},
      {"brick size above the largest",
       [](auto* p) { p->mutable_view_pool_vec(0)->set_brick_size(4194304); },
       "brick_size <= max_brick_size (4194304 vs. 2097152)"},
      {"updated brick size below the fixed dedup chunk",
       [](auto* p) {
         // 262144 is a power of two and so passes that rule, but it is half the fixed chunk size
         // of 524288. The updated brick size is held to the same rules as the brick size itself.
         p->mutable_view_pool_vec(0)->set_updated_brick_size(262144);
         p->mutable_view_pool_vec(0)->mutable_storage_policy()->set_fixed_dedup_chunk_size(524288);
       },
       "brick_size >= storage_policy.fixed_dedup_chunk_size() (262144 vs. 524288)"},
      {"metadata view pool listed twice",
       [](auto* p) {
         // Both view pools name 77 as their metadata pool, but a metadata pool may serve just one.
         for (int ii = 0; ii < 2; ++ii) {
           auto* aux = p->mutable_view_pool_vec(ii)->add_aux_view_pool_vec();
           aux->set_view_pool_id(77);
           aux->set_type(ClusterConfigProto::ViewPool::AuxiliaryViewPoolInfo::kMetadataViewPool);
         }
       },
       "vumo_metadata_view_pool_id_2_vumo_view_pool_map_ .emplace"},
  };
  // Stays const and is copied for each row, so no edit carries over into the next one.
  const ClusterConfigProto base =
      GenerateRecord({.num_nodes = 4, .num_vlans = 2, .num_view_pools = 2, .num_vips = 2});
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    ClusterConfigProto proto = base;
    test_case.mutate(&proto);
    // The version is not part of the record, so that row's edit is empty and its label selects -1
    // here. Renaming the label means changing this string too, or the row would validate an
    // unbroken record.
    const int64_t version = std::string(test_case.name) == "negative version" ? -1 : 3;
    const auto broken = ValidateRecord(proto, version);
    // One broken rule must give exactly one message. The ASSERT also guards broken[0] below, and
    // when it fails it ends the test, so the remaining rows are not run.
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_NE(broken[0].find(test_case.expected), std::string::npos) << broken[0];
  }
  // The constructor ends the process on the same text.
  ClusterConfigProto proto = base;
  proto.mutable_node_vec(1)->set_ipmi_ip("10.0.0.1");
  // The death test runs the build in a child process, so the test program itself survives. The
  // text is a regular expression here, in which a dot matches any character.
  EXPECT_DEATH(Build(proto), "Node ipmi ip 10.0.0.1 duplicated in global ip set.");
}

TEST(ClusterConfigIndexTest, AddressesAreComparedCanonically) {
  // Without disks the record holds little besides the nodes and their addresses, which is what
  // this test is about.
  ClusterConfigProto proto = GenerateRecord({.num_nodes = 2, .disks_per_node = 0});
  // Two nodes may share a primary address; an interface address equal to
  // the node's own address, or a loopback one, is skipped.
  proto.mutable_node_vec(1)->set_ip("10.0.0.1");
  auto* iface = proto.mutable_node_vec(0)->mutable_node_interface_vec(0);
  // The mapped form of the node's own address. It is skipped rather than reported as a duplicate.
  iface->add_ip_config_vec()->set_ip("::ffff:10.0.0.1");
  iface->add_ip_config_vec()->set_ip("127.0.0.1");
  // A valid IPv6 address that is not in its shortest form, to show that the text is kept as it was
  // written.
  iface->add_ip_config_vec()->set_ip("fd00:0:0::1");
  auto config = Build(proto);
  // IPv4 and IPv4-mapped texts meet in dotted form; IPv6 texts stay as written.
  EXPECT_TRUE(config->cluster_ip_set().count("fd00:0:0::1"));
  EXPECT_FALSE(config->cluster_ip_set().count("127.0.0.1"));
  EXPECT_FALSE(config->cluster_ip_set().count("11.0.0.1"));

  // A down node being removed with address 0.0.0.0 adds none of its
  // addresses, so its IPMI address may repeat.
  proto = GenerateRecord({.num_nodes = 2, .disks_per_node = 0});
  auto* node = proto.mutable_node_vec(1);
  node->set_ip("0.0.0.0");
  // This repeats the address of node 1, which is an error for an ordinary node, as the table above
  // shows.
  node->set_ipmi_ip("10.0.0.1");
  node->mutable_removal_state()->add_reasons_vec()->set_type(
      RemovalState::Reason::kUserRemoveDownNode);
  EXPECT_TRUE(ValidateRecord(proto).empty());
  node->set_ip("0.0.0.9");
  EXPECT_EQ(ValidateRecord(proto).size(), 1u);
}

TEST(ClusterConfigIndexTest, CurrentNodeIdAndHostNames) {
  ClusterConfigProto proto = GenerateRecord({.num_nodes = 2, .disks_per_node = 0});
  // In test mode the current node comes out as node 1, without a lookup on the host.
  proto.set_test_mode(true);
  proto.set_cluster_name("Prod");
  // The capital letters and the colon must both disappear: "AB:12" becomes "ab12" in the host
  // name.
  proto.mutable_chassis_vec(0)->set_serial("AB:12");
  // Without a slot number node 1 still gets a default name, ending in 1.
  proto.mutable_node_vec(0)->clear_slot_number();
  proto.mutable_node_vec(1)->set_hostname("given");
  // This node has neither a chassis nor a host name, so no default name can be formed and it gets
  // no entry in the map.
  proto.add_node_vec()->set_id(3);
  proto.mutable_node_vec(2)->set_node_incarnation_id(1);
  auto config = Build(proto);
  EXPECT_EQ(config->current_node_id(), 1);
  EXPECT_EQ(config->node_hostname_map().at(1), "prod-ab12-node-1");
  EXPECT_EQ(config->node_hostname_map().at(2), "given");
  EXPECT_FALSE(config->node_hostname_map().count(3));
  EXPECT_EQ(config->GetDefaultNodeHostname(1, 2), "prod-ab12-node-2");

  ClusterConfigProto empty;
  empty.set_test_mode(true);
  ClusterConfig no_nodes("k", std::make_shared<const ClusterConfigProto>(empty), 0);
  // A record without nodes still builds in test mode, and -1 stands for no current node.
  EXPECT_EQ(no_nodes.current_node_id(), -1);
}

TEST(ClusterConfigIndexTest, RemovalStatePredicatesAndTierNames) {
  RemovalState state;
  state.add_reasons_vec()->set_type(RemovalState::Reason::kUserAvoidAccess);
  EXPECT_TRUE(ClusterConfig::IsMarkedForRemovalWithReason(state,
                                                          RemovalState::Reason::kUserAvoidAccess));
  // A reason alone does not make the entity one to avoid; the status set on the next line is
  // needed as well.
  EXPECT_FALSE(ClusterConfig::ShouldAvoidAccessEntity(state));
  state.set_status(static_cast<RemovalState::Status>(1));
  EXPECT_TRUE(ClusterConfig::ShouldAvoidAccessEntity(state));
  // The name has to end in "SSD" in capitals: "TIER_SSD" passes, while "ssd" and "SSD_X" do not.
  for (const auto& [name, ssd] : std::vector<std::pair<std::string, bool>>{
           {"SSD", true}, {"TIER_SSD", true}, {"ssd", false}, {"SD", false}, {"SSD_X", false}}) {
    EXPECT_EQ(ClusterConfig::IsSSDTier(name), ssd) << name;
  }
  ClusterConfigProto::Vlan vlan;
  // When both the single subnet and the list are filled, the single one is returned and the list
  // is ignored.
  vlan.mutable_subnet()->set_ip("1.2.3.0");
  vlan.add_subnet_vec()->set_ip("5.6.7.0");
  ASSERT_EQ(ClusterConfig::GetVlanSubnets(&vlan).size(), 1u);
  EXPECT_EQ(ClusterConfig::GetVlanSubnets(&vlan)[0].ip(), "1.2.3.0");
}

TEST(ClusterConfigIndexTest, DiskSetsSerialsReservationsAndDowntierTargets) {
  ClusterConfigProto proto = GenerateRecord({.num_nodes = 2, .disks_per_node = 2});
  proto.mutable_storage_tier_vec(0)->set_all_nodes_reachable(true);
  proto.mutable_storage_tier_vec(0)->set_self_fault_tolerant(true);
  proto.add_storage_tier_vec()->set_name("cloud");  // unclassed
  proto.add_storage_tier_vec()->set_name("ARCHIVEHDD");
  // Of the two locations, kDisk puts disk 1 in the WAL set, while kHomePartition on the next line
  // leaves disk 3 out.
  proto.mutable_disk_vec(0)->set_current_chunk_repository_wal_location(Disk::kDisk);
  proto.mutable_disk_vec(2)->set_current_chunk_repository_wal_location(Disk::kHomePartition);
  // A serial already held by a disk to avoid moves to the new disk.
  proto.mutable_disk_vec(1)->mutable_removal_state()->set_status(
      static_cast<RemovalState::Status>(1));
  proto.mutable_disk_vec(1)->mutable_removal_state()->add_reasons_vec()->set_type(
      RemovalState::Reason::kAutoHealthCheck);
  // Disk 4 now repeats the serial of disk 2. In the table above that is an error, but it is
  // accepted here because disk 2 is being removed for a health check. The assertion below expects
  // the entry to be disk 2.
  proto.mutable_disk_vec(3)->set_serial_number("SN2");
  // Reservations summing to exactly the capacity pass; kUnknown ones are
  // filed under the node (0 without one).
  auto* disk = proto.mutable_disk_vec(3);
  // Exactly the usable capacity, the largest sum that is allowed.
  disk->mutable_reservation_vec(0)->set_reserved_bytes(disk->usable_capacity_bytes());
  disk->mutable_reservation_vec(0)->set_component(Disk::kUnknown);
  // Without a node, the reservation is looked up under key 0 below, and disk 4 has no entry in the
  // disk to node map.
  disk->clear_current_node_id();
  // Two servers share id 1. Unlike most duplicate ids in the table above, this does not end the
  // build, and the first one listed keeps the entry.
  auto* kms = proto.add_kms_server_vec();
  kms->set_id(1);
  kms->set_name("first");
  *proto.add_kms_server_vec() = *kms;
  proto.mutable_kms_server_vec(1)->set_name("second");

  auto config = Build(proto);
  EXPECT_EQ(config->wal_disk_id_set(), (std::unordered_set<int64_t>{1}));
  EXPECT_EQ(config->all_nodes_reachable_disk_id_set(), (std::unordered_set<int64_t>{1}));
  EXPECT_EQ(config->self_fault_tolerant_disk_id_set(), (std::unordered_set<int64_t>{1}));
  EXPECT_EQ(config->disk_serial_number_map().at("SN2")->id(), 2);
  EXPECT_EQ(config->node_id_2_reserved_disks_map().at(0).size(), 1u);
  EXPECT_EQ(config->kms_id_map().at(1)->name(), "first");
  EXPECT_EQ(config->storage_tier_2_downtier_target_tier_map().at("PCIeSSD"), "SATAHDD");
  // A tier with no target still has an entry, holding an empty string, so at() does not throw for
  // it.
  EXPECT_EQ(config->storage_tier_2_downtier_target_tier_map().at("SATAHDD"), "");
  EXPECT_EQ(config->storage_tier_2_downtier_target_tier_map().at("ARCHIVEHDD"), "");
  EXPECT_FALSE(config->disk_id_2_node_map().count(4));
}

TEST(ClusterConfigIndexTest, NetworkIndexes) {
  ClusterConfigProto proto = GenerateRecord({.num_nodes = 2, .disks_per_node = 0, .num_vlans = 3});
  // An interface group takes the place of the interface name as the key, so this VLAN is found
  // under "grp".
  proto.mutable_cluster_network_vec(0)->set_interface_group("grp");
  // A VLAN with a tenant and all-tenant access together is filed under the tenant. The list of
  // all-access VLANs below must not contain it.
  proto.mutable_cluster_network_vec(1)->set_tenant_id("t1");
  proto.mutable_cluster_network_vec(1)->set_all_tenant_access(true);
  proto.mutable_cluster_network_vec(2)->set_all_tenant_access(true);
  // With no interface name of its own, the VLAN gets its key from the primary interface and its
  // tag: "bond0" and 3 give "bond0.3".
  proto.mutable_cluster_network_vec(2)->clear_interface_name();
  auto config = Build(proto);
  EXPECT_TRUE(config->vlan_name_map().count("grp"));
  EXPECT_TRUE(config->vlan_name_map().count("bond0.2"));
  EXPECT_TRUE(config->vlan_name_map().count("bond0.3"));  // from the primary interface
  EXPECT_EQ(config->tenant_2_vlan_iface_names_map().at("t1"), std::set<std::string>{"bond0.2"});
  ASSERT_EQ(config->all_tenant_access_vlan_vec().size(), 1u);
  // The remaining all-access VLAN is the one without a tenant, tag 3.
  EXPECT_EQ(config->all_tenant_access_vlan_vec()[0]->vlan_tag(), 3);
  // The first zone of every VLAN shares index 0.
  EXPECT_EQ(config->index_to_dns_zone_resolved_vips_map().at(0).size(), 3u);
  EXPECT_EQ(config->dns_zone_resolved_vip_2_index_map().at("172.0.2.2"), 0);
}

TEST(ClusterConfigIndexTest, PrimaryInterfaceFromTheNode) {
  ClusterConfigProto proto = GenerateRecord({.num_nodes = 1, .disks_per_node = 0, .num_vlans = 1});
  // Test mode is off and the interface role is cleared, so the record does not say which interface
  // is primary and the helper is asked.
  proto.set_test_mode(false);
  proto.mutable_node_vec(0)->mutable_node_interface_vec(0)->clear_interface_role();
  proto.mutable_cluster_network_vec(0)->clear_interface_name();
  struct Case {
    std::string helper;
    std::string name;
    int vlan_id;
  };
  // "bond0.10" splits into name and tag, and "eth0" has no tag and gets 0. With nothing before the
  // dot, ".10" stays whole as the name, yet its tag is still read as 10.
  for (const Case& test_case : std::vector<Case>{
           {"bond0.10", "bond0", 10}, {".10", ".10", 10}, {"eth0", "eth0", 0}}) {
    SCOPED_TRACE(test_case.helper);
    // The source is shared by the whole process. The lambda refers to test_case, which ends with
    // the loop pass, so the source must be replaced before another build asks for a name; the next
    // pass or the line after the loop does that.
    ClusterConfig::SetPrimaryInterfaceNameSourceForTesting([&] { return test_case.helper; });
    auto config = Build(proto);
    EXPECT_EQ(config->primary_iface_name(), test_case.name);
    EXPECT_EQ(config->primary_iface_vlan_id(), test_case.vlan_id);
  }
  // No name at all ends the build; validation does not ask the host.
  ClusterConfig::SetPrimaryInterfaceNameSourceForTesting([] { return std::string(); });
  EXPECT_DEATH(Build(proto), "No Primary Interface defined");
  // Clears the override so that later tests do not see the empty name.
  ClusterConfig::SetPrimaryInterfaceNameSourceForTesting(nullptr);
  EXPECT_TRUE(ValidateRecord(proto).empty());
}

TEST(ClusterConfigIndexTest, ViewPoolCloudDomainAndServiceIndexes) {
  ClusterConfigProto proto = GenerateRecord({.num_nodes = 1, .disks_per_node = 0});
  proto.add_view_pool_vec()->set_name("Alpha");
  proto.mutable_view_pool_vec(0)->set_id(1);
  proto.mutable_view_pool_vec(0)->set_cluster_partition_id(1);
  *proto.add_view_pool_vec() = proto.view_pool_vec(0);
  // The two names differ in case alone. The exact map keeps both, while the lower-case map has
  // room for one and keeps the first, id 1.
  proto.mutable_view_pool_vec(1)->set_name("alpha");
  proto.mutable_view_pool_vec(1)->set_id(2);
  auto* vault = proto.add_vault_vec();
  vault->set_id(1);
  vault->set_name("v");
  vault->add_tenant_id_vec("t");
  auto* removed = vault->add_cloud_domain_vec();
  removed->set_domain_id(1);
  // Once a status is set the domain counts as being removed and is left out of the domain map.
  removed->mutable_removal_state()->set_status(static_cast<RemovalState::Status>(1));
  auto* read_only = vault->add_cloud_domain_vec();
  read_only->set_domain_id(2);
  // A read-only domain is still found by its id, but it does not appear in the map from vault and
  // view pool to domain.
  read_only->set_read_write_mode(false);
  auto* writable = vault->add_cloud_domain_vec();
  writable->set_domain_id(3);
  writable->set_view_pool_id(1);
  auto* remote = proto.add_remote_cluster_vec();
  remote->set_name("far");
  // Neither a proxy endpoint nor an id is given. The table above refuses a remote cluster like
  // that, but with this channel it is accepted and indexed by name alone.
  remote->set_use_strelon_broker_channel(true);
  auto* calvix = proto.mutable_calvix_config();
  calvix->set_kubernetes_cluster_system_services_ip_range("10.96.0.0/12");

  auto config = Build(proto);
  EXPECT_EQ(config->view_pool_name_map().size(), 2u);
  EXPECT_EQ(config->view_pool_lowercase_name_map().at("alpha")->id(), 1);
  EXPECT_FALSE(config->domain_id_map().count(1));
  EXPECT_TRUE(config->domain_id_map().count(2));
  // The domain entry carries the tenants of the vault it belongs to.
  EXPECT_EQ(config->domain_id_map().at(3).tenant_id_set->count("t"), 1u);
  EXPECT_EQ(config->vault_view_pool_id_to_domain_id_map().size(), 1u);
  // The key is the vault id followed by the view pool id, and the writable domain 3 is the one
  // entry.
  EXPECT_EQ(config->vault_view_pool_id_to_domain_id_map().at({1, 1}), 3);
  EXPECT_TRUE(config->remote_cluster_name_map().count("far"));
  EXPECT_TRUE(config->remote_cluster_id_map().empty());
  EXPECT_EQ(config->calvix_system_services_ip_range(), "10.96.0.0/12");
}

DECLARE_double(config_hetero_cluster_node_capacity_max_ratio);

TEST(ClusterConfigIndexTest, HeterogeneousByNonSsdCapacity) {
  // Builds two nodes with one disk each, so a disk's capacity is also its node's total. The first
  // disk is always an HDD; the tier of the second is chosen by the caller.
  auto build = [](int64_t first, int64_t second, const char* second_tier) {
    ClusterConfigProto proto = GenerateRecord({.num_nodes = 2, .disks_per_node = 1});
    proto.mutable_disk_vec(0)->set_tier("SATAHDD");
    proto.mutable_disk_vec(0)->set_max_capacity_bytes(first);
    proto.mutable_disk_vec(1)->set_tier(second_tier);
    proto.mutable_disk_vec(1)->set_max_capacity_bytes(second);
    return Build(proto)->is_hetero_cluster();
  };
  // The limit is inclusive: 75 against 100 counts as heterogeneous, and 76 no longer does. The
  // result rests on the default of the ratio flag.
  EXPECT_TRUE(build(100, 75, "SATAHDD"));
  EXPECT_FALSE(build(100, 76, "SATAHDD"));
  // The raw capacities are equal, but SSD space is not counted. The second node therefore has 0
  // against 100.
  EXPECT_TRUE(build(100, 100, "PCIeSSD"));
}

}  // namespace
}  // namespace velantra::configs
