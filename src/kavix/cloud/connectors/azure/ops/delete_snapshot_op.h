#pragma once

// Deletes one managed snapshot and follows an accepted deletion through
// its Azure-AsyncOperation URL; a snapshot already gone counts as deleted.

#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"

namespace velantra::kavix::cloud::azure {

class DeleteSnapshotOp : public AzureComputeOp {
 public:
  explicit DeleteSnapshotOp(AzureConnectorInterface::ManagedSnapshotParams params);
  ~DeleteSnapshotOp() override;

  std::string GetAPIVersion() const { return "2018-06-01"; }

 protected:
  void StartImpl() override;

 private:
  void Reply(const Rpc& rpc);

  AzureConnectorInterface::ManagedSnapshotParams params_;
  std::string async_operation_url_;
};

}  // namespace velantra::kavix::cloud::azure
