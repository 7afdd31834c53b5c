#pragma once

// Reads one managed disk; its size in bytes is filled in from its size in
// GiB when the reply has only that. One GET, no resend: the caller decides
// about retryable outcomes.

#include <memory>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class GetDiskInfoOp : public AzureComputeOp {
 public:
  explicit GetDiskInfoOp(AzureConnectorInterface::ManagedDiskParams params);
  ~GetDiskInfoOp() override;

  const std::shared_ptr<DiskOrSnapshotInfo>& result() const { return result_; }
  std::string GetAPIVersion() const;

 protected:
  void StartImpl() override;

 private:
  void Reply(const Rpc& rpc);

  AzureConnectorInterface::ManagedDiskParams params_;
  std::shared_ptr<DiskOrSnapshotInfo> result_;
};

}  // namespace velantra::kavix::cloud::azure
