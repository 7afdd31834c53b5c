#pragma once

// An immutable, indexed view of one version of the cluster configuration
// record. Construction builds the lookup indexes and ends the process on a
// record that breaks a consistency rule; `Validate` applies the same rules
// and returns the broken ones instead, so writers can refuse a bad record
// and readers can keep their previous version. Once built, the instance is
// shared as std::shared_ptr<const ClusterConfig> and read by any thread
// without locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "configs/node_network.pb.h"
#include "open_util/net/ip4_address.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/net_interface_info.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/callback_muter.h"
#include "tolvane/base/error.pb.h"
#include "util/base/universal_id.h"

namespace velantra::tolvane::client {
class ClientInterface;
}  // namespace velantra::tolvane::client

namespace velantra::configs {

class ClusterConfig {
 public:
  using Node = ClusterConfigProto::Node;
  using Disk = ClusterConfigProto::Disk;
  using StorageTier = ClusterConfigProto::StorageTier;
  using ViewPool = ClusterConfigProto::ViewPool;
  using Rack = ClusterConfigProto::Rack;
  using Chassis = ClusterConfigProto::Chassis;
  using ClusterPartition = ClusterConfigProto::ClusterPartition;
  using Vault = ClusterConfigProto::Vault;
  using ArchivalDomain = ClusterConfigProto::ArchivalDomain;
  using KMSConfig = ClusterConfigProto::KMSConfig;
  using RemovalState = ClusterConfigProto::RemovalState;
  using Vlan = ClusterConfigProto::Vlan;
  using Subnet = ClusterConfigProto::Subnet;
  using QoSContext = ClusterConfigProto::QoSMapping::QoSContext;
  using QoSPrincipal = ClusterConfigProto::QoSPrincipal;
  using RemoteCluster = ClusterConfigProto::RemoteCluster;
  using ActiveDirectoryProvider = ClusterConfigProto::ActiveDirectoryConfig::ActiveDirectoryProvider;
  using KeystoneConfig = ClusterConfigProto::KeystoneConfig;
  using SwiftConfig = ClusterConfigProto::SwiftConfig;
  using ProxyServerConfig = ClusterConfigProto::ProxyServerConfig;

  // A cloud domain with the vault that holds it and the vault's tenants.
  struct CloudDomain {
    const ClusterConfigProto::Vault::CloudDomain* cloud_domain = nullptr;
    int64_t vault_id = -1;
    std::shared_ptr<const std::set<std::string>> tenant_id_set;
  };

  // QoS contexts compare by type, priority, view pool and view; the
  // component takes no part.
  struct QoSContextHash {
    size_t operator()(const std::shared_ptr<const QoSContext>& context) const;
  };
  struct QoSContextEqual {
    bool operator()(const std::shared_ptr<const QoSContext>& a,
                    const std::shared_ptr<const QoSContext>& b) const;
  };

  // Class of a disk's tier.
  enum class DiskType { kUnknown = 0, kSSD = 1, kHDD = 2, kCloud = 3 };

  // What a node is used for.
  enum class NodeType {
    kUnclassifiedNode = 0,
    kStorageNode = 1,
    kAllFlashNode = 2,
    kAppNode = 3,
    kRoboNode = 4,
    kPureNode = 5,
  };

  // `cluster_config_proto` may be null, giving an empty configuration.
  // `tolvane_version` is the store version of the record (>= 0).
  ClusterConfig(std::string key,
                std::shared_ptr<const ClusterConfigProto> cluster_config_proto,
                int64_t tolvane_version);

  // Mutes the callbacks of an outstanding member load.
  ~ClusterConfig();

  ClusterConfig(const ClusterConfig&) = delete;
  ClusterConfig& operator=(const ClusterConfig&) = delete;

  // ---- Store access. Callbacks run on the client's callback runner.

  using LoadCallback =
      std::function<void(tolvane::ErrorProto::Type error, std::shared_ptr<ClusterConfig> config)>;
  using DoneCallback = std::function<void(tolvane::ErrorProto::Type error)>;
  using WatchCallback = std::function<void(std::shared_ptr<const ClusterConfig> config)>;

  // Reads `key` into a new instance. A missing key gives kNonExistent and a
  // null instance; a stored record that does not parse or breaks a rule
  // gives kCriticalError and a null instance (with an alert in the log).
  static void LoadFromTolvane(const std::string& key, tolvane::client::ClientInterface* client,
                              LoadCallback callback);
  // Fills this instance, built with its key and no record. kNonExistent
  // leaves it without a record and with the version the store reported;
  // kRetry when the instance went away before the answer; kCriticalError
  // for a stored record that does not parse or breaks a rule.
  void LoadFromTolvane(tolvane::client::ClientInterface* client, DoneCallback done_cb);
  // Writes the record expecting stored version tolvane_version() - 1.
  // Fatal without a record. Serialised deterministically.
  void WriteToTolvane(tolvane::client::ClientInterface* client, DoneCallback done_cb,
                      bool writer_writes_unique_data = false) const;
  // Deletes the key expecting stored version tolvane_version().
  void DeleteFromTolvane(tolvane::client::ClientInterface* client, DoneCallback done_cb) const;
  // Every version of `key` newer than `known_version` (-1 for none) reaches
  // `callback` as a new instance; a deleted key as one with a null record.
  // A stored record that does not parse or breaks a rule is skipped with an
  // alert, so readers keep the version they have.
  static int64_t WatchTolvane(tolvane::client::ClientInterface* client, WatchCallback callback,
                              const std::string& key, int64_t known_version);
  static void CancelTolvaneWatch(tolvane::client::ClientInterface* client, int64_t watch_id);

