#include "kavix/cloud/connectors/aws/ops/ssm_shell_request.h"

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/aws/ops/issue_register_target_request_op.h"
#include "kavix/cloud/connectors/aws/ops/ssm_get_command_outcome_op.h"
#include "kavix/cloud/connectors/aws/ops/ssm_send_command_op.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/thread/closure_runner.h"

namespace velantra::kavix::cloud::aws::ssm_internal {

using base::ErrorProto;
using Outcome = AwsConnectorInterface::SSMGetCommandOutcomeResult;

namespace {

void PollOnce(misc::BaseOp* op, const ShellTarget& target, const std::string& command_id,
              int64_t deadline_msecs, int64_t polled_msecs,
              std::function<void(int32_t, const Outcome&)> done) {
  AwsConnectorInterface::SSMGetCommandOutcomeParams p;
  p.op_context = target.op_context;
  p.connector_context = target.connector_context;
  p.progress_reporter = target.progress_reporter;
  p.command_id = command_id;
  p.instance_id = target.instance_id;
  p.region = target.region;
  auto result = std::make_shared<Outcome>();
  p.result = result;
  auto child = std::make_shared<SSMGetCommandOutcomeOp>(std::move(p));
  std::function<void()> read = [op, target, command_id, deadline_msecs, polled_msecs, done, child,
                                result] {
    const int32_t type = child->error();
    if (type != ErrorProto::kRetry) {
      done(type, *result);
      return;
    }
    op->MaybeRefreshOperationId(30, false);
    const int64_t interval = FLAGS_velantra_aws_ssm_poll_interval_msecs;
    // A command that never ends must not hold the caller for ever; it is
    // not resent either (it may still run).
    if (polled_msecs + interval > deadline_msecs) {
      done(ErrorProto::kTimeout, *result);
      return;
    }
    std::function<void()> again = [op, target, command_id, deadline_msecs, polled_msecs, interval,
                                   done] {
      PollOnce(op, target, command_id, deadline_msecs, polled_msecs + interval, done);
    };
    op->muter()->Wrap(&again);
    op->runner()->Add(std::move(again), ScaledWaitMsecs(interval));
  };
  op->muter()->Wrap(&read);
  op->runner()->Wrap(&read, true, false, true);
  child->Start(std::move(read), true, child);
}

}  // namespace

void SendShellLines(misc::BaseOp* op, const ShellTarget& target, std::vector<std::string> lines,
                    std::function<void(int32_t, const std::string&, const std::string&)> done) {
  AwsConnectorInterface::SSMSendCommandParams p;
  p.op_context = target.op_context;
  p.connector_context = target.connector_context;
  p.progress_reporter = target.progress_reporter;
  p.region = target.region;
  p.instance_ids = {target.instance_id};
  p.document_name = "AWS-RunShellScript";
  // No comment: always a new invocation, never an earlier one reused.
  p.parameters["commands"] = std::move(lines);
  auto result = std::make_shared<AwsConnectorInterface::SSMSendCommandResult>();
  p.result = result;
  auto child = std::make_shared<SSMSendCommandOp>(std::move(p));
  std::function<void()> sent = [child, result, done] {
    done(child->error(), child->error_detail(), result->command_id);
  };
  op->muter()->Wrap(&sent);
  op->runner()->Wrap(&sent, true, false, true);
  child->Start(std::move(sent), true, child);
}

void PollShellCommand(misc::BaseOp* op, const ShellTarget& target, const std::string& command_id,
                      int64_t deadline_secs, std::function<void(int32_t, const Outcome&)> done) {
  PollOnce(op, target, command_id, deadline_secs * 1000, 0, std::move(done));
}

}  // namespace velantra::kavix::cloud::aws::ssm_internal
