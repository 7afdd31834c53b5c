#pragma once

// Deletes one disk access resource (and nothing that serves it). A disk
// access already gone, and an accepted deletion, count as done.

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"

namespace velantra::kavix::cloud::azure {

class DeleteDiskAccessOp : public AzureComputeOp {
 public:
  explicit DeleteDiskAccessOp(AzureConnectorInterface::DeleteDiskAccessParams params);
  ~DeleteDiskAccessOp() override;

 protected:
  void StartImpl() override;

 private:
  void DeleteDiskAccess();
  void Reply(const Rpc& rpc);

  AzureConnectorInterface::DeleteDiskAccessParams params_;
};

}  // namespace velantra::kavix::cloud::azure
