/*
 * Fills in the first URL and the log text of a PagedListingOp over VirtualNetworkResponse, and
 * leaves the location choice at that template's default.
 */
#pragma once

// Lists the virtual networks of one resource group.

#include "kavix/cloud/connectors/azure/ops/paged_listing_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class ListVirtualNetworksOp : public PagedListingOp<VirtualNetworkResponse> {
 public:
  explicit ListVirtualNetworksOp(AzureConnectorInterface::ListVirtualNetworksParams params);

 protected:
  std::string FirstUrl() override;
  const char* PageLogText() const override { return "Number of virtual networks received: "; }
};

}  // namespace velantra::kavix::cloud::azure
