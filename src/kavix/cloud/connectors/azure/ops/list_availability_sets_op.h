#pragma once

// Lists the availability sets of one resource group, or of the whole
// subscription when no group is named.

#include "kavix/cloud/connectors/azure/ops/paged_listing_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class ListAvailabilitySetsOp : public PagedListingOp<AvailabilitySetsResponse> {
 public:
  explicit ListAvailabilitySetsOp(AzureConnectorInterface::ListAvailabilitySetsParams params);

 protected:
  std::string FirstUrl() override;
  const char* PageLogText() const override { return "Number of availability sets received: "; }
};

}  // namespace velantra::kavix::cloud::azure
