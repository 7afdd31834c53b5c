#pragma once

// Takes a snapshot of a blob, then reads the snapshot's sizes.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

namespace velantra::kavix::cloud::azure {

class SnapshotBlobOp : public StorageOpBase {
 public:
  explicit SnapshotBlobOp(AzureConnectorInterface::SnapshotBlobParams params);
  ~SnapshotBlobOp() override;
  const std::shared_ptr<AzureConnectorInterface::SnapshotBlobResult>& result() const {
    return result_;
  }

 protected:
  void StartImpl() override;

 private:
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void GetSnapshotInfo();

  const std::string storage_account_name_;
  const std::string storage_container_name_;
  const std::string storage_access_key_;
  const std::string blob_name_;
  std::string blob_url_;
  const std::shared_ptr<AzureConnectorInterface::SnapshotBlobResult> result_;
};

}  // namespace velantra::kavix::cloud::azure
