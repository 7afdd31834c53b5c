#pragma once

// Reads a byte range of a blob or snapshot, with its MD5 digest on request.

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

DECLARE_int32(kavix_cloud_azure_max_data_size_mb);

namespace velantra::kavix::cloud::azure {

class GetBlobRangeOp : public StorageOpBase {
 public:
  // The service computes digests of ranges up to this size only.
  static constexpr int64_t kMaxMd5RangeBytes = 4 << 20;

  explicit GetBlobRangeOp(AzureConnectorInterface::GetBlobRangeParams params);
  ~GetBlobRangeOp() override;
  const std::shared_ptr<AzureConnectorInterface::GetBlobRangeResult>& result() const {
    return result_;
  }

 protected:
  void StartImpl() override;

 private:
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  AzureConnectorInterface::GetBlobRangeParams params_;
  std::string blob_url_;
  const std::shared_ptr<AzureConnectorInterface::GetBlobRangeResult> result_;
};

}  // namespace velantra::kavix::cloud::azure
