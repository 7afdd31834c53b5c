/*
 * Exercises the configuration wrapper on small hand-built records and on generated ones, from
 * construction and section updates to cloning and the JSON form, plus the tunnel key lookup and
 * the package locks. Most tests keep the record on their own stack and give the wrapper a plain
 * pointer, so the record must outlive the wrapper and a change on one side shows on the other. A
 * section changes in a fixed order: edit the entries, run that section's BuildIndex, then hand it
 * to the matching Update method. A direct edit of the record needs the wrapper's own BuildIndex
 * before an index is read again. The closing property test applies such changes at random and
 * compares indexes with the record after each step.
 */
#include "configs/data/cluster_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gflags/gflags.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "configs/cluster_record_generator_testing.h"
#include "util/utils/err.h"
#include "util/utils/node_root.h"

namespace velantra::configs::data {
namespace {

using ::velantra::utils::FatalStop;

// An error is recorded as a non-fatal failure, because the ASSERT macros cannot be used in a
// function that returns a value. The caller then gets a null wrapper.
ClusterConfigPtr Wrap(ClusterConfigProto* record, int64_t version = 1) {
  auto [config, err] = NewClusterConfig(record, version);
  EXPECT_FALSE(err) << err.text();
  // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied, so
  // the move has to be spelled out.
  return std::move(config);
}

// Turns a fatal stop into its text so that tests can compare it. An exception of another type
// passes through, and the fixed fallback text keeps "did not stop" apart from a stop with some
// other message.
std::string StopText(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalStop& stop) {
    return stop.what();
  }
  return "(no stop)";
}

// The version is 1 here, so Exists() is false only because the record is absent. Plain lookups
// answer with null, 0 or "", while getters that must hand out a section stop.
TEST(ClusterConfigTest, WithoutRecord) {
  ClusterConfigPtr c = Wrap(nullptr);
  EXPECT_FALSE(c->Exists());
  EXPECT_EQ(c->GetProto(), nullptr);
  EXPECT_EQ(c->GetNodes(), nullptr);
  EXPECT_EQ(c->GetClusterId(), 0);
  EXPECT_EQ(c->GetNodeSoftwareVersion(1), "");
  EXPECT_EQ(StopText([&] { c->GetBulletin(); }), "Bulletin config is nil");
  EXPECT_EQ(StopText([&] { c->GetChassis(); }), "Chassis config is nil");
  EXPECT_EQ(StopText([&] { c->GetClusterName(); }), "Config proto is nil");
  // The list passed in is complete and indexed, which leaves the absent record as the reason for
  // the stop.
  ChassisConfig own;
  own.BuildIndex();
  EXPECT_EQ(StopText([&] { c->UpdateChassis(own); }), "Attempting to update nil proto");
  // A null list counts as an empty one, so it is again the absent record that stops the call, with
  // a slightly different text from the chassis update.
  EXPECT_EQ(StopText([&] { c->UpdateNodes(nullptr); }), "Attempting to update the nil proto");
  auto [json, err] = c->ToJson();
  ASSERT_FALSE(err);
  EXPECT_TRUE(json["proto"].isNull());
  EXPECT_EQ(json["version"].asInt64(), 1);
}

TEST(ClusterConfigTest, RecordRules) {
  struct Case {
    const char* name;
    std::function<void(ClusterConfigProto&)> make;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"two tiers of one name",
       [](auto& r) {
         r.add_storage_tier_vec()->set_name("SSD");
         r.add_storage_tier_vec()->set_name("SSD");
       },
       "Duplicate tier found. SSD\n"},
      {"two subnets without id",
       [](auto& r) {
         // Neither subnet sets an id, so both read as 0 and collide although their addresses
         // differ. The error therefore names id 0.
         r.add_cluster_subnet_vec()->set_ip("10.0.0.0");
         r.add_cluster_subnet_vec()->set_ip("10.1.0.0");
       },
       "Duplicate subnet ID found. 0\n"},
      {"distinct tiers and subnets",
       [](auto& r) {
         r.add_storage_tier_vec()->set_name("SSD");
         r.add_storage_tier_vec()->set_name("HDD");
         r.add_cluster_subnet_vec()->set_id(1);
         r.add_cluster_subnet_vec()->set_id(2);
       },
       ""},
  };
  for (const auto& c : cases) {
    ClusterConfigProto record;
    c.make(record);
    auto [config, err] = NewClusterConfig(&record, 3);
    // A missing error has an empty text, so this one comparison covers accepted and refused
    // records alike.
    EXPECT_EQ(err.text(), c.error) << c.name;
    // The wrapper must be null exactly when an error is expected; a refused record never comes
    // with a half-built wrapper.
    EXPECT_EQ(config == nullptr, !c.error.empty()) << c.name;
  }
}

