#pragma once

// The inline and attached policy documents of the connection's IAM role.

#include "kavix/cloud/connectors/aws/ops/iam_policy_gathering.h"

namespace velantra::kavix::cloud::aws {

class FetchIAMRolePolicyInfoOp : public IamPolicyGatheringOp {
 public:
  struct Params : BaseParams {};

  explicit FetchIAMRolePolicyInfoOp(Params params);
  ~FetchIAMRolePolicyInfoOp() override;

  const std::string& role_name() const { return role_name_; }

  // The role's name of an IAM role ARN: the last '/' piece of its resource
  // ("role/ops/builder" names the role "builder", of path "/ops/"); false
  // when the ARN has fewer than six fields or names no role.
  static bool RoleNameOfArn(const std::string& arn, std::string* role_name);

 protected:
  void StartImpl() override;

 private:
  Params params_;
  std::string role_name_;
};

}  // namespace velantra::kavix::cloud::aws
