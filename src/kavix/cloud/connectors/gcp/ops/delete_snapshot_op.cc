#include "kavix/cloud/connectors/gcp/ops/delete_snapshot_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_snapshot_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/rpc_failure_text.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

DEFINE_bool(wait_until_snapshot_deletion, true,
            "Flag to indicate whether to wait for snapshot deletion completion after api is "
            "called to delete the snapshot.");
DEFINE_int32(kavix_cloud_gcp_snapshot_deletion_deadline_secs, 1800,
             "Longest time a GCP snapshot is waited for to be gone after its deletion was "
             "accepted; then the deletion fails with a time-out.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

DeleteSnapshotOp::DeleteSnapshotOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteSnapshotOp::~DeleteSnapshotOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteSnapshotOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  if (params_.snapshot_name.empty()) {
    SetError(ErrorProto::kInvalidRequest, "Deleting a snapshot needs the snapshot's name.");
    FinishOnRunner();
    return;
  }
  AutoRefresh("Snapshot deletion");
  DeleteSnapshot();
}

void DeleteSnapshotOp::DeleteSnapshot() {
  if (mem_tracer_) mem_tracer_->Print(0, "DeleteSnapshot");
  VLOG(1) << "Deleting snapshot: " << params_.snapshot_name;
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kDelete);
  SetCommonHeaders(rpc);
  rpc->request()->set_url(FetchSnapshotInfoOp::SnapshotUrl(
      GetURLPrefix(EscapeForUrl(params_.project_id)), params_.snapshot_name));
  SendOnRunner(rpc, [this](const auto& r) { Replied(r); },
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void DeleteSnapshotOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  // 404: gone already (a re-run teardown, or a resend after a deletion).
  if (type == ErrorProto::kNonExistent) {
    FinishOnRunner();
    return;
  }
  if (type == ErrorProto::kNoError) {
    if (!FLAGS_wait_until_snapshot_deletion) {
      FinishOnRunner();
      return;
    }
    deadline_usecs_ = DeadlineUsecs(FLAGS_kavix_cloud_gcp_snapshot_deletion_deadline_secs);
    CheckSnapshotStatus();
    return;
  }
  SetError(type, StringPrintf("Deleting snapshot %s failed with error %s",
                              params_.snapshot_name.c_str(), base::Error::ToString(type).c_str()));
  if (ShouldRetryOp(rpc, false)) {
    LOG(INFO) << "Retry attempt " << num_retries_;
    if (mem_tracer_) mem_tracer_->Print(0, "Retry attempt: " + std::to_string(num_retries_));
    ScheduleRetry([this] { DeleteSnapshot(); });
    return;
  }
  TraceError(RpcFailureText("Deleting snapshot: " + params_.snapshot_name, rpc, type));
  FinishOnRunner();
}

void DeleteSnapshotOp::CheckSnapshotStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckSnapshotStatus");
  VLOG(1) << "Checking deletion status of snapshot:" << params_.snapshot_name;
  auto child = FetchSnapshotInfoOp::Check(params_, params_.snapshot_name, params_.project_id);
  StartChild(child, [this, c = child.get()] { Checked(c->error(), c->error_detail()); });
}

void DeleteSnapshotOp::Checked(int32_t type, const std::string& detail) {
  if (type == ErrorProto::kNonExistent) {
    FinishOnRunner();
    return;
  }
  if (type != ErrorProto::kNoError) {
    SetError(type, detail);
    TraceError("Fetching information about snapshot: " + params_.snapshot_name +
               " failed. error: " + std::to_string(type) + ", error detail: " + detail);
    FinishOnRunner();
    return;
  }
  if (NowUsecs() >= deadline_usecs_) {
    SetError(ErrorProto::kTimeout,
             StringPrintf("Deleting snapshot %s failed: still present after %d secs.",
                          params_.snapshot_name.c_str(),
                          FLAGS_kavix_cloud_gcp_snapshot_deletion_deadline_secs));
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  RunAfter([this] { CheckSnapshotStatus(); },
           FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
}

}  // namespace velantra::kavix::cloud::gcp
