#include "configs/cluster_config.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/redact.h"
#include "open_util/net/ip6_address.h"
#include "tolvane/base/utils.h"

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
DEFINE_bool(config_enable_node_apps_resource_reservations, true,
            "Whether a node's own apps reservation percentages are applied.");

namespace velantra::configs {
namespace {

using NodeType = ClusterConfig::NodeType;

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
  ~RuleBreak() { config_->ReportBrokenRule(stream_.str()); }
  std::ostream& stream() { return stream_; }

 private:
  ClusterConfig* config_;
  std::ostringstream stream_;
};

namespace {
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
#define CC_RULE_TEXT(condition, text) \
  if (condition) {                    \
  } else                              \
    return RuleVoidify() & RuleBreak(this, text).stream()
#define CC_RULE_CMP(a, op, b)                                                           \
  if ((a)op(b)) {                                                                       \
  } else                                                                                \
    return RuleVoidify() & RuleBreak(this, #a " " #op " " #b).stream() << "(" << (a) \
                                                                       << " vs. " << (b) << ") "

ClusterConfig::ClusterConfig(std::string key,
                             std::shared_ptr<const ClusterConfigProto> cluster_config_proto,
                             int64_t tolvane_version)
    : key_(std::move(key)),
      cluster_config_proto_(std::move(cluster_config_proto)),
      tolvane_version_(tolvane_version) {
  Construct();
}

ClusterConfig::ClusterConfig(ValidateOnly,
                             std::shared_ptr<const ClusterConfigProto> cluster_config_proto,
                             int64_t tolvane_version)
    : cluster_config_proto_(std::move(cluster_config_proto)),
      tolvane_version_(tolvane_version),
      validate_only_(true) {
  Construct();
}

std::vector<std::string> ClusterConfig::Validate(
    std::shared_ptr<const ClusterConfigProto> cluster_config_proto, int64_t tolvane_version) {
  ClusterConfig config(ValidateOnly{}, std::move(cluster_config_proto), tolvane_version);
  return std::move(config.broken_rules_);
}

void ClusterConfig::ReportBrokenRule(std::string text) {
  if (!validate_only_) LOG(FATAL) << text;
  broken_ = true;
  broken_rules_.push_back(std::move(text));
}

void ClusterConfig::Construct() {
  // A validation run never reads the node's own id file.
  if (!validate_only_) current_node_id_ = GetCurrentNodeId();
  if (cluster_config_proto_ == nullptr) return;
  CC_RULE_CMP(tolvane_version_, >=, 0);
  BuildIndexes();
  if (broken_) return;
  CheckWalDisksAndCapacities();
}

void ClusterConfig::CheckWalDisksAndCapacities() {
  const ClusterConfigProto& config = *cluster_config_proto_;
  std::unordered_set<int64_t> wal_incarnation_set;
  int64_t node_with_wal_migrate = -1;
  std::unordered_map<int64_t, int64_t> node_capacity_map;
  for (const Disk& disk : config.disk_vec()) {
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
      int64_t& capacity = node_capacity_map[disk.current_node_id()];
      if (!IsSSDTier(disk.tier())) capacity += disk.max_capacity_bytes();
    }
  }
  is_hetero_cluster_ = false;
  if (node_capacity_map.empty()) return;
  int64_t smallest = node_capacity_map.begin()->second;
  int64_t largest = smallest;
  for (const auto& [node_id, capacity] : node_capacity_map) {
    smallest = std::min(smallest, capacity);
    largest = std::max(largest, capacity);
  }
  if (largest == 0) return;
  is_hetero_cluster_ = static_cast<double>(smallest) / static_cast<double>(largest) <=
                       FLAGS_config_hetero_cluster_node_capacity_max_ratio;
}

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