  // Applies every rule of construction to `cluster_config_proto` without
  // ending the process. Returns the broken rule (one line, in the form the
  // fatal check prints); empty when the record builds. A null record is
  // always sound.
  static std::vector<std::string> Validate(
      std::shared_ptr<const ClusterConfigProto> cluster_config_proto, int64_t tolvane_version);

  const std::string& key() const { return key_; }
  // The record; null for an empty configuration.
  const std::shared_ptr<const ClusterConfigProto>& cluster_config_proto() const {
    return cluster_config_proto_;
  }
  int64_t tolvane_version() const { return tolvane_version_; }

  // Node id -> node.
  const std::unordered_map<int64_t, const Node*>& node_id_map() const {
    return node_id_map_;
  }
  const std::unordered_map<int64_t, std::string>& node_hostname_map() const {
    return node_hostname_map_;
  }
  const std::unordered_map<int64_t, const Rack*>& rack_id_map() const { return rack_id_map_; }
  const std::unordered_map<int64_t, const Chassis*>& chassis_id_map() const {
    return chassis_id_map_;
  }
  const std::unordered_map<std::string, const ClusterPartition*>& cluster_partition_name_map()
      const {
    return cluster_partition_name_map_;
  }
  const std::unordered_map<int64_t, const ClusterPartition*>& cluster_partition_id_map() const {
    return cluster_partition_id_map_;
  }
  const std::unordered_map<int64_t, const Node*>& marvend_constituent_id_map() const {
    return marvend_constituent_id_map_;
  }
  const std::unordered_map<int64_t, const Node*>& marvend_proxy_constituent_id_map() const {
    return marvend_proxy_constituent_id_map_;
  }
  const std::unordered_map<int64_t, const Node*>& storage_proxy_constituent_id_map() const {
    return storage_proxy_constituent_id_map_;
  }
  const std::unordered_map<int64_t, const Node*>& brevast_constituent_id_map() const {
    return brevast_constituent_id_map_;
  }
  const std::unordered_map<int64_t, const Node*>& disk_id_2_node_map() const {
    return disk_id_2_node_map_;
  }
  const std::unordered_map<std::string, const Disk*>& disk_serial_number_map() const {
    return disk_serial_number_map_;
  }
  const std::unordered_set<int64_t>& wal_disk_id_set() const { return wal_disk_id_set_; }
  const std::unordered_set<int64_t>& all_nodes_reachable_disk_id_set() const {
    return all_nodes_reachable_disk_id_set_;
  }
  const std::unordered_set<int64_t>& self_fault_tolerant_disk_id_set() const {
    return self_fault_tolerant_disk_id_set_;
  }
  const std::unordered_map<int64_t, const KMSConfig*>& kms_id_map() const { return kms_id_map_; }
  const std::unordered_map<std::string, const Vault*>& vault_name_map() const {
    return vault_name_map_;
  }
  const std::unordered_map<int64_t, const Vault*>& vault_id_map() const { return vault_id_map_; }
  const std::unordered_map<std::string, const Vault*>& vault_uuid_map() const {
    return vault_uuid_map_;
  }
  const std::unordered_map<int64_t, const StorageTier*>& vault_id_2_storage_tier_map() const {
    return vault_id_2_storage_tier_map_;
  }
  const std::unordered_map<std::string, int>& storage_tier_2_num_disks_map() const {
    return storage_tier_2_num_disks_map_;
  }
  const std::unordered_map<int, int>& storage_tier_index_2_num_disks_map() const {
    return storage_tier_index_2_num_disks_map_;
  }
  const std::unordered_map<std::string, std::string>& storage_tier_2_downtier_target_tier_map()
      const {
    return storage_tier_2_downtier_target_tier_map_;
  }
  const std::map<int64_t, std::set<int64_t>>& nodes_per_partition_map() const {
    return nodes_per_partition_map_;
  }
  const std::map<int64_t, std::set<int64_t>>& nodes_per_sub_partition_map() const {
    return nodes_per_sub_partition_map_;
  }
  const std::unordered_map<int64_t, std::vector<const Disk*>>& node_id_2_reserved_disks_map()
      const {
    return node_id_2_reserved_disks_map_;
  }
  const std::unordered_set<std::string>& cluster_ip_set() const { return cluster_ip_set_; }
  const std::string& primary_iface_name() const { return primary_iface_name_; }
  const std::string& primary_iface_full_name() const { return primary_iface_full_name_; }
  int32_t primary_iface_vlan_id() const { return primary_iface_vlan_id_; }
  const std::unordered_map<std::string, const Vlan*>& vlan_name_map() const {
    return vlan_name_map_;
  }
  const std::unordered_map<std::string, const Vlan*>& vlan_ip_to_vlan_map() const {
    return vlan_ip_to_vlan_map_;
  }
  const std::map<std::string, std::set<std::string>>& tenant_2_vlan_iface_names_map() const {
    return tenant_2_vlan_iface_names_map_;
  }
  const std::vector<const Vlan*>& all_tenant_access_vlan_vec() const {
    return all_tenant_access_vlan_vec_;
  }
  const std::unordered_map<std::string, int>& dns_zone_resolved_vip_2_index_map() const {
    return dns_zone_resolved_vip_2_index_map_;
  }
  const std::unordered_map<int, std::vector<std::string>>& index_to_dns_zone_resolved_vips_map()
      const {
    return index_to_dns_zone_resolved_vips_map_;
  }
  const std::map<std::string, std::set<int64_t>>& vip_to_node_feasibility_map() const {
    return vip_to_node_feasibility_map_;
  }
  const std::unordered_map<std::string, const ViewPool*>& view_pool_lowercase_name_map() const {
    return view_pool_lowercase_name_map_;
  }
  const std::unordered_map<int64_t, CloudDomain>& domain_id_map() const { return domain_id_map_; }
  const std::map<std::pair<int64_t, int64_t>, int64_t>& vault_view_pool_id_to_domain_id_map()
      const {
    return vault_view_pool_id_to_domain_id_map_;
  }
  const std::unordered_map<std::shared_ptr<const QoSContext>, int64_t, QoSContextHash,
                           QoSContextEqual>&
  qos_context_2_principal_id_map() const {
    return qos_context_2_principal_id_map_;
  }
  const std::unordered_map<std::string, int64_t>& qos_principal_name_2_id_map() const {
    return qos_principal_name_2_id_map_;
  }
  const std::unordered_map<std::string, const RemoteCluster*>& remote_cluster_name_map() const {
    return remote_cluster_name_map_;
  }
  const std::unordered_map<int64_t, const RemoteCluster*>& remote_cluster_id_map() const {
    return remote_cluster_id_map_;
  }
  const std::map<std::string, std::set<std::string>>& tenant_2_ad_domain_names_map() const {
    return tenant_2_ad_domain_names_map_;
  }
  const std::map<std::string, int64_t>& tenant_2_network_realm_id_map() const {
    return tenant_2_network_realm_id_map_;
  }
  const std::map<std::string, std::vector<int64_t>>& tenant_2_ldap_provider_ids_map() const {
    return tenant_2_ldap_provider_ids_map_;
  }
  const std::unordered_map<int, std::vector<const ProxyServerConfig*>>&
  proxy_type_2_proxy_servers_map() const {
    return proxy_type_2_proxy_servers_map_;
  }
  const std::string& calvix_system_services_ip_range() const {
    return calvix_system_services_ip_range_;
  }

