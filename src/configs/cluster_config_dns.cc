// DNS, virtual IP and host name queries.

#include <algorithm>
#include <cstdlib>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/cluster_config.h"
#include "configs/cluster_config_queries.h"
#include "open_util/base/acm_random.h"

// Read in GetClusterPrimaryIfaceVips once the partitions have given no VLAN VIPs. The ECMP VIPs
// then replace the primary VLAN's addresses instead of being merged with them.
DEFINE_bool(use_ecmp_vips_as_primary_vips, false,
            "If true, then ECMP vips will be added as part of primary vips.");
// Affects name lookups in GetHostNameForViewPool, not IP lookups, and there takes precedence over
// the partition's own host name.
DEFINE_bool(use_ecmp_hostname_for_view_pool, false,
            "If true, then view pool hostname will be resolved as ECMP vlan/loopback's "
            "hostname.");
// When set, PrimaryNameAndVlanId returns an empty name and VLAN 0 for a missing interface instead
// of ending the process.
DECLARE_bool(config_skip_primary_interface_check);

namespace velantra::configs {
namespace {

// Index of the first DNS group listing the node; -1 when none.
int DnsGroupIndex(const ClusterNetworkProto& network, int64_t node_id) {
  for (int ii = 0; ii < network.node_group_vec_size(); ++ii) {
    const auto& group = network.node_group_vec(ii);
    // A kDns group without a dns message is passed over, so an index returned from here points at
    // a group whose dns message exists.
    if (group.type() != kDns || !group.has_dns()) continue;
    if (std::find(group.node_ids().begin(), group.node_ids().end(), node_id) !=
        group.node_ids().end()) {
      return ii;
    }
  }
  return -1;
}

// "g1.0" gives "g1". Without a dot, find returns npos and substr keeps the whole name, so "g1"
// gives "g1" as well.
std::string GroupOfVlan(const ClusterConfigProto::Vlan& vlan) {
  return vlan.interface_group().substr(0, vlan.interface_group().find('.'));
}

const std::string& PickAtRandom(const std::vector<std::string>& list) {
  ACMRandom random(ACMRandom::HostnamePidTimeSeed());
  return list[random.Uniform(static_cast<int32_t>(list.size()) - 1)];
}

}  // namespace

// A non-empty legacy list wins outright. The node groups are read when it is empty, and the two
// sources are not merged.
std::vector<std::string> ClusterConfig::GetDnsServers() const {
  CHECK(cluster_config_proto_);
  const auto& legacy = cluster_config_proto_->deprecated_dns_server_vec();
  if (!legacy.empty()) return {legacy.begin(), legacy.end()};
  if (cluster_config_proto_->has_network_config() &&
      cluster_config_proto_->network_config().node_group_vec_size() > 0) {
    return GetDnsServersFromNodeGroup();
  }
  return {};
}

std::vector<std::string> ClusterConfig::GetDnsServersFromNodeGroup() const {
  const auto& network = cluster_config_proto_->network_config();
  const int index = DnsGroupIndex(network, current_node_id_);
  if (index < 0) return {};
  const auto& servers = network.node_group_vec(index).dns().dns_server_vec();
  return {servers.begin(), servers.end()};
}

// Edits the record passed in, not this object's own, but picks the node group by this object's
// current node. Duplicates are not checked for, and a record with neither legacy servers nor node
// groups stays unchanged.
void ClusterConfig::AddDnsServer(const std::shared_ptr<ClusterConfigProto>& proto,
                                 std::string server) {
  CHECK(proto);
  // An empty legacy list is left empty, because one entry there would make GetDnsServers ignore
  // the node groups. The server is copied here since it is moved further down.
  if (!proto->deprecated_dns_server_vec().empty()) proto->add_deprecated_dns_server_vec(server);
  if (proto->has_network_config() && proto->network_config().node_group_vec_size() > 0) {
    AddDnsServerInNodeGroup(proto, std::move(server));
  }
}

void ClusterConfig::AddDnsServerInNodeGroup(const std::shared_ptr<ClusterConfigProto>& proto,
                                            std::string server) {
  CHECK(proto);
  // This creates the network config when it is absent, so a direct call can change the record even
  // if no group matches. AddDnsServer tests for presence first.
  auto* network = proto->mutable_network_config();
  const int index = DnsGroupIndex(*network, current_node_id_);
  if (index < 0) return;
  network->mutable_node_group_vec(index)->mutable_dns()->add_dns_server_vec(std::move(server));
}

bool ClusterConfig::IsDnsDelegationConfigured() const {
  // The qualifier is needed: inside the class the plain name finds this member, which takes no
  // argument.
  return configs::IsDnsDelegationConfigured(*cluster_config_proto_);
}

// Goes from the VIP to its zone index and from there to the zone's resolved VIPs, so the queried
// VIP is itself part of the result. An unknown VIP gives an empty list.
std::vector<net::Ip6Address> ClusterConfig::GetZonePeerVipsByVip(
    const net::Ip6Address& vip) const {
  auto iter = dns_zone_resolved_vip_2_index_map_.find(vip.IpAddrStr(false));
  if (iter == dns_zone_resolved_vip_2_index_map_.end()) return {};
  auto viit = index_to_dns_zone_resolved_vips_map_.find(iter->second);
  // The two maps must be filled together: an index without its VIP list ends the process.
  CHECK(viit != index_to_dns_zone_resolved_vips_map_.end());
  std::vector<net::Ip6Address> result;
  for (const std::string& text : viit->second) {
    if (auto addr = net::Ip6Address::Parse(text)) result.push_back(*addr);
  }
  return result;
}

// Prefers the stored name, otherwise asks the helper and splits at the first dot: "bond0.10" gives
// {"bond0", 10} and "eth0" gives {"eth0", 0}.
std::pair<std::string, int32_t> ClusterConfig::PrimaryNameAndVlanId() const {
  if (!primary_iface_name_.empty()) return {primary_iface_name_, primary_iface_vlan_id_};
  std::string name = PrimaryInterfaceNameFromHelper();
  if (name.empty() && !FLAGS_config_skip_primary_interface_check) {
    LOG(FATAL) << "No Primary Interface defined";
  }
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return {name, 0};
  // A tag that is no number counts as no VLAN rather than an exception.
  const std::string tag = name.substr(dot + 1);
  char* end = nullptr;
  const long parsed = std::strtol(tag.c_str(), &end, 10);
  // strtol stops at the first character it can't use, so "10x" still gives 10, while "x" leaves
  // end at the start and counts as 0. The range test keeps the cast to int32_t from changing the
  // value.
  const bool number = end != tag.c_str() && parsed >= INT32_MIN && parsed <= INT32_MAX;
  return {name.substr(0, dot), number ? static_cast<int32_t>(parsed) : 0};
}

std::string ClusterConfig::GetClusterPrimaryIfaceHostName() const {
  const auto [name, vlan_id] = PrimaryNameAndVlanId();
  const auto primary_group = GetInterfaceGroup(current_node_id_, name);
  for (const auto& vlan : cluster_config_proto_->cluster_network_vec()) {
    if (vlan.interface_group().empty()) continue;
    if (GroupOfVlan(vlan) == primary_group.name() && vlan.vlan_tag() == vlan_id) {
      // The first matching VLAN ends the search even when it has no host name; a later match is
      // not tried.
      return vlan.has_hostname() ? vlan.hostname() : "";
    }
  }
  return "";
}

// Tries the sources in a fixed order and returns the first that yields addresses: VLAN VIPs of
// partitions with VIPs enabled, ECMP VLANs if the flag is set, then the primary VLAN.
std::vector<std::string> ClusterConfig::GetClusterPrimaryIfaceVips() const {
  std::vector<std::string> vips;
  for (const auto& partition : cluster_config_proto_->cluster_partition_vec()) {
    if (partition.partition_vips_disabled()) continue;
    vips.insert(vips.end(), partition.vlan_ip_vec().begin(), partition.vlan_ip_vec().end());
  }
  if (!vips.empty()) return vips;
  if (FLAGS_use_ecmp_vips_as_primary_vips) {
    for (const auto& vlan : cluster_config_proto_->cluster_network_vec()) {
      if (vlan.ecmp_enabled()) vips.insert(vips.end(), vlan.ip_vec().begin(), vlan.ip_vec().end());
    }
    if (!vips.empty()) return vips;
  }
  const int32_t vlan_id = PrimaryNameAndVlanId().second;
  std::set<std::string> group_names;
  for (const auto& group : GetAllPrimaryInterfaceGroups()) group_names.insert(group.name());
  for (const auto& vlan : cluster_config_proto_->cluster_network_vec()) {
    if (vlan.interface_group().empty()) continue;
    if (group_names.count(GroupOfVlan(vlan)) > 0 && vlan.vlan_tag() == vlan_id) {
      return {vlan.ip_vec().begin(), vlan.ip_vec().end()};
    }
    break;
  }
  return {};
}

// An empty name means the primary interface. A name without a tag is taken as tag 0, so "g3" is
// looked up as "g3.0"; an unknown one is logged and gives an empty list.
std::vector<std::string> ClusterConfig::GetClusterInterfaceVirtualIps(
    const std::string& vlan_iface) const {
  std::vector<std::string> vips;
  if (vlan_iface.empty()) {
    vips = GetClusterPrimaryIfaceVips();
  } else {
    const std::string name =
        vlan_iface.find('.') == std::string::npos ? vlan_iface + ".0" : vlan_iface;
    if (auto info = GetVlanEndpointInfo(name)) {
      vips = info->ip_vec;
    } else {
      LOG(ERROR) << "Failed to get vlan endpoint for " << vlan_iface;
    }
  }
  if (VLOG_IS_ON(1)) {
    LOG(INFO) << "GetClusterInterfaceVirtualIps: Fetching virtual ips for " << vlan_iface;
    for (const std::string& vip : vips) LOG(INFO) << vip << " ";
  }
  return vips;
}

// Follows the pool to its partition and returns an empty string if either is unknown.
std::string ClusterConfig::GetHostNameForViewPool(int64_t view_pool_id, bool want_ip) const {
  auto pool_iter = view_pool_id_map_.find(view_pool_id);
  if (pool_iter == view_pool_id_map_.end()) return "";
  auto part_iter = cluster_partition_id_map_.find(pool_iter->second->cluster_partition_id());
  if (part_iter == cluster_partition_id_map_.end()) return "";
  const ClusterPartition& partition = *part_iter->second;
  if (!want_ip) {
    if (FLAGS_use_ecmp_hostname_for_view_pool) {
      // The first ECMP VLAN with a host name answers, whatever partition the pool belongs to.
      for (const auto& vlan : cluster_config_proto_->cluster_network_vec()) {
        if (vlan.ecmp_enabled() && !vlan.hostname().empty()) return vlan.hostname();
      }
    }
    if (partition.partition_vips_disabled()) return GetClusterPrimaryIfaceHostName();
    return partition.host_name();
  }
  if (partition.virtual_ip_vec().empty() || partition.partition_vips_disabled()) {
    const std::vector<std::string> vips = GetClusterPrimaryIfaceVips();
    return vips.empty() ? "" : PickAtRandom(vips);
  }
  // PickAtRandom returns a reference into this temporary vector. Returning std::string by value
  // copies the element before the vector is destroyed.
  return PickAtRandom({partition.virtual_ip_vec().begin(), partition.virtual_ip_vec().end()});
}

}  // namespace velantra::configs
