#pragma once

// Deletes one VM resource (not its disks or interfaces) and, when Azure
// accepts the deletion for later, follows it on its Location URL to its
// end.

#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class DeleteVMComputeOp : public NetworkOpBase {
 public:
  explicit DeleteVMComputeOp(AzureConnectorInterface::DeleteClonedVMParams params);
  ~DeleteVMComputeOp() override;

 protected:
  void StartImpl() override;

 private:
  void Reply(const RpcPtr& rpc);

  const std::string vm_name_;
};

}  // namespace velantra::kavix::cloud::azure
