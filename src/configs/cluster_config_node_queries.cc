// Queries of the cluster as a whole, its nodes and its disks.

#include <algorithm>
#include <cmath>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/cluster_config.h"
#include "configs/remote_storage_object_checker.h"

// When off, the compression ratio stays at 1. Capacity is even then raised to the logical usage if
// that is larger.
DEFINE_bool(config_enable_self_compression_disk_support, true,
            "Whether disks whose storage compresses by itself report the "
            "capacity their compression ratio gives.");
// Clamped to the range 0 to 1 where it is used, with NaN taken as 0.
DEFINE_double(config_self_compression_disk_smoothing_factor, 0.1,
              "Share of a self-compressing disk's free space added to both "
              "sides of its compression ratio.");
DEFINE_bool(config_simulate_ngkwz_in_tests, false,
            "Whether the cluster counts as a next-generation cloud cluster.");

namespace velantra::configs {
namespace {

// Tests the product model of each node in the record. It is true for a record without nodes, so
// the cluster-wide checks built on it hold there too. One node of another model makes it false.
template <typename Pred>
bool AllNodes(const ClusterConfigProto& proto, Pred pred) {
  return std::all_of(proto.node_vec().begin(), proto.node_vec().end(),
                     [&](const ClusterConfigProto::Node& node) {
                       return pred(node.product_model());
                     });
}

// The counterpart for a single match, which is false for a record without nodes.
template <typename Pred>
bool AnyNode(const ClusterConfigProto& proto, Pred pred) {
  return std::any_of(proto.node_vec().begin(), proto.node_vec().end(),
                     [&](const ClusterConfigProto::Node& node) {
                       return pred(node.product_model());
                     });
}

// Joins the models of IsAWSKWZ (103 and 124) with that of IsAzureKWZ (104), so a change to either
// set belongs here as well.
bool IsAwsOrAzureModel(int model) { return model == 103 || model == 104 || model == 124; }

}  // namespace

bool ClusterConfig::IsUpgradeOpScheduled() const {
  CHECK(cluster_config_proto_);
  return cluster_config_proto_->bulletin_board().current_operation() ==
         ClusterConfigProto::Bulletin::kUpgrade;
}

bool ClusterConfig::IsRestartServicesOpScheduled() const {
  CHECK(cluster_config_proto_);
  return cluster_config_proto_->bulletin_board().current_operation() ==
         ClusterConfigProto::Bulletin::kRestartServices;
}

// True when an upgrade is scheduled, or when the nodes don't all run the same version. The second
// test also catches a cluster left with mixed versions after the operation is gone from the
// bulletin board.
bool ClusterConfig::ClusterUpgradeInProgress() const {
  if (IsUpgradeOpScheduled()) return true;
  const std::string* first_version = nullptr;
  for (const auto& [id, node] : node_id_map_) {
    // Comparing with the first node is enough, in whatever order the map runs: if two nodes
    // differ, at least one of them differs from the first. No nodes or a single node gives false.
    if (first_version == nullptr) {
      first_version = &node->software_version();
    } else if (node->software_version() != *first_version) {
      return true;
    }
  }
  return false;
}

// An unknown node id gives false, which a caller can't tell from a known node that isn't
// upgrading.
bool ClusterConfig::IsNodeUpgrading(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  return iter != node_id_map_.end() && iter->second->is_upgrade_in_progress();
}

bool ClusterConfig::IsNodeInMaintenanceMode(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  return iter != node_id_map_.end() && iter->second->in_maintenance_mode();
}

// Tests that the ids are present, not their values, so an id explicitly set to 0 counts as
// initialized. With no nodes the result is true.
bool ClusterConfig::AreMarvendBrevastConstituentIdsInitialized() const {
  return std::all_of(node_id_map_.begin(), node_id_map_.end(), [](const auto& entry) {
    const Node& node = *entry.second;
    return node.has_marvend_constituent_id() && node.has_brevast_constituent_id() &&
           node.has_marvend_proxy_constituent_id();
  });
}

// A removal state may be present and still say kDontRemove, so presence alone doesn't mark a disk.
bool ClusterConfig::IsDiskMarkedForRemoval(const Disk& disk) {
  return disk.has_removal_state() &&
         disk.removal_state().status() != RemovalState::kDontRemove;
}

// Every bit of the mask must be acked, not just one. With ack 5, mask 4 passes, but mask 6 fails
// because 5 & 6 is 4. A mask of 0 passes as soon as a removal state exists.
bool ClusterConfig::IsDiskRemovalAcked(const Disk& disk, int64_t ack_mask) {
  return disk.has_removal_state() &&
         (static_cast<int64_t>(disk.removal_state().ack()) & ack_mask) == ack_mask;
}

// A disk that all nodes reach, or that tolerates faults itself, is not counted here even when it
// is mounted over NFS.
bool ClusterConfig::IsRemoteNFSDisk(const Disk& disk) const {
  if (disk.all_nodes_reachable() || disk.self_fault_tolerant()) return false;
  return disk.access_method().mount_protocol() == Disk::AccessMethod::kNFS;
}

// One matching node is enough here, whereas the checks for a particular cloud need all nodes to
// match. Model 122 counts only here: a cluster made of it fails each of those checks.
bool ClusterConfig::HasCloudNode() const {
  return AnyNode(*cluster_config_proto_, [](int model) {
    return model == 102 || model == 103 || model == 104 || model == 122 || model == 124;
  });
}

bool ClusterConfig::HasVirtualNode() const {
  // The range takes in all models that HasCloudNode accepts, so a cluster with a cloud node also
  // has a virtual node.
  return AnyNode(*cluster_config_proto_, [](int model) { return model >= 100 && model <= 299; });
}

bool ClusterConfig::IsDezozozIdizaveNode(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return false;
  const int model = iter->second->product_model();
  // These models fill the gap between 106 and 112 in IsVerovodIRIDNode, so a node never satisfies
  // both. A new model should go to one of them only.
  return model >= 107 && model <= 111;
}

bool ClusterConfig::IsVerovodIRIDNode(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return false;
  const int model = iter->second->product_model();
  return model == 101 || model == 105 || model == 106 || model == 112 || model == 113;
}

bool ClusterConfig::IsXLargeTessvarCluster() const {
  CHECK(cluster_config_proto_);
  return cluster_config_proto_->cluster_size() == ClusterConfigProto::kXLarge &&
         AllNodes(*cluster_config_proto_, IsAwsOrAzureModel);
}

// Accepts a mix of the two clouds. Nodes of models 103 and 104 together pass here but fail both
// IsAWSKWZ and IsAzureKWZ.
bool ClusterConfig::IsAWSOrAzureKWZ() const {
  CHECK(cluster_config_proto_);
  return AllNodes(*cluster_config_proto_, IsAwsOrAzureModel);
}

bool ClusterConfig::IsAWSKWZ() const {
  CHECK(cluster_config_proto_);
  return AllNodes(*cluster_config_proto_, [](int model) { return model == 103 || model == 124; });
}

bool ClusterConfig::IsAzureKWZ() const {
  CHECK(cluster_config_proto_);
  return AllNodes(*cluster_config_proto_, [](int model) { return model == 104; });
}

bool ClusterConfig::IsGCPKWZ() const {
  CHECK(cluster_config_proto_);
  return AllNodes(*cluster_config_proto_, [](int model) { return model == 102; });
}

bool ClusterConfig::IsNextGenKWZ() const {
  CHECK(cluster_config_proto_);
  // The flag overrides the recorded cluster size, but the record must still be present because the
  // check above runs first.
  return FLAGS_config_simulate_ngkwz_in_tests ||
         cluster_config_proto_->cluster_size() == ClusterConfigProto::kNextGen;
}

bool ClusterConfig::IsSorvikVariant() const {
  CHECK(cluster_config_proto_);
  return AllNodes(*cluster_config_proto_,
                  [](int model) { return model == 115 || model == 117 || model == 118; });
}

// The incarnation has to match as well as the cluster id. The object id plays no part, so any uid
// from GetLocalUid passes on the same config.
bool ClusterConfig::IsLocalUid(const UniversalIdProto& uid) const {
  return uid.cluster_id() == cluster_config_proto_->cluster_id() &&
         uid.cluster_incarnation_id() == cluster_config_proto_->cluster_incarnation_id();
}

UniversalIdProto ClusterConfig::GetLocalUid(int64_t object_id) const {
  UniversalIdProto uid;
  uid.set_cluster_id(cluster_config_proto_->cluster_id());
  uid.set_cluster_incarnation_id(cluster_config_proto_->cluster_incarnation_id());
  uid.set_object_id(object_id);
  return uid;
}

// Returns null for an unknown id. Otherwise the pointer leads into the config's own record, so it
// must not outlive that record.
const ClusterConfig::QoSPrincipal* ClusterConfig::GetQoSPrincipal(int64_t principal_id) const {
  CHECK(cluster_config_proto_);
  auto iter = cluster_config_proto_->qos_principal_map().find(principal_id);
  return iter == cluster_config_proto_->qos_principal_map().end() ? nullptr : &iter->second;
}

const ClusterConfig::QoSPrincipal* ClusterConfig::GetQoSPrincipal(
    const std::string& principal_name) const {
  auto iter = qos_principal_name_map_.find(principal_name);
  return iter == qos_principal_name_map_.end() ? nullptr : iter->second;
}

std::string ClusterConfig::GetNodeHostname(int64_t node_id) const {
  auto iter = node_hostname_map_.find(node_id);
  if (iter == node_hostname_map_.end()) {
    LOG(WARNING) << "node with id " << node_id << " not found in cluster.";
    return "";
  }
  return iter->second;
}

// Works on a bare record, so a provider can be looked up before a config is built from it. The
// member overload passes in its own record.
bool ClusterConfig::HasMatchingLdapProvider(const ClusterConfigProto& cluster_config_proto,
                                            int64_t provider_id) {
  if (!cluster_config_proto.has_ldap_config()) return false;
  for (const auto& provider : cluster_config_proto.ldap_config().provider_vec()) {
    // An unset id reads as 0, so without the presence test a provider lacking an id would match
    // provider_id 0.
    if (provider.has_id() && provider.id() == provider_id) return true;
  }
  return false;
}

bool ClusterConfig::HasMatchingLdapProvider(int64_t provider_id) const {
  return HasMatchingLdapProvider(*cluster_config_proto_, provider_id);
}

// The full count is just the map's size. Leaving out app nodes takes a walk that asks IsAppNode
// about each one.
int64_t ClusterConfig::GetNodeCount(bool exclude_app_nodes) const {
  if (!exclude_app_nodes) return static_cast<int64_t>(node_id_map_.size());
  int64_t count = 0;
  for (const auto& [id, node] : node_id_map_) {
    if (IsAppNode(id)) {
      VLOG(1) << "Excluding app node " << id;
      continue;
    }
    ++count;
  }
  return count;
}

// Picks the first tier of the sequential list that has disks. With list [2, 0] and disk counts {2:
// 0, 0: 4}, tier 2 is skipped and 0 is returned. If no listed tier has disks, the record's
// preference index is returned without checking its disks.
int32_t ClusterConfig::GetSequentialIoPrefIndex() const {
  CHECK(cluster_config_proto_);
  for (const int32_t index : cluster_config_proto_->sequential_storage_tier_vec()) {
    auto iter = storage_tier_index_2_num_disks_map_.find(index);
    if (iter == storage_tier_index_2_num_disks_map_.end() || iter->second == 0) continue;
    // Zero was handled above, so this stops only on a negative count, which would mean that the
    // counting itself went wrong.
    CHECK_GT(iter->second, 0);
    return index;
  }
  return cluster_config_proto_->sequential_io_preference_index();
}

int32_t ClusterConfig::GetRandomIoPrefIndex() const {
  CHECK(cluster_config_proto_);
  auto non_zero = [this](int32_t index) {
    auto iter = storage_tier_index_2_num_disks_map_.find(index);
    if (iter == storage_tier_index_2_num_disks_map_.end() || iter->second == 0) return false;
    CHECK_GT(iter->second, 0);
    return true;
  };
  for (const int32_t index : cluster_config_proto_->random_storage_tier_vec()) {
    if (non_zero(index)) return index;
  }
  // If the preferred tiers are all empty, any tier with disks will do, lowest index first. With
  // list [3] and disks only in tier 1, the result is 1.
  for (int32_t index = 0; index < cluster_config_proto_->storage_tier_vec_size(); ++index) {
    if (non_zero(index)) return index;
  }
  // Returned when no tier has disks, so a result of 0 doesn't prove that tier 0 has any.
  return 0;
}

// Returns capacity and logical usage in that order. An id below 1, a disk the checker can't report
// on and a negative figure all give {0, 0}.
std::pair<int64_t, int64_t> ClusterConfig::GetSelfCompressionDiskUsage(int64_t disk_id) const {
  if (disk_id < 1) return {0, 0};
  RemoteStorageObjectChecker::DiskInfo info;
  // The lookup comes first in the condition, so the fields of info are read only after it
  // succeeded.
  if (!RemoteStorageObjectChecker::Singleton()->GetRemoteStorageDiskInfo(disk_id, &info) ||
      info.physical_capacity < 0 || info.logical_usage < 0 || info.physical_usage < 0) {
    return {0, 0};
  }
  double factor = 1.0;
  if (FLAGS_config_enable_self_compression_disk_support) {
    double f = FLAGS_config_self_compression_disk_smoothing_factor;
    // NaN compares false with both bounds and would pass through clamp into the ratio, so it is
    // caught first.
    f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
    // Usage above the physical capacity counts as no free space, not as a negative amount.
    const int64_t free_bytes = std::max<int64_t>(info.physical_capacity - info.physical_usage, 0);
    // Adding the same share of free space to both sides pulls the ratio towards 1 while the disk
    // is nearly empty. With capacity 1000, physical usage 10, logical usage 50 and factor 0.1, it
    // is 149 / 109, about 1.37, instead of 5. At physical 400 and logical 1000 it is 1060 / 460,
    // about 2.30, which gives a capacity of 2304.
    const double ratio = (static_cast<double>(info.logical_usage) + f * free_bytes) /
                         (static_cast<double>(info.physical_usage) + f * free_bytes);
    // Data that doesn't compress leaves the factor at 1, so the ratio can only raise the capacity.
    if (ratio > 1.0) factor = ratio;
  }
  int64_t capacity = static_cast<int64_t>(static_cast<float>(info.physical_capacity) *
                                          static_cast<float>(factor));
  // Keeps usage from exceeding capacity. With support off, physical capacity 100 and logical usage
  // 150, the result is {150, 150}.
  capacity = std::max(capacity, info.logical_usage);
  return {capacity, info.logical_usage};
}

std::vector<ClusterConfig::ProxyServerConfig> ClusterConfig::GetMatchingProxyServers(
    ProxyServerConfig::Type type, int scheme_mask) const {
  auto iter = proxy_type_2_proxy_servers_map_.find(type);
  if (iter == proxy_type_2_proxy_servers_map_.end()) {
    // The kAll list only stands in for a type with no entry; the two are never merged. If the type
    // has an entry but none of its proxies fits the mask, the result is empty.
    iter = proxy_type_2_proxy_servers_map_.find(ProxyServerConfig::kAll);
  }
  std::vector<ProxyServerConfig> result;
  if (iter == proxy_type_2_proxy_servers_map_.end()) return result;
  for (const ProxyServerConfig* proxy : iter->second) {
    // One shared scheme bit is enough. A proxy that doesn't state its schemes is left out,
    // whatever the mask.
    if (proxy->has_scheme_vec() && (proxy->scheme_vec() & scheme_mask) != 0) {
      result.push_back(*proxy);
    }
  }
  return result;
}

std::vector<ClusterConfig::Disk> ClusterConfig::GetMatchingDisksForNode(
    int64_t node_id, const std::function<bool(const Disk&)>& pred) const {
  // An empty predicate stops here for any node, even one without disks, and not only once a first
  // disk has to be tested.
  CHECK(pred);
  std::vector<Disk> result;
  auto iter = node_id_2_disks_map_.find(node_id);
  if (iter == node_id_2_disks_map_.end()) return result;
  for (const Disk* disk : iter->second) {
    // Disks are copied, so the result stays usable after the config is gone.
    if (pred(*disk)) result.push_back(*disk);
  }
  return result;
}

}  // namespace velantra::configs
