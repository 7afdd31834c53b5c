#include "kavix/cloud/connectors/aws/ops/describe_aws_cf_stack_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
namespace Cf = Aws::CloudFormation;

DescribeAWSCFStackOp::DescribeAWSCFStackOp(Params params)
    : StackCallOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  cf_client_ = GetCloudFormationClient(params_.region);
  CHECK(cf_client_);
}

DescribeAWSCFStackOp::~DescribeAWSCFStackOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DescribeAWSCFStackOp::StartImpl() {
  if (mem_tracer()) mem_tracer()->SetAttr("Stack name: ", params_.stack_name);
  Cf::Model::DescribeStacksRequest request;
  request.StackName = params_.stack_name;
  auto done = OnRunner(std::function<void(Outcome)>([this](Outcome outcome) { Done(outcome); }));
  cf_client_->DescribeStacksAsync(
      request, [done](const Cf::CloudFormationClient*, const Cf::Model::DescribeStacksRequest&,
                      const Outcome& outcome) { done(outcome); });
}

void DescribeAWSCFStackOp::Done(const Outcome& outcome) {
  if (outcome.IsSuccess()) {
    const auto& stacks = outcome.GetResult().Stacks;
    if (stacks.empty()) {
      // The service names an unknown stack in an error; an empty list
      // holds no stack to hand out all the same.
      error_ = ErrorProto::kNonExistent;
      error_detail_ = "Stack: " + params_.stack_name + " is not in the description";
    } else {
      stack_ = std::make_shared<Cf::Model::Stack>(stacks.front());
    }
    Finish();
    return;
  }
  const auto& error = outcome.GetError();
  MissingOrRetry(error,
                StringPrintf("Failed to describe stack: %s with error: %s",
                             params_.stack_name.c_str(), error.GetMessage().c_str()),
                [this] { StartImpl(); });
}

}  // namespace velantra::kavix::cloud::aws
