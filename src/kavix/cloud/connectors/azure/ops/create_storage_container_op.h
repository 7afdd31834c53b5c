#pragma once

// Makes sure a private blob container exists: fetches the account key,
// lists the containers with it, and creates the container when it is not
// listed (blob service on Azure Stack, Resource Manager elsewhere).

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class CreateStorageContainerOp : public StorageOpBase {
 public:
  explicit CreateStorageContainerOp(AzureConnectorInterface::CreateStorageContainerParams params);
  ~CreateStorageContainerOp() override;

  const std::shared_ptr<CreateStorageContainerResponse>& result() const { return result_; }

 protected:
  void StartImpl() override { FetchStorageKey(); }

 private:
  void FetchStorageKey();
  void CheckIfStorageContainerExists();
  void CreateContainerUsingBlobServiceAPI();
  void BlobReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void CreateContainerUsingManagementServiceAPI();
  void ManagementReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  std::function<void(std::string)> ChildProgress() const;

  const std::string storage_account_name_;
  const std::string storage_container_name_;
  std::string storage_access_key_;
  const std::shared_ptr<CreateStorageContainerResponse> result_;
};

}  // namespace velantra::kavix::cloud::azure
