// The hardware and network records of the cluster configuration: defaults,
// initialisation, the product model table and the readers' rules.

#include "configs/cluster_config_rules.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "configs/redact.h"

namespace velantra::configs {
namespace {

// The iterator-range constructor keeps zero bytes, so wire images such as 08 00 compare at full
// length, where a plain C string would end at the first zero.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Sets just enough for IsInitialized() to hold, which the required-field test asserts before each
// mutation. Tests add records on top, and many leave nested records incomplete because the rule
// functions are called on them without serialising.
CC MinimalConfig() {
  CC config;
  config.set_cluster_id(1);
  config.set_cluster_incarnation_id(2);
  return config;
}

// Each default is read from a freshly built message, so it is the value a reader sees when a
// stored record lacks the field. Changing one in the schema changes the meaning of records already
// written without it.
TEST(ClusterConfigSchemaTest, DefaultsAndNumbers) {
  EXPECT_EQ(CC::NetworkInterface().interface_role(), CC::kInterfaceRoleSecondary);
  CC::Subnet subnet;
  EXPECT_EQ(subnet.nfs_access(), CC::kReadWrite);
  EXPECT_EQ(subnet.smb_access(), CC::kReadWrite);
  EXPECT_EQ(subnet.s3_access(), CC::kReadWrite);
  EXPECT_EQ(CC::AWSProxyInfo().port(), 10001);
  EXPECT_EQ(CC::NodeAccess().ssh_port(), 22);
  EXPECT_TRUE(CC::NodeAccess().secure_shell_enabled());
  // Reading a default does not set the field: the access record answers port 22 above and still
  // serialises to no bytes at all.
  EXPECT_EQ(CC::NodeAccess().SerializeAsString(), "");
  EXPECT_EQ(CC::SshConfig().timeout_in_mins(), 5);
  CC::ProxyServerConfig proxy;
  EXPECT_EQ(proxy.port(), 80);
  EXPECT_EQ(proxy.encryption_type(), CC::ProxyServerConfig::kDes);
  EXPECT_EQ(proxy.type(), CC::ProxyServerConfig::kAll);
  EXPECT_EQ(proxy.scheme_vec(), 0);
  CC::StorageTier tier;
  EXPECT_TRUE(tier.content_modification_allowed());
  EXPECT_EQ(tier.down_waterfall_threshold_pct(), 60);
  EXPECT_EQ(tier.admission_control_threshold(), 15);
  EXPECT_EQ(tier.disk_bandwidth_mbps(), 40);
  EXPECT_EQ(CC::Disk().chunk_repo_wal_incarnation(), -1);
  CC::BondingOpts bonding;
  EXPECT_EQ(bonding.mode(), CC::kActiveBackup);
  EXPECT_EQ(bonding.xmit_hash_policy(), CC::kXmitHashLayer3Plus4);
  EXPECT_EQ(bonding.lacp_rate(), CC::kLacpRateSlow);
  EXPECT_EQ(CC::InterfaceGroup().group_type(), CC::kInterfaceGroupTypeBond);
  EXPECT_TRUE(CC::NTPSettings().enable_master_slave_athentication());
  EXPECT_FALSE(CC::NTPSettings().ntp_authentication_enabled());
  EXPECT_EQ(CC().ip_preference(), CC::IPv4);
  EXPECT_EQ(CC::ViewPool().cloud_domain_id(), -1);

  struct NumberCase {
    const google::protobuf::Descriptor* message;
    const char* field;
    int number;
  };
  // Stored records identify a field by number, not by name, so renumbering would make old bytes
  // unreadable under the same name. Looking each field up by name catches a changed number as well
  // as a renamed field.
  const NumberCase numbers[] = {
      {CC::descriptor(), "network_config", 157},
      {CC::descriptor(), "support_server_v2_config", 166},
      {CC::descriptor(), "airgap_config", 219},
      {CC::descriptor(), "ssh_config", 220},
      {CC::descriptor(), "disaggregated_storage_fencing_enabled", 226},
      {CC::descriptor(), "migratable_disk_vec", 137},
      {CC::Disk::AccessMethod::descriptor(), "vault_id", 42},
      {CC::Node::descriptor(), "kolvern_constituent_id", 152},
      {CC::Vlan::descriptor(), "zone_name_to_zone_config", 30},
      {CC::ViewPool::descriptor(), "cloud_domain_id", 33},
      {CC::StoragePolicy::descriptor(), "fault_tolerance", 19},
  };
  for (const auto& c : numbers) {
    const auto* f = c.message->FindFieldByName(c.field);
    // ASSERT rather than EXPECT, because the next line dereferences the descriptor; a name the
    // schema lacks must end the test here.
    ASSERT_NE(f, nullptr) << c.field;
    EXPECT_EQ(f->number(), c.number) << c.field;
  }
  // The schema compiler refuses a new field on a reserved number, so bytes written under that
  // number cannot come back as some other field.
  EXPECT_TRUE(CC::Node::descriptor()->IsReservedNumber(100));
  EXPECT_TRUE(CC::Disk::AccessMethod::descriptor()->IsReservedNumber(6));

  // Zone with only its name: 0A 01 7A.
  CC::NetworkZone zone;
  // 0A is (1 << 3) | 2, field 1 as length-delimited data; 01 is the length and 7A the letter z.
  zone.set_zone_name("z");
  EXPECT_EQ(zone.SerializeAsString(), Bytes({0x0A, 0x01, 0x7A}));
  CC::AirgapConfig airgap;
  // A field set to a value numbered 0 is still written: 08 is (1 << 3) | 0, field 1 as a varint,
  // followed by 00. A reader can therefore tell an explicit disable from a status that was never
  // set.
  airgap.set_airgap_status(CC::AirgapConfig::kDisable);
  EXPECT_EQ(airgap.SerializeAsString(), Bytes({0x08, 0x00}));
}

// Each mutation leaves one nested record incomplete. Initialisation is checked through the whole
// tree, so a single gap deep inside makes the root config uninitialised, and merely creating an
// empty submessage is enough to cause it.
TEST(ClusterConfigSchemaTest, MissingRequiredFieldsMakeTheRecordUninitialised) {
  const std::vector<std::pair<const char*, std::function<void(CC*)>>> cases = {
      {"subnet without ip", [](CC* c) { c->add_cluster_subnet_vec(); }},
      {"interface without id",
       [](CC* c) {
         // The node gets its id and incarnation so that the bare interface record, not the node
         // around it, is what the case is about.
         auto* n = c->add_node_vec();
         n->set_id(1);
         n->set_node_incarnation_id(1);
         n->add_node_interface_vec();
       }},
      {"airgap status unset", [](CC* c) { c->mutable_airgap_config(); }},
      {"ipmi without password",
       [](CC* c) {
         // Subnet address and user name are filled in so that the password is the gap under test.
         c->mutable_ipmi_config()->mutable_subnet()->set_ip("10.0.0.0");
         c->mutable_ipmi_config()->set_username("admin");
       }},
      {"incomplete ntp key",
       [](CC* c) { c->add_ntp_server_auth_keys_vec()->set_ntp_server_auth_key_id(1); }},
      {"proxy without name", [](CC* c) { c->add_proxy_server_vec()->set_ip("10.0.0.9"); }},
      {"vip followers without vip",
       [](CC* c) {
         auto* v = c->add_cluster_network_vec();
         // Tag 0 is set explicitly because presence is what counts: a field set to 0 is present,
         // an untouched one is not.
         v->set_vlan_tag(0);
         v->add_vip_followers()->add_ip_vec("10.0.0.1");
       }},
      {"zone without name",
       [](CC* c) {
         auto* v = c->add_cluster_network_vec();
         v->set_vlan_tag(0);
         v->add_zone_vec();
       }},
      {"route subnet without ip",
       [](CC* c) { c->add_deprecated_static_route_vec()->mutable_dest_subnet(); }},
  };
  for (const auto& [what, mutate] : cases) {
    CC config = MinimalConfig();
    // Proves the starting point is complete, so a failure after the mutation comes from the
    // mutation alone.
    ASSERT_TRUE(config.IsInitialized());
    mutate(&config);
    EXPECT_FALSE(config.IsInitialized()) << what;
    // The partial calls skip the required-field check. The strict parse must refuse these bytes
    // while the partial one accepts them and writes the same bytes back, so an incomplete record
    // can be loaded without losing anything. Comparing bytes works here because none of the cases
    // fills a map, whose entry order could vary.
    const std::string bytes = config.SerializePartialAsString();
    CC parsed;
    EXPECT_FALSE(parsed.ParseFromString(bytes)) << what;
    EXPECT_TRUE(parsed.ParsePartialFromString(bytes)) << what;
    EXPECT_EQ(parsed.SerializePartialAsString(), bytes) << what;
  }
}

// Pins the enumeration's declared order first, then the predicates on sample models, then the
// whole-cluster questions and the two readers' node kinds.
TEST(ProductModelTest, ValuesInDeclaredOrderAndPredicates) {
  const auto* e = CC::ProductModel_descriptor();
  // 157 is 100 values (0 to 99) + 30 (300 to 329) + 25 (100 to 124) + 2 (999 and 1000). The count
  // is asserted because the loop below indexes the expected list by descriptor position and would
  // run past its end if the enumeration grew.
  ASSERT_EQ(e->value_count(), 157);
  std::vector<int> want;
  for (int i = 0; i <= 99; ++i) want.push_back(i);
  for (int i = 300; i <= 329; ++i) want.push_back(i);
  // The 100 block is declared after the 300 block. value(i) follows declaration order, not numeric
  // order, so the expected list is built in that same sequence.
  for (int i = 100; i <= 124; ++i) want.push_back(i);
  want.push_back(999);
  want.push_back(1000);
  for (int i = 0; i < e->value_count(); ++i) EXPECT_EQ(e->value(i)->number(), want[i]) << i;
  const auto* r = CC::ReservedProductModel_descriptor();
  ASSERT_EQ(r->value_count(), 6);
  const int reserved_order[] = {0, 111, 999, 1000, 15, 17};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r->value(i)->number(), reserved_order[i]);

