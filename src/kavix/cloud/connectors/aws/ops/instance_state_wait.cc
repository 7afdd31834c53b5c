/*
 * Polls EC2 until an instance reaches a target state, or until a time limit, a retry limit or a
 * hopeless state ends the wait. WaitForInstanceState notes the start time, and
 * WaitForInstanceStateHelper sends one status request whose answer a short-lived PollOutcome
 * judges. That verdict either calls the done callback or queues the helper again with the same
 * start time. Retry count and error fields belong to the operation and are reached through the
 * pointers in InstanceWaitOp, so they carry over from poll to poll.
 */
#include "kavix/cloud/connectors/aws/ops/instance_state_wait.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
using Aws::EC2::DescribeInstanceStatusOutcome;
using Aws::EC2::Model::InstanceStateName;
namespace StateNames = Aws::EC2::Model::InstanceStateNameMapper;

namespace {

// Prefers the clock in the operation's context, which lets a caller control the time. Microseconds
// are cut to whole seconds: 1999999 becomes 1.
int64_t NowSecs(const InstanceWaitOp& op) {
  const auto& context = op.op->context();
  if (context && context->now_usecs_getter) return context->now_usecs_getter() / 1000000;
  return WallTime::NowSecs();
}

// One poll's verdict, on the operation's runner.
class PollOutcome {
 public:
  // Keeps references to the view, the id and the callback, so it must not outlive the handler that
  // creates it. Anything needed later has to be copied, as NextPoll does.
  PollOutcome(const InstanceWaitOp& op, const Aws::EC2::EC2Client* client,
              const std::string& instance_id, InstanceStateName target,
              const InstanceWaitDone& done, int64_t start_secs)
      : op_(op),
        client_(client),
        instance_id_(instance_id),
        target_(target),
        done_(done),
        start_secs_(start_secs) {}

  // The order of the checks matters. The target is compared first, so waiting for terminated or
  // stopped succeeds before those states are treated as obstacles.
  void Judge(const DescribeInstanceStatusOutcome& outcome) {
    if (!outcome.IsSuccess()) {
      Failed(outcome.GetError());
      return;
    }
    // Set only for an answered poll. Failed polls are limited by the retry count, not by elapsed
    // time.
    elapsed_secs_ = NowSecs(op_) - start_secs_;
    const auto& statuses = outcome.GetResult().InstanceStatuses;
    if (statuses.empty()) {
      Progress(StringPrintf("Instance %s not found in the result. Retrying.", instance_id_.c_str()));
      KeepWaiting();
      return;
    }
    const auto& status = statuses.front();
    const InstanceStateName current = StateNames::GetInstanceStateNameForName(status.InstanceStateName);
    if (current == target_) {
      Reached(status);
      return;
    }
    if (current == InstanceStateName::terminated) {
      // EC2 may report a fresh instance terminated for a moment: look again
      // while the budget lasts.
      if (ShouldRetry(ErrorProto::kRetry)) {
        Progress("Instance " + instance_id_ +
                 " is in unexpected terminated state. Retrying to confirm the instance state.");
        NextPoll();
      } else {
        CannotReach(current);
      }
      return;
    }
    if (current == InstanceStateName::running || current == InstanceStateName::stopped) {
      // Past the limit, a settled but wrong state is reported as kInvalidState instead of the
      // kTimeout that KeepWaiting gives. With a limit of 300, second 300 still waits and 301
      // fails. A limit of 0 skips this branch and leaves the verdict to KeepWaiting.
      if (FLAGS_aws_connector_instance_wait_timeout_secs > 0 &&
          elapsed_secs_ > FLAGS_aws_connector_instance_wait_timeout_secs) {
        CannotReach(current);
      } else {
        Waiting(current);
      }
      return;
    }
    // Pending has its own limit, applied only when the operation asks for it; a negative value
    // turns it off. With 60, an instance still pending at 61 seconds ends the wait with kRetry.
    if (*op_.enforce_pending_wait_timeout && current == InstanceStateName::pending &&
        FLAGS_aws_connector_instance_pending_wait_timeout_secs >= 0 &&
        elapsed_secs_ > FLAGS_aws_connector_instance_pending_wait_timeout_secs) {
      Fail(ErrorProto::kRetry,
           StringPrintf("Instance is still at Pending state for %s. Waited %ld sec",
                        instance_id_.c_str(), static_cast<long>(elapsed_secs_)));
      return;
    }
    Waiting(current);
  }

