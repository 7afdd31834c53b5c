/*
 * Checks what ClusterConfig derives from a cluster record: facts of a single VLAN, lookups by name
 * and by host address, and the order of static routes. VlanRecord fills a protobuf through
 * AddVlan, AddZoneRoute adds routes to it, and Build wraps a copy in a ClusterConfig. Changes made
 * to the protobuf after Build do not reach that config, so a test finishes its record first or
 * builds again. The routing flag is global to the process, so the test that turns it off turns it
 * on again.
 */
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.h"

DECLARE_bool(config_vlan_lookup_use_config_routing_table);

namespace velantra::configs {
namespace {

using Vlan = ClusterConfigProto::Vlan;

// An empty `group` or `netmask_ip4` and a negative `bits` leave their field unset, while a `bits`
// of 0 is stored. The returned pointer belongs to `proto`.
Vlan* AddVlan(ClusterConfigProto* proto, int tag, const std::string& group,
              const std::vector<std::string>& ips, const std::string& subnet_ip,
              const std::string& netmask_ip4, int bits = -1) {
  auto* vlan = proto->add_cluster_network_vec();
  vlan->set_vlan_tag(tag);
  vlan->set_interface_name("bond0");
  if (!group.empty()) vlan->set_interface_group(group);
  for (const auto& ip : ips) vlan->add_ip_vec(ip);
  auto* subnet = vlan->add_subnet_vec();
  subnet->set_ip(subnet_ip);
  if (!netmask_ip4.empty()) subnet->set_netmask_ip4(netmask_ip4);
  if (bits >= 0) subnet->set_netmask_bits(bits);
  return vlan;
}

// Node 1 (local, test mode) on bond0; VLANs:
//   bond0.100 172.16.100.0/24 with three addresses and a host name,
//   bond0.200 fd20::/64 (IPv6),
//   bond0.300 172.16.30.0/24 without addresses,
//   an IPv4 VLAN whose subnet gives only a prefix length.
ClusterConfigProto VlanRecord() {
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(2);
  proto.set_test_mode(true);
  auto* node = proto.add_node_vec();
  node->set_id(1);
  node->set_node_incarnation_id(1);
  auto* iface = node->add_node_interface_vec();
  iface->set_interface_name("bond0");
  iface->set_interface_role(ClusterConfigProto::kInterfaceRolePrimary);
  auto* v100 = AddVlan(&proto, 100, "bond0.100", {"172.16.100.1", "172.16.100.2", "172.16.100.3"},
                       "172.16.100.0", "255.255.255.0");
  v100->set_hostname("vlan100.example");
  // This gateway and the last list entry are both IPv4, so a lookup that read the list first would
  // give itself away by returning 172.16.100.253.
  v100->set_gateway("172.16.100.254");
  v100->add_gateway_vec("fd10::1");
  v100->add_gateway_vec("172.16.100.253");
  AddVlan(&proto, 200, "bond0.200", {"fd20::1"}, "fd20::", "", 64);
  AddVlan(&proto, 300, "bond0.300", {}, "172.16.30.0", "255.255.255.0");
  AddVlan(&proto, 400, "bond0.400", {"172.16.40.1"}, "172.16.40.0", "", 24);
  return proto;
}

// Copies `proto`, so the caller may go on changing its record and build again, as StaticRoutes
// does.
std::shared_ptr<const ClusterConfig> Build(const ClusterConfigProto& proto) {
  return std::make_shared<const ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(proto), 1);
}

configs::RouteConfig* AddZoneRoute(ClusterConfigProto* proto, const std::string& dest, int bits,
                                   const std::string& group) {
  auto* network = proto->mutable_network_config();
  // The first call creates one zone that holds node 1, the local node; later calls append to the
  // same route list. Index 0 below relies on no other node group having been added before.
  if (network->node_group_vec_size() == 0) {
    auto* zone_group = network->add_node_group_vec();
    zone_group->set_type(kZone);
    zone_group->add_node_ids(1);
    zone_group->mutable_zone();
  }
  auto* route = network->mutable_node_group_vec(0)->mutable_zone()->add_route_vec();
  route->mutable_dest_network()->set_ip(dest);
  route->mutable_dest_network()->set_netmask_bits(bits);
  route->set_interface_group(group);
  return route;
}

TEST(ClusterConfigVlanTest, VlanFactsByFamily) {
  const ClusterConfigProto proto = VlanRecord();
  const Vlan& v100 = proto.cluster_network_vec(0);
  const Vlan& v200 = proto.cluster_network_vec(1);
  EXPECT_EQ(ClusterConfig::GetGatewayFromVlan(&v100, false), "172.16.100.254");  // deprecated first
  // The single gateway is IPv4 and does not fit the requested family, so the answer is the first
  // IPv6 entry of the list.
  EXPECT_EQ(ClusterConfig::GetGatewayFromVlan(&v100, true), "fd10::1");
  EXPECT_EQ(ClusterConfig::GetGatewayFromVlan(&v200, true), "");
  EXPECT_EQ(ClusterConfig::GetSubnetIpFromVlan(&v100, false), "172.16.100.0");
  EXPECT_EQ(ClusterConfig::GetSubnetIpFromVlan(&v100, true), "");
  EXPECT_EQ(ClusterConfig::GetSubnetIpFromVlan(&v200, true), "fd20::");
  EXPECT_EQ(ClusterConfig::GetNetmaskBitsFromVlan(&v100, false), 24);
  EXPECT_EQ(ClusterConfig::GetNetmaskBitsFromVlan(&v200, true), 64);
  EXPECT_EQ(ClusterConfig::GetNetmaskBitsFromVlan(&v200, false), 0);
  Vlan deprecated;
  deprecated.mutable_subnet()->set_ip("10.0.0.0");
  deprecated.mutable_subnet()->set_netmask_ip4("255.255.0.0");
  deprecated.add_subnet_vec()->set_ip("10.1.0.0");
  EXPECT_EQ(ClusterConfig::GetSubnetIpFromVlan(&deprecated, false), "10.0.0.0");
  EXPECT_EQ(ClusterConfig::GetNetmaskBitsFromVlan(&deprecated, false), 16);
}

TEST(ClusterConfigVlanTest, ActiveVlansAndEndpointsByName) {
  auto config = Build(VlanRecord());
  const auto active = config->GetActiveVlans();
  ASSERT_EQ(active.size(), 3u);  // the VLAN without addresses is left out
  EXPECT_EQ(active[0].vlan_tag(), 100);
  EXPECT_EQ(active[1].vlan_tag(), 200);
  EXPECT_EQ(active[2].vlan_tag(), 400);

  auto by_name = config->GetVlanEndpointInfo("bond0.100");
  auto by_parts = config->GetVlanEndpointInfo(100, "bond0");
  ASSERT_TRUE(by_name && by_parts);
  EXPECT_EQ(by_name->vlan_id, 100);
  EXPECT_EQ(by_name->hostname, "vlan100.example");
  EXPECT_EQ(by_name->ip_vec, by_parts->ip_vec);
  EXPECT_EQ(by_name->ip_vec.size(), 3u);
  EXPECT_FALSE(by_name->via_default_route);
  EXPECT_EQ(config->GetVlanEndpointInfo(100, "")->vlan_id, 100);  // the primary interface
  EXPECT_NE(config->GetVlanEndpointInfo(".100"), nullptr);
  EXPECT_EQ(config->GetVlanEndpointInfo(""), nullptr);
  EXPECT_EQ(config->GetVlanEndpointInfo("bond0"), nullptr);  // VLAN id 0
  EXPECT_EQ(config->GetVlanEndpointInfo("bond0.x1"), nullptr);  // no number, no throw
  // 99999999999 exceeds 2147483647, the largest 32-bit int, and the lookup answers null. Digits
  // followed by other text still count, so 100x below reads as 100.
  EXPECT_EQ(config->GetVlanEndpointInfo("bond0.99999999999"), nullptr);
  EXPECT_EQ(config->GetVlanEndpointInfo("bond0.100x")->vlan_id, 100);
}

TEST(ClusterConfigVlanTest, HostAddressLookups) {
  struct Case {
    const char* host;
    int expected_vlan;  // -1: null
    bool via_default;
  };
  ClusterConfigProto proto = VlanRecord();
  AddZoneRoute(&proto, "192.168.0.0", 16, "bond0.100");
  AddZoneRoute(&proto, "192.168.7.0", 24, "bond0.777");  // resolves to no VLAN
  // Prefix length 0 matches every IPv4 address, so this route catches what no attached subnet and
  // no longer prefix claims. It does not help fd99::1, which is IPv6 and lies outside fd20::/64.
  AddZoneRoute(&proto, "0.0.0.0", 0, "bond0.400");
  auto config = Build(proto);
  const Case cases[] = {
      {"172.16.100.77", 100, false},   // directly attached
      {"fd20::99", 200, false},        // IPv6 with a prefix length
      {"172.16.40.9", 400, true},      // prefix length only: no direct match; default route
      {"172.16.30.5", 400, true},      // the VLAN without addresses is not active
      {"192.168.7.1", 100, false},     // the /24 route names no VLAN, the /16 one does
      {"fd99::1", -1, false},
      {"not an address", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto info = config->GetVlanEndpointInfoFromHostIp(c.host);
    if (c.expected_vlan < 0) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->vlan_id, c.expected_vlan);
    EXPECT_EQ(info->via_default_route, c.via_default);
  }
  EXPECT_EQ(config->GetNonRoutableVlanEndpointInfoFromHostIp("192.168.7.1"), nullptr);
  // Without the flag the general lookup uses no routes either. The table above needs it on, also
  // when the tests repeat in one process.
  FLAGS_config_vlan_lookup_use_config_routing_table = false;
  EXPECT_EQ(config->GetVlanEndpointInfoFromHostIp("192.168.7.1"), nullptr);
  FLAGS_config_vlan_lookup_use_config_routing_table = true;
}

TEST(ClusterConfigVlanTest, StaticRoutes) {
  ClusterConfigProto proto = VlanRecord();
  EXPECT_TRUE(Build(proto)->GetStaticRoutes().empty());
  AddZoneRoute(&proto, "10.0.0.0", 16, "a");
  AddZoneRoute(&proto, "10.0.1.0", 24, "b");
  AddZoneRoute(&proto, "10.0.0.0", 8, "c");
  AddZoneRoute(&proto, "11.0.0.0", 8, "d");
  std::vector<std::string> groups;
  for (const auto& route : Build(proto)->GetMatchingRoutes("10.0.1.5")) {
    groups.push_back(route.interface_group());
  }
  EXPECT_EQ(groups, (std::vector<std::string>{"b", "a", "c"}));

  // A zone of another node only: no routes.
  ClusterConfigProto other = proto;
  // Puts node 2 in place of node 1 in the copy, so the local node is in no zone; `proto` keeps its
  // four routes for the next step.
  other.mutable_network_config()->mutable_node_group_vec(0)->set_node_ids(0, 2);
  EXPECT_TRUE(Build(other)->GetStaticRoutes().empty());

  // The legacy list hides the zone's routes.
  auto* legacy = proto.add_deprecated_static_route_vec();
  legacy->mutable_dest_subnet()->set_ip("10.9.0.0");
  legacy->mutable_dest_subnet()->set_netmask_ip4("255.255.0.0");
  legacy->mutable_dest_subnet()->set_netmask_bits(16);
  legacy->set_interface_group("legacy");
  legacy->set_mtu(9000);
  // One legacy entry replaces all four zone routes. The converted route keeps the dotted mask but
  // not the prefix length, has a next hop although none was given, and does not carry the MTU
  // over.
  const auto routes = Build(proto)->GetStaticRoutes();
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0].dest_network().ip(), "10.9.0.0");
  EXPECT_EQ(routes[0].dest_network().netmask_ip4(), "255.255.0.0");
  EXPECT_FALSE(routes[0].dest_network().has_netmask_bits());
  EXPECT_TRUE(routes[0].has_next_hop());
  EXPECT_FALSE(routes[0].has_mtu());

  // A stored route without any netmask sorts as /0 instead of ending the process.
  ClusterConfigProto bare = VlanRecord();
  // AddZoneRoute always sets a prefix length, so it is cleared afterwards. The check below accepts
  // one match or none; what counts is that the call returns.
  AddZoneRoute(&bare, "0.0.0.0", 0, "bond0.100")->mutable_dest_network()->clear_netmask_bits();
  EXPECT_LE(Build(bare)->GetMatchingRoutes("10.0.0.1").size(), 1u);
}

}  // namespace
}  // namespace velantra::configs
