#pragma once

// Ends the shared access of a managed disk or snapshot (endGetAccess): 200
// is done at once, an accepted revocation is polled every 5 s through its
// Azure-AsyncOperation URL.

#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"

namespace velantra::kavix::cloud::azure {

class RevokeAccessOp : public AzureComputeOp {
 public:
  explicit RevokeAccessOp(AzureConnectorInterface::ManagedSnapshotParams params);
  ~RevokeAccessOp() override;

  std::string GetAPIVersion() const;

 protected:
  void StartImpl() override;

 private:
  void Reply(const Rpc& rpc);

  AzureConnectorInterface::ManagedSnapshotParams params_;
  std::string async_operation_url_;
};

}  // namespace velantra::kavix::cloud::azure
