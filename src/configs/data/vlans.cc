// VLAN lookups by name, address and tenant, VLAN edits, and the primary VLAN.
#include <set>
#include <sstream>

#include <glog/logging.h>

#include "configs/converters/converters.h"
#include "configs/data/cluster_config.h"
#include "configs/data/groups.h"
#include "util/netutils/interface.h"
#include "util/netutils/routes.h"
#include "util/utils/checks.h"
#include "util/utils/ip_util.h"
#include "util/utils/net_probe.h"

namespace velantra::configs::data {
namespace {

using Vlan = ClusterConfigProto::Vlan;
using Subnet = ClusterConfigProto::Subnet;

utils::Err NotFound(const char* what, bool is_ip6) {
  return utils::Err(std::string(what) + " not found. Ipv6 " + (is_ip6 ? "true" : "false"));
}

}  // namespace

std::vector<Subnet> GetSubnets(const Vlan& vlan) {
  if (vlan.has_subnet()) {
    LOG(INFO) << "Returning old subnet";
    return {vlan.subnet()};
  }
  return {vlan.subnet_vec().begin(), vlan.subnet_vec().end()};
}

std::pair<int, utils::Err> GetSubnetVectorIndex(const Vlan& vlan, bool is_ip6) {
  for (int i = 0; i < vlan.subnet_vec_size(); ++i) {
    if (utils::IsIPv6(vlan.subnet_vec(i).ip()) == is_ip6) return {i, {}};
  }
  return {-1, NotFound("Subnet", is_ip6)};
}

std::pair<int, utils::Err> GetGatewayVectorIndex(const Vlan& vlan, bool is_ip6) {
  for (int i = 0; i < vlan.gateway_vec_size(); ++i) {
    if (utils::IsIPv6(vlan.gateway_vec(i)) == is_ip6) return {i, {}};
  }
  return {-1, NotFound("Gateway", is_ip6)};
}

void SetSubnet(Vlan* vlan, const Subnet* subnet) {
  if (subnet == nullptr || !subnet->has_ip()) return;
  auto [index, err] = GetSubnetVectorIndex(*vlan, utils::IsIPv6(subnet->ip()));
  if (err) {
    LOG(INFO) << "Creating new index for subnet " << subnet->ip();
    *vlan->add_subnet_vec() = *subnet;
    return;
  }
  LOG(INFO) << "Updating subnet " << subnet->ip() << " at index " << index;
  *vlan->mutable_subnet_vec(index) = *subnet;
}

void SetGateway(Vlan* vlan, const std::string& gateway) {
  if (gateway.empty()) return;
  auto [index, err] = GetGatewayVectorIndex(*vlan, utils::IsIPv6(gateway));
  if (err) {
    LOG(INFO) << "Creating new index for gateway " << gateway;
    vlan->add_gateway_vec(gateway);
    return;
  }
  LOG(INFO) << "Updating gateway " << gateway << " at index " << index;
  vlan->set_gateway_vec(index, gateway);
}

Vlan* VlansConfig::GetVlanByName(const std::string& name) {
  const auto it = name_idx_map_.find(name);
  return it == name_idx_map_.end() ? nullptr : mutable_at(it->second);
}

Vlan* VlansConfig::GetVlanByIp(const std::string& ip) {
  const auto it = ip_idx_map_.find(ip);
  return it == ip_idx_map_.end() ? nullptr : mutable_at(it->second);
}

std::vector<Vlan*> VlansConfig::GetAllGlobalVlansForTenants() {
  std::vector<Vlan*> out;
  for (const auto& name : global_names_) out.push_back(GetVlanByName(name));
  return out;
}

std::vector<Vlan*> VlansConfig::GetAllVlansForTenants() {
  std::vector<Vlan*> out = GetAllGlobalVlansForTenants();
  for (const auto& [tenant, names] : tenant_map_) {
    if (tenant.empty()) continue;
    for (const auto& name : names) out.push_back(GetVlanByName(name));
  }
  return out;
}

std::vector<std::string> VlansConfig::GetVlanIfaceNamesForTenant(const std::string& tenant_id) const {
  const auto it = tenant_map_.find(tenant_id);
  return it == tenant_map_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<Vlan*> VlansConfig::GetAllVlansForTenant(const std::string& tenant_id) {
  std::vector<Vlan*> out;
  for (const auto& name : GetVlanIfaceNamesForTenant(tenant_id)) out.push_back(GetVlanByName(name));
  return out;
}

std::vector<Vlan*> VlansConfig::GetAllVlansForTenantHierarchy(const std::string& tenant_id) {
  std::vector<Vlan*> out;
  for (const auto& [tenant, names] : tenant_map_) {
    if (!InTenantHierarchy(tenant, tenant_id)) continue;
    for (const auto& name : names) out.push_back(GetVlanByName(name));
  }
  return out;
}

std::vector<std::string> VlansConfig::GetAllVlanIps() const {
  std::vector<std::string> out;
  for (const auto& [ip, pos] : ip_idx_map_) out.push_back(ip);
  return out;
}

std::vector<Subnet> VlansConfig::GetAllVlanSubnets() const {
  std::vector<Subnet> out;
  for (const auto& vlan : entries()) {
    for (auto& s : GetSubnets(vlan)) out.push_back(std::move(s));
  }
  return out;
}

std::map<std::string, std::vector<std::string>> VlansConfig::GetVlanIfaceNameToIpsMap(
    const std::vector<std::string>& ips) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& ip : ips) {
    if (const Vlan* vlan = GetVlanByIp(ip)) out[CreateCompatibleVlanIfaceName(*vlan)].push_back(ip);
  }
  return out;
}

