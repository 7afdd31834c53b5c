// Storage tiers of the disk types, and node resources for apps.
#include <algorithm>

#include <glog/logging.h>

#include "configs/data/cluster_config.h"
#include "util/hal/product_models.h"
#include "util/utils/checks.h"

namespace velantra::configs::data {
namespace {

using Tier = ClusterConfigProto::StorageTier;

template <typename List>
void FillIfEmpty(List* list, std::initializer_list<int32_t> values) {
  if (list->empty()) list->Add(values.begin(), values.end());
}

}  // namespace

std::string ConvertDiskTypeToString(DiskType type) {
  switch (type) {
    case KPcieSsd: return "PCIeSSD";
    case KSataSsd: return "SATA-SSD";
    case KSataHdd: return "SATA-HDD";
    case KCloud: return "CLOUD";
    case KReserved: return "RESERVED";
    default: break;
  }
  utils::CheckTrue(false, "Invalid disk type.");
  return "";
}

void AddStorageTier(const ClusterConfigProto& record, DiskType type, bool enable_software_encryption,
                    bool enable_hardware_encryption, bool hardware_encryption_capability,
                    google::protobuf::RepeatedPtrField<Tier>* tiers) {
  Tier tier;
  tier.set_name(ConvertDiskTypeToString(type));
  for (const Tier& old : record.storage_tier_vec()) {
    if (old.name() == tier.name()) tier = old;
  }
  switch (type) {
    case KPcieSsd:
    case KSataSsd:
      tier.set_disk_bandwidth_mbps(750);
      if (!tier.has_tier_rebalance_delay_secs()) tier.set_tier_rebalance_delay_secs(900);
      break;
    case KSataHdd:
      if (!tier.has_tier_rebalance_delay_secs()) tier.set_tier_rebalance_delay_secs(900);
      if (!tier.has_down_waterfall_threshold_pct()) tier.set_down_waterfall_threshold_pct(80);
      break;
    case KCloud:
      tier.set_content_modification_allowed(false);
      tier.set_self_fault_tolerant(true);
      tier.set_all_nodes_reachable(true);
      tier.set_disks_in_vaults(true);
      tier.set_admission_control_threshold(static_cast<int32_t>(FLAGS_cloud_tier_admission_control_threshold));
      break;
    default:
      break;
  }
  if (type == KPcieSsd || type == KSataSsd || type == KSataHdd) {
    if (hardware_encryption_capability) {
      tier.set_hardware_encryption_capability(ClusterConfigProto::kEncryptionStrong);
      if (enable_hardware_encryption) {
        tier.set_hardware_encryption_level(ClusterConfigProto::kEncryptionStrong);
        tier.set_min_encryption_level(ClusterConfigProto::kEncryptionStrong);
        tier.set_allow_double_encryption(true);
      }
    }
  }
  if (enable_software_encryption || type == KCloud) {
    tier.set_min_encryption_level(ClusterConfigProto::kEncryptionStrong);
  }
  *tiers->Add() = std::move(tier);
}

void ClusterConfig::InitializeStorageTierInfo(bool enable_software_encryption, bool enable_hardware_encryption,
                                              bool hardware_encryption_capability) {
  RequireRecord("Config proto is nil");
  google::protobuf::RepeatedPtrField<Tier> tiers;
  for (DiskType t : {KPcieSsd, KSataSsd, KSataHdd, KCloud}) {
    AddStorageTier(*proto_, t, enable_software_encryption, enable_hardware_encryption,
                   hardware_encryption_capability, &tiers);
  }
  proto_->mutable_storage_tier_vec()->Swap(&tiers);
  ClusterConfigProto& r = *proto_;
  FillIfEmpty(r.mutable_vendrel_storage_tier_vec(), {0, 1});
  FillIfEmpty(r.mutable_pelvane_storage_tier_vec(), {0, 1});
  FillIfEmpty(r.mutable_pelvane_downtier_storage_tier_vec(), {2});
  FillIfEmpty(r.mutable_calvix_storage_tier_vec(), {0, 1});
  if (r.calvix_slower_storage_tier_vec_size() != 3) {
    r.clear_calvix_slower_storage_tier_vec();
    FillIfEmpty(r.mutable_calvix_slower_storage_tier_vec(), {2, 1, 0});
  }
  FillIfEmpty(r.mutable_dravik_storage_tier_vec(), {2, 1, 0});
  FillIfEmpty(r.mutable_dravik_wal_storage_tier_vec(), {0, 1});
  FillIfEmpty(r.mutable_zolt_storage_tier_vec(), {0, 1, 2});
  FillIfEmpty(r.mutable_bextor_storage_tier_vec(), {2, 1, 0});
  if (FLAGS_tamble_prefer_ssd_tier) {
    FillIfEmpty(r.mutable_tamble_storage_tier_vec(), {0, 1, 2});
  } else {
    FillIfEmpty(r.mutable_tamble_storage_tier_vec(), {2, 1, 0});
  }
  FillIfEmpty(r.mutable_sequential_storage_tier_vec(), {2, 1, 0});
  FillIfEmpty(r.mutable_drosk_agent_storage_tier_vec(), {2, 1, 0});
  FillIfEmpty(r.mutable_cloud_chunk_repo_storage_tier_vec(), {2, 1, 0});
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!r.has_sequential_io_preference_index()) r.set_sequential_io_preference_index(2);
#pragma GCC diagnostic pop
}

