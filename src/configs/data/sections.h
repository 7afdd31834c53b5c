// Indexes over the repeated sections of one cluster configuration record.
//
// An index never holds pointers to entries: it holds the repeated field
// itself (the record's, or a list of its own) and tables of positions into
// it, so removing or reordering entries can never leave a dangling entry
// behind. A position table is only valid for the field size it was built
// over; every access checks that, so a direct change of the record that the
// index was not told about stops at once instead of reading the wrong entry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <google/protobuf/repeated_ptr_field.h>

#include "configs/cluster_config.pb.h"
#include "configs/node_config.pb.h"
#include "util/utils/err.h"

namespace velantra::configs::data {

using ClusterConfigProto = ::velantra::configs::ClusterConfigProto;
using NodeConfigProto = ::velantra::configs::NodeConfigProto;



// The node configuration record of this process (schema defaults only).
const NodeConfigProto& GetNodeConfigProto();
// The last element of the software directory with every link resolved;
// "" when it cannot be resolved.
std::string SwVersionFromDirSymlink();

// This node's interfaces as the platform names them: the primary one
// (perhaps "name.vlan") and the secondary ones. Programs set them from the
// platform layer at start; until then "eth0" and none.
struct PlatformInterfaces {
  std::string primary = "eth0";
  std::vector<std::string> secondary;
};
void SetPlatformInterfacesSource(std::function<PlatformInterfaces()> source);
PlatformInterfaces GetPlatformInterfaces();
// The primary interface without its VLAN part.
std::string PrimaryIfaceNameBase();

// The one name a VLAN is known by: its interface group when set and not
// empty, else its interface name (or the primary base name), ".", its tag.
std::string CreateCompatibleVlanIfaceName(const ClusterConfigProto::Vlan& vlan);

class ClusterConfig;

// Removal state of nodes, disks and storage domains (absent: not marked).
bool IsEntityMarkedForRemoval(const ClusterConfigProto::RemovalState* state);
bool IsEntityOkToRemove(const ClusterConfigProto::RemovalState* state);
bool IsEntityAvoidAccess(const ClusterConfigProto::RemovalState* state);

// Whether tenant `key` is `tenant_id` or below it: every key for an empty
// id; else the id itself or the id followed by the "/" separator, so a
// sibling like "t10" is not below "t1".
bool InTenantHierarchy(const std::string& key, const std::string& tenant_id);
// Equal under Unicode simple case folding (code point by code point, as
// UTF-8; invalid bytes compare as U+FFFD).
bool EqualFold(std::string_view a, std::string_view b);

// A misuse by our own code: the record's section changed behind the index.
[[noreturn]] void ReportStaleIndex(const std::string& section, int built, int now);

template <typename Entry>
class SectionIndex {
 public:
  using Field = google::protobuf::RepeatedPtrField<Entry>;

  // An index of its own (a subset, a section being assembled).
  SectionIndex() : owned_(std::make_unique<Field>()), field_(owned_.get()) {}
  // Over the record's section; the record must outlive the index.
  explicit SectionIndex(Field* field) : field_(field) {}
  SectionIndex(const SectionIndex&) = delete;
  SectionIndex& operator=(const SectionIndex&) = delete;
  virtual ~SectionIndex() = default;

  int size() const { return Fresh().size(); }
  const Entry& at(int pos) const { return Fresh().Get(pos); }
  Entry* mutable_at(int pos) {
    Fresh();
    return field_->Mutable(pos);
  }
  // The entries in order (`protoVec`).
  const Field& entries() const { return Fresh(); }
  // For edits that add, remove or reorder entries; the editor then calls
  // BuildIndex before the next lookup.
  Field* mutable_entries() { return field_; }
  bool Covers(const Field* field) const { return field_ == field; }

  void BuildIndex() {
    built_size_ = field_->size();
    Rebuild();
  }

