// VLAN and static route queries.

#include <algorithm>
#include <cstdlib>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <google/protobuf/text_format.h>

#include "configs/cluster_config.h"
#include "open_util/net/net_utils.h"

// When false, host lookups go by VLAN subnets alone, because GetRoutableVlanEndpointInfoFromHostIp
// then returns null.
DEFINE_bool(config_vlan_lookup_use_config_routing_table, true,
            "If true, VLAN lookup will also use the cluster config routing table. This gflag "
            "does not control kernel routing table use.");

namespace velantra::configs {
namespace {

using net::Ip4Address;
using net::Ip6Address;

// Whether the text is an address of the asked family; text that is no
// address belongs to neither.
bool IsFamily(const std::string& text, bool want_v6) {
  // One parser serves both families: a text that parses and is not IPv6 counts as IPv4.
  const auto addr = Ip6Address::Parse(text);
  return addr && addr->IsV6Address() == want_v6;
}

std::string ShortText(const google::protobuf::Message& message) {
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(message, &text);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A route's prefix length; a destination without any netmask counts as 0
// rather than ending the process over a stored route.
int32_t RoutePrefixBits(const configs::Subnet& dest) {
  if (!dest.has_netmask_ip4() && !(dest.has_netmask_bits() && dest.netmask_bits() >= 0)) return 0;
  return ClusterConfig::GetSubnetBits(dest);
}

}  // namespace

// The single gateway field counts as IPv4 and is returned as stored, without a family check. IPv6
// callers skip it and take the first fitting entry of gateway_vec; with none the answer is empty.
std::string ClusterConfig::GetGatewayFromVlan(const Vlan* vlan, bool want_v6) {
  if (!want_v6 && vlan->has_gateway()) return vlan->gateway();
  for (const std::string& gateway : vlan->gateway_vec()) {
    if (!gateway.empty() && IsFamily(gateway, want_v6)) return gateway;
  }
  return "";
}

std::string ClusterConfig::GetSubnetIpFromVlan(const Vlan* vlan, bool want_v6) {
  if (!want_v6 && vlan->has_subnet()) return vlan->subnet().ip();
  for (const Subnet& subnet : GetVlanSubnets(vlan)) {
    if (!subnet.ip().empty() && IsFamily(subnet.ip(), want_v6)) return subnet.ip();
  }
  return "";
}

// Picks its subnet by the same steps as GetSubnetIpFromVlan, so the two results belong together; a
// change to one order has to be made in the other. 0 also means that no subnet of the family was
// found.
int32_t ClusterConfig::GetNetmaskBitsFromVlan(const Vlan* vlan, bool want_v6) {
  if (!want_v6 && vlan->has_subnet()) return GetSubnetBits(vlan->subnet());
  for (const Subnet& subnet : GetVlanSubnets(vlan)) {
    if (!subnet.ip().empty() && IsFamily(subnet.ip(), want_v6)) return GetSubnetBits(subnet);
  }
  return 0;
}

// Walks the addresses rather than the VLANs, so an entry without addresses adds nothing, and
// several addresses of one VLAN add it once through the set of names. The order of first
// appearance is kept.
std::vector<ClusterConfig::Vlan> ClusterConfig::GetActiveVlans() const {
  std::vector<Vlan> result;
  std::set<std::string> names;
  // A primary interface "eth0.5" gives base "eth0", so a VLAN with tag 7 and no interface of its
  // own is named "eth0.7". A name without a dot is used whole.
  const std::string base = primary_iface_name_.substr(0, primary_iface_name_.find('.'));
  for (const Vlan& listing : cluster_config_proto_->cluster_network_vec()) {
    for (const std::string& ip : listing.ip_vec()) {
      // The index holds canonical texts; one written otherwise still finds
      // its own VLAN.
      const auto addr = Ip6Address::Parse(ip);
      auto iter = vlan_ip_to_vlan_map_.find(addr ? addr->IpAddrStr(false) : ip);
      // An address that the index does not hold falls back to the entry it was listed in.
      const Vlan* vlan = iter == vlan_ip_to_vlan_map_.end() ? &listing : iter->second;
      std::string name;
      if (vlan->has_interface_group()) {
        name = vlan->interface_group();
      } else if (!vlan->interface_name().empty()) {
        name = vlan->interface_name() + "." + std::to_string(vlan->vlan_tag());
      } else {
        name = base + "." + std::to_string(vlan->vlan_tag());
      }
      if (names.insert(name).second) result.push_back(*vlan);
    }
  }
  return result;
}

std::shared_ptr<ClusterConfig::VlanEndpointInfo> ClusterConfig::GetVlanEndpointInfo(
    int32_t vlan_id, std::string interface_name) const {
  // An empty name stands for the primary interface, and the process ends when there is none.
  if (interface_name.empty()) {
    interface_name = primary_iface_name_;
    if (interface_name.empty()) LOG(FATAL) << "No Primary Interface defined";
  }
  auto iter = vlan_name_map_.find(interface_name + "." + std::to_string(vlan_id));
  if (iter == vlan_name_map_.end()) return nullptr;
  auto info = std::make_shared<VlanEndpointInfo>();
  if (iter->second->has_hostname()) info->hostname = iter->second->hostname();
  info->ip_vec.assign(iter->second->ip_vec().begin(), iter->second->ip_vec().end());
  info->vlan_id = vlan_id;
  return info;
}

std::shared_ptr<ClusterConfig::VlanEndpointInfo> ClusterConfig::GetVlanEndpointInfo(
    const std::string& vlan_iface) const {
  if (vlan_iface.empty()) return nullptr;
  // Splits at the first dot: "eth0.7" becomes "eth0" and 7, "eth0" alone asks for tag 0, and ".7"
  // leaves an empty interface, which the other overload replaces by the primary one.
  const size_t dot = vlan_iface.find('.');
  int32_t vlan_id = 0;
  if (dot != std::string::npos) {
    const std::string tag = vlan_iface.substr(dot + 1);
    char* end = nullptr;
    const long parsed = std::strtol(tag.c_str(), &end, 10);
    // A tag that is no number names no VLAN.
    if (end == tag.c_str() || parsed < INT32_MIN || parsed > INT32_MAX) return nullptr;
    vlan_id = static_cast<int32_t>(parsed);
  }
  return GetVlanEndpointInfo(vlan_id, vlan_iface.substr(0, dot));
}

std::shared_ptr<ClusterConfig::VlanEndpointInfo>
ClusterConfig::GetNonRoutableVlanEndpointInfoFromHostIp(const std::string& host_ip) const {
  Ip6Address host;
  if (!host.Reset(host_ip)) return nullptr;
  const bool mapped = host.IsV4MappedAddress();
  for (const Vlan& vlan : GetActiveVlans()) {
    for (const Subnet& subnet : GetVlanSubnets(&vlan)) {
      bool holds = false;
      // An IPv4 host, held as a mapped address, is compared through the dotted netmask, other
      // hosts through the prefix length. A subnet lacking the kind of mask needed is passed over.
      if (subnet.has_netmask_bits() && !mapped) {
        const auto subnet_addr = Ip6Address::Parse(subnet.ip());
        holds = subnet_addr && host.IsEqual(*subnet_addr, subnet.netmask_bits());
      } else if (subnet.has_netmask_ip4() && mapped) {
        const auto subnet_ip = Ip4Address::Parse(subnet.ip());
        const auto mask = Ip4Address::Parse(subnet.netmask_ip4());
        holds = subnet_ip && mask && host.Ip4Addr().IsEqual(*subnet_ip, *mask);
      }
      if (!holds) continue;
      // A VLAN whose interface group is unset or unknown yields null here, and the search goes on
      // to later subnets.
      if (auto info = GetVlanEndpointInfo(vlan.interface_group())) return info;
    }
  }
  return nullptr;
}

std::vector<ClusterConfig::RouteConfig> ClusterConfig::GetStaticRoutes() const {
  CHECK(cluster_config_proto_);
  std::vector<RouteConfig> routes;
  // The deprecated list wins as a whole: one entry in it is enough for network_config to be
  // ignored. Its routes are rebuilt in the new form, keeping a dotted netmask over a bit count
  // when both are set.
  if (cluster_config_proto_->deprecated_static_route_vec_size() > 0) {
    for (const auto& route : cluster_config_proto_->deprecated_static_route_vec()) {
      RouteConfig config;
      auto* dest = config.mutable_dest_network();
      dest->set_ip(route.dest_subnet().ip());
      if (route.dest_subnet().has_netmask_ip4()) {
        dest->set_netmask_ip4(route.dest_subnet().netmask_ip4());
      } else if (route.dest_subnet().has_netmask_bits()) {
        dest->set_netmask_bits(route.dest_subnet().netmask_bits());
      }
      config.set_next_hop(route.next_hop());
      config.set_interface_group(route.interface_group());
      routes.push_back(std::move(config));
    }
    return routes;
  }
  if (!cluster_config_proto_->has_network_config()) return routes;
  for (const auto& group : cluster_config_proto_->network_config().node_group_vec()) {
    // The first zone that lists the current node supplies the routes, even if it has none; zones
    // after it are not consulted.
    if (group.type() != kZone || !group.has_zone()) continue;
    if (std::find(group.node_ids().begin(), group.node_ids().end(), current_node_id_) ==
        group.node_ids().end()) {
      continue;
    }
    routes.assign(group.zone().route_vec().begin(), group.zone().route_vec().end());
    return routes;
  }
  return routes;
}

std::vector<ClusterConfig::RouteConfig> ClusterConfig::GetMatchingRoutes(
    const std::string& host_ip) const {
  std::vector<RouteConfig> matching;
  for (RouteConfig& route : GetStaticRoutes()) {
    const auto& dest = route.dest_network();
    if (net::IsIpBelongsToSubnet(host_ip, dest.ip(), dest.netmask_ip4(), dest.netmask_bits())) {
      matching.push_back(std::move(route));
    }
  }
  // Most specific first, since the caller takes the first usable route: a /24 comes before a /16,
  // and a default route with prefix 0 comes last.
  std::sort(matching.begin(), matching.end(), [](const RouteConfig& a, const RouteConfig& b) {
    return RoutePrefixBits(a.dest_network()) > RoutePrefixBits(b.dest_network());
  });
  return matching;
}

std::shared_ptr<ClusterConfig::VlanEndpointInfo>
ClusterConfig::GetRoutableVlanEndpointInfoFromHostIp(const std::string& host_ip) const {
  Ip6Address host;
  if (!host.Reset(host_ip) || !FLAGS_config_vlan_lookup_use_config_routing_table) {
    return nullptr;
  }
  for (const RouteConfig& route : GetMatchingRoutes(host_ip)) {
    auto info = GetVlanEndpointInfo(route.interface_group());
    // A route whose interface group has no VLAN is skipped, leaving a later one to match.
    if (!info) {
      LOG(INFO) << "Route " << ShortText(route) << " does not match " << host_ip;
      continue;
    }
    LOG(INFO) << "Matched route interface group " << route.interface_group();
    info->via_default_route =
        route.dest_network().ip() == "0.0.0.0" && RoutePrefixBits(route.dest_network()) == 0;
    return info;
  }
  return nullptr;
}

std::shared_ptr<ClusterConfig::VlanEndpointInfo> ClusterConfig::GetVlanEndpointInfoFromHostIp(
    const std::string& host_ip) const {
  CHECK(cluster_config_proto_);
  Ip6Address host;
  if (!host.Reset(host_ip)) return nullptr;
  // Subnets of the active VLANs come first, so a directly attached network beats a static route,
  // however specific.
  if (auto info = GetNonRoutableVlanEndpointInfoFromHostIp(host_ip)) return info;
  return GetRoutableVlanEndpointInfoFromHostIp(host_ip);
}

}  // namespace velantra::configs
