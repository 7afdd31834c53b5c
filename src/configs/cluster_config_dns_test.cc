/*
 * Tests the DNS server, zone peer, virtual IP and host name queries of ClusterConfig. Each test
 * starts from a minimal one-node record, adds the VLANs, partitions or pools it needs, and builds
 * a config from a copy of it. Editing the record afterwards has no effect until another build. Two
 * gflags switch between sources of names and addresses; they are process-wide, so the tests that
 * set them also set them back before they end.
 */
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.h"
#include "open_util/base/log_capture_testing.h"

DECLARE_bool(use_ecmp_vips_as_primary_vips);
DECLARE_bool(use_ecmp_hostname_for_view_pool);

namespace velantra::configs {
namespace {

using Strings = std::vector<std::string>;

// Node 1 (local, test mode) with primary interface bond0 in group "g1".
ClusterConfigProto DnsRecord() {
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
  auto* ip_config = iface->add_ip_config_vec();
  ip_config->set_ip("10.0.0.1");
  ip_config->mutable_subnet()->set_ip("10.0.0.0");
  ip_config->mutable_subnet()->set_netmask_bits(24);
  auto* group = proto.add_interface_group_vec();
  group->set_id(1);
  group->set_name("g1");
  // This pair ties bond0 on node 1 to group "g1". The primary interface lookups go through it, so
  // a VLAN has to name "g1" or "g1.<tag>" to count as the primary one.
  auto* pair = group->add_node_interface_pairs();
  pair->add_node_id_vec(1);
  pair->set_interface_name("bond0");
  return proto;
}

ClusterConfigProto::Vlan* AddVlan(ClusterConfigProto* proto, int tag, const std::string& group,
                                  const Strings& ips, const std::string& hostname = "") {
  auto* vlan = proto->add_cluster_network_vec();
  vlan->set_vlan_tag(tag);
  vlan->set_interface_name("bond0");
  vlan->set_interface_group(group);
  auto* subnet = vlan->add_subnet_vec();
  subnet->set_ip("172.16." + std::to_string(tag) + ".0");
  subnet->set_netmask_ip4("255.255.255.0");
  for (const auto& ip : ips) vlan->add_ip_vec(ip);
  // The field stays unset for an empty name, so has_hostname() is false and the case of a match
  // without a host name can be tested.
  if (!hostname.empty()) vlan->set_hostname(hostname);
  return vlan;
}

// Copies the record, so a test can go on editing its own and build again to see the change.
std::shared_ptr<ClusterConfig> Build(const ClusterConfigProto& proto) {
  return std::make_shared<ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(proto), 1);
}

TEST(ClusterConfigDnsTest, DnsServers) {
  ClusterConfigProto proto = DnsRecord();
  auto* other = proto.mutable_network_config()->add_node_group_vec();
  other->set_type(kDns);
  other->add_node_ids(2);
  other->mutable_dns()->add_dns_server_vec("10.0.0.2");
  EXPECT_TRUE(Build(proto)->GetDnsServers().empty());  // only another node's group
  auto* mine = proto.mutable_network_config()->add_node_group_vec();
  mine->set_type(kDns);
  mine->add_node_ids(1);
  mine->mutable_dns()->add_dns_server_vec("10.0.0.1");
  // Now both groups are present, and the local node's group is found behind the one of node 2.
  EXPECT_EQ(Build(proto)->GetDnsServers(), Strings{"10.0.0.1"});
  proto.add_deprecated_dns_server_vec("8.8.8.8");
  auto config = Build(proto);
  EXPECT_EQ(config->GetDnsServers(), Strings{"8.8.8.8"});  // the legacy list hides the groups
  EXPECT_EQ(config->GetDnsServersFromNodeGroup(), Strings{"10.0.0.1"});

  // The config holds its record as const, so the additions go to a separate mutable copy.
  auto edited = std::make_shared<ClusterConfigProto>(proto);
  config->AddDnsServer(edited, "10.0.0.1");  // appended again, not deduplicated
  EXPECT_EQ(Strings(edited->deprecated_dns_server_vec().begin(),
                    edited->deprecated_dns_server_vec().end()),
            (Strings{"8.8.8.8", "10.0.0.1"}));
  // Group 1 lists the local node and grows from one server to two, while group 0, which lists node
  // 2, keeps its single one.
  EXPECT_EQ(edited->network_config().node_group_vec(1).dns().dns_server_vec_size(), 2);
  EXPECT_EQ(edited->network_config().node_group_vec(0).dns().dns_server_vec_size(), 1);

  auto bare = std::make_shared<ClusterConfigProto>(DnsRecord());
  // Comparing serialized bytes also catches an empty network_config that was created by accident.
  // The partial form does not insist on required fields being set.
  const std::string before = bare->SerializePartialAsString();
  config->AddDnsServer(bare, "1.1.1.1");
  EXPECT_EQ(bare->SerializePartialAsString(), before);
}

TEST(ClusterConfigDnsTest, DelegationAndZonePeers) {
  ClusterConfigProto proto = DnsRecord();
  auto* vlan = AddVlan(&proto, 10, "bond0.10", {"172.16.10.1"});
  (*vlan->mutable_zone_name_to_zone_config())[""].add_server_vip_vec("172.16.10.1");
  // A named zone with resolved VIPs but no server VIP.
  auto& no_servers = (*vlan->mutable_zone_name_to_zone_config())["z0"];
  no_servers.add_resolved_vip_vec("172.16.10.5");
  no_servers.add_resolved_vip_vec("172.16.10.6");
  // Two near misses are present: a zone with a server VIP but an empty name, and the named zone
  // without servers. Neither counts as delegation.
  EXPECT_FALSE(Build(proto)->IsDnsDelegationConfigured());
  (*vlan->mutable_zone_name_to_zone_config())["z1"].add_server_vip_vec("172.16.10.1");
  auto config = Build(proto);
  EXPECT_TRUE(config->IsDnsDelegationConfigured());
  // An IPv4 VIP is found whatever its notation.
  for (const char* vip : {"172.16.10.5", "::ffff:172.16.10.5"}) {
    SCOPED_TRACE(vip);
    const auto peers = config->GetZonePeerVipsByVip(net::Ip6Address(vip));
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_EQ(peers[1].Ip4AddrStr(), "172.16.10.6");
  }
  EXPECT_TRUE(config->GetZonePeerVipsByVip(net::Ip6Address("172.16.10.9")).empty());
}

TEST(ClusterConfigDnsTest, PrimaryInterfaceHostNameAndVips) {
  ClusterConfigProto proto = DnsRecord();
  // Same tag as the primary VLAN but another group, so its host name must not be returned.
  AddVlan(&proto, 0, "g2.0", {"172.16.0.1"}, "other.example");
  AddVlan(&proto, 0, "g1.0", {"172.16.0.2"});  // matches, but has no host name
  // Also matches by group and tag. Its name must not surface, because the search ends at the
  // earlier match without one.
  auto* later = AddVlan(&proto, 0, "g1", {"172.16.0.3"}, "later.example");
  later->set_vlan_tag(0);
  auto config = Build(proto);
  EXPECT_EQ(config->GetClusterPrimaryIfaceHostName(), "");
  // Only the first VLAN with an interface group is considered for VIPs.
  EXPECT_TRUE(config->GetClusterPrimaryIfaceVips().empty());

  proto.mutable_cluster_network_vec(1)->set_hostname("primary.example");
  config = Build(proto);
  EXPECT_EQ(config->GetClusterPrimaryIfaceHostName(), "primary.example");

  // A fresh record is needed because the primary VLAN has to come first for its VIPs to be found.
  ClusterConfigProto first = DnsRecord();
  AddVlan(&first, 0, "g1.0", {"172.16.0.2", "172.16.0.4"});
  auto* ecmp = AddVlan(&first, 7, "g3.7", {"172.16.7.1"});
  ecmp->set_ecmp_enabled(true);
  // With the flag off, the ECMP VLAN's address is left out.
  EXPECT_EQ(Build(first)->GetClusterPrimaryIfaceVips(), (Strings{"172.16.0.2", "172.16.0.4"}));
  FLAGS_use_ecmp_vips_as_primary_vips = true;
  EXPECT_EQ(Build(first)->GetClusterPrimaryIfaceVips(), Strings{"172.16.7.1"});
  // Partition VLAN VIPs come first and ignore the ECMP flag.
  auto* partition = first.add_cluster_partition_vec();
  partition->set_id(1);
  partition->set_name("p");
  // The address is also one of the g1.0 VLAN's, as a partition's VLAN address must belong to some
  // VLAN for the build to succeed.
  partition->add_vlan_ip_vec("172.16.0.2");
  EXPECT_EQ(Build(first)->GetClusterPrimaryIfaceVips(), Strings{"172.16.0.2"});
  // The flag would otherwise leak into later tests. The checks above are EXPECTs, which carry on
  // after a failure, so this line is still reached.
  FLAGS_use_ecmp_vips_as_primary_vips = false;

  auto vlans = Build(first);
  EXPECT_EQ(vlans->GetClusterInterfaceVirtualIps("g3.7"), Strings{"172.16.7.1"});
  EXPECT_EQ(vlans->GetClusterInterfaceVirtualIps(""), Strings{"172.16.0.2"});
  LogCapture log;
  EXPECT_TRUE(vlans->GetClusterInterfaceVirtualIps("g3").empty());  // asks for g3.0
  EXPECT_TRUE(log.Logged(google::GLOG_ERROR, "Failed to get vlan endpoint for g3"));
}

TEST(ClusterConfigDnsTest, ViewPoolHostNames) {
  ClusterConfigProto proto = DnsRecord();
  auto* vips = proto.add_cluster_partition_vec();
  vips->set_id(1);
  vips->set_name("vips");
  vips->set_host_name("p1.example");
  vips->add_virtual_ip_vec("10.0.0.10");
  auto* disabled = proto.add_cluster_partition_vec();
  disabled->set_id(2);
  disabled->set_name("disabled");
  disabled->set_partition_vips_disabled(true);
  // An enabled partition would supply this as a primary VIP. Here the disabled flag makes
  // GetClusterPrimaryIfaceVips pass over it.
  disabled->add_vlan_ip_vec("172.16.0.2");
  AddVlan(&proto, 0, "g1.0", {"172.16.0.2"}, "primary.example");
  for (int64_t id : {1, 2}) {
    auto* pool = proto.add_view_pool_vec();
    pool->set_id(id);
    pool->set_name("pool" + std::to_string(id));
    pool->set_cluster_partition_id(id);
  }
  auto* orphan = proto.add_view_pool_vec();
  orphan->set_id(3);
  orphan->set_name("orphan");
  // No partition has id 9. The build accepts this, and the lookup has to cope with it.
  orphan->set_cluster_partition_id(9);
  auto config = Build(proto);
  EXPECT_EQ(config->GetHostNameForViewPool(1, false), "p1.example");
  EXPECT_EQ(config->GetHostNameForViewPool(2, false), "primary.example");
  for (int ii = 0; ii < 5; ++ii) EXPECT_EQ(config->GetHostNameForViewPool(1, true), "10.0.0.10");
  // VIPs disabled: the primary VIPs (the partitions' VLAN VIPs skip it).
  EXPECT_EQ(config->GetHostNameForViewPool(2, true), "172.16.0.2");
  // Pool 9 does not exist, whereas pool 3 on the next line exists but has an unknown partition.
  // Both give an empty string.
  EXPECT_EQ(config->GetHostNameForViewPool(9, false), "");
  EXPECT_EQ(config->GetHostNameForViewPool(3, true), "");

  proto.mutable_cluster_network_vec(0)->set_ecmp_enabled(true);
  FLAGS_use_ecmp_hostname_for_view_pool = true;
  config = Build(proto);
  // The ECMP VLAN's name now replaces "p1.example", although pool 1's partition has a host name of
  // its own. The IP lookup does not read the flag and still gives the partition's VIP.
  EXPECT_EQ(config->GetHostNameForViewPool(1, false), "primary.example");
  EXPECT_EQ(config->GetHostNameForViewPool(1, true), "10.0.0.10");
  FLAGS_use_ecmp_hostname_for_view_pool = false;
}

}  // namespace
}  // namespace velantra::configs
