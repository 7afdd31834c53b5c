#pragma once

// Reads one managed snapshot and waits for it to settle: "Succeeded" ends
// with the record (its size in bytes filled in), "Creating" and "Updating"
// read it again, anything else fails; a missing snapshot is kNonExistent.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class GetSnapshotInfoOp : public AzureComputeOp {
 public:
  explicit GetSnapshotInfoOp(AzureConnectorInterface::ManagedSnapshotParams params);
  ~GetSnapshotInfoOp() override;

  const std::shared_ptr<DiskOrSnapshotInfo>& result() const { return result_; }
  std::string GetAPIVersion() const;

 protected:
  void StartImpl() override;

 private:
  void GetSnapshotInfo();
  void Reply(const Rpc& rpc);

  AzureConnectorInterface::ManagedSnapshotParams params_;
  std::shared_ptr<DiskOrSnapshotInfo> result_;
};

}  // namespace velantra::kavix::cloud::azure