  // The primary interface subnet: the record's deprecated subnet, the
  // local node's zone subnet, or the local node's primary interface subnet
  // of the preferred family; the unset subnet when none applies.
  Subnet GetPrimaryInterfaceSubnet() const;
  // The subnet of the interface's first address of the family; unset when none.
  static Subnet GetInterfaceSubnet(const ClusterConfigProto::NetworkInterface& iface,
                                   bool want_v6);

  // Replaces the node helper's primary interface name in tests; an empty
  // function restores it.
  static void SetPrimaryInterfaceNameSourceForTesting(std::function<std::string()> source);
  bool vendrel_near_full() const { return vendrel_near_full_; }
  bool is_hetero_cluster() const { return is_hetero_cluster_; }
  // The archival domain with this uid; null when none.
  const ArchivalDomain* LookupArchivalDomain(const UniversalIdProto& domain_uid) const;
  // Node id -> the disks currently on it, in disk_vec order. Nodes without
  // disks have no entry.
  const std::unordered_map<int64_t, std::vector<const Disk*>>& node_id_2_disks_map() const {
    return node_id_2_disks_map_;
  }
  const std::unordered_map<int64_t, const Disk*>& disk_id_map() const {
    return disk_id_map_;
  }
  const std::unordered_map<int64_t, const ViewPool*>& view_pool_id_map() const {
    return view_pool_id_map_;
  }
  const std::unordered_map<std::string, const ViewPool*>& view_pool_name_map() const {
    return view_pool_name_map_;
  }

  // Class of the disk's tier; kUnknown for an unknown disk or unclassed tier.
  DiskType GetDiskType(int64_t disk_id) const;

  // The record is present and sets test_mode.
  bool IsClusterConfigInTestMode() const;
  // The id of the node this process runs on: in test mode the first node of
  // the record (-1 without nodes), otherwise the node's own id file.
  int64_t GetCurrentNodeId();
  int64_t current_node_id() const { return current_node_id_; }
  // The state is not kDontRemove and names a reason that makes the entity
  // unusable (health check, avoid access, down node removal, data loss).
  static bool ShouldAvoidAccessEntity(const RemovalState& removal_state);
  // Some reason of the state is `reason`, whatever the status.
  static bool IsMarkedForRemovalWithReason(const RemovalState& removal_state,
                                           RemovalState::Reason::Type reason);
  // The chassis' serial; "" for an unknown chassis.
  std::string GetChassisSerial(int64_t chassis_id) const;
  // "<cluster>-<serial without colons>-node-<slot>", lower-cased. Ends the
  // process when the chassis has no serial.
  std::string GetDefaultNodeHostname(const int64_t& chassis_id,
                                     const uint32_t& slot_number) const;
  // The tier name ends in "SSD".
  static bool IsSSDTier(const std::string& tier_name);
  // The VLAN's deprecated `subnet` alone when set, else its subnet_vec.
  static std::vector<Subnet> GetVlanSubnets(const Vlan* vlan);