  std::unordered_set<std::string> global_ip_set;
  IndexTopology(&global_ip_set);
  if (broken_) return;
  IndexTiersVaultsAndDisks();
  if (broken_) return;
  IndexDowntierTargets();
  if (broken_) return;
  IndexViewPools();
}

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
      if (!node->has_hostname()) {
        const uint32_t slot_number = node->has_slot_number() ? node->slot_number() : 1;
        if (GetChassisSerial(chassis_id).empty()) {
          ReportBrokenRule("Check failed: !chassis_serial.empty() Chassis serial is not found for " +
                           std::to_string(chassis_id));
          return;
        }
        const std::string default_hostname = GetDefaultNodeHostname(chassis_id, slot_number);
        CC_RULE(node_hostname_map_.emplace(node->id(), default_hostname).second);
      }
    }
    if (node->has_cluster_sub_partition_id()) {
      const int64_t sub_partition = node->cluster_sub_partition_id();
      CC_RULE(sub_partition_parent_map.count(sub_partition));
      CC_RULE(node->has_cluster_partition_id());
      const int64_t parent_of_sub_partition = sub_partition_parent_map[sub_partition];
      CC_RULE_CMP(parent_of_sub_partition, ==, node->cluster_partition_id());
      nodes_per_sub_partition_map_[sub_partition].insert(node->id());
    }
    IndexNodeAddresses(*node, global_ip_set);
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
    CC_RULE(global_ip_set.emplace(ip_str).second)
        << "Node ipmi ip " << ip_str << " duplicated in global ip set.";
  }
  for (const auto& iface : node.node_interface_vec()) {
    for (const auto& ip_config : iface.ip_config_vec()) {
      if (!ip_config.has_ip()) continue;
      const auto addr = net::Ip6Address::Parse(ip_config.ip());
      const std::string ip_str = CanonicalIp(ip_config.ip());
      if (broken_) return;
      if (addr->IsLoopbackAddress() || ip_str == node_ip) continue;
      CC_RULE(global_ip_set.emplace(ip_str).second)
          << "Node secondary interface ip " << ip_str << " duplicated in global ip set.";
      cluster_ip_set_.insert(ip_str);
    }
  }
}

