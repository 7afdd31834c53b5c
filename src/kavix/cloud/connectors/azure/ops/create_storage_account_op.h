#pragma once

// Makes sure a storage account exists in a resource group: reads it, and
// when Resource Manager does not know it there, creates it (tagged) and
// follows a creation accepted for later to its end.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

DECLARE_string(kavix_cloud_azure_storage_account_tags);

namespace velantra::kavix::cloud::azure {

class GetOperationStatusOp;

class CreateStorageAccountOp : public StorageOpBase {
 public:
  explicit CreateStorageAccountOp(AzureConnectorInterface::CreateStorageAccountParams params);
  ~CreateStorageAccountOp() override;

  std::string GetAPIVersion() const { return "2018-02-01"; }
  const std::shared_ptr<CreateStorageAccountResponse>& response() const { return response_; }

  // Adds the key:value pairs of the tags flag's text to `tags`; every
  // malformed piece goes to `report` and is skipped.
  static void ParseTagsFlag(const std::string& value, std::map<std::string, std::string>* tags,
                            const std::function<void(const std::string&)>& report);

 protected:
  void StartImpl() override { CheckIfStorageAccountExists(); }

 private:
  void CheckIfStorageAccountExists();
  void ExistsReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CreateStorageAccount();
  void CreateReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void StatusDone(const std::shared_ptr<GetOperationStatusOp>& status);
  void Progress(const std::string& text);
  std::string AccountUrl() const;

  AzureConnectorInterface::CreateStorageAccountParams params_;
  std::shared_ptr<CreateStorageAccountResponse> response_;
  // Reads of an account that exists but is still being provisioned.
  int provisioning_waits_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
