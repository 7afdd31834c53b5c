#pragma once

// The rules the configuration access layer and the management data model
// apply to the hardware and network records of the cluster configuration.
// Pure functions: a broken rule comes back as an error text, so that a
// reader can keep its last good view instead of ending the process. Where
// the two readers differ, both variants are here under their own names.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "configs/node_network.pb.h"
#include "configs/rule_result.h"

namespace velantra::configs {

using CC = ClusterConfigProto;
using RuleStatus = RuleResult<void>;

// ---------------------------------------------------------------------------
// Storage tiers and removal state.

enum class TierClass { kNone, kSSD, kHDD, kCloud };

// "SSD" anywhere, else "HDD" anywhere, else exactly "CLOUD".
TierClass ClassifyTier(const std::string& name);

// The downtier target name of every tier, in storage_tier_vec order ("" for
// none), given the disk count of each tier. Errors for a named target that
// is missing or holds no disks.
RuleResult<std::vector<std::string>> DowntierTargets(
    const CC& config, const std::vector<int>& disks_per_tier);

// Removal status set and a reason of an avoid-access kind. The management
// side does not count kMarvendDataUnavailable.
bool IsAvoidedForAccessLayer(const CC::RemovalState& state);
bool IsAvoidedForManagement(const CC::RemovalState& state);

// Every service acknowledged the removal.
bool AllServicesAcked(const CC::RemovalState& state);

// ---------------------------------------------------------------------------
// Disks.

// `vault` may be null.
bool IsDiskReachableFromAllNodes(const CC::Disk& disk, const CC::StorageTier& tier);
bool IsDiskSelfFaultTolerant(const CC::Disk& disk, const CC::StorageTier& tier,
                             const CC::Vault* vault);
bool IsRemoteNfsDisk(const CC::Disk& disk);
CC::EncryptionLevel MinSoftwareEncryptionLevel(const CC::StorageTier& tier,
                                               const CC::Vault* vault);

// The indexing rules over disk_vec (unique ids, tiers, vault tiers, mount
// paths, nodes, serials, reservations, dedicated disks, log incarnations and
// moves). Fills the tiers' disk counts when `disks_per_tier` is given.
RuleStatus CheckDisks(const CC& config, std::vector<int>* disks_per_tier = nullptr);

// ---------------------------------------------------------------------------
// Subnets, nodes and partitions.

// Position of the first cluster subnet set aside for `component`; -1: none.
int ClusterSubnetIndexForComponent(const CC& config, CC::Subnet::Component component);
// Cluster subnet ids pairwise distinct.
RuleStatus CheckClusterSubnets(const CC& config);

// Canonical text of an address ("" when the text is no address).
std::string CanonicalIp(const std::string& ip);

// The node and partition indexing rules: unique node, constituent,
// partition and sub-partition ids and names; references to partitions,
// sub-partitions and chassis; derivable host names; every node, IPMI,
// interface and virtual address new to the cluster's address set.
RuleStatus CheckNodesAndPartitions(const CC& config);

// ---------------------------------------------------------------------------
// Racks, chassis, nodes and product models.

// Rack and chassis ids unique; every node's chassis exists; the placement
// fault tolerance a view pool asks for is present. Errors name records by id
// only: the records themselves hold secrets.
RuleStatus CheckPlacement(const CC& config);

// Sum of the node slots of the existing chassis (test chassis skipped); a
// model the lookup does not know counts 1.
uint32_t ChassisNodeBase(const CC& config,
                         const std::function<std::optional<uint32_t>(const std::string&)>&
                             max_node_slots_of_model);

// "<cluster>-<serial without ':'>-node-<slot>" in lower case. The result is a
// host name, so it must be one DNS label.
RuleResult<std::string> DerivedHostName(const std::string& cluster_name,
                                                        const std::string& chassis_serial,
                                                        std::optional<uint32_t> slot_number);

// Appends the chassis unless one of its serial exists; false when skipped.
bool AddChassis(CC* config, const CC::Chassis& chassis);
// Removes the chassis of that id; false when none has it.
bool DeleteChassis(CC* config, int64_t chassis_id);
// Drops every chassis that no node names.
void RemoveEmptyChassis(CC* config);
// Chassis ids of the nodes (rack ids of the chassis), without 0 and
// repeats, in order of first occurrence.
std::vector<int64_t> NodeChassisIds(const CC& config);
std::vector<int64_t> ChassisRackIds(const CC& config);

bool IsVirtualModel(CC::ProductModel model);
bool IsVirtualApplianceModel(CC::ProductModel model);
bool IsVirtualRoboModel(CC::ProductModel model);
bool IsCloudModel(CC::ProductModel model);
bool IsGenericPhysicalModel(CC::ProductModel model);
// Whole-cluster questions; false for a cluster without nodes.
bool IsClusterInAws(const CC& config);
bool IsClusterInAzure(const CC& config);
bool IsClusterInGcp(const CC& config);
bool IsClusterInAwsOrAzure(const CC& config);
bool IsExtraLargeCloudCluster(const CC& config);

enum class ModelNodeKind { kNone, kStorage, kAllFlash, kApp, kRobo };
// The access layer counts every other declared value as storage; the
// management side gives 999, 1000 and unnamed numbers no kind.
ModelNodeKind NodeKindForAccessLayer(CC::ProductModel model);
ModelNodeKind NodeKindForManagement(CC::ProductModel model);

// ---------------------------------------------------------------------------
// NTP.

// Largest free key id at or below 65534 that no key has.
RuleResult<int32_t> FreeNtpKeyId(const CC& config);

// Fills `out` with cryptographically random bytes; false on failure.
using RandomSource = std::function<bool(uint8_t* out, size_t size)>;
RandomSource SystemRandomSource();

// Makes a new internal master key; the record is unchanged on failure.
RuleStatus MakeNtpMasterKey(CC* config, const RandomSource& random);
// Makes the master key anew when it is missing or collides with an outside
// key; true when it did (with the error of that step, if any).
bool EnsureNtpMasterKey(CC* config, const RandomSource& random, std::string* error);

// ---------------------------------------------------------------------------
// VLANs and interface groups.

// group, else interface.tag, else <primary base>.tag.
std::string VlanInterfaceName(const CC::Vlan& vlan, const std::string& primary_interface_name);

struct SplitName {
  std::string base;
  int32_t tag = 0;
};
// At the first "."; no "." is tag 0.
SplitName SplitVlanInterfaceName(const std::string& name);

// VIP -> its zone peers, numbered by zone name so the answer does not depend
// on map order: every resolved VIP of the entries listing `vip`.
std::vector<std::string> ZonePeers(const CC& config, const std::string& vip);

// Member interface of a group on a node, as the management side reads it
// (pairs first) and as the access layer reads it (model entries first, last
// matching pair, loopback groups giving `loopback_name`).
std::string GroupMemberInterfaceForManagement(const CC::InterfaceGroup& group,
                                              const CC::Node& node);
std::optional<std::string> GroupMemberInterfaceForAccessLayer(const CC& config,
                                                              const std::string& group_name,
                                                              const CC::Node& node,
                                                              const std::string& loopback_name);

// MTU of a group by id or name (".tag" cut off); 1500 when none.
int32_t InterfaceGroupMtu(const CC& config, const std::string& name);
// Bonding mode of a group; kActiveBackup when anything on the way is unset.
CC::BondingMode InterfaceGroupBondingMode(const CC& config, const std::string& name);
// Takes the node out of every group's pairs; a group whose one pair lists
// only that node goes. Returns the names of the removed groups.
std::vector<std::string> RemoveNodeFromInterfaceGroups(CC* config, int64_t node_id);

// The address settings of an interface in one family.
struct InterfaceAddress {
  std::string ip;
  std::optional<CC::Subnet> subnet;
  std::string gateway;
};
// Access layer: the first non-empty entry of the family; none gives subnet
// "::"/0.
InterfaceAddress InterfaceAddressForAccessLayer(const CC::NetworkInterface& iface, bool v6);
// Management side: IPv4 answers from the deprecated fields when set; an
// empty ip counts as IPv4; none gives no subnet.
InterfaceAddress InterfaceAddressForManagement(const CC::NetworkInterface& iface, bool v6);
// Replaces the gateway of the entry of the gateway's family, or appends an
// entry holding only the gateway.
void SetInterfaceGateway(CC::NetworkInterface* iface, const std::string& gateway);

// A VLAN's subnets: the deprecated subnet alone when set, else subnet_vec.
std::vector<const CC::Subnet*> VlanSubnets(const CC::Vlan& vlan);
// The VLAN's gateway of one family ("" when none).
std::string VlanGateway(const CC::Vlan& vlan, bool v6);
// Replace-or-append by family; an empty gateway changes nothing.
void SetVlanSubnet(CC::Vlan* vlan, const CC::Subnet& subnet);
void SetVlanGateway(CC::Vlan* vlan, const std::string& gateway);

// An older route as a node network route, in the management side's form
// (dotted IPv4 masks, MTU kept) or the access layer's.
RouteConfig StaticRouteToRouteConfig(const CC::StaticRoute& route, bool for_management);

// ---------------------------------------------------------------------------
// Proxies.

// Enabled proxies of `type` followed by enabled kAll proxies whose
// scheme_vec shares a bit with `scheme_mask`, in list order. Both readers
// use this one rule.
std::vector<const CC::ProxyServerConfig*> MatchProxies(const CC& config,
                                                       CC::ProxyServerConfig::Type type,
                                                       int32_t scheme_mask);
// Proxy names unique.
RuleStatus CheckProxies(const CC& config);

}  // namespace velantra::configs
