#pragma once

// Rules the configuration access layer and the management data model apply
// to the node network records (subnets, node groups, static routes). Pure
// functions over the records; broken input gives an error, never a crash.

#include <cstdint>
#include <string>
#include <vector>

#include "configs/cluster_config.pb.h"
#include "configs/rule_result.h"
#include "configs/cluster_network.pb.h"
#include "configs/node_network.pb.h"

namespace velantra::configs {

// Prefix length: netmask_bits when set and not negative, else the one bits
// of netmask_ip4. An error when neither gives a valid mask.
RuleResult<int> SubnetPrefixLength(const Subnet& subnet);
RuleResult<int> SubnetPrefixLength(const ClusterConfigProto::Subnet& subnet);

// Dotted IPv4 mask of a prefix length 0..32; "" outside that range.
std::string DottedMask(int prefix_length);

// Copy of a cluster subnet into a node network subnet as the management side
// writes it: IPv4 keeps a dotted mask (from the prefix length when it has
// none, "0.0.0.0" when it has neither), other families keep netmask_bits.
Subnet ToNodeSubnetManagementForm(const ClusterConfigProto::Subnet& source);
// The same copy as the access layer writes it: netmask_ip4 when set, else
// netmask_bits.
Subnet ToNodeSubnetAccessForm(const ClusterConfigProto::Subnet& source);

// Two routes of one zone group are one route when their destinations have
// equal ip, netmask_bits and netmask_ip4 (unset reads "" and 0).
bool IsSameRoute(const RouteConfig& a, const RouteConfig& b);

// The group name a route change addresses; "" stands for "defaultZone".
std::string RouteGroupName(const std::string& name);

// First group of `type` (unset counts as kZone) that lists the node; null
// when none.
const NodeGroup* FindNodeGroup(const ClusterNetworkProto& network, GroupType type,
                               int64_t node_id);

// Adds or replaces a route in the named group; false when no group has that
// name.
bool AddRouteToGroup(ClusterNetworkProto* network, const std::string& group_name,
                     const RouteConfig& route);
// Removes the route with the same identity; false when nothing was removed.
bool DeleteRouteFromGroup(ClusterNetworkProto* network, const std::string& group_name,
                          const RouteConfig& route);

// Takes the node out of every group (first occurrence) and drops the groups
// it was the only member of.
void RemoveNodeFromGroups(ClusterNetworkProto* network, int64_t node_id);

// The node's DNS servers: the cluster-wide list when non-empty, else those
// of its first DNS group.
std::vector<std::string> NodeDnsServers(const ClusterConfigProto& config, int64_t node_id);

}  // namespace velantra::configs
