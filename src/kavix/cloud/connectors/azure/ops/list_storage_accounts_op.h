#pragma once

// Lists the storage accounts of the subscription (or of one resource
// group) that can hold blobs, following nextLink pages.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

namespace velantra::kavix::cloud::azure {

class ListStorageAccountsOp : public StorageOpBase {
 public:
  explicit ListStorageAccountsOp(AzureConnectorInterface::ListStorageAccountsParams params);
  ~ListStorageAccountsOp() override;
  std::string GetAPIVersion() const;

 protected:
  void StartImpl() override;

 private:
  void ListStorageAccounts();
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  const std::shared_ptr<AzureConnectorInterface::ListEntityResults> result_;
  std::string url_;
};

}  // namespace velantra::kavix::cloud::azure
