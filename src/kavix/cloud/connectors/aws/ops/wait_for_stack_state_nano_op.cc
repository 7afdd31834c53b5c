/*
 * Polls CloudFormation until a stack reaches the desired created, deleted or updated state, or
 * fails. GetStackStatus sends one DescribeStacks request and its outcome goes to Polled, which
 * retries failed calls and hands a found stack's status to the handler for the desired state. A
 * handler finishes, fails, or calls PollAgain, which schedules the next GetStackStatus. At most
 * one poll or timer is pending at a time, so the steps share error_ and num_retries_ without
 * overlapping.
 */
#include "kavix/cloud/connectors/aws/ops/wait_for_stack_state_nano_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

DEFINE_int32(velantra_aws_stack_status_retry_interval_msecs, 10000,
             "Interval with which to check status of the cloud formation stack.");
// At the default of 14400 seconds and an unscaled interval of 10 seconds, a wait comes to about
// 1440 polls.
DEFINE_int64(velantra_aws_stack_status_wait_timeout_secs, 4 * 3600,
             "Longest wait for a cloud formation stack operation to end, in seconds; 0 waits "
             "without a limit.");

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
namespace Cf = Aws::CloudFormation;

WaitForStackStateNanoOp::WaitForStackStateNanoOp(Params params)
    : StackCallOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  // Both are the caller's duty: a missing client or an empty stack name aborts the process.
  CHECK(params_.cf_client);
  CHECK(!params_.stack_name.empty());
}

WaitForStackStateNanoOp::~WaitForStackStateNanoOp() {
  // Delayed polls hold a bare `this` and may still be waiting on the runner, so they are muted
  // before the members go away.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void WaitForStackStateNanoOp::StartImpl() {
  if (mem_tracer()) mem_tracer()->SetAttr("stack_name", params_.stack_name);
  GetStackStatus();
}

void WaitForStackStateNanoOp::GetStackStatus() {
  if (mem_tracer()) mem_tracer()->Print(0, "GetStackStatus");
  Cf::Model::DescribeStacksRequest request;
  request.StackName = params_.stack_name;
  // The lambda takes the outcome by value, because the reference the SDK passes is only good
  // during its own callback.
  auto done = OnRunner(std::function<void(Outcome)>([this](Outcome outcome) { Polled(outcome); }));
  params_.cf_client->DescribeStacksAsync(
      request, [done](const Cf::CloudFormationClient*, const Cf::Model::DescribeStacksRequest&,
                      const Outcome& outcome) { done(outcome); });
}

void WaitForStackStateNanoOp::Polled(const Outcome& outcome) {
  MaybeRefreshOperationId(30, false);
  if (!outcome.IsSuccess()) {
    const auto& error = outcome.GetError();
    // CloudFormation answers with an error when asked by name for a stack that is already deleted,
    // so for a delete this is the goal. The test must come before the retry handling, which would
    // treat it as a failed poll.
    if (params_.desired_state == kDeleteComplete && IsStackMissing(error)) {
      Finish();
      return;
    }
    // A throttled or dropped poll says nothing of the stack: ask again.
    error_ = StackCallErrorType(error);
    error_detail_ = error.GetMessage();
    LOG(ERROR) << "Failed to get stack status of the stack: " << params_.stack_name
               << " with error: " << error_detail_;
    if (!ShouldRetry()) {
      Finish();
      return;
    }
    progress_reporter_("Retrying...");
    std::function<void()> again = [this] { GetStackStatus(); };
    muter_.Wrap(&again);
    // The delay depends on the number of retries and not on the polling interval flag.
    runner_->Add(std::move(again), GetRetryDelayMsecs(num_retries_));
    return;
  }
  // An answered poll clears the count, so retries are limited per run of failures and not over a
  // wait that can last hours.
  num_retries_ = 0;
  for (const auto& stack : outcome.GetResult().Stacks) {
    // The comparison is exact and against the plain name, so a stack id given as stack_name would
    // match nothing and end in kNonExistent below.
    if (stack.StackName != params_.stack_name) continue;
    switch (params_.desired_state) {
      case kCreateComplete:
        HandleCreateStatus(stack.StackStatus);
        return;
      case kDeleteComplete:
        HandleDeleteStatus(stack.StackStatus);
        return;
      case kUpdateComplete:
        HandleUpdateStatus(stack.StackStatus);
        return;
    }
    // Reached only when desired_state holds a value outside the three cases, since each of them
    // returns.
    Fail(ErrorProto::kInvalidRequest,
         StringPrintf("Unknown desired stack state: %d", static_cast<int>(params_.desired_state)));
    return;
  }
  Fail(ErrorProto::kNonExistent, StringPrintf("Stack: %s is not found", params_.stack_name.c_str()));
}

