// Subnets and routes between the cluster record's shapes and the node
// network schema's, and a cluster subnet as an IP network.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "configs/cluster_config.pb.h"
#include "configs/node_network.pb.h"
#include "util/utils/err.h"
#include "util/utils/net_probe.h"

namespace velantra::configs::converters {

RouteConfig ConvertStaticRouteToRouteConfig(const ClusterConfigProto::StaticRoute& route);
// No network and no error for no subnet; the subnet's address must be a
// global unicast address.
std::pair<std::optional<utils::IpNetwork>, utils::Err> ConvertSubnetProtoToSubnet(
    const ClusterConfigProto::Subnet* subnet);
std::unique_ptr<Subnet> ConvertSubnetProtoToNetworkConfigSubnet(const ClusterConfigProto::Subnet* subnet);
std::unique_ptr<ClusterConfigProto::Subnet> ConvertNetworkConfigSubnetToSubnetProto(const Subnet* subnet);

}  // namespace velantra::configs::converters