 protected:
  virtual void Rebuild() = 0;
  const Field& Fresh() const {
    if (field_->size() != built_size_) StaleIndex(built_size_, field_->size());
    return *field_;
  }
  [[noreturn]] static void StaleIndex(int built, int now);

 private:
  std::unique_ptr<Field> owned_;
  Field* field_;
  int built_size_ = 0;
};

template <typename Entry>
void SectionIndex<Entry>::StaleIndex(int built, int now) {
  ReportStaleIndex(Entry::descriptor()->name(), built, now);
}

template <typename K>
using PositionMap = std::unordered_map<K, int>;

class NodesConfig final : public SectionIndex<ClusterConfigProto::Node> {
 public:
  using SectionIndex::SectionIndex;
  const PositionMap<int64_t>& node_id_idx_map() const { return node_id_idx_map_; }
  const std::unordered_map<int64_t, std::vector<int64_t>>& partition_id_to_node_ids_map() const {
    return partition_id_to_node_ids_map_;
  }
  const std::vector<int64_t>& node_not_in_partition_vec() const { return node_not_in_partition_vec_; }
  // The local node's id once read; 0 until then. Survives rebuilds.
  int64_t node_id() const { return node_id_; }
  void set_node_id(int64_t id) { node_id_ = id; }

  using Node = ClusterConfigProto::Node;
  // Null when the id is not filed.
  Node* GetNode(int64_t id);
  // A node counts unless it is marked for removal from the cluster and
  // `include_marked` is false.
  std::vector<int64_t> GetNodeIds(bool include_marked) const;
  std::vector<std::string> GetNodeIps(bool include_marked) const;
  // Distinct, first seen first; 0 (no chassis) never listed.
  std::vector<int64_t> GetChassisIds(bool include_marked) const;
  std::vector<const Node*> GetNodesInChassis(int64_t chassis_id) const;
  std::vector<int64_t> GetNodesInClusterPartition(int64_t partition_id) const;
  std::vector<int64_t> GetMarkedForRemovalNodesInClusterPartition(int64_t partition_id) const;
  std::vector<int64_t> GetNodesNotInPartition(bool include_marked) const;
  std::vector<int64_t> GetNodesMarkedForRemoval() const;
  std::vector<int64_t> GetNodesMarkedForRemovalWithReason(
      ClusterConfigProto::RemovalState::Reason::Type reason) const;
  bool AreNodesRemovalFromClusterPending() const;
  bool IsNodeReplacedDuringRemoval(int64_t node_id) const;
  std::unordered_map<int64_t, ClusterConfigProto::ProductModel> GetNodeIDProductModelMap() const;
  const Node::SystemDisk* GetSystemDiskBySerial(int64_t node_id, const std::string& serial) const;

  int GetNumOfNodesWithSoftwareVersion(const std::string& target, bool include_marked) const;
  bool IsAnyNodeRunningSoftwareVersion(const std::string& target, bool include_marked) const;
  // The local node also needs its software link to point at the target.
  bool HaveAllNodesUpgraded(const std::string& target, bool include_marked);
  bool HaveAllNodesRestartedServices(bool include_marked) const;
  // (done, the counting nodes' check errors joined without separator).
  std::pair<bool, std::string> HaveAllNodesRunUpgradeChecks(bool include_marked) const;

  // Replaces the entry of the same id, else appends; then rebuilds.
  void UpdateNode(const Node& node);
  bool DeleteNode(int64_t id);
  // Up to n counting nodes: all in order when n covers them, else n drawn
  // by a permutation from `rng`.
  std::vector<Node*> GetNRandomNodes(int n, bool include_marked, std::mt19937_64& rng);
  std::vector<Node*> GetNRandomNodes(int n, bool include_marked);

  // The local node's id from the node id file, cached once read; 0 (not
  // cached) when the file cannot be read.
  int64_t GetNodeId();
  Node* GetCurrentNode();