std::pair<Vlan*, utils::Err> VlansConfig::GetVlanContainingIp(const std::string& ip) {
  const auto parsed = utils::ParseIp(ip);
  if (!parsed) return {nullptr, utils::Err("Invalid IP specified.")};
  for (int i = 0; i < size(); ++i) {
    for (const Subnet& s : GetSubnets(at(i))) {
      auto [network, err] = converters::ConvertSubnetProtoToSubnet(&s);
      if (err) {
        LOG(ERROR) << err.text();
        continue;
      }
      if (network->Contains(*parsed)) return {mutable_at(i), {}};
    }
  }
  return {nullptr, {}};
}

std::vector<Vlan> VlansConfig::GetDeletedVlans(const google::protobuf::RepeatedPtrField<Vlan>& last) const {
  std::vector<Vlan> out;
  if (last.empty()) return out;
  google::protobuf::RepeatedPtrField<Vlan> copy = last;
  const auto earlier = NewVlansConfig(&copy);
  for (const auto& [name, pos] : earlier->vlan_iface_name_idx_map()) {
    if (!name_idx_map_.contains(name)) out.push_back(earlier->at(pos));
  }
  return out;
}

void VlansConfig::UpdateVlanList(const std::vector<Vlan>& vlans) {
  utils::CheckTrue(!vlans.empty(), "UpdateVlanList: protolist is empty");
  const auto before = name_idx_map_;
  for (const Vlan& vlan : vlans) {
    if (const auto it = before.find(CreateCompatibleVlanIfaceName(vlan)); it != before.end()) {
      *mutable_entries()->Mutable(it->second) = vlan;
    } else {
      *mutable_entries()->Add() = vlan;
    }
  }
  BuildIndex();
}

void VlansConfig::UpdateVlan(const Vlan& vlan) { UpdateVlanList({vlan}); }

bool VlansConfig::DeleteVlan(const std::string& name) {
  const auto it = name_idx_map_.find(name);
  if (it == name_idx_map_.end()) return false;
  mutable_entries()->DeleteSubrange(it->second, 1);
  BuildIndex();
  return true;
}

