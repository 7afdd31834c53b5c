/*
 * Lists the instances of a stack, asks EC2 to start or stop them all, then polls their status
 * until none is pending. Control passes from StartImpl() to Listed(), ChangeState() and
 * WaitForDesiredState(), and Polled() either finishes or schedules the next poll. instance_ids_
 * holds the full list for the state change, while pending_instance_ids_ shrinks as instances reach
 * the wanted state. Failed EC2 calls go through Failed() with a callback that repeats the step; a
 * failed listing ends the operation.
 */
#include "kavix/cloud/connectors/aws/ops/update_stack_instance_state_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "kavix/cloud/connectors/aws/ops/list_stack_instances_nano_op.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

// The default of 10000 is a poll every 10 seconds, before ScaledWaitMsecs() is applied to it.
DEFINE_int32(kavix_cloud_aws_instance_status_check_interval_msecs, 10000,
             "Interval in milliseconds with which to check the status of EC2 instances when "
             "updating their state.");
// The limit is compared between polls, so a wait can overrun it by up to about one poll interval
// plus the call itself.
DEFINE_int64(kavix_cloud_aws_instance_state_update_timeout_secs, 3600,
             "Longest wait, in seconds, for the instances of a stack to be started or stopped; 0 "
             "waits without a limit.");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
namespace Ec2 = Aws::EC2;

// The base reads its fields from params before the move into params_, so the checks have to use
// params_.
UpdateStackInstanceStateOp::UpdateStackInstanceStateOp(Params params)
    : StackCallOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(!params_.region.empty());
  CHECK(!params_.stack_name.empty());
}

// A delayed poll or an EC2 reply may still be due and would use this object, so callbacks are
// muted and waited for before the members go away.
UpdateStackInstanceStateOp::~UpdateStackInstanceStateOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void UpdateStackInstanceStateOp::StartImpl() {
  if (mem_tracer()) mem_tracer()->SetAttr("stack_name", params_.stack_name);
  cf_client_ = GetCloudFormationClient(params_.region);
  CHECK(cf_client_);
  ec2_client_ = GetEC2Client(params_.region);
  CHECK(ec2_client_);
  ListStackInstancesNanoOp::Params p;
  p.context = context_;
  p.connector_context = connector_context_;
  p.progress_reporter = progress_reporter_;
  p.cf_client = cf_client_;
  p.stack_name = params_.stack_name;
  auto listing = std::make_shared<ListStackInstancesNanoOp>(std::move(p));
  // The callback holds listing, which keeps the finished operation and its results alive until
  // Listed() has read them.
  listing->Start(OnRunner(std::function<void()>([this, listing] { Listed(listing); })), true);
}

void UpdateStackInstanceStateOp::Listed(const std::shared_ptr<misc::BaseOp>& op) {
  // The cast is unchecked, so the argument must be the ListStackInstancesNanoOp that StartImpl()
  // created.
  const auto& listing = static_cast<const ListStackInstancesNanoOp&>(*op);
  if (listing.error() != ErrorProto::kNoError) {
    error_ = listing.error();
    error_detail_ = listing.error_detail();
    LOG(ERROR) << "Failed to get the list of instances associated with " << "stack: "
               << params_.stack_name << " with error: " << listing.error();
    Finish();
    return;
  }
  instance_ids_ = listing.instance_ids();
  // A null list and an empty one are both refused, which lets ChangeState() dereference
  // instance_ids_ without a check of its own.
  if (!instance_ids_ || instance_ids_->empty()) {
    error_ = ErrorProto::kInvalidRequest;
    error_detail_ = "No instances found in the stack: " + params_.stack_name;
    LOG(ERROR) << error_detail_;
    Finish();
    return;
  }
  if (params_.start_instances) {
    StartInstances();
  } else {
    StopInstances();
  }
}

void UpdateStackInstanceStateOp::StartInstances() {
  if (mem_tracer()) mem_tracer()->Print(0, "StartInstances");
  ChangeState(true);
}

void UpdateStackInstanceStateOp::StopInstances() {
  if (mem_tracer()) mem_tracer()->Print(0, "StopInstances");
  ChangeState(false);
}

// Sends one request for the whole list. A retry comes back through StartInstances() or
// StopInstances(), so the request is built afresh and the step is traced again.
void UpdateStackInstanceStateOp::ChangeState(bool start) {
  Ec2::Model::InstanceStateChangeRequest request;
  request.InstanceIds = *instance_ids_;
  using Outcome = Ec2::EC2Client::StateChangeOutcome;
  // The outcome is taken by value because the handler below only gets a reference, which need not
  // last until the runner calls this.
  auto done = OnRunner(std::function<void(Outcome)>([this, start](Outcome outcome) {
    if (!outcome.IsSuccess()) {
      const auto& error = outcome.GetError();
      Failed(error,
             start ? StringPrintf("Failed to start the instances associated with stack: %s with "
                                  "error: %s",
                                  params_.stack_name.c_str(), error.GetMessage().c_str())
                   : StringPrintf("Failed to stop the instances associated with stack: %s, with "
                                  "error: %s",
                                  params_.stack_name.c_str(), error.GetMessage().c_str()),
             [this, start] { start ? StartInstances() : StopInstances(); });
      return;
    }
    // Polling starts with a fresh retry count, so failures of the state change don't count against
    // it.
    num_retries_ = 0;
    pending_instance_ids_.insert(instance_ids_->begin(), instance_ids_->end());
    WaitForDesiredState();
  }));
  const auto handler = [done](const Ec2::EC2Client*, const Ec2::Model::InstanceStateChangeRequest&,
                              const Outcome& outcome) { done(outcome); };
  if (start) {
    ec2_client_->StartInstancesAsync(request, handler);
  } else {
    ec2_client_->StopInstancesAsync(request, handler);
  }
}

