/*
 * Checks the group functions first directly on a small record and then through the ClusterConfig
 * wrapper. Record() builds the shared starting point, and each test adds the networks, node groups
 * or nodes it needs. The removal steps depend on their order, because each one works on what the
 * previous one left.
 */
#include "configs/data/groups.h"

#include <gtest/gtest.h>

#include "configs/data/cluster_config.h"
#include "util/utils/err.h"

namespace velantra::configs::data {
namespace {

using Map = std::map<std::string, std::string>;

// Holds three groups in a fixed order that the tests index by position: an unnamed one with id 7,
// intf_group1 with id 1 and solo with id 2.
ClusterConfigProto Record() {
  ClusterConfigProto r;
  auto* unnamed = r.add_interface_group_vec();
  // Being first and without a name, this group is the answer to lookups that pass an empty name.
  unnamed->set_id(7);
  auto* g1 = r.add_interface_group_vec();
  g1->set_id(1);
  g1->set_name("intf_group1");
  g1->mutable_networkparams()->set_mtu(9000);
  g1->mutable_networkparams()->mutable_bonding_opts()->set_mode(ClusterConfigProto::k802_3ad);
  auto* model = g1->add_model_interface_vec();
  model->set_product_model(static_cast<ClusterConfigProto::ProductModel>(5));
  model->set_interface_name("bond0");
  auto* pair = g1->add_node_interface_pairs();
  pair->add_node_id_vec(1);
  pair->add_node_id_vec(2);
  // Node 1 is listed twice, so RemovingANode can see that one removal takes out a single entry and
  // leaves 2 and 1.
  pair->add_node_id_vec(1);
  pair->set_interface_name("bond0");
  auto* g2 = r.add_interface_group_vec();
  g2->set_id(2);
  g2->set_name("solo");
  // The mutable accessor makes the parameters present but empty, which separates an MTU of 0 from
  // the 1500 given when they are absent.
  g2->mutable_networkparams();
  auto* solo = g2->add_node_interface_pairs();
  solo->add_node_id_vec(3);
  solo->set_interface_name("eth3");
  return r;
}

TEST(InterfaceGroupsTest, Lookups) {
  ClusterConfigProto r = Record();
  EXPECT_EQ(GetInterfaceGroup(&r, -1, "solo")->id(), 2);
  EXPECT_EQ(GetInterfaceGroup(&r, 2, "")->id(), 7);  // the unnamed group matches the empty name first
  EXPECT_EQ(GetInterfaceGroup(nullptr, 1, ""), nullptr);
  EXPECT_EQ(GetInterfaceGroupFromNodeIface(&r, 2, "bond0")->name(), "intf_group1");
  EXPECT_EQ(GetInterfaceGroupFromNodeIface(&r, 2, "eth3"), nullptr);
  // Id 0 belongs to no group in the record, so the name decides, after its VLAN suffix has been
  // cut off.
  EXPECT_EQ(GetInterfaceGroupMtu(&r, 0, "intf_group1.100"), 9000);
  EXPECT_EQ(GetInterfaceGroupMtu(&r, 0, "solo"), 0);
  EXPECT_EQ(GetInterfaceGroupMtu(&r, 0, "nosuch"), 1500);
  // The bonding lookup keeps the suffix, so this name matches no group and the fallback is
  // returned; the next line finds the group by its plain name.
  EXPECT_EQ(GetInterfaceGroupBondingMode(&r, 99, "intf_group1.100"), ClusterConfigProto::kActiveBackup);
  EXPECT_EQ(GetInterfaceGroupBondingMode(&r, 99, "intf_group1"), ClusterConfigProto::k802_3ad);
  // The three calls walk the fallback chain: the pair of node 2, then the entry of model 5 for the
  // unlisted node 9, then nothing for model 6.
  EXPECT_EQ(GetInterfaceGroupNodeInterfaceName(r, 1, 2, 0), "bond0");
  EXPECT_EQ(GetInterfaceGroupNodeInterfaceName(r, 1, 9, 5), "bond0");
  EXPECT_EQ(GetInterfaceGroupNodeInterfaceName(r, 1, 9, 6), "");
}

TEST(InterfaceGroupsTest, InterfaceTables) {
  ClusterConfigProto r = Record();
  // The model table holds VLAN entries only, so it stays empty until a cluster network is added,
  // while the node table already has its plain groups.
  EXPECT_TRUE(GetInterfaceGroupToInterfaceMap(r).empty());
  EXPECT_EQ(GetNodeInterfaceGroupToInterfaceMap(r)[1], (Map{{"intf_group1", "bond0"}}));
  r.add_cluster_network_vec()->set_interface_group("intf_group1.100");
  EXPECT_EQ(GetInterfaceGroupToInterfaceMap(r)[5], (Map{{"intf_group1.100", "bond0.100"}}));
  auto by_node = GetNodeInterfaceGroupToInterfaceMap(r);
  EXPECT_EQ(by_node[2], (Map{{"intf_group1", "bond0"}, {"intf_group1.100", "bond0.100"}}));
  // Node 3 is not in intf_group1, so the new VLAN network adds nothing to its table.
  EXPECT_EQ(by_node[3], (Map{{"solo", "eth3"}}));
}

TEST(GroupsTest, RemovingANode) {
  ClusterConfigProto r = Record();
  // Node 3 was the only member of solo, so the group goes and its name is reported. Removing node
  // 1 next empties no group, so no name comes back.
  EXPECT_EQ(RemoveNodeFromInterfaceGroups(&r, 3), std::vector<std::string>{"solo"});
  EXPECT_TRUE(RemoveNodeFromInterfaceGroups(&r, 1).empty());
  const auto& ids = r.interface_group_vec(1).node_interface_pairs(0).node_id_vec();
  EXPECT_EQ(std::vector<int64_t>(ids.begin(), ids.end()), (std::vector<int64_t>{2, 1}));

  // Node 4 is alone in this group and shares the next one, so a single removal shows both
  // outcomes: z is dropped and zone1 keeps node 2.
  auto* only = r.mutable_network_config()->add_node_group_vec();
  only->set_name("z");
  only->set_type(kDns);
  only->add_node_ids(4);
  // The type is left unset and reads as kZone, which the zone lookups below rely on.
  auto* zone = r.mutable_network_config()->add_node_group_vec();
  zone->set_name("zone1");
  zone->set_id(3);
  zone->add_node_ids(2);
  zone->add_node_ids(4);
  // Node 4 is also in z, which comes first; the type is what makes the second group the answer.
  EXPECT_EQ(GetNodeGroupForGivenNode(r, kZone, 4), r.mutable_network_config()->mutable_node_group_vec(1));
  EXPECT_EQ(GetNodeGroups(r, kZone).size(), 1u);
  // Both groups have names here, so the empty name matches neither and id 3 decides.
  EXPECT_EQ(GetNodeGroup(r, "", 3)->name(), "zone1");
  // After the removals above, intf_group1 starts with node 2, and that node's zone is the one
  // returned.
  EXPECT_EQ(GetZoneGroupFromInterfaceGroup(r, "intf_group1")->name(), "zone1");
  RemoveNodeFromNodeGroups(&r, 4);
  ASSERT_EQ(r.network_config().node_group_vec_size(), 1);
  EXPECT_EQ(r.network_config().node_group_vec(0).node_ids_size(), 1);
}

TEST(GroupsTest, WrapperForwardsOverItsRecord) {
  ClusterConfigProto r = Record();
  r.add_cluster_network_vec()->set_interface_group("intf_group1.100");
  auto* zone = r.mutable_network_config()->add_node_group_vec();
  zone->set_name("zone1");
  zone->add_node_ids(1);
  r.add_node_vec()->set_id(1);
  r.mutable_node_vec(0)->set_product_model(static_cast<ClusterConfigProto::ProductModel>(5));
  auto [c, err] = NewClusterConfig(&r, 1);
  ASSERT_FALSE(err) << err.text();

  // Lookups answer with the record's own entries.
  EXPECT_EQ(c->GetInterfaceGroup("solo"), &r.interface_group_vec(2));
  EXPECT_EQ(c->GetInterfaceGroupById(2), &r.interface_group_vec(0));  // unnamed group first
  EXPECT_EQ(c->GetInterfaceGroupFromNodeIface(3, "eth3"), &r.interface_group_vec(2));
  EXPECT_EQ(c->GetInterfaceGroupMtu(0, "intf_group1.100"), 9000);
  EXPECT_EQ(c->GetInterfaceGroupBondingMode(99, "intf_group1"), ClusterConfigProto::k802_3ad);
  EXPECT_EQ(c->GetInterfaceGroupToInterfaceMap(), GetInterfaceGroupToInterfaceMap(r));
  EXPECT_EQ(c->GetNodeInterfaceGroupToInterfaceMap(), GetNodeInterfaceGroupToInterfaceMap(r));
  EXPECT_EQ(c->GetNodeIDProductModelMap().at(1), 5);
  EXPECT_EQ(c->GetNodeGroup("zone1", 99), &r.network_config().node_group_vec(0));
  EXPECT_EQ(c->GetNodeGroups(kZone).size(), 1u);
  EXPECT_EQ(c->GetNodeGroupForGivenNode(kZone, 1), &r.network_config().node_group_vec(0));
  EXPECT_EQ(c->GetZoneGroupFromInterfaceGroup("intf_group1"), &r.network_config().node_group_vec(0));
  EXPECT_EQ(c->GetInterfaceGroupNodeInterfaceName(2, 3, 0), "eth3");

  // Removals change the caller's record.
  EXPECT_EQ(c->RemoveNodeFromInterfaceGroup(3), std::vector<std::string>{"solo"});
  EXPECT_EQ(r.interface_group_vec_size(), 2);
  // Node 1 is the sole member of zone1, so the whole group disappears.
  c->RemoveNodeFromNodeGroup(1);
  EXPECT_EQ(r.network_config().node_group_vec_size(), 0);

  // Without a record lookups find nothing and removals are misuse.
  auto [none, none_err] = NewClusterConfig(static_cast<ClusterConfigProto*>(nullptr), 1);
  // Building a wrapper over a null record is not an error; the difference shows only in the calls
  // that follow.
  ASSERT_FALSE(none_err);
  EXPECT_EQ(none->GetInterfaceGroup(""), nullptr);
  EXPECT_EQ(none->GetInterfaceGroupMtu(0, "x"), 1500);
  EXPECT_TRUE(none->GetNodeInterfaceGroupToInterfaceMap().empty());
  EXPECT_TRUE(none->GetNodeIDProductModelMap().empty());
  EXPECT_EQ(none->GetNodeGroupForGivenNode(kZone, 1), nullptr);
  // The removal needs a record and stops by throwing, unlike the lookups above.
  EXPECT_THROW(none->RemoveNodeFromInterfaceGroup(1), utils::FatalStop);
}

}  // namespace
}  // namespace velantra::configs::data
