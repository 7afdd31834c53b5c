#pragma once

// Reads the access keys of a storage account (Resource Manager listKeys)
// and hands back the first one in the result's `name`.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

namespace velantra::kavix::cloud::azure {

class FindStorageKeyOp : public StorageOpBase {
 public:
  explicit FindStorageKeyOp(AzureConnectorInterface::ListStorageKeyParams params);
  ~FindStorageKeyOp() override;

  std::string GetAPIVersion() const;

 protected:
  void StartImpl() override;

 private:
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  const std::string storage_account_name_;
  const std::shared_ptr<AzureConnectorInterface::ListEntityResult> result_;
};

}  // namespace velantra::kavix::cloud::azure
