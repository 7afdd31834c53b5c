#pragma once

// Lists the page ranges of a page blob, or its changes since an earlier
// snapshot.

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "open_util/base/zero_copy_buffer.h"

DECLARE_string(kavix_cloud_azure_page_range_api_version);

namespace velantra::kavix::cloud::azure {

class GetPageRangesOp : public StorageOpBase {
 public:
  enum class Parse { kRead, kNotXml, kBadRanges };
  // Reads a PageList body in one streaming pass: every PageRange and
  // ClearRange needs one Start and one End, both decimal numbers,
  // 0 <= Start <= End. A body with a document type is refused as not XML.
  static Parse ParsePageList(const std::string& body,
                             AzureConnectorInterface::GetPageRangesResult* result);
  static Parse ParsePageList(const ZeroCopyBuffer& body,
                             AzureConnectorInterface::GetPageRangesResult* result);

  explicit GetPageRangesOp(AzureConnectorInterface::GetPageRangesParams params);
  ~GetPageRangesOp() override;
  const std::shared_ptr<AzureConnectorInterface::GetPageRangesResult>& result() const {
    return result_;
  }

 protected:
  void StartImpl() override;

 private:
  void Reply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  AzureConnectorInterface::GetPageRangesParams params_;
  std::string src_url_;
  const std::shared_ptr<AzureConnectorInterface::GetPageRangesResult> result_;
};

}  // namespace velantra::kavix::cloud::azure
