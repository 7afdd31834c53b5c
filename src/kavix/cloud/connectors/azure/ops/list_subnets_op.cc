/*
 * Supplies what is specific to subnets in a paged listing: the constructor passes the shared
 * parameters to the base and keeps the network name, and FirstUrl gives the address of the first
 * page.
 */
#include "kavix/cloud/connectors/azure/ops/list_subnets_op.h"

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

ListSubnetsOp::ListSubnetsOp(AzureConnectorInterface::ListSubnetsParams params)
    : PagedListingOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), std::move(params.resource_group_name),
                     std::move(params.result)),
      vnet_name_(std::move(params.vnet_name)) {
  CHECK(result_);
}

std::string ListSubnetsOp::FirstUrl() {
  // Both names become path segments, so FirstUrl refuses an empty one before it puts a URL
  // together.
  if (Refused(resource_group_, "!resource_group_name.empty()") ||
      Refused(vnet_name_, "!vnet_name.empty()")) {
    return "";
  }
  return StringPrintf(
      "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/virtualnetworks/%s/"
      "subnets?api-version=2016-07-01",
      Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str(), vnet_name_.c_str());
}

}  // namespace velantra::kavix::cloud::azure
