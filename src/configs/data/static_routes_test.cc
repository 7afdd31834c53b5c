/*
 * Tests adding, deleting, clearing and looking up static routes on a hand-built record. Edits are
 * made to the record directly and read back both from it and through a ClusterConfig built on it,
 * including the switch to the deprecated list and back.
 */
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the older route list

#include "configs/data/static_routes.h"

#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

// Builds a route with a prefix-length mask; the default hop lets a test vary the hop alone.
RouteConfig Route(const char* ip, int bits, const char* hop = "10.0.0.1") {
  RouteConfig r;
  r.mutable_dest_network()->set_ip(ip);
  r.mutable_dest_network()->set_netmask_bits(bits);
  r.set_next_hop(hop);
  return r;
}

TEST(StaticRoutesTest, AddDeleteClear) {
  ClusterConfigProto r;
  auto* zone = r.mutable_network_config()->add_node_group_vec();
  zone->set_name("defaultZone");
  zone->add_node_ids(1);
  AddStaticRoute(&r, Route("10.0.0.0", 8), "");
  AddStaticRoute(&r, Route("10.1.2.0", 24), "");
  AddStaticRoute(&r, Route("10.0.0.0", 8, "10.0.0.2"), "");  // same destination: replaced in place
  AddStaticRoute(&r, Route("10.9.0.0", 16), "nosuch");
  ASSERT_EQ(zone->zone().route_vec_size(), 2);
  // Index 0 shows that the replacement kept the slot of the first route.
  EXPECT_EQ(zone->zone().route_vec(0).next_hop(), "10.0.0.2");

  // The config reads the record it was given, so later edits to r show up through c without
  // building it again.
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err);
  auto [route, route_err] = c->GetStaticRouteContainingIp("10.1.2.3");
  ASSERT_FALSE(route_err);
  EXPECT_EQ(route->dest_network().netmask_bits(), 8);  // the first match, not the longest
  EXPECT_EQ(c->GetStaticRouteContainingIp("nope").second.text(), "Invalid IP specified.");
  EXPECT_EQ(c->GetAllRoutesDestSubnets().size(), 2u);

  RouteConfig dotted;
  dotted.mutable_dest_network()->set_ip("10.1.2.0");
  dotted.mutable_dest_network()->set_netmask_ip4("255.255.255.0");
  DeleteStaticRoute(&r, dotted, "");  // another identity: nothing removed
  EXPECT_EQ(zone->zone().route_vec_size(), 2);
  *zone->mutable_zone()->add_route_vec() = Route("10.1.2.0", 24);
  DeleteStaticRoute(&r, Route("10.1.2.0", 24), "");
  EXPECT_EQ(zone->zone().route_vec_size(), 1);  // both copies gone

  ClusterConfigProto::StaticRoute old;
  old.mutable_dest_subnet()->set_ip("172.16.0.0");
  old.mutable_dest_subnet()->set_netmask_bits(12);
  *r.add_deprecated_static_route_vec() = old;
  // One group route is still stored, so a size of 1 with the mask made from 12 bits shows that
  // only the deprecated entry is returned.
  const auto all = c->GetAllStaticRoutes();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].dest_network().netmask_ip4(), "255.240.0.0");
  EXPECT_EQ(GetStaticRoutes(r, 1).size(), 1u);
  // Both places must be emptied: clearing the deprecated list alone would bring the remaining
  // group route back.
  ClearAllStaticRoutes(&r);
  EXPECT_TRUE(c->GetAllStaticRoutes().empty());
}

TEST(StaticRoutesTest, UnusableDestinationsAreSkipped) {
  ClusterConfigProto r;
  auto* zone = r.mutable_network_config()->add_node_group_vec();
  zone->set_name("z");
  RouteConfig any;
  any.mutable_dest_network()->set_ip("0.0.0.0");
  any.mutable_dest_network()->set_netmask_ip4("0.0.0.0");
  *zone->mutable_zone()->add_route_vec() = any;
  *zone->mutable_zone()->add_route_vec() = Route("10.0.0.0", 8);
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err);
  EXPECT_EQ(c->GetStaticRouteContainingIp("10.5.5.5").first->dest_network().ip(), "10.0.0.0");
  EXPECT_TRUE(GetStaticRoutes(r, 7).empty());  // node 7 is in no zone group
}

}  // namespace
}  // namespace velantra::configs::data
