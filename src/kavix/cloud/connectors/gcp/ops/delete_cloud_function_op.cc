/*
 * Sends a DELETE for one function and, if wait_for_deletion is set, polls with reads until one
 * reports that the function does not exist. The replies drive the sequence: Deleted handles the
 * DELETE's answer, Checked a read's, and each one finishes the op, goes to RetryOrFail or starts
 * the next step. Two counters are kept apart: num_retries_ belongs to requests that failed,
 * deletion_check_count_ to reads that worked but still found the function.
 */
#include "kavix/cloud/connectors/gcp/ops/delete_cloud_function_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

// The base is initialised before params_, so it reads its three fields before params is moved
// from.
DeleteCloudFunctionOp::DeleteCloudFunctionOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteCloudFunctionOp::~DeleteCloudFunctionOp() {
  // Pending callbacks capture this and use params_, so they are muted and waited for here, before
  // the members of this class are destroyed. The base destructor would run too late for that.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteCloudFunctionOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  if (params_.function_name.empty() || params_.project_id.empty() || params_.region.empty()) {
    // An empty piece would address the collection, not the function.
    SetError(ErrorProto::kInvalidRequest,
             "Deleting a cloud function needs a name, a project and a region.");
    FinishOnRunner();
    return;
  }
  AutoRefresh("Cloud function deletion");
  DeleteCloudFunction();
}

void DeleteCloudFunctionOp::DeleteCloudFunction() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "DeleteCloudFunction");
  }
  VLOG(1) << "Deleting cloud function: " << params_.function_name;
  params_.progress_reporter("Deleting cloud function " + params_.function_name);
  SendRequest(util::net::kDelete,
              CloudFunctionUrl(params_.project_id, params_.region, params_.function_name), "",
              [this](const Rpc& rpc) { Deleted(rpc); });
}

void DeleteCloudFunctionOp::Deleted(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  // A resent DELETE can meet kNonExistent because an earlier attempt did the work, so it must not
  // be taken for a failure.
  if (type == ErrorProto::kNoError || type == ErrorProto::kNonExistent) {
    // The reads start with a full retry allowance, whatever the DELETE used up.
    num_retries_ = 0;
    if (params_.wait_for_deletion) {
      CheckDeletionStatus();
    } else {
      FinishOnRunner();
    }
    return;
  }
  RetryOrFail(rpc, type,
              StringPrintf("Deleting function %s failed with error %s",
                           params_.function_name.c_str(), Error::ToString(type).c_str()),
              "Deleting function: " + params_.function_name, "Retry attempt:",
              [this] { DeleteCloudFunction(); });
}

void DeleteCloudFunctionOp::CheckDeletionStatus() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "CheckDeletionStatus");
  }
  VLOG(1) << "Checking deletion status of cloud function: " << params_.function_name;
  params_.progress_reporter("Deleting cloud function " + params_.function_name);
  GetCloudFunction(params_.project_id, params_.region, params_.function_name,
                   [this](const Rpc& rpc, int32_t type, const CloudFunction&) {
                     Checked(rpc, type);
                   });
}

void DeleteCloudFunctionOp::Checked(const Rpc& rpc, int32_t type) {
  // While waiting, this error is the goal, so it is tested before anything is treated as a
  // failure.
  if (type == ErrorProto::kNonExistent) {
    FinishOnRunner();
    return;
  }
  if (type == ErrorProto::kNoError || error_ == ErrorProto::kCloudInternalError) {
    // Found (whatever the reply says of it): the deletion is still running.
    SetError(ErrorProto::kNoError, "");
    // With the flag at 3, two reads that find the function schedule another, and the third ends
    // the op with kCloudInternalError.
    if (++deletion_check_count_ >= FLAGS_gcp_ops_max_retries) {
      SetError(ErrorProto::kCloudInternalError, "Could not delete cloud function");
      TraceError("Could not delete cloud function: " + params_.function_name +
                 " failed. error: " + std::to_string(error_) + ", error detail: " + error_detail_);
      FinishOnRunner();
      return;
    }
    // A read that got through ends a run of failed ones, so only failures in a row add up.
    num_retries_ = 0;
    std::function<void()> check = [this] { CheckDeletionStatus(); };
    // Wrapped so that the destructor's muting also covers a check still waiting for its delay.
    muter_.Wrap(&check);
    MaybeRefreshOperationId(30, false);
    runner_->Add(std::move(check),
                 ScaledWaitMsecs(FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs));
    return;
  }
  // A failed read says nothing about the function, so it leaves deletion_check_count_ alone and
  // repeats the read, not the DELETE.
  RetryOrFail(rpc, type,
              StringPrintf("Fetching info of function of %s failed with error %s",
                           params_.function_name.c_str(), Error::ToString(type).c_str()),
              "Fetching information about cloud function: " + params_.function_name,
              "Retry attempt", [this] { CheckDeletionStatus(); });
}

}  // namespace velantra::kavix::cloud::gcp
