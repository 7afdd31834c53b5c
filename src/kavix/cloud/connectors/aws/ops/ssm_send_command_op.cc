#include "kavix/cloud/connectors/aws/ops/ssm_send_command_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/ssm_ops_common.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
using Aws::SSM::Model::CommandInvocationStatus;

namespace {

constexpr char kInvalidInstanceText[] =
    "We got INVALID_INSTANCE_ID from AWS most probably this is because the provided instance does "
    "not support SSM command execution. Ensure that SSM client is installed, appropriate policies "
    "are attached and provided credential has sufficient privileges to run SSM command.";

// An earlier invocation is worth reusing only while it may still succeed
// or once it has: a failed or cancelled one would hand its failure on.
bool Reusable(CommandInvocationStatus status) {
  switch (status) {
    case CommandInvocationStatus::Pending:
    case CommandInvocationStatus::InProgress:
    case CommandInvocationStatus::Delayed:
    case CommandInvocationStatus::Success:
      return true;
    default:
      return false;
  }
}

}  // namespace

SSMSendCommandOp::SSMSendCommandOp(AwsConnectorInterface::SSMSendCommandParams params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)),
      ssm_client_(GetSSMClient(params_.region)) {}

SSMSendCommandOp::~SSMSendCommandOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void SSMSendCommandOp::Trace(const std::string& text) {
  if (mem_tracer()) mem_tracer()->Print(0, text);
}

void SSMSendCommandOp::StartImpl() {
  Trace("StartImpl");
  if (params_.instance_ids.size() == 1 && !params_.comment.empty()) {
    ListInvocations();
  } else {
    SSMSendCommand();
  }
}

void SSMSendCommandOp::ListInvocations() {
  Aws::SSM::Model::ListCommandInvocationsRequest request;
  request.InstanceId = params_.instance_ids.front();
  request.Filters.push_back({"DocumentName", params_.document_name});
  const std::string instance_id = request.InstanceId;
  Aws::SSM::ListCommandInvocationsResponseReceivedHandler handler =
      [this, instance_id](const Aws::SSM::SSMClient*,
                          const Aws::SSM::Model::ListCommandInvocationsRequest&,
                          const Aws::SSM::ListCommandInvocationsOutcome& outcome) {
        OnInvocations(instance_id, outcome);
      };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  ssm_client_->ListCommandInvocationsAsync(request, handler);
}

void SSMSendCommandOp::OnInvocations(const std::string& instance_id,
                                     const Aws::SSM::ListCommandInvocationsOutcome& outcome) {
  if (outcome.IsSuccess()) {
    for (const auto& inv : outcome.GetResult().CommandInvocations) {
      if (inv.Comment != params_.comment) continue;
      if (!Reusable(inv.Status)) {
        LOG(INFO) << "Not reusing ssm command " << inv.CommandId << " for instance: "
                  << instance_id << " in status "
                  << Aws::SSM::Model::StatusName(inv.Status);
        continue;
      }
      params_.result->command_id = inv.CommandId;
      Finish();
      return;
    }
  } else {
    const std::string text = "Listing ssm commands for instance: " + instance_id +
                             " failed with error: " + outcome.GetError().GetMessage();
    LOG(INFO) << text;
    Trace(text);
  }
  const std::string text = "There is no existing ssm command for instance:" + instance_id +
                           ". Trying to send new command.";
  LOG(INFO) << text;
  Trace(text);
  SSMSendCommand();
}

void SSMSendCommandOp::SSMSendCommand() {
  Trace("SSMSendCommand");
  Aws::SSM::Model::SendCommandRequest request;
  request.DocumentName = params_.document_name;
  if (!params_.comment.empty()) request.Comment = params_.comment;
  request.InstanceIds = params_.instance_ids;
  for (const auto& [name, values] : params_.parameters) request.Parameters[name] = values;
  Aws::SSM::SendCommandResponseReceivedHandler handler =
      [this](const Aws::SSM::SSMClient*, const Aws::SSM::Model::SendCommandRequest&,
             const Aws::SSM::SendCommandOutcome& outcome) { OnSent(outcome); };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  ssm_client_->SendCommandAsync(request, handler);
}

void SSMSendCommandOp::OnSent(const Aws::SSM::SendCommandOutcome& outcome) {
  if (outcome.IsSuccess()) {
    params_.result->command_id = outcome.GetResult().Command.CommandId;
    Finish();
    return;
  }
  const Aws::SSM::SSMError error(outcome.GetError());
  error_ = ConvertAWSErrorToKavixError(error);
  std::string message = error.GetMessage();
  if (message.empty() &&
      error.GetErrorType() == static_cast<int>(Aws::SSM::SSMErrors::INVALID_INSTANCE_ID)) {
    message = kInvalidInstanceText;
  }
  error_detail_ =
      StringPrintf("Error in sending SSM command. Error: %d msg: %s", error_, message.c_str());
  LOG(ERROR) << error_detail_;
  Trace(error_detail_);
  if (ShouldRetry()) {
    ssm_internal::PostRetry(this, progress_reporter_, "SSMSendCommand",
                            [this] { SSMSendCommand(); }, GetRetryDelayMsecs(num_retries_));
    return;
  }
  ssm_internal::FinishOnRunner(this);
}

}  // namespace velantra::kavix::cloud::aws