 private:
  void Rebuild() override;
  PositionMap<int64_t> node_id_idx_map_;
  std::unordered_map<int64_t, std::vector<int64_t>> partition_id_to_node_ids_map_;
  std::vector<int64_t> node_not_in_partition_vec_;
  int64_t node_id_ = 0;
};

class DisksConfig final : public SectionIndex<ClusterConfigProto::Disk> {
 public:
  using SectionIndex::SectionIndex;
  const PositionMap<int64_t>& disk_id_idx_map() const { return disk_id_idx_map_; }
  const std::unordered_map<int64_t, std::vector<int64_t>>& node_id_to_disk_ids_map() const {
    return node_id_to_disk_ids_map_;
  }
  const PositionMap<std::string>& disk_serial_to_idx_map() const { return disk_serial_to_idx_map_; }
  using Disk = ClusterConfigProto::Disk;
  Disk* GetDisk(int64_t id);
  Disk* GetDiskBySerial(const std::string& serial);
  // Replaces the entry of the same id, else appends; then rebuilds.
  void UpdateDisk(const Disk& disk);
  bool DeleteDisk(int64_t id);
  // Drops the node's disks. Refused, with nothing changed, when one of them
  // can move by itself or sits on a tier the record lacks.
  utils::Err DeleteDisksOfNode(const ClusterConfig& config, int64_t node_id);
  std::vector<int64_t> GetDiskIdsInNode(int64_t node_id) const;
  bool IsDiskOkToRemoveFromCluster(int64_t id) const;
  int64_t GetNodeMaxCapacityInBytes(int64_t node_id, bool include_marked_for_removal) const;
  int64_t GetNodeUsableCapacityInBytes(int64_t node_id, bool include_marked_for_removal) const;
  int64_t GetClusterCapacityBytes(bool include_marked_for_removal) const;
  std::vector<std::string> GetMountPathOfflineDisks(int64_t node_id) const;

 private:
  void Rebuild() override;
  PositionMap<int64_t> disk_id_idx_map_;
  std::unordered_map<int64_t, std::vector<int64_t>> node_id_to_disk_ids_map_;
  PositionMap<std::string> disk_serial_to_idx_map_;
};

class ClusterPartitionsConfig final : public SectionIndex<ClusterConfigProto::ClusterPartition> {
 public:
  using SectionIndex::SectionIndex;
  using Partition = ClusterConfigProto::ClusterPartition;
  const PositionMap<int64_t>& cluster_partition_id_idx_map() const { return id_idx_map_; }
  Partition* GetClusterPartition(int64_t id);
  // The first of that name, by a scan.
  Partition* GetClusterPartitionByName(const std::string& name);
  // Replaces the entry of the same id in place, else appends and files it.
  void UpdateClusterPartition(const Partition& partition);

 private:
  void Rebuild() override;
  PositionMap<int64_t> id_idx_map_;
};

class KmsConfig final : public SectionIndex<ClusterConfigProto::KMSConfig> {
 public:
  using SectionIndex::SectionIndex;
  const PositionMap<int64_t>& kms_id_idx_map() const { return id_idx_map_; }
  ClusterConfigProto::KMSConfig* GetKmsConfigByID(int64_t id);
  // The first of that name, by a scan; an entry without name matches "".
  ClusterConfigProto::KMSConfig* GetKmsConfigByName(const std::string& name);

