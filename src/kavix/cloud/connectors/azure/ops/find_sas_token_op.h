#pragma once

// Obtains a read-only account SAS token (blob objects, HTTPS) of a storage
// account from Resource Manager's ListAccountSas.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

DECLARE_int32(kavix_cloud_azure_account_sas_window_secs);

namespace velantra::kavix::cloud::azure {

class FindSASTokenOp : public StorageOpBase {
 public:
  explicit FindSASTokenOp(AzureConnectorInterface::ListStorageKeyParams params);
  ~FindSASTokenOp() override;

  // The request body for a request made at `now_usecs`.
  static std::string RequestBody(int64_t now_usecs);

 protected:
  void StartImpl() override;

 private:
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  const std::string storage_account_name_;
  const std::shared_ptr<AzureConnectorInterface::ListEntityResult> result_;
};

}  // namespace velantra::kavix::cloud::azure
