#pragma once

// Fetches a stack's template as JSON; kNonExistent when CloudFormation does
// not know the stack.

#include <memory>
#include <string>

#include <json/json.h>

#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"

namespace velantra::kavix::cloud::aws {

class GetStackTemplateNanoOp : public StackCallOp {
 public:
  struct Params : BaseParams {
    // Empty: the region's client.
    std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client;
    std::string region;
    std::string stack_name;
  };

  explicit GetStackTemplateNanoOp(Params params);
  ~GetStackTemplateNanoOp() override;

  // Valid when the op finished without error.
  const std::shared_ptr<Json::Value>& stack_template() const { return stack_template_; }

 protected:
  void StartImpl() override;

 private:
  void Done(const Aws::CloudFormation::CloudFormationClient::Outcome<
            Aws::CloudFormation::Model::GetTemplateResult>& outcome);

  Params params_;
  std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client_;
  std::shared_ptr<Json::Value> stack_template_;
};

}  // namespace velantra::kavix::cloud::aws