 private:
  // An unknown instance is treated as retryable only for the decision. `type` itself is unchanged,
  // so once the retries are spent the caller still receives kNonExistent.
  void Failed(const Aws::Client::AWSError& error) {
    const ErrorProto::Type type = ConvertAwsServiceError(AwsErrorService::kEC2, error);
    const std::string text = StringPrintf("Failed to fetch instance state. Error: %d msg: %s",
                                          static_cast<int>(type), error.GetMessage().c_str());
    Trace(text);
    // An instance just made may not be known to every EC2 endpoint yet.
    if (ShouldRetry(type == ErrorProto::kNonExistent ? ErrorProto::kRetry : type)) {
      // Polls again without clearing the retry count, so that failures in a row add up to the
      // limit.
      NextPoll();
      return;
    }
    *op_.error_type = type;
    *op_.error_detail = text;
    // Calls Done directly, since Fail would trace the same text a second time.
    Done();
  }

  void Reached(const Aws::EC2::InstanceStatus& status) {
    // Status checks matter only for a running target and only when the operation wants them;
    // otherwise reaching the state is enough.
    if (target_ != InstanceStateName::running || !*op_.wait_for_status_checks) {
      Done();
      return;
    }
    const auto& instance = status.InstanceStatusChecks;
    const auto& system = status.SystemStatus;
    if (instance.Status == "ok" && system.Status == "ok") {
      Done();
      return;
    }
    // Both sides must carry details before a failure is judged, and only the first detail of each
    // is read. Until then the wait goes on, even if one side already shows a failure.
    if (!instance.Details.empty() && !system.Details.empty() &&
        (instance.Details.front().Status == "failed" || system.Details.front().Status == "failed")) {
      const std::string text = StringPrintf(
          "Status check failed for instance: %s, can't achieve the ok state, since its instance "
          "reachability is %s, and system reachability is %s.",
          instance_id_.c_str(), instance.Details.front().Status.c_str(),
          system.Details.front().Status.c_str());
      // With this flag set the wait ends as if the checks had passed: the text is logged as a
      // warning and the error fields stay untouched.
      if (FLAGS_kavix_aws_connector_keep_failed_status_instance) {
        LOG(WARNING) << text;
        Done();
      } else {
        Fail(ErrorProto::kInvalidState, text);
      }
      return;
    }
    Progress(StringPrintf("Waiting on the instance %s to be reachable", instance_id_.c_str()));
    KeepWaiting();
  }

  void Waiting(InstanceStateName current) {
    Progress(StringPrintf("Waiting on instance %s. Current state %s Target state %s,",
                          instance_id_.c_str(), StateNames::GetNameForInstanceStateName(current).c_str(),
                          StateNames::GetNameForInstanceStateName(target_).c_str()));
    KeepWaiting();
  }

  void CannotReach(InstanceStateName current) {
    Fail(ErrorProto::kInvalidState,
         StringPrintf("Instance: %s can't achieve the %s state, since it is in %s state.",
                      instance_id_.c_str(), StateNames::GetNameForInstanceStateName(target_).c_str(),
                      StateNames::GetNameForInstanceStateName(current).c_str()));
  }

  // Used after an answer that shows no final result. A good answer ends a run of failures, so the
  // retry count goes back to zero and only the elapsed time limits the wait.
  void KeepWaiting() {
    *op_.num_retries = 0;
    // A negative limit means no limit. With 0 the wait may still poll again within the first
    // second and times out from second 1.
    if (FLAGS_aws_connector_instance_wait_timeout_secs >= 0 &&
        elapsed_secs_ > FLAGS_aws_connector_instance_wait_timeout_secs) {
      Fail(ErrorProto::kTimeout,
           StringPrintf("Instance state did not change for instance %s. Waited %ld sec",
                        instance_id_.c_str(), static_cast<long>(elapsed_secs_)));
      return;
    }
    NextPoll();
  }

  // Everything the next poll needs is copied, because this object and what it refers to may be
  // gone by then. It calls the helper with the old start time; going through WaitForInstanceState
  // would restart the clock and the limits would never be reached.
  void NextPoll() {
    std::function<void()> poll = [op = op_, client = client_, id = instance_id_, target = target_,
                                  done = done_, start = start_secs_] {
      WaitForInstanceStateHelper(op, client, id, target, done, start);
    };
    op_.op->muter()->Wrap(&poll);
    op_.op->runner()->Add(std::move(poll), ScaledWaitMsecs(FLAGS_aws_connector_retry_interval_msecs));
  }

