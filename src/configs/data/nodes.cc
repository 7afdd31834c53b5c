// Node queries and edits of the node index, and the local node's identity.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <shared_mutex>

#include <glog/logging.h>

#include "configs/data/cluster_config.h"
#include "configs/data/sections.h"
#include "util/utils/checks.h"
#include "util/utils/node_id.h"
#include "util/utils/node_root.h"

namespace velantra::configs::data {
namespace {

using RemovalState = ClusterConfigProto::RemovalState;

// Looks at the remove_from_cluster flag and not at removal_state: a node with status kOkToRemove
// but without the flag still counts.
bool Counts(const ClusterConfigProto::Node& node, bool include_marked) {
  return include_marked || !node.remove_from_cluster();
}

bool HasReason(const ClusterConfigProto::Node& node, RemovalState::Reason::Type type) {
  for (const auto& r : node.removal_state().reasons_vec()) {
    if (r.type() == type) return true;
  }
  return false;
}

}  // namespace

// Returns one shared, empty record whose getters give the schema's defaults. It is created on the
// first call under the mutex and not freed, so the reference stays valid until the process ends.
const NodeConfigProto& GetNodeConfigProto() {
  static NodeConfigProto* record = nullptr;
  std::unique_lock lock(NodeConfigProtoMutex());
  if (record == nullptr) record = new NodeConfigProto;
  return *record;
}

std::string SwVersionFromDirSymlink() {
  std::error_code ec;
  const auto resolved =
      std::filesystem::canonical(utils::NodePath(GetNodeConfigProto().software_dirpath()), ec);
  if (ec) return "";
  return resolved.filename().string();
}

ClusterConfigProto::Node* NodesConfig::GetNode(int64_t id) {
  const auto it = node_id_idx_map_.find(id);
  return it == node_id_idx_map_.end() ? nullptr : mutable_at(it->second);
}

std::vector<int64_t> NodesConfig::GetNodeIds(bool include_marked) const {
  std::vector<int64_t> out;
  for (const auto& n : entries()) {
    if (Counts(n, include_marked)) out.push_back(n.id());
  }
  return out;
}

std::vector<std::string> NodesConfig::GetNodeIps(bool include_marked) const {
  std::vector<std::string> out;
  for (const auto& n : entries()) {
    if (Counts(n, include_marked)) out.push_back(n.ip());
  }
  return out;
}

// Lists each chassis once, in the order first seen. Id 0 means that the node has no chassis.
std::vector<int64_t> NodesConfig::GetChassisIds(bool include_marked) const {
  std::vector<int64_t> out;
  for (const auto& n : entries()) {
    if (!Counts(n, include_marked) || n.chassis_id() == 0) continue;
    if (std::find(out.begin(), out.end(), n.chassis_id()) == out.end()) out.push_back(n.chassis_id());
  }
  return out;
}

// Nodes leaving the cluster are included. Asking for chassis 0 gives the nodes without one.
std::vector<const ClusterConfigProto::Node*> NodesConfig::GetNodesInChassis(int64_t chassis_id) const {
  std::vector<const Node*> out;
  for (const auto& n : entries()) {
    if (n.chassis_id() == chassis_id) out.push_back(&n);
  }
  return out;
}

std::vector<int64_t> NodesConfig::GetNodesInClusterPartition(int64_t partition_id) const {
  const auto it = partition_id_to_node_ids_map_.find(partition_id);
  return it == partition_id_to_node_ids_map_.end() ? std::vector<int64_t>{} : it->second;
}

std::vector<int64_t> NodesConfig::GetMarkedForRemovalNodesInClusterPartition(int64_t partition_id) const {
  std::vector<int64_t> out;
  for (int64_t id : GetNodesInClusterPartition(partition_id)) {
    // Partition map and id map must agree here: at() throws for a node id that the id map does not
    // hold.
    const Node& n = at(node_id_idx_map_.at(id));
    // Any status except kDontRemove counts, kOkToRemove included, which is wider than
    // GetNodesMarkedForRemoval. A node without a removal_state is left out.
    if (n.has_removal_state() && n.removal_state().status() != RemovalState::kDontRemove) out.push_back(id);
  }
  return out;
}

std::vector<int64_t> NodesConfig::GetNodesNotInPartition(bool include_marked) const {
  // The index already holds the full answer; only the filtered one needs each node looked up.
  if (include_marked) return node_not_in_partition_vec_;
  std::vector<int64_t> out;
  for (int64_t id : node_not_in_partition_vec_) {
    const auto it = node_id_idx_map_.find(id);
    if (it == node_id_idx_map_.end()) {
      // A listed node that is not in the index is a broken index, not a node to skip. The message
      // is built only in this case.
      utils::CheckTrue(false, "Proto of node having id: " + std::to_string(id) + " is nil");
    }
    if (!at(it->second).remove_from_cluster()) out.push_back(id);
  }
  return out;
}

std::vector<int64_t> NodesConfig::GetNodesMarkedForRemoval() const {
  std::vector<int64_t> out;
  for (const auto& n : entries()) {
    if (n.removal_state().status() == RemovalState::kMarkedForRemoval) out.push_back(n.id());
  }
  return out;
}

std::vector<int64_t> NodesConfig::GetNodesMarkedForRemovalWithReason(RemovalState::Reason::Type reason) const {
  std::vector<int64_t> out;
  for (const auto& n : entries()) {
    if (n.removal_state().status() == RemovalState::kMarkedForRemoval && HasReason(n, reason)) {
      out.push_back(n.id());
    }
  }
  return out;
}

bool NodesConfig::AreNodesRemovalFromClusterPending() const {
  return std::any_of(entries().begin(), entries().end(), [](const Node& n) { return n.remove_from_cluster(); });
}

bool NodesConfig::IsNodeReplacedDuringRemoval(int64_t node_id) const {
  const auto it = node_id_idx_map_.find(node_id);
  if (it == node_id_idx_map_.end()) return false;
  const Node& n = at(it->second);
  return n.removal_state().status() == RemovalState::kMarkedForRemoval &&
         HasReason(n, RemovalState::Reason::kUserRemoveDownNode) && n.ip() == "0.0.0.0";
}

std::unordered_map<int64_t, ClusterConfigProto::ProductModel> NodesConfig::GetNodeIDProductModelMap() const {
  std::unordered_map<int64_t, ClusterConfigProto::ProductModel> out;
  for (const auto& n : entries()) out[n.id()] = n.product_model();
  return out;
}

const ClusterConfigProto::Node::SystemDisk* NodesConfig::GetSystemDiskBySerial(int64_t node_id,
                                                                              const std::string& serial) const {
  // nullptr stands for an unknown node as well as for a serial the node does not have.
  const auto it = node_id_idx_map_.find(node_id);
  if (it == node_id_idx_map_.end()) return nullptr;
  for (const auto& d : at(it->second).system_disk_vec()) {
    if (d.serial_number() == serial) return &d;
  }
  return nullptr;
}

int NodesConfig::GetNumOfNodesWithSoftwareVersion(const std::string& target, bool include_marked) const {
  int count = 0;
  // Adds the condition as 0 or 1. A target of "" counts the nodes that have no version recorded.
  for (const auto& n : entries()) count += Counts(n, include_marked) && n.software_version() == target;
  return count;
}

bool NodesConfig::IsAnyNodeRunningSoftwareVersion(const std::string& target, bool include_marked) const {
  return GetNumOfNodesWithSoftwareVersion(target, include_marked) > 0;
}

// The local node must pass twice: its software link has to resolve to the target, and its recorded
// version has to match. Other nodes are judged by the record alone, and so is the local one when
// its id can't be read. True if no node counts. Not const, since GetNodeId caches.
bool NodesConfig::HaveAllNodesUpgraded(const std::string& target, bool include_marked) {
  const int64_t local = GetNodeId();
  for (const auto& n : entries()) {
    if (!Counts(n, include_marked)) continue;
    if (n.id() == local && SwVersionFromDirSymlink() != target) return false;
    if (n.software_version() != target) return false;
  }
  return true;
}

bool NodesConfig::HaveAllNodesRestartedServices(bool include_marked) const {
  for (const auto& n : entries()) {
    if (Counts(n, include_marked) && !n.is_restart_services_done()) return false;
  }
  return true;
}

// The texts are joined without a separator, so "A" and "B" give "AB". One unfinished node gives
// {false, ""} and drops the texts gathered so far; true means finished, not free of errors.
std::pair<bool, std::string> NodesConfig::HaveAllNodesRunUpgradeChecks(bool include_marked) const {
  std::string errors;
  for (const auto& n : entries()) {
    if (!Counts(n, include_marked)) continue;
    if (n.upgrade_checks_status() != Node::kCompleted) return {false, ""};
    errors += n.upgrade_checks_error();
  }
  return {true, errors};
}

// Replaces the stored node as a whole, so fields unset in `node` are lost, or appends it if the id
// is new. The index is rebuilt because the maps hold positions and partitions.
void NodesConfig::UpdateNode(const Node& node) {
  if (const auto it = node_id_idx_map_.find(node.id()); it != node_id_idx_map_.end()) {
    *mutable_at(it->second) = node;
  } else {
    *mutable_entries()->Add() = node;
  }
  BuildIndex();
}

bool NodesConfig::DeleteNode(int64_t id) {
  const auto it = node_id_idx_map_.find(id);
  if (it == node_id_idx_map_.end()) return false;
  // Later nodes move down by one, so their stored positions are wrong until BuildIndex has run:
  // after deleting the first of [1 2 3], node 2 is at 0.
  mutable_entries()->DeleteSubrange(it->second, 1);
  BuildIndex();
  return true;
}

// Gives n distinct nodes by shuffling positions and taking the first n. If n covers all of them,
// they come in record order and rng is not used. Zero or a negative n gives an empty result when
// there are nodes.
std::vector<ClusterConfigProto::Node*> NodesConfig::GetNRandomNodes(int n, bool include_marked,
                                                                    std::mt19937_64& rng) {
  const std::vector<int64_t> ids = GetNodeIds(include_marked);
  const int m = static_cast<int>(ids.size());
  std::vector<Node*> out;
  if (n >= m) {
    for (int64_t id : ids) out.push_back(GetNode(id));
    return out;
  }
  std::vector<int> perm(m);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  for (int i = 0; i < std::max(n, 0); ++i) out.push_back(GetNode(ids[perm[i]]));
  return out;
}

std::vector<ClusterConfigProto::Node*> NodesConfig::GetNRandomNodes(int n, bool include_marked) {
  static std::mutex mu;
  static std::mt19937_64 rng(std::random_device{}());
  // The generator is shared by all callers and changes with each draw, so the lock is held for the
  // whole call.
  std::lock_guard lock(mu);
  return GetNRandomNodes(n, include_marked, rng);
}

// 0 means unknown. Only a successful read is cached, so a node whose id file appears later is
// recognised on a later call.
int64_t NodesConfig::GetNodeId() {
  if (node_id_ != 0) return node_id_;
  auto [id, err] = utils::ReadNodeId(NodeConfigProto().node_id_filepath());
  if (err) {
    LOG(INFO) << "Read node Id failed with error: " << err.text();
    return 0;
  }
  node_id_ = id;
  return id;
}

// nullptr if the local id is unknown, and also if the record has no node with that id.
ClusterConfigProto::Node* NodesConfig::GetCurrentNode() {
  const int64_t id = GetNodeId();
  return id == 0 ? nullptr : GetNode(id);
}

}  // namespace velantra::configs::data
