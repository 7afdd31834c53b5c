/*
 * Runs a CloudFormation stack update as a chain of asynchronous steps: validate the template, send
 * the update, then let a child operation wait for the update-complete state. Each step starts the
 * next one from its completion handler, and a failure in any of them ends the chain through
 * Fail(). The steps share params_, which they only read once the constructor has filled it.
 */
#include "kavix/cloud/connectors/aws/ops/update_stack_from_template_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/wait_for_stack_state_nano_op.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace CF = Aws::CloudFormation;

// The base is initialised before params_, so it reads its three fields ahead of the move. The
// checks look at params_ because params has been moved from by then.
UpdateStackFromTemplateOp::UpdateStackFromTemplateOp(Params params)
    : StackCallOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(params_.cf_client);
  CHECK(!params_.stack_name.empty());
}

// Callbacks capture a raw this, so they are muted and waited for here, while params_ and the base
// still exist.
UpdateStackFromTemplateOp::~UpdateStackFromTemplateOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void UpdateStackFromTemplateOp::Report(const std::string& text) {
  if (progress_reporter_) progress_reporter_(text);
}

// The error fields are set before Finish(), so the result is in place when the operation ends.
// Handlers return right after calling this, so that no further step starts.
void UpdateStackFromTemplateOp::Fail(ErrorProto::Type type, const std::string& detail) {
  LOG(ERROR) << detail;
  error_ = type;
  error_detail_ = detail;
  Finish();
}

void UpdateStackFromTemplateOp::StartImpl() {
  Report("Validating cloud formation template.");
  // Sent like every other call, so a slow validation holds no runner.
  CF::Model::ValidateTemplateRequest request;
  (params_.template_is_url ? request.TemplateURL : request.TemplateBody) =
      params_.template_location;
  using Outcome = CF::CloudFormationClient::Outcome<CF::Model::ValidateTemplateResult>;
  auto handler = OnRunner(std::function<void(const CF::CloudFormationClient*,
                                             const CF::Model::ValidateTemplateRequest&,
                                             const Outcome&)>(
      [this](const CF::CloudFormationClient*, const CF::Model::ValidateTemplateRequest&,
             const Outcome& outcome) {
        // A refused validation is reported as an invalid request whatever error the service gave,
        // while a refused update has its error converted.
        if (!outcome.IsSuccess()) {
          Fail(ErrorProto::kInvalidRequest,
               "Failed to validate cloud formation template with error: " +
                   outcome.GetError().GetMessage() + ", file path: " +
                   params_.template_file_path);
          return;
        }
        SendUpdate();
      }));
  params_.cf_client->ValidateTemplateAsync(request, handler);
}

void UpdateStackFromTemplateOp::SendUpdate() {
  Report("Updating the stack using the template.");
  CF::Model::UpdateStackRequest request;
  request.StackName = params_.stack_name;
  (params_.template_is_url ? request.TemplateURL : request.TemplateBody) =
      params_.template_location;
  // CloudFormation rejects a template that creates IAM resources with custom names unless the
  // request acknowledges it with this capability.
  request.Capabilities = {"CAPABILITY_NAMED_IAM"};
  using Outcome = CF::CloudFormationClient::Outcome<CF::Model::UpdateStackResult>;
  auto handler = OnRunner(std::function<void(const CF::CloudFormationClient*,
                                             const CF::Model::UpdateStackRequest&,
                                             const Outcome&)>(
      [this](const CF::CloudFormationClient*, const CF::Model::UpdateStackRequest&,
             const Outcome& outcome) {
        MaybeRefreshOperationId(30, false);
        if (!outcome.IsSuccess()) {
          const CF::CloudFormationError error(outcome.GetError());
          Fail(ConvertAWSErrorToKavixError(error),
               "Failed to update AWS stack with error: " + error.GetMessage());
          return;
        }
        // Success so far means only that CloudFormation accepted the update; the resources change
        // afterwards, so the operation can't finish yet.
        WaitForStackUpdateToComplete();
      }));
  params_.cf_client->UpdateStackAsync(request, handler);
}

void UpdateStackFromTemplateOp::WaitForStackUpdateToComplete() {
  WaitForStackStateNanoOp::Params p;
  p.context = context();
  p.connector_context = connector_context_;
  p.progress_reporter = progress_reporter_;
  p.cf_client = params_.cf_client;
  p.stack_name = params_.stack_name;
  p.desired_state = WaitForStackStateNanoOp::kUpdateComplete;
  auto op = std::make_shared<WaitForStackStateNanoOp>(std::move(p));
  // Passes the child's refreshes on to this operation, which runs no step of its own during the
  // wait.
  std::function<void()> listener = [this] { MaybeRefreshOperationId(30, false); };
  muter_.Wrap(&listener);
  op->AddOpIdRefreshListener(std::move(listener));
  // Capturing op keeps the child alive until its error has been read.
  auto done = OnRunner(std::function<void()>([this, op] {
    if (op->error() != ErrorProto::kNoError) {
      Fail(static_cast<ErrorProto::Type>(op->error()),
           "Failed to update cloud formation stack with error: " +
               base::Error::ToString(op->error()));
      return;
    }
    Finish();
  }));
  op->Start(std::move(done), true, op);
}

}  // namespace velantra::kavix::cloud::aws