  // Counts first and asks second, so the first failure is judged as number 1. Each call uses up
  // one retry, so it may be called only once per outcome.
  bool ShouldRetry(ErrorProto::Type type) {
    ++*op_.num_retries;
    return AwsOpRetryAllowed(type, *op_.num_retries);
  }

  // Fills the error fields before Done, which builds its result from them.
  void Fail(ErrorProto::Type type, const std::string& text) {
    *op_.error_type = type;
    *op_.error_detail = text;
    Trace(text);
    Done();
  }

  void Trace(const std::string& text) {
    LOG(ERROR) << text;
    if (op_.op->mem_tracer()) op_.op->mem_tracer()->Print(0, text);
  }

  void Progress(const std::string& text) {
    if (*op_.progress_reporter) (*op_.progress_reporter)(text);
  }

  // Reports whatever the operation's error fields hold. On the success paths nothing here writes
  // or clears them.
  void Done() {
    done_(base::Error(static_cast<ErrorProto::Type>(*op_.error_type), *op_.error_detail));
  }

  const InstanceWaitOp& op_;
  const Aws::EC2::EC2Client* const client_;
  const std::string& instance_id_;
  const InstanceStateName target_;
  const InstanceWaitDone& done_;
  const int64_t start_secs_;
  int64_t elapsed_secs_ = 0;
};

}  // namespace

// Takes the start time once; every later poll measures against it.
void WaitForInstanceState(const InstanceWaitOp& op, const Aws::EC2::EC2Client* client,
                          const std::string& instance_id, InstanceStateName target,
                          InstanceWaitDone done) {
  WaitForInstanceStateHelper(op, client, instance_id, target, std::move(done), NowSecs(op));
}

// `client` is held as a bare pointer from poll to poll, so the caller has to keep it alive until
// `done` has run.
void WaitForInstanceStateHelper(const InstanceWaitOp& op, const Aws::EC2::EC2Client* client,
                                const std::string& instance_id, InstanceStateName target,
                                InstanceWaitDone done, int64_t start_secs) {
  CHECK(done) << "a wait needs its done callback";
  CHECK(op.op->runner()) << "a wait runs on its operation's runner";
  std::function<void(const DescribeInstanceStatusOutcome&)> on_outcome =
      [op, client, instance_id, target, done, start_secs](const DescribeInstanceStatusOutcome& o) {
        PollOutcome(op, client, instance_id, target, done, start_secs).Judge(o);
      };
  // The verdict touches the operation through bare pointers, so it is muted with the operation and
  // run on its runner.
  op.op->muter()->Wrap(&on_outcome);
  op.op->runner()->Wrap(&on_outcome, true, false, true);
  Aws::EC2::DescribeInstanceStatusRequest request;
  request.InstanceIds = {instance_id};
  // By default EC2 lists only running instances here. Without this, a pending or stopped one would
  // come back as an empty result and its state would never be seen.
  request.IncludeAllInstances = true;
  client->DescribeInstanceStatusAsync(
      request, [on_outcome](const Aws::EC2::EC2Client*, const Aws::EC2::DescribeInstanceStatusRequest&,
                            const DescribeInstanceStatusOutcome& outcome) { on_outcome(outcome); });
}

void AwsConnectorBaseOp::WaitForInstanceState(const Aws::EC2::EC2Client* client,
                                              const std::string& instance_id,
                                              InstanceStateName target_state,
                                              std::function<void(base::Error)> done) {
  // The `aws::` prefix is needed: inside this member an unqualified name finds the member and not
  // the free function.
  aws::WaitForInstanceState(WaitView(), client, instance_id, target_state, std::move(done));
}

void AwsConnectorBaseOp::WaitForInstanceStateHelper(const Aws::EC2::EC2Client* client,
                                                    const std::string& instance_id,
                                                    InstanceStateName target_state,
                                                    std::function<void(base::Error)> done,
                                                    int64_t start_secs) {
  aws::WaitForInstanceStateHelper(WaitView(), client, instance_id, target_state, std::move(done),
                                  start_secs);
}

// Hands out pointers to the operation's own fields, so all copies of the view share one retry
// count and one error. They are valid only as long as the operation lives. The values are matched
// by position, so their order must follow the struct's declaration.
InstanceWaitOp AwsConnectorBaseOp::WaitView() {
  return {this,
          &num_retries_,
          &wait_for_status_checks_,
          &enforce_pending_wait_timeout_,
          &progress_reporter_,
          &error_,
          &error_detail_};
}

}  // namespace velantra::kavix::cloud::aws
