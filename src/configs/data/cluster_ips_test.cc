#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"

namespace velantra::configs::data {
namespace {

using Subnet = ClusterConfigProto::Subnet;

Subnet Net(const char* ip, int bits) {
  Subnet s;
  s.set_ip(ip);
  s.set_netmask_bits(bits);
  return s;
}

class ClusterIpsTest : public ::testing::Test {
 protected:
  ClusterIpsTest() {
    for (int id : {1, 2}) {
      auto* node = r_.add_node_vec();
      node->set_id(id);
      node->set_ip(id == 1 ? "10.0.0.1" : "0.0.0.0");
      node->set_ipmi_ip("10.9.0." + std::to_string(id));
      auto* primary = node->add_node_interface_vec();
      primary->set_interface_name("eth0");
      auto* v4 = primary->add_ip_config_vec();
      v4->set_ip("10.0.0." + std::to_string(10 + id));
      *v4->mutable_subnet() = Net("10.0.0.0", 24);
      primary->add_ip_config_vec()->set_ip("fd00::" + std::to_string(id));
      auto* other = node->add_node_interface_vec();
      other->set_interface_name("bond1");
      other->add_ip_config_vec()->set_ip("10.1.0." + std::to_string(id));
      node->add_node_interface_vec()->set_interface_name("lo");
      node->mutable_node_interface_vec(2)->add_ip_config_vec()->set_ip("127.0.0.1");
    }
    *r_.add_cluster_subnet_vec() = Net("10.0.0.0", 24);
    r_.mutable_cluster_subnet_vec(0)->set_component(Subnet::kavix);
    auto* vlan = r_.add_cluster_network_vec();
    vlan->set_vlan_tag(10);
    vlan->set_interface_group("intf_group1.10");
    vlan->add_ip_vec("10.10.0.1");
    *vlan->add_subnet_vec() = Net("10.0.0.0", 24);
    auto* partition = r_.add_cluster_partition_vec();
    partition->set_id(1);
    partition->add_virtual_ip_vec("10.0.0.100");
  }
  ClusterConfig& Wrap() {
    auto [c, err] = NewClusterConfig(&r_, 1);
    EXPECT_FALSE(err);
    c_ = std::move(c);
    return *c_;
  }
  ClusterConfigProto r_;
  ClusterConfigPtr c_;
};

TEST_F(ClusterIpsTest, Addresses) {
  ClusterConfig& c = Wrap();
  EXPECT_EQ(c.GetClusterIps(KIncludeNodeIps), std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(c.GetClusterIps(KIncludeIpmiIps), std::vector<std::string>{"10.9.0.1"});
  EXPECT_EQ(c.GetAllIpmiIps(), (std::vector<std::string>{"10.9.0.1", "10.9.0.2"}));
  EXPECT_EQ(c.GetClusterIps(KIncludePrimaryInterfaceIps), (std::vector<std::string>{"10.0.0.11", "10.0.0.12"}));
  r_.set_ip_preference(ClusterConfigProto::Unknown);
  EXPECT_EQ(c.GetClusterIps(KIncludePrimaryInterfaceIps), (std::vector<std::string>{"fd00::1", "fd00::2"}));
  r_.clear_ip_preference();
  EXPECT_EQ(c.GetAllClusterIps(),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.11", "10.1.0.1", "10.9.0.1", "10.0.0.12", "10.1.0.2",
                                      "10.10.0.1"}));
  EXPECT_EQ(c.GetVipsByInterface("eth0"), std::vector<std::string>{"10.0.0.100"});
  EXPECT_EQ(c.GetVipsByInterface("intf_group1"), std::vector<std::string>{"10.10.0.1"});
  EXPECT_EQ(c.GetVipsFromAllPartitions(), std::vector<std::string>{"10.0.0.100"});
  EXPECT_EQ(c.GetSubnetIdxForComponent(Subnet::kavix), 0);
  EXPECT_EQ(c.GetSubnetIdxForComponent(Subnet::calvix), -1);
}

TEST_F(ClusterIpsTest, Subnets) {
  ClusterConfig& c = Wrap();
  // The cluster list, two nodes' eth0 and the VLAN: no de-duplication.
  EXPECT_EQ(c.GetAllSubnets(std::nullopt, false, std::nullopt, true).size(), 4u);
  EXPECT_EQ(c.GetAllSubnets(std::nullopt, false, "eth0", true).size(), 2u);
  // The VLAN's subnet excluded, and every entry of the same address and length.
  EXPECT_TRUE(c.GetAllSubnets("intf_group1.10", false, std::nullopt, true).empty());
  r_.mutable_cluster_subnet_vec(0)->set_netmask_bits(16);
  EXPECT_EQ(c.GetAllSubnets("intf_group1.10", false, std::nullopt, true).size(), 1u);
  r_.mutable_ipmi_config()->mutable_subnet()->set_ip("10.9.0.0");
  EXPECT_EQ(c.GetAllSubnets(std::nullopt, true, "eth0", false).size(), 2u);
}

}  // namespace
}  // namespace velantra::configs::data
