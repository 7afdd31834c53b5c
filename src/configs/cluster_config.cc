/*
 * Builds lookup maps over one shared cluster configuration record and checks the record's
 * consistency rules on the way. The constructors run Construct, which calls BuildIndexes and then
 * the WAL and capacity checks. The indexing steps have a fixed order, because later ones read what
 * earlier ones fill: nodes before disks, disk counts before downtier targets, the primary
 * interface before VLAN names, VLANs before VIPs. A broken rule ends the process, or in a
 * validate-only instance is recorded and stops the build through broken_. Many maps hold raw
 * pointers into the record, which the instance keeps alive. The getters answer from those maps.
 */
#include "configs/cluster_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <unordered_set>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/redact.h"
#include "open_util/base/int_math.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/net_utils.h"
#include "tolvane/base/utils.h"

// 16 GiB, that is 16 x 2^30. GetNodeType compares strictly, so a node left with exactly this much
// is not an app node by this test.
DEFINE_int64(config_memory_bytes_threshold_for_app_node_designation, 17179869184,
             "A node with apps reservations whose memory left to the system's "
             "services is below this many bytes counts as an app node.");
DEFINE_int32(config_cpu_millicores_threshold_for_app_node_designation, 4000,
             "A node with apps reservations whose CPU left to the system's "
             "services is below this many millicores counts as an app node.");
DEFINE_int32(config_min_apps_cpu_reservation_for_app_node_designation, 80,
             "A node that reserves at least this CPU percentage for apps counts "
             "as an app node.");
DEFINE_int32(config_min_apps_memory_reservation_for_app_node_designation, 80,
             "A node that reserves at least this memory percentage for apps "
             "counts as an app node.");
DEFINE_double(config_hetero_cluster_node_capacity_max_ratio, 0.75,
              "The cluster counts as heterogeneous when the smallest node's "
              "non-SSD capacity over the largest's is at most this ratio.");
DEFINE_bool(config_skip_primary_interface_check, false,
            "Whether the index build skips asking the node for its primary "
            "interface when the record names none.");
DEFINE_bool(is_cluster_config_on_strelon, false,
            "Whether the record is the cloud control plane's, whose storage "
            "policies may list waterfall thresholds for tiers it does not hold.");
// 256 KiB. IndexViewPools raises a negative setting to 0.
DEFINE_int32(config_min_blob_brick_size, 262144, "Smallest brick size a view pool may use.");
// 2 MiB. It must not be below the minimum, or the first view pool checked breaks a rule.
DEFINE_int32(config_max_blob_brick_size, 2097152, "Largest brick size a view pool may use.");
// When off, the getters for the apps share return -1, so GetNodeType judges a node by its raw
// percentages and its product model alone.
DEFINE_bool(config_enable_node_apps_resource_reservations, true,
            "Whether a node's own apps reservation percentages are applied.");

namespace velantra::configs {
namespace {

using NodeType = ClusterConfig::NodeType;

// Maps a product model to a node class, as the last resort of GetNodeType. A model without a case
// counts as a storage node, so a new model of another class needs its own case; 0 alone gives
// kUnclassifiedNode.
NodeType NodeTypeOfProductModel(int model) {
  switch (model) {
    case 0:
      return NodeType::kUnclassifiedNode;
    case 42: case 43: case 48: case 49: case 50: case 51: case 52: case 53:
    case 56: case 64: case 69: case 72: case 73: case 75: case 81: case 85:
    case 300: case 303: case 308: case 318: case 319: case 320: case 321:
    case 328:
      return NodeType::kAllFlashNode;
    case 58: case 74: case 311:
      return NodeType::kAppNode;
    case 57: case 60: case 61: case 62: case 67: case 68: case 301: case 302:
    case 329:
      return NodeType::kRoboNode;
    case 63: case 307:
      return NodeType::kPureNode;
    default:
      return NodeType::kStorageNode;
  }
}

}  // namespace

// Collects the text of a broken rule and hands it to the instance when the
// statement ends: fatal, or recorded in validate mode.
class ClusterConfig::RuleBreak {
 public:
  RuleBreak(ClusterConfig* config, const char* condition) : config_(config) {
    stream_ << "Check failed: " << condition << " ";
  }
  // The temporary is destroyed at the end of the full return expression, after the caller's
  // context has been streamed in and before the step returns, so broken_ is already set when the
  // calling step tests it.
  ~RuleBreak() { config_->ReportBrokenRule(stream_.str()); }
  std::ostream& stream() { return stream_; }

