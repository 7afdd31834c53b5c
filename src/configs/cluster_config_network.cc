// Interface, address and subnet queries: which address this node uses in
// the cluster, its primary subnet and interface, interface groups and the
// cluster's own addresses.

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/cluster_config.h"
#include "configs/redact.h"
#include "open_util/net/net_utils.h"
#include "tolvane/base/utils.h"
#include "util/net/service_address.h"

// Answers address questions from two sources: the cluster configuration proto and the host's live
// interfaces. Host lookups go through a table of callables whose unset entries are filled with the
// real implementations, so tests can replace them one at a time. The local address is found by
// taking the configured primary subnet, listing the live addresses inside it, dropping those the
// configuration reserves for other uses and, on request, keeping only the primary interface's own.
// The interface group queries walk the proto's nodes and groups, and need a loaded configuration.
DECLARE_bool(config_skip_primary_interface_check);
// Consulted only when the primary subnet is unset and the configuration is in test mode; otherwise
// it has no effect on the address chosen.
DEFINE_bool(cluster_config_use_actual_ip_in_unit_test_mode, false,
            "If set to true, compute the local machine IP in test environemnt.");
// Group name that gets a built-in fallback: it maps to the primary interface flag when conversion
// fails, and it is the group reported when no node marks a primary interface.
DEFINE_string(kavix_primary_interface_group_name, "intf_group1",
              "Name of default primary interface group.");
DEFINE_string(kavix_secondary_interface_group_name, "intf_group2",
              "Name of default secondary interface group.");
DEFINE_string(kavix_primary_interface_name, "bond0", "Name of primary interface name.");
DEFINE_string(kavix_secondary_interface_name, "bond1", "Name of secondary interface name.");
// Answer for groups of loopback type, used in place of the interface name stored in the matching
// node pair.
DEFINE_string(kavix_loopback_interface_name, "lo", "Name of loopback interface.");

namespace velantra::configs {
namespace {

using net::Ip4Address;
using net::Ip6Address;
using net::NetInterfaceInfo;

// Function-local statics are built on first use, so the lock and the overrides work even if called
// during static initialization elsewhere.
std::mutex& HostMutex() {
  static std::mutex mu;
  return mu;
}

// Shared state between SetHostNetworkForTesting and Host; hold HostMutex while touching the
// returned reference.
ClusterConfig::HostNetwork& HostOverrides() {
  static ClusterConfig::HostNetwork host;
  return host;
}

// The host's answers, with the test overrides on top.
ClusterConfig::HostNetwork Host() {
  ClusterConfig::HostNetwork host;
  {
    // The overrides are copied under the lock and the lock is released before any callable runs,
    // so a slow lookup does not block others and a callable may itself call Host without deadlock.
    std::lock_guard<std::mutex> lock(HostMutex());
    host = HostOverrides();
  }
  // Each empty entry is filled separately, so a test that overrides only the interface map still
  // gets the real implementations for the rest.
  if (!host.interface_map) {
    host.interface_map = [] { return NetInterfaceInfo::GetInterfaceMap(false); };
  }
  if (!host.live_ip4_addresses) {
    host.live_ip4_addresses = [](const std::string& subnet, const std::string& netmask,
                                 bool loopback) {
      return NetInterfaceInfo::GetLiveIp4Addresses(subnet, netmask, loopback, false);
    };
  }
  if (!host.live_ip6_addresses) {
    host.live_ip6_addresses = [](const std::string& subnet, int bits) {
      return NetInterfaceInfo::GetLiveIp6Addresses(subnet, bits, false);
    };
  }
  if (!host.non_vip_ip_address) host.non_vip_ip_address = tolvane::Utils::GetNonVipIpAddress;
  if (!host.network_not_in_reset) {
    host.network_not_in_reset = [] {
      return tolvane::Utils::IsNetwokInPreRebootStateOrNotInResetState("");
    };
  }
  if (!host.running_as_system_service_container) {
    host.running_as_system_service_container = util::misc::IsRunningAsSystemServiceContainer;
  }
  if (!host.primary_interface_name) {
    host.primary_interface_name = tolvane::Utils::GetPrimaryInterfaceName;
  }
  return host;
}

// The address of a record's text; "::" for text that is no address.
Ip6Address AddressOf(const std::string& text) {
  auto addr = Ip6Address::Parse(text);
  return addr ? *addr : Ip6Address();
}

// Turns a prefix length into a dotted mask. For 20 bits the shift gives 1 << 12 = 4096, minus one
// is 0xfff, and its complement 0xfffff000 prints as 255.255.240.0. The cases at or below 0 and at
// or above 32 are split off because shifting a 32-bit value by 32 or by a negative count is
// undefined.
std::string Ip4Netmask(int bits) {
  const uint32_t mask = bits <= 0 ? 0 : (bits >= 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1));
  return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 255) + "." +
         std::to_string((mask >> 8) & 255) + "." + std::to_string(mask & 255);
}

