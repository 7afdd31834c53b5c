#pragma once

// Frees the private IP address a network interface holds by deleting the
// whole interface. Callers pass only an interface that belongs to the one
// VM being removed, never one shared with another VM: every address and
// attachment of that interface goes with it.
//
// An interface that is gone already counts as released. Other failures
// are tried again 15 s apart, five attempts in all; a deletion Azure
// accepts for later is followed on its Location URL.

#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class DeletePrivateIPOp : public NetworkOpBase {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string resource_group_name;
    std::string network_interface_name;
  };

  explicit DeletePrivateIPOp(Params params);
  ~DeletePrivateIPOp() override;

  int32_t attempts() const { return attempts_; }

 protected:
  void StartImpl() override;

 private:
  void Reply(const RpcPtr& rpc);

  const std::string network_interface_name_;
  int32_t attempts_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
