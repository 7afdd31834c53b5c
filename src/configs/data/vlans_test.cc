#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <set>

#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"
#include "util/utils/err.h"
#include "util/utils/node_root.h"

namespace velantra::configs::data {
namespace {

using Vlan = ClusterConfigProto::Vlan;

Vlan* AddVlan(ClusterConfigProto& r, const char* group, const char* tenant = nullptr, bool global = false) {
  auto* v = r.add_cluster_network_vec();
  v->set_vlan_tag(10);
  v->set_interface_group(group);
  if (tenant) v->set_tenant_id(tenant);
  v->set_all_tenant_access(global);
  return v;
}

std::set<std::string> Groups(const std::vector<Vlan*>& vlans) {
  std::set<std::string> out;
  for (const Vlan* v : vlans) out.insert(v->interface_group());
  return out;
}

TEST(VlansTest, NamesTenantsAndEdits) {
  ClusterConfigProto r;
  AddVlan(r, "intf_group1.10")->add_ip_vec("10.0.0.1");
  AddVlan(r, "intf_group1.10")->add_ip_vec("10.0.0.2");
  AddVlan(r, "g.t1", "t1/", true);
  AddVlan(r, "g.sub", "t1/sub/");
  AddVlan(r, "g.t2", "t2/");
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err);
  VlansConfig* vlans = c->GetVlans();
  EXPECT_EQ(vlans->GetVlanByName("intf_group1.10")->ip_vec(0), "10.0.0.2");
  EXPECT_EQ(vlans->GetVlanByIp("10.0.0.1"), r.mutable_cluster_network_vec(0));
  EXPECT_EQ(Groups(vlans->GetAllGlobalVlansForTenants()), std::set<std::string>{"g.t1"});
  EXPECT_EQ(vlans->GetAllVlansForTenants().size(), 4u);  // g.t1 twice
  EXPECT_EQ(Groups(vlans->GetAllVlansForTenantHierarchy("t1/")), (std::set<std::string>{"g.t1", "g.sub"}));
  EXPECT_EQ(vlans->GetAllVlansForTenantHierarchy("").size(), 5u);
  EXPECT_EQ(vlans->GetAllVlansForTenant("").size(), 2u);
  EXPECT_EQ(vlans->GetVlanIfaceNameToIpsMap({"10.0.0.1", "x", "10.0.0.1"}).at("intf_group1.10").size(), 2u);

  google::protobuf::RepeatedPtrField<Vlan> last = r.cluster_network_vec();
  EXPECT_TRUE(vlans->DeleteVlan("intf_group1.10"));
  EXPECT_EQ(vlans->GetVlanByName("intf_group1.10")->ip_vec(0), "10.0.0.1");
  EXPECT_FALSE(vlans->DeleteVlan("none"));
  EXPECT_TRUE(vlans->GetDeletedVlans(last).empty());  // the name still exists
  EXPECT_THROW(vlans->UpdateVlanList({}), utils::FatalStop);
  Vlan replacement = *vlans->GetVlanByName("g.t2");
  replacement.set_mtu(9000);
  vlans->UpdateVlan(replacement);
  EXPECT_EQ(vlans->size(), 4);
  c->UpdateVlans(*vlans);
  EXPECT_EQ(r.cluster_network_vec_size(), 4);
  EXPECT_EQ(c->GetVlanByName("g.t2")->mtu(), 9000);

  r.add_cluster_partition_vec()->set_id(3);
  r.mutable_cluster_partition_vec(0)->add_vlan_ip_vec("10.0.0.1");
  r.mutable_cluster_partition_vec(0)->add_vlan_ip_vec("10.0.0.1");
  ASSERT_FALSE(c->BuildIndex());
  EXPECT_EQ(c->GetPartitionsUsingVlan("intf_group1.10"), std::vector<int64_t>{3});

