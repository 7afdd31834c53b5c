/*
 * Turns a node's network interfaces into endpoints with running weight totals, and into a liveness
 * record that carries the same interfaces. GetInternalDataNetworkInterfaceVec picks the usable
 * interfaces as (ip, speed) pairs. GetLivenessProto writes them into a record, and one overload of
 * GetEndptCumulativeWeightVec reads such a record back; another takes them straight from the
 * cluster configuration. Both end in the InterfaceList overload, which does the sums. Broken
 * preconditions stop the process through CHECK.
 */
#include "marvend/base/endpoint_weights.h"

#include <algorithm>
#include <atomic>

#include <glog/logging.h>

// The record's "ip" field is deprecated but still required and read.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velantra::marvend {

// The fastest interface goes first and each weight becomes the sum of the speeds up to and
// including its own: speeds 1000, 10000, 1000 give 10000, 11000, 12000. The list must not be empty
// and at least one speed must be above 0, or a CHECK fails.
std::shared_ptr<const EndpointWeightVec> GetEndptCumulativeWeightVec(
    const InterfaceList& network_interface_vec, int32_t port) {
  CHECK(!network_interface_vec.empty());
  auto vec = std::make_shared<EndpointWeightVec>();
  vec->reserve(network_interface_vec.size());
  double max_speed = 0.0;
  int max_speed_index = -1;
  for (size_t i = 0; i < network_interface_vec.size(); ++i) {
    const auto& [ip, speed] = network_interface_vec[i];
    // Strictly greater, so of equally fast interfaces the first one wins.
    if (speed > max_speed) {
      max_speed = speed;
      max_speed_index = static_cast<int>(i);
    }
    vec->emplace_back(std::make_shared<const net::TcpEndpoint>(
                          net::Ip6Address(ip), static_cast<uint16_t>(port)),
                      speed);
  }
  CHECK_GE(max_speed_index, 0);
  // Must come before the sums: a swap afterwards would leave the totals out of order.
  if (max_speed_index != 0) std::swap((*vec)[0], (*vec)[max_speed_index]);
  double sum = 0.0;
  for (auto& entry : *vec) {
    sum += entry.second;
    entry.second = sum;
  }
  return vec;
}

// A record without interfaces falls back to its ip field as the only endpoint; otherwise that
// field is not used, and every interface needs an IP and a positive speed.
std::shared_ptr<const EndpointWeightVec> GetEndptCumulativeWeightVec(
    const LivenessProto& liveness_proto, int32_t port) {
  CHECK_GT(port, 0);
  InterfaceList list;
  if (liveness_proto.network_interface_vec_size() == 0) {
    CHECK(!liveness_proto.ip().empty()) << liveness_proto.ShortDebugString();
    list.emplace_back(liveness_proto.ip(), kDefaultEndpointWeight);
  } else {
    for (const auto& interface : liveness_proto.network_interface_vec()) {
      CHECK(!interface.ip().empty()) << liveness_proto.ShortDebugString();
      CHECK_GT(interface.speed_mbps(), 0) << liveness_proto.ShortDebugString();
      list.emplace_back(interface.ip(), static_cast<double>(interface.speed_mbps()));
    }
  }
  return GetEndptCumulativeWeightVec(list, port);
}

namespace {

// Lets the first skip through and then every N-th: N is larger for the
// loopback interface, which test and single-node setups skip all the time.
bool ShouldLogSkippedInterface(const std::string& interface_name) {
  // One counter serves all interface names and threads. fetch_add returns the old value, so the
  // very first skip sees 0 and is logged; relaxed order is enough because no other data depends on
  // the count.
  static std::atomic<uint64_t> occurrences{0};
  const uint64_t every_n = interface_name == "lo" ? 1000000 : 10000;
  return occurrences.fetch_add(1, std::memory_order_relaxed) % every_n == 0;
}

}  // namespace

