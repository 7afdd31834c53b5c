#pragma once

// Reads the properties of a blob or of one of its snapshots (HEAD).

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class GetBlobPropertiesOp : public StorageOpBase {
 public:
  explicit GetBlobPropertiesOp(AzureConnectorInterface::GetBlobPropertiesParams params);
  ~GetBlobPropertiesOp() override;
  const std::shared_ptr<BlobProperties>& result() const { return result_; }

 protected:
  void StartImpl() override;

 private:
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  const std::string storage_account_name_;
  const std::string storage_container_name_;
  const std::string storage_access_key_;
  const std::string blob_name_;
  std::string blob_url_;
  const std::string snapshot_;
  const std::shared_ptr<BlobProperties> result_;
};

}  // namespace velantra::kavix::cloud::azure
