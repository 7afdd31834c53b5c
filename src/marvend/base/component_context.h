#pragma once

// What the storage engine's base library uses of a component's context; the
// storage engine's services provide the implementation.

#include <cstdint>
#include <memory>

#include "configs/cluster_config.h"
#include "configs/node_config.pb.h"
#include "kavix/base/feature_enabler.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::marvend {

class ComponentContext {
 public:
  virtual ~ComponentContext() = default;

  // The shared feature enabler; may be null.
  virtual std::shared_ptr<kavix::FeatureEnabler> feature_enabler() const = 0;

  // Id of the node the component runs on.
  virtual int64_t node_id() const = 0;

  // The endpoint at which the component serves.
  virtual std::shared_ptr<const net::TcpEndpoint> tcp_endpoint() const = 0;

  // The current cluster configuration; null until one is known.
  virtual std::shared_ptr<const configs::ClusterConfig> cluster_config() const = 0;

  // The node's configuration record.
  virtual std::shared_ptr<const configs::NodeConfigProto> node_config_proto() const = 0;
};

}  // namespace velantra::marvend
