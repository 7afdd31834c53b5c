#include "kavix/cloud/connectors/azure/ops/delete_vm_compute_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

namespace {
constexpr int32_t kStatusPollSecs = 60;
}  // namespace

DeleteVMComputeOp::DeleteVMComputeOp(AzureConnectorInterface::DeleteClonedVMParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      vm_name_(std::move(params.vm_name)) {}

DeleteVMComputeOp::~DeleteVMComputeOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteVMComputeOp::StartImpl() {
  progress_reporter_(StringPrintf("Deleting the VM compute for: %s", vm_name_.c_str()));
  // An empty name would address the group's whole VM collection.
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()") ||
      SanityCheckFailed(!vm_name_.empty(), "!vm_name.empty()")) {
    FinishOnRunner();
    return;
  }
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.method = util::net::kDelete;
        outgoing.url = StringPrintf(
            "%ssubscriptions/%s/resourcegroups/%s/providers/microsoft.compute/virtualmachines/"
            "%s?api-version=2016-03-30",
            Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str(),
            vm_name_.c_str());
        VLOG(2) << "Deleting VM using url: " << outgoing.url;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc); });
}

void DeleteVMComputeOp::Reply(const RpcPtr& rpc) {
  MaybeRefreshOperationId(30, false);
  if (IsCheckAndSetPermissionError(rpc, false)) {
    FinishOnRunner();
    return;
  }
  FinishOrFollow(rpc, kStatusPollSecs);
}

}  // namespace velantra::kavix::cloud::azure
