#pragma once

// Lists the subscription's resource groups. Without a result list it only
// checks that the service principal may read the subscription (one GET).

#include <memory>

#include "kavix/cloud/connectors/azure/ops/paged_listing_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class ListResourceGroupsOp : public PagedListingOp<ResourceGroupResponse> {
 public:
  ListResourceGroupsOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                       std::shared_ptr<ConnectorContext> connector_context,
                       std::function<void(std::string)> progress_reporter,
                       std::shared_ptr<Results> result);

 protected:
  std::string FirstUrl() override;
  const char* PageLogText() const override { return "Number of resource groups received: "; }
};

}  // namespace velantra::kavix::cloud::azure
