#pragma once

// Has the blob service copy one blob into a destination account, server
// side, and optionally follows the copy until it has ended. A status
// request only reads the copy state of an existing destination blob.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

DECLARE_int32(kavix_cloud_azure_copy_blob_deadline_secs);

namespace velantra::kavix::cloud::azure {

class CopyBlobOp : public StorageOpBase {
 public:
  static constexpr const char* kCopyStatusPending = "pending";

  explicit CopyBlobOp(AzureConnectorInterface::CopyBlobParams params);
  ~CopyBlobOp() override;

  int32_t polls() const { return polls_; }

 protected:
  void StartImpl() override;

 private:
  void CopyBlob();
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  int64_t NowUsecs() const;

  std::string dest_storage_account_name_;
  std::string dest_storage_access_key_;
  std::string dest_storage_container_name_;
  std::string dest_blob_name_;
  std::string src_blob_url_;
  bool is_status_request_;
  const bool wait_for_completion_;
  int64_t started_usecs_ = 0;
  int32_t polls_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
