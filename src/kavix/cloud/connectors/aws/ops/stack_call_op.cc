#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/aws_error_mapping.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;
using Aws::Client::CoreErrors;

bool IsStackMissing(const Aws::Client::AWSError& error) {
  return error.GetErrorType() == static_cast<int>(CoreErrors::VALIDATION) &&
         error.GetMessage().find("does not exist") != std::string::npos;
}

ErrorProto::Type StackCallErrorType(const Aws::Client::AWSError& error) {
  if (error.GetErrorType() == static_cast<int>(CoreErrors::NETWORK_CONNECTION)) {
    return ErrorProto::kCloudNetworkConnectionError;
  }
  return ConvertAwsServiceError(AwsErrorService::kCloudFormation, error);
}

void StackCallOp::RetryOrFinish(const Aws::Client::AWSError& error, const std::string& detail,
                                std::function<void()> again) {
  RetryOrFinish(StackCallErrorType(error), detail, std::move(again));
}

void StackCallOp::RetryOrFinish(ErrorProto::Type type, const std::string& detail,
                                std::function<void()> again) {
  error_ = type;
  error_detail_ = detail;
  LOG(ERROR) << detail;
  if (!ShouldRetry()) {
    Finish();
    return;
  }
  progress_reporter_("Retrying...");
  muter_.Wrap(&again);
  runner_->Add(std::move(again), GetRetryDelayMsecs(num_retries_));
}

void StackCallOp::MissingOrRetry(const Aws::Client::AWSError& error, const std::string& detail,
                                 std::function<void()> again) {
  if (IsStackMissing(error)) {
    error_ = ErrorProto::kNonExistent;
    Finish();
    return;
  }
  RetryOrFinish(error, detail, std::move(again));
}

}  // namespace velantra::kavix::cloud::aws
