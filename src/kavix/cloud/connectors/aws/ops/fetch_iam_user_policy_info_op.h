#pragma once

// What the validation before a cluster creation needs of the IAM user
// behind the credentials: whether its group "administrators" holds
// "AdministratorAccess", and the policy documents of the user and of every
// group it belongs to.

#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/aws/ops/iam_policy_gathering.h"

namespace velantra::kavix::cloud::aws {

class FetchIAMUserInfoOp;

class FetchIAMUserPolicyInfoOp : public IamPolicyGatheringOp {
 public:
  struct Params : BaseParams {
    std::shared_ptr<Aws::IAM::IAMClient> iam_client;
  };

  static constexpr char kAdministratorsGroup[] = "administrators";
  static constexpr char kAdministratorAccess[] = "AdministratorAccess";

  explicit FetchIAMUserPolicyInfoOp(Params params);
  ~FetchIAMUserPolicyInfoOp() override;

  bool has_admin_access() const { return has_admin_access_; }
  const std::string& user_name() const { return user_name_; }

 protected:
  void StartImpl() override;

 private:
  void OnUserLookedUp(const FetchIAMUserInfoOp& lookup);
  void GatherGroups(size_t index);

  Params params_;
  std::string user_name_;
  std::vector<std::string> groups_;
  bool has_admin_access_ = false;
};

}  // namespace velantra::kavix::cloud::aws
