#pragma once

// Takes a managed snapshot of a managed disk with one PUT, unless a
// settled snapshot of that name and source already exists, which is then
// the result. It does not wait for a new snapshot to settle.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class CreateSnapshotOp : public AzureComputeOp {
 public:
  explicit CreateSnapshotOp(AzureConnectorInterface::CreateSnapshotParams params);
  ~CreateSnapshotOp() override;

  const std::shared_ptr<DiskOrSnapshotInfo>& result() const { return result_; }
  std::string GetAPIVersion() const;
  // The PUT body.
  CreateSnapshotRequest BuildRequest() const;

 protected:
  void StartImpl() override;

 private:
  void CheckIfSnapshotExists();
  void CreateSnapshot();
  void Reply(const Rpc& rpc);
  bool IsCopy() const { return params_.create_option == "Copy"; }
  std::string SourceResourceId() const;

  AzureConnectorInterface::CreateSnapshotParams params_;
  std::shared_ptr<DiskOrSnapshotInfo> result_;
};

}  // namespace velantra::kavix::cloud::azure
