/*
 * Copies subnets and routes field by field between two protobuf schemas, and turns a cluster
 * subnet into a checked IP network. One template serves both subnet directions, and the route
 * conversion goes through it as well. Null subnets give null or empty results, not errors.
 */
#include "configs/converters/converters.h"

#include <glog/logging.h>

namespace velantra::configs::converters {
namespace {

// Either direction: the IPv4 form carries a dotted mask, the others a
// prefix length.
template <typename From, typename To>
void CopySubnet(const From& from, To* to) {
  // An unset ip reads as an empty string, fails the IPv4 test and takes the prefix branch below.
  if (from.has_ip()) to->set_ip(from.ip());
  if (utils::IsIPv4(from.ip())) {
    if (from.has_netmask_ip4() && !from.netmask_ip4().empty()) {
      to->set_netmask_ip4(from.netmask_ip4());
    } else if (from.has_netmask_bits() && from.netmask_bits() != 0) {
      to->set_netmask_ip4(utils::GetNetmaskIp4String(from.netmask_bits()));
    } else {
      to->set_netmask_ip4("0.0.0.0");
    }
  } else if (from.has_netmask_bits()) {
    to->set_netmask_bits(from.netmask_bits());
  }
  if (from.has_gateway()) to->set_gateway(from.gateway());
}

}  // namespace

RouteConfig ConvertStaticRouteToRouteConfig(const ClusterConfigProto::StaticRoute& route) {
  RouteConfig out;
  // The converter returns null only for a null argument, so its result can be dereferenced here.
  if (route.has_dest_subnet()) *out.mutable_dest_network() = *ConvertSubnetProtoToNetworkConfigSubnet(&route.dest_subnet());
  if (route.has_next_hop()) out.set_next_hop(route.next_hop());
  if (route.has_interface_group()) out.set_interface_group(route.interface_group());
  if (route.has_mtu()) out.set_mtu(route.mtu());
  return out;
}

std::pair<std::optional<utils::IpNetwork>, utils::Err> ConvertSubnetProtoToSubnet(
    const ClusterConfigProto::Subnet* subnet) {
  if (subnet == nullptr) return {std::nullopt, {}};
  // Here the prefix length wins when both forms are set, the reverse of CopySubnet. A present 0
  // counts too and is passed on as "0".
  const std::string mask = subnet->has_netmask_bits() ? std::to_string(subnet->netmask_bits()) : subnet->netmask_ip4();
  utils::SubnetCheck check = utils::ValidateSubnet(subnet->ip(), mask, "");
  if (check.err) {
    const std::string text = "Error while validating subnet: " + check.err.text();
    VLOG(3) << text;
    return {std::nullopt, utils::Err(text)};
  }
  return {check.network, {}};
}

std::unique_ptr<Subnet> ConvertSubnetProtoToNetworkConfigSubnet(const ClusterConfigProto::Subnet* subnet) {
  if (subnet == nullptr) return nullptr;
  auto out = std::make_unique<Subnet>();
  CopySubnet(*subnet, out.get());
  return out;
}

std::unique_ptr<ClusterConfigProto::Subnet> ConvertNetworkConfigSubnetToSubnetProto(const Subnet* subnet) {
  if (subnet == nullptr) return nullptr;
  auto out = std::make_unique<ClusterConfigProto::Subnet>();
  CopySubnet(*subnet, out.get());
  return out;
}

}  // namespace velantra::configs::converters
