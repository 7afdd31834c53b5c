/*
 * Answers questions about a cluster config record and applies edits to it, covering tiers, disks,
 * nodes, partitions, vlans, proxies and app reservations. The functions take the record as an
 * argument and keep nothing between calls except the per-thread random engine in SystemPickIndex.
 * Edits happen in place through a CC pointer, while rule violations come back as a RuleStatus or
 * RuleResult that tests false. Pointers returned by the lookups refer into the record, so they
 * must not be used after the list they point into has changed. Vlans are matched by the name
 * VlanInterfaceName gives them, and addresses are mostly compared after CanonicalIp, so both sides
 * of a comparison need the same treatment.
 */
#include "configs/cluster_config_queries.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <unordered_set>

#include "configs/node_network_rules.h"

namespace velantra::configs {

namespace {

using Status = CC::RemovalState;

// Covers each status other than kDontRemove, so a disk or node counts as under removal both while
// it is marked and once it is ready to go.
bool UnderRemoval(const CC::RemovalState& state) {
  return state.status() != CC::RemovalState::kDontRemove;
}

template <typename T>
void AppendOnce(std::vector<T>* out, const T& value) {
  if (std::find(out->begin(), out->end(), value) == out->end()) out->push_back(value);
}

// The first tier with the name wins. The pointer refers into storage_tier_vec and is lost when
// that list is cleared or rebuilt.
const CC::StorageTier* FindTier(const CC& config, const std::string& name) {
  for (const auto& tier : config.storage_tier_vec()) {
    if (tier.name() == name) return &tier;
  }
  return nullptr;
}

// Returns null for an unknown id, which callers use to tell a removed node from a changed one.
const CC::Node* FindNode(const CC& config, int64_t id) {
  for (const auto& node : config.node_vec()) {
    if (node.id() == id) return &node;
  }
  return nullptr;
}

// Adds up the size get reads from the disks that keep accepts. It walks disk_vec alone, so a share
// that MigrateShare has moved to migratable_disk_vec is not part of the sum.
template <typename Get>
RuleResult<int64_t> SumDisks(const CC& config, bool include_removing, Get get,
                             const std::function<bool(const CC::Disk&)>& keep) {
  int64_t sum = 0;
  for (const auto& disk : config.disk_vec()) {
    if (!keep(disk)) continue;
    if (!include_removing && UnderRemoval(disk.removal_state())) continue;
    // The builtin reports overflow and leaves a wrapped value in sum, so the function has to
    // return here and must not go on adding.
    if (__builtin_add_overflow(sum, get(disk), &sum)) {
      return RuleFailure("Disk capacity sum overflows at disk " + std::to_string(disk.id()));
    }
  }
  return sum;
}

// std::remove only shifts the remaining values forward; the erase cuts off the tail. All
// occurrences of the value go, not just the first.
void RemoveValue(google::protobuf::RepeatedField<int64_t>* field, int64_t value) {
  field->erase(std::remove(field->begin(), field->end(), value), field->end());
}

}  // namespace

// ---------------------------------------------------------------------------

void InitStandardTiers(CC* config, const StandardTierOptions& options) {
  // The positions carry meaning: the code below treats 0 and 1 as the SSD tiers, 2 as the HDD tier
  // and 3 as the cloud tier. The final list has just these four in this order, and tiers with
  // other names are not carried over.
  static const char* const kNames[] = {"PCIeSSD", "SATA-SSD", "SATA-HDD", "CLOUD"};
  std::vector<CC::StorageTier> tiers;
  for (const char* name : kNames) {
    CC::StorageTier tier;
    // Starting from the existing tier keeps the settings that are not overwritten below. A missing
    // tier starts from the proto defaults.
    if (const auto* existing = FindTier(*config, name)) tier = *existing;
    tier.set_name(name);
    tiers.push_back(std::move(tier));
  }
  for (int i = 0; i < 3; ++i) {
    auto& tier = tiers[i];
    // The bandwidth is overwritten on each call, whereas the rebalance delay and the waterfall
    // threshold are defaults that give way to a value already set.
    if (i < 2) tier.set_disk_bandwidth_mbps(750);
    if (!tier.has_tier_rebalance_delay_secs()) tier.set_tier_rebalance_delay_secs(900);
    if (i == 2 && !tier.has_down_waterfall_threshold_pct()) {
      tier.set_down_waterfall_threshold_pct(80);
    }
    // The capability follows the drives, but the hardware level needs the option switched on as
    // well. These branches only raise settings: a tier that already had a strong level keeps it
    // when the options are off.
    if (options.drives_can_encrypt) {
      tier.set_hardware_encryption_capability(CC::kEncryptionStrong);
      if (options.hardware_encryption_enabled) {
        tier.set_hardware_encryption_level(CC::kEncryptionStrong);
        tier.set_min_encryption_level(CC::kEncryptionStrong);
        tier.set_allow_double_encryption(true);
      }
    }
    if (options.software_encryption_enabled) tier.set_min_encryption_level(CC::kEncryptionStrong);
  }
  // The cloud tier's settings do not depend on earlier values, and its minimum encryption is
  // strong whatever the encryption options say.
  auto& cloud = tiers[3];
  cloud.set_content_modification_allowed(false);
  cloud.set_self_fault_tolerant(true);
  cloud.set_all_nodes_reachable(true);
  cloud.set_disks_in_vaults(true);
  cloud.set_admission_control_threshold(options.cloud_tier_admission_control_threshold);
  cloud.set_min_encryption_level(CC::kEncryptionStrong);
  // Safe to clear now because the existing tiers were copied by value into the local vector, so
  // nothing points into the old list any more.
  config->clear_storage_tier_vec();
  for (auto& tier : tiers) *config->add_storage_tier_vec() = std::move(tier);
}

// ---------------------------------------------------------------------------

RuleResult<int64_t> NodeMaxCapacityBytes(const CC& config, int64_t node_id,
                                         bool include_removing) {
  // An unset node id reads as 0, so the presence check keeps unplaced disks from being counted for
  // a node id of 0.
  return SumDisks(
      config, include_removing, [](const CC::Disk& d) { return d.max_capacity_bytes(); },
      [&](const CC::Disk& d) { return d.has_current_node_id() && d.current_node_id() == node_id; });
}

RuleResult<int64_t> NodeUsableCapacityBytes(const CC& config, int64_t node_id,
                                            bool include_removing) {
  return SumDisks(
      config, include_removing, [](const CC::Disk& d) { return d.usable_capacity_bytes(); },
      [&](const CC::Disk& d) { return d.has_current_node_id() && d.current_node_id() == node_id; });
}

// There is no node filter here, so disks without a current node count too, and the result can
// exceed the sum over the nodes.
RuleResult<int64_t> ClusterCapacityBytes(const CC& config, bool include_removing) {
  return SumDisks(
      config, include_removing, [](const CC::Disk& d) { return d.max_capacity_bytes(); },
      [](const CC::Disk&) { return true; });
}

// Narrower than UnderRemoval: a disk that is merely marked is under removal but not yet ready to
// leave.
bool IsDiskReadyToLeave(const CC::Disk& disk) {
  return disk.removal_state().status() == CC::RemovalState::kOkToRemove;
}

// Either signal is enough, as the flag and the removal state are separate fields and one can be
// set without the other.
bool IsNodeLeaving(const CC::Node& node) {
  return node.remove_from_cluster() || UnderRemoval(node.removal_state());
}

// A disk whose tier is not in the record is judged against a default tier, so its own settings
// decide. The temporary tier lives until the call has returned.
bool IsDiskAutoMigratable(const CC& config, const CC::Disk& disk) {
  const auto* tier = FindTier(config, disk.tier());
  return IsDiskReachableFromAllNodes(disk, tier != nullptr ? *tier : CC::StorageTier());
}

// Hands the cloud disks of node_id to the first active node other than node_id. Two active nodes
// are required even if node_id is itself leaving: with node 1 leaving, nodes 2 and 3 must both be
// active, and the disks go to node 2. Both failures come before the first edit, so a failed call
// leaves the record as it was.
RuleStatus MoveCloudDisksAway(CC* config, int64_t node_id) {
  int active = 0;
  const CC::Node* destination = nullptr;
  for (const auto& node : config->node_vec()) {
    if (IsNodeLeaving(node)) continue;
    ++active;
    if (destination == nullptr && node.id() != node_id) destination = &node;
  }
  if (active < 2) return RuleFailure("Unexpected number of active nodes.");
  if (destination == nullptr) return RuleFailure("Destination node not found.");
  const int64_t to = destination->id();
  for (auto& disk : *config->mutable_disk_vec()) {
    // Disks that are not in the cloud tier, sit elsewhere or cannot migrate are passed over in
    // silence; the call still succeeds.
    if (disk.tier() != "CLOUD" || disk.current_node_id() != node_id ||
        !disk.has_current_node_id() || !IsDiskAutoMigratable(*config, disk)) {
      continue;
    }
    disk.set_current_node_id(to);
    disk.set_last_node_id(node_id);
  }
  return {};
}

// Moves one disk to an active node. A disk already in migratable_disk_vec is updated in place,
// while one still in disk_vec must be reachable from all nodes and changes lists on its first
// move. An empty is_app_node skips the app node test.
RuleStatus MigrateShare(CC* config, int64_t disk_id, int64_t destination,
                        const std::function<bool(const CC::Node&)>& is_app_node) {
  const CC::Node* node = FindNode(*config, destination);
  if (node == nullptr || IsNodeLeaving(*node) || (is_app_node && is_app_node(*node))) {
    return RuleFailure("Node " + std::to_string(destination) + " is not an active node");
  }
  const bool fencing = config->disaggregated_storage_fencing_enabled();
  const auto move = [&](CC::Disk* disk) -> RuleStatus {
    if (disk->current_node_id() == destination) {
      return RuleFailure("Disk " + std::to_string(disk_id) + " is already on node " +
                         std::to_string(destination));
    }
    auto* access = disk->mutable_access_method();
    // With fencing on, a node that still has to unmount the disk cannot receive it. After a move
    // from node 1 to node 2, node 1 is pending, so moving back to node 1 fails until FenceOffDisk
    // or ClearNodeFromFencing has taken it off the list.
    if (fencing && std::find(access->pending_unmount_nodes().begin(),
                             access->pending_unmount_nodes().end(),
                             destination) != access->pending_unmount_nodes().end()) {
      return RuleFailure("Node " + std::to_string(destination) +
                         " still has to unmount disk " + std::to_string(disk_id));
    }
    // The old node has to be recorded as pending and as the last node before the current node is
    // overwritten below.
    if (fencing && disk->has_current_node_id()) {
      access->add_pending_unmount_nodes(disk->current_node_id());
    }
    if (disk->has_current_node_id()) disk->set_last_node_id(disk->current_node_id());
    disk->set_current_node_id(destination);
    return {};
  };
  for (auto& disk : *config->mutable_migratable_disk_vec()) {
    if (disk.id() == disk_id) return move(&disk);
  }
  auto* disks = config->mutable_disk_vec();
  for (int i = 0; i < disks->size(); ++i) {
    if (disks->Get(i).id() != disk_id) continue;
    if (!IsDiskAutoMigratable(*config, disks->Get(i))) {
      return RuleFailure("Disk " + std::to_string(disk_id) + " cannot move between nodes");
    }
    // The move is tried on a copy, so a refusal leaves disk_vec untouched. Only after success is
    // the original deleted and the copy put into the other list, which keeps the disk in exactly
    // one of them.
    CC::Disk moved = disks->Get(i);
    if (auto status = move(&moved); !status) return status;
    disks->DeleteSubrange(i, 1);
    *config->add_migratable_disk_vec() = std::move(moved);
    return {};
  }
  return RuleFailure("Disk " + std::to_string(disk_id) + " not found");
}

// Turns the nodes that have not unmounted the disk into fenced nodes, without duplicates. With
// pending {1, 2} and fenced {2}, the fenced list becomes {2, 1} and the pending list is emptied,
// so the destination check in MigrateShare no longer blocks those nodes.
void FenceOffDisk(CC::Disk* disk) {
  auto* access = disk->mutable_access_method();
  for (int64_t node : access->pending_unmount_nodes()) {
    const auto& fenced = access->fenced_off_nodes();
    if (std::find(fenced.begin(), fenced.end(), node) == fenced.end()) {
      access->add_fenced_off_nodes(node);
    }
  }
  access->clear_pending_unmount_nodes();
}

// Both disk lists are cleaned, because shares moved by MigrateShare live in the migratable one.
void ClearNodeFromFencing(CC* config, int64_t node_id) {
  for (auto* list : {config->mutable_disk_vec(), config->mutable_migratable_disk_vec()}) {
    for (auto& disk : *list) {
      // The mutable accessors below would create an empty access method on disks that have none.
      if (!disk.has_access_method()) continue;
      RemoveValue(disk.mutable_access_method()->mutable_pending_unmount_nodes(), node_id);
      RemoveValue(disk.mutable_access_method()->mutable_fenced_off_nodes(), node_id);
    }
  }
}

// Refuses if a disk on the node could move elsewhere, so such disks have to be moved first, for
// example with MoveCloudDisksAway or MigrateShare. Shares in migratable_disk_vec are not looked
// at.
RuleStatus DeleteNodeDisks(CC* config, int64_t node_id) {
  google::protobuf::RepeatedPtrField<CC::Disk> kept;
  for (const auto& disk : config->disk_vec()) {
    if (disk.has_current_node_id() && disk.current_node_id() == node_id) {
      if (IsDiskAutoMigratable(*config, disk)) {
        return RuleFailure("Should not remove an auto migratable disk");
      }
      continue;
    }
    *kept.Add() = disk;
  }
  // Swapping at the end means that a failure halfway through the loop has changed nothing in the
  // record.
  config->mutable_disk_vec()->Swap(&kept);
  return {};
}

// ---------------------------------------------------------------------------

std::vector<int64_t> NodeIds(const CC& config, bool include_removed) {
  // Only the remove_from_cluster flag filters here. A node that has a removal state but not the
  // flag is still listed.
  std::vector<int64_t> out;
  for (const auto& node : config.node_vec()) {
    if (include_removed || !node.remove_from_cluster()) out.push_back(node.id());
  }
  return out;
}

// Uses the same filter and order as NodeIds, so with equal arguments the two lists line up by
// position. A node without an ip contributes an empty string.
std::vector<std::string> NodeIps(const CC& config, bool include_removed) {
  std::vector<std::string> out;
  for (const auto& node : config.node_vec()) {
    if (include_removed || !node.remove_from_cluster()) out.push_back(node.ip());
  }
  return out;
}

// Lists addresses node by node, including nodes flagged for removal, and does not remove
// duplicates.
std::vector<std::string> ClusterIps(const CC& config, bool with_interfaces, bool with_ipmi) {
  std::vector<std::string> out;
  for (const auto& node : config.node_vec()) {
    const bool placed = node.ip() != "0.0.0.0";
    if (node.has_ip() && placed) out.push_back(node.ip());
    if (with_interfaces) {
      for (const auto& iface : node.node_interface_vec()) {
        if (iface.interface_name() == "lo") continue;
        for (const auto& entry : iface.ip_config_vec()) {
          if (!entry.ip().empty()) out.push_back(entry.ip());
        }
      }
    }
    if (with_ipmi && node.has_ipmi_ip() && placed) out.push_back(node.ipmi_ip());
  }
  return out;
}

bool IsNodeRemovalPending(const CC& config) {
  return std::any_of(config.node_vec().begin(), config.node_vec().end(),
                     [](const CC::Node& n) { return n.remove_from_cluster(); });
}

// Asks for exactly kMarkedForRemoval, so nodes already at kOkToRemove are left out. With a reason
// given, one matching entry is enough, and a node without recorded reasons is skipped.
std::vector<int64_t> NodesMarkedForRemoval(const CC& config,
                                           std::optional<CC::RemovalState::Reason::Type> reason) {
  std::vector<int64_t> out;
  for (const auto& node : config.node_vec()) {
    const auto& state = node.removal_state();
    if (state.status() != CC::RemovalState::kMarkedForRemoval) continue;
    if (reason && std::none_of(state.reasons_vec().begin(), state.reasons_vec().end(),
                               [&](const auto& r) { return r.type() == *reason; })) {
      continue;
    }
    out.push_back(node.id());
  }
  return out;
}

bool WasReplacedDuringRemoval(const CC::Node& node) {
  const auto& state = node.removal_state();
  return state.status() == CC::RemovalState::kMarkedForRemoval && node.ip() == "0.0.0.0" &&
         std::any_of(state.reasons_vec().begin(), state.reasons_vec().end(), [](const auto& r) {
           return r.type() == CC::RemovalState::Reason::kUserRemoveDownNode;
         });
}

// Without an id, this returns the nodes that belong to no partition. The presence check matters
// for partition 0, since an unset partition id also reads as 0.
std::vector<int64_t> PartitionNodeIds(const CC& config, std::optional<int64_t> partition_id) {
  std::vector<int64_t> out;
  for (const auto& node : config.node_vec()) {
    const bool match = partition_id ? node.has_cluster_partition_id() &&
                                          node.cluster_partition_id() == *partition_id
                                    : !node.has_cluster_partition_id();
    if (match) out.push_back(node.id());
  }
  return out;
}

namespace {

// Stops at the first node that fails. A record with no nodes, or none left after the filter, gives
// true.
template <typename Pred>
bool EveryNode(const CC& config, bool include_removed, Pred pred) {
  for (const auto& node : config.node_vec()) {
    if (!include_removed && node.remove_from_cluster()) continue;
    if (!pred(node)) return false;
  }
  return true;
}

}  // namespace

bool AllNodesUpgraded(const CC& config, const std::string& target_version,
                      bool include_removed) {
  return EveryNode(config, include_removed,
                   [&](const CC::Node& n) { return n.software_version() == target_version; });
}

bool AllNodesRestarted(const CC& config, bool include_removed) {
  return EveryNode(config, include_removed,
                   [](const CC::Node& n) { return n.is_restart_services_done(); });
}

// The loop does not stop at a node that is not completed: completed stays false from then on, but
// the errors of the remaining nodes still have to be collected.
UpgradeChecks AllNodesUpgradeChecks(const CC& config, bool include_removed) {
  UpgradeChecks out;
  for (const auto& node : config.node_vec()) {
    if (!include_removed && node.remove_from_cluster()) continue;
    out.completed &= node.upgrade_checks_status() == CC::Node::kCompleted;
    out.errors += node.upgrade_checks_error();
  }
  return out;
}

// Nodes being removed are included on purpose by the true argument, so they need the three ids as
// well.
bool AreConstituentIdsInitialized(const CC& config) {
  return EveryNode(config, true, [](const CC::Node& n) {
    return n.has_marvend_constituent_id() && n.has_marvend_proxy_constituent_id() &&
           n.has_brevast_constituent_id();
  });
}

// Compares the old record with the proposed one and returns the first violation. Nodes are walked
// from the old side, so nodes that are new in the update pass without a check. The removal checks
// and the resource checks are switched by separate options.
RuleStatus CheckConfigUpdate(const CC& old_config, const CC& new_config,
                             const ConfigUpdateOptions& options) {
  for (const auto& old_node : old_config.node_vec()) {
    const CC::Node* node = FindNode(new_config, old_node.id());
    if (node == nullptr) {
      // A node may vanish from the record only after its removal was acked by all services.
      if (options.entity_removal_sanity_check && !AllServicesAcked(old_node.removal_state())) {
        return RuleFailure("Node " + std::to_string(old_node.id()) +
                           " was being removed without acks from all services.");
      }
      continue;
    }
    if (!options.node_resources_stickiness_check) continue;
    // A field missing from the new record is accepted; one that is present must equal the old
    // value. Since an unset old value reads as 0, going from unset to 8000 millicores counts as a
    // change and is refused.
    if (node->has_total_memory_bytes() &&
        node->total_memory_bytes() != old_node.total_memory_bytes()) {
      return RuleFailure("Changing node's total memory bytes is not allowed.");
    }
    if (node->has_total_cpu_millicores() &&
        node->total_cpu_millicores() != old_node.total_cpu_millicores()) {
      return RuleFailure("Changing node's total CPU millicores is not allowed.");
    }
    if (node->has_apps_reserved_cpu_pct() &&
        node->apps_reserved_cpu_pct() != old_node.apps_reserved_cpu_pct()) {
      return RuleFailure("Changing node's apps reserved CPU percent is not allowed.");
    }
    if (node->has_apps_reserved_memory_pct() &&
        node->apps_reserved_memory_pct() != old_node.apps_reserved_memory_pct()) {
      return RuleFailure("Changing node's apps reserved memory percent is not allowed.");
    }
  }
  if (!options.entity_removal_sanity_check) return {};
  std::set<int64_t> kept, migrating;
  for (const auto& disk : new_config.disk_vec()) kept.insert(disk.id());
  for (const auto& disk : new_config.migratable_disk_vec()) migrating.insert(disk.id());
  for (const auto& disk : old_config.disk_vec()) {
    if (kept.count(disk.id()) != 0 || AllServicesAcked(disk.removal_state())) continue;
    // The first MigrateShare takes a disk out of disk_vec, which looks like a removal. Finding it
    // in the migratable list explains the gap, provided the old record allowed the disk to
    // migrate.
    if (migrating.count(disk.id()) != 0 && IsDiskAutoMigratable(old_config, disk)) continue;
    return RuleFailure("Disk " + std::to_string(disk.id()) +
                       " was being removed without acks from all services.");
  }
  return {};
}

// ---------------------------------------------------------------------------

PickIndex SystemPickIndex() {
  // The size must be at least 1, because size - 1 would wrap around for 0; ClientAddress tests for
  // empty lists before it picks. The engine is thread local, so threads share no random state and
  // each seeds its own once.
  return [](size_t size) {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<size_t>(0, size - 1)(engine);
  };
}

// Partitions with disabled VIPs contribute nothing. The fallback is used only when no address at
// all was collected, and it is not mixed with collected ones.
std::vector<std::string> PrimaryInterfaceVips(const CC& config,
                                              const std::vector<std::string>& fallback) {
  std::vector<std::string> out;
  for (const auto& p : config.cluster_partition_vec()) {
    if (p.partition_vips_disabled()) continue;
    out.insert(out.end(), p.vlan_ip_vec().begin(), p.vlan_ip_vec().end());
  }
  return out.empty() ? fallback : out;
}

// With the ECMP option on, the first ECMP vlan that has a hostname wins over the partition's own
// name, even if the partition's VIPs are disabled.
std::string ClientHostName(const CC& config, const CC::ClusterPartition& partition,
                           bool use_ecmp_hostname, const std::string& primary_hostname) {
  if (use_ecmp_hostname) {
    for (const auto& vlan : config.cluster_network_vec()) {
      if (vlan.ecmp_enabled() && !vlan.hostname().empty()) return vlan.hostname();
    }
  }
  if (partition.partition_vips_disabled()) return primary_hostname;
  return partition.host_name();
}

// A partition without usable VIPs is served by the primary ones, and the result is an empty string
// if there are none of those either.
std::string ClientAddress(const CC::ClusterPartition& partition,
                          const std::vector<std::string>& primary_vips, const PickIndex& pick) {
  if (partition.virtual_ip_vec().empty() || partition.partition_vips_disabled()) {
    if (primary_vips.empty()) return "";
    // The remainder keeps a pick function that returns too large a number within the list: 7 with
    // three VIPs gives index 1.
    return primary_vips[pick(primary_vips.size()) % primary_vips.size()];
  }
  const auto& vips = partition.virtual_ip_vec();
  return vips[static_cast<int>(pick(vips.size()) % vips.size())];
}

bool SubnetContains(const CC::Subnet& subnet, const std::string& ip) {
  const auto prefix = SubnetPrefixLength(subnet);
  if (!prefix) return false;
  unsigned char net[16] = {}, addr[16] = {};
  int bytes = 4;
  if (inet_pton(AF_INET, subnet.ip().c_str(), net) == 1) {
    if (inet_pton(AF_INET, ip.c_str(), addr) != 1) return false;
  } else if (inet_pton(AF_INET6, subnet.ip().c_str(), net) == 1) {
    if (inet_pton(AF_INET6, ip.c_str(), addr) != 1) return false;
    bytes = 16;
  } else {
    return false;
  }
  // The clamp keeps the loop inside the bytes inet_pton filled in: a prefix of 40 on an IPv4
  // subnet is treated as 32.
  const int bits = std::clamp(*prefix, 0, bytes * 8);
  for (int i = 0; i < bits; ++i) {
    const unsigned char mask = 0x80 >> (i % 8);
    if ((net[i / 8] & mask) != (addr[i / 8] & mask)) return false;
  }
  return true;
}

// Vlan ips are checked for all partitions before the first VIP is looked at, so a record with both
// kinds of problem reports the vlan ip.
RuleStatus CheckPartitionVips(const CC& config, const CC::Subnet& primary_subnet) {
  std::unordered_set<std::string> vlan_ips;
  for (const auto& vlan : config.cluster_network_vec()) {
    for (const auto& ip : vlan.ip_vec()) vlan_ips.insert(CanonicalIp(ip));
  }
  const auto in_subnet = [&](const std::string& vip) -> RuleStatus {
    if (!SubnetContains(primary_subnet, vip)) {
      return RuleFailure("Ip " + CanonicalIp(vip) + " doesn't belong to cluster subnet.");
    }
    return {};
  };
  for (const auto& p : config.cluster_partition_vec()) {
    for (const auto& ip : p.vlan_ip_vec()) {
      const std::string canonical = CanonicalIp(ip);
      // CanonicalIp returns an empty string for text that is not an address. If a vlan held such
      // text, the set would contain the empty string, and an unreadable partition ip would match
      // it without this test.
      if (canonical.empty() || vlan_ips.count(canonical) == 0) {
        return RuleFailure("Vlan ip: " + ip + " is not associated to a vlan.");
      }
    }
  }
  // VIPs of sub-partitions have to lie in the same primary subnet as those of the partition
  // itself.
  for (const auto& p : config.cluster_partition_vec()) {
    for (const auto& vip : p.virtual_ip_vec()) {
      if (auto status = in_subnet(vip); !status) return status;
    }
    for (const auto& sub : p.cluster_sub_partition_vec()) {
      for (const auto& vip : sub.virtual_ip_vec()) {
        if (auto status = in_subnet(vip); !status) return status;
      }
    }
  }
  return {};
}

const CC::ClusterPartition* PartitionById(const CC& config, int64_t id) {
  for (const auto& p : config.cluster_partition_vec()) {
    if (p.id() == id) return &p;
  }
  return nullptr;
}

const CC::ClusterPartition* PartitionByName(const CC& config, const std::string& name) {
  for (const auto& p : config.cluster_partition_vec()) {
    if (p.name() == name) return &p;
  }
  return nullptr;
}

// The id decides between replacing and appending. A replacement is complete, so fields missing
// from the new partition are lost and not merged.
void UpdatePartition(CC* config, const CC::ClusterPartition& partition) {
  for (auto& p : *config->mutable_cluster_partition_vec()) {
    if (p.id() == partition.id()) {
      p = partition;
      return;
    }
  }
  *config->add_cluster_partition_vec() = partition;
}

// Takes the partitions' own VIPs, including those of partitions with disabled VIPs, but not the
// VIPs of sub-partitions.
std::vector<std::string> AllPartitionVips(const CC& config) {
  std::vector<std::string> out;
  for (const auto& p : config.cluster_partition_vec()) {
    out.insert(out.end(), p.virtual_ip_vec().begin(), p.virtual_ip_vec().end());
  }
  return out;
}

// Goes by addresses, since partitions refer to a vlan through its ips: the ips of the vlans with
// this name are collected first, then matched against each partition.
std::vector<int64_t> PartitionsUsingVlan(const CC& config, const std::string& vlan_interface_name,
                                         const std::string& primary_interface_name) {
  std::unordered_set<std::string> vips;
  for (const auto& vlan : config.cluster_network_vec()) {
    if (VlanInterfaceName(vlan, primary_interface_name) != vlan_interface_name) continue;
    for (const auto& ip : vlan.ip_vec()) vips.insert(CanonicalIp(ip));
  }
  std::vector<int64_t> out;
  for (const auto& p : config.cluster_partition_vec()) {
    for (const auto& ip : p.vlan_ip_vec()) {
      if (vips.count(CanonicalIp(ip)) != 0) {
        out.push_back(p.id());
        // One shared address is enough; going on would list the same partition twice.
        break;
      }
    }
  }
  return out;
}

// Nodes flagged for removal still belong to the partition and count here. A failure of one node's
// sum is passed on unchanged, and a partition without nodes has capacity 0.
RuleResult<int64_t> PartitionCapacityBytes(const CC& config, int64_t partition_id) {
  int64_t sum = 0;
  for (int64_t node : PartitionNodeIds(config, partition_id)) {
    const auto capacity = NodeMaxCapacityBytes(config, node);
    if (!capacity) return capacity;
    if (__builtin_add_overflow(sum, *capacity, &sum)) {
      return RuleFailure("Capacity of partition " + std::to_string(partition_id) + " overflows");
    }
  }
  return sum;
}

// ---------------------------------------------------------------------------

const CC::Vlan* FindVlanForManagement(const CC& config, const std::string& name,
                                      const std::string& primary_interface_name) {
  // The name has to match in full, including the tag part. The first vlan with that name wins.
  for (const auto& vlan : config.cluster_network_vec()) {
    if (VlanInterfaceName(vlan, primary_interface_name) == name) return &vlan;
  }
  return nullptr;
}

// A name without a dot means tag 0, so bond0 is looked up as bond0.0.
const CC::Vlan* FindVlanForAccessLayer(const CC& config, const std::string& name,
                                       const std::string& primary_interface_name) {
  const std::string key = name.find('.') == std::string::npos ? name + ".0" : name;
  return FindVlanForManagement(config, key, primary_interface_name);
}

// An empty group name stands for the base of the primary interface. With base bond0 and tag 7, the
// vlan searched for is bond0.7. The endpoint holds copies, so it stays valid when the record
// changes.
std::optional<VlanEndpoint> EndpointOfVlan(const CC& config, const std::string& group_name,
                                           int32_t tag,
                                           const std::string& primary_interface_name) {
  const std::string group =
      group_name.empty() ? SplitVlanInterfaceName(primary_interface_name).base : group_name;
  const CC::Vlan* vlan = FindVlanForManagement(config, group + "." + std::to_string(tag),
                                               primary_interface_name);
  if (vlan == nullptr) return std::nullopt;
  return VlanEndpoint{vlan->vlan_tag(), vlan->hostname(),
                      {vlan->ip_vec().begin(), vlan->ip_vec().end()}};
}

// Tries three sources in turn: the partitions' vlan ips, the ECMP vlans if the option asks for
// them, and then the first vlan that has an interface group, provided its group and tag are the
// primary ones. The ECMP step is final even when it finds nothing.
std::vector<std::string> PrimaryVipsForAccessLayer(const CC& config,
                                                   const PrimaryVipOptions& options) {
  // The empty fallback makes an empty result mean that the partitions provide no addresses.
  std::vector<std::string> out = PrimaryInterfaceVips(config, {});
  if (!out.empty()) return out;
  if (options.use_ecmp_vips_as_primary_vips) {
    for (const auto& vlan : config.cluster_network_vec()) {
      if (vlan.ecmp_enabled()) out.insert(out.end(), vlan.ip_vec().begin(), vlan.ip_vec().end());
    }
    return out;
  }
  for (const auto& vlan : config.cluster_network_vec()) {
    if (vlan.interface_group().empty()) continue;
    const auto& groups = options.primary_group_names;
    const std::string group = SplitVlanInterfaceName(vlan.interface_group()).base;
    if (std::find(groups.begin(), groups.end(), group) != groups.end() &&
        vlan.vlan_tag() == options.primary_vlan_id) {
      out.assign(vlan.ip_vec().begin(), vlan.ip_vec().end());
    }
    break;
  }
  return out;
}

// The first vlan with the primary group and tag decides, even if its hostname is empty. Vlans
// without an interface group are excluded so that an empty group name cannot match them.
std::string PrimaryHostName(const CC& config, const std::string& primary_group_name,
                            int32_t primary_vlan_id) {
  for (const auto& vlan : config.cluster_network_vec()) {
    if (SplitVlanInterfaceName(vlan.interface_group()).base == primary_group_name &&
        !vlan.interface_group().empty() && vlan.vlan_tag() == primary_vlan_id) {
      return vlan.hostname();
    }
  }
  return "";
}

// Matches either the base of the interface group, whatever the tag, or the exact interface name. A
// vlan for which both are true still adds its ips once.
std::vector<std::string> VipsOnInterface(const CC& config, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& vlan : config.cluster_network_vec()) {
    const bool on_group =
        !vlan.interface_group().empty() && SplitVlanInterfaceName(vlan.interface_group()).base == name;
    if (on_group || (vlan.has_interface_name() && vlan.interface_name() == name)) {
      out.insert(out.end(), vlan.ip_vec().begin(), vlan.ip_vec().end());
    }
  }
  return out;
}

