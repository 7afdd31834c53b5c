#pragma once

// Reads one SSM command invocation and judges it: done, still running
// (kRetry: ask again later) or ended badly.

#include <memory>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class SSMGetCommandOutcomeOp : public AwsConnectorBaseOp {
 public:
  explicit SSMGetCommandOutcomeOp(AwsConnectorInterface::SSMGetCommandOutcomeParams params);
  ~SSMGetCommandOutcomeOp() override;

 protected:
  void StartImpl() override;

 private:
  void OnInvocation(const Aws::SSM::GetCommandInvocationOutcome& outcome);
  void Trace(const std::string& text);

  AwsConnectorInterface::SSMGetCommandOutcomeParams params_;
  std::shared_ptr<Aws::SSM::SSMClient> ssm_client_;
};

}  // namespace velantra::kavix::cloud::aws