TEST(ClusterConfigTest, ConstructionAndUpdates) {
  ClusterConfigProto record = testing::GenerateRecord({.num_nodes = 3, .disks_per_node = 2});
  // Removed so that the check after construction can show that building a wrapper fills in this
  // section of the caller's own record.
  record.clear_network_config();
  record.mutable_node_vec(1)->set_software_version("6.1");

  // Version -1: no record in the store, although everything is indexed.
  EXPECT_FALSE(Wrap(&record, -1)->Exists());
  EXPECT_TRUE(record.has_network_config());
  // A marker: the second construction must keep a network section that is already there instead of
  // replacing it with an empty one.
  record.mutable_network_config()->add_node_group_vec()->set_name("kept");
  ClusterConfigPtr c = Wrap(&record, 5);
  EXPECT_TRUE(c->Exists());
  EXPECT_EQ(record.network_config().node_group_vec(0).name(), "kept");
  // The version was set at position 1, which holds node id 2; the lookup goes by id, not by
  // position.
  EXPECT_EQ(c->GetNodeSoftwareVersion(2), "6.1");
  EXPECT_EQ(c->GetNodeSoftwareVersion(99), "");

  // A node dropped through a sub-configuration of its own.
  NodesConfig fewer;
  for (const auto& node : record.node_vec()) {
    if (node.id() != 2) *fewer.mutable_entries()->Add() = node;
  }
  fewer.BuildIndex();
  // This has to be a copy. A reference into the index would compare the table with itself and
  // could not show a change.
  const auto disks_before = c->GetDisks()->node_id_to_disk_ids_map();
  c->UpdateNodes(&fewer);
  EXPECT_FALSE(c->GetNodes()->node_id_idx_map().contains(2));
  EXPECT_EQ(record.node_vec_size(), 2);
  // Updating the nodes leaves the disk index alone, so node 2 still has its disks listed there
  // after it has left the node section.
  EXPECT_EQ(c->GetDisks()->node_id_to_disk_ids_map(), disks_before);

  // An edit of the wrapper's own index is written back in place.
  c->GetNodes()->mutable_entries()->RemoveLast();
  c->GetNodes()->BuildIndex();
  // The argument is the wrapper's own index, which already covers the record's section, so nothing
  // is copied in. The call replaces that index, so a pointer fetched earlier must not be used
  // afterwards.
  c->UpdateNodes(c->GetNodes());
  EXPECT_EQ(record.node_vec_size(), 1);

  // Null empties the section, but the wrapper still holds a node index of size 0, unlike a wrapper
  // built without a record.
  c->UpdateNodes(nullptr);
  EXPECT_EQ(record.node_vec_size(), 0);
  EXPECT_EQ(c->GetNodes()->size(), 0);
}

TEST(ClusterConfigTest, DirectChangeOfTheRecordStopsTheStaleIndex) {
  ClusterConfigProto record = testing::GenerateRecord({.num_nodes = 2, .disks_per_node = 1});
  ClusterConfigPtr c = Wrap(&record);
  // Clearing the section behind the wrapper's back leaves its disk index describing two disks that
  // are gone. Access then stops with a text containing "stale" instead of reading a removed entry,
  // until BuildIndex brings the two together again.
  record.mutable_disk_vec()->Clear();
  EXPECT_NE(StopText([&] { c->GetDisks()->at(0); }).find("stale"), std::string::npos);
  ASSERT_FALSE(c->BuildIndex());
  EXPECT_EQ(c->GetDisks()->size(), 0);
}

