#pragma once

// A component's liveness record, and spreading requests over a node's data
// interfaces by speed: cumulative weights of transport endpoints, the
// fastest interface first.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "configs/cluster_config.h"
#include "marvend/base/component_context.h"
#include "marvend/base/liveness.pb.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::marvend {

// (interface address, speed in Mbit/s).
using InterfaceList = std::vector<std::pair<std::string, double>>;
using EndpointWeightVec =
    std::vector<std::pair<std::shared_ptr<const net::TcpEndpoint>, double>>;

// State of a network interface as the node-management service reports it;
// only "available" matters here.
using InterfaceState = int32_t;
inline constexpr InterfaceState kInterfaceStateAvailable = 1;
// Interface name -> state. Empty: no state known, every interface counts as
// available.
using InterfaceStateMap = std::unordered_map<std::string, InterfaceState>;

// Weight of the one endpoint that stands for a node without usable
// interface entries.
inline constexpr double kDefaultEndpointWeight = 10000.0;

// Element i holds the endpoint of interface i (the fastest moved to the
// front) and the sum of the speeds of elements 0..i. Fatal for an empty
// list or one without a positive speed.
std::shared_ptr<const EndpointWeightVec> GetEndptCumulativeWeightVec(
    const InterfaceList& network_interface_vec, int32_t port);

// The announced interfaces of a liveness record, or its address alone.
std::shared_ptr<const EndpointWeightVec> GetEndptCumulativeWeightVec(
    const LivenessProto& liveness_proto, int32_t port);

// The endpoints of a node's internal data interfaces by the configuration;
// the local endpoint's address alone when the node has none. Fatal for a
// node the configuration does not hold.
std::shared_ptr<const EndpointWeightVec> GetEndptCumulativeWeightVec(
    int64_t node_id, std::shared_ptr<const net::TcpEndpoint> local_endpt, int32_t port,
    std::shared_ptr<const configs::ClusterConfig> cluster_config,
    const InterfaceStateMap& interface_state_map);

// The node's interfaces that carry internal data traffic, in record order:
// those with a static address of the preferred family, a known speed, the
// internal-data firewall profile and, when states are known, available.
// Fatal for an interface missing from a non-empty state map.
InterfaceList GetInternalDataNetworkInterfaceVec(
    const configs::ClusterConfigProto_Node& node, const InterfaceStateMap& interface_state_map,
    bool prefer_v6);

// The liveness record of the local component: its address, port and node
// id, its node's internal data interfaces and, when `set_pelvane_port`, the
// node's pelvane port. Fatal when the configuration does not hold the node.
LivenessProto GetLivenessProto(std::shared_ptr<const ComponentContext> context,
                               bool set_pelvane_port,
                               const InterfaceStateMap& interface_state_map);

}  // namespace velantra::marvend
