#include "kavix/cloud/connectors/azure/ops/get_network_interface_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

GetNetworkInterfaceOp::GetNetworkInterfaceOp(
    AzureConnectorInterface::GetNetworkInterfaceParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      network_interface_id_(std::move(params.network_interface_id)),
      result_(std::make_shared<NetworkInterfaceResponse>()) {
  CHECK(!network_interface_id_.empty());
}

GetNetworkInterfaceOp::~GetNetworkInterfaceOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GetNetworkInterfaceOp::StartImpl() {
  const std::string line =
      StringPrintf("Get network interface details for: %s", network_interface_id_.c_str());
  LOG(INFO) << line;
  if (mem_tracer_) mem_tracer_->Print(0, line);
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()")) {
    FinishOnRunner();
    return;
  }
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.url = StringPrintf(
            "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/"
            "networkInterfaces/%s?api-version=2018-08-01",
            Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str(),
            network_interface_id_.c_str());
        LOG(INFO) << "Initiating GetNetworkInterface request with url: " << outgoing.url;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc); });
}

void GetNetworkInterfaceOp::Reply(const RpcPtr& rpc) {
  progress_reporter_(
      StringPrintf("Got network interface details for: %s", network_interface_id_.c_str()));
  if (rpc->response()) VLOG(1) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    FinishOnRunner();
    return;
  }
  if (rpc->response()->http_status() == 200 && !IsCheckAndSetEmptyResponseError(rpc) &&
      !IsCheckAndSetParseResponseError(rpc, result_.get())) {
    VLOG(1) << "Response: " << RedactedShortDebugString(*result_);
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::azure