  // Whether the node's product model is a virtual one (100..299); false for
  // an unknown node.
  bool IsVirtualNode(int64_t node_id) const;

  // CPU millicores and memory bytes the node reserves for apps, and what is
  // left to the system's own services; -1 when no reservation applies.
  int32_t GetNodeCpuMillicoresForApps(int64_t node_id) const;
  int32_t GetNodeCpuMillicoresForVelantraServices(int64_t node_id) const;
  int64_t GetNodeMemoryBytesForApps(int64_t node_id) const;
  int64_t GetNodeMemoryBytesForVelantraServices(int64_t node_id) const;

  // The node's kind: an app node by its reservations, else by its product
  // model; kUnclassifiedNode for an unknown node.
  NodeType GetNodeType(int64_t node_id) const;
  bool IsAppNode(int64_t node_id) const { return GetNodeType(node_id) == NodeType::kAppNode; }

  // Whether the record prefers IPv6 addresses; false for a null record.
  static bool IsClusterPreferenceV6(const ClusterConfigProto* cluster_config_proto);
  bool IsClusterPreferenceV6() const {
    return IsClusterPreferenceV6(cluster_config_proto_.get());
  }

  // The interface's static address of one family: the `ip` of the first
  // ip_config_vec entry whose address is of that family, as stored; "" when
  // none. Texts that are no address belong to neither family.
  static std::string GetInterfaceStaticIp(const ClusterConfigProto::NetworkInterface& iface,
                                          bool want_v6);

  // ---- Interface, address and subnet queries.

  // What the address queries ask of the host; tests replace it. Empty
  // members keep the host's own answer.
  struct HostNetwork {
    std::function<std::shared_ptr<const net::NetInterfaceInfo::InterfaceMap>()> interface_map;
    std::function<std::vector<net::Ip4Address>(const std::string& subnet,
                                               const std::string& netmask, bool loopback)>
        live_ip4_addresses;
    std::function<std::vector<net::Ip6Address>(const std::string& subnet, int subnet_bits)>
        live_ip6_addresses;
    std::function<std::string()> non_vip_ip_address;
    // Whether the cluster network is in no reset (or before its reboot).
    std::function<bool()> network_not_in_reset;
    std::function<bool()> running_as_system_service_container;
    // The host's name for a configured primary interface (a switch device
    // for a bridged one).
    std::function<std::string(const std::string&)> primary_interface_name;
  };
  // An empty struct restores the host.
  static void SetHostNetworkForTesting(HostNetwork host);

  // The subnet queries' answer when nothing is configured: "::"/0.
  static Subnet UnsetSubnet();
  static bool IsUnspecified(const net::Ip6Address& addr) { return addr.ToString() == "::"; }

  // This node's cluster address; "::" when none is found (or the process
  // ends with `fatal_if_not_found`).
  net::Ip6Address ComputeLocalIp(bool fatal_if_not_found, bool match_primary_interface) const;
  net::Ip6Address GetLocalIp4(bool match_primary_interface,
                              const std::set<std::string>& excluded_ips) const;
  net::Ip6Address GetLocalIp6(bool match_primary_interface,
                              const std::set<std::string>& excluded_ips) const;
  // The primary interface's current global address of the family.
  net::Ip6Address GetPrimaryInterfaceIp(bool want_ipv4) const;
  Subnet GetPrimarySubnetFromNodeGroup() const;
  std::string GetStaticIpOnNodeInterface(const std::string& interface_name, int64_t node_id,
                                         bool want_v6) const;
  // Sets the record's deprecated subnet when it has one.
  static void SetPrimaryInterfaceSubnet(const std::shared_ptr<ClusterConfigProto>& proto,
                                        const std::string& ip, const std::string& netmask_ip4,
                                        int32_t netmask_bits);
  static int32_t GetSubnetBits(const Subnet& subnet);
  static int32_t GetSubnetBits(const configs::Subnet& subnet);
  int32_t GetSubnetIdxForComponent(Subnet::Component component) const;
  int32_t ConvertInterfaceGroupToGroupId(const std::string& group_name) const;
  bool IsClusterIpAddress(const std::string& ip) const;
  std::vector<net::Ip6Address> GetClusterIpAddresses(bool exclude_app_nodes) const;
  std::string MaybeConvertInterfaceGroupToInterfaceName(const std::string& group_name,
                                                        int64_t node_id,
                                                        bool use_default_on_failure) const;
  std::set<int64_t> GetNodeIdsPerInterfaceGroup(const std::string& group_name,
                                                const std::set<int64_t>& live_node_ids) const;
  ClusterConfigProto::InterfaceGroup GetInterfaceGroup(int64_t node_id,
                                                       const std::string& interface_name) const;
  std::vector<ClusterConfigProto::InterfaceGroup> GetAllPrimaryInterfaceGroups() const;

