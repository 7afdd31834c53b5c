#include "kavix/cloud/connectors/azure/ops/delete_managed_disk_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/get_operation_status_op.h"
#include "kavix/cloud/connectors/connector_context.h"

DEFINE_int32(kavix_cloud_azure_delete_managed_disk_max_retries, 5,
             "Max number of times we will try to delete the managed disk.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {

constexpr int64_t kConflictStepMsecs = 60000;
constexpr int32_t kStatusTryAfterSecs = 60;

}  // namespace

DeleteManagedDiskOp::DeleteManagedDiskOp(AzureConnectorInterface::DeleteManagedDiskParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      disk_name_(std::move(params.disk_name)) {}

DeleteManagedDiskOp::~DeleteManagedDiskOp() { StopCallbacks(); }

void DeleteManagedDiskOp::StartImpl() {
  progress_reporter_("Deleting the managed disk: " + disk_name_);
  ++num_attempts_;
  SendWithRetries(
      [this] {
        // Azure matches these segments in any case; they are sent lower-case.
        const std::string url = azure_context_->endpoint_url() + "subscriptions/" +
                                azure_context_->subscription_id() + "/resourcegroups/" +
                                resource_group_ + "/providers/microsoft.compute/disks/" +
                                disk_name_ + "?api-version=" + GetAPIVersion();
        VLOG(2) << "Deleting managed disk using url: " << url;
        return NewRpc(util::net::kDelete, url);
      },
      [this](Rpc rpc) { Reply(rpc); });
}

void DeleteManagedDiskOp::Reply(const Rpc& rpc) {
  RefreshOperationId();
  const int status = rpc->response() ? rpc->response()->http_status() : -1;
  if (status == 409 && num_attempts_ <= FLAGS_kavix_cloud_azure_delete_managed_disk_max_retries) {
    const int64_t delay = num_attempts_ * kConflictStepMsecs;
    const std::string text = "Retrying curl rpc error " + std::to_string(status) +
                             " with url : " + rpc->request()->url() + ", after msecs " +
                             std::to_string(delay);
    Trace(text);
    progress_reporter_(text);
    After(delay, [this] { StartImpl(); });
    return;
  }
  if (IsCheckAndSetPermissionError(rpc, false)) {
    if (error_ == ErrorProto::kNonExistent) {
      // Deleting what is already gone is done.
      Trace("Managed disk " + disk_name_ + " does not exist.");
      Succeed();
      return;
    }
    CleanupAndFinishOp();
    return;
  }
  if (status == 200 || status == 204) {
    Succeed();
    return;
  }
  if (status == 202) {
    std::string location;
    if (!rpc->response()->GetHeaderField(CurlHttpRpc::kHeaderNameLocation, &location) ||
        location.empty()) {
      Fail(ErrorProto::kCloudInternalError, "Unable to find location header in the response.");
      return;
    }
    VLOG(2) << "URL Location to check status: " << location.substr(0, location.find('?'));
    auto params = ChildParams<AzureConnectorInterface::GetOperationStatusParams>();
    params.progress_reporter = progress_reporter_;
    params.location = std::move(location);
    params.try_after_secs = kStatusTryAfterSecs;
    auto op = std::make_shared<GetOperationStatusOp>(std::move(params));
    StartChild(op, [this, op] {
      SetError(op->error(), op->error_detail());
      CleanupAndFinishOp();
    });
    return;
  }
  Fail(ErrorProto::kCloudInternalError,
       "Unable to complete the task. RPC status: " + std::to_string(status) +
           ",  Azure response: " + FetchResponseStr(rpc));
}

}  // namespace velantra::kavix::cloud::azure
