#include "kavix/cloud/connectors/azure/ops/list_resource_groups_op.h"

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

ListResourceGroupsOp::ListResourceGroupsOp(
    std::shared_ptr<const misc::BaseOp::Context> op_context,
    std::shared_ptr<ConnectorContext> connector_context,
    std::function<void(std::string)> progress_reporter, std::shared_ptr<Results> result)
    : PagedListingOp(std::move(op_context), std::move(connector_context),
                     std::move(progress_reporter), "", std::move(result)) {}

std::string ListResourceGroupsOp::FirstUrl() {
  return StringPrintf("%ssubscriptions/%s/resourcegroups?api-version=2016-07-01",
                      Endpoint().c_str(), Subscription().c_str());
}

}  // namespace velantra::kavix::cloud::azure