// The leading decimal number of `text`; false when it has none.
bool LeadingInt(const std::string& text, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // strtol leaves end at the start when it consumed no digits; the range test keeps the cast to
  // int from changing the number.
  if (end == text.c_str() || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int>(parsed);
  return true;
}

}  // namespace

// Replaces the whole override set rather than merging, so a default-constructed HostNetwork brings
// back the real lookups. It affects later calls of Host; a copy already taken keeps its old
// callables.
void ClusterConfig::SetHostNetworkForTesting(HostNetwork host) {
  std::lock_guard<std::mutex> lock(HostMutex());
  HostOverrides() = std::move(host);
}

// The "::" text is what ComputeLocalIp compares against to recognise a missing subnet. It does so
// before its mask checks, which the zero prefix length here would fail.
ClusterConfig::Subnet ClusterConfig::UnsetSubnet() {
  Subnet subnet;
  subnet.set_ip("::");
  subnet.set_netmask_bits(0);
  return subnet;
}

// Tries sources in order: the non-VIP address when the network is in reset or this runs in a
// system service container, then the primary interface directly if no subnet is set, then a scan
// of live addresses in the subnet. When nothing fits, fatal_if_not_found ends the process through
// LOG(FATAL); otherwise the unspecified address "::" is returned, so callers passing false must
// test for it.
Ip6Address ClusterConfig::ComputeLocalIp(bool fatal_if_not_found,
                                         bool match_primary_interface) const {
  CHECK(cluster_config_proto_);
  const HostNetwork host = Host();
  // An unspecified answer here is not final unless fatal_if_not_found is set: control falls
  // through to the subnet lookup below.
  if (!host.network_not_in_reset() || host.running_as_system_service_container()) {
    const Ip6Address addr = AddressOf(host.non_vip_ip_address());
    if (!IsUnspecified(addr)) {
      LOG(INFO) << "ComputeLocalIp in reset state " << addr.ToString();
      return addr;
    }
    if (fatal_if_not_found) LOG(FATAL) << "Unable to find a suitable local IP address ";
  }
  const Subnet subnet = GetPrimaryInterfaceSubnet();
  const bool prefer_v6 = IsClusterPreferenceV6();
  if (subnet.ip() == "::") {
    if (IsClusterConfigInTestMode()) {
      return FLAGS_cluster_config_use_actual_ip_in_unit_test_mode
                 ? AddressOf(host.non_vip_ip_address())
                 : Ip6Address(Ip4Address("127.0.0.1"));
    }
    // The argument is want_ipv4, hence the negation of the IPv6 preference. This path applies
    // neither the exclusions nor match_primary_interface, since the address already comes from the
    // primary interface.
    const Ip6Address addr = GetPrimaryInterfaceIp(!prefer_v6);
    if (!IsUnspecified(addr)) {
      LOG(INFO) << "ComputeLocalIp " << addr.ToString();
      return addr;
    }
    if (fatal_if_not_found) LOG(FATAL) << "Unable to find a suitable local IP address ";
    // No subnet to scan: nothing more can be found.
    return Ip6Address();
  }
  // Together the two checks demand exactly one form of mask: a prefix length or a dotted IPv4
  // mask, not both and not neither.
  CHECK(!subnet.has_netmask_bits() || !subnet.has_netmask_ip4());
  CHECK(subnet.has_netmask_bits() || subnet.has_netmask_ip4());
  if (subnet.has_netmask_bits()) {
    // A zero prefix length would cover every address, so the scan could no longer tell the primary
    // subnet from any other.
    CHECK_NE(subnet.netmask_bits(), 0);
  } else {
    CHECK_NE(subnet.netmask_ip4().size(), 0);
  }
  const Ip6Address subnet_addr = AddressOf(subnet.ip());

  // Virtual and VLAN addresses may be live on this host and lie inside the subnet, yet they do not
  // identify the node, so they must not be picked as its local address.
  std::set<std::string> excluded_ips;
  for (const auto& partition : cluster_config_proto_->cluster_partition_vec()) {
    excluded_ips.insert(partition.virtual_ip_vec().begin(), partition.virtual_ip_vec().end());
    excluded_ips.insert(partition.vlan_ip_vec().begin(), partition.vlan_ip_vec().end());
  }
  if (!IsClusterConfigInTestMode()) {
    const std::string primary_name = PrimaryInterfaceName();
    for (const auto& node : cluster_config_proto_->node_vec()) {
      for (const auto& iface : node.node_interface_vec()) {
        // Static addresses of the primary interface stay eligible, because they are the ones being
        // looked for; those of every other interface, on all nodes, are excluded.
        if (iface.interface_name() == primary_name) continue;
        const std::string ip = GetInterfaceStaticIp(iface, prefer_v6);
        if (!ip.empty()) excluded_ips.insert(ip);
      }
    }
  }

  Ip6Address result;
  if (prefer_v6) {
    // The IPv6 scan takes a prefix length only, so a dotted mask cannot be combined with the IPv6
    // preference.
    CHECK(subnet.has_netmask_bits());
    result = GetLocalIp6(match_primary_interface, excluded_ips);
  } else if (!subnet_addr.IsV6Address()) {
    result = GetLocalIp4(match_primary_interface, excluded_ips);
  }
  if (!IsUnspecified(result)) {
    LOG(INFO) << "ComputeLocalIp " << result.ToString();
    return result;
  }
  if (fatal_if_not_found) LOG(FATAL) << "Unable to find a suitable local IP address";
  return Ip6Address();
}

