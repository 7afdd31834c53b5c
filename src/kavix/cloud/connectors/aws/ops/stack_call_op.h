#pragma once

// What the CloudFormation stack operations share: telling a stack that does
// not exist from other refusals, the error type of a failed call, and the
// connector's resend of a transient failure.

#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

// CloudFormation answers a stack it does not know with a ValidationError
// saying so; other ValidationErrors (a bad name, a bad template) are not
// about existence.
bool IsStackMissing(const Aws::Client::AWSError& error);

// The connector's error type of a failed CloudFormation call; a call that
// got no answer is a network error, which a resend may get through.
base::ErrorProto::Type StackCallErrorType(const Aws::Client::AWSError& error);

class StackCallOp : public AwsConnectorBaseOp {
 protected:
  using AwsConnectorBaseOp::AwsConnectorBaseOp;

  // Records `error` with `detail` (logged at ERROR) and either schedules
  // `again` after the retry delay (reporting "Retrying...") or finishes.
  void RetryOrFinish(const Aws::Client::AWSError& error, const std::string& detail,
                     std::function<void()> again);
  // The same for an error already mapped to `type`.
  void RetryOrFinish(base::ErrorProto::Type type, const std::string& detail,
                     std::function<void()> again);
  // The same, except that a stack CloudFormation does not know finishes the
  // op with kNonExistent, no detail and no log line.
  void MissingOrRetry(const Aws::Client::AWSError& error, const std::string& detail,
                      std::function<void()> again);

  // `handler` muted with the op and run on its runner, whatever thread
  // calls it.
  template <typename... Args>
  std::function<void(Args...)> OnRunner(std::function<void(Args...)> handler) {
    muter_.Wrap(&handler);
    runner_->Wrap(&handler, true, false, true);
    return handler;
  }
};

}  // namespace velantra::kavix::cloud::aws
