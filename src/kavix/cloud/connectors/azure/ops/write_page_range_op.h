#pragma once

// Writes, clears or copies (from a URL) one page range of a page blob with
// one Put Page request, signed with the account key or through a SAS
// destination URL.

#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

DECLARE_int32(kavix_cloud_azure_max_page_size_mb);

namespace velantra::kavix::cloud::azure {

class WritePageRangeOp : public StorageOpBase {
 public:
  explicit WritePageRangeOp(AzureConnectorInterface::WritePageRangeParams params);
  ~WritePageRangeOp() override;

  // "" when the range can be sent, else what is wrong with it.
  static std::string CheckRange(const AzureConnectorInterface::WritePageRangeParams& params);

 protected:
  void StartImpl() override;

 private:
  AzureConnectorInterface::WritePageRangeParams params_;
};

}  // namespace velantra::kavix::cloud::azure
