// The management side's handle on one version of the cluster configuration
// record: the record, its store version and an index over each repeated
// section. Not the coordination-service ClusterConfig of velantra::configs.
//
// The wrapper owns every section change: a sub-configuration is fetched
// with GetX, changed through its own operations, and written back with
// UpdateX, which rebuilds the record's section and a fresh index over it.
// Misuse by our own code (an update without record, a missing index) is a
// fatal stop; a stored record that breaks a rule gives an error value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <gflags/gflags_declare.h>
#include <json/value.h>

#include "configs/data/groups.h"
#include "configs/data/sections.h"
#include "configs/node_network.pb.h"
#include "util/utils/crypto/crypto_keys.h"
#include "util/utils/err.h"

DECLARE_int64(viewpool_brick_size_left_shift_bits);
DECLARE_int64(viewpool_non_dedup_chunk_size);
DECLARE_int64(viewpool_min_dedup_chunk_size);
DECLARE_int64(viewpool_max_deup_chunk_size);
DECLARE_int64(cloud_tier_admission_control_threshold);
DECLARE_int64(config_cpu_millicores_threshold_for_app_node_designation);
DECLARE_int64(config_memory_bytes_threshold_for_app_node_designation);
DECLARE_int64(config_min_apps_cpu_reservation_for_app_node_designation);
DECLARE_int64(config_min_apps_memory_reservation_for_app_node_designation);
DECLARE_bool(config_enable_node_apps_resource_reservations);
DECLARE_bool(tamble_prefer_ssd_tier);
DECLARE_string(support_server_v2_default_hostname);
DECLARE_string(support_server_v2_tunnel_key);
DECLARE_string(support_server_v2_tunnel_key_file);
DECLARE_int64(support_server_v2_default_port);

namespace velantra::configs::data {

// The support server's tunnel key: the flag when set, else the content of
// the root-only file (mode 0600, no link) the key-file flag names, a node
// path. There is no built-in key; errors never hold the key.
std::pair<std::string, utils::Err> SupportServerV2TunnelKey();

// The package's two locks: the node configuration record's (taken by
// GetNodeConfigProto) and the users' (taken by no operation here).
std::shared_mutex& NodeConfigProtoMutex();
std::mutex& UsersMutex();

enum DiskType : int64_t {
  KPcieSsd = 0,
  KSataSsd = 1,
  KSataHdd = 2,
  KCloud = 3,
  KReserved = 4,
  KInvalidDisk = 5,
};
// The tier name; a type outside 0..4 stops ("Invalid disk type.").
std::string ConvertDiskTypeToString(DiskType type);
// Appends the tier of `type` to `tiers`: the record's tier of that name
// with the type's settings on top.
void AddStorageTier(const ClusterConfigProto& record, DiskType type, bool enable_software_encryption,
                    bool enable_hardware_encryption, bool hardware_encryption_capability,
                    google::protobuf::RepeatedPtrField<ClusterConfigProto::StorageTier>* tiers);

inline constexpr char kStorageNode[] = "StorageNode";
inline constexpr char kAllFlashNode[] = "AllFlashNode";
inline constexpr char kRoboNode[] = "RoboNode";
inline constexpr char kAppNode[] = "AppNode";
inline constexpr char kDisaggregatedStorageNode[] = "DisaggregatedStorageNode";
inline constexpr char kUnknownNode[] = "UnknownNode";

// Which addresses GetClusterIps gathers.
inline constexpr uint8_t KIncludeNodeIps = 1;
inline constexpr uint8_t KIncludeSecondaryInterfaceIps = 2;
inline constexpr uint8_t KIncludeVlanIps = 4;
inline constexpr uint8_t KIncludeIpmiIps = 8;
inline constexpr uint8_t KIncludePrimaryInterfaceIps = 16;
inline constexpr uint8_t KAllClusterIps = 31;

class ClusterConfig;
using ClusterConfigPtr = std::unique_ptr<ClusterConfig>;

// Wraps `record` (not copied; absent allowed) and indexes it. A record
// that breaks a rule (two tiers of one name, two subnets of one id) gives
// the error and no wrapper.
std::pair<ClusterConfigPtr, utils::Err> NewClusterConfig(ClusterConfigProto* record,
                                                         int64_t version);
// The same over a record the wrapper keeps.
std::pair<ClusterConfigPtr, utils::Err> NewClusterConfig(std::unique_ptr<ClusterConfigProto> record,
                                                         int64_t version);

class ClusterConfig {
 public:
  ~ClusterConfig();
  ClusterConfig(const ClusterConfig&) = delete;
  ClusterConfig& operator=(const ClusterConfig&) = delete;

