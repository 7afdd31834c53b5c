// Disk lookups, edits and capacities, and the removal-state predicates.
#include <sstream>

#include <glog/logging.h>

#include "configs/data/cluster_config.h"
#include "util/utils/checks.h"

namespace velantra::configs::data {
namespace {

using RemovalState = ClusterConfigProto::RemovalState;
using Disk = ClusterConfigProto::Disk;

const RemovalState* StateOf(const Disk& d) { return d.has_removal_state() ? &d.removal_state() : nullptr; }

std::string Bracketed(const std::vector<int64_t>& ids) {
  std::ostringstream out;
  out << "[";
  for (size_t i = 0; i < ids.size(); ++i) out << (i ? " " : "") << ids[i];
  out << "]";
  return out.str();
}

}  // namespace

bool IsEntityMarkedForRemoval(const RemovalState* state) {
  return state != nullptr && state->status() != RemovalState::kDontRemove;
}

bool IsEntityOkToRemove(const RemovalState* state) {
  return state != nullptr && state->status() == RemovalState::kOkToRemove;
}

bool IsEntityAvoidAccess(const RemovalState* state) {
  if (state == nullptr || state->status() == RemovalState::kDontRemove) return false;
  for (const auto& r : state->reasons_vec()) {
    if (r.type() == RemovalState::Reason::kUserAvoidAccess || r.type() == RemovalState::Reason::kAutoHealthCheck ||
        r.type() == RemovalState::Reason::kUserRemoveDownNode) {
      return true;
    }
  }
  return false;
}

Disk* DisksConfig::GetDisk(int64_t id) {
  const auto it = disk_id_idx_map_.find(id);
  return it == disk_id_idx_map_.end() ? nullptr : mutable_at(it->second);
}

Disk* DisksConfig::GetDiskBySerial(const std::string& serial) {
  const auto it = disk_serial_to_idx_map_.find(serial);
  return it == disk_serial_to_idx_map_.end() ? nullptr : mutable_at(it->second);
}

void DisksConfig::UpdateDisk(const Disk& disk) {
  if (Disk* filed = GetDisk(disk.id())) {
    *filed = disk;
  } else {
    *mutable_entries()->Add() = disk;
  }
  BuildIndex();
}

bool DisksConfig::DeleteDisk(int64_t id) {
  const auto it = disk_id_idx_map_.find(id);
  if (it == disk_id_idx_map_.end()) return false;
  mutable_entries()->DeleteSubrange(it->second, 1);
  BuildIndex();
  return true;
}

utils::Err DisksConfig::DeleteDisksOfNode(const ClusterConfig& config, int64_t node_id) {
  // Every disk checked before the list changes.
  for (const Disk& d : entries()) {
    if (!d.has_current_node_id() || d.current_node_id() != node_id) continue;
    auto [movable, err] = config.IsDiskAutoMigratable(d);
    if (err) return err;
    if (movable) {
      const std::string text = "Should not remove an auto migratable disk " + std::to_string(d.id());
      LOG(ERROR) << text;
      return utils::Err(text);
    }
  }
  Field kept;
  for (const Disk& d : entries()) {
    if (!d.has_current_node_id() || d.current_node_id() != node_id) *kept.Add() = d;
  }
  mutable_entries()->Swap(&kept);
  BuildIndex();
  return {};
}

std::vector<int64_t> DisksConfig::GetDiskIdsInNode(int64_t node_id) const {
  const auto it = node_id_to_disk_ids_map_.find(node_id);
  return it == node_id_to_disk_ids_map_.end() ? std::vector<int64_t>{} : it->second;
}

bool DisksConfig::IsDiskOkToRemoveFromCluster(int64_t id) const {
  const auto it = disk_id_idx_map_.find(id);
  if (it == disk_id_idx_map_.end()) {
    LOG(ERROR) << "Config of disk with id " << id << " is nil";
    return false;
  }
  return IsEntityOkToRemove(StateOf(at(it->second)));
}

int64_t DisksConfig::GetNodeMaxCapacityInBytes(int64_t node_id, bool include_marked_for_removal) const {
  int64_t sum = 0;
  for (int64_t id : GetDiskIdsInNode(node_id)) {
    const Disk& d = at(disk_id_idx_map_.at(id));
    if (include_marked_for_removal || !IsEntityMarkedForRemoval(StateOf(d))) sum += d.max_capacity_bytes();
  }
  return sum;
}

int64_t DisksConfig::GetNodeUsableCapacityInBytes(int64_t node_id, bool include_marked_for_removal) const {
  int64_t sum = 0;
  for (int64_t id : GetDiskIdsInNode(node_id)) {
    const Disk& d = at(disk_id_idx_map_.at(id));
    if (include_marked_for_removal || !IsEntityMarkedForRemoval(StateOf(d))) sum += d.usable_capacity_bytes();
  }
  return sum;
}

int64_t DisksConfig::GetClusterCapacityBytes(bool include_marked_for_removal) const {
  int64_t sum = 0;
  for (const Disk& d : entries()) {
    if (!d.has_max_capacity_bytes()) continue;
    if (include_marked_for_removal || !IsEntityMarkedForRemoval(StateOf(d))) sum += d.max_capacity_bytes();
  }
  return sum;
}

std::vector<std::string> DisksConfig::GetMountPathOfflineDisks(int64_t node_id) const {
  std::vector<std::string> out;
  for (const Disk& d : entries()) {
    if (d.has_current_node_id() && d.current_node_id() == node_id && IsEntityAvoidAccess(StateOf(d)) &&
        d.has_access_method() && d.access_method().has_mount_path()) {
      out.push_back(d.access_method().mount_path());
    }
  }
  return out;
}

std::pair<bool, utils::Err> ClusterConfig::IsDiskAutoMigratable(const Disk& disk) const {
  const ClusterConfigProto::StorageTier* tier = GetStorageTier(disk.tier());
  if (tier == nullptr) {
    const std::string text = "Tier " + disk.tier() + " not found\n";
    LOG(ERROR) << text;
    return {false, utils::Err(text)};
  }
  switch (disk.current_chunk_repository_wal_location()) {
    case Disk::kDisk:
    case Disk::kVendrelWAL:
    case Disk::kVendrelTable:
      return {tier->all_nodes_reachable() || disk.all_nodes_reachable(), {}};
    default:
      return {false, {}};
  }
}

int64_t ClusterConfig::GetClusterPartitionMaxCapacityInBytes(int64_t partition_id) const {
  RequireRecord("Config proto is nil");
  const std::vector<int64_t> ids = nodes_ ? nodes_->GetNodesInClusterPartition(partition_id) : std::vector<int64_t>{};
  LOG(INFO) << "List of nodes in partition having id: " << partition_id << " is: " << Bracketed(ids);
  int64_t sum = 0;
  for (int64_t id : ids) sum += disks_->GetNodeMaxCapacityInBytes(id, false);
  return sum;
}

}  // namespace velantra::configs::data
