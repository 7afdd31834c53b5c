// Every subnet and address of the cluster, and the VIPs of an interface.
#include <algorithm>

#include "configs/converters/converters.h"
#include "configs/data/cluster_config.h"
#include "configs/data/interfaces.h"
#include "util/netutils/interface.h"

namespace velantra::configs::data {
namespace {

using Subnet = ClusterConfigProto::Subnet;

}  // namespace

int ClusterConfig::GetSubnetIdxForComponent(Subnet::Component component) const {
  if (proto_ == nullptr) return -1;
  for (int i = 0; i < proto_->cluster_subnet_vec_size(); ++i) {
    if (proto_->cluster_subnet_vec(i).component() == component) return i;
  }
  return -1;
}

std::vector<Subnet> ClusterConfig::GetAllSubnets(const std::optional<std::string>& exclude_iface_group_name,
                                                 bool exclude_cluster_subnet_vec,
                                                 const std::optional<std::string>& exclude_interface_with_static_ip,
                                                 bool exclude_ipmi_subnet) {
  std::vector<Subnet> out;
  if (proto_ == nullptr) return out;
  if (auto primary = GetPrimaryInterfaceSubnet(false)) out.push_back(*primary);
  if (!exclude_cluster_subnet_vec) out.insert(out.end(), proto_->cluster_subnet_vec().begin(), proto_->cluster_subnet_vec().end());
  if (!exclude_ipmi_subnet && proto_->has_ipmi_config()) out.push_back(proto_->ipmi_config().subnet());
  for (const auto& dest : GetAllRoutesDestSubnets()) {
    if (dest) out.push_back(*converters::ConvertNetworkConfigSubnetToSubnetProto(&*dest));
  }
  if (nodes_) {
    for (const auto& node : nodes_->entries()) {
      for (const auto& iface : node.node_interface_vec()) {
        if (exclude_interface_with_static_ip && *exclude_interface_with_static_ip == iface.interface_name()) continue;
        for (bool v6 : {false, true}) {
          if (const Subnet* s = GetInterfaceSubnet(iface, v6)) out.push_back(*s);
        }
      }
    }
  }
  std::vector<Subnet> excluded;
  for (const auto& vlan : GetVlans()->entries()) {
    auto subnets = GetSubnets(vlan);
    auto& to = exclude_iface_group_name && *exclude_iface_group_name == vlan.interface_group() ? excluded : out;
    to.insert(to.end(), subnets.begin(), subnets.end());
  }
  if (excluded.empty()) return out;
  std::vector<Subnet> kept;
  for (const auto& s : out) {
    const bool drop = std::any_of(excluded.begin(), excluded.end(), [&](const Subnet& e) {
      return e.ip() == s.ip() && GetSubnetMaskBits(&e) == GetSubnetMaskBits(&s);
    });
    if (!drop) kept.push_back(s);
  }
  return kept;
}

std::vector<std::string> ClusterConfig::GetAllIpmiIps() const {
  std::vector<std::string> out;
  if (proto_ == nullptr || !nodes_) return out;
  for (const auto& node : nodes_->entries()) {
    if (!node.ipmi_ip().empty()) out.push_back(node.ipmi_ip());
  }
  return out;
}

std::vector<std::string> ClusterConfig::GetClusterIPsWithPreference(uint8_t mode, bool is_ip6) const {
  std::vector<std::string> out;
  if (proto_ == nullptr) return out;
  const std::string primary = GetPlatformInterfaces().primary;
  const auto interface_ips = [&](const ClusterConfigProto::Node& node, bool want_primary) {
    for (const auto& iface : node.node_interface_vec()) {
      if (iface.interface_name() == "lo") continue;
      std::string ip = GetInterfaceStaticIp(iface, is_ip6);
      if (!ip.empty() && (iface.interface_name() == primary) == want_primary) out.push_back(std::move(ip));
    }
  };
  if (nodes_) {
    for (const auto& node : nodes_->entries()) {
      if ((mode & KIncludeNodeIps) && !node.ip().empty() && node.ip() != "0.0.0.0") out.push_back(node.ip());
      if (mode & KIncludePrimaryInterfaceIps) interface_ips(node, true);
      if (mode & KIncludeSecondaryInterfaceIps) interface_ips(node, false);
      if ((mode & KIncludeIpmiIps) && !node.ipmi_ip().empty() && node.ip() != "0.0.0.0") out.push_back(node.ipmi_ip());
    }
  }
  if (mode & KIncludeVlanIps) {
    for (const auto& vlan : GetVlans()->entries()) out.insert(out.end(), vlan.ip_vec().begin(), vlan.ip_vec().end());
  }
  return out;
}

std::vector<std::string> ClusterConfig::GetClusterIps(uint8_t mode) const {
  if (proto_ == nullptr) return {};
  return GetClusterIPsWithPreference(mode, IsClusterPreferenceV6());
}

std::vector<std::string> ClusterConfig::GetVipsByInterface(const std::string& interface_name) const {
  std::vector<std::string> out;
  if (proto_ == nullptr) return out;
  for (const auto& vlan : GetVlans()->entries()) {
    if (netutils::GetIfaceNameAndVlanId(vlan.interface_group()).first == interface_name ||
        vlan.interface_name() == interface_name) {
      out.insert(out.end(), vlan.ip_vec().begin(), vlan.ip_vec().end());
    }
  }
  if (interface_name == PrimaryIfaceNameBase()) {
    for (const auto& p : GetClusterPartitions()->entries()) {
      out.insert(out.end(), p.virtual_ip_vec().begin(), p.virtual_ip_vec().end());
    }
  }
  return out;
}

std::vector<std::string> ClusterConfig::GetVipsFromAllPartitions() const {
  std::vector<std::string> out;
  if (proto_ == nullptr) return out;
  for (const auto& p : proto_->cluster_partition_vec()) out.insert(out.end(), p.virtual_ip_vec().begin(), p.virtual_ip_vec().end());
  return out;
}

}  // namespace velantra::configs::data