  bool Exists() const { return proto_ != nullptr && version_ >= 0; }
  int64_t version() const { return version_; }
  // Rebuilds both tables and every index from the record; without a record
  // nothing changes. On an error the indexes built before it are kept.
  utils::Err BuildIndex();
  // An independent deep copy, indexed.
  std::pair<ClusterConfigPtr, utils::Err> Clone() const;
  ClusterConfigProto* GetProto() const { return proto_; }

  BulletinBoard* GetBulletin() const;
  void UpdateBulletin(const BulletinBoard& board);

  // Absent when the wrapper holds no index (built without record, or read
  // from JSON).
  NodesConfig* GetNodes() const { return nodes_.get(); }
  DisksConfig* GetDisks() const { return disks_.get(); }
  DisksConfig* GetMigratableDisks() const { return migratable_disks_.get(); }
  // These stop when the wrapper holds no index.
  ClusterPartitionsConfig* GetClusterPartitions() const;
  ViewPoolesConfig* GetViewPooles() const;
  KmsConfig* GetKmsConfigs() const;
  ChassisConfig* GetChassis() const;
  RemoteClustersConfig* GetRemoteClusters() const;
  ProxyServersConfig* GetProxyServers() const;
  VlansConfig* GetVlans() const;

  // Each makes the record's section the given list (copied in unless the
  // index already covers the record's own section) and indexes it anew;
  // the object passed in is not used afterwards, and an index fetched
  // before is gone. Nodes and disks take an absent list as empty.
  void UpdateNodes(const NodesConfig* nodes);
  void UpdateDisks(const DisksConfig* disks);
  void UpdateMigratableDisks(const DisksConfig* disks);
  void UpdateClusterPartitions(const ClusterPartitionsConfig& partitions);
  void UpdateViewPooles(const ViewPoolesConfig& pools);
  void UpdateKmsConfigs(const KmsConfig& kms);
  void UpdateChassis(const ChassisConfig& chassis);
  void UpdateRemoteClusters(const RemoteClustersConfig& remote_clusters);
  void UpdateProxyServers(const ProxyServersConfig& proxy_servers);
  void UpdateVlans(const VlansConfig& vlans);

  // Positions in storage_tier_vec by tier name, in cluster_subnet_vec by id.
  const PositionMap<std::string>& storage_tier_map() const { return storage_tier_map_; }
  const PositionMap<int32_t>& subnet_id_map() const { return subnet_id_map_; }
  // Null when the table lacks the key.
  ClusterConfigProto::StorageTier* GetStorageTier(const std::string& name) const;
  ClusterConfigProto::Subnet* GetSubnet(int32_t id) const;

  // Keeps only the chassis some node uses.
  void MaybeRemoveEmptyChassis();
  // "chassis serial number is empty" for the first chassis without serial.
  utils::Err ValidateChassisCorrectness() const;

  // The four tiers of the disk types, merged from the old ones, and every
  // unset per-service tier list. The caller runs BuildIndex afterwards.
  void InitializeStorageTierInfo(bool enable_software_encryption, bool enable_hardware_encryption,
                                 bool hardware_encryption_capability);
  const google::protobuf::RepeatedPtrField<ClusterConfigProto::StorageTier>& GetStorageTiers() const;
  const ClusterConfigProto::StorageTier* GetStorageTierByDiskType(DiskType type) const;