void ClusterConfig::IndexTiersVaultsAndDisks() {
  const ClusterConfigProto& config = *cluster_config_proto_;
  // Tier classes: the name holds "SSD" or "HDD", or is "CLOUD".
  for (int xx = 0; xx < config.storage_tier_vec_size(); ++xx) {
    const StorageTier* tier_ptr = &config.storage_tier_vec(xx);
    CC_RULE(storage_tier_map_.emplace(tier_ptr->name(), tier_ptr).second);
    CC_RULE(storage_index_2_tier_map_.emplace(xx, tier_ptr).second);
    CC_RULE(storage_tier_index_map_.emplace(tier_ptr->name(), xx).second);
    CC_RULE(storage_tier_2_num_disks_map_.emplace(tier_ptr->name(), 0).second);
    CC_RULE(storage_tier_index_2_num_disks_map_.emplace(xx, 0).second);
    const std::string& name = tier_ptr->name();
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
    if (!vault.global_uuid().empty()) {
      CC_RULE(vault_uuid_map_.emplace(vault.global_uuid(), &vault).second);
    }
  }

  for (const ArchivalDomain& archival_domain : config.archival_domain_vec()) {
    auto domain_uid = std::make_shared<const UniversalIdProto>(archival_domain.domain_uid());
    CC_RULE(archival_domain_uid_map_.emplace(std::move(domain_uid), &archival_domain).second);
  }

  for (const Disk& disk : config.disk_vec()) {
    if (!disk.access_method().has_vault_id()) continue;
    const int64_t vault_id = disk.access_method().vault_id();
    CC_RULE(vault_id_map_.find(vault_id) != vault_id_map_.end())
        << "Vault " << vault_id << " not found for disk " << disk.id();
    auto siter = storage_tier_map_.find(disk.tier());
    CC_RULE(siter != storage_tier_map_.end())
        << "Tier " << disk.tier() << " not found for disk " << disk.id();
    const StorageTier* tier = siter->second;
    auto [viter, inserted] = vault_id_2_storage_tier_map_.emplace(vault_id, tier);
    CC_RULE(viter->second == tier) << "Vault " << vault_id << " belongs to multiple tiers: "
                                   << disk.tier() << " and " << viter->second->name();
  }

  // A repeated id keeps the first entry.
  for (const KMSConfig& kms : config.kms_server_vec()) kms_id_map_.emplace(kms.id(), &kms);

  for (int xx = 0; xx < config.disk_vec_size(); ++xx) {
    IndexDisk(xx);
    if (broken_) return;
  }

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
  if (disk_type == DiskType::kUnknown) {
    LOG(ERROR) << "Encountered disk " << disk_id << " in unknown tier.";
  } else {
    CC_RULE(disk_id_2_type_map_.emplace(disk_id, disk_type).second);
  }

  const StorageTier& tier = config.storage_tier_vec(tier_index);
  const auto wal_location = disk_ptr->current_chunk_repository_wal_location();
  const bool wal_disk = wal_location == Disk::kDisk || wal_location == Disk::kVendrelWAL ||
                        wal_location == Disk::kVendrelTable;
  const bool all_nodes_reachable =
      wal_disk && (tier.all_nodes_reachable() || disk_ptr->all_nodes_reachable());
  bool self_fault_tolerant = tier.self_fault_tolerant() || disk_ptr->self_fault_tolerant();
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
  if (wal_disk) wal_disk_id_set_.insert(disk_id);
  if (all_nodes_reachable) {
    all_nodes_reachable_disk_id_set_.insert(disk_id);
    if (self_fault_tolerant) self_fault_tolerant_disk_id_set_.insert(disk_id);
  }

  auto storage_tier_num_disk_iter = storage_tier_2_num_disks_map_.find(disk_ptr->tier());
  CC_RULE(storage_tier_num_disk_iter != storage_tier_2_num_disks_map_.end());
  ++storage_tier_num_disk_iter->second;
  auto storage_tier_index_num_disks_iter = storage_tier_index_2_num_disks_map_.find(tier_index);
  CC_RULE(storage_tier_index_num_disks_iter != storage_tier_index_2_num_disks_map_.end());
  ++storage_tier_index_num_disks_iter->second;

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
    if (disk_ptr->has_serial_number() && !IsVirtualNode(niter->first)) {
      auto siter = disk_serial_number_map_.find(disk_ptr->serial_number());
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
    LOG(WARNING) << "Disk " << disk_id << " does not have current_node_id set: "
                 << RedactedShortDebugString(*disk_ptr);
  }

  std::unordered_set<int> reserving_components;
  // Summed wide so that absurd reservations cannot wrap below the capacity.
  __int128 total_reserved_capacity_bytes = 0;
  for (const auto& reservation : disk_ptr->reservation_vec()) {
    CC_RULE(reserving_components.emplace(reservation.component()).second);
    total_reserved_capacity_bytes += reservation.reserved_bytes();
    if (reservation.component() == Disk::kVendrel && reservation.near_full()) {
      vendrel_near_full_ = true;
    }
    if (reservation.component() == Disk::kUnknown) {
      node_id_2_reserved_disks_map_[disk_ptr->current_node_id()].push_back(disk_ptr);
    }
  }
  CC_RULE_TEXT(total_reserved_capacity_bytes <= disk_ptr->usable_capacity_bytes(),
               "total_reserved_capacity_bytes <= disk_ptr->usable_capacity_bytes()")
      << "(" << static_cast<int64_t>(total_reserved_capacity_bytes) << " vs. "
      << disk_ptr->usable_capacity_bytes() << ") ";
}

