#include "kavix/cloud/connectors/azure/ops/list_storage_blobs_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/azure_connector_util.h"

namespace velantra::kavix::cloud::azure {

ListStorageBlobsOp::ListStorageBlobsOp(AzureConnectorInterface::ListStorageBlobsParams params)
    : StorageXmlListingOp(params, params.storage_account_name, params.storage_access_key,
                          params.result, false),
      container_(std::move(params.storage_container_name)) {
  CHECK(!account_.empty());
  CHECK(!key_.empty());
  CHECK(!container_.empty());
}

ListStorageBlobsOp::~ListStorageBlobsOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string ListStorageBlobsOp::PageUrl() const {
  return "https://" + account_ + ".blob." + GetStorageServiceUrlSuffix(azure_context_) + "/" +
         container_ + "?restype=container&comp=list";
}

AzureConnectorInterface::ListEntityResult ListStorageBlobsOp::Entry(
    const std::string& name) const {
  AzureConnectorInterface::ListEntityResult entry;
  entry.name = AzureBlobPath(account_, container_, name, azure_context_);
  entry.id = account_ + "/c/" + container_ + "/b/" + name;
  return entry;
}

}  // namespace velantra::kavix::cloud::azure
