/*
 * Builds small cluster records in memory and checks the answers ClusterConfig gives about node
 * kinds, upgrades, reservations, disks, principals, proxies and storage tiers. Record makes a
 * proto with numbered nodes, the test adjusts it, and Build wraps a copy of it in a config that is
 * then queried. Since the config keeps its own copy, a test that changes the proto has to call
 * Build again to see the effect. Some tests change process-wide flags and set them again by hand
 * before they end, so a new case in them must do the same. The disk usage test also depends on a
 * singleton that reads its input file once.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.h"
#include "configs/remote_storage_object_checker.h"
#include "open_util/base/log_capture_testing.h"

DECLARE_bool(config_enable_node_apps_resource_reservations);
DECLARE_bool(config_enable_self_compression_disk_support);
DECLARE_double(config_self_compression_disk_smoothing_factor);
DECLARE_string(config_remote_storage_config_filepath);

namespace velantra::configs {
namespace {

using NodeType = ClusterConfig::NodeType;
using Proxy = ClusterConfigProto::ProxyServerConfig;

// Node ids count up from 1 in the order of the models, so models {103, 124} become node 1 and node
// 2, and node_vec(0) is the node with id 1. An empty list gives a record with cluster ids but no
// nodes.
ClusterConfigProto Record(const std::vector<int>& models) {
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(2);
  proto.set_test_mode(true);
  int64_t id = 1;
  for (const int model : models) {
    auto* node = proto.add_node_vec();
    node->set_id(id++);
    node->set_node_incarnation_id(1);
    node->set_product_model(static_cast<ClusterConfigProto::ProductModel>(model));
  }
  return proto;
}

// The order matters because both values are int64: the capacity comes first, the logical usage
// second, as in the pair GetSelfCompressionDiskUsage returns.
std::pair<int64_t, int64_t> Usage(int64_t capacity, int64_t logical) {
  return {capacity, logical};
}

// The proto is copied into the shared pointer, so the caller may go on editing its own proto while
// the config keeps the state from the moment of the call.
std::shared_ptr<const ClusterConfig> Build(const ClusterConfigProto& proto) {
  return std::make_shared<const ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(proto), 1);
}

// The row {103, 1} shows the two ways of counting: one foreign model is enough to make the
// all-nodes kinds false, while one cloud or virtual node is enough to make the Has queries true.
TEST(ClusterConfigNodeQueriesTest, ClusterKindsByProductModels) {
  struct Case {
    std::vector<int> models;
    ClusterConfigProto::ClusterSize size;
    // The rows below are positional and follow this order, which is also the order of the checks
    // in the loop. A new flag therefore needs a value at the same place in each row.
    bool xlarge, aws_or_azure, aws, azure, gcp, next_gen, sorvik, cloud, virtual_node;
  };
  const auto kSmall = ClusterConfigProto::kSmall;
  const auto kXLarge = ClusterConfigProto::kXLarge;
  const std::vector<Case> cases = {
      // No nodes: every all-nodes kind holds; no cloud or virtual node.
      {{}, kSmall, false, true, true, true, true, false, true, false, false},
      {{}, kXLarge, true, true, true, true, true, false, true, false, false},
      {{103, 124}, kXLarge, true, true, true, false, false, false, false, true, true},
      {{104}, kSmall, false, true, false, true, false, false, false, true, true},
      {{102}, kSmall, false, false, false, false, true, false, false, true, true},
      // 122 is a cloud node but no GCP cluster.
      {{122}, kSmall, false, false, false, false, false, false, false, true, true},
      {{115, 118}, kSmall, false, false, false, false, false, false, true, false, true},
      {{103, 1}, ClusterConfigProto::kNextGen, false, false, false, false, false, true, false,
       true, true},
      {{300}, kSmall, false, false, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // The loop runs the same checks for each row, so without this trace a failure would not tell
    // which models and size caused it.
    SCOPED_TRACE(::testing::PrintToString(c.models) + " size " + std::to_string(c.size));
    ClusterConfigProto proto = Record(c.models);
    proto.set_cluster_size(c.size);
    auto config = Build(proto);
    EXPECT_EQ(config->IsXLargeTessvarCluster(), c.xlarge);
    EXPECT_EQ(config->IsAWSOrAzureKWZ(), c.aws_or_azure);
    EXPECT_EQ(config->IsAWSKWZ(), c.aws);
    EXPECT_EQ(config->IsAzureKWZ(), c.azure);
    EXPECT_EQ(config->IsGCPKWZ(), c.gcp);
    EXPECT_EQ(config->IsNextGenKWZ(), c.next_gen);
    EXPECT_EQ(config->IsSorvikVariant(), c.sorvik);
    EXPECT_EQ(config->HasCloudNode(), c.cloud);
    EXPECT_EQ(config->HasVirtualNode(), c.virtual_node);
  }
  // The config is constructed outside the death check, which shows that a null proto is accepted
  // at construction and that it is the query that dies.
  ClusterConfig empty("cluster_config", nullptr, -1);
  EXPECT_DEATH(empty.IsAWSKWZ(), "Check failed: cluster_config_proto_ ");
}

// The six models become nodes 1 to 6: nodes 1 and 2 belong to the first family, nodes 3 to 5 to
// the second, and node 6 is outside the second.
TEST(ClusterConfigNodeQueriesTest, NodeModelFamiliesAndUnknownIds) {
  auto config = Build(Record({107, 111, 101, 113, 106, 1}));
  EXPECT_TRUE(config->IsDezozozIdizaveNode(1));
  EXPECT_TRUE(config->IsDezozozIdizaveNode(2));
  EXPECT_FALSE(config->IsDezozozIdizaveNode(3));
  EXPECT_TRUE(config->IsVerovodIRIDNode(3));
  EXPECT_TRUE(config->IsVerovodIRIDNode(4));
  EXPECT_TRUE(config->IsVerovodIRIDNode(5));
  EXPECT_FALSE(config->IsVerovodIRIDNode(6));
  // Ids the record does not hold answer the absent value.
  EXPECT_FALSE(config->IsDezozozIdizaveNode(99));
  EXPECT_FALSE(config->IsNodeUpgrading(99));
  EXPECT_FALSE(config->IsNodeInMaintenanceMode(99));
  EXPECT_EQ(config->GetNodeType(99), NodeType::kUnclassifiedNode);
  // The capture starts just before the hostname query, so the warning it finds cannot come from
  // the earlier lookups of node 99.
  LogCapture log;
  EXPECT_EQ(config->GetNodeHostname(99), "");
  EXPECT_TRUE(log.Logged(google::GLOG_WARNING, "node with id 99 not found in cluster."));
}

// The same proto is changed step by step, and each check builds a new config from it, so later
// steps depend on the state the earlier ones left behind.
TEST(ClusterConfigNodeQueriesTest, UpgradeStateAndConstituentIds) {
  ClusterConfigProto proto = Record({1, 1});
  auto no_nodes = Build(Record({}));
  EXPECT_FALSE(no_nodes->ClusterUpgradeInProgress());
  EXPECT_TRUE(no_nodes->AreMarvendBrevastConstituentIdsInitialized());

  // Only node 1 gets a version here. Two nodes that disagree count as an upgrade in progress, and
  // giving node 2 the same version ends it.
  proto.mutable_node_vec(0)->set_software_version("6.8");
  EXPECT_TRUE(Build(proto)->ClusterUpgradeInProgress());
  proto.mutable_node_vec(1)->set_software_version("6.8");
  EXPECT_FALSE(Build(proto)->ClusterUpgradeInProgress());
  // Both nodes are at the same version by now, so the scheduled operation alone is what makes the
  // upgrade count as in progress.
  proto.mutable_bulletin_board()->set_current_operation(ClusterConfigProto::Bulletin::kUpgrade);
  EXPECT_TRUE(Build(proto)->IsUpgradeOpScheduled());
  EXPECT_TRUE(Build(proto)->ClusterUpgradeInProgress());
  proto.mutable_bulletin_board()->set_current_operation(
      ClusterConfigProto::Bulletin::kRestartServices);
  EXPECT_TRUE(Build(proto)->IsRestartServicesOpScheduled());
  EXPECT_FALSE(Build(proto)->IsUpgradeOpScheduled());

  // Vector positions start at 0 and ids at 1: position 0 is the upgrading node 1, position 1 is
  // node 2 in maintenance.
  proto.mutable_node_vec(0)->set_is_upgrade_in_progress(true);
  proto.mutable_node_vec(1)->set_in_maintenance_mode(true);
  auto config = Build(proto);
  EXPECT_TRUE(config->IsNodeUpgrading(1));
  EXPECT_FALSE(config->IsNodeUpgrading(2));
  EXPECT_TRUE(config->IsNodeInMaintenanceMode(2));

  // Two of the three constituent ids are not enough. The answer turns true once the proxy id is
  // set on the nodes as well.
  for (auto& node : *proto.mutable_node_vec()) {
    node.set_marvend_constituent_id(node.id());
    node.set_brevast_constituent_id(node.id());
  }
  EXPECT_FALSE(Build(proto)->AreMarvendBrevastConstituentIdsInitialized());
  for (auto& node : *proto.mutable_node_vec()) node.set_marvend_proxy_constituent_id(node.id());
  EXPECT_TRUE(Build(proto)->AreMarvendBrevastConstituentIdsInitialized());
}

// Each row is a single node with 8000 millicores and 64 GiB. Reserving 60 percent of the CPU gives
// apps 4800 and leaves 3200 for services, which is below the 4000 threshold, so a model 1 node
// becomes an app node.
TEST(ClusterConfigNodeQueriesTest, AppReservationsAndNodeTypes) {
  struct Case {
    const char* name;
    int model;
    int cpu_pct;  // 0: unset
    int mem_pct;
    bool reservations_enabled;
    // An expected -1 means that no reservation amount is reported. The row with reservations off
    // expects -1 throughout but still kAppNode, so the node type does not depend on that flag.
    int32_t cpu_apps, cpu_services;
    int64_t mem_apps;
    NodeType type;
  };
  const std::vector<Case> cases = {
      // 4000 left to services is not below the 4000 threshold.
      {"half the CPU", 1, 50, 0, true, 4000, 4000, -1, NodeType::kStorageNode},
      {"all the CPU", 300, 100, 0, true, -1, -1, -1, NodeType::kAppNode},
      {"memory with reservations off", 1, 0, 90, false, -1, -1, -1, NodeType::kAppNode},
      {"few CPU left to services", 1, 60, 0, true, 4800, 3200, -1, NodeType::kAppNode},
      {"model 0 without reservations", 0, 0, 0, true, -1, -1, -1, NodeType::kUnclassifiedNode},
      {"model 58", 58, 0, 0, true, -1, -1, -1, NodeType::kAppNode},
      {"pure model", 63, 0, 0, true, -1, -1, -1, NodeType::kPureNode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is global to the process, so it is set for each row before the queries; otherwise a
    // row would inherit the value of the one before it.
    FLAGS_config_enable_node_apps_resource_reservations = c.reservations_enabled;
    ClusterConfigProto proto = Record({c.model});
    auto* node = proto.mutable_node_vec(0);
    node->set_total_cpu_millicores(8000);
    node->set_total_memory_bytes(64LL << 30);
    // A zero in the table leaves the field absent, so those rows test a missing percentage and not
    // an explicit 0.
    if (c.cpu_pct) node->set_apps_reserved_cpu_pct(c.cpu_pct);
    if (c.mem_pct) node->set_apps_reserved_memory_pct(c.mem_pct);
    auto config = Build(proto);
    EXPECT_EQ(config->GetNodeCpuMillicoresForApps(1), c.cpu_apps);
    EXPECT_EQ(config->GetNodeCpuMillicoresForVelantraServices(1), c.cpu_services);
    EXPECT_EQ(config->GetNodeMemoryBytesForApps(1), c.mem_apps);
    EXPECT_EQ(config->GetNodeType(1), c.type);
    EXPECT_EQ(config->IsPureNode(1), c.type == NodeType::kPureNode);
  }
  // Sets the flag for the code that follows regardless of which row happens to come last in the
  // table.
  FLAGS_config_enable_node_apps_resource_reservations = true;

  auto config = Build(Record({58, 1, 74}));
  EXPECT_EQ(config->GetNodeCount(false), 3);
  EXPECT_EQ(config->GetNodeCount(true), 1);
}

TEST(ClusterConfigNodeQueriesTest, DiskRemovalNfsAndMatchingDisks) {
  ClusterConfigProto::Disk disk;
  EXPECT_FALSE(ClusterConfig::IsDiskMarkedForRemoval(disk));
  EXPECT_FALSE(ClusterConfig::IsDiskRemovalAcked(disk, 0));
  // Setting the ack creates the removal state but leaves its status at the default. The disk is
  // thus acked without being marked for removal, as the two queries read different fields. Before
  // this, without a removal state, even the empty mask 0 was not acked.
  disk.mutable_removal_state()->set_ack(-1);
  EXPECT_FALSE(ClusterConfig::IsDiskMarkedForRemoval(disk));
  EXPECT_TRUE(ClusterConfig::IsDiskRemovalAcked(disk, 0));
  // The 32-bit ack is sign-extended, so every high bit is acked too.
  EXPECT_TRUE(ClusterConfig::IsDiskRemovalAcked(disk, int64_t{1} << 40));
  // The second argument of the ack query is a bit mask whose bits must be present together. An ack
  // of 4 satisfies mask 4 but not mask 6, which also needs bit 2.
  disk.mutable_removal_state()->set_ack(4);
  disk.mutable_removal_state()->set_status(ClusterConfigProto::RemovalState::kOkToRemove);
  EXPECT_TRUE(ClusterConfig::IsDiskMarkedForRemoval(disk));
  EXPECT_TRUE(ClusterConfig::IsDiskRemovalAcked(disk, 4));
  EXPECT_FALSE(ClusterConfig::IsDiskRemovalAcked(disk, 6));

  ClusterConfigProto proto = Record({1});
  proto.add_storage_tier_vec()->set_name("SATA-HDD");
  for (int64_t id = 1; id <= 3; ++id) {
    auto* d = proto.add_disk_vec();
    d->set_id(id);
    d->set_tier("SATA-HDD");
    d->set_current_node_id(1);
    d->mutable_access_method()->set_mount_protocol(ClusterConfigProto::Disk::AccessMethod::kNFS);
  }
  // Position 1 is the disk with id 2. It keeps the NFS mount, but being reachable from all nodes
  // takes it out of the remote NFS disks.
  proto.mutable_disk_vec(1)->set_all_nodes_reachable(true);
  auto config = Build(proto);
  EXPECT_TRUE(config->IsRemoteNFSDisk(proto.disk_vec(0)));
  EXPECT_FALSE(config->IsRemoteNFSDisk(proto.disk_vec(1)));
  // The matches come back in record order, so disks 1 and 3 can be checked by position. An unknown
  // node gives an empty list, whereas a null predicate is fatal.
  const auto odd = config->GetMatchingDisksForNode(
      1, [](const ClusterConfigProto::Disk& d) { return d.id() % 2 == 1; });
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0].id(), 1);
  EXPECT_EQ(odd[1].id(), 3);
  EXPECT_TRUE(config->GetMatchingDisksForNode(7, [](const auto&) { return true; }).empty());
  EXPECT_DEATH(config->GetMatchingDisksForNode(1, nullptr), "Check failed: pred ");
}

TEST(ClusterConfigNodeQueriesTest, UidsPrincipalsLdapAndProxies) {
  ClusterConfigProto proto = Record({1});
  auto config = Build(proto);
  // The cluster id 1 and incarnation id 2 come from Record. Changing the object id keeps the uid
  // local, but changing the incarnation id does not.
  const UniversalIdProto uid = config->GetLocalUid(42);
  EXPECT_EQ(uid.cluster_id(), 1);
  EXPECT_EQ(uid.cluster_incarnation_id(), 2);
  EXPECT_EQ(uid.object_id(), 42);
  UniversalIdProto other = uid;
  other.set_object_id(7);
  EXPECT_TRUE(config->IsLocalUid(other));
  other.set_cluster_incarnation_id(3);
  EXPECT_FALSE(config->IsLocalUid(other));

  auto& principal = (*proto.mutable_qos_principal_map())[5];
  principal.set_id(5);
  principal.set_name("High");
  principal.set_priority(ClusterConfigProto::QoSPrincipal::kHigh);
  principal.set_weight(3);
  auto* provider = proto.mutable_ldap_config()->add_provider_vec();
  provider->set_id(9);
  auto* all = proto.add_proxy_server_vec();
  all->set_name("all");
  // The schemes are a bit mask: 3 covers both scheme 1 and scheme 2, the data proxy covers scheme
  // 1 alone, and the proxy named none has no bits set.
  all->set_scheme_vec(3);
  auto* no_schemes = proto.add_proxy_server_vec();
  no_schemes->set_name("none");
  auto* data = proto.add_proxy_server_vec();
  data->set_name("data");
  data->set_type(Proxy::kData);
  data->set_scheme_vec(1);
  // The config built at the start holds a copy without the principal, provider and proxies, so it
  // has to be built anew.
  config = Build(proto);
  EXPECT_EQ(config->GetQoSPrincipal(5)->name(), "High");
  EXPECT_EQ(config->GetQoSPrincipal(6), nullptr);
  EXPECT_EQ(config->GetQoSPrincipal(std::string("High"))->id(), 5);
  EXPECT_EQ(config->GetQoSPrincipal(std::string("Low")), nullptr);
  EXPECT_TRUE(config->HasMatchingLdapProvider(9));
  EXPECT_FALSE(config->HasMatchingLdapProvider(8));

  const auto https = config->GetMatchingProxyServers(Proxy::kManagement, 2);
  ASSERT_EQ(https.size(), 1u);  // falls back to kAll; "none" never matches
  EXPECT_EQ(https[0].name(), "all");
  // A proxy of type kData exists, so there is no fall back to the proxy named all, although that
  // one covers scheme 2.
  EXPECT_TRUE(config->GetMatchingProxyServers(Proxy::kData, 2).empty());
  EXPECT_EQ(config->GetMatchingProxyServers(Proxy::kData, 1).size(), 1u);
}

TEST(ClusterConfigNodeQueriesTest, IoPreferenceTiers) {
  ClusterConfigProto proto = Record({1});
  for (const char* tier : {"PCIeSSD", "SATA-SSD", "SATA-HDD"}) {
    proto.add_storage_tier_vec()->set_name(tier);
  }
  // The one disk sits in the third tier, index 2. Tiers 0 and 1 stay without disks, which the
  // index checks below rely on.
  auto* disk = proto.add_disk_vec();
  disk->set_id(1);
  disk->set_tier("SATA-HDD");
  disk->set_current_node_id(1);
  // The sequential list names tier 0, which has no disks, so the configured index 1 is the answer.
  // Once tier 2 is in the list, its disk makes it win over that index.
  proto.add_sequential_storage_tier_vec(0);
  proto.set_sequential_io_preference_index(1);
  EXPECT_EQ(Build(proto)->GetSequentialIoPrefIndex(), 1);  // tier 0 has no disks
  proto.add_sequential_storage_tier_vec(2);
  EXPECT_EQ(Build(proto)->GetSequentialIoPrefIndex(), 2);
  EXPECT_EQ(Build(proto)->GetRandomIoPrefIndex(), 2);  // first tier with disks
  // Without disks no tier qualifies, and the random I/O index becomes 0.
  proto.clear_disk_vec();
  EXPECT_EQ(Build(proto)->GetRandomIoPrefIndex(), 0);
}

TEST(ClusterConfigNodeQueriesTest, SelfCompressingDiskUsage) {
  char dir_template[] = "/tmp/self_compression_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/remote_storage.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the singleton reads it.
  std::ofstream(path) << R"({"fileSystemsStats": [
      {"diskId": 5, "name": "fs5", "physicalCapacity": 1000, "provisionedCapacity": 1000,
       "physicalUsage": 400, "logicalUsage": 800}]})";
  const std::string saved_path = FLAGS_config_remote_storage_config_filepath;
  // The path must be in place before the first use of the singleton in this process. After that
  // read, the flag can be put back and the file and its directory removed.
  FLAGS_config_remote_storage_config_filepath = path;
  RemoteStorageObjectChecker::Singleton();  // reads the file on first use
  FLAGS_config_remote_storage_config_filepath = saved_path;
  std::remove(path.c_str());
  rmdir(dir_template);

  auto config = Build(Record({1}));
  // Physical usage 400 against logical usage 800 is a ratio of 2, which would turn the capacity of
  // 1000 into 2000. The smoothing factor pulls the result down to 1869.
  EXPECT_EQ(config->GetSelfCompressionDiskUsage(5), Usage(1869, 800));
  // With the support off, the capacity stays at the physical 1000 while the logical usage is still
  // reported.
  FLAGS_config_enable_self_compression_disk_support = false;
  EXPECT_EQ(config->GetSelfCompressionDiskUsage(5), Usage(1000, 800));
  FLAGS_config_enable_self_compression_disk_support = true;
  // A factor that is not a number counts as no smoothing: 800 / 400.
  const double saved_factor = FLAGS_config_self_compression_disk_smoothing_factor;
  FLAGS_config_self_compression_disk_smoothing_factor = std::nan("");
  EXPECT_EQ(config->GetSelfCompressionDiskUsage(5), Usage(2000, 800));
  FLAGS_config_self_compression_disk_smoothing_factor = saved_factor;
  // The stats file lists disk 5 alone, so other ids give zeros instead of an error.
  EXPECT_EQ(config->GetSelfCompressionDiskUsage(6), Usage(0, 0));
  EXPECT_EQ(config->GetSelfCompressionDiskUsage(0), Usage(0, 0));
}

}  // namespace
}  // namespace velantra::configs