  // ---- VLAN and static route queries.

  struct VlanEndpointInfo {
    int32_t vlan_id = -1;
    std::string hostname;
    std::vector<std::string> ip_vec;
    bool via_default_route = false;
  };
  using RouteConfig = configs::RouteConfig;

  // The VLAN's gateway, subnet address and prefix length of one family;
  // IPv4 prefers the deprecated fields. Empty or 0 when none.
  static std::string GetGatewayFromVlan(const Vlan* vlan, bool want_v6);
  static std::string GetSubnetIpFromVlan(const Vlan* vlan, bool want_v6);
  static int32_t GetNetmaskBitsFromVlan(const Vlan* vlan, bool want_v6);
  // One VLAN per VLAN interface name that holds an address, in record order.
  std::vector<Vlan> GetActiveVlans() const;
  // Null when no VLAN has that interface name (an empty name: the primary
  // interface's).
  std::shared_ptr<VlanEndpointInfo> GetVlanEndpointInfo(int32_t vlan_id,
                                                        std::string interface_name) const;
  // "iface.tag"; null for an empty name or a tag that is no number.
  std::shared_ptr<VlanEndpointInfo> GetVlanEndpointInfo(const std::string& vlan_iface) const;
  std::shared_ptr<VlanEndpointInfo> GetNonRoutableVlanEndpointInfoFromHostIp(
      const std::string& host_ip) const;
  std::shared_ptr<VlanEndpointInfo> GetRoutableVlanEndpointInfoFromHostIp(
      const std::string& host_ip) const;
  std::shared_ptr<VlanEndpointInfo> GetVlanEndpointInfoFromHostIp(
      const std::string& host_ip) const;
  // The legacy cluster-wide routes, else the local zone's.
  std::vector<RouteConfig> GetStaticRoutes() const;
  // Routes holding the address, longest prefix first.
  std::vector<RouteConfig> GetMatchingRoutes(const std::string& host_ip) const;

  // ---- DNS, virtual IP and host name queries.

  // The legacy cluster-wide list, else this node's DNS group's.
  std::vector<std::string> GetDnsServers() const;
  std::vector<std::string> GetDnsServersFromNodeGroup() const;
  // Append to the caller's record (legacy list and this node's DNS group);
  // nothing is deduplicated.
  void AddDnsServer(const std::shared_ptr<ClusterConfigProto>& proto, std::string server);
  void AddDnsServerInNodeGroup(const std::shared_ptr<ClusterConfigProto>& proto,
                               std::string server);
  bool IsDnsDelegationConfigured() const;
  // The resolved VIPs of the delegated zone holding `vip`.
  std::vector<net::Ip6Address> GetZonePeerVipsByVip(const net::Ip6Address& vip) const;
  std::string GetClusterPrimaryIfaceHostName() const;
  std::vector<std::string> GetClusterPrimaryIfaceVips() const;
  std::vector<std::string> GetClusterInterfaceVirtualIps(const std::string& vlan_iface) const;
  // The view pool's host name, or with `want_ip` one of its VIPs at random.
  std::string GetHostNameForViewPool(int64_t view_pool_id, bool want_ip) const;

  // ---- Cluster, node and disk queries. Those marked (C) end the process
  // without a record; those marked (R) must not be called without one.

  bool IsUpgradeOpScheduled() const;          // (C)
  bool IsRestartServicesOpScheduled() const;  // (C)
  // An upgrade is scheduled or the nodes' software versions differ. (C)
  bool ClusterUpgradeInProgress() const;
  bool IsNodeUpgrading(int64_t node_id) const;
  bool IsNodeInMaintenanceMode(int64_t node_id) const;
  bool AreMarvendBrevastConstituentIdsInitialized() const;
  static bool IsDiskMarkedForRemoval(const Disk& disk);
  static bool IsDiskRemovalAcked(const Disk& disk, int64_t ack_mask);
  bool IsRemoteNFSDisk(const Disk& disk) const;
  bool HasCloudNode() const;    // (R)
  bool HasVirtualNode() const;  // (R)
  bool IsDezozozIdizaveNode(int64_t node_id) const;
  bool IsVerovodIRIDNode(int64_t node_id) const;
  // Cluster kinds by the nodes' product models and the cluster size; with
  // no nodes every all-nodes test holds. (C)
  bool IsXLargeTessvarCluster() const;
  bool IsAWSOrAzureKWZ() const;
  bool IsAWSKWZ() const;
  bool IsAzureKWZ() const;
  bool IsGCPKWZ() const;
  bool IsNextGenKWZ() const;
  bool IsSorvikVariant() const;
  // Cluster id and incarnation equal the record's. (R)
  bool IsLocalUid(const UniversalIdProto& uid) const;
  UniversalIdProto GetLocalUid(int64_t object_id) const;  // (R)
  const QoSPrincipal* GetQoSPrincipal(int64_t principal_id) const;  // (C)
  const QoSPrincipal* GetQoSPrincipal(const std::string& principal_name) const;
  // "" (with a WARNING) for an unknown node.
  std::string GetNodeHostname(int64_t node_id) const;
  static bool HasMatchingLdapProvider(const ClusterConfigProto& cluster_config_proto,
                                      int64_t provider_id);
  bool HasMatchingLdapProvider(int64_t provider_id) const;  // (R)
  bool IsPureNode(int64_t node_id) const { return GetNodeType(node_id) == NodeType::kPureNode; }
  int64_t GetNodeCount(bool exclude_app_nodes) const;
  int32_t GetSequentialIoPrefIndex() const;  // (C)
  int32_t GetRandomIoPrefIndex() const;      // (C)
  // (effective capacity, logical usage) of a disk whose storage compresses
  // by itself; (0, 0) without figures.
  std::pair<int64_t, int64_t> GetSelfCompressionDiskUsage(int64_t disk_id) const;
  std::vector<ProxyServerConfig> GetMatchingProxyServers(ProxyServerConfig::Type type,
                                                         int scheme_mask) const;
  std::vector<Disk> GetMatchingDisksForNode(
      int64_t node_id, const std::function<bool(const Disk&)>& pred) const;

