/*
 * Fills a ClusterConfigProto in one pass from the counts in a shape, with no randomness, so equal
 * shapes give equal records. The fixed parts come first, then nodes with their chassis and disks,
 * then VLANs and view pools. Later parts name earlier ones by id, and those ids follow from loop
 * counters or fixed values. Addresses stay apart because each use has its own first octet or its
 * own index range within one.
 */
#pragma once

// Builds large, sound cluster configuration records for tests and
// benchmarks: nodes with addresses, chassis and disks, VLANs with DNS zone
// maps, and view pools. Every address is unique.

#include <cstdint>
#include <string>

#include "configs/cluster_config.pb.h"

namespace velantra::configs::testing {

struct RecordShape {
  // The defaults give 4 nodes in one chassis with 96 disks, and no VLANs, view pools or virtual
  // IPs.
  int num_nodes = 4;
  int disks_per_node = 24;
  int num_vlans = 0;
  int num_view_pools = 0;
  int num_vips = 0;
};

// Spreads the low 24 bits of the index over the last three octets, so GeneratedIp(172, 258) is
// 172.0.1.2. Higher bits are dropped, and indices 2^24 apart would collide.
inline std::string GeneratedIp(int net, int index) {
  return std::to_string(net) + "." + std::to_string((index >> 16) & 255) + "." +
         std::to_string((index >> 8) & 255) + "." + std::to_string((index & 255));
}

inline ClusterConfigProto GenerateRecord(const RecordShape& shape) {
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(2);
  proto.set_cluster_name("gen");
  // The first node is the local one, so no test asks the host.
  proto.set_test_mode(true);
  auto* rack = proto.add_rack_vec();
  rack->set_name("rack-1");
  rack->set_id(1);
  auto* partition = proto.add_cluster_partition_vec();
  partition->set_name("primary");
  partition->set_id(1);
  for (int vv = 0; vv < shape.num_vips; ++vv) partition->add_virtual_ip_vec(GeneratedIp(10, (200 << 16) + vv + 1));
  const char* kTiers[] = {"PCIeSSD", "SATAHDD"};
  for (const char* name : kTiers) proto.add_storage_tier_vec()->set_name(name);

  // Runs on across nodes, which keeps disk ids and serials unique in the whole record; with 24
  // disks per node, the second node starts at 25.
  int64_t disk_id = 1;
  for (int nn = 0; nn < shape.num_nodes; ++nn) {
    const int64_t node_id = nn + 1;
    // Every fourth node opens a chassis, before any node refers to it. Index 5 falls in chassis 5
    // / 4 + 1 = 2, slot 5 % 4 + 1 = 2.
    if (nn % 4 == 0) {
      auto* chassis = proto.add_chassis_vec();
      chassis->set_id(nn / 4 + 1);
      chassis->set_serial("CH:" + std::to_string(nn / 4 + 1));
      chassis->set_rack_id(1);
    }
    auto* node = proto.add_node_vec();
    node->set_id(node_id);
    node->set_node_incarnation_id(1);
    node->set_cluster_partition_id(1);
    node->set_chassis_id(nn / 4 + 1);
    node->set_slot_number(nn % 4 + 1);
    node->set_marvend_constituent_id(1000 + node_id);
    node->set_brevast_constituent_id(2000 + node_id);
    node->set_ip(GeneratedIp(10, nn + 1));
    node->set_ipmi_ip(GeneratedIp(11, nn + 1));
    auto* primary = node->add_node_interface_vec();
    primary->set_id(0);
    primary->set_interface_name("bond0");
    primary->set_interface_role(ClusterConfigProto::kInterfaceRolePrimary);
    auto* primary_ip = primary->add_ip_config_vec();
    primary_ip->set_ip(node->ip());
    primary_ip->mutable_subnet()->set_ip("10.0.0.0");
    primary_ip->mutable_subnet()->set_netmask_bits(8);
    auto* iface = node->add_node_interface_vec();
    iface->set_id(1);
    iface->set_interface_name("bond1");
    iface->add_ip_config_vec()->set_ip(GeneratedIp(12, nn + 1));
    for (int dd = 0; dd < shape.disks_per_node; ++dd) {
      auto* disk = proto.add_disk_vec();
      disk->set_id(disk_id);
      disk->set_tier(kTiers[dd % 2]);
      disk->set_current_node_id(node_id);
      disk->set_serial_number("SN" + std::to_string(disk_id));
      // The 64-bit operand matters: shifting a plain int by 40 would be undefined.
      disk->set_max_capacity_bytes(int64_t{1} << 40);
      disk->set_usable_capacity_bytes(int64_t{1} << 39);
      auto* reservation = disk->add_reservation_vec();
      reservation->set_component(ClusterConfigProto::Disk::kVendrel);
      reservation->set_reserved_bytes(int64_t{1} << 30);
      ++disk_id;
    }
  }

  for (int vv = 0; vv < shape.num_vlans; ++vv) {
    auto* vlan = proto.add_cluster_network_vec();
    vlan->set_vlan_tag(vv + 1);
    vlan->set_interface_name("bond0");
    const int net_index = (vv + 1) << 8;
    vlan->add_ip_vec(GeneratedIp(172, net_index + 1));
    auto* subnet = vlan->add_subnet_vec();
    subnet->set_ip(GeneratedIp(172, net_index));
    subnet->set_netmask_bits(24);
    auto& zone = (*vlan->mutable_zone_name_to_zone_config())["zone" + std::to_string(vv)];
    zone.add_resolved_vip_vec(GeneratedIp(172, net_index + 2));
  }

  for (int pp = 0; pp < shape.num_view_pools; ++pp) {
    auto* pool = proto.add_view_pool_vec();
    pool->set_id(pp + 1);
    pool->set_name("pool" + std::to_string(pp + 1));
    pool->set_cluster_partition_id(1);
  }
  return proto;
}

}  // namespace velantra::configs::testing
