#include "kavix/cloud/connectors/azure/ops/delete_snapshot_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr int64_t kPollMsecs = 10000;

}  // namespace

DeleteSnapshotOp::DeleteSnapshotOp(AzureConnectorInterface::ManagedSnapshotParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)) {}

DeleteSnapshotOp::~DeleteSnapshotOp() { StopCallbacks(); }

void DeleteSnapshotOp::StartImpl() {
  const std::string& id = params_.snapshot_id;
  Trace(StringPrintf("Deleting a snapshot of managed disk with snapshot id: %s", id.c_str()));
  if (id.empty()) {
    Fail(ErrorProto::kInvalidRequest, "Snapshot id is empty.");
    return;
  }
  SendWithRetries(
      [this] {
        const std::string url = ComputeUrl("snapshots", params_.snapshot_id, GetAPIVersion());
        Trace(StringPrintf("Deleting snapshot using url: %s", url.c_str()));
        return NewRpc(util::net::kDelete, url);
      },
      [this](Rpc rpc) { Reply(rpc); });
}

void DeleteSnapshotOp::Reply(const Rpc& rpc) {
  const std::string& id = params_.snapshot_id;
  progress_reporter_("Got response from Azure for deletion of snapshot with id: " + id);
  if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    if (error_ == ErrorProto::kNonExistent) {
      Trace("Snapshot not found.");
      Succeed();
      return;
    }
    CleanupAndFinishOp();
    return;
  }
  const int status = rpc->response()->http_status();
  if (status == 200) {
    Succeed();
    return;
  }
  if (status == 204) {
    // Azure answers 204 for a snapshot that is not there: already deleted.
    Trace("Snapshot not found.");
    Succeed();
    return;
  }
  if (!AsyncOperationUrl(rpc, &async_operation_url_)) {
    Fail(ErrorProto::kCloudInternalError, "Unable to find Azure-Asyncoperation in the response.");
    return;
  }
  auto texts = std::make_shared<AsyncStatusTexts>();
  texts->request_line = "Get status for snapshot deletion for snapshot: " + id +
                        ", url: " + async_operation_url_;
  texts->reply_progress = "Got status response from Azure for deletion of snapshot with id: " + id;
  texts->parse_error = "Error in parsing response ";
  texts->failed_prefix = "Snapshot deletion failed: ";
  texts->unknown_prefix = "Unknown status for snapshot deletion for snapshot: " + id + ", status: ";
  texts->in_progress_line = "Snapshot deletion is in process for snapshot: " + id;
  PollAsyncStatus(async_operation_url_, kPollMsecs,
                  FLAGS_kavix_azure_connector_snapshot_poll_deadline_secs, std::move(texts),
                  [this](const StatusResponse&) {
                    Trace("Snapshot deleted successfully.");
                    Succeed();
                  });
}

}  // namespace velantra::kavix::cloud::azure