TEST(ClusterConfigTest, CloneIsIndependent) {
  ClusterConfigProto record = testing::GenerateRecord({.num_nodes = 2, .disks_per_node = 1});
  record.mutable_bulletin_board()->set_cluster_target_software_version("1");
  ClusterConfigPtr c = Wrap(&record);
  auto [clone, err] = c->Clone();
  ASSERT_FALSE(err);
  clone->GetProto()->set_cluster_name("other");
  // Goes through the clone's bulletin object rather than its record, to show that this object also
  // refers to the copied record and not to the original.
  clone->GetBulletin()->proto()->set_cluster_target_software_version("2");
  clone->GetProto()->mutable_node_vec()->Clear();
  EXPECT_EQ(record.cluster_name(), "gen");
  EXPECT_EQ(record.bulletin_board().cluster_target_software_version(), "1");
  EXPECT_EQ(c->GetNodes()->size(), 2);
  EXPECT_EQ(clone->version(), c->version());
}

TEST(ClusterConfigTest, JsonForm) {
  ClusterConfigProto record = testing::GenerateRecord({.num_nodes = 1, .disks_per_node = 1});
  record.mutable_bulletin_board()->set_current_operation(ClusterConfigProto::Bulletin::kUpgrade);
  record.set_ip_preference(ClusterConfigProto::IPv6);
  ClusterConfigPtr c = Wrap(&record, 9);
  auto [json, err] = c->ToJson();
  ASSERT_FALSE(err) << err.text();
  // Only these two members may appear; an index that leaked into the output would add a name to
  // this list.
  EXPECT_EQ(json.getMemberNames(), (std::vector<std::string>{"proto", "version"}));
  EXPECT_EQ(json["version"].asInt64(), 9);
  EXPECT_EQ(json["proto"]["clusterId"].asInt64(), 1);
  EXPECT_EQ(json["proto"]["bulletinBoard"]["currentOperation"].asString(), "kUpgrade");
  // The operation above is written by name, while this enumeration is not among the named ones and
  // appears as its number, 2 for IPv6.
  EXPECT_EQ(json["proto"]["ipPreference"].asInt(), 2);  // not an enumeration written by name

  auto [back, read_err] = ClusterConfigFromJson(json);
  ASSERT_FALSE(read_err) << read_err.text();
  // Comparing the serialized bytes checks the whole record at once, without naming its fields.
  EXPECT_EQ(back->GetProto()->SerializeAsString(), record.SerializeAsString());
  EXPECT_EQ(back->version(), 9);
  EXPECT_EQ(back->GetNodes(), nullptr);
  EXPECT_EQ(StopText([&] { back->GetBulletin(); }), "Bulletin config is nil");

  // Every enumeration reads by name or number.
  json["proto"]["bulletinBoard"]["currentOperation"] = 4;
  json["proto"]["ipPreference"] = "IPv4";
  auto [again, again_err] = ClusterConfigFromJson(json);
  ASSERT_FALSE(again_err) << again_err.text();
  EXPECT_EQ(again->GetProto()->bulletin_board().current_operation(), ClusterConfigProto::Bulletin::kClean);
  EXPECT_EQ(again->GetProto()->ip_preference(), ClusterConfigProto::IPv4);

  // The wrapper refers to this same record, so it sees the edit without a rebuild. A value without
  // a name must give an error, not fall back to the bare number.
  record.mutable_bulletin_board()->set_current_operation(
      static_cast<ClusterConfigProto::Bulletin::Operation>(77));
  EXPECT_EQ(c->ToJson().second.text(), "Unknown ClusterConfigProto_Bulletin_Operation Type 77");
}

