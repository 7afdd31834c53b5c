/*
 * Exercises the network queries of ClusterConfig against a simulated host, so that no real
 * interface is read. A test fills a FakeHost, installs it into hooks held statically by
 * ClusterConfig, edits a small cluster record and builds a config from it to query. The record
 * supplies the subnets, static addresses and interface groups, while the hooks supply what is live
 * on the host. Since hooks and gflags are shared by the whole process, the fixture resets them
 * after each test. A changed FakeHost has to be installed again before a query sees the change.
 */
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/net/net_utils.h"

DECLARE_bool(cluster_config_use_actual_ip_in_unit_test_mode);
DECLARE_bool(config_skip_primary_interface_check);

namespace velantra::configs {
namespace {

using net::Ip4Address;
using net::Ip6Address;
using net::NetInterfaceInfo;

// A host of named interfaces, each with one IPv4 and some IPv6 addresses.
struct FakeHost {
  struct Iface {
    std::string name;
    std::string ip4;  // "" for none
    std::vector<std::string> ip6;
  };
  // Order matters: the address hooks report matches in this order, and ComputeLocalIp takes the
  // first one it may use.
  std::vector<Iface> ifaces;
  std::string non_vip_ip = "10.1.0.9";
  bool in_reset = false;
  std::string primary = "bond0";  // what the node helper names

