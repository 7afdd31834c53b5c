#pragma once

// Lists every blob of one container (flat), page by page.

#include <string>

#include "kavix/cloud/connectors/azure/ops/list_storage_containers_op.h"

namespace velantra::kavix::cloud::azure {

class ListStorageBlobsOp : public StorageXmlListingOp {
 public:
  static constexpr const char* kNameXPath =
      "/*[local-name()='EnumerationResults']/*[local-name()='Blobs']/"
      "*[local-name()='Blob']/*[local-name()='Name']";

  explicit ListStorageBlobsOp(AzureConnectorInterface::ListStorageBlobsParams params);
  ~ListStorageBlobsOp() override;

 protected:
  std::string PageUrl() const override;
  std::string NameXPath() const override { return kNameXPath; }
  // `name` is the blob's URL, `id` account/c/container/b/blob.
  AzureConnectorInterface::ListEntityResult Entry(const std::string& name) const override;
  bool IsContainerListing() const override { return false; }

 private:
  const std::string container_;
};

}  // namespace velantra::kavix::cloud::azure