// The enumerations the record's JSON form writes by name, with the values
// the readers of that form rely on (empty: only the type's presence). A
// name the schema lacks would silently fall back to numbers.
TEST(ClusterConfigTest, EnumerationsWrittenByName) {
  const struct {
    const char* type;
    std::vector<std::pair<int, const char*>> values;
  } kCases[] = {
      {"ClusterConfigProto.ProtocolAccessLevel", {{0, "kDisabled"}, {1, "kReadOnly"}, {2, "kReadWrite"}}},
      {"ClusterConfigProto.ClusterSize", {}},
      {"ClusterConfigProto.NfsVersionNumber",
       {{0, "kNfsVersionNumberNone"}, {1, "kNfsVersionNumber3"}, {2, "kNfsVersionNumber4"},
        {3, "kNfsVersionNumber4_0"}, {4, "kNfsVersionNumber4_1"}, {5, "kNfsVersionNumber4_2"}}},
      {"ClusterConfigProto.NfsSecurityType",
       {{0, "kNfsSecurityTypeDefault"}, {1, "kNfsSecurityTypeNone"}, {2, "kNfsSecurityTypeSys"},
        {3, "kNfsSecurityTypeKRB5"}, {4, "kNfsSecurityTypeKRB5I"}, {5, "kNfsSecurityTypeKRB5P"}}},
      {"ClusterConfigProto.AuthType", {}},
      {"ClusterConfigProto.Subnet.Component", {{0, "unknown"}, {1, "kavix"}, {2, "calvix"}}},
      {"ClusterConfigProto.RemovalState.Reason.Type", {}},
      {"ClusterConfigProto.Bulletin.ServiceName", {}},
      {"ClusterConfigProto.Bulletin.Operation",
       {{1, "kNone"}, {2, "kDestroy"}, {3, "kUpgrade"}, {4, "kClean"}, {5, "kRemoveNode"},
        {6, "kRestartServices"}, {7, "kRestartSystemServices"}, {8, "kUpgradeBaseos"},
        {9, "kClusterExpand"}, {10, "kRunUpgradeChecks"}}},
      {"ClusterConfigProto.KMSConfig.Type", {}},
      {"ClusterConfigProto.KMSConfig.Azure.VaultOwner", {{0, "kVelantraManaged"}, {1, "kCustomerManaged"}}},
      {"ClusterConfigProto.CloudCredentials.Microsoft.MicrosoftAuthMethod",
       {{0, "kAzureAuthNone"}, {1, "kAzureClientSecret"}, {2, "kAzureManagedIdentity"}, {3, "kUseTarquel"}}},
      {"ClusterConfigProto.LdapConfig.LdapProvider.AuthLevel", {{0, "kAnonymous"}, {1, "kSimple"}, {2, "kSasl"}}},
      {"ClusterConfigProto.ProxyServerConfig.Type",
       {{0, "kAll"}, {1, "kManagement"}, {2, "kData"}, {3, "kTarquel"}, {4, "kExternalTarget"},
        {5, "kCloudTiering"}}},
      {"ClusterConfigProto.FaultToleranceStrictness.Level", {}},
      {"ClusterConfigProto.CalvixConfig.AppsMode",
       {{0, "kUnknown"}, {1, "kDisabled"}, {2, "kBareMetal"}, {3, "kVMOnly"}}},
      {"MultiClusterManagerConfig.RegistrationStatus",
       {{0, "kRegistrationNotDone"}, {1, "kRegistrationInProgress"}, {2, "kRegistrationCompleted"}}},
  };
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const auto& c : kCases) {
    const auto* e = pool->FindEnumTypeByName(std::string("velantra.configs.") + c.type);
    // Fatal on purpose: the lookups below go through this pointer. The same holds for each value
    // before its name is read.
    ASSERT_NE(e, nullptr) << c.type;
    for (const auto& [number, name] : c.values) {
      const auto* v = e->FindValueByNumber(number);
      ASSERT_NE(v, nullptr) << c.type << " " << number;
      EXPECT_EQ(v->name(), name) << c.type;
    }
  }
}

