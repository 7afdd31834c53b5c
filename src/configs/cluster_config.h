#pragma once

// An immutable, indexed view of one version of the cluster configuration
// record. Construction builds the lookup indexes and ends the process on a
// record that breaks a reference rule; afterwards the instance is shared as
// std::shared_ptr<const ClusterConfig> and read by any thread without locks.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "configs/cluster_config.pb.h"

namespace velantra::configs {

class ClusterConfig {
 public:
  using Node = ClusterConfigProto::Node;
  using Disk = ClusterConfigProto::Disk;
  using StorageTier = ClusterConfigProto::StorageTier;
  using ViewPool = ClusterConfigProto::ViewPool;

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

  ClusterConfig(const ClusterConfig&) = delete;
  ClusterConfig& operator=(const ClusterConfig&) = delete;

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

 private:
  void BuildIndexes();

  const std::string key_;
  std::shared_ptr<const ClusterConfigProto> cluster_config_proto_;
  int64_t tolvane_version_;

  std::unordered_map<int64_t, const Disk*> disk_id_map_;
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
