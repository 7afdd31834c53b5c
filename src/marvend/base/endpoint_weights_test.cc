/*
 * Checks how a node's data interfaces turn into cumulative endpoint weights, from plain interface
 * lists to the liveness record of the local component. Flatten makes results comparable, while
 * AddInterface and MakeConfig build the configuration that the later tests read through
 * GetInternalDataNetworkInterfaceVec and its callers. Fatal paths run as death tests, whose child
 * process dies in place of the test itself.
 */
#include "marvend/base/endpoint_weights.h"

#include <gtest/gtest.h>

#include "marvend/base/component_context_testing.h"
#include "open_util/base/log_capture_testing.h"

// The record's "ip" field is deprecated but still required and read.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velantra::marvend {
namespace {

// Comparing the vectors directly would compare shared pointers, which differ even for equal
// endpoints, so the address text is used instead.
std::vector<std::pair<std::string, double>> Flatten(const EndpointWeightVec& vec) {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& [ep, weight] : vec) out.emplace_back(ep->ToString(), weight);
  return out;
}

TEST(EndpointWeightsTest, FastestFirstThenRunningSums) {
  // Two interfaces tie at 10000 and the earlier one leads. The sums then run 10000, plus 1000 is
  // 11000, plus 10000 is 21000, plus 1000 is 22000, so the step between neighbours is an
  // interface's own speed.
  const auto vec = GetEndptCumulativeWeightVec(
      {{"10.0.0.1", 1000}, {"10.0.0.2", 10000}, {"10.0.0.3", 10000},
       {"10.0.0.4", 1000}},
      11111);
  EXPECT_EQ(Flatten(*vec),
            (std::vector<std::pair<std::string, double>>{
                {"10.0.0.2:11111", 10000},
                {"10.0.0.1:11111", 11000},
                {"10.0.0.3:11111", 21000},
                {"10.0.0.4:11111", 22000}}));
  EXPECT_EQ(Flatten(*GetEndptCumulativeWeightVec({{"fd00::5", 25000}}, 80)),
            (std::vector<std::pair<std::string, double>>{{"[fd00::5]:80", 25000}}));
  EXPECT_DEATH(GetEndptCumulativeWeightVec({{"10.0.0.1", 0}}, 80), "max_speed_index");
  EXPECT_DEATH(GetEndptCumulativeWeightVec(InterfaceList{}, 80), "empty");
}

TEST(EndpointWeightsTest, FromLivenessRecords) {
  LivenessProto record;
  record.set_ip("10.1.1.1");
  record.set_port(1);
  record.set_node_id(7);
  // Without interface entries the record's address stands alone with kDefaultEndpointWeight. The
  // port is the argument 2000, not the record's own port 1.
  EXPECT_EQ(Flatten(*GetEndptCumulativeWeightVec(record, 2000)),
            (std::vector<std::pair<std::string, double>>{{"10.1.1.1:2000", 10000}}));
  auto* iface = record.add_network_interface_vec();
  iface->set_ip("10.1.1.2");
  iface->set_speed_mbps(25000);
  EXPECT_EQ(Flatten(*GetEndptCumulativeWeightVec(record, 2000)),
            (std::vector<std::pair<std::string, double>>{{"10.1.1.2:2000", 25000}}));
  EXPECT_TRUE(record.IsInitialized());
  EXPECT_EQ(record.marvend_disk_namespace(), "marvend_disk");
  EXPECT_DEATH(GetEndptCumulativeWeightVec(record, 0), "port > 0");
  // The pointer still refers to the entry inside the record, so this changes the record that the
  // next call reads.
  iface->set_speed_mbps(0);
  EXPECT_DEATH(GetEndptCumulativeWeightVec(record, 1), "speed_mbps");
}


using configs::ClusterConfig;
using configs::ClusterConfigProto;

constexpr int kInternalData = ClusterConfigProto::kFirewallIdInternalData;

// Ids start at 1, because the size is read after the new entry was added. A speed of 0 leaves the
// field unset, which stands for an unknown speed.
void AddInterface(ClusterConfigProto::Node* node, const std::string& name,
                  std::vector<std::string> ips, int64_t speed_mbps,
                  std::vector<int> profiles = {kInternalData}) {
  auto* iface = node->add_node_interface_vec();
  iface->set_id(node->node_interface_vec_size());
  iface->set_interface_name(name);
  for (const auto& ip : ips) iface->add_ip_config_vec()->set_ip(ip);
  if (speed_mbps != 0) iface->set_speed_mbps(speed_mbps);
  for (int profile : profiles) iface->add_firewall_profile_vec(profile);
}

// Node 1 carries the interfaces below; node 2 has none that qualify.
std::shared_ptr<const ClusterConfig> MakeConfig(bool prefer_v6 = false) {
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(1);
  if (prefer_v6) proto.set_ip_preference(ClusterConfigProto::IPv6);
  auto* node = proto.add_node_vec();
  node->set_id(1);
  node->set_node_incarnation_id(1);
  AddInterface(node, "eth0", {"10.0.0.1", "fd00::1"}, 10000);
  AddInterface(node, "eth1", {"10.0.0.2"}, 25000);
  AddInterface(node, "eth2", {"10.0.0.3"}, 0);                         // no speed
  AddInterface(node, "eth3", {"fd00::4"}, 1000);                      // no IPv4
  AddInterface(node, "eth4", {"10.0.0.5"}, 1000, {1, 2});              // not internal
  auto* other = proto.add_node_vec();
  other->set_id(2);
  other->set_node_incarnation_id(1);
  AddInterface(other, "eth0", {"10.0.1.1"}, 1000, {ClusterConfigProto::kFirewallIdData});
  return std::make_shared<const ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(std::move(proto)), 1);
}