TEST(ClusterConfigTest, TunnelKeyComesFromARootOnlyFile) {
  // Puts every flag back when the test ends, so the key settings made here do not reach other
  // tests in the process.
  gflags::FlagSaver saver;
  // The process id keeps test processes that run at the same time out of each other's directories.
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) /
                                     ("tunnel_key_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "etc/velantra");
  // Node paths now resolve below the temporary directory, so "/etc/velantra/tunnel.key" means the
  // file created here and not one on the host.
  utils::SetNodeRootForTesting(root.string());
  const std::string key(112, 'k');
  const std::filesystem::path file = root / "etc/velantra/tunnel.key";
  // The temporary stream closes at the end of this statement, so the content is on disk before it
  // is read. The newline must not come back as part of the key, since the result is compared with
  // the bare key.
  std::ofstream(file) << key << "\n";
  std::filesystem::create_symlink(file, root / "etc/velantra/link.key");

  EXPECT_EQ(FLAGS_support_server_v2_tunnel_key, "");  // nothing built in
  EXPECT_TRUE(SupportServerV2TunnelKey().second);
  FLAGS_support_server_v2_tunnel_key_file = "/etc/velantra/tunnel.key";  // a node path
  // Owner-only modes pass, including the read-only 0400. One read bit for the group (0640) or for
  // others (0604) is enough for a refusal.
  for (const auto& [mode, ok] : std::vector<std::pair<mode_t, bool>>{{0600, true}, {0400, true},
                                                                      {0640, false}, {0604, false}}) {
    ::chmod(file.c_str(), mode);
    auto [got, err] = SupportServerV2TunnelKey();
    EXPECT_EQ(!err, ok) << std::oct << mode;
    EXPECT_EQ(got, ok ? key : "");
    EXPECT_EQ(err.text().find(key), std::string::npos);
  }
  ::chmod(file.c_str(), 0600);
  // The target has mode 0600 again by now, so the link itself is what causes the refusal.
  FLAGS_support_server_v2_tunnel_key_file = "/etc/velantra/link.key";
  EXPECT_TRUE(SupportServerV2TunnelKey().second);
  FLAGS_support_server_v2_tunnel_key_file = "/etc/velantra/missing.key";
  EXPECT_TRUE(SupportServerV2TunnelKey().second);
  // The file flag still names a missing file, which shows that a key given directly wins and the
  // file is not needed.
  FLAGS_support_server_v2_tunnel_key = "given";
  EXPECT_EQ(SupportServerV2TunnelKey().first, "given");

  // The node root is not a flag, so the flag saver does not restore it; it is reset here before
  // its directory is removed.
  utils::SetNodeRootForTesting("");
  std::filesystem::remove_all(root);
}

