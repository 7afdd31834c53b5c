#pragma once

// Changes an existing snapshot's SKU, one tag and its network access with
// one PATCH built from the snapshot as read (location, creation data and
// tags are sent back).

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class UpdateSnapshotOp : public AzureComputeOp {
 public:
  explicit UpdateSnapshotOp(AzureConnectorInterface::UpdateSnapshotParams params);
  ~UpdateSnapshotOp() override;

  const std::shared_ptr<DiskOrSnapshotInfo>& result() const { return result_; }
  std::string GetAPIVersion() const;
  // The PATCH body for the snapshot as read.
  UpdateSnapshotRequest BuildRequest(const DiskOrSnapshotInfo& read) const;

 protected:
  void StartImpl() override;

 private:
  void GetSnapshotInfo();
  void UpdateSnapshot(std::shared_ptr<DiskOrSnapshotInfo> read);
  void Reply(const Rpc& rpc);

  AzureConnectorInterface::UpdateSnapshotParams params_;
  std::shared_ptr<DiskOrSnapshotInfo> result_;
};

}  // namespace velantra::kavix::cloud::azure
