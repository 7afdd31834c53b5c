#pragma once

// Lists the containers of a storage account through the blob service, page
// by page along the service's continuation markers. The paged XML listing
// is shared with the blob listing.

#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

namespace velantra::kavix::cloud::azure {

class StorageXmlListingOp : public StorageOpBase {
 public:
  enum class PageParse { kRead, kNotXml };
  // The texts of the elements `name_xpath` selects, in document order, and
  // the text of the root's NextMarker ("" when missing or empty).
  static PageParse ParsePage(const std::string& body, const std::string& name_xpath,
                             std::vector<std::string>* names, std::string* next_marker);

  ~StorageXmlListingOp() override;

 protected:
  StorageXmlListingOp(const AzureConnectorInterface::BaseParams& base, std::string account,
                      std::string key,
                      std::shared_ptr<AzureConnectorInterface::ListEntityResults> result,
                      bool ignore_refused_account);

  void StartImpl() override { ListPage(); }

  // The page URL without the marker.
  virtual std::string PageUrl() const = 0;
  virtual std::string NameXPath() const = 0;
  virtual AzureConnectorInterface::ListEntityResult Entry(const std::string& name) const = 0;
  // "containers" or "blob", as the texts name them.
  virtual bool IsContainerListing() const = 0;

  const std::string account_;
  const std::string key_;

 private:
  void ListPage();
  void PageReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  const std::shared_ptr<AzureConnectorInterface::ListEntityResults> result_;
  const bool ignore_refused_account_;
  std::string marker_;
};

class ListStorageContainersOp : public StorageXmlListingOp {
 public:
  static constexpr const char* kNameXPath =
      "/*[local-name()='EnumerationResults']/*[local-name()='Containers']/"
      "*[local-name()='Container']/*[local-name()='Name']";

  explicit ListStorageContainersOp(AzureConnectorInterface::ListStorageContainersParams params);
  ~ListStorageContainersOp() override;

 protected:
  std::string PageUrl() const override;
  std::string NameXPath() const override { return kNameXPath; }
  AzureConnectorInterface::ListEntityResult Entry(const std::string& name) const override;
  bool IsContainerListing() const override { return true; }
};

}  // namespace velantra::kavix::cloud::azure