 private:
  ClusterConfig* config_;
  std::ostringstream stream_;
};

namespace {
// The & operator binds less tightly than <<, so the streamed context is gathered first. The void
// result is what lets the macros write a return inside a void function.
struct RuleVoidify {
  void operator&(std::ostream&) {}
};
}  // namespace

// A rule of the record: on failure the statement's stream adds context and
// the enclosing step returns.
#define CC_RULE(condition) \
  if (condition) {         \
  } else                   \
    return RuleVoidify() & RuleBreak(this, #condition).stream()
// Reports the given text in place of the condition's own spelling. Like CC_RULE it returns from
// the enclosing function and passes this, so it fits only void member functions. The empty if
// branch with its own else keeps a caller's else from attaching to the macro.
#define CC_RULE_TEXT(condition, text) \
  if (condition) {                    \
  } else                              \
    return RuleVoidify() & RuleBreak(this, text).stream()
// The operands are evaluated once for the test and again on failure for the printed values, so
// they must have no side effects. With a version of -1, CC_RULE_CMP(version, >=, 0) reports "Check
// failed: version >= 0 (-1 vs. 0)".
#define CC_RULE_CMP(a, op, b)                                                           \
  if ((a)op(b)) {                                                                       \
  } else                                                                                \
    return RuleVoidify() & RuleBreak(this, #a " " #op " " #b).stream() << "(" << (a) \
                                                                       << " vs. " << (b) << ") "

// Shares ownership of the record, so the raw pointers kept in the maps stay valid as long as the
// instance. A null record is accepted and leaves the maps empty; a broken rule ends the process.
ClusterConfig::ClusterConfig(std::string key,
                             std::shared_ptr<const ClusterConfigProto> cluster_config_proto,
                             int64_t tolvane_version)
    : key_(std::move(key)),
      cluster_config_proto_(std::move(cluster_config_proto)),
      tolvane_version_(tolvane_version) {
  Construct();
}

// validate_only_ has to be set in the initializer list, because Construct already reports through
// ReportBrokenRule, which reads it.
ClusterConfig::ClusterConfig(ValidateOnly,
                             std::shared_ptr<const ClusterConfigProto> cluster_config_proto,
                             int64_t tolvane_version)
    : cluster_config_proto_(std::move(cluster_config_proto)),
      tolvane_version_(tolvane_version),
      validate_only_(true) {
  Construct();
}

// Builds a throwaway instance in validate mode and hands back what it recorded. The build stops at
// the first broken rule, so a record with two faults shows the second one after the first is
// corrected. An empty result means that no rule broke, which is also the answer for a null record.
std::vector<std::string> ClusterConfig::Validate(
    std::shared_ptr<const ClusterConfigProto> cluster_config_proto, int64_t tolvane_version) {
  ClusterConfig config(ValidateOnly{}, std::move(cluster_config_proto), tolvane_version);
  // A member of a local is not moved implicitly on return; without std::move the list would be
  // copied.
  return std::move(config.broken_rules_);
}

// LOG(FATAL) does not return, so the lines after it run in validate mode alone. The caller must
// leave its step after this call, since broken_ only takes effect where a calling step tests it.
void ClusterConfig::ReportBrokenRule(std::string text) {
  if (!validate_only_) LOG(FATAL) << text;
  broken_ = true;
  broken_rules_.push_back(std::move(text));
}

void ClusterConfig::Construct() {
  // Comes before the indexing because the primary interface and subnet lookups made during the
  // build find this node by its id.
  current_node_id_ = GetCurrentNodeId();
  if (cluster_config_proto_ == nullptr) return;
  CC_RULE_CMP(tolvane_version_, >=, 0);
  BuildIndexes();
  // The disk pass would otherwise run on a record already known to be broken and report a second
  // finding.
  if (broken_) return;
  CheckWalDisksAndCapacities();
}

// Makes one pass over the disks for two results: the rules on WAL location and incarnation, and
// the non-SSD capacity per node from which is_hetero_cluster_ is derived.
void ClusterConfig::CheckWalDisksAndCapacities() {
  const ClusterConfigProto& config = *cluster_config_proto_;
  std::unordered_set<int64_t> wal_incarnation_set;
  int64_t node_with_wal_migrate = -1;
  std::unordered_map<int64_t, int64_t> node_capacity_map;
  for (const Disk& disk : config.disk_vec()) {
    // A disk whose WAL is in the table, or is to move there, needs an incarnation that no other
    // such disk has and that lies below the record's next one: with next at 5, 0 to 4 are allowed.
    // Other disks must carry none.
    if (disk.current_chunk_repository_wal_location() == Disk::kVendrelTable ||
        disk.desired_chunk_repository_wal_location() == Disk::kVendrelTable) {
      CC_RULE_CMP(disk.chunk_repo_wal_incarnation(), >=, 0) << RedactedShortDebugString(disk);
      CC_RULE_TEXT(wal_incarnation_set.emplace(disk.chunk_repo_wal_incarnation()).second,
                   "wal_incarnation_set.emplace( disk.chunk_repo_wal_incarnation()).second");
      CC_RULE_CMP(disk.chunk_repo_wal_incarnation(), <,
                  cluster_config_proto_->next_chunk_repo_wal_incarnation());
    } else {
      CC_RULE(!disk.has_chunk_repo_wal_incarnation());
    }
    // A desired location that differs from the current one means a migration, and just one node
    // may have disks migrating at a time. The first such disk fixes the node; -1 means none has
    // been seen yet.
    if (disk.has_desired_chunk_repository_wal_location() &&
        disk.desired_chunk_repository_wal_location() !=
            disk.current_chunk_repository_wal_location()) {
      if (node_with_wal_migrate == -1) {
        node_with_wal_migrate = disk.current_node_id();
      }
      CC_RULE(node_with_wal_migrate == -1 || node_with_wal_migrate == disk.current_node_id())
          << RedactedShortDebugString(disk);
    }
    if (disk.has_current_node_id()) {
      // The entry is created before the tier is tested, so a node with nothing but SSD disks
      // counts with capacity 0. Beside a node with 40 TB of HDD the ratio is 0, which makes the
      // cluster heterogeneous. Nodes without disks do not take part.
      int64_t& capacity = node_capacity_map[disk.current_node_id()];
      if (!IsSSDTier(disk.tier())) capacity += disk.max_capacity_bytes();
    }
  }
  is_hetero_cluster_ = false;
  // With no disk on a node there is nothing to compare, and begin() below would have no element.
  if (node_capacity_map.empty()) return;
  int64_t smallest = node_capacity_map.begin()->second;
  int64_t largest = smallest;
  for (const auto& [node_id, capacity] : node_capacity_map) {
    smallest = std::min(smallest, capacity);
    largest = std::max(largest, capacity);
  }
  // When the nodes hold no non-SSD capacity the ratio would be 0 / 0, so the cluster stays
  // homogeneous.
  if (largest == 0) return;
  // With the default of 0.75, 30 TB against 40 TB gives 0.75 and counts as heterogeneous, while 32
  // TB against 40 TB gives 0.8 and does not.
  is_hetero_cluster_ = static_cast<double>(smallest) / static_cast<double>(largest) <=
                       FLAGS_config_hetero_cluster_node_capacity_max_ratio;
}

// Gives an address one spelling, so that sets and maps keyed by text treat two spellings of it as
// the same. On bad text the result is empty, and in validate mode the call does return, so callers
// test broken_ before they use it.
std::string ClusterConfig::CanonicalIp(const std::string& text) {
  const auto addr = net::Ip6Address::Parse(text);
  // A bad address text is a broken rule like any other, so a validation run
  // reports it instead of the parser ending the process.
  if (!addr) {
    ReportBrokenRule("Check failed: address text is a valid IPv4 or IPv6 address " + text);
    return "";
  }
  return addr->IpAddrStr(false);
}

// Clears the results of an earlier build and then runs the steps in order. The clearing matters
// because many steps treat a key that is already present as a duplicate; a map that a new step
// fills with emplace has to be cleared here as well.
void ClusterConfig::BuildIndexes() {
  broken_ = false;
  broken_rules_.clear();
  disk_id_map_.clear();
  disk_serial_number_map_.clear();
  disk_id_2_storage_tier_index_map_.clear();
  disk_id_vec_index_map_.clear();
  wal_disk_id_set_.clear();
  all_nodes_reachable_disk_id_set_.clear();
  self_fault_tolerant_disk_id_set_.clear();
  disk_id_2_node_map_.clear();
  node_id_map_.clear();
  node_hostname_map_.clear();
  rack_id_map_.clear();
  chassis_id_map_.clear();
  marvend_constituent_id_map_.clear();
  marvend_proxy_constituent_id_map_.clear();
  storage_proxy_constituent_id_map_.clear();
  brevast_constituent_id_map_.clear();
  cluster_partition_name_map_.clear();
  cluster_partition_id_map_.clear();
  view_pool_name_map_.clear();
  view_pool_id_map_.clear();
  kms_id_map_.clear();
  node_id_2_disks_map_.clear();
  storage_tier_map_.clear();
  storage_index_2_tier_map_.clear();
  vault_name_map_.clear();
  vault_id_map_.clear();
  vault_uuid_map_.clear();
  archival_domain_uid_map_.clear();
  vault_id_2_storage_tier_map_.clear();
  storage_tier_index_map_.clear();
  storage_tier_2_num_disks_map_.clear();
  storage_tier_index_2_num_disks_map_.clear();
  storage_tier_2_downtier_target_tier_map_.clear();
  nodes_per_partition_map_.clear();
  nodes_per_sub_partition_map_.clear();
  vendrel_near_full_ = false;
  disk_id_2_type_map_.clear();
  cluster_ip_set_.clear();
  node_id_2_reserved_disks_map_.clear();
  ssd_tier_index_set_.clear();
  hdd_tier_index_set_.clear();
  cloud_tier_index_set_.clear();
  calvix_system_services_ip_range_.clear();
  vlan_name_map_.clear();
  vlan_ip_to_vlan_map_.clear();
  tenant_2_vlan_iface_names_map_.clear();
  all_tenant_access_vlan_vec_.clear();
  dns_zone_resolved_vip_2_index_map_.clear();
  index_to_dns_zone_resolved_vips_map_.clear();
  vip_to_node_feasibility_map_.clear();
  view_pool_lowercase_name_map_.clear();
  vumo_metadata_view_pool_id_2_vumo_view_pool_map_.clear();
  domain_id_map_.clear();
  vault_view_pool_id_to_domain_id_map_.clear();
  qos_context_2_principal_id_map_.clear();
  qos_principal_name_2_id_map_.clear();
  qos_principal_name_map_.clear();
  remote_cluster_name_map_.clear();
  remote_cluster_id_map_.clear();
  active_directory_lowercase_dns_name_map_.clear();
  tenant_2_ad_domain_names_map_.clear();
  tenant_2_ldap_provider_ids_map_.clear();
  tenant_2_network_realm_id_map_.clear();
  keystone_config_id_map_.clear();
  tenant_2_swift_config_map_.clear();
  proxy_server_name_map_.clear();
  proxy_type_2_proxy_servers_map_.clear();

  // Lives for one build and is shared by the node, VLAN and VIP steps, so an address used for two
  // purposes is found even when the uses are in different parts of the record.
  std::unordered_set<std::string> global_ip_set;
  IndexTopology(&global_ip_set);
  // A step that meets a broken rule returns with its maps half filled, so no later step may read
  // them.
  if (broken_) return;
  IndexTiersVaultsAndDisks();
  if (broken_) return;
  IndexDowntierTargets();
  if (broken_) return;
  IndexPrimaryInterface();
  if (broken_) return;
  IndexVlans(&global_ip_set);
  if (broken_) return;
  IndexVips(&global_ip_set);
  if (broken_) return;
  CheckSubnets();
  if (broken_) return;
  IndexViewPools();
  if (broken_) return;
  IndexCloudDomains();
  if (broken_) return;
  IndexServices();
}

// Indexes racks, chassis and partitions before the nodes, because a node's chassis, partition and
// sub-partition ids are checked against them.
void ClusterConfig::IndexTopology(std::unordered_set<std::string>* global_ip_set) {
  const ClusterConfigProto& config = *cluster_config_proto_;
  for (int xx = 0; xx < config.rack_vec_size(); ++xx) {
    CC_RULE(rack_id_map_.emplace(cluster_config_proto_->rack_vec(xx).id(),
                                 &cluster_config_proto_->rack_vec(xx)).second);
  }
  for (int xx = 0; xx < config.chassis_vec_size(); ++xx) {
    CC_RULE(chassis_id_map_.emplace(cluster_config_proto_->chassis_vec(xx).id(),
                                    &cluster_config_proto_->chassis_vec(xx)).second);
  }
  // Sub-partition ids must be unique across the cluster, not just within a partition, since this
  // map goes from the bare id to one parent.
  std::map<int64_t, int64_t> sub_partition_parent_map;
  for (const ClusterPartition& partition_ref : config.cluster_partition_vec()) {
    const ClusterPartition* partition = &partition_ref;
    CC_RULE(cluster_partition_name_map_.emplace(partition->name(), partition).second);
    CC_RULE(cluster_partition_id_map_.emplace(partition->id(), partition).second);
    for (const auto& sub_partition : partition->cluster_sub_partition_vec()) {
      CC_RULE(sub_partition_parent_map.emplace(sub_partition.id(), partition->id()).second);
    }
  }

  for (const Node& node_ref : config.node_vec()) {
    const Node* node = &node_ref;
    CC_RULE(node_id_map_.emplace(node->id(), node).second);
    // The constituent ids are optional. An unset one reads as the field's default, so indexing it
    // would make two nodes without an id look like duplicates.
    if (node->has_marvend_constituent_id()) {
      CC_RULE(marvend_constituent_id_map_.emplace(node->marvend_constituent_id(), node).second);
    }
    if (node->has_marvend_proxy_constituent_id()) {
      CC_RULE(marvend_proxy_constituent_id_map_
                  .emplace(node->marvend_proxy_constituent_id(), node)
                  .second);
    }
    if (node->has_storage_proxy_constituent_id()) {
      CC_RULE(storage_proxy_constituent_id_map_
                  .emplace(node->storage_proxy_constituent_id(), node)
                  .second);
    }
    if (node->has_brevast_constituent_id()) {
      CC_RULE(brevast_constituent_id_map_.emplace(node->brevast_constituent_id(), node).second);
    }
    if (node->has_cluster_partition_id()) {
      CC_RULE(cluster_partition_id_map_.count(node->cluster_partition_id()));
      // IndexVips later uses this set as the nodes on which the partition's VIPs can be placed.
      nodes_per_partition_map_[node->cluster_partition_id()].insert(node->id());
    }
    if (node->has_hostname()) {
      CC_RULE(node_hostname_map_.emplace(node->id(), node->hostname()).second);
    }
    if (node->has_chassis_id()) {
      const int64_t chassis_id = node->chassis_id();
      CC_RULE(chassis_id_map_.count(chassis_id))
          << "Node with id " << node->id() << " belongs to a chassis " << chassis_id
          << " that doesn't exist.";
      // A node in a chassis but without a hostname gets a derived one. A node with neither stays
      // out of node_hostname_map_.
      if (!node->has_hostname()) {
        const uint32_t slot_number = node->has_slot_number() ? node->slot_number() : 1;
        // Tested here because GetDefaultNodeHostname ends the process on an empty serial, which
        // would also end a validation run.
        if (GetChassisSerial(chassis_id).empty()) {
          ReportBrokenRule("Check failed: !chassis_serial.empty() Chassis serial is not found for " +
                           std::to_string(chassis_id));
          return;
        }
        const std::string default_hostname = GetDefaultNodeHostname(chassis_id, slot_number);
        CC_RULE(node_hostname_map_.emplace(node->id(), default_hostname).second);
      }
    }
    // A sub-partition must exist and belong to the node's own partition: a node in partition 3
    // that names a sub-partition of partition 2 breaks the rule. Its existence is tested first so
    // that the [] lookup below cannot add an empty parent.
    if (node->has_cluster_sub_partition_id()) {
      const int64_t sub_partition = node->cluster_sub_partition_id();
      CC_RULE(sub_partition_parent_map.count(sub_partition));
      CC_RULE(node->has_cluster_partition_id());
      const int64_t parent_of_sub_partition = sub_partition_parent_map[sub_partition];
      CC_RULE_CMP(parent_of_sub_partition, ==, node->cluster_partition_id());
      nodes_per_sub_partition_map_[sub_partition].insert(node->id());
    }
    IndexNodeAddresses(*node, global_ip_set);
    // IndexNodeAddresses returns nothing, so broken_ is the sign that it stopped early.
    if (broken_) return;
  }
}

void ClusterConfig::IndexNodeAddresses(const Node& node,
                                       std::unordered_set<std::string>* global_ip_set_ptr) {
  std::unordered_set<std::string>& global_ip_set = *global_ip_set_ptr;
  if (IsMarkedForRemovalWithReason(node.removal_state(), RemovalState::Reason::kUserRemoveDownNode) &&
      node.ip() == "0.0.0.0") {
    return;
  }
  std::string node_ip;
  if (node.has_ip()) {
    node_ip = CanonicalIp(node.ip());
    if (broken_) return;
    global_ip_set.insert(node_ip);
    cluster_ip_set_.insert(node_ip);
  }
  if (node.has_ipmi_ip()) {
    const std::string ip_str = CanonicalIp(node.ipmi_ip());
    if (broken_) return;
    // The IPMI address has to be unique in the cluster, but it is not entered in cluster_ip_set_.
    CC_RULE(global_ip_set.emplace(ip_str).second)
        << "Node ipmi ip " << ip_str << " duplicated in global ip set.";
  }
  for (const auto& iface : node.node_interface_vec()) {
    for (const auto& ip_config : iface.ip_config_vec()) {
      if (!ip_config.has_ip()) continue;
      // Parsed here for the loopback test. CanonicalIp reports the same text if it does not parse,
      // so past the broken_ test below addr holds a value.
      const auto addr = net::Ip6Address::Parse(ip_config.ip());
      const std::string ip_str = CanonicalIp(ip_config.ip());
      if (broken_) return;
      // Loopback addresses recur from node to node, and an interface may list the node's own
      // address again; neither is a conflict.
      if (addr->IsLoopbackAddress() || ip_str == node_ip) continue;
      CC_RULE(global_ip_set.emplace(ip_str).second)
          << "Node secondary interface ip " << ip_str << " duplicated in global ip set.";
      cluster_ip_set_.insert(ip_str);
    }
  }
}

// Tiers and vaults come first because IndexDisk resolves a disk's tier and vault through their
// maps. The rules for disks reserved to one component come last because they need the disk types.
void ClusterConfig::IndexTiersVaultsAndDisks() {
  const ClusterConfigProto& config = *cluster_config_proto_;
  // Tier classes: the name holds "SSD" or "HDD", or is "CLOUD".
  for (int xx = 0; xx < config.storage_tier_vec_size(); ++xx) {
    const StorageTier* tier_ptr = &config.storage_tier_vec(xx);
    CC_RULE(storage_tier_map_.emplace(tier_ptr->name(), tier_ptr).second);
    CC_RULE(storage_index_2_tier_map_.emplace(xx, tier_ptr).second);
    CC_RULE(storage_tier_index_map_.emplace(tier_ptr->name(), xx).second);
    // Both counts start at 0 for each tier, so a tier without disks still has an entry. IndexDisk
    // increments these entries, and IndexServices uses their presence to tell whether a tier index
    // is valid.
    CC_RULE(storage_tier_2_num_disks_map_.emplace(tier_ptr->name(), 0).second);
    CC_RULE(storage_tier_index_2_num_disks_map_.emplace(xx, 0).second);
    const std::string& name = tier_ptr->name();
    // The order decides for a name that holds both words: it counts as SSD. CLOUD has to match in
    // full. A name that fits no class is only logged, and its disks end up with type kUnknown.
    if (name.find("SSD") != std::string::npos) {
      CC_RULE_TEXT(ssd_tier_index_set_.emplace(xx).second, "ssd_tier_index_set.emplace(xx).second");
    } else if (name.find("HDD") != std::string::npos) {
      CC_RULE_TEXT(hdd_tier_index_set_.emplace(xx).second, "hdd_tier_index_set.emplace(xx).second");
    } else if (name == "CLOUD") {
      CC_RULE_TEXT(cloud_tier_index_set_.emplace(xx).second,
                   "cloud_tier_index_set.emplace(xx).second");
    } else {
      LOG(ERROR) << "Unknown tier " << name;
    }
  }

  for (const Vault& vault : config.vault_vec()) {
    CC_RULE(vault_id_map_.emplace(vault.id(), &vault).second);
    CC_RULE(vault_name_map_.emplace(vault.name(), &vault).second);
    // Vaults without a uuid are left out, so several of them can exist without clashing on the
    // empty key.
    if (!vault.global_uuid().empty()) {
      CC_RULE(vault_uuid_map_.emplace(vault.global_uuid(), &vault).second);
    }
  }

  for (const ArchivalDomain& archival_domain : config.archival_domain_vec()) {
    auto domain_uid = std::make_shared<const UniversalIdProto>(archival_domain.domain_uid());
    CC_RULE(archival_domain_uid_map_.emplace(std::move(domain_uid), &archival_domain).second);
  }

  // Ties each vault to a single tier before the disks are indexed. A disk that names a vault must
  // find both the vault and its own tier in the record.
  for (const Disk& disk : config.disk_vec()) {
    if (!disk.access_method().has_vault_id()) continue;
    const int64_t vault_id = disk.access_method().vault_id();
    CC_RULE(vault_id_map_.find(vault_id) != vault_id_map_.end())
        << "Vault " << vault_id << " not found for disk " << disk.id();
    auto siter = storage_tier_map_.find(disk.tier());
    CC_RULE(siter != storage_tier_map_.end())
        << "Tier " << disk.tier() << " not found for disk " << disk.id();
    const StorageTier* tier = siter->second;
    // emplace keeps the tier of the first disk, and later disks of the vault must agree with it:
    // one disk in CLOUD and another in an HDD tier break the rule. Comparing pointers is enough,
    // because a tier name has one entry.
    auto [viter, inserted] = vault_id_2_storage_tier_map_.emplace(vault_id, tier);
    CC_RULE(viter->second == tier) << "Vault " << vault_id << " belongs to multiple tiers: "
                                   << disk.tier() << " and " << viter->second->name();
  }

  // A repeated id keeps the first entry.
  for (const KMSConfig& kms : config.kms_server_vec()) kms_id_map_.emplace(kms.id(), &kms);

  // Goes by position because disk_id_vec_index_map_ records where the disk stands in disk_vec.
  for (int xx = 0; xx < config.disk_vec_size(); ++xx) {
    IndexDisk(xx);
    if (broken_) return;
  }

  // Runs after the whole disk loop, since GetDiskType reads what IndexDisk fills. A disk set aside
  // for kVendrel must be an SSD, and one set aside for kChunkRepo must be mounted over NFS.
  for (const auto& [disk_id, disk] : disk_id_map_) {
    if (disk->disk_exclusive_for_component() == Disk::kVendrel) {
      CC_RULE(GetDiskType(disk->id()) == DiskType::kSSD);
    } else if (disk->disk_exclusive_for_component() == Disk::kChunkRepo) {
      CC_RULE_TEXT(disk->access_method().mount_protocol() ==
                       static_cast<int32_t>(Disk::AccessMethod::kNFS),
                   "disk->access_method().mount_protocol() == "
                   "static_cast<int32>(ClusterConfigProto::Disk::AccessMethod::kNFS)");
    }
  }
}

// Enters one disk, given by its position, into the disk, tier, node and reservation maps. The
// tiers, vaults and nodes must already be indexed, because the disk's references are resolved
// against them.
void ClusterConfig::IndexDisk(int xx) {
  const ClusterConfigProto& config = *cluster_config_proto_;
  const Disk* disk_ptr = &config.disk_vec(xx);
  const int64_t disk_id = disk_ptr->id();
  CC_RULE(disk_id_map_.emplace(disk_id, disk_ptr).second);
  CC_RULE(disk_id_vec_index_map_.emplace(disk_id, xx).second);

  auto storage_index_iter = storage_tier_index_map_.find(disk_ptr->tier());
  CC_RULE(storage_index_iter != storage_tier_index_map_.end())
      << "disk:\n" << RedactedShortDebugString(*disk_ptr) << "cluster_config\n"
      << RedactedShortDebugString(config);
  const int tier_index = storage_index_iter->second;
  disk_id_2_storage_tier_index_map_.emplace(disk_id, tier_index);

  DiskType disk_type = DiskType::kUnknown;
  if (ssd_tier_index_set_.count(tier_index)) {
    disk_type = DiskType::kSSD;
  } else if (hdd_tier_index_set_.count(tier_index)) {
    disk_type = DiskType::kHDD;
  } else if (cloud_tier_index_set_.count(tier_index)) {
    disk_type = DiskType::kCloud;
  }
  // A disk in an unclassified tier gets no entry; GetDiskType answers kUnknown for a missing id,
  // so the result is the same. The rest of the indexing still runs for it.
  if (disk_type == DiskType::kUnknown) {
    LOG(ERROR) << "Encountered disk " << disk_id << " in unknown tier.";
  } else {
    CC_RULE(disk_id_2_type_map_.emplace(disk_id, disk_type).second);
  }

  const StorageTier& tier = config.storage_tier_vec(tier_index);
  const auto wal_location = disk_ptr->current_chunk_repository_wal_location();
  // Goes by where the WAL is now, not by the desired location, so a disk in migration keeps its
  // present role.
  const bool wal_disk = wal_location == Disk::kDisk || wal_location == Disk::kVendrelWAL ||
                        wal_location == Disk::kVendrelTable;
  // Reachability from all nodes is recorded just for WAL disks, and a flag on either the tier or
  // the disk is enough.
  const bool all_nodes_reachable =
      wal_disk && (tier.all_nodes_reachable() || disk_ptr->all_nodes_reachable());
  bool self_fault_tolerant = tier.self_fault_tolerant() || disk_ptr->self_fault_tolerant();
  // For a cloud disk with a vault, a setting on the vault replaces the value from tier and disk,
  // and can turn true into false as well as the reverse. A vault that leaves it unset keeps that
  // value.
  if (disk_type == DiskType::kCloud && disk_ptr->access_method().has_vault_id()) {
    const int64_t vault_id = disk_ptr->access_method().vault_id();
    auto viter = vault_id_map_.find(vault_id);
    if (viter == vault_id_map_.end()) {
      LOG(ERROR) << "Disk " << disk_id << " vault id " << vault_id << " not found.";
      LOG(ERROR) << "Disk " << disk_id << " has unknown vault " << vault_id;
    } else {
      const Vault* vault = viter->second;
      VLOG(2) << "Disk " << disk_id << " with vault " << vault_id
              << " has self fault tolerant: " << vault->has_self_fault_tolerant()
              << ", val: " << vault->self_fault_tolerant();
      if (vault->has_self_fault_tolerant()) {
        self_fault_tolerant = vault->self_fault_tolerant();
      } else {
        LOG(ERROR) << "Disk " << disk_id << " has unknown vault " << vault_id;
      }
    }
  }
  // The three sets are nested: a self fault tolerant disk is entered only if it is reachable from
  // all nodes, and that only if it is a WAL disk. A fault tolerant disk without a WAL is in none
  // of them.
  if (wal_disk) wal_disk_id_set_.insert(disk_id);
  if (all_nodes_reachable) {
    all_nodes_reachable_disk_id_set_.insert(disk_id);
    if (self_fault_tolerant) self_fault_tolerant_disk_id_set_.insert(disk_id);
  }

  auto storage_tier_num_disk_iter = storage_tier_2_num_disks_map_.find(disk_ptr->tier());
  CC_RULE(storage_tier_num_disk_iter != storage_tier_2_num_disks_map_.end());
  // IndexDowntierTargets reads these counts to find tiers that hold disks, so it must run after
  // the last disk.
  ++storage_tier_num_disk_iter->second;
  auto storage_tier_index_num_disks_iter = storage_tier_index_2_num_disks_map_.find(tier_index);
  CC_RULE(storage_tier_index_num_disks_iter != storage_tier_index_2_num_disks_map_.end());
  ++storage_tier_index_num_disks_iter->second;

  // A disk with a mount path is a disk of a node: it must name that node and must not name a vault
  // as well.
  if (disk_ptr->access_method().has_mount_path()) {
    CC_RULE(!disk_ptr->access_method().has_vault_id()) << RedactedShortDebugString(*disk_ptr);
    CC_RULE(disk_ptr->has_current_node_id()) << RedactedShortDebugString(*disk_ptr);
  }

  if (disk_ptr->has_current_node_id()) {
    auto niter = node_id_map_.find(disk_ptr->current_node_id());
    CC_RULE(niter != node_id_map_.end())
        << "Disk with id " << disk_id << " belongs to a node " << disk_ptr->current_node_id()
        << " that doesn't exist.";
    node_id_2_disks_map_[niter->first].push_back(disk_ptr);
    disk_id_2_node_map_.emplace(disk_id, niter->second);
    // Serials on virtual nodes are not indexed, so equal ones there do not clash.
    if (disk_ptr->has_serial_number() && !IsVirtualNode(niter->first)) {
      auto siter = disk_serial_number_map_.find(disk_ptr->serial_number());
      // An earlier disk that is to be avoided gives up its serial number to the later entry. If
      // the earlier disk is still in use, the emplace below fails and the duplicate is reported.
      if (siter != disk_serial_number_map_.end() &&
          ShouldAvoidAccessEntity(siter->second->removal_state())) {
        siter->second = disk_ptr;
      } else {
        CC_RULE(disk_serial_number_map_
                    .emplace(disk_ptr->serial_number(), disk_ptr)
                    .second)
            << RedactedShortDebugString(*disk_ptr);
      }
    }
  } else {
    // Having no node is allowed and only logged; such a disk is absent from both node maps.
    LOG(WARNING) << "Disk " << disk_id << " does not have current_node_id set: "
                 << RedactedShortDebugString(*disk_ptr);
  }

  std::unordered_set<int> reserving_components;
  // Summed wide so that absurd reservations cannot wrap below the capacity.
  __int128 total_reserved_capacity_bytes = 0;
  for (const auto& reservation : disk_ptr->reservation_vec()) {
    // A component may reserve space on a disk once; a second entry for it breaks the rule instead
    // of being added up.
    CC_RULE(reserving_components.emplace(reservation.component()).second);
    total_reserved_capacity_bytes += reservation.reserved_bytes();
    // A single near-full reservation on one disk sets the flag for the whole cluster.
    if (reservation.component() == Disk::kVendrel && reservation.near_full()) {
      vendrel_near_full_ = true;
    }
    if (reservation.component() == Disk::kUnknown) {
      node_id_2_reserved_disks_map_[disk_ptr->current_node_id()].push_back(disk_ptr);
    }
  }
  // The values are streamed by hand because __int128 has no stream operator, which rules out
  // CC_RULE_CMP. Reserving the full capacity is allowed: with 100 usable, 60 + 40 passes and 60 +
  // 41 breaks the rule.
  CC_RULE_TEXT(total_reserved_capacity_bytes <= disk_ptr->usable_capacity_bytes(),
               "total_reserved_capacity_bytes <= disk_ptr->usable_capacity_bytes()")
      << "(" << static_cast<int64_t>(total_reserved_capacity_bytes) << " vs. "
      << disk_ptr->usable_capacity_bytes() << ") ";
}

// Gives each tier a target for moving data down: the configured one, or else the next tier in
// record order that holds disks. With SSD (3 disks), HDD (0) and CLOUD (2), SSD goes to CLOUD and
// CLOUD gets an empty name, which means no target.
void ClusterConfig::IndexDowntierTargets() {
  const ClusterConfigProto& config = *cluster_config_proto_;
  for (int ii = 0; ii < config.storage_tier_vec_size(); ++ii) {
    const StorageTier* tier_ptr = &config.storage_tier_vec(ii);
    if (tier_ptr->has_downtier_target_tier()) {
      // Must come before the count check, whose [] lookup would add an entry for an unknown tier
      // name.
      CC_RULE(storage_tier_map_.find(tier_ptr->downtier_target_tier()) != storage_tier_map_.end())
          << "Downtier target " << tier_ptr->downtier_target_tier()
          << " not present in storage_tier_vec.";
      CC_RULE_CMP(storage_tier_2_num_disks_map_[tier_ptr->downtier_target_tier()], >, 0)
          << "Downtier target " << tier_ptr->downtier_target_tier() << " has no disks in it.";
      CC_RULE(storage_tier_2_downtier_target_tier_map_
                  .emplace(tier_ptr->name(), tier_ptr->downtier_target_tier())
                  .second);
      continue;
    }
    std::string target_tier_name;
    for (int jj = ii + 1; jj < config.storage_tier_vec_size(); ++jj) {
      if (storage_tier_index_2_num_disks_map_[jj] > 0) {
        target_tier_name = config.storage_tier_vec(jj).name();
        break;
      }
    }
    CC_RULE(storage_tier_2_downtier_target_tier_map_
                .emplace(tier_ptr->name(), target_tier_name)
                .second);
  }
}

// Holds the replacement for the node lookup. The function object is allocated once and not
// destroyed, so it can still be used while other statics are torn down at exit.
std::function<std::string()>& PrimaryInterfaceNameSource() {
  static auto* source = new std::function<std::string()>();
  return *source;
}

// Passing an empty function brings back the real lookup, because PrimaryInterfaceNameFromNode
// tests the source before calling it.
void ClusterConfig::SetPrimaryInterfaceNameSourceForTesting(std::function<std::string()> source) {
  PrimaryInterfaceNameSource() = std::move(source);
}

namespace {

std::string PrimaryInterfaceNameFromNode() {
  const auto& source = PrimaryInterfaceNameSource();
  return source ? source() : tolvane::Utils::GetPrimaryInterfaceNameFromProductHelper();
}

std::string AsciiLower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 127 become where char is signed.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace

std::string ClusterConfig::PrimaryInterfaceNameFromHelper() { return PrimaryInterfaceNameFromNode(); }

// Returns the full name with its VLAN tag when the record gave one; otherwise it asks the node
// again on each call.
std::string ClusterConfig::PrimaryInterfaceName() const {
  return primary_iface_full_name_.empty() ? PrimaryInterfaceNameFromNode()
                                          : primary_iface_full_name_;
}

// Splits a name at its first dot into base and VLAN tag: bond0.100 gives bond0 and 100. Without a
// dot the whole name is the base and the tag keeps its earlier value. If nothing stands before the
// dot, the full text is kept as the name.
void ClusterConfig::SetPrimaryInterfaceName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) {
    primary_iface_name_ = name;
    return;
  }
  // A tag that is no number is a broken rule rather than an exception
  // escaping the build.
  const std::string tag = name.substr(dot + 1);
  int32_t vlan_id = 0;
  const char* end = tag.data() + tag.size();
  auto [ptr, ec] = std::from_chars(tag.data(), end, vlan_id);
  // from_chars stops at the first character that cannot belong to the number, so text after
  // leading digits is ignored. Text without leading digits, or a value too large for int32, is
  // reported.
  if (ec != std::errc() || ptr == tag.data()) {
    ReportBrokenRule("Check failed: primary interface VLAN tag is a number " + name);
    return;
  }
  primary_iface_vlan_id_ = vlan_id;
  const std::string base = name.substr(0, dot);
  primary_iface_name_ = base.empty() ? name : base;
}

// Looks for the interface with the primary role on the current node's record, then falls back to
// lo in test mode or to asking the node. It does nothing when a name is already known, so the
// first answer stays.
void ClusterConfig::set_primary_iface_info_from_cluster_config() {
  if (!primary_iface_name_.empty()) return;
  auto iter = node_id_map_.find(current_node_id_);
  if (iter == node_id_map_.end()) {
    LOG(ERROR) << "Node is not found from cluster config. Node Id: " << current_node_id_;
    if (IsClusterConfigInTestMode()) {
      primary_iface_name_ = primary_iface_full_name_ = "lo";
      LOG(INFO) << "Set primary iface to lo in test mode.";
    }
    return;
  }
  std::string name;
  bool found = false;
  for (const auto& iface : iter->second->node_interface_vec()) {
    if (iface.interface_role() == ClusterConfigProto::kInterfaceRolePrimary) {
      name = iface.interface_name();
      found = true;
      break;
    }
  }
  if (!found) {
    LOG(INFO) << "Not found primary interface from cluster config.";
    if (IsClusterConfigInTestMode()) {
      primary_iface_name_ = primary_iface_full_name_ = "lo";
      LOG(INFO) << "Set primary iface to lo in test mode.";
    } else if (!validate_only_) {
      // A validation run skips this question and leaves the name empty.
      name = PrimaryInterfaceNameFromNode();
    }
  }
  if (!name.empty()) {
    // The full name is kept beside the split one: the subnet lookup matches either, while VLAN
    // names are built on the base alone.
    primary_iface_full_name_ = name;
    SetPrimaryInterfaceName(name);
  }
  LOG(INFO) << "Primary interface is " << primary_iface_full_name_ << "Primary interface base is "
            << primary_iface_name_ << ". Primary vlan id is " << primary_iface_vlan_id_;
}

// A primary interface is required only when the record has VLANs, because IndexVlans uses it as
// the base name for those that name no interface. Without VLANs an empty name is accepted.
void ClusterConfig::IndexPrimaryInterface() {
  set_primary_iface_info_from_cluster_config();
  if (broken_) return;
  if (cluster_config_proto_->cluster_network_vec_size() == 0 ||
      FLAGS_config_skip_primary_interface_check || !primary_iface_name_.empty()) {
    return;
  }
  // A validation run has no node to ask; the VLAN names then use the
  // interfaces the record gives.
  if (validate_only_) return;
  // Reached when the step above found no name, for instance because this node is not in the record
  // outside test mode. Base and tag are set, but primary_iface_full_name_ stays empty, so
  // PrimaryInterfaceName goes on asking the node.
  const std::string name = PrimaryInterfaceNameFromNode();
  if (name.empty()) {
    ReportBrokenRule("No Primary Interface defined");
    return;
  }
  SetPrimaryInterfaceName(name);
}

void ClusterConfig::IndexVlans(std::unordered_set<std::string>* global_ip_set_ptr) {
  std::unordered_set<std::string>& global_ip_set = *global_ip_set_ptr;
  for (const Vlan& vlan_ref : cluster_config_proto_->cluster_network_vec()) {
    const Vlan* vlan = &vlan_ref;
    std::string vlan_iface_name;
    // An interface group names the VLAN directly. Otherwise the name is the interface and the tag:
    // with no interface given, bond0 as primary and tag 100, it is bond0.100. Two VLANs that
    // arrive at the same name break the rule below.
    if (vlan->has_interface_group()) {
      vlan_iface_name = vlan->interface_group();
    } else {
      vlan_iface_name =
          (vlan->interface_name().empty() ? primary_iface_name_ : vlan->interface_name()) + "." +
          std::to_string(vlan->vlan_tag());
    }
    CC_RULE(vlan_name_map_.emplace(vlan_iface_name, vlan).second);
    // A VLAN that belongs to a tenant is kept under that tenant and does not enter the list for
    // all tenants, even if its all_tenant_access is set.
    if (vlan->has_tenant_id()) {
      tenant_2_vlan_iface_names_map_[vlan->tenant_id()].insert(vlan_iface_name);
    } else if (vlan->all_tenant_access()) {
      all_tenant_access_vlan_vec_.push_back(vlan);
    }
    for (const std::string& vlan_ip : vlan->ip_vec()) {
      const std::string vlan_ip_str = CanonicalIp(vlan_ip);
      if (broken_) return;
      CC_RULE(vlan_ip_to_vlan_map_.emplace(vlan_ip_str, vlan).second);
      CC_RULE(global_ip_set.emplace(vlan_ip).second)
          << "Vlan ip " << vlan_ip_str << " duplicated in global ip set.";
      cluster_ip_set_.insert(vlan_ip_str);
    }
    int zone_index = 0;
    for (const auto& [zone_name, zone_config] : vlan->zone_name_to_zone_config()) {
      if (zone_config.resolved_vip_vec().empty()) continue;
      for (const std::string& vip : zone_config.resolved_vip_vec()) {
        const std::string vip_str = CanonicalIp(vip);
        if (broken_) return;
        dns_zone_resolved_vip_2_index_map_[vip_str] = zone_index;
        index_to_dns_zone_resolved_vips_map_[zone_index].push_back(vip_str);
      }
      ++zone_index;
    }
  }
}

// Enters one VIP with the nodes that may carry it. The VIP must be new among the VIPs and also
// among the addresses collected so far. emplace_text lets the partition and sub-partition callers
// each report their own expression.
void ClusterConfig::IndexVip(const std::string& vip, const std::set<int64_t>& feasible_nodes,
                             const char* emplace_text,
                             std::unordered_set<std::string>* global_ip_set) {
  const std::string vip_str = CanonicalIp(vip);
  if (broken_) return;
  CC_RULE_TEXT(vip_to_node_feasibility_map_.emplace(vip_str, feasible_nodes).second, emplace_text)
      << "Vip " << vip_str << " is listed multiple times.";
  CC_RULE_TEXT(global_ip_set->emplace(vip).second, "global_ip_set.emplace(vip).second")
      << "Vip " << vip << " duplicated in global ip set.";
  cluster_ip_set_.insert(vip_str);
}

void ClusterConfig::IndexVips(std::unordered_set<std::string>* global_ip_set) {
  for (const ClusterPartition& partition : cluster_config_proto_->cluster_partition_vec()) {
    for (const std::string& vip : partition.virtual_ip_vec()) {
      // The [] lookup gives an empty set for a partition without nodes, so its VIPs are still
      // indexed and checked, with no node to place them on.
      IndexVip(vip, nodes_per_partition_map_[partition.id()],
               "vip_to_node_feasibility_map_.emplace( vip_str, "
               "nodes_per_partition_map_[partition.id()]).second",
               global_ip_set);
      if (broken_) return;
    }
    for (const auto& sub_partition : partition.cluster_sub_partition_vec()) {
      for (const std::string& vip : sub_partition.virtual_ip_vec()) {
        IndexVip(vip, nodes_per_sub_partition_map_[sub_partition.id()],
                 "vip_to_node_feasibility_map_.emplace( vip_str, "
                 "nodes_per_sub_partition_map_[sub_partition.id()]).second",
                 global_ip_set);
        if (broken_) return;
      }
    }
    for (const std::string& vlan_ip : partition.vlan_ip_vec()) {
      const std::string vlan_ip_str = CanonicalIp(vlan_ip);
      if (broken_) return;
      // The partition's VLAN addresses must appear in a VLAN of the record, which is why
      // IndexVlans has to run before this step.
      auto iter = vlan_ip_to_vlan_map_.find(vlan_ip_str);
      CC_RULE(iter != vlan_ip_to_vlan_map_.end())
          << "Vlan ip: " << vlan_ip_str << " is not associated to a vlan.";
    }
  }
}

// Checks VIPs against the primary subnet, and VLAN addresses against the subnets of their own
// VLAN, where one match is enough. A VLAN that lists addresses but no subnet breaks the rule.
void ClusterConfig::CheckSubnets() {
  // The primary subnet is looked up only when there are VIPs, so a record without them needs none.
  if (!vip_to_node_feasibility_map_.empty()) {
    const Subnet subnet = GetPrimaryInterfaceSubnet();
    for (const auto& entry : vip_to_node_feasibility_map_) {
      CC_RULE(net::IsIpBelongsToSubnet(entry.first, subnet.ip(), subnet.netmask_ip4(),
                                       subnet.netmask_bits()))
          << "Ip " << entry.first << " doesn't belong to cluster subnet.";
    }
  }
  for (const auto& [name, vlan] : vlan_name_map_) {
    const std::vector<Subnet> subnets = GetVlanSubnets(vlan);
    for (const std::string& ip : vlan->ip_vec()) {
      bool ipBelongsToSubnet = false;
      for (const Subnet& subnet : subnets) {
        if (net::IsIpBelongsToSubnet(ip, subnet.ip(), subnet.netmask_ip4(),
                                     subnet.netmask_bits())) {
          ipBelongsToSubnet = true;
          break;
        }
      }
      CC_RULE(ipBelongsToSubnet) << "Ip " << ip << " doesn't belong to any subnet in VLAN.";
    }
  }
}

// Indexes the view pools and checks their policies, noting on the way whether one of them asks for
// chassis or rack tolerance. The node and chassis records are then checked once, after the loop.
void ClusterConfig::IndexViewPools() {
  bool chassis_required = false;
  bool rack_required = false;
  const int32_t min_brick_size = std::max<int32_t>(FLAGS_config_min_blob_brick_size, 0);
  const int32_t max_brick_size = std::max<int32_t>(FLAGS_config_max_blob_brick_size, 0);
  for (const ViewPool& view_pool_ref : cluster_config_proto_->view_pool_vec()) {
    const ViewPool* view_pool = &view_pool_ref;
    CC_RULE(view_pool_name_map_.emplace(view_pool->name(), view_pool).second)
        << RedactedShortDebugString(*view_pool);
    CC_RULE(view_pool_id_map_.emplace(view_pool->id(), view_pool).second)
        << RedactedShortDebugString(*view_pool);
    // Names that differ only in case are logged and not refused. With Backup and then backup, both
    // are in the exact-name map, but the lower-case key leads to the first.
    if (!view_pool_lowercase_name_map_.emplace(AsciiLower(view_pool->name()), view_pool).second) {
      LOG(ERROR) << "ViewPool names not unique when converted to lower case: "
                 << view_pool->name();
    }
    // A down-waterfall percentage is accepted only together with a hard limit in the physical
    // quota.
    CC_RULE(!view_pool->has_down_waterfall_threshold_pct() ||
            (view_pool->has_physical_quota() &&
             view_pool->physical_quota().has_hard_limit_bytes()));
    const auto& storage_policy = view_pool->storage_policy();
    CC_RULE_CMP(storage_policy.replica_count(), >, 0);
    if (storage_policy.has_ec_info()) {
      CC_RULE_CMP(storage_policy.ec_info().num_data_stripes(), >, 0);
      CC_RULE_CMP(storage_policy.ec_info().num_coded_stripes(), >, 0);
    }
    const auto level = storage_policy.fault_tolerance().level();
    if (level == ClusterConfigProto::FaultToleranceStrictness::kDataCenter) {
      ReportBrokenRule("Fault tolerance level of kDataCenter is not supported. Requested by view "
                       "pool " + view_pool->name());
      return;
    }
    if (level == ClusterConfigProto::FaultToleranceStrictness::kChassis) chassis_required = true;
    if (level == ClusterConfigProto::FaultToleranceStrictness::kRack) {
      // Rack tolerance needs chassis data too, because a node leads to its rack only through its
      // chassis.
      chassis_required = rack_required = true;
    }
    if (!CheckStoragePolicy(*view_pool, min_brick_size, max_brick_size)) return;
    for (const auto& aux_view_pool_info : view_pool->aux_view_pool_vec()) {
      if (aux_view_pool_info.type() != ViewPool::AuxiliaryViewPoolInfo::kMetadataViewPool) {
        continue;
      }
      // A metadata view pool may belong to one owner; if a second view pool lists it, the rule
      // breaks.
      CC_RULE_TEXT(vumo_metadata_view_pool_id_2_vumo_view_pool_map_
                       .emplace(aux_view_pool_info.view_pool_id(), view_pool)
                       .second,
                   "vumo_metadata_view_pool_id_2_vumo_view_pool_map_ "
                   ".emplace(aux_view_pool_info.view_pool_id(), view_pool) .second");
    }
  }
  CheckFaultToleranceDomains(chassis_required, rack_required);
}

// Turns the void rule checks into a yes or no answer. The CC_RULE macros return no value, so
// success is read from the state: neither broken_ nor the number of recorded rules may have
// changed during the call.
bool ClusterConfig::CheckStoragePolicy(const ViewPool& view_pool, int32_t min_brick_size,
                                       int32_t max_brick_size) {
  const size_t broken_before = broken_rules_.size();
  const bool was_broken = broken_;
  CheckStoragePolicyRules(view_pool, min_brick_size, max_brick_size);
  return broken_ == was_broken && broken_rules_.size() == broken_before;
}

void ClusterConfig::CheckStoragePolicyRules(const ViewPool& view_pool, int32_t min_brick_size,
                                            int32_t max_brick_size) {
  const auto& storage_policy = view_pool.storage_policy();
  // The factor must be below the replica count: three replicas allow 0 to 2. With erasure coding
  // it is also capped by the coded stripes, less one for LRC, so 4 coded stripes allow 3 with LRC
  // and 4 otherwise. Both limits hold together.
  if (storage_policy.has_fault_tolerance_factor()) {
    CC_RULE_CMP(storage_policy.fault_tolerance_factor(), >=, 0);
    CC_RULE_CMP(storage_policy.fault_tolerance_factor(), <, storage_policy.replica_count());
    if (storage_policy.has_ec_info()) {
      const int32_t max_factor =
          storage_policy.ec_info().ec_algo() == ClusterConfigProto::StoragePolicy::ECInfo::LRC
              ? storage_policy.ec_info().num_coded_stripes() - 1
              : storage_policy.ec_info().num_coded_stripes();
      CC_RULE_TEXT(storage_policy.fault_tolerance_factor() <= max_factor,
                   "storage_policy.fault_tolerance_factor() <= (storage_policy.ec_info().ec_algo() "
                   "== ClusterConfigProto::StoragePolicy::ECInfo::LRC) ? "
                   "storage_policy.ec_info().num_coded_stripes() - 1 : "
                   "storage_policy.ec_info().num_coded_stripes()")
          << "(" << storage_policy.fault_tolerance_factor() << " vs. " << max_factor << ") ";
    }
  }
  // An empty threshold list is allowed; otherwise there must be one entry for each tier of the
  // cluster.
  if (storage_policy.down_waterfall_threshold_secs_size() > 0 &&
      !FLAGS_is_cluster_config_on_strelon) {
    // Multiplying by 1ULL makes the size unsigned, so the comparison with the map's size does not
    // mix signed and unsigned.
    CC_RULE_CMP(storage_policy.down_waterfall_threshold_secs_size() * 1ULL, ==,
                storage_tier_map_.size());
  }
  CC_RULE_CMP(storage_policy.min_dedup_chunk_size(), >, 0);
  CC_RULE_CMP(storage_policy.max_dedup_chunk_size(), >=, storage_policy.min_dedup_chunk_size());
  CC_RULE_CMP(storage_policy.non_dedup_chunk_size(), >, 0);
  CC_RULE_CMP(storage_policy.fixed_dedup_chunk_size(), >, 0);
  CC_RULE_CMP(max_brick_size, >=, min_brick_size);
  // A pending new brick size is held to the same rules as the current one.
  std::vector<int32_t> sizes = {view_pool.brick_size()};
  if (view_pool.has_updated_brick_size()) sizes.push_back(view_pool.updated_brick_size());
  for (const int32_t brick_size : sizes) {
    // A brick must be a power of two within the configured limits and no smaller than the largest
    // chunk size of the policy. With the default limits 1048576 (2^20) qualifies, while 786432 is
    // in range but is no power of two.
    CC_RULE_TEXT(IntMath::IsPowerOf2(static_cast<uint32_t>(brick_size)),
                 "IntMath::IsPowerOf2(brick_size)")
        << brick_size;
    CC_RULE_CMP(brick_size, >, 0);
    CC_RULE_CMP(brick_size, >=, min_brick_size);
    CC_RULE_CMP(brick_size, <=, max_brick_size);
    CC_RULE_CMP(brick_size, >=, storage_policy.max_dedup_chunk_size());
    CC_RULE_CMP(brick_size, >=, storage_policy.non_dedup_chunk_size());
    CC_RULE_CMP(brick_size, >=, storage_policy.fixed_dedup_chunk_size());
  }
}

// Checks the whole cluster and not just the nodes of the pool that asked: all nodes need a chassis
// for either level, and for rack tolerance all chassis need a rack, even those without nodes.
void ClusterConfig::CheckFaultToleranceDomains(bool chassis_required, bool rack_required) {
  if (chassis_required || rack_required) {
    for (const auto& iter : node_id_map_) {
      CC_RULE(iter.second->has_chassis_id())
          << "Fault tolerance level kChassis/kRack is required by view pool "
          << "but chassis id is not available for node: "
          << RedactedShortDebugString(*iter.second);
    }
  }
  if (rack_required) {
    for (const auto& iter : chassis_id_map_) {
      CC_RULE(iter.second->has_rack_id())
          << "Fault tolerance level kRack is required by view pool but "
          << "rack id is not available for chassis: " << RedactedShortDebugString(*iter.second);
    }
  }
}

void ClusterConfig::IndexCloudDomains() {
  for (const Vault& vault : cluster_config_proto_->vault_vec()) {
    // One tenant set is built for each vault and shared by its domains, so the list is not copied
    // for every domain.
    auto tenant_id_set = std::make_shared<const std::set<std::string>>(
        vault.tenant_id_vec().begin(), vault.tenant_id_vec().end());
    for (const auto& cloud_domain : vault.cloud_domain_vec()) {
      // Domains being removed are left out before the uniqueness checks, so an active domain can
      // take over their id or their place for a view pool.
      if (cloud_domain.has_removal_state() &&
          cloud_domain.removal_state().status() != RemovalState::kDontRemove) {
        continue;
      }
      CC_RULE_TEXT(domain_id_map_
                       .emplace(cloud_domain.domain_id(),
                                CloudDomain{&cloud_domain, vault.id(), tenant_id_set})
                       .second,
                   "domain_id_map_ .emplace(cloud_domain.domain_id(), CloudDomain{&cloud_domain, "
                   "vault.id(), tenant_id_set}) .second");
      // A domain without a read_write_mode counts as writable.
      const bool writable = !cloud_domain.has_read_write_mode() || cloud_domain.read_write_mode();
      if (!vault.is_remote_vault() && writable) {
        const int64_t view_pool_id = cloud_domain.view_pool_id();
        // A vault that is not remote may have one writable domain for each view pool, so the pair
        // leads to a single domain. Read-only domains and those of remote vaults are found through
        // domain_id_map_ alone.
        CC_RULE_TEXT(vault_view_pool_id_to_domain_id_map_
                         .emplace(std::pair<int64_t, int64_t>(vault.id(), view_pool_id),
                                  cloud_domain.domain_id())
                         .second,
                     "vault_view_pool_id_to_domain_id_map_.emplace( pair<int64, int64>(vault.id(), "
                     "view_pool_id), cloud_domain.domain_id()).second");
      }
    }
  }
}

// Indexes what depends on few other parts of the record: QoS, remote clusters, directory services,
// proxies and service states. The tier lists near the end need the tier maps.
void ClusterConfig::IndexServices() {
  const ClusterConfigProto& config = *cluster_config_proto_;
  for (const auto& mapping : config.qos_mapping_vec()) {
    CC_RULE(mapping.qos_context().has_type());
    CC_RULE(mapping.qos_context().has_priority());
    // The map compares contexts by value, so a later mapping for an equal context replaces the
    // earlier principal.
    qos_context_2_principal_id_map_[std::make_shared<const QoSContext>(mapping.qos_context())] =
        mapping.principal_id();
  }
  for (const auto& [principal_id, principal] : config.qos_principal_map()) {
    qos_principal_name_2_id_map_[principal.name()] = principal_id;
    qos_principal_name_map_[principal.name()] = &principal;
  }
  for (const RemoteCluster& entry : config.remote_cluster_vec()) {
    // A remote cluster needs some way to be reached: the strelon broker channel or at least one
    // proxy endpoint.
    CC_RULE(entry.use_strelon_broker_channel() || entry.proxy_endpt_vec_size() > 0)
        << "No proxy endpoint configured for remote cluster " << entry.name() << " "
        << entry.use_strelon_broker_channel();
    CC_RULE(remote_cluster_name_map_.emplace(entry.name(), &entry).second)
        << "Duplicate remote cluster name " << entry.name();
    if (entry.has_cluster_id()) {
      CC_RULE(remote_cluster_id_map_.emplace(entry.cluster_id(), &entry).second)
          << "Duplicate remote cluster id " << entry.cluster_id();
    }
  }
  if (config.has_active_directory_config()) {
    for (const auto& provider : config.active_directory_config().provider_vec()) {
      // Providers are keyed by lower-case domain name, so two whose names differ only in case
      // count as duplicates. A lookup has to use the lower-case form.
      const std::string lowercase_name = AsciiLower(provider.dns_domain_name());
      CC_RULE(active_directory_lowercase_dns_name_map_.emplace(lowercase_name, &provider).second)
          << "Duplicate active directory provider " << provider.dns_domain_name();
      for (const std::string& tenant : provider.tenant_id_vec()) {
        tenant_2_ad_domain_names_map_[tenant].insert(lowercase_name);
        tenant_2_network_realm_id_map_[tenant] = provider.network_realm_id();
      }
    }
  }
  if (config.has_ldap_config()) {
    for (const auto& provider : config.ldap_config().provider_vec()) {
      for (const std::string& tenant : provider.tenant_id_vec()) {
        tenant_2_ldap_provider_ids_map_[tenant].push_back(provider.id());
      }
    }
  }
  for (const KeystoneConfig& keystone_config_ref : config.keystone_config_vec()) {
    const KeystoneConfig* keystone_config = &keystone_config_ref;
    const int64_t keystone_config_id = keystone_config->id();
    CC_RULE(keystone_config_id_map_.emplace(keystone_config_id, keystone_config).second);
  }
  for (const SwiftConfig& swift_config_ref : config.swift_config_vec()) {
    const SwiftConfig* swift_config = &swift_config_ref;
    const std::string& tenant_id = swift_config->tenant_id();
    CC_RULE(tenant_2_swift_config_map_.emplace(tenant_id, swift_config).second);
  }
  for (const ProxyServerConfig& proxy_ref : config.proxy_server_vec()) {
    const ProxyServerConfig* proxy_server = &proxy_ref;
    CC_RULE(proxy_server_name_map_.emplace(proxy_server->name(), proxy_server).second)
        << "Duplicate proxy server name " << proxy_server->name();
    proxy_type_2_proxy_servers_map_[proxy_server->type()].push_back(proxy_server);
  }
  // A service may be listed once among the stopped and once among the restarting ones. The two
  // sets are separate, so being in both lists is accepted.
  std::unordered_set<int> stopped_services;
  for (const int service : config.bulletin_board().service_state().stopped_services_vec()) {
    CC_RULE(stopped_services.emplace(service).second)
        << "Service " << service << "duplicated in stopped service vec.";
  }
  std::unordered_set<int> restarting_services;
  for (const int service : config.bulletin_board().service_state().restart_services_vec()) {
    CC_RULE(restarting_services.emplace(service).second)
        << "Service " << service << "duplicated in restarting service vec.";
  }
  // Each tier has a count entry even without disks, so this is a test of the index range: with
  // three tiers 0 to 2 are valid.
  for (const int tier_index : config.random_storage_tier_vec()) {
    CC_RULE(storage_tier_index_2_num_disks_map_.count(tier_index))
        << "Invalid entry in random_storage_tier_vec";
  }
  for (const int tier_index : config.sequential_storage_tier_vec()) {
    CC_RULE(storage_tier_index_2_num_disks_map_.count(tier_index))
        << "Invalid entry in sequential_storage_tier_vec";
  }
  // When the apps mode is disabled the range stays empty, as BuildIndexes left it, even if the
  // record still holds one.
  if (config.has_calvix_config() &&
      config.calvix_config().apps_mode() != ClusterConfigProto::CalvixConfig::kDisabled) {
    calvix_system_services_ip_range_ =
        config.calvix_config().kubernetes_cluster_system_services_ip_range();
  }
}

// Hashes the same four fields that QoSContextEqual compares. A field added here but not there
// would give equal contexts different hashes and make lookups miss. The order of the combine calls
// affects the value.
size_t ClusterConfig::QoSContextHash::operator()(
    const std::shared_ptr<const QoSContext>& context) const {
  size_t hash = std::hash<int>()(context->type());
  auto combine = [&hash](size_t value) { hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2); };
  combine(std::hash<int>()(context->priority()));
  combine(std::hash<int64_t>()(context->view_pool_id()));
  combine(std::hash<int64_t>()(context->view_id()));
  return hash;
}

// Compares the contexts and not the pointers, so a freshly built context finds an entry made from
// the record. The pointers must not be null.
bool ClusterConfig::QoSContextEqual::operator()(const std::shared_ptr<const QoSContext>& a,
                                                const std::shared_ptr<const QoSContext>& b) const {
  return a->type() == b->type() && a->priority() == b->priority() &&
         a->view_pool_id() == b->view_pool_id() && a->view_id() == b->view_id();
}

// Returns the subnet of the first address of the wanted family. Empty and unparsable addresses are
// passed over, since this also answers calls outside the rule checks, and UnsetSubnet() stands for
// no match.
ClusterConfig::Subnet ClusterConfig::GetInterfaceSubnet(
    const ClusterConfigProto::NetworkInterface& iface, bool want_v6) {
  for (const auto& ip_config : iface.ip_config_vec()) {
    if (ip_config.ip().empty()) continue;
    const auto addr = net::Ip6Address::Parse(ip_config.ip());
    if (!addr) continue;
    if (addr->IsV6Address() == want_v6) return ip_config.subnet();
  }
  return UnsetSubnet();
}

// Tries three sources in order: the record's deprecated subnet, the node groups, and the current
// node's primary interface. CheckSubnets calls it during the build, so the node map and the
// interface name must be set by then. A null record ends the process.
ClusterConfig::Subnet ClusterConfig::GetPrimaryInterfaceSubnet() const {
  CHECK(cluster_config_proto_);
  const ClusterConfigProto& config = *cluster_config_proto_;
  if (config.has_deprecated_subnet()) return config.deprecated_subnet();
  // Once there are node groups their answer is final; if none fits this node, the interfaces are
  // not tried.
  if (config.network_config().node_group_vec_size() > 0) return GetPrimarySubnetFromNodeGroup();
  auto iter = node_id_map_.find(current_node_id_);
  if (iter == node_id_map_.end()) {
    LOG(ERROR) << "node_id_map not found for " << current_node_id_;
    return UnsetSubnet();
  }
  const bool want_v6 = IsClusterPreferenceV6();
  // The node is asked just when neither the record nor the build supplied a name, and once before
  // the loop instead of for each interface.
  const bool named = !primary_iface_full_name_.empty() || !primary_iface_name_.empty();
  const std::string helper_name = named ? "" : PrimaryInterfaceNameFromNode();
  for (const auto& iface : iter->second->node_interface_vec()) {
    const std::string& name = iface.interface_name();
    // Matches the full name or the base name, so with bond0.100 as primary an interface listed as
    // bond0 fits too. The first match in the node's list decides.
    if (named ? (name == primary_iface_full_name_ || name == primary_iface_name_)
              : name == helper_name) {
      return GetInterfaceSubnet(iface, want_v6);
    }
  }
  return UnsetSubnet();
}

// Uses the first zone group that has a primary subnet and lists the current node; other groups are
// passed over.
ClusterConfig::Subnet ClusterConfig::GetPrimarySubnetFromNodeGroup() const {
  for (const auto& group : cluster_config_proto_->network_config().node_group_vec()) {
    if (group.type() != kZone || !group.has_zone() || !group.zone().has_primary_subnet()) continue;
    if (std::find(group.node_ids().begin(), group.node_ids().end(), current_node_id_) ==
        group.node_ids().end()) {
      continue;
    }
    const auto& source = group.zone().primary_subnet();
    Subnet subnet;
    subnet.set_ip(source.ip());
    // The optional fields are copied only when set, so that their has_ tests on the result still
    // tell unset from a default value.
    if (source.has_netmask_ip4()) subnet.set_netmask_ip4(source.netmask_ip4());
    if (source.has_netmask_bits()) subnet.set_netmask_bits(source.netmask_bits());
    if (source.has_gateway()) subnet.set_gateway(source.gateway());
    return subnet;
  }
  return UnsetSubnet();
}

const ClusterConfig::ArchivalDomain* ClusterConfig::LookupArchivalDomain(
    const UniversalIdProto& domain_uid) const {
  // Looks up with a new key object, so it depends on the map comparing the ids behind the pointers
  // and not the pointers.
  auto iter = archival_domain_uid_map_.find(std::make_shared<const UniversalIdProto>(domain_uid));
  return iter == archival_domain_uid_map_.end() ? nullptr : iter->second;
}

bool ClusterConfig::IsClusterConfigInTestMode() const {
  return cluster_config_proto_ != nullptr && cluster_config_proto_->test_mode();
}

// -1 stands for an id not yet known. In test mode the first node of the record acts as the current
// one and is remembered; a test record without nodes gives -1. Otherwise the answer comes from the
// node itself.
int64_t ClusterConfig::GetCurrentNodeId() {
  if (current_node_id_ != -1) return current_node_id_;
  if (IsClusterConfigInTestMode()) {
    if (cluster_config_proto_->node_vec_size() == 0) return -1;
    current_node_id_ = cluster_config_proto_->node_vec(0).id();
    return current_node_id_;
  }
  return tolvane::Utils::GetCurrentNodeId();
}

// True when the entity is being removed and one of four reasons says that it cannot or should not
// be reached. An entity removed for another reason can still be read, so the result is false.
// kDontRemove overrides listed reasons.
bool ClusterConfig::ShouldAvoidAccessEntity(const RemovalState& removal_state) {
  if (removal_state.status() == RemovalState::kDontRemove) return false;
  for (const auto& reason : removal_state.reasons_vec()) {
    switch (reason.type()) {
      case RemovalState::Reason::kAutoHealthCheck:
      case RemovalState::Reason::kUserAvoidAccess:
      case RemovalState::Reason::kUserRemoveDownNode:
      case RemovalState::Reason::kMarvendDataUnavailable:
        return true;
      default:
        break;
    }
  }
  return false;
}

// Looks at the reasons alone; unlike ShouldAvoidAccessEntity it does not consult the status.
bool ClusterConfig::IsMarkedForRemovalWithReason(const RemovalState& removal_state,
                                                 RemovalState::Reason::Type reason) {
  for (const auto& entry : removal_state.reasons_vec()) {
    if (entry.type() == reason) return true;
  }
  return false;
}

// An empty result covers both an unknown chassis and one with an empty serial.
std::string ClusterConfig::GetChassisSerial(int64_t chassis_id) const {
  auto iter = chassis_id_map_.find(chassis_id);
  return iter == chassis_id_map_.end() ? "" : iter->second->serial();
}

// Joins cluster name, serial without colons and slot, in lower case: cluster Prod, serial AB:12
// and slot 2 give prod-ab12-node-2. The serial must not be empty, or the process ends, so
// IndexTopology tests it beforehand.
std::string ClusterConfig::GetDefaultNodeHostname(const int64_t& chassis_id,
                                                  const uint32_t& slot_number) const {
  std::string chassis_serial = GetChassisSerial(chassis_id);
  CHECK(!chassis_serial.empty()) << "Chassis serial is not found for " << chassis_id;
  std::erase(chassis_serial, ':');
  std::string name = cluster_config_proto_->cluster_name() + "-" + chassis_serial + "-node-" +
                     std::to_string(slot_number);
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return name;
}

bool ClusterConfig::IsSSDTier(const std::string& tier_name) {
  // The length test comes first because size() - 3 would wrap around for a shorter name and make
  // compare throw.
  return tier_name.size() >= 3 && tier_name.compare(tier_name.size() - 3, 3, "SSD") == 0;
}

// A single subnet takes precedence; when it is set, the list is not looked at.
std::vector<ClusterConfig::Subnet> ClusterConfig::GetVlanSubnets(const Vlan* vlan) {
  if (vlan->has_subnet()) return {vlan->subnet()};
  return {vlan->subnet_vec().begin(), vlan->subnet_vec().end()};
}

ClusterConfig::DiskType ClusterConfig::GetDiskType(int64_t disk_id) const {
  auto iter = disk_id_2_type_map_.find(disk_id);
  return iter == disk_id_2_type_map_.end() ? DiskType::kUnknown : iter->second;
}

// Models 100 to 299 are virtual; none of them has a case in NodeTypeOfProductModel, so they rank
// as storage nodes there. An unknown node is not virtual.
bool ClusterConfig::IsVirtualNode(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return false;
  const int model = iter->second->product_model();
  return model >= 100 && model <= 299;
}

// Returns the CPU share reserved for apps, or -1 when the node is unknown, its total is unset, the
// flag is off or nothing is reserved. With 32000 millicores and 25 percent it is 8000.
int32_t ClusterConfig::GetNodeCpuMillicoresForApps(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return -1;
  const Node* node = iter->second;
  if (node->total_cpu_millicores() == 0 ||
      !FLAGS_config_enable_node_apps_resource_reservations ||
      !node->has_apps_reserved_cpu_pct() || node->apps_reserved_cpu_pct() == 0) {
    return -1;
  }
  // A percentage outside 0 to 100 ends the process here, since the build does not check it.
  CHECK_GE(node->apps_reserved_cpu_pct(), 0);
  CHECK_LE(node->apps_reserved_cpu_pct(), 100);
  // Widened so that an absurd total cannot overflow the product.
  const int64_t millicores_for_apps = static_cast<int64_t>(
      static_cast<double>(static_cast<int64_t>(node->apps_reserved_cpu_pct()) *
                          node->total_cpu_millicores()) /
      100.0);
  // At 100 percent the share equals the total and would leave nothing for the system, so the
  // result is -1 as if nothing were reserved.
  if (millicores_for_apps < node->total_cpu_millicores()) {
    CHECK_GE(millicores_for_apps, 0);
    return static_cast<int32_t>(millicores_for_apps);
  }
  LOG(INFO) << "Millicores for apps is greater than or equal to node cpu  millicore. "
            << "Node cpu millicore:" << node->total_cpu_millicores()
            << "App millicores: " << millicores_for_apps;
  return -1;
}

// The rest after the apps share: 32000 - 8000 = 24000. A -1 from the apps getter is passed on, so
// callers must not read it as an amount.
int32_t ClusterConfig::GetNodeCpuMillicoresForVelantraServices(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return -1;
  const int32_t millicores_for_apps = GetNodeCpuMillicoresForApps(node_id);
  if (millicores_for_apps < 0) return -1;
  const int32_t millicores_for_velantra_services =
      iter->second->total_cpu_millicores() - millicores_for_apps;
  CHECK_GE(millicores_for_velantra_services, 0);
  return millicores_for_velantra_services;
}

int64_t ClusterConfig::GetNodeMemoryBytesForApps(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return -1;
  const Node* node = iter->second;
  if (node->total_memory_bytes() == 0 ||
      !FLAGS_config_enable_node_apps_resource_reservations ||
      !node->has_apps_reserved_memory_pct() || node->apps_reserved_memory_pct() == 0) {
    return -1;
  }
  CHECK_GE(node->apps_reserved_memory_pct(), 0);
  CHECK_LE(node->apps_reserved_memory_pct(), 100);
  // The record's total may be any int64; a product beyond that range is
  // divided exactly instead of overflowing.
  int64_t product;
  // The usual path goes through double and truncates: 25 percent of 64 GiB is 17179869184 bytes,
  // or 16 GiB. If percentage times total exceeds int64, which at 50 percent takes about 1.8 x
  // 10^17 bytes, the division is done in 128 bits.
  const int64_t mem_bytes_for_apps =
      __builtin_mul_overflow(static_cast<int64_t>(node->apps_reserved_memory_pct()),
                             node->total_memory_bytes(), &product)
          ? static_cast<int64_t>(static_cast<__int128>(node->apps_reserved_memory_pct()) *
                                 node->total_memory_bytes() / 100)
          : static_cast<int64_t>(static_cast<double>(product) / 100.0);
  if (mem_bytes_for_apps < node->total_memory_bytes()) {
    CHECK_GE(mem_bytes_for_apps, 0);
    return mem_bytes_for_apps;
  }
  LOG(INFO) << "Memory bytes for apps is greater than or equal to node memory. "
            << "Node memory in bytes:" << node->total_memory_bytes()
            << "App memory in bytes: " << mem_bytes_for_apps;
  return -1;
}

// The memory left after the apps share, 48 GiB in the case of 64 GiB at 25 percent, with -1 again
// meaning that no reservation applies.
int64_t ClusterConfig::GetNodeMemoryBytesForVelantraServices(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return -1;
  const int64_t mem_bytes_for_apps = GetNodeMemoryBytesForApps(node_id);
  if (mem_bytes_for_apps < 0) return -1;
  const int64_t mem_bytes_for_velantra_services =
      iter->second->total_memory_bytes() - mem_bytes_for_apps;
  CHECK_GE(mem_bytes_for_velantra_services, 0);
  return mem_bytes_for_velantra_services;
}

// Reservations are weighed before the product model, so even an all-flash model becomes an app
// node when enough is set aside for apps. The order is: percentages, memory left, CPU left, model.
ClusterConfig::NodeType ClusterConfig::GetNodeType(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return NodeType::kUnclassifiedNode;
  const Node* node = iter->second;
  if (node->apps_reserved_memory_pct() > 0 || node->apps_reserved_cpu_pct() > 0) {
    if (node->apps_reserved_memory_pct() >=
            FLAGS_config_min_apps_memory_reservation_for_app_node_designation ||
        node->apps_reserved_cpu_pct() >=
            FLAGS_config_min_apps_cpu_reservation_for_app_node_designation) {
      return NodeType::kAppNode;
    }
    const int64_t mem = GetNodeMemoryBytesForVelantraServices(node_id);
    // A node below the percentage limit can still qualify: 79 percent of 64 GiB leaves about 13.4
    // GiB, under the 16 GiB default. The test for more than 0 keeps out -1, which means no
    // reservation and not little memory.
    if (mem > 0 && mem < FLAGS_config_memory_bytes_threshold_for_app_node_designation) {
      return NodeType::kAppNode;
    }
    const int32_t cpu = GetNodeCpuMillicoresForVelantraServices(node_id);
    if (cpu > 0 && cpu < FLAGS_config_cpu_millicores_threshold_for_app_node_designation) {
      return NodeType::kAppNode;
    }
  }
  return NodeTypeOfProductModel(node->product_model());
}

// A null record counts as having no preference for IPv6.
bool ClusterConfig::IsClusterPreferenceV6(const ClusterConfigProto* cluster_config_proto) {
  return cluster_config_proto != nullptr &&
         cluster_config_proto->ip_preference() == ClusterConfigProto::IPv6;
}

// Searches like GetInterfaceSubnet but returns the address as the record spells it, not in
// canonical form, so it must be normalized before it is compared with the keys of the address
// maps. Empty means no address of that family.
std::string ClusterConfig::GetInterfaceStaticIp(
    const ClusterConfigProto::NetworkInterface& iface, bool want_v6) {
  for (const auto& ip_config : iface.ip_config_vec()) {
    if (ip_config.ip().empty()) continue;
    const auto addr = net::Ip6Address::Parse(ip_config.ip());
    if (!addr) continue;
    if (addr->IsV6Address() == want_v6) return ip_config.ip();
  }
  return "";
}

}  // namespace velantra::configs
