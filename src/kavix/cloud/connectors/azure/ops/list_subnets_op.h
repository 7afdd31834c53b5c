/*
 * Declares a listing whose paging comes from the PagedListingOp template; the overrides supply the
 * first URL, the log text and the choice not to copy a location.
 */
#pragma once

// Lists the subnets of one virtual network.

#include <string>

#include "kavix/cloud/connectors/azure/ops/paged_listing_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class ListSubnetsOp : public PagedListingOp<SubnetResponse> {
 public:
  explicit ListSubnetsOp(AzureConnectorInterface::ListSubnetsParams params);

 protected:
  std::string FirstUrl() override;
  const char* PageLogText() const override { return "Number of subnets received: "; }
  bool CopiesLocation() const override { return false; }

 private:
  const std::string vnet_name_;
};

}  // namespace velantra::kavix::cloud::azure