 private:
  void Rebuild() override;
  PositionMap<int64_t> id_idx_map_;
};

class ChassisConfig final : public SectionIndex<ClusterConfigProto::Chassis> {
 public:
  using SectionIndex::SectionIndex;
  const PositionMap<int64_t>& chassis_id_idx_map() const { return id_idx_map_; }
  const PositionMap<std::string>& chassis_serial_idx_map() const { return serial_idx_map_; }
  const std::unordered_map<int64_t, std::string>& chassis_id_serial_map() const {
    return id_serial_map_;
  }
  using Chassis = ClusterConfigProto::Chassis;
  static constexpr char kDummyChassisSerialPrefix[] = "__DummyTest__";
  static std::string GetDummyChassisSerialPrefix() { return kDummyChassisSerialPrefix; }
  Chassis* GetChassisById(int64_t id);
  Chassis* GetChassisBySerial(const std::string& serial);
  std::string GetChassisSerial(int64_t id) const;
  // Distinct, first seen first; 0 (no rack) never listed.
  std::vector<int64_t> GetRackIds() const;
  std::vector<int64_t> GetSortedChassisIds() const;
  // Appends unless a chassis of that serial is filed.
  void MaybeAddChassisProto(const Chassis& chassis);
  void DeleteChassis(int64_t id);
  // A new index over copies of the chassis whose id is listed, in order.
  std::unique_ptr<ChassisConfig> ChassisSubset(const std::vector<int64_t>& ids) const;
  // The node slots the existing (non-dummy) chassis take.
  uint32_t ComputeNodeBaseForNewChassis(int64_t chassis_id) const;

 private:
  void Rebuild() override;
  PositionMap<int64_t> id_idx_map_;
  PositionMap<std::string> serial_idx_map_;
  std::unordered_map<int64_t, std::string> id_serial_map_;
};

class RemoteClustersConfig final : public SectionIndex<ClusterConfigProto::RemoteCluster> {
 public:
  using SectionIndex::SectionIndex;
  const PositionMap<int64_t>& remote_cluster_id_idx_map() const { return id_idx_map_; }
  // Interface ids in decimal, VLAN interface names and interface groups
  // share one key space.
  const std::unordered_map<std::string, std::vector<int>>& iface_name_idx_map() const {
    return iface_name_idx_map_;
  }
  using RemoteCluster = ClusterConfigProto::RemoteCluster;
  const Field& GetAllRemoteClusters() const { return entries(); }
  RemoteCluster* GetRemoteCluster(int64_t cluster_id);
  // The first whose name is set and equal, case included.
  RemoteCluster* GetRemoteClusterByName(const std::string& name);
  std::vector<RemoteCluster*> GetRemoteClustersByIfaceName(const std::string& key);
  // Replaces the entry of the same cluster id, else appends; then rebuilds.
  void UpdateRemoteCluster(const RemoteCluster& remote_cluster);
  bool DeleteRemoteCluster(int64_t cluster_id);
  // Proxy endpoint addresses, then the cluster endpoints, as they stand.
  std::vector<std::string> GetAllEndpoints(int64_t cluster_id) const;

 private:
  void Rebuild() override;
  PositionMap<int64_t> id_idx_map_;
  std::unordered_map<std::string, std::vector<int>> iface_name_idx_map_;
};

class ProxyServersConfig final : public SectionIndex<ClusterConfigProto::ProxyServerConfig> {
 public:
  using SectionIndex::SectionIndex;
  const PositionMap<std::string>& proxy_server_name_idx_map() const { return name_idx_map_; }
  const std::unordered_map<int, std::vector<int>>& proxy_server_type_idx_map() const {
    return type_idx_map_;
  }
  using ProxyServer = ClusterConfigProto::ProxyServerConfig;
  // The management side's matching: unlike configs::MatchProxies a disabled
  // proxy is not skipped, and asked for kAll each kAll proxy comes twice.
  const Field& GetAllProxyServers() const { return entries(); }
  ProxyServer* GetProxyServerByName(const std::string& name);
  // Those of the type, then the kAll ones, each in list order.
  std::vector<ProxyServer*> GetProxyServersByType(ProxyServer::Type type);
  // The first of GetProxyServersByType sharing a scheme bit.
  ProxyServer* GetProxyServer(ProxyServer::Type type, int32_t schemes);
  // The first holding every bit of `schemes`, or with `match_any` one.
  ProxyServer* GetProxyServerBySchemes(int32_t schemes, bool match_any);
  // Replaces the entry of the same name, else appends; then rebuilds.
  void UpdateProxyServer(const ProxyServer& proxy_server);
  bool DeleteProxyServer(const std::string& name);

