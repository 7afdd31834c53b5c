#pragma once

// Deletes one VM resource (not its disks or interfaces) and, when Azure
// accepts the deletion for later, follows it on its Location URL to its
// end.

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/vm_action_op.h"

namespace velantra::kavix::cloud::azure {

class DeleteVMComputeOp : public VMActionOp {
 public:
  explicit DeleteVMComputeOp(AzureConnectorInterface::DeleteClonedVMParams params);
};

}  // namespace velantra::kavix::cloud::azure