  // ---- Storage domain, vault, cloud domain and key-management queries.

  bool IsViewPoolPresent(int64_t view_pool_id) const;
  static bool IsInternalViewPool(const ViewPool& view_pool);
  int64_t GetAuxiliaryViewPoolId(int64_t view_pool_id,
                                 ViewPool::AuxiliaryViewPoolInfo::Type type) const;
  bool IsVumoViewPool(int64_t view_pool_id) const;
  const ViewPool* GetVumoViewpoolForVumoMetadataViewpool(int64_t view_pool_id) const;
  std::vector<std::string> GetTenantIdVecForViewPool(int64_t view_pool_id);
  std::vector<int64_t> GetViewpoolesForTenant(const std::string& tenant_id);  // (R)
  static bool IsDoubleEncryptionAllowed(const StorageTier& tier);
  ClusterConfigProto::EncryptionLevel GetMinSoftwareEncrptionLevelForDisk(int64_t disk_id) const;
  static int64_t GetDiskReservationBytesForComponent(const Disk& disk,
                                                     Disk::Component component);
  bool VendrelNearFull() const;  // (C)

  bool IsRemoteVault(int64_t vault_id) const;
  // By a walk of vault_vec; `value_when_absent` for an unknown vault. (R)
  bool IsVaultMarkedForRemoval(int64_t vault_id, bool value_when_absent) const;
  std::string GetTenantIdForVault(int64_t vault_id) const;
  static bool IsManagedArchivalVault(const Vault& vault);
  // -1 unknown, else 1 or 0.
  int IsManagedArchivalVault(int64_t vault_id) const;
  static bool IsManagedArchivalKMS(const KMSConfig& kms);
  int IsManagedArchivalKMS(int64_t kms_id) const;
  const KMSConfig* GetKMSForViewpool(int64_t view_pool_id) const;
  const KMSConfig* GetKMSForVault(int64_t vault_id) const;
  const KMSConfig* GetKMSForCloudDomain(int64_t cloud_domain_id) const;
  static std::vector<const Vault*> GetVaultsEncryptedByKMS(
      const ClusterConfigProto& cluster_config_proto, int64_t kms_id);
  std::vector<const Vault*> GetVaultsEncryptedByKMS(int64_t kms_id) const;  // (R)
  const Vault* GetVaultForViewPool(int64_t view_pool_id) const;

  int64_t GetVaultIdForCloudDomain(int64_t cloud_domain_id) const;
  std::string GetCloudDomainPrefix(int64_t cloud_domain_id) const;
  std::string GetTenantIdForCloudDomain(int64_t cloud_domain_id) const;
  bool IsTenantOwnerOfCloudDomain(int64_t cloud_domain_id, const std::string& tenant_id) const;
  std::vector<int64_t> GetCloudDomainIdsForVault(int64_t vault_id, bool include_marked) const;
  bool IsReadWriteCloudDomain(int64_t cloud_domain_id) const;
  bool IsCloudDomainReadOnly(int64_t cloud_domain_id, bool tolerate_absent) const;
  bool IsMigratedCloudDomain(int64_t cloud_domain_id) const;
  int64_t GetViewpoolForCloudDomain(int64_t cloud_domain_id) const;
  int64_t GetCloudDomainIdForViewPool(int64_t view_pool_id, bool resolve_metadata) const;
  int64_t GetCloudDomainId(int64_t vault_id, int64_t view_pool_id) const;
  bool IsVumoCloudDomain(int64_t cloud_domain_id) const;
  int64_t GetCloudDomainIdForVumo(int64_t vault_id) const;
  int64_t GetRemoteCloudDomainForLocal(int64_t cloud_domain_id) const;
  bool IsCloudDomainDataInRemoteEnv(int64_t cloud_domain_id) const;
  int32_t GetDesiredCloudChunkFileSize(int64_t cloud_domain_id) const;
  int32_t GetDesiredCloudChunkFileMaxChunks(int64_t cloud_domain_id) const;
  int32_t GetMaximumCloudChunkFileSize(int64_t cloud_domain_id) const;
  int32_t GetCompressionFactor(int64_t cloud_domain_id) const;

