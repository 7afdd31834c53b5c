#include "kavix/cloud/connectors/azure/ops/delete_network_interface_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {
constexpr int32_t kStatusPollSecs = 30;
}  // namespace

DeleteNetworkInterfaceOp::DeleteNetworkInterfaceOp(
    AzureConnectorInterface::DeleteNetworkInterfaceParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      name_(std::move(params.network_interface_name)) {}

DeleteNetworkInterfaceOp::~DeleteNetworkInterfaceOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteNetworkInterfaceOp::StartImpl() {
  progress_reporter_("Deleting the network interface: " + name_);
  // An empty name would address the group's whole NIC collection.
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()") ||
      SanityCheckFailed(!name_.empty(), "!network_interface_name.empty()")) {
    FinishOnRunner();
    return;
  }
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.method = util::net::kDelete;
        outgoing.url = Endpoint() + "subscriptions/" + Subscription() + "/resourcegroups/" +
                   resource_group_ + "/providers/microsoft.Network/networkInterfaces/" + name_ +
                   "?api-version=2018-11-01";
        VLOG(2) << "Deleting network interface using url: " << outgoing.url;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc); });
}

void DeleteNetworkInterfaceOp::Reply(const RpcPtr& rpc) {
  MaybeRefreshOperationId(30, false);
  if (IsCheckAndSetPermissionError(rpc, false)) {
    FinishOnRunner();
    return;
  }
  const int status = rpc->response()->http_status();
  if (status != 200 && status != 202 && status != 204) {
    SetError(ErrorProto::kCloudInternalError,
             "Unable to complete the task. RPC status: " + std::to_string(status) +
                 ",  Azure response: " + FetchResponseStr(rpc));
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  FinishOrFollow(rpc, kStatusPollSecs);
}

}  // namespace velantra::kavix::cloud::azure
