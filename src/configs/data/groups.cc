/*
 * Answers which group a node, name or id belongs to, what interface name a group has on a node,
 * and which MTU and bonding mode apply. The free functions work on the record handed to them, and
 * the ClusterConfig members at the end pass in the wrapper's own record. Lookups by name or id
 * scan in record order and stop at the first match; the pointers returned point into the record,
 * so they must not be kept across a removal. The interface tables are built in two steps, plain
 * groups first and then the VLAN groups named by the cluster networks.
 */
#include "configs/data/groups.h"

#include <algorithm>

#include "configs/cluster_config_rules.h"
#include "configs/data/cluster_config.h"
#include "configs/node_network_rules.h"
#include "util/netutils/interface.h"

namespace velantra::configs::data {
namespace {

// VLAN 0 stands for no VLAN: bond0 with 0 stays bond0, while bond0 with 100 becomes bond0.100.
std::string WithVlan(const std::string& iface, int32_t vlan) {
  return vlan == 0 ? iface : iface + "." + std::to_string(vlan);
}

// Names come back in network order, repeated when networks share a group. AddVlanEntries writes
// into a map, so a repeat only sets the same entry again.
std::vector<std::string> VlanGroupNames(const ClusterConfigProto& record) {
  std::vector<std::string> out;
  for (const auto& vlan : record.cluster_network_vec()) out.push_back(vlan.interface_group());
  return out;
}

// Adds the VLAN names of the groups each key's table holds.
template <typename K>
void AddVlanEntries(const ClusterConfigProto& record, const std::map<K, std::map<std::string, std::string>>& working,
                    std::map<K, std::map<std::string, std::string>>* result) {
  // Each VLAN group name is split so that its base finds the plain group and its VLAN goes onto
  // that group's interface: with intf_group1 on bond0, intf_group1.100 is mapped to bond0.100.
  // Lookups read working and additions go to result, so an entry added here cannot serve as a base
  // for a later one.
  for (const std::string& vlan_group : VlanGroupNames(record)) {
    const auto [base, vlan] = netutils::GetIfaceNameAndVlanId(vlan_group);
    for (const auto& [key, groups] : working) {
      // The table of a key is touched only after its base group is found, so a key without that
      // group gets no empty table here.
      if (auto it = groups.find(base); it != groups.end()) (*result)[key][vlan_group] = WithVlan(it->second, vlan);
    }
  }
}

}  // namespace

const InterfaceGroup* GetInterfaceGroup(const ClusterConfigProto* record, int32_t group_id,
                                        const std::string& group_name) {
  if (record == nullptr) return nullptr;
  for (const auto& g : record->interface_group_vec()) {
    // Both keys are tested on each group in turn, so record order decides when they match
    // different groups. An empty name is compared like any other and matches a group without a
    // name.
    if (g.id() == group_id || g.name() == group_name) return &g;
  }
  return nullptr;
}

const InterfaceGroup* GetInterfaceGroupFromNodeIface(const ClusterConfigProto* record, int64_t node_id,
                                                     const std::string& iface_name) {
  if (record == nullptr) return nullptr;
  for (const auto& g : record->interface_group_vec()) {
    for (const auto& pair : g.node_interface_pairs()) {
      if (pair.interface_name() != iface_name) continue;
      const auto& ids = pair.node_id_vec();
      // The group is looked up again by its name, so among groups sharing a name the answer is the
      // first one in the record, not necessarily the one that holds this pair.
      if (std::find(ids.begin(), ids.end(), node_id) != ids.end()) return GetInterfaceGroup(record, -1, g.name());
    }
  }
  return nullptr;
}

int32_t GetInterfaceGroupMtu(const ClusterConfigProto* record, int32_t group_id, const std::string& group_name) {
  // Networks name groups with a VLAN suffix while the parameters sit on the plain group, so
  // intf_group1.100 is looked up as intf_group1. An empty name skips the parsing and goes on
  // unchanged.
  const std::string name = group_name.empty() ? group_name : netutils::GetIfaceNameAndVlanId(group_name).first;
  const InterfaceGroup* g = GetInterfaceGroup(record, group_id, name);
  // The fallback covers a missing group and missing parameters only. Parameters that are present
  // without an MTU give the field's own default, 0.
  if (g == nullptr || !g->has_networkparams()) return 1500;
  return g->networkparams().mtu();
}

int32_t GetInterfaceGroupBondingMode(const ClusterConfigProto* record, int32_t group_id,
                                     const std::string& group_name) {
  const InterfaceGroup* g = GetInterfaceGroup(record, group_id, group_name);
  if (g == nullptr) return ClusterConfigProto::kActiveBackup;
  // Reading through unset sub-messages is fine in protobuf: each getter answers with its default
  // instance, so no presence checks are needed on the way to the mode.
  return g->networkparams().bonding_opts().mode();
}

std::map<int32_t, std::map<std::string, std::string>> GetInterfaceGroupToInterfaceMap(
    const ClusterConfigProto& record) {
  // The plain entries stay in working and serve only as the base for the VLAN names, so the result
  // is empty when no cluster network names a known group.
  std::map<int32_t, std::map<std::string, std::string>> working, result;
  for (const auto& g : record.interface_group_vec()) {
    for (const auto& t : g.model_interface_vec()) working[t.product_model()][g.name()] = t.interface_name();
  }
  AddVlanEntries(record, working, &result);
  return result;
}

std::map<int64_t, std::map<std::string, std::string>> GetNodeInterfaceGroupToInterfaceMap(
    const ClusterConfigProto& record) {
  std::map<int64_t, std::map<std::string, std::string>> working;
  for (const auto& g : record.interface_group_vec()) {
    for (const auto& pair : g.node_interface_pairs()) {
      for (int64_t node : pair.node_id_vec()) working[node][g.name()] = pair.interface_name();
    }
  }
  // The copy keeps the plain entries in the answer and leaves working unchanged while
  // AddVlanEntries iterates over it.
  auto result = working;
  AddVlanEntries(record, working, &result);
  return result;
}

std::vector<std::string> RemoveNodeFromInterfaceGroups(ClusterConfigProto* record, int64_t node_id) {
  // The configs qualifier selects the shared rule of the same name instead of this function.
  return configs::RemoveNodeFromInterfaceGroups(record, node_id);
}

const NodeGroup* GetNodeGroup(const ClusterConfigProto& record, const std::string& name, int32_t id) {
  for (const auto& g : record.network_config().node_group_vec()) {
    // One pass tests name and id together, so an earlier group with the id comes before a later
    // one with the name.
    if (g.name() == name || g.id() == id) return &g;
  }
  return nullptr;
}

std::vector<const NodeGroup*> GetNodeGroups(const ClusterConfigProto& record, GroupType type) {
  std::vector<const NodeGroup*> out;
  for (const auto& g : record.network_config().node_group_vec()) {
    if (g.type() == type) out.push_back(&g);
  }
  return out;
}

const NodeGroup* GetNodeGroupForGivenNode(const ClusterConfigProto& record, GroupType type, int64_t node_id) {
  return configs::FindNodeGroup(record.network_config(), type, node_id);
}

void RemoveNodeFromNodeGroups(ClusterConfigProto* record, int64_t node_id) {
  configs::RemoveNodeFromGroups(record->mutable_network_config(), node_id);
}

const NodeGroup* GetZoneGroupFromInterfaceGroup(const ClusterConfigProto& record, const std::string& group_name) {
  const InterfaceGroup* g = GetInterfaceGroup(&record, -1, group_name);
  if (g == nullptr) return nullptr;
  for (const auto& pair : g->node_interface_pairs()) {
    // Only the first node of the first pair that has nodes is asked for its zone. When that node
    // is in no zone the answer is null, even if later nodes are in one.
    if (pair.node_id_vec_size() > 0) return GetNodeGroupForGivenNode(record, configs::kZone, pair.node_id_vec(0));
  }
  return nullptr;
}

// The group is matched by id alone. With intf_group1 (id 1) holding bond0 for nodes 1 and 2 and
// for model 5, node 2 gets bond0 from its pair, node 9 of model 5 gets it from the model entry,
// and node 9 of model 6 gets an empty string.
std::string GetInterfaceGroupNodeInterfaceName(const ClusterConfigProto& record, int32_t group_id,
                                               int64_t node_id, int32_t product_model) {
  for (const auto& g : record.interface_group_vec()) {
    if (g.id() != group_id) continue;
    for (const auto& pair : g.node_interface_pairs()) {
      const auto& ids = pair.node_id_vec();
      if (std::find(ids.begin(), ids.end(), node_id) != ids.end()) return pair.interface_name();
    }
    for (const auto& t : g.model_interface_vec()) {
      if (t.product_model() == product_model) return t.interface_name();
    }
    // The first group with the id settles the answer; later groups are not tried.
    return "";
  }
  return "";
}

// The wrapper's forwarders: package functions over its record.

const InterfaceGroup* ClusterConfig::GetInterfaceGroupFromNodeIface(int64_t node_id,
                                                                    const std::string& iface_name) const {
  // Members hide the package functions of the same name, hence the data qualifier here and below.
  // The pointer is passed as it is, since these functions handle a null record themselves.
  return data::GetInterfaceGroupFromNodeIface(proto_, node_id, iface_name);
}

const InterfaceGroup* ClusterConfig::GetInterfaceGroup(const std::string& name) const {
  return data::GetInterfaceGroup(proto_, -1, name);
}

const InterfaceGroup* ClusterConfig::GetInterfaceGroupById(int32_t group_id) const {
  // The empty name takes part in the match, so a group without a name is returned if it comes
  // before the group with this id.
  return data::GetInterfaceGroup(proto_, group_id, "");
}

int32_t ClusterConfig::GetInterfaceGroupMtu(int32_t group_id, const std::string& group_name) const {
  return data::GetInterfaceGroupMtu(proto_, group_id, group_name);
}

int32_t ClusterConfig::GetInterfaceGroupBondingMode(int32_t group_id, const std::string& group_name) const {
  return data::GetInterfaceGroupBondingMode(proto_, group_id, group_name);
}

std::map<int32_t, std::map<std::string, std::string>> ClusterConfig::GetInterfaceGroupToInterfaceMap() const {
  // The table functions take a reference, so a wrapper without a record passes an empty one and
  // gets an empty table.
  return data::GetInterfaceGroupToInterfaceMap(RecordOrEmpty());
}

std::map<int64_t, std::map<std::string, std::string>> ClusterConfig::GetNodeInterfaceGroupToInterfaceMap() const {
  return data::GetNodeInterfaceGroupToInterfaceMap(RecordOrEmpty());
}

std::unordered_map<int64_t, ClusterConfigProto::ProductModel> ClusterConfig::GetNodeIDProductModelMap() const {
  // The product models come from the nodes view rather than from a scan of the record, and without
  // that view the map is empty.
  if (nodes_ == nullptr) return {};
  return nodes_->GetNodeIDProductModelMap();
}

const NodeGroup* ClusterConfig::GetNodeGroup(const std::string& name, int32_t id) const {
  return data::GetNodeGroup(RecordOrEmpty(), name, id);
}

std::vector<const NodeGroup*> ClusterConfig::GetNodeGroups(GroupType type) const {
  return data::GetNodeGroups(RecordOrEmpty(), type);
}

const NodeGroup* ClusterConfig::GetNodeGroupForGivenNode(GroupType type, int64_t node_id) const {
  return data::GetNodeGroupForGivenNode(RecordOrEmpty(), type, node_id);
}

void ClusterConfig::RemoveNodeFromNodeGroup(int64_t node_id) {
  // A removal must change a real record, so a missing one stops the call here instead of being
  // replaced by an empty record as in the lookups.
  RequireRecord("Config proto is nil");
  data::RemoveNodeFromNodeGroups(proto_, node_id);
}

std::vector<std::string> ClusterConfig::RemoveNodeFromInterfaceGroup(int64_t node_id) {
  RequireRecord("Config proto is nil");
  return data::RemoveNodeFromInterfaceGroups(proto_, node_id);
}

const NodeGroup* ClusterConfig::GetZoneGroupFromInterfaceGroup(const std::string& group_name) const {
  return data::GetZoneGroupFromInterfaceGroup(RecordOrEmpty(), group_name);
}

std::string ClusterConfig::GetInterfaceGroupNodeInterfaceName(int32_t group_id, int64_t node_id,
                                                              int32_t product_model) const {
  return data::GetInterfaceGroupNodeInterfaceName(RecordOrEmpty(), group_id, node_id, product_model);
}

}  // namespace velantra::configs::data