namespace {

// The first candidate that is not excluded and, when asked, is the primary
// interface's address.
template <typename Primary>
Ip6Address FirstCandidate(const std::vector<Ip6Address>& candidates,
                          const std::set<std::string>& excluded_ips, bool match_primary,
                          const Primary& primary_address) {
  // Exclusions are parsed so that the comparison is by address, not spelling: "fe80::1" and
  // "fe80:0::1" are the same entry. Texts that are not addresses are dropped, as they could match
  // no candidate.
  std::vector<Ip6Address> excluded;
  for (const std::string& text : excluded_ips) {
    if (auto addr = Ip6Address::Parse(text)) excluded.push_back(*addr);
  }
  for (const Ip6Address& candidate : candidates) {
    if (std::find(excluded.begin(), excluded.end(), candidate) != excluded.end()) continue;
    // primary_address is a callable so that the interface lookup runs only when the match is
    // wanted and the flag does not disable it; it then runs for each candidate that was not
    // excluded.
    if (match_primary && !FLAGS_config_skip_primary_interface_check &&
        candidate != primary_address()) {
      continue;
    }
    return candidate;
  }
  return Ip6Address();
}

}  // namespace

// Reads the subnet again instead of receiving it, and relies on ComputeLocalIp having checked that
// it carries a prefix length.
Ip6Address ClusterConfig::GetLocalIp6(bool match_primary_interface,
                                      const std::set<std::string>& excluded_ips) const {
  const Subnet subnet = GetPrimaryInterfaceSubnet();
  const Ip6Address subnet_addr = AddressOf(subnet.ip());
  const std::vector<Ip6Address> candidates =
      Host().live_ip6_addresses(subnet_addr.ToString(), subnet.netmask_bits());
  return FirstCandidate(candidates, excluded_ips, match_primary_interface,
                        [this] { return GetPrimaryInterfaceIp(false); });
}

