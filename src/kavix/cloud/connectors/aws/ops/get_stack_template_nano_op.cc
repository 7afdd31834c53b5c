/*
 * Asks CloudFormation for a stack's template and parses the body into stack_template_. StartImpl
 * sends the request and Done takes the outcome on the runner. A failed call goes to
 * MissingOrRetry, which is given StartImpl as the way to ask again, while a body that does not
 * parse ends the op with kCloudInternalError.
 */
#include "kavix/cloud/connectors/aws/ops/get_stack_template_nano_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
namespace Cf = Aws::CloudFormation;

GetStackTemplateNanoOp::GetStackTemplateNanoOp(Params params)
    : StackCallOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  CHECK(!params_.stack_name.empty());
  cf_client_ = params_.cf_client;
}

GetStackTemplateNanoOp::~GetStackTemplateNanoOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GetStackTemplateNanoOp::StartImpl() {
  if (mem_tracer()) mem_tracer()->SetAttr("stack_name", params_.stack_name);
  // A retry enters here again and keeps the client it already has, whether that came from the
  // caller or from the region.
  if (!cf_client_) cf_client_ = GetCloudFormationClient(params_.region);
  CHECK(cf_client_);
  Cf::Model::GetTemplateRequest request;
  request.StackName = params_.stack_name;
  using Outcome = Cf::CloudFormationClient::Outcome<Cf::Model::GetTemplateResult>;
  // The outcome is taken by value because the SDK's reference need not outlive its callback. The
  // handler copies done for the same reason: it runs after this method has returned.
  auto done = OnRunner(std::function<void(Outcome)>([this](Outcome outcome) { Done(outcome); }));
  cf_client_->GetTemplateAsync(
      request, [done](const Cf::CloudFormationClient*, const Cf::Model::GetTemplateRequest&,
                      const Outcome& outcome) { done(outcome); });
}

void GetStackTemplateNanoOp::Done(
    const Cf::CloudFormationClient::Outcome<Cf::Model::GetTemplateResult>& outcome) {
  if (outcome.IsSuccess()) {
    // Set before parsing, so the pointer is not null even after a parse failure; the error tells
    // whether the content counts.
    stack_template_ = std::make_shared<Json::Value>();
    if (!JsonUtil::ConvertStringToJSON(outcome.GetResult().TemplateBody, stack_template_.get())) {
      LOG(ERROR) << "Failed to convert the template body for stack: " << params_.stack_name
                 << " to json value";
      error_ = ErrorProto::kCloudInternalError;
    }
    Finish();
    return;
  }
  const auto& error = outcome.GetError();
  MissingOrRetry(error,
                StringPrintf("Failed to get template body for the stack: %s with error: %s",
                             params_.stack_name.c_str(), error.GetMessage().c_str()),
                [this] { StartImpl(); });
}

}  // namespace velantra::kavix::cloud::aws
