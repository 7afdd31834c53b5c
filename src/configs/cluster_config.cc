#include "configs/cluster_config.h"

#include <unordered_set>
#include <utility>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/redact.h"
#include "open_util/net/ip6_address.h"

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

ClusterConfig::ClusterConfig(std::string key,
                             std::shared_ptr<const ClusterConfigProto> cluster_config_proto,
                             int64_t tolvane_version)
    : key_(std::move(key)),
      cluster_config_proto_(std::move(cluster_config_proto)),
      tolvane_version_(tolvane_version) {
  if (cluster_config_proto_ == nullptr) return;
  CHECK_GE(tolvane_version_, 0);
  BuildIndexes();
}

void ClusterConfig::BuildIndexes() {
  disk_id_map_.clear();
  disk_id_2_storage_tier_index_map_.clear();
  disk_id_vec_index_map_.clear();
  disk_id_2_node_map_.clear();
  node_id_map_.clear();
  view_pool_name_map_.clear();
  view_pool_id_map_.clear();
  node_id_2_disks_map_.clear();
  storage_tier_map_.clear();
  storage_index_2_tier_map_.clear();
  storage_tier_index_map_.clear();
  storage_tier_2_num_disks_map_.clear();
  storage_tier_index_2_num_disks_map_.clear();
  disk_id_2_type_map_.clear();
  const ClusterConfigProto& config = *cluster_config_proto_;

  for (const Node& node_ref : config.node_vec()) {
    const Node* node = &node_ref;
    CHECK(node_id_map_.emplace(node->id(), node).second);
  }

  // Tier classes: the name holds "SSD" or "HDD", or is "CLOUD".
  std::unordered_set<int> ssd_tier_index_set;
  std::unordered_set<int> hdd_tier_index_set;
  std::unordered_set<int> cloud_tier_index_set;
  for (int xx = 0; xx < config.storage_tier_vec_size(); ++xx) {
    const StorageTier* tier_ptr = &config.storage_tier_vec(xx);
    CHECK(storage_tier_map_.emplace(tier_ptr->name(), tier_ptr).second);
    CHECK(storage_index_2_tier_map_.emplace(xx, tier_ptr).second);
    CHECK(storage_tier_index_map_.emplace(tier_ptr->name(), xx).second);
    CHECK(storage_tier_2_num_disks_map_.emplace(tier_ptr->name(), 0).second);
    CHECK(storage_tier_index_2_num_disks_map_.emplace(xx, 0).second);
    const std::string& name = tier_ptr->name();
    if (name.find("SSD") != std::string::npos) {
      CHECK(ssd_tier_index_set.emplace(xx).second);
    } else if (name.find("HDD") != std::string::npos) {
      CHECK(hdd_tier_index_set.emplace(xx).second);
    } else if (name == "CLOUD") {
      CHECK(cloud_tier_index_set.emplace(xx).second);
    } else {
      LOG(ERROR) << "Unknown tier " << name;
    }
  }

  for (int xx = 0; xx < config.disk_vec_size(); ++xx) {
    const Disk* disk_ptr = &config.disk_vec(xx);
    const int64_t disk_id = disk_ptr->id();
    CHECK(disk_id_map_.emplace(disk_id, disk_ptr).second);
    CHECK(disk_id_vec_index_map_.emplace(disk_id, xx).second);

    auto storage_index_iter = storage_tier_index_map_.find(disk_ptr->tier());
    CHECK(storage_index_iter != storage_tier_index_map_.end())
        << "disk:\n" << RedactedShortDebugString(*disk_ptr) << "cluster_config\n"
        << RedactedShortDebugString(config);
    const int tier_index = storage_index_iter->second;
    disk_id_2_storage_tier_index_map_.emplace(disk_id, tier_index);

    DiskType disk_type = DiskType::kUnknown;
    if (ssd_tier_index_set.count(tier_index)) {
      disk_type = DiskType::kSSD;
    } else if (hdd_tier_index_set.count(tier_index)) {
      disk_type = DiskType::kHDD;
    } else if (cloud_tier_index_set.count(tier_index)) {
      disk_type = DiskType::kCloud;
    }
    if (disk_type == DiskType::kUnknown) {
      LOG(ERROR) << "Encountered disk " << disk_id << " in unknown tier.";
    } else {
      CHECK(disk_id_2_type_map_.emplace(disk_id, disk_type).second);
    }

    auto storage_tier_num_disk_iter = storage_tier_2_num_disks_map_.find(disk_ptr->tier());
    CHECK(storage_tier_num_disk_iter != storage_tier_2_num_disks_map_.end());
    ++storage_tier_num_disk_iter->second;
    auto storage_tier_index_num_disks_iter = storage_tier_index_2_num_disks_map_.find(tier_index);
    CHECK(storage_tier_index_num_disks_iter != storage_tier_index_2_num_disks_map_.end());
    ++storage_tier_index_num_disks_iter->second;

    if (disk_ptr->has_current_node_id()) {
      auto niter = node_id_map_.find(disk_ptr->current_node_id());
      CHECK(niter != node_id_map_.end())
          << "Disk with id " << disk_id << " belongs to a node "
          << disk_ptr->current_node_id() << " that doesn't exist.";
      node_id_2_disks_map_[niter->first].push_back(disk_ptr);
      disk_id_2_node_map_.emplace(disk_id, niter->second);
    } else {
      LOG(WARNING) << "Disk " << disk_id
                   << " does not have current_node_id set: "
                   << RedactedShortDebugString(*disk_ptr);
    }
  }

  for (const ViewPool& view_pool_ref : config.view_pool_vec()) {
    const ViewPool* view_pool = &view_pool_ref;
    CHECK(view_pool_name_map_.emplace(view_pool->name(), view_pool).second)
        << RedactedShortDebugString(*view_pool);
    CHECK(view_pool_id_map_.emplace(view_pool->id(), view_pool).second)
        << RedactedShortDebugString(*view_pool);
  }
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