  c->RemoveVlanVecBasedOnIfaceGroups({"g"});
  ASSERT_EQ(r.cluster_network_vec_size(), 1);
  EXPECT_EQ(r.cluster_network_vec(0).interface_group(), "intf_group1.10");
}

TEST(VlansTest, SubnetsGatewaysAndAddresses) {
  Vlan vlan;
  ClusterConfigProto::Subnet v4, v6a, v6b;
  v4.set_ip("10.2.0.0");
  v4.set_netmask_bits(16);
  v6a.set_ip("fd00::");
  v6a.set_netmask_bits(64);
  v6b.set_ip("fd01::");
  v6b.set_netmask_bits(64);
  SetSubnet(&vlan, &v4);
  SetSubnet(&vlan, &v6a);
  SetSubnet(&vlan, &v6b);
  ASSERT_EQ(vlan.subnet_vec_size(), 2);
  EXPECT_EQ(vlan.subnet_vec(1).ip(), "fd01::");
  SetGateway(&vlan, "");
  SetGateway(&vlan, "10.2.0.1");
  SetGateway(&vlan, "10.2.0.254");
  EXPECT_EQ(vlan.gateway_vec_size(), 1);
  EXPECT_EQ(GetGatewayVectorIndex(vlan, true).second.text(), "Gateway not found. Ipv6 true");

  ClusterConfigProto r;
  *AddVlan(r, "old.10")->mutable_subnet() = v4;
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err);
  auto [found, found_err] = c->GetVlans()->GetVlanContainingIp("10.2.3.4");
  ASSERT_FALSE(found_err);
  EXPECT_EQ(found, r.mutable_cluster_network_vec(0));
  EXPECT_EQ(c->GetVlans()->GetVlanContainingIp("300.1.1.1").second.text(), "Invalid IP specified.");

  const Vlan made = VlansConfig::CreateVlanConfigWithClusterVips("h", {"10.0.0.9"}, "10.0.0.1", "10.0.0.0",
                                                                 "255.255.255.0", 24, "intf_group1", 1, 0);
  EXPECT_EQ(made.interface_group(), "intf_group1.0");
  EXPECT_EQ(made.rt_table_id(), 8192);
  EXPECT_EQ(made.subnet_vec(0).netmask_ip4(), "255.255.255.0");
  EXPECT_FALSE(made.subnet_vec(0).has_netmask_bits());
}

TEST(VlansTest, PrimaryVlan) {
  const auto root = std::filesystem::path(::testing::TempDir()) / ("vlans_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "home/velantra/data");
  std::ofstream(root / "home/velantra/data/node_id.json") << R"({"id": 1})";
  utils::SetNodeRootForTesting(root.string());
  ClusterConfigProto r;
  r.add_node_vec()->set_id(1);
  auto* g = r.add_interface_group_vec();
  g->set_id(1);
  g->set_name("intf_group1");
  g->mutable_networkparams()->set_mtu(9000);
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err);
  EXPECT_THROW(c->CreatePrimaryVlanVec("h", {"10.0.0.9"}), utils::FatalStop);  // no node groups
  auto* zone = r.mutable_network_config()->add_node_group_vec();
  zone->add_node_ids(1);
  zone->mutable_zone()->mutable_primary_subnet()->set_ip("10.0.0.0");
  zone->mutable_zone()->mutable_primary_subnet()->set_netmask_ip4("255.255.255.0");
  c->CreatePrimaryVlanVec("h", {"10.0.0.9"});
  ASSERT_EQ(r.cluster_network_vec_size(), 1);
  EXPECT_EQ(r.cluster_network_vec(0).interface_group(), "intf_group1.0");
  EXPECT_EQ(r.cluster_network_vec(0).mtu(), 9000);
  c->CreatePrimaryVlanVec("h", {"10.0.0.9"});  // already there
  EXPECT_EQ(r.cluster_network_vec_size(), 1);
  utils::SetNodeRootForTesting("");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velantra::configs::data
