#pragma once

// Deletes one network interface; a deletion Azure accepts for later is
// followed on its Location URL to its end. A missing interface is
// reported as kNonExistent.

#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class DeleteNetworkInterfaceOp : public NetworkOpBase {
 public:
  explicit DeleteNetworkInterfaceOp(AzureConnectorInterface::DeleteNetworkInterfaceParams params);
  ~DeleteNetworkInterfaceOp() override;

 protected:
  void StartImpl() override;

 private:
  void Reply(const RpcPtr& rpc);

  const std::string name_;
};

}  // namespace velantra::kavix::cloud::azure