  // ---- Security identifiers ("S-R-A-S1-S2-..." against the record form).

  static std::string ConvertProtoSidToStringSid(const ClusterConfigProto::SID& sid_proto);
  // False (with an ERROR line) for text that is no identifier; the output
  // is then left unchanged.
  static bool ConvertStringSidToProtoSid(const std::string& sid_str,
                                         ClusterConfigProto::SID* sid_proto);
  static bool ConstructProtoSid(int revision_level, const std::string& identifier_authority,
                                const std::vector<uint32_t>& sub_authorities,
                                ClusterConfigProto::SID* sid_proto);
  static bool SidsAreEqual(const ClusterConfigProto::SID& a, const ClusterConfigProto::SID& b);
  static bool SidsAreEqual(const ClusterConfigProto::SID& a, const std::string& b);

 private:
  struct ValidateOnly {};
  // The node helper's primary interface name (or the test source's).
  static std::string PrimaryInterfaceNameFromHelper();
  // The configured primary interface name, else the node helper's.
  std::string PrimaryInterfaceName() const;
  // The primary interface base name and VLAN id, from the build or the
  // node helper; fatal without either unless the check is skipped.
  std::pair<std::string, int32_t> PrimaryNameAndVlanId() const;
  ClusterConfig(ValidateOnly, std::shared_ptr<const ClusterConfigProto> cluster_config_proto,
                int64_t tolvane_version);

  class RuleBreak;
  friend class RuleBreak;

  void Construct();
  void BuildIndexes();
  static void TolvaneWatchNotification(const WatchCallback& callback, const std::string& key,
                                       ZeroCopyBuffer::PtrConst value, int64_t version);
  void TolvaneLookupCompleted(DoneCallback done_cb, tolvane::ErrorProto::Type error,
                              ZeroCopyBuffer::PtrConst value, int64_t version);
  // Steps of construction; each returns early on a broken rule.
  void CheckWalDisksAndCapacities();
  void IndexTopology(std::unordered_set<std::string>* global_ip_set);
  void IndexNodeAddresses(const Node& node, std::unordered_set<std::string>* global_ip_set);
  void IndexTiersVaultsAndDisks();
  void IndexDisk(int xx);
  void IndexDowntierTargets();
  void IndexViewPools();
  void IndexPrimaryInterface();
  void IndexVlans(std::unordered_set<std::string>* global_ip_set);
  void IndexVips(std::unordered_set<std::string>* global_ip_set);
  void IndexVip(const std::string& vip, const std::set<int64_t>& feasible_nodes,
                const char* emplace_text, std::unordered_set<std::string>* global_ip_set);
  void CheckSubnets();
  void IndexCloudDomains();
  void CheckFaultToleranceDomains(bool chassis_required, bool rack_required);
  // The storage policy and brick-size rules of one view pool; false when
  // one broke (validate mode).
  bool CheckStoragePolicy(const ViewPool& view_pool, int32_t min_brick_size,
                          int32_t max_brick_size);
  void CheckStoragePolicyRules(const ViewPool& view_pool, int32_t min_brick_size,
                               int32_t max_brick_size);
  void IndexServices();
  void set_primary_iface_info_from_cluster_config();
  // Splits "base.tag" into the primary interface members.
  void SetPrimaryInterfaceName(const std::string& name);
  // The canonical text of an address; "" (after reporting) for bad text.
  std::string CanonicalIp(const std::string& text);
  // A broken rule: fatal, or recorded in validate mode.
  void ReportBrokenRule(std::string text);

  struct UidKeyHash {
    size_t operator()(const std::shared_ptr<const UniversalIdProto>& id) const {
      return UniversalIdHasher()(id);
    }
  };
  struct UidKeyEqual {
    bool operator()(const std::shared_ptr<const UniversalIdProto>& a,
                    const std::shared_ptr<const UniversalIdProto>& b) const {
      return UniversalIdComparator()(a, b);
    }
  };

  const std::string key_;
  std::shared_ptr<const ClusterConfigProto> cluster_config_proto_;
  int64_t tolvane_version_;
  thread::CallbackMuter callback_muter_;

  // Validate mode: broken rules are collected instead of ending the process.
  const bool validate_only_ = false;
  bool broken_ = false;
  std::vector<std::string> broken_rules_;
  // Tier classes of the current build.
  std::unordered_set<int> ssd_tier_index_set_;
  std::unordered_set<int> hdd_tier_index_set_;
  std::unordered_set<int> cloud_tier_index_set_;

