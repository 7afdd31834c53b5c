#pragma once

// The second half of the readers' rules over the cluster configuration:
// standard tiers, capacities and disk moves, node and partition queries,
// client endpoints, VLAN lookups and proxy list edits. Pure functions; a
// broken rule of a stored configuration is an error text, never an exit.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "configs/cluster_config_rules.h"

namespace velantra::configs {

// ---------------------------------------------------------------------------
// Standard tiers.

struct StandardTierOptions {
  bool drives_can_encrypt = false;
  bool hardware_encryption_enabled = false;
  bool software_encryption_enabled = false;
  int32_t cloud_tier_admission_control_threshold = 65;
};

// Writes "PCIeSSD", "SATA-SSD", "SATA-HDD" and "CLOUD" in that order as the
// whole tier list; an existing tier of one of these names keeps its fields
// and gets the settings on top.
void InitStandardTiers(CC* config, const StandardTierOptions& options);

// ---------------------------------------------------------------------------
// Capacities, moves and fencing.

// Sums over disk_vec; disks under removal count only when asked. An int64
// overflow is an error, not a wrapped figure.
RuleResult<int64_t> NodeMaxCapacityBytes(const CC& config, int64_t node_id,
                                         bool include_removing = false);
RuleResult<int64_t> NodeUsableCapacityBytes(const CC& config, int64_t node_id,
                                            bool include_removing = false);
RuleResult<int64_t> ClusterCapacityBytes(const CC& config, bool include_removing = false);
bool IsDiskReadyToLeave(const CC::Disk& disk);

// A node leaving the cluster: remove_from_cluster set or under removal.
bool IsNodeLeaving(const CC::Node& node);
// Auto-migratable: reachable from all nodes (its tier looked up by name).
bool IsDiskAutoMigratable(const CC& config, const CC::Disk& disk);

// Moves the node's auto-migratable "CLOUD" disks to the first node that is
// not leaving and is not the node itself.
RuleStatus MoveCloudDisksAway(CC* config, int64_t node_id);
// Moves a network share to `destination`, an active node (not leaving, not
// an app node). Nothing changes on error.
RuleStatus MigrateShare(CC* config, int64_t disk_id, int64_t destination,
                        const std::function<bool(const CC::Node&)>& is_app_node);
// pending_unmount_nodes into fenced_off_nodes, each node once.
void FenceOffDisk(CC::Disk* disk);
// Drops the node from every disk's fencing lists (both disk lists).
void ClearNodeFromFencing(CC* config, int64_t node_id);
// Drops the node's disks from disk_vec; refuses (changing nothing) when one
// is auto-migratable.
RuleStatus DeleteNodeDisks(CC* config, int64_t node_id);

// ---------------------------------------------------------------------------
// Node queries and progress.

std::vector<int64_t> NodeIds(const CC& config, bool include_removed = false);
std::vector<std::string> NodeIps(const CC& config, bool include_removed = false);
// Node ips (not "0.0.0.0"), then per node its interface addresses ("lo"
// excepted) and its IPMI address when asked.
std::vector<std::string> ClusterIps(const CC& config, bool with_interfaces, bool with_ipmi);
bool IsNodeRemovalPending(const CC& config);
std::vector<int64_t> NodesMarkedForRemoval(
    const CC& config, std::optional<CC::RemovalState::Reason::Type> reason = std::nullopt);
bool WasReplacedDuringRemoval(const CC::Node& node);
// Nodes of a partition; 0 or none lists the nodes without one.
std::vector<int64_t> PartitionNodeIds(const CC& config, std::optional<int64_t> partition_id);

bool AllNodesUpgraded(const CC& config, const std::string& target_version,
                      bool include_removed = false);
bool AllNodesRestarted(const CC& config, bool include_removed = false);
struct UpgradeChecks {
  bool completed = true;
  std::string errors;
};
UpgradeChecks AllNodesUpgradeChecks(const CC& config, bool include_removed = false);
bool AreConstituentIdsInitialized(const CC& config);

struct ConfigUpdateOptions {
  bool node_resources_stickiness_check = true;
  bool entity_removal_sanity_check = true;
};
// The rules a replacement of the stored configuration must keep: node
// resources stay, and a node or disk leaves only with every service's ack
// (a disk reachable from all nodes may move to migratable_disk_vec).
RuleStatus CheckConfigUpdate(const CC& old_config, const CC& new_config,
                             const ConfigUpdateOptions& options = {});

// ---------------------------------------------------------------------------
// Partitions and client endpoints.

// Picks an index below `size` (size > 0).
using PickIndex = std::function<size_t(size_t size)>;
PickIndex SystemPickIndex();

// vlan_ip_vec of the partitions that keep their VIPs, in order; `fallback`
// (the network settings' VIPs) when there are none.
std::vector<std::string> PrimaryInterfaceVips(const CC& config,
                                              const std::vector<std::string>& fallback);
std::string ClientHostName(const CC& config, const CC::ClusterPartition& partition,
                           bool use_ecmp_hostname, const std::string& primary_hostname);
std::string ClientAddress(const CC::ClusterPartition& partition,
                          const std::vector<std::string>& primary_vips, const PickIndex& pick);

// Every vlan_ip_vec entry is a VLAN VIP; every partition and sub-partition
// VIP lies in the primary-interface subnet.
RuleStatus CheckPartitionVips(const CC& config, const CC::Subnet& primary_subnet);

const CC::ClusterPartition* PartitionById(const CC& config, int64_t id);
const CC::ClusterPartition* PartitionByName(const CC& config, const std::string& name);
void UpdatePartition(CC* config, const CC::ClusterPartition& partition);
std::vector<std::string> AllPartitionVips(const CC& config);
std::vector<int64_t> PartitionsUsingVlan(const CC& config, const std::string& vlan_interface_name,
                                         const std::string& primary_interface_name);
RuleResult<int64_t> PartitionCapacityBytes(const CC& config, int64_t partition_id);

// ---------------------------------------------------------------------------
// VLANs.

// True when `ip` (any family) lies in the subnet.
bool SubnetContains(const CC::Subnet& subnet, const std::string& ip);

// The access layer looks a name without "." up as name ".0"; the
// management side looks names up exactly.
const CC::Vlan* FindVlanForAccessLayer(const CC& config, const std::string& name,
                                       const std::string& primary_interface_name);
const CC::Vlan* FindVlanForManagement(const CC& config, const std::string& name,
                                      const std::string& primary_interface_name);

struct VlanEndpoint {
  int32_t tag = 0;
  std::string hostname;
  std::vector<std::string> vips;
};
std::optional<VlanEndpoint> EndpointOfVlan(const CC& config, const std::string& group_name,
                                           int32_t tag,
                                           const std::string& primary_interface_name);

struct PrimaryVipOptions {
  bool use_ecmp_vips_as_primary_vips = false;
  std::vector<std::string> primary_group_names;
  int32_t primary_vlan_id = 0;
};
// Access layer: partition VLAN VIPs, else ECMP VLAN VIPs when asked, else
// the first grouped VLAN's when it is the primary one.
std::vector<std::string> PrimaryVipsForAccessLayer(const CC& config,
                                                   const PrimaryVipOptions& options);
std::string PrimaryHostName(const CC& config, const std::string& primary_group_name,
                            int32_t primary_vlan_id);
// Management side: VIPs of every VLAN on that group or interface name.
std::vector<std::string> VipsOnInterface(const CC& config, const std::string& name);

// The VLAN serving a client address, then by longest-prefix route.
const CC::Vlan* VlanForClientAddress(const CC& config, const std::string& client_ip,
                                     const std::vector<CC::StaticRoute>& routes,
                                     bool use_routing_table,
                                     const std::string& primary_interface_name);
// Management side: first VLAN with a subnet holding the address.
RuleResult<const CC::Vlan*> VlanContainingAddress(const CC& config, const std::string& ip);

bool IsVlanVisibleToTenant(const CC::Vlan& vlan, const std::string& tenant_id);
bool IsDnsDelegationConfigured(const CC& config);

// ---------------------------------------------------------------------------
// Interfaces and proxies.

// Management side: the node's interface for a group name, with an optional
// ".tag" giving the VLAN interface on top of it.
const CC::NetworkInterface* InterfaceForGroup(const CC& config, const CC::Node& node,
                                              const std::string& group_name);

RuleStatus UpdateProxy(CC* config, const CC::ProxyServerConfig* proxy);
bool DeleteProxy(CC* config, const std::string& name);
// First enabled proxy holding every bit of the mask, or with `any_match`
// any bit of it.
const CC::ProxyServerConfig* ProxyForSchemeMask(const CC& config, int32_t scheme_mask,
                                                bool any_match);

// ---------------------------------------------------------------------------
// Apps resources of a node (-1: no answer). `calvix` is the cluster's apps
// settings, null when the cluster has none. A percentage outside 0..100 or
// a product that does not fit int64 gives no answer.

int64_t AppsCpuMillicores(const CC::Node* node, const CC::CalvixConfig* calvix,
                          bool reservations_enabled = true);
int64_t SystemCpuMillicores(const CC::Node* node, const CC::CalvixConfig* calvix,
                            bool reservations_enabled = true);
int64_t AppsMemoryBytes(const CC::Node* node, const CC::CalvixConfig* calvix,
                        bool reservations_enabled = true);
int64_t SystemMemoryBytes(const CC::Node* node, const CC::CalvixConfig* calvix,
                          bool reservations_enabled = true);

struct AppNodeThresholds {
  int32_t min_apps_memory_pct = 80;
  int32_t min_apps_cpu_pct = 80;
  int64_t system_memory_bytes = 17179869184;
  int64_t system_cpu_millicores = 4000;
};
// Designated an app node by its reservations, whatever its product model.
bool IsAppNodeByReservation(const CC::Node& node, const CC::CalvixConfig* calvix,
                            const AppNodeThresholds& thresholds = {});

// ---------------------------------------------------------------------------
// A node's own records.

// The record of the node whose id the node read from its local state.
const CC::Node* OwnNodeRecord(const CC& config, int64_t local_node_id);
// A node's system disk by node id and disk serial number.
const CC::Node::SystemDisk* FindSystemDisk(const CC& config, int64_t node_id,
                                           const std::string& serial_number);

// ---------------------------------------------------------------------------
// VLANs per tenant.

// Access layer: interface names of the VLANs of each tenant that has one.
std::map<std::string, std::vector<std::string>> VlanNamesByTenant(
    const CC& config, const std::string& primary_interface_name);
// Management side: VLANs whose tenant id (unset: "") starts with `tenant_id`
// and is not empty; an empty `tenant_id` selects every VLAN.
std::vector<const CC::Vlan*> VlansOfTenantHierarchy(const CC& config,
                                                    const std::string& tenant_id);
// Management side: the VLANs open to every tenant, then those of each
// non-empty tenant id (ids in ascending order, list order within one); a
// VLAN that is both comes once, among the open ones.
std::vector<const CC::Vlan*> VlansForTenants(const CC& config);

// ---------------------------------------------------------------------------
// Primary VLAN and interface-group removal (management side).

struct PrimaryVlanInputs {
  int64_t local_node_id = 0;
  std::string primary_interface_name;  // e.g. "bond0" or "bond0.10"
  std::vector<std::string> cluster_vips;
  std::string cluster_hostname;
};
// Adds the VLAN of the cluster's VIPs on the local node's primary interface
// group unless one of that name exists. Fails, leaving the list unchanged,
// without node groups, the local node, the primary interface group or a zone
// group with a primary subnet for the node.
RuleStatus CreatePrimaryVlan(CC* config, const PrimaryVlanInputs& inputs);

// Deletes every VLAN whose interface group (without ".tag") is one of
// `removed_groups`; returns the names of the deleted VLANs.
std::vector<std::string> RemoveVlansOfInterfaceGroups(
    CC* config, const std::vector<std::string>& removed_groups,
    const std::string& primary_interface_name);

// ---------------------------------------------------------------------------
// VLAN list invariants and edits.

// Interface names unique; every VIP an address new to `cluster_addresses`
// (canonical texts, extended here; may be null) and inside the VLAN's
// subnets; with VLANs present the local primary interface must be known
// (an empty name) unless the check is skipped.
RuleStatus CheckVlans(const CC& config, const std::string& primary_interface_name,
                      std::set<std::string>* cluster_addresses,
                      bool skip_primary_interface_check = false);

// Each VLAN replaces the one of the same interface name or is appended.
RuleStatus UpdateVlans(CC* config, const std::vector<CC::Vlan>& vlans,
                       const std::string& primary_interface_name);
bool DeleteVlan(CC* config, const std::string& interface_name,
                const std::string& primary_interface_name);
// Interface names of `earlier` that `current` no longer has.
std::vector<std::string> DeletedVlans(const CC& earlier, const CC& current,
                                      const std::string& primary_interface_name);
// VIPs grouped by the interface name of the VLAN holding them; others left out.
std::map<std::string, std::vector<std::string>> GroupVipsByVlan(
    const CC& config, const std::vector<std::string>& vips,
    const std::string& primary_interface_name);

}  // namespace velantra::configs
