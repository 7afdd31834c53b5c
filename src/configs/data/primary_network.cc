// Primary and secondary interfaces, address family preference and DNS.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the older cluster-wide fields

#include <algorithm>
#include <set>

#include <glog/logging.h>

#include "configs/data/cluster_config.h"
#include "configs/data/groups.h"
#include "configs/data/interfaces.h"
#include "util/netutils/interface.h"
#include "util/utils/checks.h"
#include "util/utils/net_probe.h"

namespace velantra::configs::data {
namespace {

using Subnet = ClusterConfigProto::Subnet;
constexpr char kDefaultPrimaryGroup[] = "intf_group1";

const NetworkInterface* FirstNamed(const ClusterConfigProto::Node* node, const std::string& name) {
  if (node == nullptr) return nullptr;
  for (const auto& iface : node->node_interface_vec()) {
    if (iface.interface_name() == name) return &iface;
  }
  return nullptr;
}

std::string SecondaryName() {
  const auto names = GetPlatformInterfaces().secondary;
  return names.empty() ? "" : names.front();
}

}  // namespace

int32_t GetSubnetMaskBits(const Subnet* subnet) {
  if (subnet == nullptr) return 0;
  if (subnet->has_netmask_bits()) return subnet->netmask_bits();
  return utils::ValidateIpv4MaskAndComputeCidr(subnet->netmask_ip4(), "").first;
}

bool ClusterConfig::IsClusterPreferenceV6() const {
  return proto_ != nullptr && proto_->ip_preference() != ClusterConfigProto::IPv4;
}

const ClusterConfigProto::InterfaceGroup* ClusterConfig::GetLocalPrimaryInterfaceGroup() {
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  const std::string base = netutils::GetIfaceNameAndVlanId(GetPlatformInterfaces().primary).first;
  if (const auto* g = data::GetInterfaceGroupFromNodeIface(proto_, local ? local->id() : 0, base)) return g;
  return data::GetInterfaceGroup(proto_, -1, kDefaultPrimaryGroup);
}

const ClusterConfigProto::InterfaceGroup* ClusterConfig::GetPrimaryInterfaceGroup(int64_t node_id) const {
  if (const auto* node = FindNode(node_id)) {
    for (const auto& iface : node->node_interface_vec()) {
      if (iface.interface_role() != ClusterConfigProto::kInterfaceRolePrimary) continue;
      const std::string base = netutils::GetIfaceNameAndVlanId(iface.interface_name()).first;
      if (const auto* g = data::GetInterfaceGroupFromNodeIface(proto_, node_id, base)) return g;
    }
  }
  return data::GetInterfaceGroup(proto_, -1, kDefaultPrimaryGroup);
}

std::vector<const ClusterConfigProto::InterfaceGroup*> ClusterConfig::GetAllPrimaryInterfaceGroups() const {
  std::vector<const ClusterConfigProto::InterfaceGroup*> out;
  std::set<std::string> names;
  if (nodes_) {
    for (const auto& node : nodes_->entries()) {
      for (const auto& iface : node.node_interface_vec()) {
        if (iface.interface_role() != ClusterConfigProto::kInterfaceRolePrimary) continue;
        const std::string base = netutils::GetIfaceNameAndVlanId(iface.interface_name()).first;
        const auto* g = data::GetInterfaceGroupFromNodeIface(proto_, node.id(), base);
        if (g != nullptr && names.insert(g->name()).second) out.push_back(g);
        break;  // only the first primary-role interface counts
      }
    }
  }
  if (out.empty()) {
    const auto* g = data::GetInterfaceGroup(proto_, -1, kDefaultPrimaryGroup);
    out.push_back(g ? g : &ClusterConfigProto::InterfaceGroup::default_instance());
  }
  return out;
}

std::unique_ptr<Subnet> ClusterConfig::GetPrimaryInterfaceSubnet(bool fatal_if_not_found) {
  RequireRecord("Config proto is nil");
  if (proto_->has_deprecated_subnet()) return std::make_unique<Subnet>(proto_->deprecated_subnet());
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  if (local != nullptr) {
    if (proto_->network_config().node_group_vec_size() > 0) {
      const NodeGroup* zone = data::GetNodeGroupForGivenNode(*proto_, configs::kZone, local->id());
      if (zone != nullptr && zone->has_zone() && zone->zone().has_primary_subnet()) {
        const auto& p = zone->zone().primary_subnet();
        auto out = std::make_unique<Subnet>();
        if (p.has_ip()) out->set_ip(p.ip());
        if (p.has_netmask_bits()) out->set_netmask_bits(p.netmask_bits());
        if (p.has_netmask_ip4()) out->set_netmask_ip4(p.netmask_ip4());
        if (p.has_gateway()) out->set_gateway(p.gateway());
        return out;
      }
    }
    if (const auto* iface = FirstNamed(local, GetPlatformInterfaces().primary)) {
      const Subnet* s = GetInterfaceSubnet(*iface, IsClusterPreferenceV6());
      return s ? std::make_unique<Subnet>(*s) : nullptr;
    }
  }
  utils::CheckTrue(!fatal_if_not_found, "Primary interface subnet not found");
  return nullptr;
}

std::string ClusterConfig::GetPrimaryInterfaceGateway() {
  if (proto_ != nullptr && !proto_->deprecated_gateway().empty()) return proto_->deprecated_gateway();
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  if (local == nullptr) return "";
  if (proto_ != nullptr && proto_->network_config().node_group_vec_size() > 0) {
    const NodeGroup* zone = data::GetNodeGroupForGivenNode(*proto_, configs::kZone, local->id());
    if (zone != nullptr && zone->has_zone() && zone->zone().has_primary_subnet()) {
      return zone->zone().primary_subnet().gateway();
    }
  }
  const auto* iface = FirstNamed(local, GetPlatformInterfaces().primary);
  return iface ? GetInterfaceGateway(*iface, IsClusterPreferenceV6()) : "";
}

void ClusterConfig::SetPrimaryInterfaceGateway(const std::string& gateway, const std::string& group_name) {
  RequireRecord("Config proto is nil");
  if (proto_->has_deprecated_gateway()) {
    LOG(INFO) << "Deprecated Gateway not empty";
    proto_->set_deprecated_gateway(gateway);
  }
  std::vector<int64_t> ids = GetNodeIds(false, true);
  if (proto_->network_config().node_group_vec_size() > 0) {
    for (auto& g : *proto_->mutable_network_config()->mutable_node_group_vec()) {
      if (g.name() != group_name) continue;  // by name alone
      if (g.has_zone() && g.zone().has_primary_subnet()) {
        g.mutable_zone()->mutable_primary_subnet()->set_gateway(gateway);
        ids.assign(g.node_ids().begin(), g.node_ids().end());
      }
      break;
    }
  }
  const std::string primary = GetPlatformInterfaces().primary;
  for (int64_t id : ids) {
    auto* node = nodes_->GetNode(id);
    if (node == nullptr) continue;
    for (auto& iface : *node->mutable_node_interface_vec()) {
      if (iface.interface_name() == primary) {
        SetInterfaceGateway(&iface, gateway);
        break;
      }
    }
  }
}

bool ClusterConfig::IsClusterOfListedModelFamily() const {
  static const std::set<int32_t> kFamily = {36, 37, 38, 44, 45, 46, 47, 65};
  if (!nodes_) return false;
  const auto models = nodes_->GetNodeIDProductModelMap();
  if (models.empty()) return false;
  return std::all_of(models.begin(), models.end(), [](const auto& m) { return kFamily.contains(m.second); });
}

std::vector<std::string> ClusterConfig::GetDnsServers(int64_t node_id) const {
  if (proto_ != nullptr && proto_->deprecated_dns_server_vec_size() > 0) {
    return {proto_->deprecated_dns_server_vec().begin(), proto_->deprecated_dns_server_vec().end()};
  }
  if (proto_ != nullptr && proto_->network_config().node_group_vec_size() > 0) {
    const NodeGroup* dns = data::GetNodeGroupForGivenNode(*proto_, configs::kDns, node_id);
    if (dns != nullptr && dns->has_dns()) return {dns->dns().dns_server_vec().begin(), dns->dns().dns_server_vec().end()};
  }
  LOG(ERROR) << "DNS properties field is empty. Should not hit this point.";
  return {};
}

std::vector<std::string> ClusterConfig::GetLocalNodeDnsServers() {
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  return local ? GetDnsServers(local->id()) : std::vector<std::string>{};
}

void ClusterConfig::UpdateLocalNodeDnsServers(const std::vector<std::string>& dns_servers) {
  RequireRecord("Config proto is nil");
  if (proto_->deprecated_dns_server_vec_size() > 0) {
    proto_->clear_deprecated_dns_server_vec();
    for (const auto& s : dns_servers) proto_->add_deprecated_dns_server_vec(s);
  }
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  const int64_t id = local ? local->id() : 0;
  for (auto& g : *proto_->mutable_network_config()->mutable_node_group_vec()) {
    if (g.type() != configs::kDns) continue;
    if (std::find(g.node_ids().begin(), g.node_ids().end(), id) == g.node_ids().end()) continue;
    if (g.has_dns()) {
      g.mutable_dns()->clear_dns_server_vec();
      for (const auto& s : dns_servers) g.mutable_dns()->add_dns_server_vec(s);
    }
    break;
  }
}

std::vector<const ClusterConfigProto::PureFlashbladeInfo*> ClusterConfig::GetRegisteredFlashBladeInfo() const {
  std::vector<const ClusterConfigProto::PureFlashbladeInfo*> out;
  if (proto_ == nullptr) return out;
  for (const auto& f : proto_->flash_blade_registration_vec()) {
    if (!f.api_token().empty() && !f.management_address().empty()) out.push_back(&f);
  }
  return out;
}

std::unique_ptr<Subnet> ClusterConfig::GetSecondaryInterfaceSubnet(bool fatal_if_not_found) {
  RequireRecord("Config proto is nil");
  if (proto_->has_deprecated_subnet()) return std::make_unique<Subnet>(proto_->deprecated_subnet());
  const std::string name = SecondaryName();
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  if (const auto* iface = name.empty() ? nullptr : FirstNamed(local, name)) {
    const Subnet* s = GetInterfaceSubnet(*iface, IsClusterPreferenceV6());
    return s ? std::make_unique<Subnet>(*s) : nullptr;
  }
  utils::CheckTrue(!fatal_if_not_found, "Secondary interface subnet not found");
  return nullptr;
}

std::string ClusterConfig::GetSecondaryInterfaceGateway() {
  if (proto_ != nullptr && !proto_->deprecated_gateway().empty()) return proto_->deprecated_gateway();
  const std::string name = SecondaryName();
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  const auto* iface = name.empty() ? nullptr : FirstNamed(local, name);
  return iface ? GetInterfaceGateway(*iface, IsClusterPreferenceV6()) : "";
}

std::string ClusterConfig::GetSecondaryInterfaceIp(const ClusterConfigProto::Node* node) const {
  const std::string name = SecondaryName();
  const auto* iface = name.empty() ? nullptr : FirstNamed(node, name);
  return iface ? GetInterfaceStaticIp(*iface, IsClusterPreferenceV6()) : "";
}

}  // namespace velantra::configs::data
