#pragma once

// Sets the size of a (page) blob with Set Blob Properties.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

namespace velantra::kavix::cloud::azure {

class SetBlobPropertiesOp : public StorageOpBase {
 public:
  explicit SetBlobPropertiesOp(AzureConnectorInterface::SetBlobPropertiesParams params);
  ~SetBlobPropertiesOp() override;

 protected:
  void StartImpl() override;

 private:
  void HeadReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  const std::string storage_account_name_;
  const std::string storage_container_name_;
  const std::string storage_access_key_;
  const std::string blob_name_;
  std::string blob_url_;
  const int64_t blob_size_bytes_;
  const std::string content_length_;
};

}  // namespace velantra::kavix::cloud::azure
