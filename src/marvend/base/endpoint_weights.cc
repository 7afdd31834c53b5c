#include "marvend/base/endpoint_weights.h"

#include <glog/logging.h>

// The record's "ip" field is deprecated but still required and read.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace velantra::marvend {

std::shared_ptr<const EndpointWeightVec> GetEndptCumulativeWeightVec(
    const InterfaceList& network_interface_vec, int32_t port) {
  CHECK(!network_interface_vec.empty());
  auto vec = std::make_shared<EndpointWeightVec>();
  vec->reserve(network_interface_vec.size());
  double max_speed = 0.0;
  int max_speed_index = -1;
  for (size_t i = 0; i < network_interface_vec.size(); ++i) {
    const auto& [ip, speed] = network_interface_vec[i];
    if (speed > max_speed) {
      max_speed = speed;
      max_speed_index = static_cast<int>(i);
    }
    vec->emplace_back(std::make_shared<const net::TcpEndpoint>(
                          net::Ip6Address(ip), static_cast<uint16_t>(port)),
                      speed);
  }
  CHECK_GE(max_speed_index, 0);
  if (max_speed_index != 0) std::swap((*vec)[0], (*vec)[max_speed_index]);
  double sum = 0.0;
  for (auto& entry : *vec) {
    sum += entry.second;
    entry.second = sum;
  }
  return vec;
}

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

}  // namespace velantra::marvend