  // The closures capture copies of the fields, never the FakeHost itself. A temporary can
  // therefore install itself and go away, and later edits to the fields do nothing until Install
  // runs again.
  void Install() const {
    ClusterConfig::HostNetwork host;
    auto ifaces_copy = ifaces;
    host.interface_map = [ifaces_copy] {
      auto map = std::make_shared<NetInterfaceInfo::InterfaceMap>();
      for (const auto& i : ifaces_copy) {
        auto iface = std::make_shared<NetInterfaceInfo::Interface>();
        if (!i.ip4.empty()) iface->ip4_address = Ip4Address(i.ip4);
        for (const auto& ip : i.ip6) iface->ip6_addresses.emplace_back(Ip6Address(ip), 64);
        (*map)[i.name] = iface;
      }
      return std::shared_ptr<const NetInterfaceInfo::InterfaceMap>(map);
    };
    host.live_ip4_addresses = [ifaces_copy](const std::string& subnet, const std::string& mask,
                                            bool) {
      std::vector<Ip4Address> out;
      for (const auto& i : ifaces_copy) {
        if (!i.ip4.empty() && net::IsIpBelongsToSubnet(i.ip4, subnet, mask)) {
          out.emplace_back(i.ip4);
        }
      }
      return out;
    };
    host.live_ip6_addresses = [ifaces_copy](const std::string& subnet, int bits) {
      std::vector<Ip6Address> out;
      for (const auto& i : ifaces_copy) {
        for (const auto& ip : i.ip6) {
          if (net::IsIpBelongsToSubnet(ip, subnet, "", bits)) out.emplace_back(ip);
        }
      }
      return out;
    };
    host.non_vip_ip_address = [ip = non_vip_ip] { return ip; };
    // The hook asks the opposite question to the field, hence the negation.
    host.network_not_in_reset = [reset = in_reset] { return !reset; };
    host.running_as_system_service_container = [] { return false; };
    // The identity mapping keeps interface names as the test wrote them, so they match the keys of
    // the interface map.
    host.primary_interface_name = [](const std::string& name) { return name; };
    ClusterConfig::SetHostNetworkForTesting(std::move(host));
    // The primary's name comes through a hook of its own, so TearDown has to clear two hooks and
    // not just the host.
    ClusterConfig::SetPrimaryInterfaceNameSourceForTesting([p = primary] { return p; });
  }
};

class ClusterConfigNetworkTest : public ::testing::Test {
 protected:
  // Runs after failed assertions too. Without it, a fake host or a flag set by one test would
  // decide the results of the next one in the same process.
  void TearDown() override {
    ClusterConfig::SetHostNetworkForTesting({});
    ClusterConfig::SetPrimaryInterfaceNameSourceForTesting(nullptr);
    FLAGS_cluster_config_use_actual_ip_in_unit_test_mode = false;
    FLAGS_config_skip_primary_interface_check = false;
  }
};

// Adds an interface to the node and returns a pointer that the node owns. An empty ip leaves out
// the whole IP config, so the interface then has neither a static address nor a subnet.
ClusterConfigProto::NetworkInterface* AddIface(ClusterConfigProto::Node* node,
                                               const std::string& name, const std::string& ip,
                                               bool primary = false) {
  auto* iface = node->add_node_interface_vec();
  iface->set_interface_name(name);
  if (primary) iface->set_interface_role(ClusterConfigProto::kInterfaceRolePrimary);
  if (!ip.empty()) {
    auto* ip_config = iface->add_ip_config_vec();
    ip_config->set_ip(ip);
    ip_config->mutable_subnet()->set_ip(ip);
    ip_config->mutable_subnet()->set_netmask_bits(24);
  }
  return iface;
}

// A record of nodes 1 and 2 outside test mode, so the local node is not
// known and the primary interface comes from the node helper.
ClusterConfigProto NetworkRecord(bool v6) {
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(2);
  for (int64_t id : {1, 2}) {
    auto* node = proto.add_node_vec();
    node->set_id(id);
    node->set_node_incarnation_id(1);
    node->set_ip(v6 ? "fd00::" + std::to_string(id) : "10.1.0." + std::to_string(id));
  }
  auto* subnet = proto.mutable_deprecated_subnet();
  if (v6) {
    proto.set_ip_preference(ClusterConfigProto::IPv6);
    subnet->set_ip("fd00::");
    // The IPv6 record gives its mask as a bit count and the IPv4 one as dotted text, so both ways
    // of stating a mask get used.
    subnet->set_netmask_bits(64);
  } else {
    subnet->set_ip("10.1.0.0");
    subnet->set_netmask_ip4("255.255.255.0");
  }
  return proto;
}

// The config gets its own copy of the record. Tests can go on editing their proto and build again
// without changing a config made earlier.
std::shared_ptr<const ClusterConfig> Build(const ClusterConfigProto& proto) {
  return std::make_shared<const ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(proto), 1);
}

TEST_F(ClusterConfigNetworkTest, ComputeLocalIpOverAddressTables) {
  struct Case {
    const char* name;
    bool v6;
    std::vector<FakeHost::Iface> ifaces;
    std::function<void(ClusterConfigProto*)> edit;
    bool match_primary;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"first address in the subnet", false,
       {{"eth9", "192.168.5.5", {}}, {"bond0", "10.1.0.5", {}}}, nullptr, false,
       "::ffff:10.1.0.5"},
      {"a partition VIP live on the host is never chosen", false,
       {{"bond0:1", "10.1.0.100", {}}, {"bond0", "10.1.0.5", {}}},
       [](auto* p) { p->add_cluster_partition_vec()->add_virtual_ip_vec("10.1.0.100"); }, false,
       "::ffff:10.1.0.5"},
      {"another interface's static address is excluded", false,
       {{"bond1", "10.1.0.7", {}}, {"bond0", "10.1.0.5", {}}},
       [](auto* p) { AddIface(p->mutable_node_vec(1), "bond1", "10.1.0.7"); }, false,
       "::ffff:10.1.0.5"},
      {"a static address on the primary's name is not excluded", false,
       {{"bond0", "10.1.0.5", {}}},
       [](auto* p) { AddIface(p->mutable_node_vec(1), "bond0", "10.1.0.5"); }, false,
       "::ffff:10.1.0.5"},
      {"only the primary interface's address with the match", false,
       {{"eth1", "10.1.0.3", {}}, {"bond0", "10.1.0.5", {}}}, nullptr, true, "::ffff:10.1.0.5"},
      {"IPv4-mapped subnet text", false, {{"bond0", "10.1.0.5", {}}},
       [](auto* p) { p->mutable_deprecated_subnet()->set_ip("::ffff:10.1.0.0"); }, false,
       "::ffff:10.1.0.5"},
      {"IPv6 subnet under IPv4 preference finds nothing", false,
       {{"bond0", "10.1.0.5", {"fd00::5"}}},
       [](auto* p) {
         // Only the subnet turns to IPv6; the record's IP preference stays unset. The live fd00::5
         // lies inside fd00::/64, yet the expected result is ::, as the preference picks the
         // address family to search.
         p->mutable_deprecated_subnet()->set_ip("fd00::");
         p->mutable_deprecated_subnet()->clear_netmask_ip4();
         p->mutable_deprecated_subnet()->set_netmask_bits(64);
       },
       false, "::"},
      {"IPv6 preference", true, {{"eth1", "", {"fe80::1", "fd01::1"}}, {"bond0", "", {"fd00::5"}}},
       nullptr, false, "fd00::5"},
      {"IPv6 with the primary match", true,
       {{"eth1", "", {"fd00::3"}}, {"bond0", "", {"fd00::5"}}}, nullptr, true, "fd00::5"},
      {"nothing live in the subnet", false, {{"bond0", "192.168.0.5", {}}}, nullptr, false, "::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.ifaces = c.ifaces;
    host.Install();
    ClusterConfigProto proto = NetworkRecord(c.v6);
    if (c.edit) c.edit(&proto);
    // The first argument is false so that a failed search returns :: and can be compared. With
    // true the same failure ends the process.
    EXPECT_EQ(Build(proto)->ComputeLocalIp(false, c.match_primary).ToString(), c.expected);
  }
}

TEST_F(ClusterConfigNetworkTest, PrimaryMatchCanBeSkipped) {
  FakeHost host;
  // The only live address is in the subnet but sits on eth1, while the primary is named bond0. The
  // match therefore rejects it.
  host.ifaces = {{"eth1", "10.1.0.3", {}}};
  host.Install();
  auto config = Build(NetworkRecord(false));
  EXPECT_EQ(config->ComputeLocalIp(false, true).ToString(), "::");
  // The config built above is reused, which shows that the flag is read on each call and not when
  // the config is built.
  FLAGS_config_skip_primary_interface_check = true;
  EXPECT_EQ(config->ComputeLocalIp(false, true).ToString(), "::ffff:10.1.0.3");
  // The death statement runs in a child process, so the flag it clears stays set in the parent
  // until TearDown.
  EXPECT_DEATH(
      {
        FLAGS_config_skip_primary_interface_check = false;
        config->ComputeLocalIp(true, true);
      },
      "Unable to find a suitable local IP address");
}

TEST_F(ClusterConfigNetworkTest, ResetStateAndTestModePaths) {
  FakeHost host;
  host.ifaces = {{"bond0", "10.1.0.5", {}}};
  host.in_reset = true;
  host.Install();
  // Has to exist before the query, since it must be listening when the line is logged.
  LogCapture log;
  EXPECT_EQ(Build(NetworkRecord(false))->ComputeLocalIp(false, false).ToString(),
            "::ffff:10.1.0.9");
  EXPECT_TRUE(log.Logged(google::GLOG_INFO, "ComputeLocalIp in reset state ::ffff:10.1.0.9"));

  host.in_reset = false;
  host.Install();
  ClusterConfigProto proto = NetworkRecord(false);
  proto.clear_deprecated_subnet();
  proto.set_test_mode(true);
  // Test mode answers with loopback and ignores the host. With the flag set below, it takes the
  // non-VIP address instead.
  EXPECT_EQ(Build(proto)->ComputeLocalIp(false, false).ToString(), "::ffff:127.0.0.1");
  FLAGS_cluster_config_use_actual_ip_in_unit_test_mode = true;
  EXPECT_EQ(Build(proto)->ComputeLocalIp(false, false).ToString(), "::ffff:10.1.0.9");

  // No subnet outside test mode: the primary interface's own address.
  proto.set_test_mode(false);
  EXPECT_EQ(Build(proto)->ComputeLocalIp(false, false).ToString(), "::ffff:10.1.0.5");
  // With no interfaces at all, even the primary's own address can't be found. The outcome then
  // depends on the first argument: :: for false, death for true.
  host.ifaces.clear();
  host.Install();
  EXPECT_EQ(Build(proto)->ComputeLocalIp(false, false).ToString(), "::");
  EXPECT_DEATH(Build(proto)->ComputeLocalIp(true, false),
               "Unable to find a suitable local IP address ");
}

// In test mode the local node is known to be node 1, so the primary interface comes from its
// record and not from the name source, which says bond0 throughout.
TEST_F(ClusterConfigNetworkTest, PrimaryInterfaceIpFollowsEachConfiguration) {
  FakeHost host;
  host.ifaces = {{"bond0", "10.1.0.5", {"fd00::5"}}, {"bond0.10", "10.2.0.5", {}}};
  host.Install();
  ClusterConfigProto proto = NetworkRecord(false);
  proto.set_test_mode(true);
  AddIface(proto.mutable_node_vec(0), "bond0", "10.1.0.5", true);
  auto first = Build(proto);
  // True asks for the IPv4 address and false for the IPv6 one.
  EXPECT_EQ(first->GetPrimaryInterfaceIp(true).ToString(), "::ffff:10.1.0.5");
  EXPECT_EQ(first->GetPrimaryInterfaceIp(false).ToString(), "fd00::5");
  proto.mutable_node_vec(0)->mutable_node_interface_vec(0)->set_interface_name("bond0.10");
  auto second = Build(proto);
  EXPECT_EQ(second->primary_iface_name(), "bond0");
  EXPECT_EQ(second->primary_iface_vlan_id(), 10);
  EXPECT_EQ(second->GetPrimaryInterfaceIp(true).ToString(), "::ffff:10.2.0.5");
  // An interface without an IPv4 address still counts as found.
  host.ifaces = {{"bond0.10", "", {}}};
  host.Install();
  // The same config sees the newly installed host, so the address isn't remembered from the call
  // above. An absent IPv4 address reads as mapped zeros, an absent IPv6 one as ::.
  EXPECT_EQ(second->GetPrimaryInterfaceIp(true).ToString(), "::ffff:0.0.0.0");
  EXPECT_EQ(second->GetPrimaryInterfaceIp(false).ToString(), "::");
}

// Sets up three sources of the subnet at once and removes them in order of precedence: deprecated
// subnet, zone of a node group, then the primary interface. The host has no interfaces, so the
// answers come from the record.
TEST_F(ClusterConfigNetworkTest, PrimarySubnetSources) {
  FakeHost().Install();
  ClusterConfigProto proto = NetworkRecord(false);
  proto.set_test_mode(true);
  AddIface(proto.mutable_node_vec(0), "bond0", "10.3.0.1", true);
  auto* group = proto.mutable_network_config()->add_node_group_vec();
  group->set_type(kZone);
  // Node 2 only, so at first the group is not a zone of local node 1. Adding node 1 further down
  // makes the same group count.
  group->add_node_ids(2);
  group->mutable_zone()->mutable_primary_subnet()->set_ip("10.4.0.0");
  // The deprecated subnet wins over node groups and interfaces.
  EXPECT_EQ(Build(proto)->GetPrimaryInterfaceSubnet().ip(), "10.1.0.0");
  proto.clear_deprecated_subnet();
  // Node groups, none a zone of the local node: unset, interfaces unread.
  const auto unset = Build(proto)->GetPrimaryInterfaceSubnet();
  // The unset answer is an explicit :: with 0 bits, not an empty message, so callers find a mask
  // length present.
  EXPECT_EQ(unset.ip(), "::");
  EXPECT_TRUE(unset.has_netmask_bits());
  EXPECT_EQ(unset.netmask_bits(), 0);
  group->add_node_ids(1);
  group->mutable_zone()->mutable_primary_subnet()->set_netmask_bits(16);
  const auto zone = Build(proto)->GetPrimaryInterfaceSubnet();
  EXPECT_EQ(zone.ip(), "10.4.0.0");
  EXPECT_EQ(zone.netmask_bits(), 16);
  EXPECT_FALSE(zone.has_netmask_ip4());
  // Takes the group with it, so the group pointer must not be used from here on.
  proto.clear_network_config();
  EXPECT_EQ(Build(proto)->GetPrimaryInterfaceSubnet().ip(), "10.3.0.1");
  EXPECT_EQ(Build(proto)->GetStaticIpOnNodeInterface("bond0", 1, false), "10.3.0.1");
  EXPECT_EQ(Build(proto)->GetStaticIpOnNodeInterface("bond0", 1, true), "");
}

TEST_F(ClusterConfigNetworkTest, SubnetHelpersAndClusterAddresses) {
  ClusterConfigProto::Subnet subnet;
  subnet.set_ip("10.0.0.0");
  subnet.set_netmask_bits(-1);
  subnet.set_netmask_ip4("255.255.255.0");
  EXPECT_EQ(ClusterConfig::GetSubnetBits(subnet), 24);
  subnet.set_netmask_bits(20);
  EXPECT_EQ(ClusterConfig::GetSubnetBits(subnet), 20);
  // This message has neither a bit count nor a mask, so there is nothing to derive a length from
  // and the check ends the process.
  configs::Subnet zone_subnet;
  EXPECT_DEATH(ClusterConfig::GetSubnetBits(zone_subnet), "subnet.has_netmask_ip4\\(\\) ");

  auto proto = std::make_shared<ClusterConfigProto>(NetworkRecord(false));
  ClusterConfig::SetPrimaryInterfaceSubnet(proto, "10.9.0.0", "", 16);
  EXPECT_EQ(proto->deprecated_subnet().ip(), "10.9.0.0");
  EXPECT_EQ(proto->deprecated_subnet().netmask_bits(), 16);
  EXPECT_EQ(proto->deprecated_subnet().netmask_ip4(), "255.255.255.0");  // left in place
  proto->clear_deprecated_subnet();
  // Only an existing deprecated subnet is updated; the call doesn't create one.
  ClusterConfig::SetPrimaryInterfaceSubnet(proto, "10.9.0.0", "255.0.0.0", 0);
  EXPECT_FALSE(proto->has_deprecated_subnet());

  ClusterConfigProto record = NetworkRecord(false);
  record.set_test_mode(true);
  record.add_cluster_subnet_vec()->set_ip("10.8.0.0");
  // The second entry, hence index 1. The first has no component set and must not match, and a
  // component that no entry names gives -1.
  auto* apps = record.add_cluster_subnet_vec();
  apps->set_ip("10.7.0.0");
  apps->set_component(ClusterConfigProto::Subnet::calvix);
  record.mutable_calvix_config()->set_kubernetes_cluster_system_services_ip_range("10.96.0.0/12");
  record.mutable_calvix_config()->set_apps_mode(ClusterConfigProto::CalvixConfig::kBareMetal);
  record.add_node_vec()->set_id(3);
  record.mutable_node_vec(2)->set_node_incarnation_id(1);
  record.mutable_node_vec(2)->set_product_model(static_cast<ClusterConfigProto::ProductModel>(58));
  record.mutable_node_vec(2)->set_ip("10.1.0.3");
  auto config = Build(record);
  EXPECT_EQ(config->GetSubnetIdxForComponent(ClusterConfigProto::Subnet::calvix), 1);
  EXPECT_EQ(config->GetSubnetIdxForComponent(ClusterConfigProto::Subnet::kavix), -1);
  EXPECT_TRUE(config->IsClusterIpAddress("10.1.0.1"));
  EXPECT_FALSE(config->IsClusterIpAddress("10.2.0.1"));
  // Asserted first, because the next check would fail for a misleading reason if the range had not
  // been picked up.
  ASSERT_EQ(config->calvix_system_services_ip_range(), "10.96.0.0/12");
  EXPECT_TRUE(config->IsClusterIpAddress("10.100.1.1"));  // in the apps range only
  EXPECT_EQ(config->GetClusterIpAddresses(false).size(), 3u);
  EXPECT_EQ(config->GetClusterIpAddresses(true).size(), 2u);  // the app node left out
}

TEST_F(ClusterConfigNetworkTest, InterfaceGroups) {
  ClusterConfigProto proto = NetworkRecord(false);
  proto.mutable_node_vec(0)->set_product_model(static_cast<ClusterConfigProto::ProductModel>(7));
  auto* primary = AddIface(proto.mutable_node_vec(0), "bond0", "", true);
  // Group membership is recorded in two ways, by ids on a node's interfaces as here and by pairs
  // in the group below. The queries differ in which one they use.
  primary->add_interface_group_id_vec(1);
  AddIface(proto.mutable_node_vec(1), "eth4", "", true)->add_interface_group_id_vec(1);
  auto* g1 = proto.add_interface_group_vec();
  g1->set_id(1);
  g1->set_name("intf_group1");
  auto* tuple = g1->add_model_interface_vec();
  tuple->set_product_model(static_cast<ClusterConfigProto::ProductModel>(7));
  tuple->set_interface_name("ens1");
  // Both pairs list both nodes, so only the order of the pairs can decide between eth4 and eth5.
  for (const char* name : {"eth4", "eth5"}) {
    auto* pair = g1->add_node_interface_pairs();
    pair->add_node_id_vec(1);
    pair->add_node_id_vec(2);
    pair->set_interface_name(name);
  }
  auto* lo = proto.add_interface_group_vec();
  lo->set_id(3);
  lo->set_name("loop");
  lo->set_group_type(ClusterConfigProto::kInterfaceGroupTypeLoopback);
  // The pair names no interface; the loopback type alone yields lo.
  lo->add_node_interface_pairs()->add_node_id_vec(2);
  auto config = Build(proto);

  struct Case {
    const char* group;
    int64_t node;
    bool fallback;
    const char* expected;
  };
  // The fallback turns the number in the name into a bond one lower: intf_group2 gives bond1, and
  // intf_group1 on unknown node 9 gives bond0. Without it, an unknown name comes back unchanged.
  const Case cases[] = {
      {"intf_group1", 1, true, "ens1"},  // the model tuple wins over the pairs
      {"intf_group1", 2, true, "eth5"},  // the last pair listing the node
      {"loop", 2, false, "lo"},
      {"intf_group2", 2, true, "bond1"},
      {"intf_group1", 9, true, "bond0"},
      {"other", 2, false, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " on " + std::to_string(c.node));
    EXPECT_EQ(config->MaybeConvertInterfaceGroupToInterfaceName(c.group, c.node, c.fallback),
              c.expected);
  }
  // With the fallback on, a name it can't turn into a bond is fatal.
  EXPECT_DEATH(config->MaybeConvertInterfaceGroupToInterfaceName("other", 2, true),
               "conversion failed for interface group: other for node_id: 2");

  EXPECT_EQ(config->ConvertInterfaceGroupToGroupId("loop"), 3);
  // The .10 suffix is dropped before the group is looked up.
  EXPECT_EQ(config->GetNodeIdsPerInterfaceGroup("intf_group1.10", {1, 2}),
            (std::set<int64_t>{1, 2}));
  EXPECT_EQ(config->GetNodeIdsPerInterfaceGroup("intf_group1", {2, 5}), (std::set<int64_t>{2}));
  // Empty although the loopback group's pair lists node 2: no interface carries group id 3.
  EXPECT_TRUE(config->GetNodeIdsPerInterfaceGroup("loop", {1, 2}).empty());
  EXPECT_DEATH(config->GetNodeIdsPerInterfaceGroup("none", {1}),
               "Group name to group id conversion failed for interface group: none");

  EXPECT_EQ(config->GetInterfaceGroup(2, "eth4").name(), "intf_group1");  // by its pair
  EXPECT_EQ(config->GetInterfaceGroup(1, "bond0").name(), "intf_group1");  // by its group id
  EXPECT_EQ(config->GetInterfaceGroup(1, "eth9").name(), "");
  // The primaries of both nodes carry group id 1, and the group is still returned once.
  const auto groups = config->GetAllPrimaryInterfaceGroups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].id(), 1);
}

}  // namespace
}  // namespace velantra::configs
