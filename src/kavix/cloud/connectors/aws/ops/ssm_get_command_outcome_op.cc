#include "kavix/cloud/connectors/aws/ops/ssm_get_command_outcome_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/ssm_ops_common.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
using Aws::SSM::Model::CommandInvocationStatus;

namespace {
constexpr char kEndedBadly[] =
    "Can't execute SSM command on AWS instance because we encountered following from AWS: ";
}  // namespace

SSMGetCommandOutcomeOp::SSMGetCommandOutcomeOp(
    AwsConnectorInterface::SSMGetCommandOutcomeParams params)
    : AwsConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)),
      ssm_client_(GetSSMClient(params_.region)) {}

SSMGetCommandOutcomeOp::~SSMGetCommandOutcomeOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void SSMGetCommandOutcomeOp::Trace(const std::string& text) {
  if (mem_tracer()) mem_tracer()->Print(0, text);
}

void SSMGetCommandOutcomeOp::StartImpl() {
  Trace("StartImpl");
  Aws::SSM::Model::GetCommandInvocationRequest request;
  request.CommandId = params_.command_id;
  request.InstanceId = params_.instance_id;
  Aws::SSM::GetCommandInvocationResponseReceivedHandler handler =
      [this](const Aws::SSM::SSMClient*, const Aws::SSM::Model::GetCommandInvocationRequest&,
             const Aws::SSM::GetCommandInvocationOutcome& outcome) { OnInvocation(outcome); };
  muter_.Wrap(&handler);
  runner()->Wrap(&handler, true, false, true);
  ssm_client_->GetCommandInvocationAsync(request, handler);
}

void SSMGetCommandOutcomeOp::OnInvocation(const Aws::SSM::GetCommandInvocationOutcome& outcome) {
  if (!outcome.IsSuccess()) {
    const Aws::SSM::SSMError error(outcome.GetError());
    error_ = ConvertAWSErrorToKavixError(error);
    error_detail_ = StringPrintf("Error in sending GetCommandInvocation command. Error: %d msg: %s",
                                 error_, error.GetMessage().c_str());
    LOG(ERROR) << error_detail_;
    Trace(error_detail_);
    if (ShouldRetry()) {
      ssm_internal::PostRetry(this, progress_reporter_, "StartImpl", [this] { StartImpl(); },
                              GetRetryDelayMsecs(num_retries_));
      return;
    }
    ssm_internal::FinishOnRunner(this);
    return;
  }
  const auto& r = outcome.GetResult();
  auto& out = *params_.result;
  out.status_details = r.StatusDetails;
  out.standard_output = r.StandardOutputContent;
  out.standard_error = r.StandardErrorContent;
  switch (r.Status) {
    case CommandInvocationStatus::Pending:
    case CommandInvocationStatus::InProgress:
    case CommandInvocationStatus::Delayed:
      error_ = ErrorProto::kRetry;
      break;
    case CommandInvocationStatus::Success:
      error_ = ErrorProto::kNoError;
      break;
    case CommandInvocationStatus::Failed:
      error_ = ErrorProto::kCloudInternalError;
      error_detail_ = kEndedBadly + out.status_details + " ; Stderr of command: " + out.standard_error;
      break;
    default:
      error_ = ErrorProto::kCloudInternalError;
      error_detail_ = kEndedBadly + out.status_details;
      break;
  }
  if (error_ == ErrorProto::kCloudInternalError) {
    LOG(ERROR) << error_detail_;
    Trace(error_detail_);
  }
  Finish();
}

}  // namespace velantra::kavix::cloud::aws