  // Node resources for apps and for the storage services; -1 when unknown.
  std::vector<std::string> GetProductModelsInCluster() const;
  int32_t GetNodeCpuMillicoresForApps(int64_t node_id) const;
  int64_t GetNodeMemoryBytesForApps(int64_t node_id) const;
  int32_t GetNodeCpuMillicoresForVelantraServices(int64_t node_id) const;
  int64_t GetNodeMemoryBytesForVelantraServices(int64_t node_id) const;
  std::pair<bool, utils::Err> IsMarketplaceAppModeDisabled() const;
  std::pair<bool, utils::Err> IsAppModeDisabled() const;
  std::string GetNodeType(int64_t node_id) const;
  bool IsAppNode(int64_t node_id) const;
  bool IsNodeUpgrading(int64_t node_id) const;
  std::vector<int64_t> GetAppNodesInClusterPartition(int64_t partition_id) const;
  std::vector<int64_t> GetNodeIds(bool include_marked_for_removal, bool include_app_nodes) const;
  std::vector<int64_t> GetChassisIds(bool include_marked_for_removal, bool include_app_nodes) const;

  // Whether the disk moves to another node by itself; a disk whose tier the
  // record lacks is an error.
  std::pair<bool, utils::Err> IsDiskAutoMigratable(const ClusterConfigProto::Disk& disk) const;
  int64_t GetClusterPartitionMaxCapacityInBytes(int64_t partition_id) const;

  // NFS shares (disk and migratable lists; the latter wins) by disk id.
  std::map<int64_t, ClusterConfigProto::Disk*> GetAllNfsSharesMap() const;
  std::map<int64_t, ClusterConfigProto::Disk*> GetNodeNfsSharesMap(int64_t node_id) const;
  // Deals the node's movable shares out over the other active nodes; the
  // number of shares given a new node, or an error (nothing changed) when
  // there is nowhere to go or a disk's tier is not in the record.
  std::pair<int, utils::Err> MigrateNfsSharesAwayFromNode(int64_t node_id);
  utils::Err MigrateNfsShare(const ClusterConfigProto::Disk& share, int64_t dst_node_id);
  void FenceOffPendingUnmountNodes(int64_t disk_id);
  void MaybeRemoveNodeFromAllFencingState(int64_t node_id);
  // The node's movable cloud disks to the first other active node; the
  // number moved, or an error with nothing changed.
  std::pair<int, utils::Err> MoveCloudDisksAwayFromNode(int64_t node_id);

  // The primary network: older cluster-wide fields first, then the node's
  // zone group, then the local node's own interface.
  const ClusterConfigProto::InterfaceGroup* GetLocalPrimaryInterfaceGroup();
  const ClusterConfigProto::InterfaceGroup* GetPrimaryInterfaceGroup(int64_t node_id) const;
  std::vector<const ClusterConfigProto::InterfaceGroup*> GetAllPrimaryInterfaceGroups() const;
  bool IsClusterPreferenceV6() const;
  // Stops when asked to and nothing is found.
  std::unique_ptr<ClusterConfigProto::Subnet> GetPrimaryInterfaceSubnet(bool fatal_if_not_found);
  std::string GetPrimaryInterfaceGateway();
  void SetPrimaryInterfaceGateway(const std::string& gateway, const std::string& group_name);
  bool IsClusterOfListedModelFamily() const;
  std::vector<std::string> GetDnsServers(int64_t node_id) const;
  std::vector<std::string> GetLocalNodeDnsServers();
  void UpdateLocalNodeDnsServers(const std::vector<std::string>& dns_servers);
  std::vector<const ClusterConfigProto::PureFlashbladeInfo*> GetRegisteredFlashBladeInfo() const;
  std::unique_ptr<ClusterConfigProto::Subnet> GetSecondaryInterfaceSubnet(bool fatal_if_not_found);
  std::string GetSecondaryInterfaceGateway();
  std::string GetSecondaryInterfaceIp(const ClusterConfigProto::Node* node) const;

  // Makes sure the VLAN of the local node's primary interface exists.
  void CreatePrimaryVlanVec(const std::string& hostname, const std::vector<std::string>& vips);
  void RemoveVlanVecBasedOnIfaceGroups(const std::vector<std::string>& removed_iface_group_names);
  std::vector<int64_t> GetPartitionsUsingVlan(const std::string& vlan_iface_name) const;

  // Static routes (copies; see GetStaticRoutes) and the first whose
  // destination holds an address ("Invalid IP specified." for no address).
  std::vector<RouteConfig> GetAllStaticRoutes() const;
  std::vector<RouteConfig> GetLocalStaticRoutes();
  std::vector<std::optional<Subnet>> GetAllRoutesDestSubnets() const;
  std::pair<std::optional<RouteConfig>, utils::Err> GetStaticRouteContainingIp(const std::string& ip) const;