void WaitForStackStateNanoOp::HandleCreateStatus(StackStatus status) {
  if (mem_tracer()) mem_tracer()->Print(0, "HandleCreateStatus");
  const int value = static_cast<int>(status);
  switch (status) {
    case StackStatus::CREATE_IN_PROGRESS:
      PollAgain("Waiting for the cloud formation stack to be created. Elapsed time: %ld secs");
      return;
    case StackStatus::CREATE_COMPLETE:
      LOG(INFO) << "Stack: " << params_.stack_name << " created.";
      Finish();
      return;
    case StackStatus::CREATE_FAILED:
    // A rollback already means that the creation has failed, so the wait ends without following
    // the rollback to its end.
    case StackStatus::ROLLBACK_IN_PROGRESS:
    case StackStatus::ROLLBACK_FAILED:
    case StackStatus::ROLLBACK_COMPLETE:
      Fail(ErrorProto::kCloudClusterCreateError,
           StringPrintf("Failed to create the stack: %s with error: %d",
                        params_.stack_name.c_str(), value));
      return;
    default:
      Fail(ErrorProto::kCloudClusterCreateError,
           StringPrintf("Unexpected stack status: %d", value));
  }
}

void WaitForStackStateNanoOp::HandleDeleteStatus(StackStatus status) {
  if (mem_tracer()) mem_tracer()->Print(0, "HandleDeleteStatus");
  switch (status) {
    case StackStatus::DELETE_IN_PROGRESS:
      PollAgain("Waiting for the cloud formation stack to be deleted. Elapsed time: %ld secs");
      return;
    case StackStatus::DELETE_COMPLETE:
      LOG(INFO) << "Stack: " << params_.stack_name << " is deleted.";
      Finish();
      return;
    case StackStatus::DELETE_FAILED:
      Fail(ErrorProto::kCloudInternalError,
           StringPrintf("Failed to delete the stack: %s with error: %d",
                        params_.stack_name.c_str(), static_cast<int>(status)));
      return;
    // The deletion must be under way before this operation starts: a stack still in
    // CREATE_COMPLETE lands here and ends the wait as an error.
    default:
      Fail(ErrorProto::kCloudInternalError,
           StringPrintf("Unexpected stack status: %d", static_cast<int>(status)));
  }
}

void WaitForStackStateNanoOp::HandleUpdateStatus(StackStatus status) {
  if (mem_tracer()) mem_tracer()->Print(0, "HandleUpdateStatus");
  switch (status) {
    case StackStatus::UPDATE_IN_PROGRESS:
    // The update itself is done in this state, but old resources are still being removed; the wait
    // goes on until that ends too.
    case StackStatus::UPDATE_COMPLETE_CLEANUP_IN_PROGRESS:
      PollAgain("Waiting for the cloud formation stack to be updated. Elapsed time: %ld secs");
      return;
    case StackStatus::UPDATE_COMPLETE:
      LOG(INFO) << "Stack: " << params_.stack_name << " is updated.";
      Finish();
      return;
    // Rollback states land here as well, including UPDATE_ROLLBACK_COMPLETE: the stack is stable
    // again, but without the update.
    default:
      Fail(ErrorProto::kCloudInternalError,
           StringPrintf("Failed to update the stack: %s with error: %d",
                        params_.stack_name.c_str(), static_cast<int>(status)));
  }
}

int64_t WaitForStackStateNanoOp::ElapsedSecs() const {
  const int64_t now =
      context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::ApproxNowUsecs();
  // Converts microseconds to whole seconds, rounding down: 1999999 gives 1.
  return (now - start_usecs()) / 1000000;
}

void WaitForStackStateNanoOp::PollAgain(const char* waiting_text) {
  const int64_t limit_secs = FLAGS_velantra_aws_stack_status_wait_timeout_secs;
  // With a limit of 14400, an elapsed time of 14399 still gets another poll and 14400 times out.
  // Handlers come here only for states in progress, so a final state found past the limit still
  // counts.
  if (limit_secs > 0 && ElapsedSecs() >= limit_secs) {
    Fail(ErrorProto::kTimeout,
         StringPrintf("Stack: %s did not reach its end state within %ld secs",
                      params_.stack_name.c_str(), static_cast<long>(limit_secs)));
    return;
  }
  // `waiting_text` is a printf format with one %ld and is kept as a bare pointer across the delay,
  // so it must be a string literal or live as long. The elapsed time is taken when the timer fires
  // and so includes this wait.
  std::function<void()> poll = [this, waiting_text] {
    MaybeRefreshOperationId(30, false);
    progress_reporter_(StringPrintf(waiting_text, static_cast<long>(ElapsedSecs())));
    GetStackStatus();
  };
  muter_.Wrap(&poll);
  runner_->Add(std::move(poll), ScaledWaitMsecs(FLAGS_velantra_aws_stack_status_retry_interval_msecs));
}

// Finishes the operation, so callers must return right after it and schedule nothing more.
void WaitForStackStateNanoOp::Fail(ErrorProto::Type type, const std::string& detail) {
  error_ = type;
  error_detail_ = detail;
  LOG(ERROR) << detail;
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