  struct Case {
    int model;
    bool is_virtual, cloud, virtual_appliance, virtual_robo, generic;
  };
  // In these rows a cloud, appliance or robo model is also virtual, and a generic physical one
  // never is. For example 102 is virtual and cloud, while 107 is virtual and an appliance but not
  // cloud. Models 0, 999 and 1000 answer no to all five questions.
  const Case cases[] = {
      {0, false, false, false, false, false},   {58, false, false, false, false, true},
      {100, true, false, false, false, false},  {101, true, false, false, true, false},
      {102, true, true, false, false, false},   {103, true, true, false, false, false},
      {107, true, false, true, false, false},   {111, true, false, true, false, false},
      {122, true, true, false, false, false},   {124, true, true, false, false, false},
      {326, false, false, false, false, true},  {329, false, false, false, false, true},
      {999, false, false, false, false, false}, {1000, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto m = static_cast<CC::ProductModel>(c.model);
    EXPECT_EQ(IsVirtualModel(m), c.is_virtual) << c.model;
    EXPECT_EQ(IsCloudModel(m), c.cloud) << c.model;
    EXPECT_EQ(IsVirtualApplianceModel(m), c.virtual_appliance) << c.model;
    EXPECT_EQ(IsVirtualRoboModel(m), c.virtual_robo) << c.model;
    EXPECT_EQ(IsGenericPhysicalModel(m), c.generic) << c.model;
  }

  CC config = MinimalConfig();
  EXPECT_FALSE(IsClusterInAws(config));  // no nodes: no cloud
  EXPECT_FALSE(IsClusterInAzure(config));
  EXPECT_FALSE(IsClusterInGcp(config));
  EXPECT_FALSE(IsClusterInAwsOrAzure(config));
  // One node of each cloud: the single-cloud questions need every node to match, so both say no,
  // while the combined question accepts a mix of the two.
  config.add_node_vec()->set_product_model(CC::kProductModelAws);
  config.add_node_vec()->set_product_model(CC::kProductModelAzure);
  EXPECT_FALSE(IsClusterInAws(config));
  EXPECT_FALSE(IsClusterInAzure(config));
  EXPECT_TRUE(IsClusterInAwsOrAzure(config));
  // Being in the cloud is not enough; the same nodes count as extra large only once the cluster
  // size says so.
  EXPECT_FALSE(IsExtraLargeCloudCluster(config));
  config.set_cluster_size(CC::kXLarge);
  EXPECT_TRUE(IsExtraLargeCloudCluster(config));

  // The readers disagree on this model: the access layer falls back to storage, the management
  // side gives it no kind. Code shared between the two has to pick the matching function.
  EXPECT_EQ(NodeKindForAccessLayer(CC::kProductModelFake), ModelNodeKind::kStorage);
  EXPECT_EQ(NodeKindForManagement(CC::kProductModelFake), ModelNodeKind::kNone);
  EXPECT_EQ(NodeKindForAccessLayer(CC::kProductModelAppNode), ModelNodeKind::kApp);
  EXPECT_EQ(NodeKindForManagement(CC::kProductModelRoboNode), ModelNodeKind::kRobo);

  // A number the enumeration lacks stays unknown and reads Unknown.
  CC::Node node;
  // C8 01 is the varint 0x48 + 1 * 128 = 200. As a tag, 200 is (25 << 3) | 0, field 25 as a
  // varint, and the value is 200 again, which lies in the gap between 124 and 300. The parse still
  // succeeds, because a proto2 enum number that is not declared goes to the unknown fields. It is
  // a partial parse since the node has no other fields.
  ASSERT_TRUE(node.ParsePartialFromString(Bytes({0xC8, 0x01, 0xC8, 0x01})));
  EXPECT_FALSE(node.has_product_model());
  EXPECT_EQ(node.product_model(), CC::kProductModelUnknown);
}

TEST(StorageRulesTest, TierClassAndDowntierTarget) {
  EXPECT_EQ(ClassifyTier("PCIeSSD"), TierClass::kSSD);
  EXPECT_EQ(ClassifyTier("SATA-HDD"), TierClass::kHDD);
  EXPECT_EQ(ClassifyTier("CLOUD"), TierClass::kCloud);
  EXPECT_EQ(ClassifyTier("cloud"), TierClass::kNone);
  // The SSD test comes before the HDD test, so a name holding both is SSD. CLOUD has to match in
  // full and in upper case.
  EXPECT_EQ(ClassifyTier("SSD-HDD"), TierClass::kSSD);

  CC config = MinimalConfig();
  for (const char* name : {"PCIeSSD", "SATA-SSD", "SATA-HDD", "CLOUD"}) {
    config.add_storage_tier_vec()->set_name(name);
  }
  // The counts follow the tier order above. PCIeSSD skips SATA-SSD, which has 0 disks, and lands
  // on SATA-HDD with 2. SATA-SSD gets a target although it is empty itself. SATA-HDD finds just
  // the empty CLOUD after it and so has none.
  auto targets = DowntierTargets(config, {1, 0, 2, 0});
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(*targets, (std::vector<std::string>{"SATA-HDD", "SATA-HDD", "", ""}));
  // A tier named explicitly is not skipped when it is empty: the same CLOUD that was passed over
  // silently above is now an error, as is a name that no tier has.
  config.mutable_storage_tier_vec(0)->set_downtier_target_tier("CLOUD");
  EXPECT_EQ(DowntierTargets(config, {1, 0, 2, 0}).error(), "Downtier target CLOUD has no disks in it.");
  config.mutable_storage_tier_vec(0)->set_downtier_target_tier("TAPE");
  EXPECT_FALSE(DowntierTargets(config, {1, 0, 2, 0}).has_value());

  CC::RemovalState state;
  // A reason alone changes nothing while the status is at its default; status and reason must both
  // be there.
  state.add_reasons_vec()->set_type(CC::RemovalState::Reason::kMarvendDataUnavailable);
  EXPECT_FALSE(IsAvoidedForAccessLayer(state));  // still kDontRemove
  state.set_status(CC::RemovalState::kMarkedForRemoval);
  EXPECT_TRUE(IsAvoidedForAccessLayer(state));
  EXPECT_FALSE(IsAvoidedForManagement(state));
  // 1023 is the ten low bits and 1022 lacks the lowest of them. Adding 4096 sets a bit beyond
  // those ten, which must not spoil a complete acknowledgement.
  state.set_ack(1022);
  EXPECT_FALSE(AllServicesAcked(state));
  state.set_ack(1023 | 4096);
  EXPECT_TRUE(AllServicesAcked(state));
}

// Base for the disk rules: tier 0 is SATA-SSD, tier 1 is CLOUD, and the nodes are 1 and 2. The
// failing cases rely on TAPE and node 9 being absent.
CC DiskConfig() {
  CC config = MinimalConfig();
  config.add_storage_tier_vec()->set_name("SATA-SSD");
  config.add_storage_tier_vec()->set_name("CLOUD");
  for (int id : {1, 2}) {
    auto* n = config.add_node_vec();
    n->set_id(id);
    n->set_node_incarnation_id(1);
  }
  return config;
}

// Adds a disk that passes the index rules on its own if its node exists; node 0 leaves the node
// unset. The usable 100 bytes are kept well below the maximum of 1000 so that the reservation
// cases can tell which limit applies. The config owns the returned record, and the pointer
// survives later additions because repeated messages are held by pointer.
CC::Disk* AddDisk(CC* config, int64_t id, int64_t node) {
  auto* d = config->add_disk_vec();
  d->set_id(id);
  d->set_tier("SATA-SSD");
  d->set_max_capacity_bytes(1000);
  d->set_usable_capacity_bytes(100);
  if (node) d->set_current_node_id(node);
  return d;
}

TEST(DiskRulesTest, DerivedProperties) {
  CC::StorageTier tier;
  tier.set_name("SATA-SSD");
  tier.set_all_nodes_reachable(true);
  CC::Disk disk;
  disk.set_all_nodes_reachable(true);
  // Disk and tier both claim to be reachable, yet the answer stays no until the chunk repository
  // log has moved as well.
  EXPECT_FALSE(IsDiskReachableFromAllNodes(disk, tier));  // log on the home partition
  disk.set_current_chunk_repository_wal_location(CC::Disk::kVendrelWAL);
  EXPECT_TRUE(IsDiskReachableFromAllNodes(disk, tier));

  // Clearing drops the reachability flag and log location from above, so the protocol check starts
  // from a blank disk.
  disk.Clear();
  disk.mutable_access_method()->set_mount_protocol(1);
  EXPECT_TRUE(IsRemoteNfsDisk(disk));
  disk.set_self_fault_tolerant(true);
  EXPECT_FALSE(IsRemoteNfsDisk(disk));

  CC::StorageTier cloud;
  cloud.set_name("CLOUD");
  cloud.set_self_fault_tolerant(true);
  CC::Vault vault;
  // An explicit false on the vault beats the tier's true. With a null vault the tier's own setting
  // decides, so passing null for a vault that exists can turn the answer round.
  vault.set_self_fault_tolerant(false);
  CC::Disk in_vault;
  in_vault.mutable_access_method()->set_vault_id(5);
  EXPECT_FALSE(IsDiskSelfFaultTolerant(in_vault, cloud, &vault));
  EXPECT_TRUE(IsDiskSelfFaultTolerant(in_vault, cloud, nullptr));

  // With the vault given, its strong level is the answer; without it, the tier's weak one stands.
  cloud.set_min_encryption_level(CC::kEncryptionWeak);
  vault.set_encryption_level(CC::kEncryptionStrong);
  EXPECT_EQ(MinSoftwareEncryptionLevel(cloud, &vault), CC::kEncryptionStrong);
  EXPECT_EQ(MinSoftwareEncryptionLevel(cloud, nullptr), CC::kEncryptionWeak);
}

TEST(DiskRulesTest, IndexRules) {
  // Every entry is applied to a fresh DiskConfig and should break one rule only. The loop checks
  // for failure without looking at the error text, so a second fault in a case would hide that the
  // intended rule had stopped working.
  const std::vector<std::pair<const char*, std::function<void(CC*)>>> bad = {
      {"duplicate id", [](CC* c) { AddDisk(c, 1, 1); AddDisk(c, 1, 2); }},
      {"unknown tier", [](CC* c) { AddDisk(c, 1, 1)->set_tier("TAPE"); }},
      {"missing node", [](CC* c) { AddDisk(c, 1, 9); }},
      {"vault in two tiers",
       [](CC* c) {
         // Both disks name vault 7, the first from SATA-SSD and the second from CLOUD. A vault has
         // to belong to a single tier.
         AddDisk(c, 1, 1)->mutable_access_method()->set_vault_id(7);
         auto* d = AddDisk(c, 2, 1);
         d->set_tier("CLOUD");
         d->mutable_access_method()->set_vault_id(7);
       }},
      {"mount path without node", [](CC* c) { AddDisk(c, 1, 0)->mutable_access_method()->set_mount_path("/x"); }},
      {"serial twice",
       [](CC* c) { AddDisk(c, 1, 1)->set_serial_number("S"); AddDisk(c, 2, 2)->set_serial_number("S"); }},
      {"reservations above capacity",
       [](CC* c) {
         // 60 + 50 = 110 is above the usable 100 but far below the maximum of 1000, so the limit
         // is the usable capacity. The components differ to stay clear of the repeated-component
         // rule.
         auto* d = AddDisk(c, 1, 1);
         auto* r = d->add_reservation_vec();
         r->set_component(CC::Disk::kZolt);
         r->set_reserved_bytes(60);
         r = d->add_reservation_vec();
         r->set_component(CC::Disk::kVendrel);
         r->set_reserved_bytes(50);
       }},
      {"reservation sum overflows",
       [](CC* c) {
         // Each reservation fits the capacity exactly, but their sum does not fit in 64 signed
         // bits. If it wrapped it would be -2, which looks smaller than the capacity, so a plain
         // add and compare would let the disk through. The check has to notice the overflow
         // itself.
         auto* d = AddDisk(c, 1, 1);
         d->set_usable_capacity_bytes(INT64_MAX);
         auto* r = d->add_reservation_vec();
         r->set_component(CC::Disk::kZolt);
         r->set_reserved_bytes(INT64_MAX);
         r = d->add_reservation_vec();
         r->set_component(CC::Disk::kVendrel);
         r->set_reserved_bytes(INT64_MAX);
       }},
      {"one component twice",
       [](CC* c) {
         // 1 + 1 is well within 100 bytes, so the repeated component is the fault.
         auto* d = AddDisk(c, 1, 1);
         for (int i = 0; i < 2; ++i) {
           auto* r = d->add_reservation_vec();
           r->set_component(CC::Disk::kZolt);
           r->set_reserved_bytes(1);
         }
       }},
      {"table log without incarnation",
       [](CC* c) { AddDisk(c, 1, 1)->set_current_chunk_repository_wal_location(CC::Disk::kVendrelTable); }},
      {"log moves on two nodes",
       [](CC* c) {
         // A desired log location stands for a pending move. The disks sit on nodes 1 and 2, and
         // moves must not be pending on two nodes at once.
         AddDisk(c, 1, 1)->set_desired_chunk_repository_wal_location(CC::Disk::kDisk);
         AddDisk(c, 2, 2)->set_desired_chunk_repository_wal_location(CC::Disk::kDisk);
       }},
  };
  for (const auto& [what, mutate] : bad) {
    CC config = DiskConfig();
    mutate(&config);
    EXPECT_FALSE(CheckDisks(config).has_value()) << what;
  }

  CC good = DiskConfig();
  // Disks 1 and 2 share a serial, which is allowed here because disk 1 has both the removal status
  // and an avoid-access reason. This is how a replaced drive's old record can stay beside the new
  // one.
  AddDisk(&good, 1, 1)->set_serial_number("S");
  good.mutable_disk_vec(0)->mutable_removal_state()->set_status(CC::RemovalState::kMarkedForRemoval);
  good.mutable_disk_vec(0)->mutable_removal_state()->add_reasons_vec()->set_type(
      CC::RemovalState::Reason::kUserAvoidAccess);
  AddDisk(&good, 2, 2)->set_serial_number("S");  // replaces an avoided disk
  auto* table = AddDisk(&good, 3, 1);
  table->set_current_chunk_repository_wal_location(CC::Disk::kVendrelTable);
  // Incarnation 0 counts as assigned, since the default is -1. The config's next number is set to
  // 1, above the one in use.
  table->set_chunk_repo_wal_incarnation(0);
  good.set_next_chunk_repo_wal_incarnation(1);
  std::vector<int> counts;
  ASSERT_TRUE(CheckDisks(good, &counts).has_value()) << CheckDisks(good).error();
  // Counts come in tier order. All three disks are in SATA-SSD, and disk 1 is counted although it
  // is marked for removal.
  EXPECT_EQ(counts, (std::vector<int>{3, 0}));

  // Same serial on virtual nodes is accepted.
  CC virt = DiskConfig();
  // The same layout as the "serial twice" case, differing only in the product model of the nodes;
  // virtual nodes may report equal serials.
  for (auto& n : *virt.mutable_node_vec()) n.set_product_model(CC::kProductModelVirtualCluster);
  AddDisk(&virt, 1, 1)->set_serial_number("S");
  AddDisk(&virt, 2, 2)->set_serial_number("S");
  EXPECT_TRUE(CheckDisks(virt).has_value());
}

TEST(PlacementRulesTest, HostNameChassisAndFaultTolerance) {
  // Colons are dropped and letters lowered, and a missing slot number becomes 1.
  EXPECT_EQ(DerivedHostName("Lab", "AB:CD:12", std::nullopt).value(), "lab-abcd12-node-1");
  EXPECT_EQ(DerivedHostName("lab", "X1", 3).value(), "lab-x1-node-3");
  EXPECT_FALSE(DerivedHostName("lab", "", 1).has_value());
  EXPECT_FALSE(DerivedHostName("lab;rm", "X1", 1).has_value());
  EXPECT_FALSE(DerivedHostName("lab", "X 1", 1).has_value());
  // 60 letters plus the 10 characters of "-x1-node-1" make 70, over the 63 that a DNS label may
  // have.
  EXPECT_FALSE(DerivedHostName(std::string(60, 'a'), "X1", 1).has_value());

  CC config = MinimalConfig();
  const auto add_chassis = [&](int64_t id, const char* serial, const char* model) {
    auto* c = config.add_chassis_vec();
    c->set_id(id);
    c->set_serial(serial);
    c->set_hardware_model(model);
  };
  const auto slots = [](const std::string& model) -> std::optional<uint32_t> {
    if (model == "quad") return 4;
    if (model == "duo") return 2;
    return std::nullopt;
  };
  EXPECT_EQ(ChassisNodeBase(config, slots), 0u);
  add_chassis(2, "B", "duo");
  add_chassis(1, "A", "quad");
  add_chassis(3, "__DummyTest__x", "quad");
  // 2 for duo plus 4 for quad. The third chassis would make it 10, but its serial marks it as a
  // test chassis. A model that the lookup does not know then adds 1, giving 7.
  EXPECT_EQ(ChassisNodeBase(config, slots), 6u);
  add_chassis(4, "C", "unknown");
  EXPECT_EQ(ChassisNodeBase(config, slots), 7u);

  EXPECT_TRUE(CheckPlacement(config).has_value());
  auto* node = config.add_node_vec();
  node->set_id(10);
  node->set_node_incarnation_id(1);
  // The password is planted so that the check further down can prove the error text names the node
  // by id without printing its record.
  node->mutable_ipmi_user()->set_password("hunter2");
  auto* vp = config.add_view_pool_vec();
  vp->set_name("vp");
  // Asking for chassis tolerance makes a node without a chassis an error. The same config passed
  // before the node and the view pool were added.
  vp->mutable_storage_policy()->mutable_fault_tolerance()->set_level(
      CC::FaultToleranceStrictness::kChassis);
  const auto rejected = CheckPlacement(config);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_NE(rejected.error().find("node: 10"), std::string::npos);
  EXPECT_EQ(rejected.error().find("hunter2"), std::string::npos);
  node->set_chassis_id(1);
  EXPECT_TRUE(CheckPlacement(config).has_value());
  // Rack tolerance follows the chain from node to chassis to rack, so naming a chassis no longer
  // suffices until that chassis carries a rack id.
  vp->mutable_storage_policy()->mutable_fault_tolerance()->set_level(
      CC::FaultToleranceStrictness::kRack);
  EXPECT_FALSE(CheckPlacement(config).has_value());  // chassis without rack ids
  for (auto& c : *config.mutable_chassis_vec()) c.set_rack_id(9);  // no rack 9: fine
  EXPECT_TRUE(CheckPlacement(config).has_value());
  config.add_chassis_vec()->set_id(1);
  EXPECT_FALSE(CheckPlacement(config).has_value());
}

TEST(NtpRulesTest, FreeKeyIdAndMasterKey) {
  const auto with_keys = [](std::vector<int32_t> ids) {
    CC config = MinimalConfig();
    for (int32_t id : ids) {
      auto* k = config.add_ntp_server_auth_keys_vec();
      k->set_ntp_server_auth_key_id(id);
      k->set_ntp_server_auth_key_value("secret");
      k->set_ntp_server("ntp.example");
    }
    return config;
  };
  // Numbering starts at the top: with no keys the answer is 65534, and with 65534 and 65533 taken
  // it is 65532.
  EXPECT_EQ(FreeNtpKeyId(with_keys({})).value(), 65534);
  EXPECT_EQ(FreeNtpKeyId(with_keys({65533, 65534})).value(), 65532);
  EXPECT_EQ(FreeNtpKeyId(with_keys({5, 65535})).value(), 65533);
  std::vector<int32_t> all;
  // With 1 to 65534 all in use the call fails, so 0 is not handed out as a last resort.
  for (int32_t i = 1; i <= 65534; ++i) all.push_back(i);
  EXPECT_FALSE(FreeNtpKeyId(with_keys(all)).has_value());

  // A fixed source makes the key reproducible: SHA-1 of 1 MiB of zeros.
  const RandomSource zeros = [](uint8_t* out, size_t size) {
    std::memset(out, 0, size);
    return true;
  };
  // A source that always fails shows whether a call tried to make a key: had it tried, it would
  // have reported an error.
  const RandomSource broken = [](uint8_t*, size_t) { return false; };
  CC config = with_keys({65534});
  ASSERT_TRUE(MakeNtpMasterKey(&config, zeros).has_value());
  const auto& master = config.ntp_settings().master_auth_info();
  EXPECT_EQ(master.ntp_server_auth_key_id(), 65533);
  EXPECT_EQ(master.ntp_server_auth_key_value(), "3b8d6b24c2e4f7a878b99f4f453d7f14c4c8cdc4");
  EXPECT_EQ(master.ntp_server(), "ntp-master");

  std::string error;
  // The key exists and no outside key has its id 65533, so nothing is regenerated and the failing
  // source does no harm.
  EXPECT_FALSE(EnsureNtpMasterKey(&config, broken, &error));  // valid: unchanged
  auto* collide = config.add_ntp_server_auth_keys_vec();
  collide->set_ntp_server_auth_key_id(65533);
  collide->set_ntp_server_auth_key_value("x");
  collide->set_ntp_server("y");
  // True means that a new key was needed, not that it was made. Callers must look at the error
  // text too: here the random source failed and the old key with id 65533 stays in place, still
  // colliding.
  EXPECT_TRUE(EnsureNtpMasterKey(&config, broken, &error));
  EXPECT_EQ(error, "random source failed");
  EXPECT_EQ(config.ntp_settings().master_auth_info().ntp_server_auth_key_id(), 65533);
  // Cleared so that the emptiness check below speaks for the next call and not for the failure
  // before it.
  error.clear();
  EXPECT_TRUE(EnsureNtpMasterKey(&config, SystemRandomSource(), &error));
  EXPECT_EQ(error, "");
  // 65534 and 65533 are both taken by outside keys now, so the new id is 65532. The value is
  // random, so only its length is checked: a SHA-1 digest of 20 bytes is 40 hex characters.
  EXPECT_EQ(config.ntp_settings().master_auth_info().ntp_server_auth_key_id(), 65532);
  EXPECT_EQ(config.ntp_settings().master_auth_info().ntp_server_auth_key_value().size(), 40u);
}

TEST(NetworkRulesTest, VlanNamesAndZonePeers) {
  CC::Vlan vlan;
  vlan.set_vlan_tag(30);
  // The primary name loses its own tag before the VLAN's is added: bond0.10 gives bond0 and then
  // bond0.30, not bond0.10.30.
  EXPECT_EQ(VlanInterfaceName(vlan, "bond0.10"), "bond0.30");
  vlan.set_interface_name("bond1");
  EXPECT_EQ(VlanInterfaceName(vlan, "bond0"), "bond1.30");
  // A group name outranks the interface name and is used as it stands. It already ends in .30, and
  // adding the tag again would double it.
  vlan.set_interface_group("intf_group1.30");
  EXPECT_EQ(VlanInterfaceName(vlan, "bond0"), "intf_group1.30");
  EXPECT_EQ(SplitVlanInterfaceName("intf_group1.30").base, "intf_group1");
  EXPECT_EQ(SplitVlanInterfaceName("intf_group1.30").tag, 30);
  EXPECT_EQ(SplitVlanInterfaceName("bond0").tag, 0);
  EXPECT_EQ(SplitVlanInterfaceName("a.b.c").base, "a");

  CC config = MinimalConfig();
  auto* v = config.add_cluster_network_vec();
  v->set_vlan_tag(0);
  auto& zones = *v->mutable_zone_name_to_zone_config();
  zones["b.example"].add_resolved_vip_vec("10.0.0.2");
  zones["b.example"].add_resolved_vip_vec("10.0.0.3");
  zones["a.example"].add_resolved_vip_vec("10.0.0.1");
  EXPECT_EQ(ZonePeers(config, "10.0.0.3"), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_TRUE(ZonePeers(config, "10.0.0.9").empty());
}

TEST(NetworkRulesTest, InterfaceGroupResolutionBothVariants) {
  CC config = MinimalConfig();
  auto* group = config.add_interface_group_vec();
  group->set_id(1);
  group->set_name("intf_group1");
  auto* tuple = group->add_model_interface_vec();
  tuple->set_product_model(CC::kProductModelGeneralStorageNode);
  tuple->set_interface_name("bond0");
  auto* pair = group->add_node_interface_pairs();
  pair->add_node_id_vec(4);
  pair->set_interface_name("bond2");
  CC::Node node;
  node.set_id(4);
  node.set_product_model(CC::kProductModelGeneralStorageNode);
  // The node matches both a model entry (bond0) and a node pair (bond2). The access layer takes
  // the model entry and the management side the pair, so the two can name different interfaces for
  // the same node.
  EXPECT_EQ(GroupMemberInterfaceForAccessLayer(config, "intf_group1", node, "lo").value(), "bond0");
  EXPECT_EQ(GroupMemberInterfaceForManagement(*group, node), "bond2");
  // With this model no model entry matches any more. The pair for node 4 still does, but for a
  // loopback group the access layer returns the loopback name ahead of it.
  node.set_product_model(CC::kProductModelDenseStorageNode);
  group->set_group_type(CC::kInterfaceGroupTypeLoopback);
  EXPECT_EQ(GroupMemberInterfaceForAccessLayer(config, "intf_group1", node, "lo").value(), "lo");
  EXPECT_FALSE(GroupMemberInterfaceForAccessLayer(config, "nope", node, "lo").has_value());

  EXPECT_EQ(InterfaceGroupMtu(config, "intf_group1.20"), 1500);
  // Creating the parameters is enough to make them present, and their unset MTU then reads 0. The
  // 1500 fallback covers a missing group or a missing parameter record, not an unset MTU inside
  // one.
  group->mutable_networkparams();
  EXPECT_EQ(InterfaceGroupMtu(config, "intf_group1.20"), 0);
  group->mutable_networkparams()->set_mtu(9000);
  EXPECT_EQ(InterfaceGroupMtu(config, "intf_group1.20"), 9000);
  EXPECT_EQ(InterfaceGroupMtu(config, "other"), 1500);
}

TEST(ProxyRulesTest, OneMatchingRuleSkippingDisabledProxies) {
  CC config = MinimalConfig();
  const auto add = [&](const char* name, CC::ProxyServerConfig::Type type, int scheme) {
    auto* p = config.add_proxy_server_vec();
    p->set_name(name);
    p->set_ip("10.0.0.1");
    p->set_type(type);
    // A negative scheme leaves the field unset, which lets a case differ from one with an explicit
    // mask.
    if (scheme >= 0) p->set_scheme_vec(scheme);
    return p;
  };
  // A has mask 2 and B mask 3. Query mask 1 shares a bit with B only (2 & 1 = 0, 3 & 1 = 1), while
  // mask 2 matches both. A then comes first because proxies of the asked type precede the kAll
  // ones.
  add("A", CC::ProxyServerConfig::kData, 2);
  add("B", CC::ProxyServerConfig::kAll, 3);
  auto got = MatchProxies(config, CC::ProxyServerConfig::kData, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->name(), "B");
  got = MatchProxies(config, CC::ProxyServerConfig::kData, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->name(), "A");
  got = MatchProxies(config, CC::ProxyServerConfig::kCloudTiering, 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->name(), "B");
  config.mutable_proxy_server_vec(1)->set_is_disabled(true);
  EXPECT_TRUE(MatchProxies(config, CC::ProxyServerConfig::kData, 1).empty());
  // The unset mask reads 0 and shares no bit with any query, so not even a kAll query finds C. B
  // is still disabled at this point.
  add("C", CC::ProxyServerConfig::kAll, -1);  // no schemes: never matches
  EXPECT_TRUE(MatchProxies(config, CC::ProxyServerConfig::kAll, 3).empty());
  EXPECT_EQ(MatchProxies(config, CC::ProxyServerConfig::kAll, 1).size(), 0u);
  EXPECT_TRUE(CheckProxies(config).has_value());
  // Names must be unique across types: the first A is a data proxy and this one is kAll.
  add("A", CC::ProxyServerConfig::kAll, 1);
  EXPECT_EQ(CheckProxies(config).error(), "Duplicate proxy server name A");
}

// Plants a different marker in each secret field and searches every dump for all of them, so a
// newly leaking field is named in the failure message.
TEST(RedactTest, DumpsCarryNoSecrets) {
  CC config = MinimalConfig();
  config.mutable_ipmi_config()->mutable_subnet()->set_ip("10.0.0.0");
  config.mutable_ipmi_config()->set_username("admin");
  config.mutable_ipmi_config()->set_password("ipmi-secret");
  auto* node = config.add_node_vec();
  node->set_id(1);
  node->set_node_incarnation_id(1);
  node->mutable_ipmi_user()->set_password("bmc-secret");
  auto* key = config.add_ntp_server_auth_keys_vec();
  key->set_ntp_server_auth_key_id(3);
  key->set_ntp_server_auth_key_value("ntp-secret");
  key->set_ntp_server("ntp.example");
  auto* proxy = config.add_proxy_server_vec();
  proxy->set_name("p");
  proxy->set_ip("10.0.0.1");
  proxy->set_encrypted_password("proxy-secret");
  config.add_support_server_v2_config()->mutable_teleport_config()->mutable_node_proxy_config()->set_token(
      "teleport-secret");
  config.mutable_support_server_v2_config(0)->set_vendor(kTeleport);
  auto* ospf_holder = config.mutable_network_config()->add_node_group_vec();
  ospf_holder->set_name("g");
  // Built apart from the config and dumped on its own below, so redaction is also tested with a
  // message other than the cluster config as its root.
  OspfConfig ospf;
  auto* iface = ospf.add_instances()->add_interfaces();
  iface->set_authentication_key("ospf-secret");
  iface->set_md_key("md-secret");

  // The node is dumped by itself as well: code that logs a single record must get the same
  // redaction as a dump of the whole config.
  for (const std::string& dump : {RedactedDebugString(config), RedactedShortDebugString(config),
                                  RedactedShortDebugString(ospf), RedactedShortDebugString(*node)}) {
    for (const char* secret : {"ipmi-secret", "bmc-secret", "ntp-secret", "proxy-secret",
                               "teleport-secret", "ospf-secret", "md-secret"}) {
      EXPECT_EQ(dump.find(secret), std::string::npos) << secret << " in " << dump;
    }
  }
  CC::PureFlashbladeInfo blade;
  blade.set_management_address("10.0.0.7");
  blade.set_api_token("blade-secret");
  EXPECT_EQ(RedactedShortDebugString(blade).find("blade-secret"), std::string::npos);
  EXPECT_EQ(CC::DefaultQoSPrincipalNames().medium(), "Medium");
  EXPECT_FALSE(CC::QoSPrincipalWorkload().IsInitialized());
  const std::string dump = RedactedShortDebugString(config);
  // Guards against passing for the wrong reason. An empty dump would hold no secrets either, so
  // ordinary values must survive and the placeholder must appear.
  EXPECT_NE(dump.find("ntp.example"), std::string::npos);
  EXPECT_NE(dump.find(kRedactedText), std::string::npos);
  // The original is untouched.
  EXPECT_EQ(config.ipmi_config().password(), "ipmi-secret");
}

}  // namespace
}  // namespace velantra::configs

namespace velantra::configs {
namespace {

TEST(NodeRulesTest, SubnetsNodesAndPartitions) {
  CC config = MinimalConfig();
  EXPECT_EQ(ClusterSubnetIndexForComponent(config, CC::Subnet::calvix), -1);
  for (int id : {1, 2}) {
    // Both subnets have the same address; only their ids have to differ for the check to pass.
    auto* s = config.add_cluster_subnet_vec();
    s->set_ip("10.9.0.0");
    s->set_id(id);
    if (id == 2) s->set_component(CC::Subnet::calvix);
  }
  // The answer is the position in the list, 1, and not the subnet's id, 2.
  EXPECT_EQ(ClusterSubnetIndexForComponent(config, CC::Subnet::calvix), 1);
  EXPECT_TRUE(CheckClusterSubnets(config).has_value());
  config.mutable_cluster_subnet_vec(1)->set_id(1);
  EXPECT_EQ(CheckClusterSubnets(config).error(), "Duplicate subnet ID found.");
  // Different spellings of one address reduce to the same text, which is what makes comparing
  // addresses as strings meaningful.
  EXPECT_EQ(CanonicalIp("fd00:0:0::1"), "fd00::1");
  EXPECT_EQ(CanonicalIp("junk"), "");

  // A config that passes all node and partition rules. The nodes have no host name, so theirs must
  // be derived from the cluster name and chassis serial; that is why blanking the serial is a
  // failing case further down.
  const auto base = [] {
    CC c = MinimalConfig();
    c.set_cluster_name("lab");
    auto* p = c.add_cluster_partition_vec();
    p->set_name("p1");
    p->set_id(1);
    auto* sub = p->add_cluster_sub_partition_vec();
    sub->set_name("s1");
    sub->set_id(11);
    p->add_virtual_ip_vec("10.0.1.1");
    auto* ch = c.add_chassis_vec();
    ch->set_id(5);
    ch->set_serial("AB:CD");
    for (int id : {1, 2}) {
      auto* n = c.add_node_vec();
      n->set_id(id);
      n->set_node_incarnation_id(1);
      n->set_ip("10.0.0." + std::to_string(id));
      n->set_cluster_partition_id(1);
      n->set_chassis_id(5);
    }
    return c;
  };
  EXPECT_TRUE(CheckNodesAndPartitions(base()).has_value()) << CheckNodesAndPartitions(base()).error();

  const std::vector<std::pair<const char*, std::function<void(CC*)>>> bad = {
      {"node id twice", [](CC* c) { c->mutable_node_vec(1)->set_id(1); }},
      {"constituent twice",
       [](CC* c) {
         c->mutable_node_vec(0)->set_marvend_constituent_id(7);
         c->mutable_node_vec(1)->set_marvend_constituent_id(7);
       }},
      {"missing partition", [](CC* c) { c->mutable_node_vec(0)->set_cluster_partition_id(9); }},
      {"sub-partition without partition",
       [](CC* c) {
         // Sub-partition 11 does exist, so what is wrong is that the node no longer names the
         // partition it belongs to.
         c->mutable_node_vec(0)->clear_cluster_partition_id();
         c->mutable_node_vec(0)->set_cluster_sub_partition_id(11);
       }},
      {"empty chassis serial", [](CC* c) { c->mutable_chassis_vec(0)->set_serial(""); }},
      {"partition name twice",
       [](CC* c) {
         auto* p = c->add_cluster_partition_vec();
         p->set_name("p1");
         p->set_id(2);
       }},
      {"sub-partition id twice",
       [](CC* c) {
         // The new partition's name and id are unused, so the repeated 11 is the only fault.
         // Sub-partition ids are unique across the cluster, not just within their partition.
         auto* p = c->add_cluster_partition_vec();
         p->set_name("p2");
         p->set_id(2);
         auto* s = p->add_cluster_sub_partition_vec();
         s->set_name("s");
         s->set_id(11);
       }},
      {"ipmi repeats an interface address",
       [](CC* c) {
         // One address set spans all nodes and all kinds of address, so node 2's IPMI address
         // collides with an interface of node 1.
         c->mutable_node_vec(0)->add_node_interface_vec()->add_ip_config_vec()->set_ip("10.0.5.5");
         c->mutable_node_vec(1)->set_ipmi_ip("10.0.5.5");
       }},
      {"vip in partition and sub-partition",
       [](CC* c) {
         // A virtual address may not be repeated even between a partition and its own
         // sub-partition.
         c->mutable_cluster_partition_vec(0)->mutable_cluster_sub_partition_vec(0)->add_virtual_ip_vec(
             "10.0.1.1");
       }},
      {"vip repeats a node address",
       [](CC* c) { c->mutable_cluster_partition_vec(0)->add_virtual_ip_vec("10.0.0.2"); }},
  };
  for (const auto& [what, mutate] : bad) {
    CC c = base();
    mutate(&c);
    EXPECT_FALSE(CheckNodesAndPartitions(c).has_value()) << what;
  }

  CC ok = base();
  ok.mutable_chassis_vec(0)->set_serial("");
  // Given host names remove the need to derive any, so the blank serial that failed above is
  // accepted here.
  for (auto& n : *ok.mutable_node_vec()) n.set_hostname("given");
  // The own address and loopback on an interface do not count.
  auto* ip = ok.mutable_node_vec(0)->add_node_interface_vec();
  ip->add_ip_config_vec()->set_ip("10.0.0.1");
  ip->add_ip_config_vec()->set_ip("127.0.0.1");
  ok.mutable_node_vec(1)->add_node_interface_vec()->add_ip_config_vec()->set_ip("127.0.0.1");
  // A replaced node takes no part in the address rules.
  auto* replaced = ok.add_node_vec();
  replaced->set_id(3);
  replaced->set_node_incarnation_id(1);
  // The IPMI address repeats node 1's address and would be an error on an active node. This node
  // also has no host name, partition or chassis, and the check accepts that as well.
  replaced->set_ip("0.0.0.0");
  replaced->set_ipmi_ip("10.0.0.1");
  replaced->mutable_removal_state()->add_reasons_vec()->set_type(
      CC::RemovalState::Reason::kUserRemoveDownNode);
  EXPECT_TRUE(CheckNodesAndPartitions(ok).has_value()) << CheckNodesAndPartitions(ok).error();
}

}  // namespace
}  // namespace velantra::configs

namespace velantra::configs {
namespace {

TEST(AddressRulesTest, InterfaceAndVlanAddressesPerFamily) {
  CC::NetworkInterface iface;
  iface.set_id(1);
  iface.set_deprecated_ip("10.0.0.9");
  auto* v4 = iface.add_ip_config_vec();
  v4->set_ip("10.0.0.1");
  v4->set_gateway("10.0.0.254");
  auto* v6 = iface.add_ip_config_vec();
  v6->set_ip("fd00::1");
  // The same interface gives two IPv4 answers: the access layer reads the entry list, while the
  // management side prefers the deprecated address. That field is IPv4 only, so the IPv6 query
  // still reaches the list.
  EXPECT_EQ(InterfaceAddressForAccessLayer(iface, false).ip, "10.0.0.1");
  EXPECT_EQ(InterfaceAddressForManagement(iface, false).ip, "10.0.0.9");
  EXPECT_EQ(InterfaceAddressForManagement(iface, true).ip, "fd00::1");
  // The fallback works field by field. No deprecated gateway is set, so the gateway comes from the
  // list entry although the address came from the deprecated field.
  EXPECT_EQ(InterfaceAddressForManagement(iface, false).gateway, "10.0.0.254");

  CC::NetworkInterface empty;
  // With nothing configured the access layer still returns a subnet, "::", while the management
  // side returns none. Testing whether the subnet is present therefore detects an unset interface
  // for management only.
  const auto none = InterfaceAddressForAccessLayer(empty, true);
  EXPECT_EQ(none.ip, "");
  ASSERT_TRUE(none.subnet.has_value());
  EXPECT_EQ(none.subnet->ip(), "::");
  EXPECT_FALSE(InterfaceAddressForManagement(empty, true).subnet.has_value());

  // The entry is chosen by address family: the IPv6 gateway goes to the second entry and leaves
  // the IPv4 gateway alone.
  SetInterfaceGateway(&iface, "fd00::fe");
  EXPECT_EQ(iface.ip_config_vec(1).gateway(), "fd00::fe");
  SetInterfaceGateway(&empty, "10.1.1.1");
  ASSERT_EQ(empty.ip_config_vec_size(), 1);
  EXPECT_EQ(empty.ip_config_vec(0).gateway(), "10.1.1.1");

  CC::Vlan vlan;
  vlan.set_vlan_tag(5);
  CC::Subnet s4;
  s4.set_ip("10.5.0.0");
  s4.set_netmask_bits(16);
  SetVlanSubnet(&vlan, s4);
  s4.set_netmask_bits(24);
  // The second IPv4 subnet replaces the /16 in place, and the IPv6 one below is appended, which
  // leaves two entries with /24 first.
  SetVlanSubnet(&vlan, s4);
  CC::Subnet s6;
  s6.set_ip("fd05::");
  s6.set_netmask_bits(64);
  SetVlanSubnet(&vlan, s6);
  ASSERT_EQ(vlan.subnet_vec_size(), 2);
  EXPECT_EQ(vlan.subnet_vec(0).netmask_bits(), 24);
  EXPECT_EQ(VlanSubnets(vlan).size(), 2u);
  SetVlanGateway(&vlan, "");
  // IPv6 goes in first this time, so the lookups below can succeed only by family and not by
  // position. The second IPv4 gateway replaces the first, which keeps the count at two.
  SetVlanGateway(&vlan, "fd05::1");
  SetVlanGateway(&vlan, "10.5.0.1");
  SetVlanGateway(&vlan, "10.5.0.2");
  EXPECT_EQ(vlan.gateway_vec_size(), 2);
  EXPECT_EQ(VlanGateway(vlan, false), "10.5.0.2");
  EXPECT_EQ(VlanGateway(vlan, true), "fd05::1");
  vlan.set_gateway("10.5.0.3");
  *vlan.mutable_subnet() = s4;
  EXPECT_EQ(VlanGateway(vlan, false), "10.5.0.3");
  EXPECT_EQ(VlanSubnets(vlan).size(), 1u);

  CC::StaticRoute route;
  route.mutable_dest_subnet()->set_ip("172.16.0.0");
  route.mutable_dest_subnet()->set_netmask_bits(12);
  route.set_next_hop("10.0.0.1");
  route.set_description("old");
  route.set_id(4);
  route.set_mtu(9000);
  const RouteConfig management = StaticRouteToRouteConfig(route, true);
  // 12 bits are one full octet (255) and four bits of the next (11110000 = 240), giving
  // 255.240.0.0. The access layer's form keeps the plain bit count and drops the MTU.
  EXPECT_EQ(management.dest_network().netmask_ip4(), "255.240.0.0");
  EXPECT_EQ(management.mtu(), 9000);
  EXPECT_FALSE(management.has_description());
  const RouteConfig access = StaticRouteToRouteConfig(route, false);
  EXPECT_EQ(access.dest_network().netmask_bits(), 12);
  EXPECT_FALSE(access.has_mtu());
}

}  // namespace
}  // namespace velantra::configs

namespace velantra::configs {
namespace {

TEST(PlacementRulesTest, ChassisListEdits) {
  CC config = MinimalConfig();
  CC::Chassis a;
  a.set_id(1);
  a.set_serial("A");
  a.set_rack_id(3);
  EXPECT_TRUE(AddChassis(&config, a));
  // The id is new but the serial is not, and the serial decides. Id 2 therefore stays free for
  // chassis B below.
  a.set_id(2);
  EXPECT_FALSE(AddChassis(&config, a));  // same serial
  CC::Chassis b;
  b.set_id(2);
  b.set_serial("B");
  b.set_rack_id(3);
  EXPECT_TRUE(AddChassis(&config, b));
  CC::Chassis c;
  c.set_id(3);
  c.set_serial("C");
  EXPECT_TRUE(AddChassis(&config, c));
  // A and B share rack 3 and C has no rack, so repeats and unset ids both drop out.
  EXPECT_EQ(ChassisRackIds(config), std::vector<int64_t>{3});
  for (int64_t id : {2, 0, 2}) {
    auto* n = config.add_node_vec();
    n->set_chassis_id(id);
  }
  EXPECT_EQ(NodeChassisIds(config), std::vector<int64_t>{2});
  // Only chassis 2 is named by a node, so A and C go and B remains.
  RemoveEmptyChassis(&config);
  ASSERT_EQ(config.chassis_vec_size(), 1);
  EXPECT_EQ(config.chassis_vec(0).serial(), "B");
  EXPECT_FALSE(DeleteChassis(&config, 9));
  // Deletion does not look at the nodes: chassis 2 goes although two nodes still name it. Keeping
  // those references valid is up to the caller.
  EXPECT_TRUE(DeleteChassis(&config, 2));
  EXPECT_EQ(config.chassis_vec_size(), 0);
}

TEST(NetworkRulesTest, GroupBondingAndNodeRemoval) {
  CC config = MinimalConfig();
  auto* shared = config.add_interface_group_vec();
  shared->set_name("g1");
  auto* pair = shared->add_node_interface_pairs();
  pair->add_node_id_vec(4);
  pair->add_node_id_vec(5);
  auto* only = config.add_interface_group_vec();
  only->set_name("g2");
  only->add_node_interface_pairs()->add_node_id_vec(4);
  // The group has no network parameters yet, so the answer is the fallback. An unknown group name
  // gives the same result, so the caller cannot tell the two apart.
  EXPECT_EQ(InterfaceGroupBondingMode(config, "g1"), CC::kActiveBackup);
  config.mutable_interface_group_vec(0)->mutable_networkparams()->mutable_bonding_opts()->set_mode(
      CC::k802_3ad);
  EXPECT_EQ(InterfaceGroupBondingMode(config, "g1"), CC::k802_3ad);
  EXPECT_EQ(InterfaceGroupBondingMode(config, "none"), CC::kActiveBackup);

  // In g2 node 4 was alone in the only pair, so the whole group goes and its name is returned. In
  // g1 the pair still has node 5, so just the id is taken out.
  EXPECT_EQ(RemoveNodeFromInterfaceGroups(&config, 4), std::vector<std::string>{"g2"});
  // The results are read through the config again, because the pointers taken while building may
  // refer to a group that is gone.
  ASSERT_EQ(config.interface_group_vec_size(), 1);
  ASSERT_EQ(config.interface_group_vec(0).node_interface_pairs(0).node_id_vec_size(), 1);
  EXPECT_EQ(config.interface_group_vec(0).node_interface_pairs(0).node_id_vec(0), 5);
}

}  // namespace
}  // namespace velantra::configs
