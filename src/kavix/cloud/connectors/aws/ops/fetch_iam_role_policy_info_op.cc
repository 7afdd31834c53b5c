/*
 * Gathers the inline and attached policies of the IAM role whose ARN the connector context holds.
 * StartImpl takes the role name from the ARN, then chains two steps of the base class, the role's
 * own policy lists first and the attached policies' documents second, and finishes after the
 * latter. An ARN without a usable name ends the op before a client is created.
 */
#include "kavix/cloud/connectors/aws/ops/fetch_iam_role_policy_info_op.h"

#include <glog/logging.h>

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

// The base is initialised before params_, so it reads params while it is still whole; the move
// comes last.
FetchIAMRolePolicyInfoOp::FetchIAMRolePolicyInfoOp(Params params)
    : IamPolicyGatheringOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

FetchIAMRolePolicyInfoOp::~FetchIAMRolePolicyInfoOp() = default;

// For "arn:aws:iam::1:role/team/app", field 5 is "role/team/app" and the name is "app"; "role:app"
// puts the name in field 6 instead. An ARN ending in "role/" leaves role_name empty and returns
// false.
bool FetchIAMRolePolicyInfoOp::RoleNameOfArn(const std::string& arn, std::string* role_name) {
  const std::vector<std::string> fields = ArnFields(arn);
  if (fields.size() < 6) return false;
  const std::string& resource = fields[5];
  const size_t slash = resource.rfind('/');
  if (slash != std::string::npos) {
    *role_name = resource.substr(slash + 1);
  } else if (fields.size() == 7) {
    // IAM names no role with '/': a path in the name's field is dropped too.
    const std::string& name = fields[6];
    *role_name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  } else {
    *role_name = resource;
  }
  return !role_name->empty();
}

void FetchIAMRolePolicyInfoOp::StartImpl() {
  const std::string arn = connector_context_->iam_role_arn();
  if (!RoleNameOfArn(arn, &role_name_)) {
    error_ = ErrorProto::kInvalidRequest;
    error_detail_ = "Invalid IAM role ARN: " + arn;
    LOG(ERROR) << error_detail_;
    Finish();
    return;
  }
  iam_client_ = CreateIAMClient();
  CHECK(iam_client_) << "Failed to create IAM client.";
  auto walk = std::make_shared<Walk>(Walk{
      "RoleName", role_name_, "ListRolePolicies", "GetRolePolicy", "ListAttachedRolePolicies",
      "Error fetching inline policies of the IAM role. Error: %d msg: %s",
      "Error fetching IAM role inline policy info. Error: %d msg: %s",
      "Error fetching policies attached to the IAM role. Error: %d msg: %s",
      {"Successfully fetched IAM role inline policies.",
       "Successfully fetched the inline policies information.",
       "Successfully fetched IAM role attached policies."}});
  // Nested because the second step works on the attached policies that the first one lists.
  GatherPrincipal(walk, [this] {
    GatherAttachedDocuments(
        "Error fetching versions of policies attached to the IAM role. Error: %d msg: %s",
        "Error fetching IAM role attached policy info. Error: %d msg: %s",
        "Successfully fetched the versions of the attached policies.",
        "Successfully fetched the attached policies information.", [this] { Finish(); });
  });
}

}  // namespace velantra::kavix::cloud::aws
