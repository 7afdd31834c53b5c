/*
 * Tests the subnet, route and node group rules and, after them, the protobuf records they work on.
 * The rule tests build small records in memory and read them back after each call, so later
 * expectations in a test depend on the edits before them. The wire tests pin defaults, exact
 * encoded bytes and required-field checks, since a change there would alter how stored records
 * read.
 */
#include "configs/node_network_rules.h"

#include <string>

#include <gtest/gtest.h>

#include "configs/support_service_config.pb.h"

namespace velantra::configs {
namespace {

// The iterator range keeps zero bytes: {0x22, 0x00} becomes a string of length 2, where a C string
// would end at the zero.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(NodeNetworkRulesTest, PrefixLengthAndMaskForms) {
  struct Case {
    const char* bits;  // "" unset
    const char* dotted;
    int want;  // -1: error
  };
  const Case cases[] = {
      {"24", "255.255.0.0", 24}, {"", "255.255.0.0", 16}, {"-1", "255.255.255.0", 24},
      {"", "0.0.0.0", 0},        {"", "255.0.255.0", -1}, {"", "", -1},
      {"0", "", 0},              {"", "junk", -1},        {"", "255.255.255.255", 32},
  };
  for (const auto& c : cases) {
    ClusterConfigProto::Subnet s;
    s.set_ip("10.0.0.0");
    if (*c.bits) s.set_netmask_bits(std::stoi(c.bits));
    if (*c.dotted) s.set_netmask_ip4(c.dotted);
    const auto got = SubnetPrefixLength(s);
    if (c.want < 0) {
      EXPECT_FALSE(got.has_value()) << c.bits << " " << c.dotted;
    } else {
      ASSERT_TRUE(got.has_value()) << c.bits << " " << c.dotted;
      EXPECT_EQ(*got, c.want);
    }
  }

  ClusterConfigProto::Subnet v4;
  v4.set_ip("10.1.0.0");
  v4.set_netmask_bits(24);
  // The management form turns the 24 into a dotted mask and leaves the bits unset; the access form
  // keeps the bits and adds no mask.
  Subnet m = ToNodeSubnetManagementForm(v4);
  EXPECT_EQ(m.netmask_ip4(), "255.255.255.0");
  EXPECT_FALSE(m.has_netmask_bits());
  Subnet a = ToNodeSubnetAccessForm(v4);
  EXPECT_EQ(a.netmask_bits(), 24);
  EXPECT_FALSE(a.has_netmask_ip4());

  v4.clear_netmask_bits();
  EXPECT_EQ(ToNodeSubnetManagementForm(v4).netmask_ip4(), "0.0.0.0");