  std::unordered_map<int64_t, const Disk*> disk_id_map_;
  std::unordered_map<std::string, const Disk*> disk_serial_number_map_;
  std::unordered_set<int64_t> wal_disk_id_set_;
  std::unordered_set<int64_t> all_nodes_reachable_disk_id_set_;
  std::unordered_set<int64_t> self_fault_tolerant_disk_id_set_;
  std::unordered_map<int64_t, std::string> node_hostname_map_;
  std::unordered_map<int64_t, const Rack*> rack_id_map_;
  std::unordered_map<int64_t, const Chassis*> chassis_id_map_;
  std::unordered_map<int64_t, const Node*> marvend_constituent_id_map_;
  std::unordered_map<int64_t, const Node*> marvend_proxy_constituent_id_map_;
  std::unordered_map<int64_t, const Node*> storage_proxy_constituent_id_map_;
  std::unordered_map<int64_t, const Node*> brevast_constituent_id_map_;
  std::unordered_map<std::string, const ClusterPartition*> cluster_partition_name_map_;
  std::unordered_map<int64_t, const ClusterPartition*> cluster_partition_id_map_;
  std::unordered_map<int64_t, const KMSConfig*> kms_id_map_;
  std::unordered_map<std::string, const Vault*> vault_name_map_;
  std::unordered_map<int64_t, const Vault*> vault_id_map_;
  std::unordered_map<std::string, const Vault*> vault_uuid_map_;
  std::unordered_map<std::shared_ptr<const UniversalIdProto>, const ArchivalDomain*, UidKeyHash,
                     UidKeyEqual>
      archival_domain_uid_map_;
  std::unordered_map<int64_t, const StorageTier*> vault_id_2_storage_tier_map_;
  std::unordered_map<std::string, std::string> storage_tier_2_downtier_target_tier_map_;
  std::map<int64_t, std::set<int64_t>> nodes_per_partition_map_;
  std::map<int64_t, std::set<int64_t>> nodes_per_sub_partition_map_;
  bool vendrel_near_full_ = false;
  bool is_hetero_cluster_ = false;
  std::unordered_set<std::string> cluster_ip_set_;
  std::unordered_map<int64_t, std::vector<const Disk*>> node_id_2_reserved_disks_map_;
  int64_t current_node_id_ = -1;
  std::string primary_iface_name_;
  std::string primary_iface_full_name_;
  int32_t primary_iface_vlan_id_ = 0;
  std::unordered_map<std::string, const Vlan*> vlan_name_map_;
  std::unordered_map<std::string, const Vlan*> vlan_ip_to_vlan_map_;
  std::map<std::string, std::set<std::string>> tenant_2_vlan_iface_names_map_;
  std::vector<const Vlan*> all_tenant_access_vlan_vec_;
  std::unordered_map<std::string, int> dns_zone_resolved_vip_2_index_map_;
  std::unordered_map<int, std::vector<std::string>> index_to_dns_zone_resolved_vips_map_;
  std::map<std::string, std::set<int64_t>> vip_to_node_feasibility_map_;
  std::unordered_map<std::string, const ViewPool*> view_pool_lowercase_name_map_;
  std::unordered_map<int64_t, const ViewPool*> vumo_metadata_view_pool_id_2_vumo_view_pool_map_;
  std::unordered_map<int64_t, CloudDomain> domain_id_map_;
  std::map<std::pair<int64_t, int64_t>, int64_t> vault_view_pool_id_to_domain_id_map_;
  std::unordered_map<std::shared_ptr<const QoSContext>, int64_t, QoSContextHash, QoSContextEqual>
      qos_context_2_principal_id_map_;
  std::unordered_map<std::string, int64_t> qos_principal_name_2_id_map_;
  std::unordered_map<std::string, const QoSPrincipal*> qos_principal_name_map_;
  std::unordered_map<std::string, const RemoteCluster*> remote_cluster_name_map_;
  std::unordered_map<int64_t, const RemoteCluster*> remote_cluster_id_map_;
  std::unordered_map<std::string, const ActiveDirectoryProvider*>
      active_directory_lowercase_dns_name_map_;
  std::map<std::string, std::set<std::string>> tenant_2_ad_domain_names_map_;
  std::map<std::string, std::vector<int64_t>> tenant_2_ldap_provider_ids_map_;
  std::map<std::string, int64_t> tenant_2_network_realm_id_map_;
  std::unordered_map<int64_t, const KeystoneConfig*> keystone_config_id_map_;
  std::unordered_map<std::string, const SwiftConfig*> tenant_2_swift_config_map_;
  std::unordered_map<std::string, const ProxyServerConfig*> proxy_server_name_map_;
  std::unordered_map<int, std::vector<const ProxyServerConfig*>> proxy_type_2_proxy_servers_map_;
  std::string calvix_system_services_ip_range_;
  std::unordered_map<int64_t, int> disk_id_2_storage_tier_index_map_;
  std::unordered_map<int64_t, int> disk_id_vec_index_map_;
  std::unordered_map<int64_t, const Node*> disk_id_2_node_map_;
  std::unordered_map<int64_t, const Node*> node_id_map_;
  std::unordered_map<std::string, const ViewPool*> view_pool_name_map_;
  std::unordered_map<int64_t, const ViewPool*> view_pool_id_map_;
  std::unordered_map<int64_t, std::vector<const Disk*>> node_id_2_disks_map_;
  std::unordered_map<std::string, const StorageTier*> storage_tier_map_;
  std::unordered_map<int, const StorageTier*> storage_index_2_tier_map_;
  std::unordered_map<std::string, int> storage_tier_index_map_;
  std::unordered_map<std::string, int> storage_tier_2_num_disks_map_;
  std::unordered_map<int, int> storage_tier_index_2_num_disks_map_;
  std::unordered_map<int64_t, DiskType> disk_id_2_type_map_;
};

}  // namespace velantra::configs
