#include "configs/node_network_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>

#include <glog/logging.h>

namespace velantra::configs {

namespace {

bool IsIpv4Text(const std::string& ip) {
  in_addr addr;
  return inet_pton(AF_INET, ip.c_str(), &addr) == 1;
}

template <typename S>
RuleResult<int> PrefixLengthOf(const S& subnet) {
  if (subnet.has_netmask_bits() && subnet.netmask_bits() >= 0) return subnet.netmask_bits();
  if (!subnet.netmask_ip4().empty()) {
    in_addr addr;
    if (inet_pton(AF_INET, subnet.netmask_ip4().c_str(), &addr) != 1) {
      return RuleFailure("Invalid netmask " + subnet.netmask_ip4());
    }
    const uint32_t mask = ntohl(addr.s_addr);
    const int ones = std::popcount(mask);
    // A mask is ones followed by zeros only.
    if (ones != 0 && (mask << (ones - 1)) >> 31 == 0) {
      return RuleFailure("Invalid netmask " + subnet.netmask_ip4());
    }
    if (ones < 32 && (mask & (0xFFFFFFFFu >> ones)) != 0) {
      return RuleFailure("Invalid netmask " + subnet.netmask_ip4());
    }
    return ones;
  }
  return RuleFailure("Subnet " + subnet.ip() + " has no netmask");
}

NodeGroup* FindGroupByName(ClusterNetworkProto* network, const std::string& name) {
  for (auto& group : *network->mutable_node_group_vec()) {
    if (group.name() == name) return &group;
  }
  return nullptr;
}

}  // namespace

RuleResult<int> SubnetPrefixLength(const Subnet& subnet) {
  return PrefixLengthOf(subnet);
}

RuleResult<int> SubnetPrefixLength(const ClusterConfigProto::Subnet& subnet) {
  return PrefixLengthOf(subnet);
}

std::string DottedMask(int prefix_length) {
  if (prefix_length < 0 || prefix_length > 32) return "";
  const uint32_t mask = prefix_length == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix_length);
  in_addr addr;
  addr.s_addr = htonl(mask);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr, text, sizeof(text));
  return text;
}

Subnet ToNodeSubnetManagementForm(const ClusterConfigProto::Subnet& source) {
  Subnet out;
  out.set_ip(source.ip());
  if (source.has_gateway()) out.set_gateway(source.gateway());
  if (IsIpv4Text(source.ip())) {
    if (!source.netmask_ip4().empty()) {
      out.set_netmask_ip4(source.netmask_ip4());
    } else if (source.has_netmask_bits()) {
      const std::string dotted = DottedMask(source.netmask_bits());
      out.set_netmask_ip4(dotted.empty() ? "0.0.0.0" : dotted);
    } else {
      out.set_netmask_ip4("0.0.0.0");
    }
  } else {
    out.set_netmask_bits(source.netmask_bits());
  }
  return out;
}

Subnet ToNodeSubnetAccessForm(const ClusterConfigProto::Subnet& source) {
  Subnet out;
  out.set_ip(source.ip());
  if (source.has_gateway()) out.set_gateway(source.gateway());
  if (source.has_netmask_ip4()) {
    out.set_netmask_ip4(source.netmask_ip4());
  } else if (source.has_netmask_bits()) {
    out.set_netmask_bits(source.netmask_bits());
  }
  return out;
}

bool IsSameRoute(const RouteConfig& a, const RouteConfig& b) {
  const Subnet& x = a.dest_network();
  const Subnet& y = b.dest_network();
  return x.ip() == y.ip() && x.netmask_bits() == y.netmask_bits() &&
         x.netmask_ip4() == y.netmask_ip4();
}

std::string RouteGroupName(const std::string& name) {
  return name.empty() ? "defaultZone" : name;
}

const NodeGroup* FindNodeGroup(const ClusterNetworkProto& network, GroupType type,
                               int64_t node_id) {
  for (const auto& group : network.node_group_vec()) {
    if (group.type() != type) continue;
    const auto& ids = group.node_ids();
    if (std::find(ids.begin(), ids.end(), node_id) != ids.end()) return &group;
  }
  return nullptr;
}

bool AddRouteToGroup(ClusterNetworkProto* network, const std::string& group_name,
                     const RouteConfig& route) {
  NodeGroup* group = FindGroupByName(network, RouteGroupName(group_name));
  if (group == nullptr) return false;
  auto* routes = group->mutable_zone()->mutable_route_vec();
  for (auto& existing : *routes) {
    if (IsSameRoute(existing, route)) {
      existing = route;
      return true;
    }
  }
  *routes->Add() = route;
  return true;
}

bool DeleteRouteFromGroup(ClusterNetworkProto* network, const std::string& group_name,
                          const RouteConfig& route) {
  NodeGroup* group = FindGroupByName(network, RouteGroupName(group_name));
  if (group == nullptr) return false;
  if (!group->has_zone() || group->zone().route_vec().empty()) {
    LOG(INFO) << "No routes available to delete.";
    return false;
  }
  auto* routes = group->mutable_zone()->mutable_route_vec();
  for (int i = 0; i < routes->size(); ++i) {
    if (IsSameRoute(routes->Get(i), route)) {
      routes->erase(routes->begin() + i);
      return true;
    }
  }
  return false;
}

void RemoveNodeFromGroups(ClusterNetworkProto* network, int64_t node_id) {
  auto* groups = network->mutable_node_group_vec();
  for (int i = 0; i < groups->size();) {
    auto* ids = groups->Mutable(i)->mutable_node_ids();
    const auto it = std::find(ids->begin(), ids->end(), node_id);
    if (it == ids->end()) {
      ++i;
      continue;
    }
    const bool only_member = ids->size() == 1;
    ids->erase(it);
    if (only_member) {
      groups->erase(groups->begin() + i);
    } else {
      ++i;
    }
  }
}

std::vector<std::string> NodeDnsServers(const ClusterConfigProto& config, int64_t node_id) {
  if (!config.deprecated_dns_server_vec().empty()) {
    return {config.deprecated_dns_server_vec().begin(), config.deprecated_dns_server_vec().end()};
  }
  for (const auto& group : config.network_config().node_group_vec()) {
    if (group.type() != kDns || !group.has_dns()) continue;
    const auto& ids = group.node_ids();
    if (std::find(ids.begin(), ids.end(), node_id) == ids.end()) continue;
    return {group.dns().dns_server_vec().begin(), group.dns().dns_server_vec().end()};
  }
  return {};
}

}  // namespace velantra::configs
