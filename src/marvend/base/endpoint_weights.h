#pragma once

// Spreading requests over a node's data interfaces by speed: cumulative
// weights of transport endpoints, the fastest interface first.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marvend/base/liveness.pb.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::marvend {

// (interface address, speed in Mbit/s).
using InterfaceList = std::vector<std::pair<std::string, double>>;
using EndpointWeightVec =
    std::vector<std::pair<std::shared_ptr<const net::TcpEndpoint>, double>>;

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

}  // namespace velantra::marvend