InterfaceList GetInternalDataNetworkInterfaceVec(
    const configs::ClusterConfigProto_Node& node, const InterfaceStateMap& interface_state_map,
    bool prefer_v6) {
  InterfaceList list;
  list.reserve(node.node_interface_vec_size());
  for (const auto& iface : node.node_interface_vec()) {
    const std::string ip = configs::ClusterConfig::GetInterfaceStaticIp(iface, prefer_v6);
    if (ip.empty() || iface.speed_mbps() < 1) {
      if (ShouldLogSkippedInterface(iface.interface_name())) {
        LOG(WARNING) << "Skipping data interface without unknown IP/speed: "
                     << iface.ShortDebugString();
      }
      continue;
    }
    const auto& profiles = iface.firewall_profile_vec();
    if (std::find(profiles.begin(), profiles.end(),
                  configs::ClusterConfigProto::kFirewallIdInternalData) == profiles.end()) {
      continue;
    }
    // An empty map means that states are not looked at. Otherwise an interface that got this far
    // must have an entry, and a missing one stops the process.
    if (!interface_state_map.empty()) {
      auto miter = interface_state_map.find(iface.interface_name());
      CHECK(miter != interface_state_map.end())
          << "Interface:" << iface.interface_name() << " on node " << node.id()
          << "is missing from map";
      if (miter->second != kInterfaceStateAvailable) {
        LOG(WARNING) << "Skipping data interface that is not available: "
                     << iface.ShortDebugString();
        continue;
      }
    }
    list.emplace_back(ip, static_cast<double>(iface.speed_mbps()));
  }
  return list;
}

// The record lists the interfaces that passed the filter, possibly none; its ip field then serves
// as the fallback for the weights. The context must supply an endpoint and a cluster configuration
// that contains its node.
LivenessProto GetLivenessProto(std::shared_ptr<const ComponentContext> context,
                               bool set_pelvane_port,
                               const InterfaceStateMap& interface_state_map) {
  CHECK(context);
  const auto endpoint = context->tcp_endpoint();
  CHECK(endpoint);
  LivenessProto liveness_proto;
  liveness_proto.set_ip(endpoint->ip().ToString());
  liveness_proto.set_node_id(context->node_id());

  const auto cluster_config = context->cluster_config();
  CHECK(cluster_config);
  auto iter = cluster_config->node_id_map().find(context->node_id());
  CHECK(iter != cluster_config->node_id_map().end());
  for (const auto& [ip, speed_mbps] : GetInternalDataNetworkInterfaceVec(
           *iter->second, interface_state_map, cluster_config->IsClusterPreferenceV6())) {
    auto* iface = liveness_proto.add_network_interface_vec();
    iface->set_ip(ip);
    iface->set_speed_mbps(static_cast<int64_t>(speed_mbps));
  }
  liveness_proto.set_port(endpoint->port());
  // The node configuration is required only in this case.
  if (set_pelvane_port) {
    const auto node_config_proto = context->node_config_proto();
    CHECK(node_config_proto);
    liveness_proto.set_pelvane_port(node_config_proto->pelvane_port());
  }
  liveness_proto.set_publishes_disk_liveness(true);
  return liveness_proto;
}

// local_endpt may be null as long as the node has a usable interface. When it is needed, only its
// IP counts: the endpoints get the port argument, not the port of local_endpt.
std::shared_ptr<const EndpointWeightVec> GetEndptCumulativeWeightVec(
    int64_t node_id, std::shared_ptr<const net::TcpEndpoint> local_endpt, int32_t port,
    std::shared_ptr<const configs::ClusterConfig> cluster_config,
    const InterfaceStateMap& interface_state_map) {
  CHECK(cluster_config);
  auto iter = cluster_config->node_id_map().find(node_id);
  CHECK(iter != cluster_config->node_id_map().end()) << node_id;
  CHECK_GT(port, 0);
  InterfaceList list = GetInternalDataNetworkInterfaceVec(
      *iter->second, interface_state_map, cluster_config->IsClusterPreferenceV6());
  if (list.empty()) {
    CHECK(local_endpt);
    CHECK(!local_endpt->ip().ToString().empty()) << local_endpt->ToString();
    list.emplace_back(local_endpt->ip().ToString(), kDefaultEndpointWeight);
  }
  return GetEndptCumulativeWeightVec(list, port);
}

}  // namespace velantra::marvend