  // Every subnet the cluster uses (copies), in the order of their sources,
  // without the excluded ones.
  std::vector<ClusterConfigProto::Subnet> GetAllSubnets(const std::optional<std::string>& exclude_iface_group_name,
                                                        bool exclude_cluster_subnet_vec,
                                                        const std::optional<std::string>& exclude_interface_with_static_ip,
                                                        bool exclude_ipmi_subnet);
  ClusterConfigProto::Subnet* GetClusterSubnetById(int32_t id) const { return GetSubnet(id); }
  int GetSubnetIdxForComponent(ClusterConfigProto::Subnet::Component component) const;
  std::vector<std::string> GetAllIpmiIps() const;
  std::vector<std::string> GetClusterIPsWithPreference(uint8_t mode, bool is_ip6) const;
  std::vector<std::string> GetClusterIps(uint8_t mode) const;
  std::vector<std::string> GetAllClusterIps() const { return GetClusterIps(KAllClusterIps); }
  std::vector<std::string> GetVipsByInterface(const std::string& interface_name) const;
  std::vector<std::string> GetVipsFromAllPartitions() const;

  // Interface and node groups over the record (none without record); the
  // two removals need a record.
  const InterfaceGroup* GetInterfaceGroupFromNodeIface(int64_t node_id, const std::string& iface_name) const;
  const InterfaceGroup* GetInterfaceGroup(const std::string& name) const;
  const InterfaceGroup* GetInterfaceGroupById(int32_t group_id) const;
  int32_t GetInterfaceGroupMtu(int32_t group_id, const std::string& group_name) const;
  int32_t GetInterfaceGroupBondingMode(int32_t group_id, const std::string& group_name) const;
  std::map<int32_t, std::map<std::string, std::string>> GetInterfaceGroupToInterfaceMap() const;
  std::map<int64_t, std::map<std::string, std::string>> GetNodeInterfaceGroupToInterfaceMap() const;
  std::unordered_map<int64_t, ClusterConfigProto::ProductModel> GetNodeIDProductModelMap() const;
  const NodeGroup* GetNodeGroup(const std::string& name, int32_t id) const;
  std::vector<const NodeGroup*> GetNodeGroups(GroupType type) const;
  const NodeGroup* GetNodeGroupForGivenNode(GroupType type, int64_t node_id) const;
  void RemoveNodeFromNodeGroup(int64_t node_id);
  std::vector<std::string> RemoveNodeFromInterfaceGroup(int64_t node_id);
  const NodeGroup* GetZoneGroupFromInterfaceGroup(const std::string& group_name) const;
  std::string GetInterfaceGroupNodeInterfaceName(int32_t group_id, int64_t node_id, int32_t product_model) const;

  // QoS principals by id, or the first by name in ascending id order; none
  // when absent.
  using QoSPrincipal = ClusterConfigProto::QoSPrincipal;
  const QoSPrincipal* FindQoSPrincipalById(std::optional<int64_t> id) const;
  const QoSPrincipal* FindQoSPrincipalByName(const std::optional<std::string>& name) const;
  // The position of the id among the table's ids in ascending order, or -1.
  int64_t GetQoSPrincipalIndex(int64_t id) const;
  // The principal of the id, renamed in the record when its name differs,
  // or a new one for the caller to file. A name another principal holds is
  // refused (neither found nor created).
  struct QosPrincipalPick {
    QoSPrincipal* found = nullptr;
    std::optional<QoSPrincipal> created;
    utils::Err err;
  };
  QosPrincipalPick FindOrCreateQosPrincipal(int64_t id, const std::string& name, QoSPrincipal::Priority priority,
                                            int32_t weight);
  // The built-in workloads (when fewer than five), default principals 0..32
  // and the twelve default mappings. A default whose name another principal
  // holds refuses the whole change (nothing changed).
  utils::Err MaybeCreateDefaultQoSMappings();