  ClusterConfigProto::Subnet v6;
  v6.set_ip("fd00::");
  v6.set_netmask_bits(64);
  m = ToNodeSubnetManagementForm(v6);
  EXPECT_EQ(m.netmask_bits(), 64);
  EXPECT_FALSE(m.has_netmask_ip4());
}

// A negative `bits` or an empty `dotted` leaves that field unset, so callers can tell unset from
// 0. The next hop is no part of a route's identity; the test uses it as a marker to see which
// route survived.
RouteConfig Route(const char* ip, int bits, const char* dotted, const char* hop) {
  RouteConfig r;
  r.mutable_dest_network()->set_ip(ip);
  if (bits >= 0) r.mutable_dest_network()->set_netmask_bits(bits);
  if (*dotted) r.mutable_dest_network()->set_netmask_ip4(dotted);
  r.set_next_hop(hop);
  return r;
}

TEST(NodeNetworkRulesTest, RouteIdentityAddReplaceDelete) {
  ClusterNetworkProto network;
  auto* zone = network.add_node_group_vec();
  zone->set_name("defaultZone");
  zone->add_node_ids(1);

  // No zone yet: the add creates it.
  ASSERT_TRUE(AddRouteToGroup(&network, "", Route("10.2.0.0", -1, "255.255.0.0", "a")));
  EXPECT_EQ(zone->zone().route_vec_size(), 1);
  // Unset bits and bits 0 are one route: replaced in place.
  ASSERT_TRUE(AddRouteToGroup(&network, "defaultZone", Route("10.2.0.0", 0, "255.255.0.0", "b")));
  ASSERT_EQ(zone->zone().route_vec_size(), 1);
  EXPECT_EQ(zone->zone().route_vec(0).next_hop(), "b");
  // Bits 24 against unset: a new route.
  ASSERT_TRUE(AddRouteToGroup(&network, "", Route("10.2.0.0", 24, "255.255.0.0", "c")));
  EXPECT_EQ(zone->zone().route_vec_size(), 2);
  // Unknown group: nothing changes.
  EXPECT_FALSE(AddRouteToGroup(&network, "other", Route("10.3.0.0", 8, "", "d")));

  // The empty next hop does not hinder the match. Of the two routes, "b" has bits 0, equal to
  // unset, and goes; "c" has bits 24 and stays.
  EXPECT_TRUE(DeleteRouteFromGroup(&network, "", Route("10.2.0.0", -1, "255.255.0.0", "")));
  ASSERT_EQ(zone->zone().route_vec_size(), 1);
  EXPECT_EQ(zone->zone().route_vec(0).next_hop(), "c");
  EXPECT_FALSE(DeleteRouteFromGroup(&network, "", Route("10.9.0.0", -1, "", "")));

  // "" looks for "defaultZone" and the one group is "east", so the add fails, and it must not
  // leave an empty zone behind on that group.
  ClusterNetworkProto no_default;
  no_default.add_node_group_vec()->set_name("east");
  EXPECT_FALSE(AddRouteToGroup(&no_default, "", Route("10.2.0.0", 16, "", "a")));
  EXPECT_FALSE(no_default.node_group_vec(0).has_zone());
}

TEST(NodeNetworkRulesTest, GroupsLookupAndNodeRemoval) {
  ClusterConfigProto config;
  auto* network = config.mutable_network_config();
  auto* zone = network->add_node_group_vec();  // type unset reads kZone
  zone->add_node_ids(1);
  zone->add_node_ids(2);
  // Node 2 is in two DNS groups with different servers, so the lookups below show that the first
  // in list order wins.
  auto* dns1 = network->add_node_group_vec();
  dns1->set_type(kDns);
  dns1->add_node_ids(2);
  dns1->mutable_dns()->add_dns_server_vec("10.0.0.53");
  auto* dns2 = network->add_node_group_vec();
  dns2->set_type(kDns);
  dns2->add_node_ids(2);
  dns2->mutable_dns()->add_dns_server_vec("10.0.0.54");

  EXPECT_EQ(FindNodeGroup(*network, kZone, 2), &network->node_group_vec(0));
  EXPECT_EQ(FindNodeGroup(*network, kDns, 2), &network->node_group_vec(1));
  EXPECT_EQ(FindNodeGroup(*network, kDns, 1), nullptr);
  EXPECT_EQ(NodeDnsServers(config, 2), std::vector<std::string>{"10.0.0.53"});
  EXPECT_TRUE(NodeDnsServers(config, 1).empty());
  config.add_deprecated_dns_server_vec("8.8.8.8");
  EXPECT_EQ(NodeDnsServers(config, 1), std::vector<std::string>{"8.8.8.8"});

  // Both DNS groups listed only node 2 and are dropped with it, while the zone group keeps node 1:
  // three groups become one.
  RemoveNodeFromGroups(network, 2);
  ASSERT_EQ(network->node_group_vec_size(), 1);
  EXPECT_EQ(network->node_group_vec(0).node_ids_size(), 1);
  EXPECT_EQ(network->node_group_vec(0).node_ids(0), 1);
}

TEST(NodeNetworkWireTest, NodeIdsUnpackedOnWritePackedAccepted) {
  NodeGroup group;
  EXPECT_EQ(group.type(), kZone);
  EXPECT_FALSE(group.has_type());
  EXPECT_EQ(group.SerializeAsString(), "");
  group.add_node_ids(3);
  group.add_node_ids(300);
  // 0x20 is field 4 as a varint and repeats before each id. 300 takes two bytes, low seven bits
  // first: 300 = 2 * 128 + 44, so 0xAC (44 with the continuation bit), then 0x02.
  const std::string unpacked = Bytes({0x20, 0x03, 0x20, 0xAC, 0x02});
  EXPECT_EQ(group.SerializeAsString(), unpacked);
  NodeGroup packed;
  // 0x22 is the same field as one length-delimited block, whose three bytes hold both ids. Parsing
  // accepts this packed form although serializing gives the unpacked one.
  ASSERT_TRUE(packed.ParseFromString(Bytes({0x22, 0x03, 0x03, 0xAC, 0x02})));
  ASSERT_EQ(packed.node_ids_size(), 2);
  EXPECT_EQ(packed.node_ids(1), 300);

  NodeGroup negative;
  negative.add_node_ids(-1);
  // A negative varint is sign-extended to 64 bits and takes ten bytes, plus one for the tag.
  EXPECT_EQ(negative.SerializeAsString().size(), 11u);

  // A type outside the enumeration stays with the unknown fields.
  NodeGroup odd;
  ASSERT_TRUE(odd.ParseFromString(Bytes({0x18, 0x05})));
  EXPECT_FALSE(odd.has_type());
  EXPECT_EQ(odd.SerializeAsString(), Bytes({0x18, 0x05}));
}

TEST(NodeNetworkWireTest, RoutingAndSupportDefaults) {
  OspfConfig::Interface ospf;
  EXPECT_EQ(ospf.priority(), 1);
  EXPECT_EQ(ospf.hello_interval(), 10);
  EXPECT_EQ(ospf.dead_interval(), 40);
  EXPECT_EQ(ospf.retransmit_interval(), 5);
  EXPECT_EQ(ospf.transmit_delay(), 1);
  EXPECT_EQ(ospf.authentication_type(), OspfConfig::None);
  // Defaults are not written, so changing one would alter how stored records with the field unset
  // read.
  EXPECT_EQ(ospf.SerializeAsString(), "");
  BgpConfig::Instance bgp;
  EXPECT_EQ(bgp.keepalive_interval(), 3);
  EXPECT_EQ(bgp.hold_timer(), 15);
  EXPECT_TRUE(bgp.redistribute_connected());
  bgp.set_local_as(4294967295u);
  BgpConfig::Instance back;
  ASSERT_TRUE(back.ParseFromString(bgp.SerializeAsString()));
  EXPECT_EQ(back.local_as(), 4294967295u);

  ClusterNetworkProto network;
  EXPECT_EQ(network.cluster_network_config_tolvane_key(), "cluster_network_config");
  network.mutable_sysctl_settings();
  EXPECT_EQ(network.SerializeAsString(), Bytes({0x22, 0x00}));

  TeleportConfigProto::ProxyService proxy;
  EXPECT_EQ(proxy.listen_port(), 3023);
  EXPECT_EQ(proxy.web_listen_port(), 3080);
  EXPECT_EQ(proxy.tunnel_listen_port(), 3024);
  EXPECT_EQ(TeleportConfigProto::AuthenticationService().listen_port(), 3025);
  EXPECT_TRUE(TeleportConfigProto().session_recording());

  ClusterConfigProto config;
  // Both ids are set first so that the missing vendor alone keeps the config uninitialized, as
  // setting it further down proves.
  config.set_cluster_id(1);
  config.set_cluster_incarnation_id(2);
  auto* support = config.add_support_server_v2_config();
  support->mutable_teleport_config()->set_session_recording(false);
  EXPECT_FALSE(support->IsInitialized());
  EXPECT_FALSE(config.IsInitialized());
  ClusterConfigProto parsed;
  // ParseFromString rejects a message that lacks a required field, even in a nested record. The
  // partial serializer is used because the input is incomplete on purpose.
  EXPECT_FALSE(parsed.ParseFromString(config.SerializePartialAsString()));
  support->set_vendor(kTeleport);
  EXPECT_TRUE(config.IsInitialized());
  // Vendor 7 is kept aside and the entry is not initialized.
  SupportServerV2Config odd;
  ASSERT_TRUE(odd.ParsePartialFromString(Bytes({0x08, 0x07})));
  EXPECT_FALSE(odd.has_vendor());
  EXPECT_FALSE(odd.IsInitialized());
}

}  // namespace
}  // namespace velantra::configs