 private:
  void Rebuild() override;
  PositionMap<std::string> name_idx_map_;
  std::unordered_map<int, std::vector<int>> type_idx_map_;
};

// Storage domains. Built over a whole record: the vaults' cloud domains add
// tenants to the storage domains that use them (written into the record).
class ViewPoolesConfig final : public SectionIndex<ClusterConfigProto::ViewPool> {
 public:
  // Over `record`'s storage domains; the record must outlive the index.
  explicit ViewPoolesConfig(ClusterConfigProto* record);
  // Over an empty record of its own.
  ViewPoolesConfig();
  const ClusterConfigProto* cluster_proto() const { return cluster_proto_; }
  const PositionMap<int64_t>& view_pool_id_idx_map() const { return id_idx_map_; }
  const std::unordered_map<int64_t, std::vector<int64_t>>& partition_id_to_view_pool_ids_map() const {
    return partition_map_;
  }
  const std::unordered_map<std::string, std::vector<int64_t>>& tenant_id_to_view_pool_ids_map() const {
    return tenant_map_;
  }
  using ViewPool = ClusterConfigProto::ViewPool;
  const Field& GetAllViewPooles() const { return entries(); }
  ViewPool* GetViewPool(int64_t id);
  // The first whose name equals `name` under simple case folding.
  ViewPool* GetViewPoolByName(const std::string& name);
  // Replaces the entry of the same id, else appends; then rebuilds.
  void UpdateViewPool(const ViewPool& pool);
  // Each against the table as it was before the call; one rebuild. An
  // empty list is misuse.
  void UpdateViewPoolList(const std::vector<ViewPool>& pools);
  // The partition's storage domains without those marked for removal or
  // hidden (internal to a service) unless asked for.
  std::vector<int64_t> GetIdsOfViewPoolesInClusterPartition(int64_t partition_id, bool include_marked_for_removal,
                                                            bool include_hidden) const;
  std::vector<std::string> GetNamesOfViewPoolesInClusterPartition(int64_t partition_id,
                                                                  bool include_marked_for_removal,
                                                                  bool include_hidden) const;
  // Absent: the storage domains without tenant.
  std::vector<int64_t> GetViewPoolIdsForTenant(const std::optional<std::string>& tenant_id) const;
  // Null entries for ids the table lacks.
  std::vector<ViewPool*> GetAllViewPoolesForTenant(const std::string& tenant_id);
  // The tenant's and those of the tenants below it (InTenantHierarchy),
  // each once, tenants in ascending order.
  std::vector<ViewPool*> GetAllViewPoolesForTenantHierarchy(const std::string& tenant_id);
  std::vector<int64_t> GetViewPoolIdsForTenantHierarchy(const std::optional<std::string>& tenant_id);