  // The internal NTP master's key: an id free of the users' key ids and 40
  // hex characters; on an error the record is unchanged. Check makes a new
  // one when there is none or its id collides, and says whether it tried.
  std::pair<int32_t, utils::Err> GetLargestFreeNTPKeyID() const;
  utils::Err ConfigureNTPMasterAuth(const utils::RandomSource& random = utils::SystemRandomBytes);
  std::pair<bool, utils::Err> CheckAndUpdateNTPMasterAuth(
      const utils::RandomSource& random = utils::SystemRandomBytes);

  // Fill what older records lack (audit logging, the multi-cluster manager,
  // identity providers' domains, integration records, topic metadata) and,
  // once every node is upgraded, the default QoS set-up.
  void MaybeInitializeOtherConfigs(bool have_all_nodes_upgraded);
  void MaybeConfigClusterAuditLogging();
  void MaybeConfigFilerAuditLogging();
  void MaybeConfigMcmConfig();
  void MaybeConfigIdpConfig();
  // Always the three topics: the two audit topics and the changelog one.
  void PopulateTopicToMetadataMap();
  void UpdateClusterAuditRecordsRetentionPeriod(int32_t retention_period_days);

  // Null when no VLAN has that interface name.
  ClusterConfigProto::Vlan* GetVlanByName(const std::string& name) const;
  // Scans the record itself; "" for an unknown id.
  std::string GetNodeSoftwareVersion(int64_t node_id) const;
  int64_t GetClusterId() const { return proto_ ? proto_->cluster_id() : 0; }
  int64_t GetClusterIncarnationId() const { return proto_ ? proto_->cluster_incarnation_id() : 0; }
  std::string GetClusterName() const;
  bool GetTurboMode() const;

  // {"proto": record or null, "version": n}; the indexes are never written.
  // Secrets are written as they stand: callers that print it redact first.
  std::pair<Json::Value, utils::Err> ToJson() const;

 private:
  friend std::pair<ClusterConfigPtr, utils::Err> NewClusterConfig(ClusterConfigProto*, int64_t);
  friend std::pair<ClusterConfigPtr, utils::Err> NewClusterConfig(std::unique_ptr<ClusterConfigProto>,
                                                                  int64_t);
  friend std::pair<ClusterConfigPtr, utils::Err> ClusterConfigFromJson(const Json::Value&);
  ClusterConfig(ClusterConfigProto* record, int64_t version) : proto_(record), version_(version) {}
  void RequireRecord(const char* text) const;
  // The record, or an empty one for lookups of a wrapper without record.
  const ClusterConfigProto& RecordOrEmpty() const;
  const ClusterConfigProto::Node* FindNode(int64_t node_id) const;
  std::vector<int64_t> SortedQoSPrincipalIds() const;

  std::unique_ptr<ClusterConfigProto> owned_proto_;
  ClusterConfigProto* proto_;
  int64_t version_;
  std::unique_ptr<NodesConfig> nodes_;
  std::unique_ptr<DisksConfig> disks_;
  std::unique_ptr<DisksConfig> migratable_disks_;
  std::unique_ptr<BulletinBoard> bulletin_;
  std::unique_ptr<ClusterPartitionsConfig> partitions_;
  std::unique_ptr<ViewPoolesConfig> view_pooles_;
  std::unique_ptr<KmsConfig> kms_;
  std::unique_ptr<ChassisConfig> chassis_;
  std::unique_ptr<RemoteClustersConfig> remote_clusters_;
  std::unique_ptr<ProxyServersConfig> proxy_servers_;
  std::unique_ptr<VlansConfig> vlans_;
  PositionMap<std::string> storage_tier_map_;
  PositionMap<int32_t> subnet_id_map_;
};

// The prefix length: netmask_bits, else that of netmask_ip4 (0 when none).
int32_t GetSubnetMaskBits(const ClusterConfigProto::Subnet* subnet);

// Reads the JSON form: the record and version only, no index.
std::pair<ClusterConfigPtr, utils::Err> ClusterConfigFromJson(const Json::Value& value);

// The record's JSON form under the configuration rules (the listed
// enumerations by name, all others as numbers).
utils::Err ClusterConfigProtoToJson(const ClusterConfigProto& record, std::string* json);
utils::Err ClusterConfigProtoFromJson(const std::string& json, ClusterConfigProto* record);

}  // namespace velantra::configs::data
