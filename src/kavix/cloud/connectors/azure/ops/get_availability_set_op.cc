#include "kavix/cloud/connectors/azure/ops/get_availability_set_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

GetAvailabilitySetOp::GetAvailabilitySetOp(
    AzureConnectorInterface::GetAvailabilitySetParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      name_(std::move(params.name)),
      result_(std::make_shared<AvailabilitySet>()) {}

GetAvailabilitySetOp::~GetAvailabilitySetOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GetAvailabilitySetOp::StartImpl() {
  const std::string line = StringPrintf("Get availability set details for: %s", name_.c_str());
  LOG(INFO) << line;
  if (mem_tracer_) mem_tracer_->Print(0, line);
  // Empty names would read the group's (or the subscription's) collection.
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()") ||
      SanityCheckFailed(!name_.empty(), "!name.empty()")) {
    FinishOnRunner();
    return;
  }
  OutgoingRequest outgoing;
  outgoing.url = StringPrintf(
      "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Compute/availabilitySets/%s"
      "?api-version=2020-06-01",
      Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str(), name_.c_str());
  SendDirect(outgoing, [this](const RpcPtr& rpc) {
    progress_reporter_(StringPrintf("Got availability set details for: %s", name_.c_str()));
    if (rpc->response()) VLOG(1) << "Response Header: " << rpc->response()->ToString();
    if (!IsCheckAndSetErrors(rpc, result_.get())) {
      VLOG(1) << "Response: " << RedactedShortDebugString(*result_);
    }
    FinishOnRunner();
  });
}

}  // namespace velantra::kavix::cloud::azure