TEST(EndpointWeightsTest, InternalDataInterfacesOfANode) {
  const auto config = MakeConfig();
  const auto& node = *config->node_id_map().at(1);
  // The result keeps record order, so the slower eth0 comes first; sorting by speed is not this
  // function's task. Of eth0's two addresses just the IPv4 one is taken.
  EXPECT_EQ(GetInternalDataNetworkInterfaceVec(node, {}, false),
            (InterfaceList{{"10.0.0.1", 10000}, {"10.0.0.2", 25000}}));
  // The preference is strict: eth1 has a speed and the right profile but no IPv6 address, and it
  // is dropped rather than listed with its IPv4 address.
  EXPECT_EQ(GetInternalDataNetworkInterfaceVec(node, {}, true),
            (InterfaceList{{"fd00::1", 10000}, {"fd00::4", 1000}}));

  // With states known, only available interfaces count; every examined
  // interface must have a state.
  const InterfaceStateMap states = {{"eth0", 2}, {"eth1", kInterfaceStateAvailable},
                                    {"eth4", kInterfaceStateAvailable}};
  // eth2 and eth3 have no state here and yet nothing dies, so an interface without a usable
  // address or speed is passed over before its state is looked up.
  EXPECT_EQ(GetInternalDataNetworkInterfaceVec(node, states, false),
            (InterfaceList{{"10.0.0.2", 25000}}));
  EXPECT_DEATH(GetInternalDataNetworkInterfaceVec(node, {{"eth1", 1}}, false),
               "Interface:eth0 on node 1is missing from map");
}

TEST(EndpointWeightsTest, SkippedInterfaceWarningIsRateLimited) {
  ClusterConfigProto::Node node;
  node.set_id(9);
  node.set_node_incarnation_id(1);
  AddInterface(&node, "eth9", {}, 1000);
  LogCapture capture;
  // Each call meets one interface without an address, so the counter advances 20001 times.
  // Starting at 1 it logs at 1, 10001 and 20001; starting at 2 it logs at 10001 and 20001 alone.
  for (int i = 0; i < 20001; ++i) GetInternalDataNetworkInterfaceVec(node, {}, false);
  // The first occurrence and every 10000th after it, wherever the shared
  // counter stood: two or three lines.
  const int lines = capture.Count("Skipping data interface without unknown IP/speed: ");
  EXPECT_GE(lines, 2);
  EXPECT_LE(lines, 3);
}

TEST(EndpointWeightsTest, FromTheClusterConfiguration) {
  const auto config = MakeConfig();
  const auto local = std::make_shared<const net::TcpEndpoint>(net::Ip6Address("10.9.9.9"), 1);
  // eth1 leads with 25000 and eth0 adds 10000 to reach 35000. The local endpoint is not used while
  // the node has interfaces that qualify.
  EXPECT_EQ(Flatten(*GetEndptCumulativeWeightVec(1, local, 11111, config, {})),
            (std::vector<std::pair<std::string, double>>{{"10.0.0.2:11111", 25000},
                                                         {"10.0.0.1:11111", 35000}}));
  // No qualifying interface: the local endpoint's address alone.
  EXPECT_EQ(Flatten(*GetEndptCumulativeWeightVec(2, local, 11111, config, {})),
            (std::vector<std::pair<std::string, double>>{{"10.9.9.9:11111", 10000}}));
  EXPECT_DEATH(GetEndptCumulativeWeightVec(3, local, 11111, config, {}), "node_id_map");
  EXPECT_DEATH(GetEndptCumulativeWeightVec(1, local, 0, config, {}), "port > 0");
}

TEST(EndpointWeightsTest, LivenessRecordOfTheLocalComponent) {
  auto context = std::make_shared<FakeComponentContext>();
  context->set_node_id(1);
  context->set_tcp_endpoint(
      std::make_shared<const net::TcpEndpoint>(net::Ip6Address("10.0.0.1"), 11111));
  context->set_cluster_config(MakeConfig(/*prefer_v6=*/true));

  LivenessProto record = GetLivenessProto(context, false, {});
  EXPECT_TRUE(record.IsInitialized());
  // The address is stored in IPv6 form, so an IPv4 address appears IPv4-mapped.
  EXPECT_EQ(record.ip(), "::ffff:10.0.0.1");
  EXPECT_EQ(record.port(), 11111);
  EXPECT_EQ(record.node_id(), 1);
  ASSERT_EQ(record.network_interface_vec_size(), 2);
  EXPECT_EQ(record.network_interface_vec(0).ip(), "fd00::1");
  EXPECT_EQ(record.network_interface_vec(1).speed_mbps(), 1000);
  EXPECT_TRUE(record.publishes_disk_liveness());
  EXPECT_FALSE(record.has_pelvane_port());
  EXPECT_FALSE(record.has_marvend_namespace());

  auto node_config = std::make_shared<configs::NodeConfigProto>();
  // Runs before the node configuration is handed to the context, so it covers the port used when
  // none was configured.
  EXPECT_EQ(GetLivenessProto(context, true, {}).pelvane_port(), 11112);
  node_config->set_pelvane_port(4242);
  context->set_node_config_proto(node_config);
  EXPECT_EQ(GetLivenessProto(context, true, {}).pelvane_port(), 4242);

  context->set_node_id(5);
  EXPECT_DEATH(GetLivenessProto(context, false, {}), "node_id_map");
}

}  // namespace
}  // namespace velantra::marvend