 private:
  void Rebuild() override;
  std::unique_ptr<ClusterConfigProto> owned_record_;
  ClusterConfigProto* cluster_proto_;
  PositionMap<int64_t> id_idx_map_;
  std::unordered_map<int64_t, std::vector<int64_t>> partition_map_;
  std::unordered_map<std::string, std::vector<int64_t>> tenant_map_;
};
std::unique_ptr<ViewPoolesConfig> NewViewPoolesConfig(ClusterConfigProto* record);

class VlansConfig final : public SectionIndex<ClusterConfigProto::Vlan> {
 public:
  using SectionIndex::SectionIndex;
  const PositionMap<std::string>& vlan_iface_name_idx_map() const { return name_idx_map_; }
  const PositionMap<std::string>& vlan_ip_to_vlan_idx_map() const { return ip_idx_map_; }
  const std::unordered_map<std::string, std::vector<std::string>>& tenant_id_to_vlan_iface_names_map()
      const {
    return tenant_map_;
  }
  const std::vector<std::string>& global_tenant_vlan_iface_names() const { return global_names_; }
  using Vlan = ClusterConfigProto::Vlan;
  Vlan* GetVlanByName(const std::string& name);
  Vlan* GetVlanByIp(const std::string& ip);
  std::vector<Vlan*> GetAllGlobalVlansForTenants();
  std::vector<Vlan*> GetAllVlansForTenants();
  std::vector<std::string> GetVlanIfaceNamesForTenant(const std::string& tenant_id) const;
  std::vector<Vlan*> GetAllVlansForTenant(const std::string& tenant_id);
  // Every tenant at or below `tenant_id` (InTenantHierarchy).
  std::vector<Vlan*> GetAllVlansForTenantHierarchy(const std::string& tenant_id);
  std::vector<std::string> GetAllVlanIps() const;
  std::vector<ClusterConfigProto::Subnet> GetAllVlanSubnets() const;
  std::map<std::string, std::vector<std::string>> GetVlanIfaceNameToIpsMap(const std::vector<std::string>& ips);
  // "Invalid IP specified." for text that is no address.
  std::pair<Vlan*, utils::Err> GetVlanContainingIp(const std::string& ip);
  // The earlier VLANs whose names are gone.
  std::vector<Vlan> GetDeletedVlans(const google::protobuf::RepeatedPtrField<Vlan>& last) const;
  // Replaces the entry of the same name, else appends; an empty list stops.
  void UpdateVlanList(const std::vector<Vlan>& vlans);
  void UpdateVlan(const Vlan& vlan);
  bool DeleteVlan(const std::string& name);
  static Vlan CreateVlanConfigWithClusterVips(const std::string& hostname, const std::vector<std::string>& vips,
                                              const std::string& gateway, const std::string& subnet_ip,
                                              const std::string& subnet_mask, int32_t mask_len,
                                              const std::string& primary_iface_group,
                                              int32_t primary_iface_group_id, int32_t primary_iface_vlan_id);

 private:
  void Rebuild() override;
  PositionMap<std::string> name_idx_map_;
  PositionMap<std::string> ip_idx_map_;
  std::unordered_map<std::string, std::vector<std::string>> tenant_map_;
  std::vector<std::string> global_names_;
};
std::unique_ptr<VlansConfig> NewVlansConfig(VlansConfig::Field* vlans);

// A VLAN's subnets (the older single one when set) and its per-family
// subnet and gateway.
std::vector<ClusterConfigProto::Subnet> GetSubnets(const ClusterConfigProto::Vlan& vlan);
std::pair<int, utils::Err> GetSubnetVectorIndex(const ClusterConfigProto::Vlan& vlan, bool is_ip6);
std::pair<int, utils::Err> GetGatewayVectorIndex(const ClusterConfigProto::Vlan& vlan, bool is_ip6);
void SetSubnet(ClusterConfigProto::Vlan* vlan, const ClusterConfigProto::Subnet* subnet);
void SetGateway(ClusterConfigProto::Vlan* vlan, const std::string& gateway);

// A view of the record's bulletin; absent when the record has none.
class BulletinBoard {
 public:
  explicit BulletinBoard(ClusterConfigProto::Bulletin* proto) : proto_(proto) {}
  ClusterConfigProto::Bulletin* proto() const { return proto_; }
  ClusterConfigProto::Bulletin* GetProto() const { return proto_; }

  // These two stop on a board without bulletin ("Bulletin proto is nil").
  ClusterConfigProto::Bulletin::Operation GetCurrentOp() const;
  bool IsClusterStopped() const;
  std::string GetTargetSoftwareVersion() const;
  int64_t GetTargetBaseOsVersion() const;
  std::string GetSoftwarePackageUrl() const;
  std::string GetSoftwarePackageChecksum() const;
  int64_t GetOperationStartTimeSecs() const;

  // Setters write into the record's bulletin; a board without one stops.
  void ResetCurrentOp();
  // Also moves the target base OS version one up.
  void SetTargetSoftwareVersion(const std::string& version);
  void ResetTargetSoftwareVersion(const std::string& version, int64_t base_os_version);
  void SetUpgradeCancelRequestFlag(bool flag);

 private:
  ClusterConfigProto::Bulletin* proto_;
};

}  // namespace velantra::configs::data