Ip6Address ClusterConfig::GetLocalIp4(bool match_primary_interface,
                                      const std::set<std::string>& excluded_ips) const {
  const Subnet subnet = GetPrimaryInterfaceSubnet();
  const Ip6Address subnet_addr = AddressOf(subnet.ip());
  // The IPv4 lookup takes a dotted mask, so a prefix length is converted first: 24 becomes
  // 255.255.255.0. Lengths above 32 can only belong to IPv6 and stop the process.
  std::string netmask;
  if (subnet.has_netmask_ip4()) {
    netmask = subnet.netmask_ip4();
  } else {
    const int32_t subnet_bits = subnet.netmask_bits();
    CHECK_LE(subnet_bits, 32);
    netmask = Ip4Netmask(subnet_bits);
  }
  std::vector<Ip6Address> candidates;
  for (const Ip4Address& addr : Host().live_ip4_addresses(subnet_addr.Ip4AddrStr(), netmask,
                                                          IsClusterConfigInTestMode())) {
    // IPv4 addresses are wrapped as Ip6Address so both families share FirstCandidate and compare
    // equal to the wrapped IPv4 address from GetPrimaryInterfaceIp.
    candidates.emplace_back(addr);
  }
  return FirstCandidate(candidates, excluded_ips, match_primary_interface,
                        [this] { return GetPrimaryInterfaceIp(true); });
}

Ip6Address ClusterConfig::GetPrimaryInterfaceIp(bool want_ipv4) const {
  // Resolved afresh on every call, so a later configuration with another
  // primary interface is answered for its own interface.
  const HostNetwork host = Host();
  // The configured name is passed to the host lookup, which has the last word on the name searched
  // for. An empty name, a missing interface map or an interface not in it all give the unspecified
  // address.
  const std::string name = host.primary_interface_name(PrimaryInterfaceName());
  if (name.empty()) return Ip6Address();
  const auto interfaces = host.interface_map();
  if (!interfaces) return Ip6Address();
  auto iter = interfaces->find(name);
  if (iter == interfaces->end()) return Ip6Address();
  return want_ipv4 ? Ip6Address(iter->second->GetGlobalIpv4Address())
                   : iter->second->GetGlobalIpv6Address();
}

// Returns an empty string both when the node is unknown and when it has no interface of that name,
// so a caller cannot tell the two apart. The first node with the id decides; later ones are not
// searched.
std::string ClusterConfig::GetStaticIpOnNodeInterface(const std::string& interface_name,
                                                      int64_t node_id, bool want_v6) const {
  for (const auto& node : cluster_config_proto_->node_vec()) {
    if (node.id() != node_id) continue;
    for (const auto& iface : node.node_interface_vec()) {
      if (iface.interface_name() == interface_name) return GetInterfaceStaticIp(iface, want_v6);
    }
    return "";
  }
  return "";
}

// Does nothing unless the proto already has the deprecated subnet, so it updates that field but
// does not create it. A non-empty dotted mask takes precedence and netmask_bits is then ignored.
void ClusterConfig::SetPrimaryInterfaceSubnet(const std::shared_ptr<ClusterConfigProto>& proto,
                                              const std::string& ip,
                                              const std::string& netmask_ip4,
                                              int32_t netmask_bits) {
  if (!proto || !proto->has_deprecated_subnet()) return;
  auto* subnet = proto->mutable_deprecated_subnet();
  subnet->set_ip(ip);
  if (!netmask_ip4.empty()) {
    subnet->set_netmask_ip4(netmask_ip4);
  } else {
    subnet->set_netmask_bits(netmask_bits);
  }
}

// A non-negative prefix length wins; a negative one counts as unset and falls back to the dotted
// mask, which must then be present or the process stops.
int32_t ClusterConfig::GetSubnetBits(const Subnet& subnet) {
  if (subnet.has_netmask_bits() && subnet.netmask_bits() >= 0) return subnet.netmask_bits();
  CHECK(subnet.has_netmask_ip4());
  return net::GetSubnetBits(subnet.netmask_ip4());
}

int32_t ClusterConfig::GetSubnetBits(const configs::Subnet& subnet) {
  if (subnet.has_netmask_bits() && subnet.netmask_bits() >= 0) return subnet.netmask_bits();
  CHECK(subnet.has_netmask_ip4());
  return net::GetSubnetBits(subnet.netmask_ip4());
}

// Gives the position in cluster_subnet_vec of the first subnet with this component, or -1 if there
// is none, so test the result before indexing with it.
int32_t ClusterConfig::GetSubnetIdxForComponent(Subnet::Component component) const {
  CHECK(cluster_config_proto_);
  const auto& subnets = cluster_config_proto_->cluster_subnet_vec();
  for (int ii = 0; ii < subnets.size(); ++ii) {
    if (subnets.Get(ii).component() == component) return ii;
  }
  return -1;
}

