#pragma once

// Deletes a blob (with its snapshots) or one snapshot, given by URI or by
// names; looks the account key up when none is given.

#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

namespace velantra::kavix::cloud::azure {

class DeleteBlobOp : public StorageOpBase {
 public:
  explicit DeleteBlobOp(AzureConnectorInterface::DeleteBlobParams params);
  ~DeleteBlobOp() override;

 protected:
  void StartImpl() override;

 private:
  void DeleteStorageBlob();

  std::string storage_uri_;
  std::string storage_account_name_;
  std::string storage_access_key_;
  const std::string snapshot_id_;
  // Why a given URI cannot be a blob of this cloud; "" when it can.
  std::string bad_uri_;
};

}  // namespace velantra::kavix::cloud::azure
