#pragma once

// Describes one CloudFormation stack of a region; kNonExistent when
// CloudFormation does not know it.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"

namespace velantra::kavix::cloud::aws {

class DescribeAWSCFStackOp : public StackCallOp {
 public:
  struct Params : BaseParams {
    std::string stack_name;
    std::string region;  // must not be empty
  };

  explicit DescribeAWSCFStackOp(Params params);
  ~DescribeAWSCFStackOp() override;

  // Set when the op finished without error.
  const std::shared_ptr<Aws::CloudFormation::Model::Stack>& stack() const { return stack_; }

 protected:
  void StartImpl() override;

 private:
  using Outcome = Aws::CloudFormation::CloudFormationClient::Outcome<
      Aws::CloudFormation::Model::DescribeStacksResult>;
  void Done(const Outcome& outcome);

  Params params_;
  std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client_;
  std::shared_ptr<Aws::CloudFormation::Model::Stack> stack_;
};

}  // namespace velantra::kavix::cloud::aws