// The first group with the name wins, and -1 means no such group; GetNodeIdsPerInterfaceGroup
// relies on that value to detect an unknown name.
int32_t ClusterConfig::ConvertInterfaceGroupToGroupId(const std::string& group_name) const {
  for (const auto& group : cluster_config_proto_->interface_group_vec()) {
    if (group.name() == group_name) return group.id();
  }
  return -1;
}

bool ClusterConfig::IsClusterIpAddress(const std::string& ip) const {
  // The set holds texts, so this matches by exact spelling; only the range test below interprets
  // the address.
  if (cluster_ip_set_.count(ip) > 0) return true;
  const size_t slash = calvix_system_services_ip_range_.find('/');
  if (slash == std::string::npos) return false;
  int bits = 0;
  // A range whose length is no number holds no address.
  if (!LeadingInt(calvix_system_services_ip_range_.substr(slash + 1), &bits)) return false;
  return net::IsIpBelongsToSubnet(ip, calvix_system_services_ip_range_.substr(0, slash), "",
                                  bits);
}

// Nodes without an address are logged and skipped, so the result can be shorter than the node map
// and its positions do not correspond to nodes.
std::vector<Ip6Address> ClusterConfig::GetClusterIpAddresses(bool exclude_app_nodes) const {
  std::vector<Ip6Address> result;
  for (const auto& [id, node] : node_id_map_) {
    if (!node->has_ip()) {
      LOG(WARNING) << "node does not have an ip" << RedactedShortDebugString(*node);
      continue;
    }
    if (exclude_app_nodes && IsAppNode(id)) {
      VLOG(1) << "Excluding app node " << id;
      continue;
    }
    result.push_back(AddressOf(node->ip()));
  }
  return result;
}

// Within a group of the given name, an entry for the node's product model is preferred over a pair
// listing the node id. If nothing matches, use_default_on_failure decides: true gives the flag
// default for the two standard groups and ends the process for any other name, false returns
// group_name unchanged, so a caller may pass a name that is already an interface.
std::string ClusterConfig::MaybeConvertInterfaceGroupToInterfaceName(
    const std::string& group_name, int64_t node_id, bool use_default_on_failure) const {
  std::string answer;
  const Node* node = nullptr;
  for (const auto& candidate : cluster_config_proto_->node_vec()) {
    if (candidate.id() == node_id) {
      node = &candidate;
      break;
    }
  }
  // An unknown node skips the search, since its product model is needed, and is treated like a
  // failed conversion.
  if (node != nullptr) {
    for (const auto& group : cluster_config_proto_->interface_group_vec()) {
      if (group.name() != group_name) continue;
      bool matched = false;
      for (const auto& tuple : group.model_interface_vec()) {
        if (tuple.product_model() != node->product_model()) continue;
        answer = tuple.interface_name();
        LOG(INFO) << "Group Name: " << group_name << " transaltes to Interface name: " << answer
                  << " on node id: " << node_id;
        matched = true;
        break;
      }
      if (matched) break;
      for (const auto& pair : group.node_interface_pairs()) {
        if (std::find(pair.node_id_vec().begin(), pair.node_id_vec().end(), node_id) ==
            pair.node_id_vec().end()) {
          continue;
        }
        // For a loopback group the pair only proves that the node belongs to it; the name comes
        // from the flag.
        answer = group.group_type() == ClusterConfigProto::kInterfaceGroupTypeLoopback
                     ? FLAGS_kavix_loopback_interface_name
                     : pair.interface_name();
        LOG(INFO) << "Group Name: " << group_name << " translates to Interface name: " << answer
                  << " on node id: " << node_id;
        matched = true;
      }
      if (matched) break;
    }
  }
  // Tests the answer rather than a match, so an entry with an empty interface name also counts as
  // failure.
  if (answer.empty() && use_default_on_failure) {
    const std::string text = "Group name to physical interface name conversion failed for "
                             "interface group: " +
                             group_name + " for node_id: " + std::to_string(node_id);
    if (group_name == FLAGS_kavix_primary_interface_group_name) {
      LOG(ERROR) << text << " returning bond0";
      return FLAGS_kavix_primary_interface_name;
    }
    if (group_name == FLAGS_kavix_secondary_interface_group_name) {
      LOG(ERROR) << text << " returning bond1";
      return FLAGS_kavix_secondary_interface_name;
    }
    LOG(FATAL) << text;
  }
  return answer.empty() ? group_name : answer;
}

