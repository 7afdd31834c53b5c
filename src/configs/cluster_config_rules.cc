/*
 * Checks, queries and edits a cluster configuration held in a protobuf message, keeping no state
 * of its own between calls. The checks stop at the first broken rule and return its text, so one
 * run reports one problem. CheckDisks also yields disk counts indexed by tier position, which is
 * the form DowntierTargets takes. Several lookups exist in an access-layer and a management
 * variant that resolve the same data by different rules, so one can't stand in for the other.
 * Functions that return pointers point into the message passed in, so the results must not outlive
 * it or an edit of the list they came from.
 */
#include "configs/cluster_config_rules.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <glog/logging.h>

#include "configs/node_network_rules.h"

namespace velantra::configs {

namespace {

// The error converts to both RuleStatus and RuleResult, so the same call works in checks and in
// functions that return a value.
RuleError Fail(std::string text) { return RuleFailure(std::move(text)); }

// The status is tested before the reasons: with kDontRemove, reasons still present in the list
// don't count.
bool HasReasonOf(const CC::RemovalState& state, std::initializer_list<int> types) {
  if (state.status() == CC::RemovalState::kDontRemove) return false;
  for (const auto& reason : state.reasons_vec()) {
    if (std::find(types.begin(), types.end(), reason.type()) != types.end()) return true;
  }
  return false;
}

// An empty node list must give false. std::all_of is true on an empty range, so without the first
// test a configuration with no nodes would count as being in AWS, Azure and GCP at once.
template <typename Pred>
bool AllNodes(const CC& config, Pred pred) {
  if (config.node_vec().empty()) return false;
  return std::all_of(config.node_vec().begin(), config.node_vec().end(),
                     [&](const CC::Node& n) { return pred(n.product_model()); });
}

// Returns the first group of that name, or null. The pointer goes into config and is valid while
// its group list stays unchanged.
const CC::InterfaceGroup* FindGroup(const CC& config, const std::string& name) {
  for (const auto& group : config.interface_group_vec()) {
    if (group.name() == name) return &group;
  }
  return nullptr;
}

bool Contains(const google::protobuf::RepeatedField<int64_t>& ids, int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

// ---------------------------------------------------------------------------

TierClass ClassifyTier(const std::string& name) {
  // SSD and HDD match anywhere in the name, with SSD tried first, while CLOUD must match exactly.
  // A name such as "CLOUD-2" therefore gives kNone and an error in the log.
  if (name.find("SSD") != std::string::npos) return TierClass::kSSD;
  if (name.find("HDD") != std::string::npos) return TierClass::kHDD;
  if (name == "CLOUD") return TierClass::kCloud;
  LOG(ERROR) << "Unknown tier " << name;
  return TierClass::kNone;
}

// Returns one entry per tier, in tier order, with an empty string where a tier has no target. With
// tiers SSD, HDD, CLOUD and disk counts 4, 0, 6, the automatic choice is CLOUD for SSD (HDD is
// skipped as empty), CLOUD for HDD, and an empty string for CLOUD.
RuleResult<std::vector<std::string>> DowntierTargets(
    const CC& config, const std::vector<int>& disks_per_tier) {
  const auto& tiers = config.storage_tier_vec();
  // A count vector shorter than the tier list is allowed; the tiers past its end count as having
  // no disks.
  const auto disks = [&](int i) {
    return i < static_cast<int>(disks_per_tier.size()) ? disks_per_tier[i] : 0;
  };
  std::vector<std::string> targets;
  for (int i = 0; i < tiers.size(); ++i) {
    const auto& tier = tiers[i];
    // A configured target may stand anywhere in the list, even before this tier. If it is missing
    // or has no disks the whole call fails; there is no fallback to the automatic choice.
    if (tier.has_downtier_target_tier()) {
      const std::string& name = tier.downtier_target_tier();
      int index = -1;
      for (int j = 0; j < tiers.size(); ++j) {
        if (tiers[j].name() == name) {
          index = j;
          break;
        }
      }
      if (index < 0) return Fail("Downtier target " + name + " not present in storage_tier_vec.");
      if (disks(index) == 0) return Fail("Downtier target " + name + " has no disks in it.");
      targets.push_back(name);
      continue;
    }
    std::string target;
    // The automatic choice looks only at later tiers and takes the nearest one with disks, so the
    // order of storage_tier_vec decides where data goes.
    for (int j = i + 1; j < tiers.size(); ++j) {
      if (disks(j) > 0) {
        target = tiers[j].name();
        break;
      }
    }
    targets.push_back(target);
  }
  return targets;
}

// Differs from the management variant in one reason: kMarvendDataUnavailable counts here and not
// there. A disk with just that reason is avoided by the access layer while management still treats
// it as usable.
bool IsAvoidedForAccessLayer(const CC::RemovalState& state) {
  using R = CC::RemovalState::Reason;
  return HasReasonOf(state, {R::kAutoHealthCheck, R::kUserAvoidAccess, R::kUserRemoveDownNode,
                             R::kMarvendDataUnavailable});
}

bool IsAvoidedForManagement(const CC::RemovalState& state) {
  using R = CC::RemovalState::Reason;
  return HasReasonOf(state, {R::kAutoHealthCheck, R::kUserAvoidAccess, R::kUserRemoveDownNode});
}

// kAll is a bit mask. Each of its bits must be set in ack, and bits outside the mask make no
// difference.
bool AllServicesAcked(const CC::RemovalState& state) {
  return (state.ack() & CC::RemovalState::kAll) == CC::RemovalState::kAll;
}

// ---------------------------------------------------------------------------

bool IsDiskReachableFromAllNodes(const CC::Disk& disk, const CC::StorageTier& tier) {
  // The log location is tested first: for a location not listed here the result is false, whatever
  // the reachability flags say. For the listed ones, a flag on either the tier or the disk is
  // enough.
  switch (disk.current_chunk_repository_wal_location()) {
    case CC::Disk::kDisk:
    case CC::Disk::kVendrelWAL:
    case CC::Disk::kVendrelTable:
      return tier.all_nodes_reachable() || disk.all_nodes_reachable();
    default:
      return false;
  }
}

bool IsDiskSelfFaultTolerant(const CC::Disk& disk, const CC::StorageTier& tier,
                             const CC::Vault* vault) {
  // On a cloud tier an explicit vault setting wins in both directions, so a vault set to false
  // overrides a tier or disk flag of true. A null vault, or one without the setting, falls through
  // to those flags.
  if (ClassifyTier(tier.name()) == TierClass::kCloud && disk.access_method().has_vault_id() &&
      vault != nullptr && vault->has_self_fault_tolerant()) {
    return vault->self_fault_tolerant();
  }
  return tier.self_fault_tolerant() || disk.self_fault_tolerant();
}

// Either flag, reachable from all nodes or self fault tolerant, is enough to take an NFS disk out
// of this class.
bool IsRemoteNfsDisk(const CC::Disk& disk) {
  return disk.access_method().mount_protocol() == CC::Disk::AccessMethod::kNFS &&
         !disk.all_nodes_reachable() && !disk.self_fault_tolerant();
}

CC::EncryptionLevel MinSoftwareEncryptionLevel(const CC::StorageTier& tier,
                                               const CC::Vault* vault) {
  // Takes the higher of the two levels, so a vault can raise the tier's minimum but not lower it.
  // This relies on the enum values being numbered from weaker to stronger.
  CC::EncryptionLevel level = tier.min_encryption_level();
  if (vault != nullptr && vault->encryption_level() > level) level = vault->encryption_level();
  return level;
}

// Checks the disks in one pass, in list order, with the sets and maps below carrying what earlier
// disks claimed. disks_per_tier may be null, and is written only when the whole check passes, so a
// failed call leaves the caller's vector as it was.
RuleStatus CheckDisks(const CC& config, std::vector<int>* disks_per_tier) {
  std::unordered_map<std::string, int> tier_index;
  for (int i = 0; i < config.storage_tier_vec_size(); ++i) {
    // emplace keeps the first index if a tier name repeats, which agrees with DowntierTargets,
    // where the first match also wins.
    tier_index.emplace(config.storage_tier_vec(i).name(), i);
  }
  std::unordered_map<int64_t, const CC::Node*> nodes;
  for (const auto& node : config.node_vec()) nodes.emplace(node.id(), &node);
  std::vector<int> counts(config.storage_tier_vec_size(), 0);

  std::unordered_set<int64_t> ids;
  std::unordered_map<int64_t, std::string> vault_tier;
  std::unordered_map<std::string, const CC::Disk*> serials;
  std::unordered_set<int64_t> incarnations;
  // The one node on which log moves have been seen so far; empty until the first such disk.
  std::optional<int64_t> moving_node;
  for (const auto& disk : config.disk_vec()) {
    const std::string id = std::to_string(disk.id());
    if (!ids.insert(disk.id()).second) return Fail("Duplicate disk id " + id);
    const auto tier = tier_index.find(disk.tier());
    if (tier == tier_index.end()) return Fail("Disk " + id + " is in unknown tier " + disk.tier());
    ++counts[tier->second];
    const auto& access = disk.access_method();
    if (access.has_vault_id()) {
      // emplace leaves an existing entry alone and returns it, so for a vault seen before,
      // it->second is the tier of its first disk and the new disk must name the same one.
      const auto [it, fresh] = vault_tier.emplace(access.vault_id(), disk.tier());
      if (!fresh && it->second != disk.tier()) {
        return Fail("Vault " + std::to_string(access.vault_id()) +
                    " belongs to multiple tiers: " + it->second + " and " + disk.tier());
      }
    }
    // A mount path goes with a disk attached to a node, so it needs a current node and rules out a
    // vault id.
    if (access.has_mount_path() && (access.has_vault_id() || !disk.has_current_node_id())) {
      return Fail("Disk " + id + " has a mount path but a vault or no current node");
    }
    const CC::Node* node = nullptr;
    if (disk.has_current_node_id()) {
      const auto it = nodes.find(disk.current_node_id());
      if (it == nodes.end()) {
        return Fail("Disk with id " + id + " belongs to a node " +
                    std::to_string(disk.current_node_id()) + " that doesn't exist.");
      }
      node = it->second;
    } else {
      // A missing node is logged and accepted, whereas a node id that matches no node is an error.
      // With node left null, the serial check below is skipped for this disk.
      LOG(WARNING) << id << " does not have current_node_id set: ";
    }
    // Serial numbers must be unique among disks on non-virtual nodes. IsVirtualModel covers 100 to
    // 299, which includes the cloud models, so repeated serials there pass.
    if (node != nullptr && !IsVirtualModel(node->product_model()) && disk.has_serial_number()) {
      auto [it, fresh] = serials.emplace(disk.serial_number(), &disk);
      if (!fresh) {
        // A repeated serial is accepted when the disk that holds it so far is already avoided by
        // the access layer, as during a replacement. It is the earlier disk in the list whose
        // state is tested, and a third disk with the serial would be compared with the second.
        if (!IsAvoidedForAccessLayer(it->second->removal_state())) {
          return Fail("Duplicate disk serial " + disk.serial_number());
        }
        it->second = &disk;  // the replacement takes the serial over
      }
    }
    std::set<int> components;
    int64_t reserved = 0;
    for (const auto& r : disk.reservation_vec()) {
      if (!components.insert(r.component()).second) {
        return Fail("Disk " + id + " has two reservations for one component");
      }
      // Stored values are outside input; a sum that wraps would pass the
      // capacity test.
      if (r.reserved_bytes() < 0 || __builtin_add_overflow(reserved, r.reserved_bytes(), &reserved)) {
        return Fail("Disk " + id + " has invalid reservations");
      }
    }
    // Reserving exactly the usable capacity is allowed: with 100 usable bytes, reservations of 60
    // and 40 pass, and 60 and 41 fail.
    if (reserved > disk.usable_capacity_bytes()) {
      return Fail("Disk " + id + " reserves more than its usable capacity");
    }
    if (disk.disk_exclusive_for_component() == CC::Disk::kVendrel &&
        ClassifyTier(disk.tier()) != TierClass::kSSD) {
      return Fail("Disk " + id + " is dedicated to vendrel but is not an SSD");
    }
    if (disk.disk_exclusive_for_component() == CC::Disk::kChunkRepo &&
        access.mount_protocol() != CC::Disk::AccessMethod::kNFS) {
      return Fail("Disk " + id + " is dedicated to the chunk repository but is not NFS");
    }
    // Both the current and the desired location count, so a disk needs its incarnation before a
    // move to the table log starts and keeps it until a move away has finished.
    const bool table_log = disk.current_chunk_repository_wal_location() == CC::Disk::kVendrelTable ||
                           disk.desired_chunk_repository_wal_location() == CC::Disk::kVendrelTable;
    if (table_log) {
      // Incarnations are handed out below next_chunk_repo_wal_incarnation and may be used by one
      // disk each. With a next value of 5, the values 0 to 4 are valid and 5 is refused. The
      // insert comes last in the condition, so an out-of-range number is not recorded.
      const int64_t inc = disk.chunk_repo_wal_incarnation();
      if (inc < 0 || inc >= config.next_chunk_repo_wal_incarnation() ||
          !incarnations.insert(inc).second) {
        return Fail("Disk " + id + " has an invalid chunk_repo_wal_incarnation");
      }
    } else if (disk.has_chunk_repo_wal_incarnation()) {
      return Fail("Disk " + id + " sets chunk_repo_wal_incarnation without a table log");
    }
    // A desired location that differs from the current one marks a move in progress. Several disks
    // may move at once if they share a node: moves on disks of node 7 pass together, while one on
    // node 7 and one on node 8 fail.
    if (disk.has_desired_chunk_repository_wal_location() &&
        disk.desired_chunk_repository_wal_location() !=
            disk.current_chunk_repository_wal_location()) {
      if (moving_node && *moving_node != disk.current_node_id()) {
        return Fail("Log moves on more than one node");
      }
      moving_node = disk.current_node_id();
    }
  }
  if (disks_per_tier != nullptr) *disks_per_tier = std::move(counts);
  return {};
}

// ---------------------------------------------------------------------------

int ClusterSubnetIndexForComponent(const CC& config, CC::Subnet::Component component) {
  // Returns the first match, or -1 if no subnet serves the component, so callers must test the
  // result before using it as an index.
  for (int i = 0; i < config.cluster_subnet_vec_size(); ++i) {
    if (config.cluster_subnet_vec(i).component() == component) return i;
  }
  return -1;
}

RuleStatus CheckClusterSubnets(const CC& config) {
  std::unordered_set<int32_t> ids;
  for (const auto& subnet : config.cluster_subnet_vec()) {
    if (!ids.insert(subnet.id()).second) return Fail("Duplicate subnet ID found.");
  }
  return {};
}

// Parses the text and prints it again, so that different spellings of one address compare equal as
// strings: "0:0:0:0:0:0:0:1" and "::1" both give "::1". Text that is neither IPv4 nor IPv6 gives
// an empty string, which callers test for.
std::string CanonicalIp(const std::string& ip) {
  // Sized for an IPv6 address, so the same buffer also holds the shorter IPv4 form.
  unsigned char buf[sizeof(in6_addr)];
  char text[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, ip.c_str(), buf) == 1) {
    return inet_ntop(AF_INET, buf, text, sizeof(text)) ? text : "";
  }
  if (inet_pton(AF_INET6, ip.c_str(), buf) == 1) {
    return inet_ntop(AF_INET6, buf, text, sizeof(text)) ? text : "";
  }
  return "";
}

namespace {

// Needs text from CanonicalIp: the comparison is on characters, so a longer spelling of ::1 would
// not be recognised.
bool IsLoopback(const std::string& canonical) {
  return canonical == "::1" || canonical.starts_with("127.");
}

}  // namespace

// Runs in three stages whose order matters. Partitions and chassis are collected first because
// nodes refer to them, then the nodes are checked and their addresses gathered, and the virtual
// IPs come last so that they can be compared with the gathered addresses.
RuleStatus CheckNodesAndPartitions(const CC& config) {
  std::unordered_set<std::string> partition_names;
  std::unordered_set<int64_t> partitions;
  // Maps each sub-partition to its parent. The key is the sub-partition id alone, so ids must be
  // unique across partitions and not just within one.
  std::unordered_map<int64_t, int64_t> sub_parent;
  for (const auto& p : config.cluster_partition_vec()) {
    if (!partition_names.insert(p.name()).second) return Fail("Duplicate partition name " + p.name());
    if (!partitions.insert(p.id()).second) return Fail("Duplicate partition id " + std::to_string(p.id()));
    for (const auto& sub : p.cluster_sub_partition_vec()) {
      if (!sub_parent.emplace(sub.id(), p.id()).second) {
        return Fail("Duplicate sub-partition id " + std::to_string(sub.id()));
      }
    }
  }
  std::unordered_map<int64_t, const CC::Chassis*> chassis;
  // A repeated chassis id is not reported here, where the first entry simply stays; CheckPlacement
  // reports it.
  for (const auto& c : config.chassis_vec()) chassis.emplace(c.id(), &c);

  std::unordered_set<int64_t> node_ids;
  // One set per constituent kind, in the order of the ids array below. The same number may appear
  // under two kinds but not twice under one, and a new kind needs a larger size in both arrays and
  // in the loop.
  std::unordered_set<int64_t> constituents[4];
  std::unordered_set<std::string> addresses;
  for (const auto& node : config.node_vec()) {
    const std::string id = std::to_string(node.id());
    if (!node_ids.insert(node.id()).second) return Fail("Duplicate node id " + id);
    const std::pair<bool, int64_t> ids[4] = {
        {node.has_marvend_constituent_id(), node.marvend_constituent_id()},
        {node.has_marvend_proxy_constituent_id(), node.marvend_proxy_constituent_id()},
        {node.has_storage_proxy_constituent_id(), node.storage_proxy_constituent_id()},
        {node.has_brevast_constituent_id(), node.brevast_constituent_id()}};
    for (int i = 0; i < 4; ++i) {
      // Ids that are not set are skipped; otherwise the default value of an unset field would look
      // like a duplicate on the second node.
      if (ids[i].first && !constituents[i].insert(ids[i].second).second) {
        return Fail("Duplicate constituent id " + std::to_string(ids[i].second) + " on node " + id);
      }
    }
    if (node.has_cluster_partition_id() && !partitions.contains(node.cluster_partition_id())) {
      return Fail("Node " + id + " names missing partition " +
                  std::to_string(node.cluster_partition_id()));
    }
    if (node.has_chassis_id()) {
      const auto it = chassis.find(node.chassis_id());
      if (it == chassis.end()) {
        return Fail("Node " + id + " names missing chassis " + std::to_string(node.chassis_id()));
      }
      // The name itself is discarded. The call proves that a name can be derived for a node
      // without one, so a bad cluster name or chassis serial is refused here rather than when the
      // name is needed.
      if (!node.has_hostname()) {
        const auto name = DerivedHostName(
            config.cluster_name(), it->second->serial(),
            node.has_slot_number() ? std::optional<uint32_t>(node.slot_number()) : std::nullopt);
        if (!name) return Fail(name.error() + " for node " + id);
      }
    }
    // The sub-partition must exist, the node must also name a partition, and that partition must
    // be the parent. If sub-partition 5 belongs to partition 1, a node naming 5 together with
    // partition 2 fails.
    if (node.has_cluster_sub_partition_id()) {
      const auto it = sub_parent.find(node.cluster_sub_partition_id());
      if (it == sub_parent.end() || !node.has_cluster_partition_id() ||
          it->second != node.cluster_partition_id()) {
        return Fail("Node " + id + " names a sub-partition outside its partition");
      }
    }
    bool replaced = false;
    for (const auto& reason : node.removal_state().reasons_vec()) {
      replaced |= reason.type() == CC::RemovalState::Reason::kUserRemoveDownNode;
    }
    // A replaced node that holds the placeholder address takes no part in the address checks,
    // including those for its IPMI and secondary interfaces. Its ids and references have already
    // been checked above.
    if (replaced && node.ip() == "0.0.0.0") continue;
    const std::string own = CanonicalIp(node.ip());
    if (!own.empty()) addresses.insert(own);
    if (node.has_ipmi_ip()) {
      const std::string ipmi = CanonicalIp(node.ipmi_ip());
      // An IPMI address that is set but can't be parsed fails here too, with the same message as a
      // duplicate.
      if (ipmi.empty() || !addresses.insert(ipmi).second) {
        return Fail("Node ipmi ip " + node.ipmi_ip() + " duplicated in global ip set.");
      }
    }
    for (const auto& iface : node.node_interface_vec()) {
      for (const auto& ip_config : iface.ip_config_vec()) {
        const std::string ip = CanonicalIp(ip_config.ip());
        // A node's own address may be listed again on its interfaces and loopback addresses repeat
        // on every host, so neither counts as a clash. Text that doesn't parse is ignored here,
        // unlike for IPMI.
        if (ip.empty() || IsLoopback(ip) || ip == own) continue;
        if (!addresses.insert(ip).second) {
          return Fail("Node secondary interface ip " + ip + " duplicated in global ip set.");
        }
      }
    }
  }
  std::unordered_set<std::string> vips;
  const auto add_vip = [&](const std::string& text) -> RuleStatus {
    const std::string vip = CanonicalIp(text);
    if (vip.empty()) return Fail("Vip " + text + " is not an address.");
    // A repeated virtual IP is in both sets by now, so testing vips first gives the more precise
    // message. The second test then means a clash with an address gathered from a node.
    if (!vips.insert(vip).second) return Fail("Vip " + vip + " is listed multiple times.");
    if (!addresses.insert(vip).second) return Fail("Vip " + vip + " duplicated in global ip set.");
    return {};
  };
  for (const auto& p : config.cluster_partition_vec()) {
    for (const auto& vip : p.virtual_ip_vec()) {
      if (auto status = add_vip(vip); !status) return status;
    }
    for (const auto& sub : p.cluster_sub_partition_vec()) {
      for (const auto& vip : sub.virtual_ip_vec()) {
        if (auto status = add_vip(vip); !status) return status;
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------------------

RuleStatus CheckPlacement(const CC& config) {
  std::unordered_set<int64_t> racks;
  for (const auto& rack : config.rack_vec()) {
    if (!racks.insert(rack.id()).second) return Fail("Duplicate rack id " + std::to_string(rack.id()));
  }
  std::unordered_set<int64_t> chassis;
  for (const auto& c : config.chassis_vec()) {
    if (!chassis.insert(c.id()).second) return Fail("Duplicate chassis id " + std::to_string(c.id()));
  }
  // Rack tolerance implies chassis tolerance: a kRack pool sets both flags, a kChassis pool just
  // need_chassis. The pool name kept for the message is that of the first pool that needs chassis
  // ids.
  bool need_chassis = false;
  bool need_rack = false;
  std::string pool;
  for (const auto& vp : config.view_pool_vec()) {
    const auto level = vp.storage_policy().fault_tolerance().level();
    if (level == CC::FaultToleranceStrictness::kChassis ||
        level == CC::FaultToleranceStrictness::kRack) {
      need_chassis = true;
      if (pool.empty()) pool = vp.name();
    }
    if (level == CC::FaultToleranceStrictness::kRack) need_rack = true;
  }
  for (const auto& node : config.node_vec()) {
    // A chassis id that is set must exist whatever the pools ask for; having one at all is
    // demanded only when a pool needs it.
    if (node.has_chassis_id() && !chassis.contains(node.chassis_id())) {
      return Fail("Node " + std::to_string(node.id()) + " names missing chassis " +
                  std::to_string(node.chassis_id()));
    }
    if (need_chassis && !node.has_chassis_id()) {
      return Fail("Fault tolerance level kChassis/kRack is required by view pool " + pool +
                  " but chassis id is not available for node: " + std::to_string(node.id()));
    }
  }
  if (need_rack) {
    // Looks at every chassis in the list, including those without nodes, so a leftover chassis
    // with no rack id also fails.
    for (const auto& c : config.chassis_vec()) {
      if (!c.has_rack_id()) {
        return Fail(
            "Fault tolerance level kRack is required by view pool but rack id is not available "
            "for chassis: " +
            std::to_string(c.id()));
      }
    }
  }
  return {};
}

// Adds up the node slots of the chassis. For a chassis whose model has 4 slots, one with an
// unknown model and one test dummy, the result is 4 + 1 + 0 = 5.
uint32_t ChassisNodeBase(const CC& config,
                         const std::function<std::optional<uint32_t>(const std::string&)>&
                             max_node_slots_of_model) {
  std::vector<const CC::Chassis*> sorted;
  for (const auto& c : config.chassis_vec()) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(),
            [](const CC::Chassis* a, const CC::Chassis* b) { return a->id() < b->id(); });
  uint32_t base = 0;
  for (const CC::Chassis* c : sorted) {
    // Chassis with this serial prefix add nothing to the sum, not even the fallback of one slot.
    if (c->serial().starts_with("__DummyTest__")) continue;
    const auto slots = max_node_slots_of_model(c->hardware_model());
    if (!slots) {
      LOG(WARNING) << "Failed to find max node slots for chassis:" << c->hardware_model();
    }
    // An unknown model counts as one slot, so the chassis still adds to the sum after the warning.
    base += slots.value_or(1);
  }
  return base;
}

// Builds the name from cluster, serial and slot, then lowercases it. Cluster "Prod", serial
// "AB:12" and slot 3 give "prod-ab12-node-3"; without a slot number the suffix is "-node-1".
// CheckNodesAndPartitions uses this to test nodes that have no host name.
RuleResult<std::string> DerivedHostName(const std::string& cluster_name,
                                                        const std::string& chassis_serial,
                                                        std::optional<uint32_t> slot_number) {
  if (chassis_serial.empty()) return Fail("Chassis serial is not found");
  std::string serial;
  for (char ch : chassis_serial) {
    // Colons are dropped because the character test below would refuse them.
    if (ch != ':') serial += ch;
  }
  std::string name = cluster_name + "-" + serial + "-node-" + std::to_string(slot_number.value_or(1));
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold.
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The name goes into the node's host configuration and DNS.
  if (name.size() > 63) return Fail("Derived host name is longer than 63 characters: " + name);
  // Runs after the lowercasing, so upper-case letters have already been folded. Characters such as
  // a dot, a space or an underscore in the cluster name or serial are refused, not replaced.
  for (char ch : name) {
    if (!(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'a' && ch <= 'z') || ch == '-')) {
      return Fail("Derived host name is not a DNS label: " + name);
    }
  }
  return name;
}

// The serial decides whether a chassis is already present; the id is not compared. The caller has
// to supply an unused id, since CheckPlacement refuses duplicates. False means nothing was added.
bool AddChassis(CC* config, const CC::Chassis& chassis) {
  for (const auto& c : config->chassis_vec()) {
    if (c.serial() == chassis.serial()) return false;
  }
  *config->add_chassis_vec() = chassis;
  return true;
}

// Does not look at the nodes. One that still names the deleted chassis will make CheckPlacement
// fail, so nodes have to be moved or removed as well.
bool DeleteChassis(CC* config, int64_t chassis_id) {
  auto* list = config->mutable_chassis_vec();
  for (int i = 0; i < list->size(); ++i) {
    if (list->Get(i).id() == chassis_id) {
      list->erase(list->begin() + i);
      return true;
    }
  }
  return false;
}

void RemoveEmptyChassis(CC* config) {
  std::unordered_set<int64_t> used;
  for (const auto& node : config->node_vec()) {
    if (node.has_chassis_id()) used.insert(node.chassis_id());
  }
  auto* list = config->mutable_chassis_vec();
  // The index advances only past entries that stay, because erase shifts the next entry into
  // position i. With chassis 1, 2, 3 and nodes only in 2, the index stays at 0 for the first
  // erase, moves to 1 past chassis 2, and stays there while 3 is erased.
  for (int i = 0; i < list->size();) {
    if (used.contains(list->Get(i).id())) {
      ++i;
      continue;
    }
    // Logged before the erase, while the entry can still be read.
    LOG(INFO) << "removing empty chassis config id:" << list->Get(i).id()
              << " serial:" << list->Get(i).serial();
    list->erase(list->begin() + i);
  }
}

namespace {

// Keeps the order of first appearance and drops zero, which stands for an id that is not set: 3,
// 0, 1, 3 gives 3, 1. The linear search is quadratic in the number of distinct ids.
template <typename Range, typename Get>
std::vector<int64_t> DistinctNonZero(const Range& range, Get get) {
  std::vector<int64_t> out;
  for (const auto& item : range) {
    const int64_t id = get(item);
    if (id != 0 && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

}  // namespace

std::vector<int64_t> NodeChassisIds(const CC& config) {
  return DistinctNonZero(config.node_vec(), [](const CC::Node& n) { return n.chassis_id(); });
}

std::vector<int64_t> ChassisRackIds(const CC& config) {
  return DistinctNonZero(config.chassis_vec(), [](const CC::Chassis& c) { return c.rack_id(); });
}

// The appliance, ROBO and cloud numbers below all lie within this range, so a model accepted by
// one of those tests is also virtual. A new number outside 100 to 299 would be treated as
// physical, and CheckDisks would then enforce unique serials on it.
bool IsVirtualModel(CC::ProductModel m) { return m >= 100 && m <= 299; }
bool IsVirtualApplianceModel(CC::ProductModel m) { return m >= 107 && m <= 111; }
bool IsVirtualRoboModel(CC::ProductModel m) {
  return m == 101 || m == 105 || m == 106 || m == 112 || m == 113;
}
bool IsCloudModel(CC::ProductModel m) {
  return m == 102 || m == 103 || m == 104 || m == 122 || m == 124;
}
bool IsGenericPhysicalModel(CC::ProductModel m) { return m == 58 || (m >= 326 && m <= 329); }

// Every node must match, so a cluster that mixes providers, such as models 103 and 102, is in
// neither AWS nor GCP.
bool IsClusterInAws(const CC& config) {
  return AllNodes(config, [](CC::ProductModel m) { return m == 103 || m == 124; });
}
bool IsClusterInAzure(const CC& config) {
  return AllNodes(config, [](CC::ProductModel m) { return m == 104; });
}
bool IsClusterInGcp(const CC& config) {
  return AllNodes(config, [](CC::ProductModel m) { return m == 102; });
}
// Tests each node against both providers together, so a cluster mixing AWS and Azure models is
// true here although both single-provider tests are false.
bool IsClusterInAwsOrAzure(const CC& config) {
  return AllNodes(config, [](CC::ProductModel m) { return m == 103 || m == 104 || m == 124; });
}
// Size alone is not enough: an extra-large cluster on GCP or on physical nodes gives false.
bool IsExtraLargeCloudCluster(const CC& config) {
  return config.cluster_size() == CC::kXLarge && IsClusterInAwsOrAzure(config);
}

// Model numbers without a case count as storage nodes here, while NodeKindForManagement gives
// kNone for them. The two functions must stay separate because of that default.
ModelNodeKind NodeKindForAccessLayer(CC::ProductModel model) {
  switch (model) {
    case CC::kProductModelUnknown: return ModelNodeKind::kNone;
    case CC::kProductModelAppNode: return ModelNodeKind::kApp;
    case CC::kProductModelAllFlashNode: return ModelNodeKind::kAllFlash;
    case CC::kProductModelRoboNode: return ModelNodeKind::kRobo;
    default: return ModelNodeKind::kStorage;
  }
}

// Storage models have to be listed by name. A new model added to the enum gives kNone here until
// it gets a case, although the access layer already treats it as storage.
ModelNodeKind NodeKindForManagement(CC::ProductModel model) {
  switch (model) {
    case CC::kProductModelUnknown:
    case CC::kProductModelFake:
    case CC::kProductModelAll:
      return ModelNodeKind::kNone;
    case CC::kProductModelAppNode: return ModelNodeKind::kApp;
    case CC::kProductModelAllFlashNode: return ModelNodeKind::kAllFlash;
    case CC::kProductModelRoboNode: return ModelNodeKind::kRobo;
    case CC::kProductModelVirtualCluster:
    case CC::kProductModelGcp:
    case CC::kProductModelAws:
    case CC::kProductModelAzure:
    case CC::kProductModelGeneralStorageNode:
    case CC::kProductModelDenseStorageNode:
      return ModelNodeKind::kStorage;
    default:
      // Numbers without a display name of their own.
      return ModelNodeKind::kNone;
  }
}

// ---------------------------------------------------------------------------

RuleResult<int32_t> FreeNtpKeyId(const CC& config) {
  std::vector<int32_t> ids;
  for (const auto& key : config.ntp_server_auth_keys_vec()) ids.push_back(key.ntp_server_auth_key_id());
  std::sort(ids.begin(), ids.end());
  // Counts down from the top while walking the used ids from largest to smallest. With ids 65534,
  // 65533 and 10, the first two lower the candidate to 65532, and 10 is below that, so 65532 is
  // returned. Without keys the answer is 65534.
  int32_t candidate = 65534;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    // The ids already passed are greater than the candidate and the remaining ones are no larger
    // than *it, so a candidate above *it is unused. A duplicate or an id above 65534 also costs a
    // step, so the result may lie below the highest free id but is still unused.
    if (*it < candidate) return candidate;
    --candidate;
  }
  // Reached when the list ends without a gap. Zero is not handed out as an id, so a candidate that
  // has counted down that far means failure.
  if (candidate > 0) return candidate;
  return Fail("failed to find free key id");
}

RandomSource SystemRandomSource() {
  // RAND_bytes returns 1 on success; other results mean the buffer must not be used. It takes an
  // int length, so size has to fit in one, as the 1 MiB request below does.
  return [](uint8_t* out, size_t size) { return RAND_bytes(out, static_cast<int>(size)) == 1; };
}

// Hashes 1 MiB of random bytes with SHA-1 and stores the digest as hex, so the 20 bytes become a
// key of 40 characters. The random source is a parameter, which lets a caller supply a predictable
// one.
RuleStatus MakeNtpMasterKey(CC* config, const RandomSource& random) {
  const auto id = FreeNtpKeyId(*config);
  if (!id) return Fail(id.error());
  constexpr size_t kInputBytes = 1 << 20;
  std::vector<uint8_t> input(kInputBytes);
  if (!random(input.data(), input.size())) return Fail("random source failed");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digest_size, EVP_sha1(), nullptr) != 1) {
    return Fail("SHA-1 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned int i = 0; i < digest_size; ++i) {
    // High half first, so that byte 0xAF is written as "af".
    key += kHex[digest[i] >> 4];
    key += kHex[digest[i] & 0xF];
  }
  // The configuration is first touched here, after each step that can fail, so an error leaves the
  // previous master key in place.
  auto* master = config->mutable_ntp_settings()->mutable_master_auth_info();
  master->set_ntp_server_auth_key_id(*id);
  master->set_ntp_server_auth_key_value(key);
  master->set_ntp_server("ntp-master");
  return {};
}

// True means that a new key was needed, not that one was made: a failure shows only through error,
// which is left untouched on success. Callers should pass a non-null, empty string and look at it
// when the result is true.
bool EnsureNtpMasterKey(CC* config, const RandomSource& random, std::string* error) {
  if (config->ntp_settings().has_master_auth_info()) {
    const int32_t id = config->ntp_settings().master_auth_info().ntp_server_auth_key_id();
    bool collides = false;
    for (const auto& key : config->ntp_server_auth_keys_vec()) {
      // The master id must differ from the ids of the configured server keys. On a clash the
      // master gives way and gets a fresh id and key from MakeNtpMasterKey, while the server key
      // stays.
      collides |= key.ntp_server_auth_key_id() == id;
    }
    if (!collides) return false;
  }
  const auto made = MakeNtpMasterKey(config, random);
  if (!made && error != nullptr) *error = made.error();
  return true;
}

// ---------------------------------------------------------------------------

std::string VlanInterfaceName(const CC::Vlan& vlan, const std::string& primary_interface_name) {
  // An interface group name is returned as it stands, without the tag being added. Otherwise the
  // tag is appended to the VLAN's own interface or, failing that, to the base of the primary one:
  // primary "bond0.5" with tag 100 gives "bond0.100", not "bond0.5.100".
  if (!vlan.interface_group().empty()) return vlan.interface_group();
  const std::string tag = std::to_string(vlan.vlan_tag());
  if (!vlan.interface_name().empty()) return vlan.interface_name() + "." + tag;
  return SplitVlanInterfaceName(primary_interface_name).base + "." + tag;
}

// Splits at the first dot: "bond0.100" gives base "bond0" and tag 100. A tag of 0 means that there
// was no dot or that no number could be read after it.
SplitName SplitVlanInterfaceName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return {name, 0};
  SplitName split{name.substr(0, dot), 0};
  const std::string tag = name.substr(dot + 1);
  // std::stoi throws when the text doesn't start with a number or the number doesn't fit in an
  // int, and both cases become tag 0. Trailing characters are ignored, so "10x" gives 10.
  try {
    split.tag = std::stoi(tag);
  } catch (...) {
    split.tag = 0;
  }
  return split;
}

// Returns the addresses of each zone that contains vip, with vip itself included and duplicates
// dropped. The result is empty if no zone contains it.
std::vector<std::string> ZonePeers(const CC& config, const std::string& vip) {
  // Zone entries by zone name, so every reader numbers them alike.
  std::map<std::string, std::vector<std::string>> zones;
  for (const auto& vlan : config.cluster_network_vec()) {
    for (const auto& [zone, delegation] : vlan.zone_name_to_zone_config()) {
      // Entries of the same zone on different VLANs are joined before the lookup. If zone z has a
      // and b on one VLAN and c on another, asking for c returns a, b, c.
      auto& peers = zones[zone];
      peers.insert(peers.end(), delegation.resolved_vip_vec().begin(),
                   delegation.resolved_vip_vec().end());
    }
  }
  std::vector<std::string> out;
  for (const auto& [zone, peers] : zones) {
    if (std::find(peers.begin(), peers.end(), vip) == peers.end()) continue;
    for (const auto& p : peers) {
      if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    }
  }
  return out;
}

// An entry for the node itself wins over one for its model, and the first matching pair is taken.
// The access-layer variant below reverses both choices: for a node paired with "eth1" whose model
// maps to "bond0", this returns "eth1" and the other returns "bond0".
std::string GroupMemberInterfaceForManagement(const CC::InterfaceGroup& group,
                                              const CC::Node& node) {
  for (const auto& pair : group.node_interface_pairs()) {
    if (Contains(pair.node_id_vec(), node.id())) return pair.interface_name();
  }
  for (const auto& tuple : group.model_interface_vec()) {
    if (tuple.product_model() == node.product_model()) return tuple.interface_name();
  }
  return "";
}

std::optional<std::string> GroupMemberInterfaceForAccessLayer(const CC& config,
                                                              const std::string& group_name,
                                                              const CC::Node& node,
                                                              const std::string& loopback_name) {
  for (const auto& group : config.interface_group_vec()) {
    // The search doesn't end at the first group of this name: if that group has no entry for the
    // node, a later group with the same name is tried.
    if (group.name() != group_name) continue;
    for (const auto& tuple : group.model_interface_vec()) {
      if (tuple.product_model() == node.product_model()) return tuple.interface_name();
    }
    const CC::NodeInterfacePair* last = nullptr;
    for (const auto& pair : group.node_interface_pairs()) {
      // There is no break, so the last pair that lists the node wins.
      if (Contains(pair.node_id_vec(), node.id())) last = &pair;
    }
    if (last != nullptr) {
      // The loopback name replaces the configured interface only on this path; a match by model
      // above returns its own name even in a loopback group.
      return group.group_type() == CC::kInterfaceGroupTypeLoopback ? loopback_name
                                                                    : last->interface_name();
    }
  }
  return std::nullopt;
}

int32_t InterfaceGroupMtu(const CC& config, const std::string& name) {
  // The VLAN suffix is removed first, so "bond0.100" takes its MTU from group "bond0". A missing
  // group or missing network parameters give 1500.
  const CC::InterfaceGroup* group = FindGroup(config, SplitVlanInterfaceName(name).base);
  if (group == nullptr || !group->has_networkparams()) return 1500;
  return group->networkparams().mtu();
}

CC::BondingMode InterfaceGroupBondingMode(const CC& config, const std::string& name) {
  // The name is matched whole, with no VLAN suffix removed, unlike in InterfaceGroupMtu. An
  // unknown group counts as active-backup.
  const CC::InterfaceGroup* group = FindGroup(config, name);
  if (group == nullptr) return CC::kActiveBackup;
  return group->networkparams().bonding_opts().mode();
}

// Returns the names of the groups it deleted. A group that keeps existing just loses the node's
// id, and this is not reported.
std::vector<std::string> RemoveNodeFromInterfaceGroups(CC* config, int64_t node_id) {
  std::vector<std::string> removed;
  auto* groups = config->mutable_interface_group_vec();
  for (int i = 0; i < groups->size();) {
    auto* group = groups->Mutable(i);
    const auto& pairs = group->node_interface_pairs();
    // A group is deleted only if it has exactly one pair and that pair lists just this node. With
    // two pairs the group stays, even if removing the id leaves a pair with no nodes.
    if (pairs.size() == 1 && pairs[0].node_id_vec_size() == 1 &&
        pairs[0].node_id_vec(0) == node_id) {
      LOG(INFO) << "Interface group " << group->name()
                << " is deleted as it only contains this removing node info.";
      // The name is copied before the erase, after which group no longer points to this entry. The
      // index stays put because the next group moves into position i.
      removed.push_back(group->name());
      groups->erase(groups->begin() + i);
      continue;
    }
    for (auto& pair : *group->mutable_node_interface_pairs()) {
      auto* ids = pair.mutable_node_id_vec();
      const auto it = std::find(ids->begin(), ids->end(), node_id);
      if (it != ids->end()) ids->erase(it);
    }
    ++i;
  }
  return removed;
}

// ---------------------------------------------------------------------------

namespace {

// False also covers empty text and text that is no address, so code comparing just this result
// puts such values with IPv4.
bool IsV6Text(const std::string& ip) {
  in6_addr addr;
  return inet_pton(AF_INET6, ip.c_str(), &addr) == 1;
}

bool IsV4Text(const std::string& ip) {
  in_addr addr;
  return inet_pton(AF_INET, ip.c_str(), &addr) == 1;
}

InterfaceAddress FromIpConfig(const CC::IpConfig& entry) {
  InterfaceAddress out{entry.ip(), std::nullopt, entry.gateway()};
  // The subnet is copied only if present, so callers can tell a missing subnet from an empty one.
  if (entry.has_subnet()) out.subnet = entry.subnet();
  return out;
}

}  // namespace

// The first entry that parses as the wanted family wins; entries without an address are skipped.
InterfaceAddress InterfaceAddressForAccessLayer(const CC::NetworkInterface& iface, bool v6) {
  for (const auto& entry : iface.ip_config_vec()) {
    if (entry.ip().empty()) continue;
    if (v6 ? IsV6Text(entry.ip()) : IsV4Text(entry.ip())) return FromIpConfig(entry);
  }
  // With no match the address is empty but the subnet is set to ::/0, for IPv4 requests too.
  // Callers must look at ip, not at whether a subnet is present, to see that nothing was found.
  InterfaceAddress none;
  none.subnet.emplace();
  none.subnet->set_ip("::");
  none.subnet->set_netmask_bits(0);
  return none;
}

InterfaceAddress InterfaceAddressForManagement(const CC::NetworkInterface& iface, bool v6) {
  InterfaceAddress out;
  bool found = false;
  for (const auto& entry : iface.ip_config_vec()) {
    // Entries with an empty or unreadable address count as IPv4 here, whereas the access-layer
    // variant passes over them.
    const bool is_v6 = !entry.ip().empty() && IsV6Text(entry.ip());
    if (is_v6 == v6) {
      out = FromIpConfig(entry);
      found = true;
      break;
    }
  }
  if (!found) LOG(INFO) << "Subnet not found. Ipv6 " << (v6 ? "true" : "false");
  // For IPv4 the single fields override the list one by one. If just deprecated_ip is set, the
  // address comes from it while subnet and gateway still come from the list entry, so the result
  // can mix both sources. IPv6 requests use the list alone.
  if (!v6) {
    if (iface.has_deprecated_ip()) out.ip = iface.deprecated_ip();
    if (iface.has_deprecated_subnet()) out.subnet = iface.deprecated_subnet();
    if (iface.has_deprecated_gateway()) out.gateway = iface.deprecated_gateway();
  }
  return out;
}

// The family of the gateway picks the entry to change, and the first entry with an address of that
// family gets it. If there is none, an entry holding just the gateway is appended.
void SetInterfaceGateway(CC::NetworkInterface* iface, const std::string& gateway) {
  const bool v6 = IsV6Text(gateway);
  for (auto& entry : *iface->mutable_ip_config_vec()) {
    if (!entry.ip().empty() && IsV6Text(entry.ip()) == v6) {
      entry.set_gateway(gateway);
      return;
    }
  }
  iface->add_ip_config_vec()->set_gateway(gateway);
}

std::vector<const CC::Subnet*> VlanSubnets(const CC::Vlan& vlan) {
  // A single subnet, if set, hides the whole list. Both paths return pointers into vlan, which
  // must stay alive and unchanged while they are used.
  if (vlan.has_subnet()) return {&vlan.subnet()};
  std::vector<const CC::Subnet*> out;
  for (const auto& s : vlan.subnet_vec()) out.push_back(&s);
  return out;
}

std::string VlanGateway(const CC::Vlan& vlan, bool v6) {
  // The single gateway is returned for IPv4 requests without a look at its text; list entries must
  // parse as the wanted family.
  if (!v6 && vlan.has_gateway()) return vlan.gateway();
  for (const auto& gw : vlan.gateway_vec()) {
    if (!gw.empty() && (v6 ? IsV6Text(gw) : IsV4Text(gw))) return gw;
  }
  return "";
}

// Replaces the first list entry of the same family, so setting an IPv4 subnet leaves an IPv6 one
// alone; the new subnet is appended if its family has no entry yet.
void SetVlanSubnet(CC::Vlan* vlan, const CC::Subnet& subnet) {
  const bool v6 = IsV6Text(subnet.ip());
  for (auto& s : *vlan->mutable_subnet_vec()) {
    if (IsV6Text(s.ip()) == v6) {
      s = subnet;
      return;
    }
  }
  *vlan->add_subnet_vec() = subnet;
}

void SetVlanGateway(CC::Vlan* vlan, const std::string& gateway) {
  // Without this test an empty string would count as IPv4 and overwrite the IPv4 gateway.
  if (gateway.empty()) return;
  const bool v6 = IsV6Text(gateway);
  for (auto& gw : *vlan->mutable_gateway_vec()) {
    if (IsV6Text(gw) == v6) {
      gw = gateway;
      return;
    }
  }
  vlan->add_gateway_vec(gateway);
}

// Copies only the fields that are set, so unset ones stay unset in the result. The two callers'
// forms differ in how the destination subnet is converted and in the MTU, which is passed on for
// management alone.
RouteConfig StaticRouteToRouteConfig(const CC::StaticRoute& route, bool for_management) {
  RouteConfig out;
  if (route.has_dest_subnet()) {
    *out.mutable_dest_network() = for_management ? ToNodeSubnetManagementForm(route.dest_subnet())
                                           : ToNodeSubnetAccessForm(route.dest_subnet());
  }
  if (route.has_next_hop()) out.set_next_hop(route.next_hop());
  if (route.has_interface_group()) out.set_interface_group(route.interface_group());
  if (for_management && route.has_mtu()) out.set_mtu(route.mtu());
  return out;
}

// ---------------------------------------------------------------------------

std::vector<const CC::ProxyServerConfig*> MatchProxies(const CC& config,
                                                       CC::ProxyServerConfig::Type type,
                                                       int32_t scheme_mask) {
  std::vector<const CC::ProxyServerConfig*> out;
  // Appends the enabled proxies of one type in configuration order. The outer function calls it
  // for the exact type first and then for kAll, so specific proxies come before general ones.
  const auto take = [&](CC::ProxyServerConfig::Type want) {
    for (const auto& proxy : config.proxy_server_vec()) {
      if (proxy.is_disabled() || proxy.type() != want) continue;
      // One shared bit is enough: a proxy with mask 3 matches a request for 2 but not one for 4. A
      // scheme_mask of 0 matches nothing.
      if ((proxy.scheme_vec() & scheme_mask) == 0) continue;
      out.push_back(&proxy);
    }
  };
  take(type);
  // When kAll itself is requested the first pass has already taken those proxies, and a second
  // would list each of them twice.
  if (type != CC::ProxyServerConfig::kAll) take(CC::ProxyServerConfig::kAll);
  return out;
}

// Disabled proxies count too, so a name can't be reused while a disabled entry still holds it.
RuleStatus CheckProxies(const CC& config) {
  std::unordered_set<std::string> names;
  for (const auto& proxy : config.proxy_server_vec()) {
    if (!names.insert(proxy.name()).second) {
      return Fail("Duplicate proxy server name " + proxy.name());
    }
  }
  return {};
}

}  // namespace velantra::configs
