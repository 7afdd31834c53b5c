#include "kavix/cloud/connectors/azure/ops/revoke_access_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

constexpr int64_t kPollMsecs = 5000;

}  // namespace

RevokeAccessOp::RevokeAccessOp(AzureConnectorInterface::ManagedSnapshotParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      params_(std::move(params)) {
  CHECK(!params_.snapshot_id.empty());
}

RevokeAccessOp::~RevokeAccessOp() { StopCallbacks(); }

std::string RevokeAccessOp::GetAPIVersion() const {
  return IsAzureStack() ? "2019-03-01" : "2019-07-01";
}

void RevokeAccessOp::StartImpl() {
  Trace(StringPrintf("Revoke access to snapshot: %s", params_.snapshot_id.c_str()));
  SendWithRetries(
      [this] {
        const std::string url = ComputeUrl(params_.is_disk ? "disks" : "snapshots",
                                           params_.snapshot_id, GetAPIVersion(), "endGetAccess");
        Trace(StringPrintf("Revoking access to snapshot using url: %s", url.c_str()));
        auto rpc = NewRpc(util::net::kPost, url);
        rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(""));
        return rpc;
      },
      [this](Rpc rpc) { Reply(rpc); });
}

void RevokeAccessOp::Reply(const Rpc& rpc) {
  const std::string& id = params_.snapshot_id;
  progress_reporter_("Got response from Azure to revoke access to snapshot: " + id);
  if (rpc->response()) VLOG(2) << "Response Header: " << rpc->response()->ToString();
  if (IsCheckAndSetPermissionError(rpc, false)) {
    CleanupAndFinishOp();
    return;
  }
  if (rpc->response()->http_status() == 200) {
    Succeed();
    return;
  }
  if (!AsyncOperationUrl(rpc, &async_operation_url_)) {
    Fail(ErrorProto::kCloudInternalError, "Unable to find Azure-Asyncoperation in the response.");
    return;
  }
  auto texts = std::make_shared<AsyncStatusTexts>();
  texts->request_line = StringPrintf("Initiating revoke access status request with url: %s",
                                     async_operation_url_.c_str());
  texts->reply_progress =
      "Got response from Azure for status of revoke access for snapshot: " + id;
  texts->parse_error = "Error in parsing status response.";
  texts->failed_prefix = "Revoke access failed: ";
  texts->unknown_prefix = "Unknown status for revoke access for snapshot: " + id + ", status: ";
  texts->in_progress_line = "Revoke access is in process for snapshot: " + id;
  texts->trace_failed = false;
  PollAsyncStatus(async_operation_url_, kPollMsecs,
                  FLAGS_kavix_azure_connector_shared_access_poll_deadline_secs, std::move(texts),
                  [this](const StatusResponse&) {
                    Trace("Revoked access successfully.");
                    Succeed();
                  });
}

}  // namespace velantra::kavix::cloud::azure
