#pragma once

// Lists the network security groups of one resource group (their
// locations are not copied).

#include "kavix/cloud/connectors/azure/ops/paged_listing_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class ListNetworkSecurityGroupsOp : public PagedListingOp<NetworkSecurityGroupResponse> {
 public:
  explicit ListNetworkSecurityGroupsOp(
      AzureConnectorInterface::ListNetworkSecurityGroupsParams params);

 protected:
  std::string FirstUrl() override;
  const char* PageLogText() const override { return "Number of security groups received: "; }
  bool CopiesLocation() const override { return false; }
};

}  // namespace velantra::kavix::cloud::azure
