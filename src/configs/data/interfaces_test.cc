/*
 * Checks which IP configuration entry answers for each address family, how the older
 * single-address fields take over for IPv4, and how a group name leads to a node's interface. The
 * first two tests work on bare interfaces; the last one builds a small cluster record and also
 * goes through a config made from it.
 */
#include "configs/data/interfaces.h"

#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

// The IPv6 entry comes first, so a lookup that merely took entry 0 would fail the IPv4 checks.
NetworkInterface Dual() {
  NetworkInterface iface;
  iface.set_interface_name("bond0");
  auto* v6 = iface.add_ip_config_vec();
  v6->set_ip("fd00::5");
  v6->set_gateway("fd00::1");
  auto* v4 = iface.add_ip_config_vec();
  v4->set_ip("10.0.0.5");
  v4->set_gateway("10.0.0.1");
  v4->mutable_subnet()->set_ip("10.0.0.0");
  return iface;
}

TEST(InterfacesTest, FamiliesAndOlderFields) {
  NetworkInterface iface = Dual();
  EXPECT_EQ(GetInterfaceStaticIp(iface, false), "10.0.0.5");
  EXPECT_EQ(GetInterfaceStaticIp(iface, true), "fd00::5");
  EXPECT_EQ(GetInterfaceGateway(iface, true), "fd00::1");
  EXPECT_EQ(GetInterfaceSubnet(iface, true), nullptr);
  EXPECT_EQ(GetInterfaceSubnet(iface, false)->ip(), "10.0.0.0");
  // These fields now override the IPv4 entry of the list, while the IPv6 answer below stays the
  // same.
  iface.set_deprecated_ip("");
  iface.mutable_deprecated_subnet()->set_ip("172.16.0.0");
  iface.set_deprecated_gateway("172.16.0.1");
  EXPECT_EQ(GetInterfaceStaticIp(iface, false), "");  // set but empty still wins
  EXPECT_EQ(GetInterfaceSubnet(iface, false)->ip(), "172.16.0.0");
  EXPECT_EQ(GetInterfaceGateway(iface, false), "172.16.0.1");
  EXPECT_EQ(GetInterfaceStaticIp(iface, true), "fd00::5");
  EXPECT_EQ(GetIpConfigVectorIndex(NetworkInterface(), true).second.text(), "Subnet not found. Ipv6 true");
}

TEST(InterfacesTest, Gateways) {
  NetworkInterface iface;
  // The list is empty, so this appends entry 0 with a gateway but no ip. Such an entry counts as
  // IPv4, so the second IPv6 gateway finds no entry of its family and is appended as well.
  SetInterfaceGateway(&iface, "fd00::1");
  SetInterfaceGateway(&iface, "fd00::2");  // the first entry has no ip: it is IPv4
  ASSERT_EQ(iface.ip_config_vec_size(), 2);
  EXPECT_EQ(GetInterfaceGateway(iface, false), "fd00::1");
  NetworkInterface dual = Dual();
  SetInterfaceGateway(&dual, "10.0.0.254");
  EXPECT_EQ(dual.ip_config_vec(1).gateway(), "10.0.0.254");
  EXPECT_EQ(dual.ip_config_vec_size(), 2);
}

TEST(InterfacesTest, NodeInterfacesByGroup) {
  ClusterConfigProto r;
  auto* g = r.add_interface_group_vec();
  g->set_id(4);
  g->set_name("intf_group1");
  auto* node = r.add_node_vec();
  node->set_id(1);
  *node->add_node_interface_vec() = Dual();
  node->mutable_node_interface_vec(0)->add_interface_group_id_vec(4);
  auto* vlan = node->add_node_interface_vec();
  vlan->set_interface_name("bond0.100");
  vlan->add_ip_config_vec()->set_ip("10.1.0.5");
  auto* plain = node->add_node_interface_vec();
  plain->set_interface_name("other");
  EXPECT_EQ(GetNodeInterface(&r, 1, "intf_group1")->interface_name(), "bond0");
  // The part before the dot finds bond0 through group 4, and ".100" then selects bond0.100, which
  // carries no group id itself.
  EXPECT_EQ(GetNodeInterface(&r, 1, "intf_group1.100")->interface_name(), "bond0.100");
  EXPECT_EQ(GetNodeInterface(&r, 1, "intf_group1.200"), nullptr);
  EXPECT_EQ(GetNodeInterface(&r, 1, "other"), nullptr);
  EXPECT_EQ(GetNodeInterface(&r, 2, "intf_group1"), nullptr);

  // Node 2 has no interfaces, so it gets no key in either map; "other" has no address and is left
  // out too.
  r.add_node_vec()->set_id(2);
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err);
  const auto v4 = GetInterfaceToHostIPsMap(*c, false);
  EXPECT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4.at(1), (std::map<std::string, std::string>{{"bond0", "10.0.0.5"}, {"bond0.100", "10.1.0.5"}}));
  EXPECT_EQ(GetInterfaceToHostIPsMap(*c, true).at(1), (std::map<std::string, std::string>{{"bond0", "fd00::5"}}));
}

}  // namespace
}  // namespace velantra::configs::data