Vlan VlansConfig::CreateVlanConfigWithClusterVips(const std::string& hostname, const std::vector<std::string>& vips,
                                                  const std::string& gateway, const std::string& subnet_ip,
                                                  const std::string& subnet_mask, int32_t mask_len,
                                                  const std::string& primary_iface_group,
                                                  int32_t primary_iface_group_id, int32_t primary_iface_vlan_id) {
  Vlan vlan;
  vlan.set_vlan_tag(primary_iface_vlan_id);
  vlan.set_interface_group(primary_iface_group + "." + std::to_string(primary_iface_vlan_id));
  auto [table, err] = netutils::CalculateRouteTableId(std::to_string(primary_iface_group_id), primary_iface_vlan_id);
  vlan.set_rt_table_id(err ? 0 : table);
  for (const auto& v : vips) vlan.add_ip_vec(v);
  Subnet subnet;
  subnet.set_ip(subnet_ip);
  if (utils::IsIPv6(subnet_ip)) {
    subnet.set_netmask_bits(mask_len);
  } else {
    subnet.set_netmask_ip4(subnet_mask);
  }
  SetSubnet(&vlan, &subnet);
  SetGateway(&vlan, gateway);
  vlan.set_hostname(hostname);
  return vlan;
}

void ClusterConfig::CreatePrimaryVlanVec(const std::string& hostname, const std::vector<std::string>& vips) {
  const int32_t vlan_id = netutils::GetIfaceNameAndVlanId(GetPlatformInterfaces().primary).second;
  VlansConfig* vlans = GetVlans();
  RequireRecord("Config proto is nil");
  const ClusterConfigProto::Node* local = nodes_ ? nodes_->GetCurrentNode() : nullptr;
  utils::CheckTrue(proto_->network_config().node_group_vec_size() > 0, "Default node group create failed.\n");
  utils::CheckTrue(local != nullptr, "Local node config create failed.\n");
  const ClusterConfigProto::InterfaceGroup* group = GetLocalPrimaryInterfaceGroup();
  utils::CheckTrue(group != nullptr, "Primary interface group create failed.\n");
  const std::string key = group->name() + "." + std::to_string(vlan_id);
  if (vlans->GetVlanByName(key) != nullptr) {
    LOG(INFO) << "primary vlan has been created on interface group " << key;
    return;
  }
  const NodeGroup* zone = data::GetNodeGroupForGivenNode(*proto_, configs::kZone, local->id());
  utils::CheckTrue(zone != nullptr && zone->has_zone() && zone->zone().has_primary_subnet(),
                   "Default node subnet group create failed.\n");
  const auto& p = zone->zone().primary_subnet();
  Vlan vlan = VlansConfig::CreateVlanConfigWithClusterVips(hostname, vips, "", p.ip(), p.netmask_ip4(),
                                                           p.netmask_bits(), group->name(), group->id(), vlan_id);
  vlan.set_mtu(data::GetInterfaceGroupMtu(proto_, -1, vlan.interface_group()));
  vlans->UpdateVlan(vlan);
  UpdateVlans(*vlans);
}

void ClusterConfig::RemoveVlanVecBasedOnIfaceGroups(const std::vector<std::string>& removed) {
  if (removed.empty()) {
    LOG(INFO) << "No interface group removed.";
    return;
  }
  std::ostringstream list;
  for (size_t i = 0; i < removed.size(); ++i) list << (i ? " " : "") << removed[i];
  LOG(INFO) << "Removing vlan vec based on removedIfaceGroupNames: [" << list.str() << "]";
  const std::set<std::string> names(removed.begin(), removed.end());
  VlansConfig* vlans = GetVlans();
  std::vector<std::string> groups;
  for (const Vlan& vlan : vlans->entries()) groups.push_back(vlan.interface_group());
  for (const std::string& g : groups) {
    std::string base = netutils::GetIfaceNameAndVlanId(g).first;
    if (base.empty()) base = g;
    if (!names.contains(base)) continue;
    LOG(INFO) << "Removing vlan entry for: " << g;
    vlans->DeleteVlan(g);
  }
  UpdateVlans(*vlans);
}

std::vector<int64_t> ClusterConfig::GetPartitionsUsingVlan(const std::string& vlan_iface_name) const {
  VlansConfig* vlans = GetVlans();
  ClusterPartitionsConfig* partitions = GetClusterPartitions();
  std::vector<int64_t> out;
  for (const auto& partition : partitions->entries()) {
    for (const auto& ip : partition.vlan_ip_vec()) {
      const Vlan* vlan = vlans->GetVlanByIp(ip);
      if (vlan != nullptr && CreateCompatibleVlanIfaceName(*vlan) == vlan_iface_name) {
        out.push_back(partition.id());
        break;
      }
    }
  }
  return out;
}

}  // namespace velantra::configs::data