TEST(ClusterConfigTest, NodeConfigurationRecordIsMadeOnceUnderThePackageLock) {
  std::vector<const NodeConfigProto*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and the vector does not grow, so the slots need no lock.
  // They are read after all the joins.
  for (auto& s : seen) threads.emplace_back([&s] { s = &GetNodeConfigProto(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->node_id_filepath(), "/home/velantra/data/node_id.json");
  // Released on the way out; the users' lock is free.
  EXPECT_TRUE(NodeConfigProtoMutex().try_lock());
  // The successful try_lock above took the lock, so it has to be given back, or later users of the
  // node configuration in this process would block.
  NodeConfigProtoMutex().unlock();
  EXPECT_TRUE(UsersMutex().try_lock());
  UsersMutex().unlock();
}

TEST(SectionsTest, IndexTables) {
  ClusterConfigProto record;
  auto* n1 = record.add_node_vec();
  n1->set_id(1);
  n1->set_cluster_partition_id(7);
  auto* n1b = record.add_node_vec();
  // The same id twice: the id table keeps the later position, 1, while the partition's list names
  // both entries, giving {1, 1}.
  n1b->set_id(1);
  n1b->set_cluster_partition_id(7);
  record.add_node_vec()->set_id(3);
  // This disk names no node, so it can be found by serial number but appears in no node's disk
  // list.
  auto* loose = record.add_disk_vec();
  loose->set_id(11);
  loose->set_serial_number("S11");
  auto* rc = record.add_remote_cluster_vec();
  rc->set_name("r");
  // One remote cluster is filed under several keys: each interface id as decimal text ("3", "12"),
  // the VLAN interface name and the interface group.
  rc->add_network_interface_id_vec(3);
  rc->add_network_interface_id_vec(12);
  rc->set_vlan_interface_name("bond0.10");
  rc->set_interface_group("g1");
  record.add_proxy_server_vec()->set_name("p");
  auto* pool = record.add_view_pool_vec();
  pool->set_id(1);
  pool->set_cluster_partition_id(1);
  pool->set_cloud_domain_id(7);
  pool->add_tenant_id_vec("a");
  pool->add_tenant_id_vec("b");
  // Adding a second pool does not invalidate the pointer to the first: a RepeatedPtrField holds
  // its elements by pointer, so they stay put when it grows.
  auto* plain = record.add_view_pool_vec();
  plain->set_id(2);
  plain->set_cluster_partition_id(1);
  // Both vaults share domain 7 with the first pool. Its tenants a, b are joined with b, c and then
  // c, d to a, b, c, d, each once. The second pool has no domain id, and the vault entries filed
  // under 0 must not give it tenants.
  for (auto tenants : {std::vector<std::string>{"b", "c"}, std::vector<std::string>{"c", "d"}}) {
    auto* vault = record.add_vault_vec();
    for (auto& t : tenants) vault->add_tenant_id_vec(t);
    vault->add_cloud_domain_vec()->set_domain_id(7);
    vault->add_cloud_domain_vec();  // no domain id: filed under 0
  }
  auto* v1 = record.add_cluster_network_vec();
  v1->set_vlan_tag(10);
  // The group name already ends in the tag, so it is used as it stands. The second VLAN has only
  // tag 20, and its name is built from a base name as "eth0.20".
  v1->set_interface_group("g1.10");
  v1->set_interface_name("eth0");
  v1->set_tenant_id("t1");
  v1->set_all_tenant_access(true);
  record.add_cluster_network_vec()->set_vlan_tag(20);

  ClusterConfigPtr c = Wrap(&record);
  EXPECT_EQ(c->GetNodes()->node_id_idx_map().at(1), 1);
  EXPECT_EQ(c->GetNodes()->partition_id_to_node_ids_map().at(7), (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(c->GetNodes()->node_not_in_partition_vec(), (std::vector<int64_t>{3}));
  EXPECT_EQ(c->GetDisks()->disk_serial_to_idx_map().at("S11"), 0);
  EXPECT_TRUE(c->GetDisks()->node_id_to_disk_ids_map().empty());
  const auto& keys = c->GetRemoteClusters()->iface_name_idx_map();
  for (const char* key : {"3", "12", "bond0.10", "g1"}) EXPECT_TRUE(keys.contains(key)) << key;
  EXPECT_EQ(c->GetProxyServers()->proxy_server_type_idx_map().at(ClusterConfigProto::ProxyServerConfig::kAll),
            std::vector<int>{0});
  // Building the index writes the merged tenants into the record itself, which is why they can be
  // read through the pool pointer.
  EXPECT_EQ(std::vector<std::string>(pool->tenant_id_vec().begin(), pool->tenant_id_vec().end()),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(plain->tenant_id_vec_size(), 0);
  EXPECT_EQ(c->GetViewPooles()->tenant_id_to_view_pool_ids_map().at(""), std::vector<int64_t>{2});
  const VlansConfig* vlans = c->GetVlans();
  EXPECT_EQ(vlans->vlan_iface_name_idx_map().at("g1.10"), 0);
  EXPECT_EQ(vlans->vlan_iface_name_idx_map().at("eth0.20"), 1);  // the primary base name
  EXPECT_EQ(vlans->tenant_id_to_vlan_iface_names_map().at("t1"), std::vector<std::string>{"g1.10"});
  EXPECT_EQ(vlans->global_tenant_vlan_iface_names(), std::vector<std::string>{"g1.10"});
  EXPECT_EQ(c->GetVlanByName("eth0.20"), record.mutable_cluster_network_vec(1));
  EXPECT_EQ(c->GetVlanByName("none"), nullptr);

  // A second build gives the same tenant lists.
  ASSERT_FALSE(c->BuildIndex());
  // The merge must be repeatable: tenants already added by the first build are not added again, so
  // the count stays at four.
  EXPECT_EQ(pool->tenant_id_vec_size(), 4);
}

// Every index matches its record section after a build and after each
// update; run under ASan, a stale entry shows as a fault.
void ExpectIndexesMatch(const ClusterConfig& c) {
  const ClusterConfigProto& r = *c.GetProto();
  // A failed ASSERT leaves only this helper, not the calling test. It keeps the loops below from
  // running over sections of different length.
  ASSERT_EQ(c.GetNodes()->size(), r.node_vec_size());
  for (int i = 0; i < r.node_vec_size(); ++i) {
    // Compares addresses, not contents: the index must refer to the record's own entries, and an
    // equal copy would fail.
    EXPECT_EQ(&c.GetNodes()->at(i), &r.node_vec(i));
    EXPECT_EQ(c.GetNodes()->at(c.GetNodes()->node_id_idx_map().at(r.node_vec(i).id())).id(),
              r.node_vec(i).id());
  }
  ASSERT_EQ(c.GetDisks()->size(), r.disk_vec_size());
  size_t on_nodes = 0;
  for (const auto& [node, ids] : c.GetDisks()->node_id_to_disk_ids_map()) on_nodes += ids.size();
  // The sum matches only when each disk belongs to a node, as in the generated records; a disk
  // without a node would leave it short.
  EXPECT_EQ(on_nodes, static_cast<size_t>(r.disk_vec_size()));
  for (int i = 0; i < r.disk_vec_size(); ++i) {
    EXPECT_EQ(c.GetDisks()->disk_id_idx_map().at(r.disk_vec(i).id()), i);
  }
  ASSERT_EQ(c.GetChassis()->size(), r.chassis_vec_size());
  for (int i = 0; i < r.chassis_vec_size(); ++i) {
    EXPECT_EQ(c.GetChassis()->chassis_id_idx_map().at(r.chassis_vec(i).id()), i);
  }
  ASSERT_EQ(c.GetVlans()->size(), r.cluster_network_vec_size());
  for (int i = 0; i < r.cluster_network_vec_size(); ++i) {
    EXPECT_EQ(c.GetVlans()->vlan_iface_name_idx_map().at(CreateCompatibleVlanIfaceName(r.cluster_network_vec(i))), i);
  }
  ASSERT_EQ(c.GetViewPooles()->size(), r.view_pool_vec_size());
  for (const auto& [name, pos] : c.storage_tier_map()) EXPECT_EQ(c.GetStorageTier(name)->name(), name);
}

TEST(ClusterConfigPropertyTest, IndexesFollowEveryChange) {
  // The seed is fixed, so each run makes the same records and the same changes, and a failure can
  // be repeated.
  std::mt19937_64 rng(64);
  for (int round = 0; round < 40; ++round) {
    // The remainders give 0 to 8 nodes, 0 to 3 disks per node, 0 to 4 VLANs and 0 to 3 pools, so
    // empty sections are covered as well. Braced initializers are evaluated in order, which keeps
    // the draws repeatable.
    ClusterConfigProto record = testing::GenerateRecord(
        {.num_nodes = static_cast<int>(rng() % 9),
         .disks_per_node = static_cast<int>(rng() % 4),
         .num_vlans = static_cast<int>(rng() % 5),
         .num_view_pools = static_cast<int>(rng() % 4)});
    ClusterConfigPtr c = Wrap(&record);
    ExpectIndexesMatch(*c);
    auto [clone, err] = c->Clone();
    ASSERT_FALSE(err);
    ExpectIndexesMatch(*clone);
    for (int step = 0; step < 6; ++step) {
      switch (rng() % 4) {
        case 0: {  // keep a random subset of the disks
          DisksConfig subset;
          for (const auto& d : record.disk_vec()) {
            if (rng() % 2) *subset.mutable_entries()->Add() = d;
          }
          subset.BuildIndex();
          c->UpdateDisks(&subset);
          break;
        }
        case 1: {  // reverse the nodes in place
          auto* nodes = c->GetNodes()->mutable_entries();
          // Swaps the ends inwards: 1, 2, 3 becomes 3, 2, 1 after one swap. With no nodes j starts
          // at -1 and the loop does not run.
          for (int i = 0, j = nodes->size() - 1; i < j; ++i, --j) nodes->SwapElements(i, j);
          c->GetNodes()->BuildIndex();
          c->UpdateNodes(c->GetNodes());
          break;
        }
        case 2: {  // drop the last VLAN
          VlansConfig vlans;
          vlans.mutable_entries()->CopyFrom(record.cluster_network_vec());
          // RemoveLast needs a non-empty list, and a round may start without VLANs or have dropped
          // them all in earlier steps.
          if (!vlans.mutable_entries()->empty()) vlans.mutable_entries()->RemoveLast();
          vlans.BuildIndex();
          c->UpdateVlans(vlans);
          break;
        }
        default:
          // Ids run from 1000 to 1005 by step, so chassis added within one round never share an
          // id, which the position check relies on. The record is edited directly here, hence the
          // full rebuild.
          record.add_chassis_vec()->set_id(1000 + step);
          ASSERT_FALSE(c->BuildIndex());
          break;
      }
      ExpectIndexesMatch(*c);
    }
  }
}

}  // namespace
}  // namespace velantra::configs::data
