#pragma once

// Puts one managed disk into the state the caller asks for: created when
// absent (returned as it is when present, or refused with fail_if_exists),
// sent again with update_existing, or, with status_only, polled every
// minute until its provisioning state is final.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class CreateOrUpdateManagedDiskOp : public AzureComputeOp {
 public:
  explicit CreateOrUpdateManagedDiskOp(
      AzureConnectorInterface::CreateOrUpdateManagedDiskParams params);
  ~CreateOrUpdateManagedDiskOp() override;

  const std::shared_ptr<DiskOrSnapshotInfo>& result() const { return result_; }
  std::string GetAPIVersion() const;

 protected:
  void StartImpl() override;

 private:
  void CheckIfManagedDiskExists();
  void CreateOrUpdateManagedDisk();
  void PutReply(const Rpc& rpc);
  void GetDiskCreationStatus();
  void StatusReply(const Rpc& rpc);
  const std::string& name() const { return disk_info_->name(); }

  AzureConnectorInterface::CreateOrUpdateManagedDiskParams params_;
  std::shared_ptr<DiskOrSnapshotInfo> disk_info_;
  std::shared_ptr<DiskOrSnapshotInfo> result_;
};

}  // namespace velantra::kavix::cloud::azure