const google::protobuf::RepeatedPtrField<Tier>& ClusterConfig::GetStorageTiers() const {
  RequireRecord("Config proto is nil");
  return proto_->storage_tier_vec();
}

const Tier* ClusterConfig::GetStorageTierByDiskType(DiskType type) const {
  const auto& tiers = GetStorageTiers();
  const std::string name = ConvertDiskTypeToString(type);
  for (const Tier& t : tiers) {
    if (t.name() == name) return &t;
  }
  return nullptr;
}

const ClusterConfigProto::Node* ClusterConfig::FindNode(int64_t node_id) const {
  return nodes_ ? nodes_->GetNode(node_id) : nullptr;
}

std::vector<std::string> ClusterConfig::GetProductModelsInCluster() const {
  std::vector<std::string> out;
  if (!nodes_) return out;
  for (const auto& n : nodes_->entries()) out.push_back(hal::GetProductModelName(n.product_model()));
  return out;
}

int32_t ClusterConfig::GetNodeCpuMillicoresForApps(int64_t node_id) const {
  if (!FLAGS_config_enable_node_apps_resource_reservations) return -1;
  const auto* node = FindNode(node_id);
  if (node == nullptr || node->total_cpu_millicores() == 0) return -1;
  if (node->apps_reserved_cpu_pct() != 0) {
    return static_cast<int32_t>(static_cast<int64_t>(node->total_cpu_millicores()) * node->apps_reserved_cpu_pct() / 100);
  }
  if (proto_ == nullptr || !proto_->has_calvix_config()) return -1;
  const auto& calvix = proto_->calvix_config();
  const int32_t reserved = calvix.reserved_cpu_millicores() + calvix.system_service_cpu_milli_cores();
  if (reserved < node->total_cpu_millicores()) return reserved;
  LOG(INFO) << "Calvix reserved cpu millicores is greater than or equal "
            << "to Node cpu millicores. Calvix reserved millicore:  " << calvix.reserved_cpu_millicores()
            << "  Node cpu millicores:  " << node->total_cpu_millicores();
  return -1;
}

int64_t ClusterConfig::GetNodeMemoryBytesForApps(int64_t node_id) const {
  if (!FLAGS_config_enable_node_apps_resource_reservations) return -1;
  const auto* node = FindNode(node_id);
  if (node == nullptr || node->total_memory_bytes() == 0) return -1;
  if (node->apps_reserved_memory_pct() != 0) return node->total_memory_bytes() * node->apps_reserved_memory_pct() / 100;
  if (proto_ == nullptr || !proto_->has_calvix_config()) return -1;
  const auto& calvix = proto_->calvix_config();
  const int32_t pct = calvix.reserved_memory_pct() + calvix.overcommit_memory_pct();
  const int64_t m = node->total_memory_bytes() * pct / 100 + int64_t{calvix.system_service_memory_mb()} * 1048576;
  if (m < node->total_memory_bytes()) return m;
  LOG(INFO) << "Calvix reserved memory is greater than or equal "
            << "to Node memory. Calvix reserved memory:  " << m << "  Node memory:  " << node->total_memory_bytes();
  return -1;
}

