// A node's network interfaces and their IP configurations per family.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "configs/cluster_config.pb.h"
#include "util/utils/err.h"

namespace velantra::configs::data {

class ClusterConfig;
using NetworkInterface = ::velantra::configs::ClusterConfigProto::NetworkInterface;

// interface name -> the node's interface (the record's own).
std::unordered_map<std::string, NetworkInterface*> GetNodeIfaceNameToNetworkInterfaceMapping(
    ClusterConfigProto* record, int64_t node_id);
// The node's interface in the group ("group.vlan": its VLAN sub-interface).
NetworkInterface* GetNodeInterface(ClusterConfigProto* record, int64_t node_id, const std::string& group_name);
// The first IP configuration of the family (an entry without ip is IPv4).
std::pair<int, utils::Err> GetIpConfigVectorIndex(const NetworkInterface& iface, bool is_ip6);
// Sets the gateway on the entry of the gateway's family, else appends one.
void SetInterfaceGateway(NetworkInterface* iface, const std::string& gateway);
// IPv4 queries answer from the older single-address fields when set.
const ClusterConfigProto::Subnet* GetInterfaceSubnet(const NetworkInterface& iface, bool is_ip6);
std::string GetInterfaceStaticIp(const NetworkInterface& iface, bool is_ip6);
std::string GetInterfaceGateway(const NetworkInterface& iface, bool is_ip6);
// node id -> (interface name -> static IP of the family), non-empty only.
std::map<int64_t, std::map<std::string, std::string>> GetInterfaceToHostIPsMap(const ClusterConfig& config,
                                                                               bool is_ip6);

}  // namespace velantra::configs::data
