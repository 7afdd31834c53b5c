/*
 * Sends a DELETE for one disk, then reads the disk at intervals until it is missing or a deadline
 * passes. Replied sorts the DELETE's answer: success or a missing disk leads to the wait, and a
 * failure is recorded with SetError before ShouldRetryDeletion decides on a resend, since that
 * method judges the stored error_. The wait runs in CheckDiskStatus, which starts a
 * FetchDiskInfoOp child for each read and schedules itself again. The DELETE is bounded by a retry
 * count, the wait by time.
 */
#include "kavix/cloud/connectors/gcp/ops/delete_disk_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"

// Read when the DELETE has succeeded, not when the op is built, so a change in between still
// counts.
DEFINE_bool(wait_until_disk_deletion, true,
            "Flag to indicate whether to wait for disk deletion completion after api is called "
            "to delete the disk.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using util::net::CurlHttpRpc;

DeleteDiskOp::DeleteDiskOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteDiskOp::~DeleteDiskOp() {
  // Replies, child callbacks and delayed checks capture this, so they must be stopped before
  // params_ and deadline_usecs_ are destroyed.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

bool DeleteDiskOp::IsRetryableDeletionError(int32_t type) {
  return type == ErrorProto::kRetry || type == ErrorProto::kTimeout ||
         type == ErrorProto::kInvalidRequest || type == ErrorProto::kPermissionDenied;
}

void DeleteDiskOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("Disk deletion");
  DeleteDisk();
}

void DeleteDiskOp::DeleteDisk() {
  if (mem_tracer_) mem_tracer_->Print(0, "DeleteDisk");
  VLOG(1) << "Deleting disk: " << params_.disk_name;
  params_.progress_reporter("Deleting disk " + params_.disk_name);
  auto rpc = CreateRpc();
  // Without an rpc no reply would ever call Replied, so the op has to finish here.
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kDelete);
  SetCommonHeaders(rpc);
  rpc->request()->set_url(FetchDiskInfoOp::DiskUrl(GetURLPrefix(Segment(params_.project_id)),
                                                   params_.zone, params_.region,
                                                   params_.disk_name));
  // The callback holds its own reference to rpc, which keeps the response readable in Replied.
  gcp::SendOnRunner(this, rpc, [this, rpc] { Replied(rpc); },
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void DeleteDiskOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError || type == ErrorProto::kNonExistent) {
    // A disk already gone counts as deleted.
    num_retries_ = 0;
    if (FLAGS_wait_until_disk_deletion) {
      // Set once, after the DELETE is accepted, so time spent on resends does not shorten the wait
      // and all checks share one deadline.
      deadline_usecs_ = gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs);
      CheckDiskStatus();
    } else {
      FinishOnRunner();
    }
    return;
  }
  // Must come before ShouldRetryDeletion, which reads error_. If no resend is granted, this error
  // is also the op's result.
  SetError(type, StringPrintf("Deleting disk %s failed with error %s", params_.disk_name.c_str(),
                              Error::ToString(type).c_str()));
  if (ShouldRetryDeletion(rpc)) {
    LOG(INFO) << "Retry attempt: " << num_retries_;
    if (mem_tracer_) mem_tracer_->Print(0, "Retry attempt: " + std::to_string(num_retries_));
    ScheduleRetry([this] { DeleteDisk(); });
    return;
  }
  TraceError("Deleting disk: " + params_.disk_name + " failed. Curl rpc: " +
             std::to_string(rpc->rpc_id()) + ", error: " + Error::ToString(type) +
             ", error detail: " + FetchResponseStr(rpc));
  FinishOnRunner();
}

// Grants or refuses a resend and changes state as it does so: it counts the attempt and, outside
// the token path, clears the error when it grants one. Call it once per failed reply.
bool DeleteDiskOp::ShouldRetryDeletion(const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (mem_tracer_) mem_tracer_->Print(0, "ShouldRetryDeletion");
  // An expired token goes through the common rule, which renews it; resending
  // with the stale one would only be refused again.
  if (IsTokenExpiryError(rpc)) return ShouldRetryOp(rpc, false);
  if (!IsRetryableDeletionError(error_)) return false;
  ++num_retries_;
  // The count is raised first, so a limit of 7 lets failures 1 to 7 through and stops at the 8th:
  // 8 DELETEs in all.
  if (num_retries_ > FLAGS_gcp_ops_max_retries) return false;
  // Cleared so that a later success does not finish with the error of an earlier attempt.
  SetError(ErrorProto::kNoError, "");
  return true;
}

void DeleteDiskOp::CheckDiskStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckDiskStatus");
  VLOG(1) << "Checking deletion status of disk:" << params_.disk_name;
  params_.progress_reporter("Deleting disk " + params_.disk_name);
  auto child = std::make_shared<FetchDiskInfoOp>(FetchDiskInfoOp::Query(
      params_, params_.zone, params_.region, params_.disk_name, params_.project_id));
  // The lambda keeps child alive so that its error and detail can be read once it is done.
  gcp::StartChild(this, child, [this, child] {
    const int32_t e = child->error();
    if (e == ErrorProto::kNonExistent) {
      FinishOnRunner();
      return;
    }
    // Any other read error ends the wait at once; this op does not repeat the read itself.
    if (e != ErrorProto::kNoError) {
      SetError(e, child->error_detail());
      TraceError("Fetching information about disk: " + params_.disk_name +
                 " failed. error: " + std::to_string(e) + ", error detail: " +
                 child->error_detail());
      FinishOnRunner();
      return;
    }
    // Tested only after a read found the disk, so at least one read is made even with a deadline
    // of zero. With 60 seconds, 5 between reads and instant answers, reads at 0, 5, ... 60 make
    // 13.
    if (OpNowUsecs(*this) >= deadline_usecs_) {
      SetError(ErrorProto::kTimeout,
               StringPrintf("Deleting disk %s: the disk was still there after %d secs",
                            params_.disk_name.c_str(),
                            FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs));
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
    gcp::AddDelayed(this, [this] { CheckDiskStatus(); },
               FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
  });
}

}  // namespace velantra::kavix::cloud::gcp
