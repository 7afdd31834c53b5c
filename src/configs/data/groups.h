// Interface groups and node groups of the record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "configs/node_network.pb.h"

namespace velantra::configs::data {

using InterfaceGroup = ::velantra::configs::ClusterConfigProto::InterfaceGroup;
using NodeGroup = ::velantra::configs::NodeGroup;
using GroupType = ::velantra::configs::GroupType;

// The first group whose id is `group_id` or whose name is `group_name`
// (pass -1 to look up by name alone); null when none or no record.
const InterfaceGroup* GetInterfaceGroup(const ClusterConfigProto* record, int32_t group_id,
                                        const std::string& group_name);
// The group one of whose pairs lists the node with that interface.
const InterfaceGroup* GetInterfaceGroupFromNodeIface(const ClusterConfigProto* record, int64_t node_id,
                                                     const std::string& iface_name);
// 1500 without group or parameters; the name loses its ".<vlan>" first.
int32_t GetInterfaceGroupMtu(const ClusterConfigProto* record, int32_t group_id, const std::string& group_name);
// kActiveBackup (1) when anything on the way is unset; the name is taken as
// it stands.
int32_t GetInterfaceGroupBondingMode(const ClusterConfigProto* record, int32_t group_id,
                                     const std::string& group_name);
// product model -> (VLAN group name -> interface name), VLAN-derived
// entries only.
std::map<int32_t, std::map<std::string, std::string>> GetInterfaceGroupToInterfaceMap(
    const ClusterConfigProto& record);
// node id -> (group name -> interface name): plain groups and their VLANs.
std::map<int64_t, std::map<std::string, std::string>> GetNodeInterfaceGroupToInterfaceMap(
    const ClusterConfigProto& record);
// The names of the groups that only held the node, which are dropped.
std::vector<std::string> RemoveNodeFromInterfaceGroups(ClusterConfigProto* record, int64_t node_id);

// The first node group of that name, or else of that id.
const NodeGroup* GetNodeGroup(const ClusterConfigProto& record, const std::string& name, int32_t id);
std::vector<const NodeGroup*> GetNodeGroups(const ClusterConfigProto& record, GroupType type);
const NodeGroup* GetNodeGroupForGivenNode(const ClusterConfigProto& record, GroupType type, int64_t node_id);
// Groups that held only the node are dropped; a record without network
// configuration gets an empty one.
void RemoveNodeFromNodeGroups(ClusterConfigProto* record, int64_t node_id);

// The zone of the first node of the named interface group.
const NodeGroup* GetZoneGroupFromInterfaceGroup(const ClusterConfigProto& record, const std::string& group_name);
// The interface of a group on a node: its pair, else its model's entry.
std::string GetInterfaceGroupNodeInterfaceName(const ClusterConfigProto& record, int32_t group_id,
                                               int64_t node_id, int32_t product_model);

}  // namespace velantra::configs::data