std::set<int64_t> ClusterConfig::GetNodeIdsPerInterfaceGroup(
    const std::string& group_name, const std::set<int64_t>& live_node_ids) const {
  // Drops anything from the first dot on: "intf_group1.5" becomes "intf_group1". Without a dot,
  // find returns npos and substr keeps the whole name.
  const std::string name = group_name.substr(0, group_name.find('.'));
  const int32_t group_id = ConvertInterfaceGroupToGroupId(name);
  // An unknown group stops the process, whereas a known group with no live members yields an empty
  // set and a warning.
  CHECK_NE(group_id, -1) << "Group name to group id conversion"
                         << " failed for interface group: " << name;
  std::set<int64_t> result;
  for (const auto& node : cluster_config_proto_->node_vec()) {
    if (live_node_ids.count(node.id()) == 0) continue;
    for (const auto& iface : node.node_interface_vec()) {
      const auto& ids = iface.interface_group_id_vec();
      if (std::find(ids.begin(), ids.end(), group_id) != ids.end()) {
        result.insert(node.id());
        // One interface in the group is enough to count the node.
        break;
      }
    }
  }
  if (result.empty()) LOG(WARNING) << "Live node set for interface group " << name << " is empty";
  return result;
}

// Looks first for a group whose node pairs name this interface and node, and only then at the
// group ids stored on the node's interface. The group is returned by value, and a default one
// stands for not found, so callers need to check its contents.
ClusterConfigProto::InterfaceGroup ClusterConfig::GetInterfaceGroup(
    int64_t node_id, const std::string& interface_name) const {
  for (const auto& group : cluster_config_proto_->interface_group_vec()) {
    for (const auto& pair : group.node_interface_pairs()) {
      if (pair.interface_name() == interface_name &&
          std::find(pair.node_id_vec().begin(), pair.node_id_vec().end(), node_id) !=
              pair.node_id_vec().end()) {
        return group;
      }
    }
  }
  for (const auto& node : cluster_config_proto_->node_vec()) {
    if (node.id() != node_id) continue;
    for (const auto& iface : node.node_interface_vec()) {
      if (iface.interface_name() != interface_name || iface.interface_group_id_vec().empty()) {
        continue;
      }
      // Only the first group id of the interface is used; if no group has that id, the search ends
      // with an empty group instead of trying further ids.
      const int32_t group_id = iface.interface_group_id_vec(0);
      for (const auto& group : cluster_config_proto_->interface_group_vec()) {
        if (group.id() == group_id) return group;
      }
      return {};
    }
    break;
  }
  return {};
}

// Collects the groups in the order nodes first refer to them, using the name to keep each group
// once.
std::vector<ClusterConfigProto::InterfaceGroup> ClusterConfig::GetAllPrimaryInterfaceGroups()
    const {
  std::vector<ClusterConfigProto::InterfaceGroup> result;
  for (const auto& node : cluster_config_proto_->node_vec()) {
    for (const auto& iface : node.node_interface_vec()) {
      if (iface.interface_role() != ClusterConfigProto::kInterfaceRolePrimary) continue;
      auto group = GetInterfaceGroup(node.id(), iface.interface_name());
      const bool known = std::any_of(result.begin(), result.end(),
                                     [&](const auto& g) { return g.name() == group.name(); });
      if (!known) result.push_back(std::move(group));
      // Only a node's first interface with the primary role is considered.
      break;
    }
  }
  // Reached when no node has an interface with the primary role. The group with the default
  // primary name is used if the configuration has one; otherwise the result stays empty.
  if (result.empty()) {
    for (const auto& group : cluster_config_proto_->interface_group_vec()) {
      if (group.name() == FLAGS_kavix_primary_interface_group_name) {
        result.push_back(group);
        break;
      }
    }
  }
  return result;
}

}  // namespace velantra::configs
