#pragma once

// Sends an SSM document to EC2 instances and returns the command's id; with
// one instance and a comment, an earlier live or successful invocation of
// the same document and comment there is reused instead.

#include <memory>

#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"

namespace velantra::kavix::cloud::aws {

class SSMSendCommandOp : public AwsConnectorBaseOp {
 public:
  explicit SSMSendCommandOp(AwsConnectorInterface::SSMSendCommandParams params);
  ~SSMSendCommandOp() override;

 protected:
  void StartImpl() override;

 private:
  void ListInvocations();
  void OnInvocations(const std::string& instance_id,
                     const Aws::SSM::ListCommandInvocationsOutcome& outcome);
  void SSMSendCommand();
  void OnSent(const Aws::SSM::SendCommandOutcome& outcome);
  void Trace(const std::string& text);

  AwsConnectorInterface::SSMSendCommandParams params_;
  std::shared_ptr<Aws::SSM::SSMClient> ssm_client_;
};

}  // namespace velantra::kavix::cloud::aws
