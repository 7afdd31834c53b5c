#include "kavix/cloud/connectors/azure/ops/list_network_security_groups_op.h"

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

ListNetworkSecurityGroupsOp::ListNetworkSecurityGroupsOp(
    AzureConnectorInterface::ListNetworkSecurityGroupsParams params)
    : PagedListingOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), std::move(params.resource_group_name),
                     std::move(params.result)) {
  CHECK(result_);
}

std::string ListNetworkSecurityGroupsOp::FirstUrl() {
  if (Refused(resource_group_, "!resource_group_name.empty()")) return "";
  return StringPrintf(
      "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/networkSecurityGroups"
      "?api-version=2016-07-01",
      Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str());
}

}  // namespace velantra::kavix::cloud::azure
