#pragma once

// Lists the EC2 instances of a stack: the physical ids of its
// "AWS::EC2::Instance" resources, page by page, in the service's order.

#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/ops/stack_call_op.h"

namespace velantra::kavix::cloud::aws {

class ListStackInstancesNanoOp : public StackCallOp {
 public:
  struct Params : BaseParams {
    std::shared_ptr<Aws::CloudFormation::CloudFormationClient> cf_client;  // required
    std::string stack_name;                                                // required
  };

  explicit ListStackInstancesNanoOp(Params params);
  ~ListStackInstancesNanoOp() override;

  // Complete when the op finished without error.
  const std::shared_ptr<std::vector<std::string>>& instance_ids() const { return instance_ids_; }

 protected:
  void StartImpl() override;

 private:
  using Outcome = Aws::CloudFormation::CloudFormationClient::Outcome<
      Aws::CloudFormation::Model::ListStackResourcesResult>;
  void ListStackResources();
  void PageDone(const Outcome& outcome);

  Params params_;
  std::string next_token_;
  std::shared_ptr<std::vector<std::string>> instance_ids_;
};

}  // namespace velantra::kavix::cloud::aws
