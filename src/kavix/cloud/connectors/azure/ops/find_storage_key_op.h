#pragma once

// Reads the access keys of a storage account (Resource Manager listKeys)
// and hands back the first one in the result's `name`.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"
#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"

namespace velantra::kavix::cloud::azure {

class FindStorageKeyOp : public AzureConnectorBaseOp {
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
  std::shared_ptr<CurlRPCRetryHelper> retry_helper_;
};

}  // namespace velantra::kavix::cloud::azure