void UpdateStackInstanceStateOp::WaitForDesiredState() {
  if (mem_tracer()) mem_tracer()->Print(0, "WaitForDesiredState");
  Ec2::DescribeInstanceStatusRequest request;
  request.InstanceIds.assign(pending_instance_ids_.begin(), pending_instance_ids_.end());
  // EC2 reports only running instances by default. Without this flag a stopped instance would be
  // left out of the reply and a stop would never be seen to complete.
  request.IncludeAllInstances = true;
  auto done = OnRunner(std::function<void(Ec2::DescribeInstanceStatusOutcome)>(
      [this](Ec2::DescribeInstanceStatusOutcome outcome) { Polled(outcome); }));
  ec2_client_->DescribeInstanceStatusAsync(
      request, [done](const Ec2::EC2Client*, const Ec2::DescribeInstanceStatusRequest&,
                      const Ec2::DescribeInstanceStatusOutcome& outcome) { done(outcome); });
}

// Removes the instances that have arrived from the pending set, then finishes, times out or
// schedules another poll. An instance missing from the reply stays pending.
void UpdateStackInstanceStateOp::Polled(const Ec2::DescribeInstanceStatusOutcome& outcome) {
  MaybeRefreshOperationId(30, false);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    Failed(error,
           StringPrintf("Failed to get status for the instances associated with stack: %s, with "
                        "error: %s",
                        params_.stack_name.c_str(), error.GetMessage().c_str()),
           [this] { WaitForDesiredState(); });
    return;
  }
  // Only failures in a row add up, since each successful poll resets the count.
  num_retries_ = 0;
  const bool start = params_.start_instances;
  for (const auto& status : outcome.GetResult().InstanceStatuses) {
    const std::string& id = status.InstanceId;
    const std::string& state = status.InstanceStateName;
    if (state == "terminated") {
      VLOG(2) << "Instance: " << id << " is terminated";
      if (start) {
        // A start that leaves a node gone is no success.
        error_ = ErrorProto::kInvalidState;
        error_detail_ = "Instance: " + id + " of stack: " + params_.stack_name +
                        " is terminated and cannot be started";
        LOG(ERROR) << error_detail_;
        Finish();
        return;
      }
      // For a stop, a terminated instance counts as done, as it will never report "stopped".
      pending_instance_ids_.erase(id);
    } else if (start && state == "running") {
      VLOG(2) << "Instance: " << id << " is running";
      // A freshly booted instance is "running" while its checks are still initializing, so it
      // stays pending until both the instance and the system check are "ok".
      if (status.InstanceStatusChecks.Status == "ok" && status.SystemStatus.Status == "ok") {
        VLOG(2) << "Instance: " << id << " is running and " << "reachable";
        pending_instance_ids_.erase(id);
      } else {
        VLOG(2) << "Waiting for the instance: " << id << " to be reachable";
      }
    } else if (!start && state == "stopped") {
      VLOG(2) << "Instance: " << id << " is stopped";
      pending_instance_ids_.erase(id);
    } else {
      VLOG(2) << "Waiting for the instance: " << id << (start ? " to be started" : " to be stopped");
    }
  }
  if (pending_instance_ids_.empty()) {
    Finish();
    return;
  }
  const int64_t limit_secs = FLAGS_kavix_cloud_aws_instance_state_update_timeout_secs;
  // With a limit of 3600, 3599.9 elapsed seconds truncate to 3599 and allow another poll, while
  // 3600 ends the wait. The message counts only what is left: with 5 instances and 3 done it names
  // 2.
  if (limit_secs > 0 && ElapsedSecs() >= limit_secs) {
    error_ = ErrorProto::kTimeout;
    error_detail_ = StringPrintf("%zu instances of stack: %s were not %s within %ld secs",
                                 pending_instance_ids_.size(), params_.stack_name.c_str(),
                                 start ? "started" : "stopped", static_cast<long>(limit_secs));
    LOG(ERROR) << error_detail_;
    Finish();
    return;
  }
  std::function<void()> poll = [this, start] {
    progress_reporter_(StringPrintf("Waiting for the instances to be %s. Elapsed time: %ld secs",
                                    start ? "started" : "stopped",
                                    static_cast<long>(ElapsedSecs())));
    WaitForDesiredState();
  };
  // Wrapped before it is queued, because the operation may be destroyed during the delay.
  muter_.Wrap(&poll);
  runner_->Add(std::move(poll),
               ScaledWaitMsecs(FLAGS_kavix_cloud_aws_instance_status_check_interval_msecs));
}

// Uses the context's clock when one is set, else the wall clock. Whole seconds are returned: a
// start at 5000000 and a now of 12900000 microseconds give 7.
int64_t UpdateStackInstanceStateOp::ElapsedSecs() const {
  const int64_t now =
      context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
  return (now - start_usecs()) / 1000000;
}

}  // namespace velantra::kavix::cloud::aws