namespace {

// A vlan can have more than one subnet, and one that contains the address is enough.
bool VlanHolds(const CC::Vlan& vlan, const std::string& ip) {
  for (const CC::Subnet* subnet : VlanSubnets(vlan)) {
    if (SubnetContains(*subnet, ip)) return true;
  }
  return false;
}

}  // namespace

// Looks first for a vlan whose own subnet holds the client, and turns to the static routes only if
// the caller allows it. Null means that neither led to a known vlan.
const CC::Vlan* VlanForClientAddress(const CC& config, const std::string& client_ip,
                                     const std::vector<CC::StaticRoute>& routes,
                                     bool use_routing_table,
                                     const std::string& primary_interface_name) {
  for (const auto& vlan : config.cluster_network_vec()) {
    if (vlan.ip_vec().empty() || vlan.interface_group().empty()) continue;
    if (!VlanHolds(vlan, client_ip)) continue;
    // The vlan is looked up again by its group name, so the result is the first vlan of that name.
    // If the lookup fails, the search goes on with the next vlan.
    const auto* found =
        FindVlanForAccessLayer(config, vlan.interface_group(), primary_interface_name);
    if (found != nullptr) return found;
  }
  if (!use_routing_table) return nullptr;
  std::vector<std::pair<int, const CC::StaticRoute*>> matching;
  for (const auto& route : routes) {
    const auto prefix = SubnetPrefixLength(route.dest_subnet());
    if (prefix && SubnetContains(route.dest_subnet(), client_ip)) {
      matching.emplace_back(*prefix, &route);
    }
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [prefix, route] : matching) {
    const auto* found =
        FindVlanForAccessLayer(config, route->interface_group(), primary_interface_name);
    if (found != nullptr) {
      LOG(INFO) << "Matched route interface group " << route->interface_group();
      return found;
    }
  }
  return nullptr;
}

