/*
 * Finds a node's network interfaces by name or by interface group, and reads or sets their
 * addresses per IP family. The group lookup first maps the node's interfaces by name and then
 * follows the group's id to a base interface and, if asked, to its VLAN child. The getters for
 * subnet, address and gateway share one pattern: for IPv4 a deprecated single field wins when set,
 * otherwise the first entry of the wanted family is used. The pointers returned lead into the
 * caller's record or interface and own nothing.
 */
#include "configs/data/interfaces.h"

#include <glog/logging.h>

#include "configs/data/cluster_config.h"
#include "configs/data/groups.h"
#include "util/netutils/interface.h"
#include "util/utils/net_probe.h"

namespace velantra::configs::data {
namespace {

using IpConfig = ClusterConfigProto::IpConfig;

// The entry of the family, or null (the search's text logged).
const IpConfig* EntryOf(const NetworkInterface& iface, bool is_ip6) {
  auto [index, err] = GetIpConfigVectorIndex(iface, is_ip6);
  if (err) {
    LOG(INFO) << err.text();
    return nullptr;
  }
  return &iface.ip_config_vec(index);
}

}  // namespace

std::unordered_map<std::string, NetworkInterface*> GetNodeIfaceNameToNetworkInterfaceMapping(
    ClusterConfigProto* record, int64_t node_id) {
  std::unordered_map<std::string, NetworkInterface*> out;
  if (record == nullptr) return out;
  for (auto& node : *record->mutable_node_vec()) {
    if (node.id() != node_id) continue;
    // The map stores pointers to the record's own interfaces, so edits through them change the
    // record, and they must be dropped once the interface list changes. If a name occurs twice,
    // the later interface replaces the earlier one.
    for (auto& iface : *node.mutable_node_interface_vec()) out[iface.interface_name()] = &iface;
  }
  return out;
}

NetworkInterface* GetNodeInterface(ClusterConfigProto* record, int64_t node_id, const std::string& group_name) {
  const auto ifaces = GetNodeIfaceNameToNetworkInterfaceMapping(record, node_id);
  // Groups are stored under the plain name, so bond_group.100 is looked up as bond_group and 100
  // is kept for the last step.
  const auto [name, vlan] = netutils::GetIfaceNameAndVlanId(group_name);
  const ClusterConfigProto::InterfaceGroup* group = GetInterfaceGroup(record, -1, name);
  if (group == nullptr) return nullptr;
  for (const auto& [iface_name, iface] : ifaces) {
    // A dot marks a VLAN child such as bond0.100. Children are reached only through their base
    // interface, so they are skipped as starting points.
    if (iface_name.find('.') != std::string::npos) continue;
    for (int32_t id : iface->interface_group_id_vec()) {
      if (id != group->id()) continue;
      if (vlan == 0) return iface;
      // With VLAN 100 and base bond0 the child must exist on the node as bond0.100; if it does
      // not, the result is null and not the base interface.
      const auto it = ifaces.find(iface_name + "." + std::to_string(vlan));
      return it == ifaces.end() ? nullptr : it->second;
    }
  }
  return nullptr;
}

std::pair<int, utils::Err> GetIpConfigVectorIndex(const NetworkInterface& iface, bool is_ip6) {
  for (int i = 0; i < iface.ip_config_vec_size(); ++i) {
    // An entry's family is judged from its ip field, and the first match wins. The index is -1 on
    // failure, so the error has to be checked before it is used.
    if (utils::IsIPv6(iface.ip_config_vec(i).ip()) == is_ip6) return {i, {}};
  }
  return {-1, utils::Err(std::string("Subnet not found. Ipv6 ") + (is_ip6 ? "true" : "false"))};
}

void SetInterfaceGateway(NetworkInterface* iface, const std::string& gateway) {
  // The gateway's own family picks the entry, so an IPv6 gateway leaves an IPv4 entry alone. If
  // there is no entry of that family, a new one is added that holds just the gateway.
  auto [index, err] = GetIpConfigVectorIndex(*iface, utils::IsIPv6(gateway));
  if (!err) {
    LOG(INFO) << "Updating gateway " << gateway << " at index " << index;
    iface->mutable_ip_config_vec(index)->set_gateway(gateway);
    return;
  }
  LOG(INFO) << "Creating new index for gateway " << gateway;
  iface->add_ip_config_vec()->set_gateway(gateway);
}

const ClusterConfigProto::Subnet* GetInterfaceSubnet(const NetworkInterface& iface, bool is_ip6) {
  // The deprecated field is consulted for IPv4 only; IPv6 requests go straight to the entry list.
  if (!is_ip6 && iface.has_deprecated_subnet()) {
    LOG(INFO) << "Returning old subnet";
    return &iface.deprecated_subnet();
  }
  const IpConfig* entry = EntryOf(iface, is_ip6);
  // An entry without a subnet gives null as well, so callers get no default instance that looks
  // like a real subnet.
  return entry != nullptr && entry->has_subnet() ? &entry->subnet() : nullptr;
}

std::string GetInterfaceStaticIp(const NetworkInterface& iface, bool is_ip6) {
  if (!is_ip6 && iface.has_deprecated_ip()) {
    LOG(INFO) << "Returning old Ip";
    return iface.deprecated_ip();
  }
  const IpConfig* entry = EntryOf(iface, is_ip6);
  // An empty string covers both a missing entry and an entry without an address;
  // GetInterfaceToHostIPsMap filters on it.
  return entry ? entry->ip() : "";
}

std::string GetInterfaceGateway(const NetworkInterface& iface, bool is_ip6) {
  if (!is_ip6 && iface.has_deprecated_gateway()) {
    LOG(INFO) << "Returning old gateway";
    return iface.deprecated_gateway();
  }
  const IpConfig* entry = EntryOf(iface, is_ip6);
  return entry ? entry->gateway() : "";
}

std::map<int64_t, std::map<std::string, std::string>> GetInterfaceToHostIPsMap(const ClusterConfig& config,
                                                                               bool is_ip6) {
  std::map<int64_t, std::map<std::string, std::string>> out;
  const NodesConfig* nodes = config.GetNodes();
  if (nodes == nullptr) return out;
  for (const auto& node : nodes->entries()) {
    for (const auto& iface : node.node_interface_vec()) {
      std::string ip = GetInterfaceStaticIp(iface, is_ip6);
      // Indexing creates the node's inner map, so it happens only once an address is known, and
      // nodes without an address in this family do not appear.
      if (!ip.empty()) out[node.id()][iface.interface_name()] = std::move(ip);
    }
  }
  return out;
}

}  // namespace velantra::configs::data
