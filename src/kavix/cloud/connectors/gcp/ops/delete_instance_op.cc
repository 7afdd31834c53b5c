/*
 * Configures the base class's deletion chain for one VM and adds an optional wait after it.
 * StartImpl fills in the chain and starts it; the base calls back into Deleted, which either ends
 * the chain or sets a deadline and begins polling. CheckInstanceDeletionStatus then reads the
 * instance until it answers 404, a hard error comes back or the deadline passes.
 */
#include "kavix/cloud/connectors/gcp/ops/delete_instance_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/instance_action_op.h"
#include "kavix/cloud/connectors/gcp/ops/request_failure.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

DeleteInstanceOp::DeleteInstanceOp(Params params)
    : DeleteVMChainOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteInstanceOp::~DeleteInstanceOp() {
  // Polls capture this and use params_, so they are stopped before this class's members go away.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteInstanceOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  params_.progress_reporter("Instance deletion");
  AutoRefresh("Instance deletion");
  Chain chain;
  chain.vm_name = params_.instance_name;
  chain.zone = params_.zone;
  chain.region = params_.region;
  chain.project_id = params_.project_id;
  // Lets the chain resend the instance DELETE after a retryable answer such as 503.
  chain.retry_delete = true;
  chain.delete_line = "Deleting instance: ";
  chain.report_steps = true;
  chain.reporter = params_.progress_reporter;
  RunChain(std::move(chain));
}

void DeleteInstanceOp::Deleted() {
  if (!params_.wait_for_deletion) {
    EndChain();
    return;
  }
  // The clock starts only now, so the earlier steps of the chain do not eat into the wait.
  deadline_usecs_ = gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs);
  CheckInstanceDeletionStatus();
}

void DeleteInstanceOp::CheckInstanceDeletionStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckInstanceDeletionStatus");
  VLOG(1) << "Checking deletion status of instance:" << params_.instance_name;
  params_.progress_reporter("Checking instance deletion status");
  // Counts reads started, including those that fail or are repeated after a token renewal.
  ++deletion_checks_;
  // A read of the instance alone: only its own 404 says it is gone.
  SendRequest(
      util::net::kGet,
      InstanceActionOp::InstanceUrl(GetURLPrefix(Segment(params_.project_id)), params_.zone,
                                    params_.instance_name),
      "",
      [this](const Rpc& rpc) {
        const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
        if (type == ErrorProto::kNonExistent) {
          // Success leaves through EndChain, so a failed address release from earlier in the chain
          // still comes out as the op's error.
          EndChain();
          return;
        }
        // Tested before the general error branch, which would otherwise end the op over an expired
        // token.
        if (IsTokenExpiryError(rpc) && ShouldRetryOp(rpc, false)) {
          // One login for the context, then the same check.
          ScheduleRetry([this] { CheckInstanceDeletionStatus(); });
          return;
        }
        // kRetry and kTimeout do not tell whether the instance exists, so they are treated like a
        // read that found it: the polling goes on.
        if (type != ErrorProto::kNoError && type != ErrorProto::kRetry &&
            type != ErrorProto::kTimeout) {
          SetError(type, "Checking deletion of instance " + params_.instance_name +
                             " failed with error " + Error::ToString(type));
          TraceError(RequestFailure(
              "Failed to get deletion status of instance " + params_.instance_name, rpc, type));
          FinishOnRunner();
          return;
        }
        // Also bounds a run of throttled reads. With 20 seconds, 5 between reads and instant
        // answers, reads at 0, 5, 10, 15 and 20 make five, the last one ending in kTimeout.
        if (OpNowUsecs(*this) >= deadline_usecs_) {
          SetError(ErrorProto::kTimeout,
                   StringPrintf("Instance %s was still there after %d secs",
                                params_.instance_name.c_str(),
                                FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs));
          TraceError(error_detail_);
          FinishOnRunner();
          return;
        }
        AddDelayed(this, [this] { CheckInstanceDeletionStatus(); },
                   FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
      },
      -1);
}

}  // namespace velantra::kavix::cloud::gcp