void ClusterConfig::IndexDowntierTargets() {
  const ClusterConfigProto& config = *cluster_config_proto_;
  for (int ii = 0; ii < config.storage_tier_vec_size(); ++ii) {
    const StorageTier* tier_ptr = &config.storage_tier_vec(ii);
    if (tier_ptr->has_downtier_target_tier()) {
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

void ClusterConfig::IndexViewPools() {
  for (const ViewPool& view_pool_ref : cluster_config_proto_->view_pool_vec()) {
    const ViewPool* view_pool = &view_pool_ref;
    CC_RULE(view_pool_name_map_.emplace(view_pool->name(), view_pool).second)
        << RedactedShortDebugString(*view_pool);
    CC_RULE(view_pool_id_map_.emplace(view_pool->id(), view_pool).second)
        << RedactedShortDebugString(*view_pool);
  }
}

const ClusterConfig::ArchivalDomain* ClusterConfig::LookupArchivalDomain(
    const UniversalIdProto& domain_uid) const {
  auto iter = archival_domain_uid_map_.find(std::make_shared<const UniversalIdProto>(domain_uid));
  return iter == archival_domain_uid_map_.end() ? nullptr : iter->second;
}

bool ClusterConfig::IsClusterConfigInTestMode() const {
  return cluster_config_proto_ != nullptr && cluster_config_proto_->test_mode();
}

int64_t ClusterConfig::GetCurrentNodeId() {
  if (current_node_id_ != -1) return current_node_id_;
  if (IsClusterConfigInTestMode()) {
    if (cluster_config_proto_->node_vec_size() == 0) return -1;
    current_node_id_ = cluster_config_proto_->node_vec(0).id();
    return current_node_id_;
  }
  return tolvane::Utils::GetCurrentNodeId();
}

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

bool ClusterConfig::IsMarkedForRemovalWithReason(const RemovalState& removal_state,
                                                 RemovalState::Reason::Type reason) {
  for (const auto& entry : removal_state.reasons_vec()) {
    if (entry.type() == reason) return true;
  }
  return false;
}

std::string ClusterConfig::GetChassisSerial(int64_t chassis_id) const {
  auto iter = chassis_id_map_.find(chassis_id);
  return iter == chassis_id_map_.end() ? "" : iter->second->serial();
}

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
  return tier_name.size() >= 3 && tier_name.compare(tier_name.size() - 3, 3, "SSD") == 0;
}

std::vector<ClusterConfig::Subnet> ClusterConfig::GetVlanSubnets(const Vlan* vlan) {
  if (vlan->has_subnet()) return {vlan->subnet()};
  return {vlan->subnet_vec().begin(), vlan->subnet_vec().end()};
}

ClusterConfig::DiskType ClusterConfig::GetDiskType(int64_t disk_id) const {
  auto iter = disk_id_2_type_map_.find(disk_id);
  return iter == disk_id_2_type_map_.end() ? DiskType::kUnknown : iter->second;
}

bool ClusterConfig::IsVirtualNode(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return false;
  const int model = iter->second->product_model();
  return model >= 100 && model <= 299;
}

int32_t ClusterConfig::GetNodeCpuMillicoresForApps(int64_t node_id) const {
  auto iter = node_id_map_.find(node_id);
  if (iter == node_id_map_.end()) return -1;
  const Node* node = iter->second;
  if (node->total_cpu_millicores() == 0 ||
      !FLAGS_config_enable_node_apps_resource_reservations ||
      !node->has_apps_reserved_cpu_pct() || node->apps_reserved_cpu_pct() == 0) {
    return -1;
  }
  CHECK_GE(node->apps_reserved_cpu_pct(), 0);
  CHECK_LE(node->apps_reserved_cpu_pct(), 100);
  // Widened so that an absurd total cannot overflow the product.
  const int64_t millicores_for_apps = static_cast<int64_t>(
      static_cast<double>(static_cast<int64_t>(node->apps_reserved_cpu_pct()) *
                          node->total_cpu_millicores()) /
      100.0);
  if (millicores_for_apps < node->total_cpu_millicores()) {
    CHECK_GE(millicores_for_apps, 0);
    return static_cast<int32_t>(millicores_for_apps);
  }
  LOG(INFO) << "Millicores for apps is greater than or equal to node cpu  millicore. "
            << "Node cpu millicore:" << node->total_cpu_millicores()
            << "App millicores: " << millicores_for_apps;
  return -1;
}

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

bool ClusterConfig::IsClusterPreferenceV6(const ClusterConfigProto* cluster_config_proto) {
  return cluster_config_proto != nullptr &&
         cluster_config_proto->ip_preference() == ClusterConfigProto::IPv6;
}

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
