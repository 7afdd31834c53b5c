#include "kavix/cloud/connectors/azure/ops/list_availability_sets_op.h"

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

ListAvailabilitySetsOp::ListAvailabilitySetsOp(
    AzureConnectorInterface::ListAvailabilitySetsParams params)
    : PagedListingOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), std::move(params.resource_group_name),
                     std::move(params.result)) {
  CHECK(result_);
}

std::string ListAvailabilitySetsOp::FirstUrl() {
  std::string url = StringPrintf("%ssubscriptions/%s", Endpoint().c_str(), Subscription().c_str());
  if (!resource_group_.empty()) url += "/resourceGroups/" + resource_group_;
  return url + "/providers/Microsoft.Compute/availabilitySets?api-version=2020-06-01";
}

}  // namespace velantra::kavix::cloud::azure