int32_t ClusterConfig::GetNodeCpuMillicoresForVelantraServices(int64_t node_id) const {
  const auto* node = FindNode(node_id);
  if (node == nullptr) return -1;
  const int32_t apps = GetNodeCpuMillicoresForApps(node_id);
  return apps < 0 ? -1 : node->total_cpu_millicores() - apps;
}

int64_t ClusterConfig::GetNodeMemoryBytesForVelantraServices(int64_t node_id) const {
  const auto* node = FindNode(node_id);
  if (node == nullptr) return -1;
  const int64_t apps = GetNodeMemoryBytesForApps(node_id);
  return apps < 0 ? -1 : node->total_memory_bytes() - apps;
}

std::pair<bool, utils::Err> ClusterConfig::IsMarketplaceAppModeDisabled() const {
  if (proto_ == nullptr || !proto_->has_calvix_config()) return {false, utils::Err("Calvix config is empty.")};
  return {proto_->calvix_config().marketplace_apps_mode() == ClusterConfigProto::CalvixConfig::kDisabled, {}};
}

std::pair<bool, utils::Err> ClusterConfig::IsAppModeDisabled() const {
  if (proto_ == nullptr || !proto_->has_calvix_config()) return {false, utils::Err("Calvix config is empty.")};
  return {proto_->calvix_config().apps_mode() == ClusterConfigProto::CalvixConfig::kDisabled, {}};
}

std::string ClusterConfig::GetNodeType(int64_t node_id) const {
  const auto* node = FindNode(node_id);
  if (node == nullptr) return kUnknownNode;
  return hal::GetProductModelType(hal::GetProductModelName(node->product_model()));
}

bool ClusterConfig::IsAppNode(int64_t node_id) const {
  const auto* node = FindNode(node_id);
  if (node == nullptr) return false;
  const int32_t cpu_pct = node->apps_reserved_cpu_pct();
  const int32_t mem_pct = node->apps_reserved_memory_pct();
  if (cpu_pct > 0 || mem_pct > 0) {
    if (cpu_pct >= static_cast<int32_t>(FLAGS_config_min_apps_cpu_reservation_for_app_node_designation)) return true;
    if (mem_pct >= static_cast<int32_t>(FLAGS_config_min_apps_memory_reservation_for_app_node_designation)) {
      return true;
    }
    const int64_t bytes = GetNodeMemoryBytesForVelantraServices(node_id);
    if (bytes > 0 && bytes < FLAGS_config_memory_bytes_threshold_for_app_node_designation) return true;
    const int32_t millicores = GetNodeCpuMillicoresForVelantraServices(node_id);
    if (millicores > 0 &&
        millicores < static_cast<int32_t>(FLAGS_config_cpu_millicores_threshold_for_app_node_designation)) {
      return true;
    }
  }
  return GetNodeType(node_id) == kAppNode;
}

bool ClusterConfig::IsNodeUpgrading(int64_t node_id) const {
  const auto* node = FindNode(node_id);
  return node != nullptr && node->is_upgrade_in_progress();
}

std::vector<int64_t> ClusterConfig::GetAppNodesInClusterPartition(int64_t partition_id) const {
  std::vector<int64_t> out;
  if (!nodes_) return out;
  for (int64_t id : nodes_->GetNodesInClusterPartition(partition_id)) {
    const auto* node = FindNode(id);
    const int64_t entry_id = node ? node->id() : 0;
    if (IsAppNode(entry_id)) out.push_back(entry_id);
  }
  return out;
}

std::vector<int64_t> ClusterConfig::GetNodeIds(bool include_marked_for_removal, bool include_app_nodes) const {
  std::vector<int64_t> out;
  for (int64_t id : GetNodes()->GetNodeIds(include_marked_for_removal)) {
    if (include_app_nodes || !IsAppNode(id)) out.push_back(id);
  }
  return out;
}

std::vector<int64_t> ClusterConfig::GetChassisIds(bool include_marked_for_removal, bool include_app_nodes) const {
  std::vector<int64_t> out;
  for (int64_t id : GetNodeIds(include_marked_for_removal, include_app_nodes)) {
    const auto* node = FindNode(id);
    const int64_t chassis = node ? node->chassis_id() : 0;
    if (chassis != 0 && std::find(out.begin(), out.end(), chassis) == out.end()) out.push_back(chassis);
  }
  return out;
}

}  // namespace velantra::configs::data