// Keeps two outcomes apart: text that is not an address is a failure, while an address outside all
// vlans is a success with a null pointer.
RuleResult<const CC::Vlan*> VlanContainingAddress(const CC& config, const std::string& ip) {
  if (CanonicalIp(ip).empty()) return RuleFailure("Invalid IP specified.");
  for (const auto& vlan : config.cluster_network_vec()) {
    if (VlanHolds(vlan, ip)) return &vlan;
  }
  return static_cast<const CC::Vlan*>(nullptr);
}

// The presence check keeps an empty tenant id from matching vlans that have no tenant.
bool IsVlanVisibleToTenant(const CC::Vlan& vlan, const std::string& tenant_id) {
  return (vlan.has_tenant_id() && vlan.tenant_id() == tenant_id) || vlan.all_tenant_access() ||
         vlan.tenant_sharing_mode();
}

// One named zone with at least one server VIP is enough; zones with an empty name or no servers do
// not count.
bool IsDnsDelegationConfigured(const CC& config) {
  for (const auto& vlan : config.cluster_network_vec()) {
    for (const auto& [zone, delegation] : vlan.zone_name_to_zone_config()) {
      if (!zone.empty() && !delegation.server_vip_vec().empty()) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------

const CC::NetworkInterface* InterfaceForGroup(const CC& config, const CC::Node& node,
                                              const std::string& group_name) {
  // Only a trailing ".<digits>" is a VLAN tag.
  std::string name = group_name;
  // The name g1.20 is split into g1 and tag 20. For g1.x or g1. the tag stays empty and the whole
  // text is used as the group name.
  std::string tag;
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size() &&
      std::all_of(name.begin() + dot + 1, name.end(), ::isdigit)) {
    // The tag must be copied out before the name is cut at the dot.
    tag = name.substr(dot + 1);
    name.resize(dot);
  }
  // The steps build on each other: the name gives the group, the group's id gives the node's base
  // interface, and that interface's name plus the tag gives the vlan interface.
  const CC::InterfaceGroup* group = nullptr;
  for (const auto& g : config.interface_group_vec()) {
    if (g.name() == name) {
      group = &g;
      break;
    }
  }
  if (group == nullptr) return nullptr;
  const CC::NetworkInterface* base = nullptr;
  for (const auto& iface : node.node_interface_vec()) {
    // Names with a dot are vlan interfaces. The base has to be an undotted one, because the tag is
    // appended to its name below.
    if (iface.interface_name().find('.') != std::string::npos) continue;
    const auto& ids = iface.interface_group_id_vec();
    if (std::find(ids.begin(), ids.end(), group->id()) != ids.end()) {
      base = &iface;
      break;
    }
  }
  if (base == nullptr || tag.empty()) return base;
  // With base eth1 and tag 20 this looks for eth1.20. If the node has no such interface the answer
  // is null, not the base.
  const std::string wanted = base->interface_name() + "." + tag;
  for (const auto& iface : node.node_interface_vec()) {
    if (iface.interface_name() == wanted) return &iface;
  }
  return nullptr;
}

// The name is the key: a proxy with the same name is replaced as a whole, otherwise the new one is
// appended.
RuleStatus UpdateProxy(CC* config, const CC::ProxyServerConfig* proxy) {
  if (proxy == nullptr) return RuleFailure("UpdateProxyServer: proto is nil");
  for (auto& existing : *config->mutable_proxy_server_vec()) {
    if (existing.name() == proxy->name()) {
      existing = *proxy;
      return {};
    }
  }
  *config->add_proxy_server_vec() = *proxy;
  return {};
}

// Returning right after the deletion matters, since the list has shifted and the index no longer
// fits. False tells the caller that there was nothing to delete.
bool DeleteProxy(CC* config, const std::string& name) {
  auto* list = config->mutable_proxy_server_vec();
  for (int i = 0; i < list->size(); ++i) {
    if (list->Get(i).name() == name) {
      list->DeleteSubrange(i, 1);
      return true;
    }
  }
  return false;
}

// By default the proxy must cover all requested bits: schemes 3 satisfy mask 2, but schemes 1
// satisfy mask 3 only with any_match. A mask of 0 is met by the first enabled proxy.
const CC::ProxyServerConfig* ProxyForSchemeMask(const CC& config, int32_t scheme_mask,
                                                bool any_match) {
  for (const auto& proxy : config.proxy_server_vec()) {
    if (proxy.is_disabled()) continue;
    const int32_t schemes = proxy.scheme_vec();
    if ((schemes & scheme_mask) == scheme_mask || (any_match && (schemes & scheme_mask) != 0)) {
      return &proxy;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

namespace {

// Keeps a computed share between zero and the node's total.
bool ValidPct(int32_t pct) { return pct >= 0 && pct <= 100; }

}  // namespace

// A result of -1 means that no share can be given, which callers must test before doing arithmetic
// with it. A percentage on the node takes precedence over the Calvix amounts: 60 percent of 8000
// millicores is 4800, whatever Calvix reserves.
int64_t AppsCpuMillicores(const CC::Node* node, const CC::CalvixConfig* calvix,
                          bool reservations_enabled) {
  if (!reservations_enabled || node == nullptr || node->total_cpu_millicores() <= 0) return -1;
  const int64_t total = node->total_cpu_millicores();
  if (!ValidPct(node->apps_reserved_cpu_pct())) return -1;
  if (node->apps_reserved_cpu_pct() != 0) return total * node->apps_reserved_cpu_pct() / 100;
  if (calvix == nullptr) return -1;
  // The first operand is widened so that the addition is done in 64 bits.
  const int64_t share =
      int64_t{calvix->reserved_cpu_millicores()} + calvix->system_service_cpu_milli_cores();
  // A share equal to the total is refused as well, because it would leave nothing for the system.
  // The percentage path does allow 100 percent.
  if (share >= total) {
    LOG(WARNING) << "Calvix reserved cpu millicores is greater than or equal"
                 << "to Node cpu millicores. Calvix reserved millicore: "
                 << calvix->reserved_cpu_millicores() << " Node cpu millicores: " << total;
    return -1;
  }
  return share;
}

// A null node makes the apps share -1, so the node is dereferenced only when it exists. The result
// can be 0 if the apps have 100 percent.
int64_t SystemCpuMillicores(const CC::Node* node, const CC::CalvixConfig* calvix,
                            bool reservations_enabled) {
  const int64_t apps = AppsCpuMillicores(node, calvix, reservations_enabled);
  return apps < 0 ? -1 : node->total_cpu_millicores() - apps;
}

// Follows the CPU rule, with -1 for no share and the node's percentage first, but treats overflow
// as no share too.
int64_t AppsMemoryBytes(const CC::Node* node, const CC::CalvixConfig* calvix,
                        bool reservations_enabled) {
  if (!reservations_enabled || node == nullptr || node->total_memory_bytes() <= 0) return -1;
  const int64_t total = node->total_memory_bytes();
  int64_t product = 0;
  if (!ValidPct(node->apps_reserved_memory_pct())) return -1;
  if (node->apps_reserved_memory_pct() != 0) {
    // Multiplying before dividing keeps the precision, at the price of a product that may not fit
    // and therefore has to be checked.
    if (__builtin_mul_overflow(total, int64_t{node->apps_reserved_memory_pct()}, &product)) {
      return -1;
    }
    return product / 100;
  }
  if (calvix == nullptr) return -1;
  // The Calvix share is a percentage plus a fixed amount in MiB. For a node of 1000 MiB with 10
  // and 5 percent and 100 MiB for system services, it is 150 + 100 = 250 MiB.
  const int64_t pct = int64_t{calvix->reserved_memory_pct()} + calvix->overcommit_memory_pct();
  int64_t extra = 0, share = 0;
  // The order of these conditions matters: product and extra are filled by the earlier calls, and
  // share is set by the addition just before it is compared with the total.
  if (pct < 0 || pct > 100 || __builtin_mul_overflow(total, pct, &product) ||
      __builtin_mul_overflow(int64_t{calvix->system_service_memory_mb()}, int64_t{1048576},
                             &extra) ||
      __builtin_add_overflow(product / 100, extra, &share) || share >= total) {
    return -1;
  }
  return share;
}

int64_t SystemMemoryBytes(const CC::Node* node, const CC::CalvixConfig* calvix,
                          bool reservations_enabled) {
  const int64_t apps = AppsMemoryBytes(node, calvix, reservations_enabled);
  return apps < 0 ? -1 : node->total_memory_bytes() - apps;
}

// A node without any reserved percentage is not an app node. Reaching either percentage threshold
// is enough; below them, what is left to the system decides. With a CPU threshold of 4000 and a
// percentage limit above 60, a node of 8000 millicores with 60 percent reserved leaves 3200 and
// qualifies, whereas 50 percent leaves 4000 and does not.
bool IsAppNodeByReservation(const CC::Node& node, const CC::CalvixConfig* calvix,
                            const AppNodeThresholds& thresholds) {
  if (node.apps_reserved_memory_pct() <= 0 && node.apps_reserved_cpu_pct() <= 0) return false;
  if (node.apps_reserved_memory_pct() >= thresholds.min_apps_memory_pct ||
      node.apps_reserved_cpu_pct() >= thresholds.min_apps_cpu_pct) {
    return true;
  }
  const int64_t memory = SystemMemoryBytes(&node, calvix);
  const int64_t cpu = SystemCpuMillicores(&node, calvix);
  // The tests for greater than 0 keep the -1 of an unknown share from passing as a very small
  // remainder.
  return (memory > 0 && memory < thresholds.system_memory_bytes) ||
         (cpu > 0 && cpu < thresholds.system_cpu_millicores);
}

// The names under a tenant keep the record order, and vlans without a tenant id are left out.
std::map<std::string, std::vector<std::string>> VlanNamesByTenant(
    const CC& config, const std::string& primary_interface_name) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& vlan : config.cluster_network_vec()) {
    if (vlan.has_tenant_id()) {
      out[vlan.tenant_id()].push_back(VlanInterfaceName(vlan, primary_interface_name));
    }
  }
  return out;
}

// The hierarchy is expressed by plain string prefixes of the ids. An empty tenant id selects all
// vlans, including those that have no tenant.
std::vector<const CC::Vlan*> VlansOfTenantHierarchy(const CC& config,
                                                    const std::string& tenant_id) {
  std::vector<const CC::Vlan*> out;
  for (const auto& vlan : config.cluster_network_vec()) {
    const std::string& id = vlan.tenant_id();
    if (tenant_id.empty() || (!id.empty() && id.starts_with(tenant_id))) out.push_back(&vlan);
  }
  return out;
}

// Vlans open to all tenants come first in record order, then the others grouped by tenant in the
// sorted order of the map. Vlans with neither property are dropped.
std::vector<const CC::Vlan*> VlansForTenants(const CC& config) {
  std::vector<const CC::Vlan*> out;
  std::map<std::string, std::vector<const CC::Vlan*>> by_tenant;
  for (const auto& vlan : config.cluster_network_vec()) {
    if (vlan.all_tenant_access()) {
      out.push_back(&vlan);
    } else if (!vlan.tenant_id().empty()) {
      by_tenant[vlan.tenant_id()].push_back(&vlan);
    }
  }
  for (const auto& [tenant, vlans] : by_tenant) out.insert(out.end(), vlans.begin(), vlans.end());
  return out;
}

const CC::Node* OwnNodeRecord(const CC& config, int64_t local_node_id) {
  for (const auto& node : config.node_vec()) {
    if (node.id() == local_node_id) return &node;
  }
  return nullptr;
}

// Null covers both an unknown node and an unknown serial number, so the caller cannot tell them
// apart from the result.
const CC::Node::SystemDisk* FindSystemDisk(const CC& config, int64_t node_id,
                                           const std::string& serial_number) {
  const CC::Node* node = OwnNodeRecord(config, node_id);
  if (node == nullptr) return nullptr;
  for (const auto& disk : node->system_disk_vec()) {
    if (disk.serial_number() == serial_number) return &disk;
  }
  return nullptr;
}

namespace {

// Only the outcome of parsing counts. Text that is no address at all also gives false and is then
// handled like IPv4 by CreatePrimaryVlan.
bool IsV6Address(const std::string& ip) {
  in6_addr v6;
  return inet_pton(AF_INET6, ip.c_str(), &v6) == 1;
}

// The group that pairs the node with the interface, else "intf_group1".
const CC::InterfaceGroup* PrimaryInterfaceGroup(const CC& config, int64_t node_id,
                                                const std::string& interface_base) {
  // All groups are searched for a matching pair before the fallback loop starts, so a match in a
  // later group still wins over an earlier intf_group1.
  for (const auto& group : config.interface_group_vec()) {
    for (const auto& pair : group.node_interface_pairs()) {
      if (pair.interface_name() != interface_base) continue;
      for (int64_t id : pair.node_id_vec()) {
        if (id == node_id) return &group;
      }
    }
  }
  for (const auto& group : config.interface_group_vec()) {
    if (group.name() == "intf_group1") return &group;
  }
  return nullptr;
}

// The first zone group that lists the node and has a primary subnet decides; other group types are
// ignored.
const Subnet* ZonePrimarySubnet(const CC& config, int64_t node_id) {
  for (const auto& group : config.network_config().node_group_vec()) {
    if (group.type() != kZone || !group.zone().has_primary_subnet()) continue;
    for (int64_t id : group.node_ids()) {
      if (id == node_id) return &group.zone().primary_subnet();
    }
  }
  return nullptr;
}

}  // namespace

// Needs node groups, the local node's record, an interface group and a zone subnet to be in the
// record already, and checks them in that order before it edits anything. Calling it again is
// harmless, because an existing vlan of the same name ends the call with success.
RuleStatus CreatePrimaryVlan(CC* config, const PrimaryVlanInputs& inputs) {
  if (config->network_config().node_group_vec_size() == 0) {
    return RuleFailure("Default node group create failed.");
  }
  if (OwnNodeRecord(*config, inputs.local_node_id) == nullptr) {
    return RuleFailure("Local node config create failed.");
  }
  const SplitName primary = SplitVlanInterfaceName(inputs.primary_interface_name);
  const CC::InterfaceGroup* group =
      PrimaryInterfaceGroup(*config, inputs.local_node_id, primary.base);
  if (group == nullptr) return RuleFailure("Primary interface group create failed.");
  const Subnet* subnet = ZonePrimarySubnet(*config, inputs.local_node_id);
  if (subnet == nullptr) return RuleFailure("Default node subnet group create failed.");

  // The name is built from the interface group and not from the node's own interface, for example
  // intf_group1.0 for an untagged primary interface.
  const std::string name = group->name() + "." + std::to_string(primary.tag);
  for (const auto& vlan : config->cluster_network_vec()) {
    if (VlanInterfaceName(vlan, inputs.primary_interface_name) == name) {
      LOG(INFO) << "primary vlan has been created on interface group " << name;
      return {};
    }
  }
  CC::Vlan vlan;
  vlan.set_vlan_tag(primary.tag);
  vlan.set_interface_group(name);
  // Vlan tags are 12 bits wide, so a step of 8192 per group keeps the table ids of different
  // groups apart. Group 2 with tag 5 gets 16389.
  vlan.set_rt_table_id(group->id() * 8192 + primary.tag);
  for (const std::string& vip : inputs.cluster_vips) vlan.add_ip_vec(vip);
  vlan.set_hostname(inputs.cluster_hostname);
  CC::Subnet* vlan_subnet = vlan.add_subnet_vec();
  vlan_subnet->set_ip(subnet->ip());
  // The mask is stored in a different field per family: a bit count for IPv6 and a dotted mask for
  // IPv4.
  if (IsV6Address(subnet->ip())) {
    vlan_subnet->set_netmask_bits(subnet->netmask_bits());
  } else {
    vlan_subnet->set_netmask_ip4(subnet->netmask_ip4());
  }
  vlan.set_mtu(InterfaceGroupMtu(*config, group->name()));
  *config->add_cluster_network_vec() = std::move(vlan);
  return {};
}

// Removes the vlans of the given groups whatever their tag, and returns their names in the order
// they had in the record.
std::vector<std::string> RemoveVlansOfInterfaceGroups(
    CC* config, const std::vector<std::string>& removed_groups,
    const std::string& primary_interface_name) {
  std::vector<std::string> removed;
  if (removed_groups.empty()) {
    LOG(INFO) << "No interface group removed.";
    return removed;
  }
  const std::set<std::string> groups(removed_groups.begin(), removed_groups.end());
  auto* list = config->mutable_cluster_network_vec();
  // Walking backwards keeps the indexes of the entries still to be visited valid after a deletion.
  // The names are inserted at the front to undo the reversed order.
  for (int i = list->size() - 1; i >= 0; --i) {
    const CC::Vlan& vlan = list->Get(i);
    if (!groups.contains(SplitVlanInterfaceName(vlan.interface_group()).base)) continue;
    // The name has to be taken before the deletion, since vlan refers to the entry that is about
    // to go.
    const std::string name = VlanInterfaceName(vlan, primary_interface_name);
    LOG(INFO) << "Removing vlan entry for: " << name;
    removed.insert(removed.begin(), name);
    list->DeleteSubrange(i, 1);
  }
  return removed;
}

// ---------------------------------------------------------------------------

RuleStatus CheckVlans(const CC& config, const std::string& primary_interface_name,
                      std::set<std::string>* cluster_addresses,
                      bool skip_primary_interface_check) {
  // Vlan names depend on the primary interface, so it must be known unless the record has no vlans
  // or the caller skips this check.
  if (config.cluster_network_vec_size() > 0 && primary_interface_name.empty() &&
      !skip_primary_interface_check) {
    return RuleFailure("No Primary Interface defined");
  }
  std::set<std::string> local;
  // A set passed by the caller is both input and output. Addresses already in it count as
  // duplicates, and the VIPs checked here are added to it, including those seen before a failure.
  std::set<std::string>* addresses = cluster_addresses != nullptr ? cluster_addresses : &local;
  std::set<std::string> names;
  for (const auto& vlan : config.cluster_network_vec()) {
    const std::string name = VlanInterfaceName(vlan, primary_interface_name);
    // UpdateVlans and DeleteVlan use this name as the key and act on the first match, so two vlans
    // must not share it.
    if (!names.insert(name).second) {
      return RuleFailure("Vlan interface name " + name + " is used twice.");
    }
    for (const auto& text : vlan.ip_vec()) {
      const std::string vip = CanonicalIp(text);
      // The empty result has to be caught before the insert, otherwise a second unreadable ip
      // would be reported as a duplicate.
      if (vip.empty()) return RuleFailure("Vlan ip " + text + " is not an address.");
      if (!addresses->insert(vip).second) {
        return RuleFailure("Vlan ip " + vip + " duplicated in global ip set.");
      }
      if (!VlanHolds(vlan, vip)) {
        return RuleFailure("Ip " + vip + " doesn't belong to any subnet in VLAN.");
      }
    }
  }
  return {};
}

// Replaces or appends each vlan by name without running CheckVlans. Vlans not mentioned stay as
// they are, and if the list names one vlan twice, the later entry overwrites the earlier.
RuleStatus UpdateVlans(CC* config, const std::vector<CC::Vlan>& vlans,
                       const std::string& primary_interface_name) {
  if (vlans.empty()) return RuleFailure("UpdateVlanList: protolist is empty");
  for (const auto& vlan : vlans) {
    const std::string name = VlanInterfaceName(vlan, primary_interface_name);
    bool replaced = false;
    for (auto& existing : *config->mutable_cluster_network_vec()) {
      if (VlanInterfaceName(existing, primary_interface_name) == name) {
        existing = vlan;
        replaced = true;
        break;
      }
    }
    if (!replaced) *config->add_cluster_network_vec() = vlan;
  }
  return {};
}

bool DeleteVlan(CC* config, const std::string& interface_name,
                const std::string& primary_interface_name) {
  auto* list = config->mutable_cluster_network_vec();
  for (int i = 0; i < list->size(); ++i) {
    if (VlanInterfaceName(list->Get(i), primary_interface_name) == interface_name) {
      list->DeleteSubrange(i, 1);
      return true;
    }
  }
  return false;
}

// Goes by name alone, so a vlan whose contents changed is not reported, while a renamed one is.
// The result follows the order of the earlier record.
std::vector<std::string> DeletedVlans(const CC& earlier, const CC& current,
                                      const std::string& primary_interface_name) {
  std::set<std::string> now;
  for (const auto& vlan : current.cluster_network_vec()) {
    now.insert(VlanInterfaceName(vlan, primary_interface_name));
  }
  std::vector<std::string> out;
  for (const auto& vlan : earlier.cluster_network_vec()) {
    const std::string name = VlanInterfaceName(vlan, primary_interface_name);
    if (now.count(name) == 0) out.push_back(name);
  }
  return out;
}

std::map<std::string, std::vector<std::string>> GroupVipsByVlan(
    const CC& config, const std::vector<std::string>& vips,
    const std::string& primary_interface_name) {
  std::map<std::string, std::string> owner;
  for (const auto& vlan : config.cluster_network_vec()) {
    const std::string name = VlanInterfaceName(vlan, primary_interface_name);
    // emplace does not overwrite, so an address listed by two vlans belongs to the first of them.
    for (const auto& ip : vlan.ip_vec()) owner.emplace(CanonicalIp(ip), name);
  }
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& vip : vips) {
    const auto it = owner.find(CanonicalIp(vip));
    // VIPs that no vlan owns are left out of the result. The others are returned as the caller
    // wrote them, not in canonical form.
    if (it != owner.end()) out[it->second].push_back(vip);
  }
  return out;
}

}  // namespace velantra::configs
