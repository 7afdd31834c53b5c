/*
 * Requests a snapshot of a disk and, when asked to, polls until it is ready and copies its details
 * to the caller's record. StartImpl() refuses incomplete requests, sets the deadline and sends the
 * POST; Created() resends it, ends the op or starts the wait. In the wait, CheckSnapshotStatus()
 * runs a child op that reads the snapshot, and Checked() decides whether to finish, fail or come
 * back through CheckAfter(). Resends of the POST and not-found answers during the wait are counted
 * separately, while one deadline covers both phases.
 */
#include "kavix/cloud/connectors/gcp/ops/create_snapshot_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_snapshot_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/rpc_failure_text.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"
#include "util/misc/url_escape.h"

DEFINE_int32(kavix_cloud_gcp_snapshot_ready_deadline_secs, 3600,
             "Longest time a new GCP snapshot is waited for until it is READY; then the creation "
             "fails with a time-out.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

// The base reads params before the move into params_ empties it, as a base is built before the
// members.
CreateSnapshotOp::CreateSnapshotOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// Queued callbacks use `this` and params_, so they are muted and waited for here, before the
// members go.
CreateSnapshotOp::~CreateSnapshotOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// The zone may be a bare name or a full path: projects/p/zones/z-1 gives /zones/z-1. The region is
// not cut down like this, so it has to be a bare name. Escaping keeps a name within one path
// segment: d/../x becomes d%2F..%2Fx.
std::string CreateSnapshotOp::CreateUrl(const std::string& url_prefix, const Params& params) {
  const std::string location =
      params.region.empty() ? "/zones/" + EscapeForUrl(GetBaseName(params.zone, "/"))
                            : "/regions/" + EscapeForUrl(params.region);
  return url_prefix + location + "/disks/" + EscapeForUrl(params.disk_name) + "/createSnapshot";
}

std::string CreateSnapshotOp::RequestBody(const Params& params) {
  Json::Value body;
  body["name"] = params.snapshot_name;
  body["description"] = params.description;
  // The labels member comes into being with the first assignment, so without labels the body has
  // none, not an empty object.
  for (const auto& [key, value] : params.labels) body["labels"][key] = value;
  return JsonUtil::ToCompactString(body);
}

void CreateSnapshotOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  // Looks at the last part of the zone because that is the part CreateUrl() puts in the URL. A
  // region alone is enough.
  if (params_.region.empty() && GetBaseName(params_.zone, "/").empty()) {
    Fail(ErrorProto::kInvalidRequest,
         StringPrintf("Create snapshot from disk %s failed as zone and region are empty.",
                      params_.disk_name.c_str()));
    return;
  }
  // The result record is required just for a wait, where Checked() writes through the pointer
  // without testing it again.
  if (params_.disk_name.empty() || params_.snapshot_name.empty() ||
      (params_.wait_for_completion && !params_.result)) {
    Fail(ErrorProto::kInvalidRequest,
         "Creating a snapshot needs a disk name, a snapshot name and, to wait, a result record.");
    return;
  }
  deadline_usecs_ = DeadlineUsecs(FLAGS_kavix_cloud_gcp_snapshot_ready_deadline_secs);
  AutoRefresh("Create Snapshot");
  CreateSnapshot();
}

void CreateSnapshotOp::CreateSnapshot() {
  if (mem_tracer_) mem_tracer_->Print(0, "CreateSnapshot");
  VLOG(1) << "Creating snapshot";
  // A resend comes through here again and builds the same URL and body from params_, so a repeat
  // of a POST that had already worked meets 409.
  if (!PostJson(CreateUrl(GetURLPrefix(EscapeForUrl(params_.project_id)), params_),
                RequestBody(params_), [this](const auto& r) { Created(r); })) {
    FinishOnRunner();
  }
}

void CreateSnapshotOp::Created(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  // 409: the snapshot exists (also when a resent request made it).
  if (type == ErrorProto::kNoError || type == ErrorProto::kAlreadyExists) {
    // The resends of the POST are over; the wait counts in snapshot_not_found_count_ instead.
    num_retries_ = 0;
    if (params_.wait_for_completion) {
      CheckSnapshotStatus();
    } else {
      FinishOnRunner();
    }
    return;
  }
  // Recorded before the decision to resend, so that the op ends with this error when no resend is
  // left.
  SetError(type, StringPrintf("Creating snapshot %s failed with error %s",
                              params_.snapshot_name.c_str(), base::Error::ToString(type).c_str()));
  if (ShouldRetryOp(rpc, false)) {
    LOG(INFO) << "Retry attempt: " << num_retries_;
    ScheduleRetry([this] { CreateSnapshot(); });
    return;
  }
  TraceError(RpcFailureText("Creating snapshot: " + params_.snapshot_name, rpc, type));
  FinishOnRunner();
}

void CreateSnapshotOp::CheckSnapshotStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckSnapshotStatus");
  VLOG(1) << "Checking snapshot status.";
  auto child = FetchSnapshotInfoOp::Check(params_, params_.snapshot_name, params_.project_id);
  // A plain pointer, as a shared one in the child's own callback could keep the child alive for
  // ever.
  StartChild(child, [this, c = child.get()] {
    Checked(c->error(), c->error_detail(), c->result());
  });
}

void CreateSnapshotOp::Checked(int32_t type, const std::string& detail,
                               const GcpConnectorInterface::FetchSnapshotInfoResult& info) {
  // The count goes up only on a not-found answer. With a limit of 7 the first six come back after
  // a growing delay, and the seventh falls through to the error below. This branch returns before
  // the deadline is looked at, so here the count is what bounds the wait.
  if (type == ErrorProto::kNonExistent &&
      ++snapshot_not_found_count_ < FLAGS_gcp_ops_max_retries) {
    // Not visible yet. Counted over the whole wait, not in a row.
    CheckAfter(GetRetryDelayMsecs(snapshot_not_found_count_));
    return;
  }
  if (type != ErrorProto::kNoError) {
    Fail(type, detail);
    return;
  }
  if (info.status == "READY") {
    // Not null here: the wait starts just when wait_for_completion is set, and StartImpl() refuses
    // that without a record.
    params_.result->id = info.id;
    params_.result->name = info.name;
    params_.result->status = info.status;
    params_.result->description = info.description;
    FinishOnRunner();
    return;
  }
  if (info.status == "FAILED") {
    Fail(ErrorProto::kCloudInternalError,
         StringPrintf("Creating snapshot %s failed: the service reports the snapshot as FAILED.",
                      params_.snapshot_name.c_str()));
    return;
  }
  // Comes after READY and FAILED, so a final status seen by a late check wins over the time-out.
  if (NowUsecs() >= deadline_usecs_) {
    Fail(ErrorProto::kTimeout,
         StringPrintf("Creating snapshot %s failed: not READY within %d secs (status \"%s\").",
                      params_.snapshot_name.c_str(),
                      FLAGS_kavix_cloud_gcp_snapshot_ready_deadline_secs, info.status.c_str()));
    return;
  }
  CheckAfter(FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
}

void CreateSnapshotOp::CheckAfter(int64_t msecs) {
  RunAfter([this] { CheckSnapshotStatus(); }, msecs);
}

void CreateSnapshotOp::Fail(int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  // Uses the member because detail has been moved from.
  TraceError(error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
