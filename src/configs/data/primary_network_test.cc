#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // the older cluster-wide fields

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"
#include "util/utils/err.h"
#include "util/utils/node_root.h"

namespace velantra::configs::data {
namespace {

// A cluster of nodes 1 (local) and 2, both on bond0 in "intf_group1".
class PrimaryNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::path(::testing::TempDir()) / ("primary_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "home/velantra/data");
    std::ofstream(root_ / "home/velantra/data/node_id.json") << R"({"id": 1})";
    utils::SetNodeRootForTesting(root_.string());
    SetPlatformInterfacesSource([] { return PlatformInterfaces{"bond0", {"bond1"}}; });
    auto* g = r_.add_interface_group_vec();
    g->set_id(1);
    g->set_name("intf_group1");
    auto* pair = g->add_node_interface_pairs();
    pair->set_interface_name("bond0");
    for (int64_t id : {1, 2}) {
      pair->add_node_id_vec(id);
      auto* node = r_.add_node_vec();
      node->set_id(id);
      auto* primary = node->add_node_interface_vec();
      primary->set_interface_name("bond0");
      primary->set_interface_role(ClusterConfigProto::kInterfaceRolePrimary);
      auto* ip = primary->add_ip_config_vec();
      ip->set_ip("10.0.0." + std::to_string(id));
      ip->set_gateway("10.0.0.254");
      ip->mutable_subnet()->set_ip("10.0.0.0");
      ip->mutable_subnet()->set_netmask_ip4("255.255.255.0");
      auto* secondary = node->add_node_interface_vec();
      secondary->set_interface_name("bond1");
      secondary->add_ip_config_vec()->set_ip("10.1.0." + std::to_string(id));
    }
  }
  void TearDown() override {
    SetPlatformInterfacesSource(nullptr);
    utils::SetNodeRootForTesting("");
    std::filesystem::remove_all(root_);
  }
  ClusterConfig& Wrap() {
    auto [c, err] = NewClusterConfig(&r_, 1);
    EXPECT_FALSE(err);
    c_ = std::move(c);
    return *c_;
  }
  std::filesystem::path root_;
  ClusterConfigProto r_;
  ClusterConfigPtr c_;
};

TEST_F(PrimaryNetworkTest, ThreeLayers) {
  ClusterConfig& c = Wrap();
  // The node's own interface.
  EXPECT_EQ(c.GetPrimaryInterfaceSubnet(true)->netmask_ip4(), "255.255.255.0");
  EXPECT_EQ(c.GetPrimaryInterfaceGateway(), "10.0.0.254");
  EXPECT_EQ(c.GetSecondaryInterfaceIp(&r_.node_vec(1)), "10.1.0.2");
  EXPECT_EQ(c.GetLocalPrimaryInterfaceGroup()->name(), "intf_group1");
  EXPECT_EQ(c.GetAllPrimaryInterfaceGroups().size(), 1u);
  // A zone group takes precedence, as a copy.
  auto* zone = r_.mutable_network_config()->add_node_group_vec();
  zone->set_name("zone1");
  zone->add_node_ids(1);
  zone->mutable_zone()->mutable_primary_subnet()->set_ip("192.168.0.0");
  zone->mutable_zone()->mutable_primary_subnet()->set_netmask_bits(16);
  auto subnet = c.GetPrimaryInterfaceSubnet(true);
  EXPECT_EQ(subnet->ip(), "192.168.0.0");
  subnet->set_ip("changed");
  EXPECT_EQ(zone->zone().primary_subnet().ip(), "192.168.0.0");
  EXPECT_EQ(c.GetPrimaryInterfaceGateway(), "");  // the zone's (empty) gateway
  // The older cluster-wide fields win over both.
  r_.mutable_deprecated_subnet()->set_ip("172.16.0.0");
  r_.set_deprecated_gateway("172.16.0.1");
  EXPECT_EQ(c.GetPrimaryInterfaceSubnet(true)->ip(), "172.16.0.0");
  EXPECT_EQ(c.GetSecondaryInterfaceSubnet(true)->ip(), "172.16.0.0");
  EXPECT_EQ(c.GetSecondaryInterfaceGateway(), "172.16.0.1");
}

TEST_F(PrimaryNetworkTest, FamiliesGatewaysAndDns) {
  ClusterConfig& c = Wrap();
  struct Pref {
    bool set;
    ClusterConfigProto::IpAddressFamily family;
    bool v6;
  };
  for (const Pref& p : {Pref{false, ClusterConfigProto::IPv4, false}, Pref{true, ClusterConfigProto::IPv4, false},
                        Pref{true, ClusterConfigProto::IPv6, true}, Pref{true, ClusterConfigProto::Unknown, true}}) {
    if (p.set) {
      r_.set_ip_preference(p.family);
    } else {
      r_.clear_ip_preference();
    }
    EXPECT_EQ(c.IsClusterPreferenceV6(), p.v6);
  }
  r_.set_ip_preference(ClusterConfigProto::IPv6);
  EXPECT_EQ(c.GetPrimaryInterfaceSubnet(false), nullptr);  // the interface has no IPv6 entry
  r_.clear_ip_preference();

  c.SetPrimaryInterfaceGateway("10.0.0.253", "no such group");
  EXPECT_EQ(r_.node_vec(1).node_interface_vec(0).ip_config_vec(0).gateway(), "10.0.0.253");

  EXPECT_TRUE(c.GetDnsServers(1).empty());  // logs: nothing answers
  auto* dns = r_.mutable_network_config()->add_node_group_vec();
  dns->set_type(kDns);
  dns->add_node_ids(1);
  dns->mutable_dns()->add_dns_server_vec("8.8.8.8");
  EXPECT_EQ(c.GetLocalNodeDnsServers(), std::vector<std::string>{"8.8.8.8"});
  c.UpdateLocalNodeDnsServers({"1.1.1.1"});
  EXPECT_EQ(c.GetDnsServers(1), std::vector<std::string>{"1.1.1.1"});
  r_.add_deprecated_dns_server_vec("9.9.9.9");
  EXPECT_EQ(c.GetDnsServers(2), std::vector<std::string>{"9.9.9.9"});
}

TEST_F(PrimaryNetworkTest, MasksModelsAndArrays) {
  ClusterConfigProto::Subnet s;
  EXPECT_EQ(GetSubnetMaskBits(nullptr), 0);
  s.set_netmask_ip4("255.255.255.0");
  EXPECT_EQ(GetSubnetMaskBits(&s), 24);
  s.set_netmask_ip4("255.255.255.255");
  EXPECT_EQ(GetSubnetMaskBits(&s), 32);
  s.set_netmask_ip4("255.0.255.0");
  EXPECT_EQ(GetSubnetMaskBits(&s), 0);
  s.set_netmask_bits(20);
  EXPECT_EQ(GetSubnetMaskBits(&s), 20);

  ClusterConfig& c = Wrap();
  EXPECT_FALSE(c.IsClusterOfListedModelFamily());
  for (auto& n : *r_.mutable_node_vec()) n.set_product_model(static_cast<ClusterConfigProto::ProductModel>(44));
  EXPECT_TRUE(c.IsClusterOfListedModelFamily());

  auto* ok = r_.add_flash_blade_registration_vec();
  ok->set_management_address("fb1");
  ok->set_api_token("t");
  r_.add_flash_blade_registration_vec()->set_management_address("fb2");
  EXPECT_EQ(c.GetRegisteredFlashBladeInfo().size(), 1u);

  SetPlatformInterfacesSource([] { return PlatformInterfaces{"bond0", {}}; });
  r_.clear_deprecated_subnet();
  EXPECT_EQ(c.GetSecondaryInterfaceGateway(), "");
  EXPECT_THROW(c.GetSecondaryInterfaceSubnet(true), utils::FatalStop);
}

}  // namespace
}  // namespace velantra::configs::data
