// Chassis, cluster partition and key-management server lookups and edits.
#include <algorithm>
#include <set>
#include <unordered_set>

#include <glog/logging.h>

#include "configs/data/cluster_config.h"
#include "util/hal/disk_apis.h"
#include "util/utils/checks.h"

namespace velantra::configs::data {
namespace {

template <typename Index, typename K>
auto* Filed(Index& index, const PositionMap<K>& map, const K& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : index.mutable_at(it->second);
}

template <typename Field>
auto* FirstNamed(Field* field, const std::string& name) {
  for (auto& e : *field) {
    if (e.name() == name) return &e;
  }
  return static_cast<typename Field::value_type*>(nullptr);
}

}  // namespace

ChassisConfig::Chassis* ChassisConfig::GetChassisById(int64_t id) { return Filed(*this, id_idx_map_, id); }

ChassisConfig::Chassis* ChassisConfig::GetChassisBySerial(const std::string& serial) {
  return Filed(*this, serial_idx_map_, serial);
}

std::string ChassisConfig::GetChassisSerial(int64_t id) const {
  const auto it = id_serial_map_.find(id);
  return it == id_serial_map_.end() ? "" : it->second;
}

std::vector<int64_t> ChassisConfig::GetRackIds() const {
  std::vector<int64_t> out;
  for (const auto& c : entries()) {
    if (c.rack_id() != 0 && std::find(out.begin(), out.end(), c.rack_id()) == out.end()) {
      out.push_back(c.rack_id());
    }
  }
  return out;
}

std::vector<int64_t> ChassisConfig::GetSortedChassisIds() const {
  std::vector<int64_t> out;
  for (const auto& [id, pos] : id_idx_map_) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

void ChassisConfig::MaybeAddChassisProto(const Chassis& chassis) {
  if (serial_idx_map_.contains(chassis.serial())) return;
  *mutable_entries()->Add() = chassis;
  BuildIndex();
}

void ChassisConfig::DeleteChassis(int64_t id) {
  const auto it = id_idx_map_.find(id);
  if (it == id_idx_map_.end()) return;
  mutable_entries()->DeleteSubrange(it->second, 1);
  BuildIndex();
}

std::unique_ptr<ChassisConfig> ChassisConfig::ChassisSubset(const std::vector<int64_t>& ids) const {
  const std::unordered_set<int64_t> keep(ids.begin(), ids.end());
  auto subset = std::make_unique<ChassisConfig>();
  for (const auto& c : entries()) {
    if (keep.contains(c.id())) *subset->mutable_entries()->Add() = c;
  }
  subset->BuildIndex();
  return subset;
}

uint32_t ChassisConfig::ComputeNodeBaseForNewChassis(int64_t) const {
  uint32_t base = 0;
  for (int64_t id : GetSortedChassisIds()) {
    const Chassis& c = at(id_idx_map_.at(id));
    if (c.serial().starts_with(kDummyChassisSerialPrefix)) continue;
    base += hal::GetMaxNodeSlotsForChassis(c.hardware_model());
  }
  return base;
}

void ClusterConfig::MaybeRemoveEmptyChassis() {
  std::vector<int64_t> used;
  if (nodes_) {
    for (const auto& n : nodes_->entries()) used.push_back(n.chassis_id());
  }
  const std::unordered_set<int64_t> used_set(used.begin(), used.end());
  ChassisConfig* chassis = GetChassis();
  bool any = false;
  for (const auto& c : chassis->entries()) {
    if (used_set.contains(c.id())) continue;
    LOG(WARNING) << "removing empty chassis config id: " << c.id() << " serial: " << c.serial();
    any = true;
  }
  if (any) UpdateChassis(*chassis->ChassisSubset(used));
}

utils::Err ClusterConfig::ValidateChassisCorrectness() const {
  for (const auto& c : GetChassis()->entries()) {
    if (c.serial().empty()) {
      LOG(WARNING) << "serial number is empty for chassis: " << c.id();
      return utils::Err("chassis serial number is empty");
    }
  }
  return {};
}

ClusterPartitionsConfig::Partition* ClusterPartitionsConfig::GetClusterPartition(int64_t id) {
  return Filed(*this, id_idx_map_, id);
}

ClusterPartitionsConfig::Partition* ClusterPartitionsConfig::GetClusterPartitionByName(const std::string& name) {
  return FirstNamed(mutable_entries(), name);
}

void ClusterPartitionsConfig::UpdateClusterPartition(const Partition& partition) {
  if (Partition* filed = GetClusterPartition(partition.id())) {
    *filed = partition;
    return;
  }
  *mutable_entries()->Add() = partition;
  BuildIndex();  // same tables as filing the one new position
}

ClusterConfigProto::KMSConfig* KmsConfig::GetKmsConfigByID(int64_t id) { return Filed(*this, id_idx_map_, id); }

ClusterConfigProto::KMSConfig* KmsConfig::GetKmsConfigByName(const std::string& name) {
  return FirstNamed(mutable_entries(), name);
}

}  // namespace velantra::configs::data
