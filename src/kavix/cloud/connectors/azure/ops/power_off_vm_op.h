#pragma once

// Deallocates one VM (its disks and interfaces stay) and, when Azure
// accepts the action for later, follows it on its Location URL to its end.

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/vm_action_op.h"

namespace velantra::kavix::cloud::azure {

class PowerOffVMOp : public VMActionOp {
 public:
  explicit PowerOffVMOp(AzureConnectorInterface::PowerOffVMParams params);
};

}  // namespace velantra::kavix::cloud::azure
