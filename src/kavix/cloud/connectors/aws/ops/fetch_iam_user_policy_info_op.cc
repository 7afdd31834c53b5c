/*
 * Gathers the policy documents that apply to the IAM user behind the credentials and finds out
 * whether its "administrators" group holds "AdministratorAccess". Control passes through a chain
 * of callbacks: the user lookup, the listing of its groups, a walk over the user's own policies,
 * then one walk per group. The documents of attached policies are fetched last, after the walks
 * have finished. A failed lookup ends the operation with the lookup's own error.
 */
#include "kavix/cloud/connectors/aws/ops/fetch_iam_user_policy_info_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/ops/fetch_iam_user_info_op.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

FetchIAMUserPolicyInfoOp::FetchIAMUserPolicyInfoOp(Params params)
    : IamPolicyGatheringOp(params.context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  // The client comes from the caller and is required: a null one aborts the process here.
  CHECK(params_.iam_client);
  iam_client_ = params_.iam_client;
}

FetchIAMUserPolicyInfoOp::~FetchIAMUserPolicyInfoOp() {
  // Before this class's members go.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
}

void FetchIAMUserPolicyInfoOp::StartImpl() {
  FetchIAMUserInfoOp::Params p;
  p.op_context = params_.context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  // The lookup's constructor insists on a result object, although only its user_name() is used
  // afterwards.
  p.result = std::make_shared<AwsConnectorInterface::FetchIAMUserInfoResult>();
  auto lookup = std::make_shared<FetchIAMUserInfoOp>(std::move(p));
  // The callback holds a reference to the lookup, which keeps it alive until OnUserLookedUp has
  // read it.
  std::function<void()> done = [this, lookup] { OnUserLookedUp(*lookup); };
  muter_.Wrap(&done);
  lookup->Start(std::move(done), true, lookup);
}

void FetchIAMUserPolicyInfoOp::OnUserLookedUp(const FetchIAMUserInfoOp& lookup) {
  if (lookup.error() != ErrorProto::kNoError) {
    LOG(ERROR) << "Failed to get the IAM user details error: "
               << base::Error::ToString(static_cast<ErrorProto::Type>(lookup.error()));
    // Error and detail are passed on unchanged, so the caller sees the text of the lookup, such as
    // "Error fetching IAM user info. ...".
    error_ = lookup.error();
    error_detail_ = lookup.error_detail();
    Finish();
    return;
  }
  user_name_ = lookup.user_name();
  Report("Fetched the IAM user name.");
  ListAll({"ListGroupsForUser", {{"UserName", user_name_}}},
          "Error fetching IAM user groups. Error: %d msg: %s", [this](Entries groups) {
            bool administrators = false;
            for (auto& g : groups) {
              groups_.push_back(g["GroupName"]);
              // An exact comparison: a group called "Administrators" does not count. The |= keeps
              // an earlier match when other groups follow.
              administrators |= groups_.back() == kAdministratorsGroup;
            }
            if (!administrators) Report("IAM user does not have administrators as a group.");
            // Shared, because the walk is used by callbacks that run after this function has
            // returned.
            auto walk = std::make_shared<Walk>(Walk{
                "UserName", user_name_, "ListUserPolicies", "GetUserPolicy",
                "ListAttachedUserPolicies",
                "Error fetching inline policies of the IAM user. Error: %d msg: %s",
                "Error fetching IAM user inline policy info. Error: %d msg: %s",
                "Error fetching policies attached to the IAM user. Error: %d msg: %s",
                {"Successfully fetched IAM user inline policies.",
                 "Successfully fetched the inline policies information.",
                 "Successfully fetched IAM user attached policies."}});
            // The groups start only after the user's own policies are done, which puts the user's
            // inline documents ahead of the groups'.
            GatherPrincipal(walk, [this] { GatherGroups(0); });
          });
}

// The policies of every group the user is in count as its own: a policy
// granted through any group, not only "administrators", grants it.
void FetchIAMUserPolicyInfoOp::GatherGroups(size_t index) {
  // With two groups the walks run at index 0 and 1, and index 2 leads here. A user without groups
  // arrives at once with index 0.
  if (index == groups_.size()) {
    GatherAttachedDocuments(
        "Error fetching versions of policies attached to the IAM user. Error: %d msg: %s",
        "Error fetching IAM user attached policy info. Error: %d msg: %s",
        "Successfully fetched the versions of the attached policies.",
        "Successfully fetched the attached policies information.", [this] { Finish(); });
    return;
  }
  const bool administrators = groups_[index] == kAdministratorsGroup;
  auto walk = std::make_shared<Walk>(Walk{
      "GroupName", groups_[index], "ListGroupPolicies", "GetGroupPolicy",
      "ListAttachedGroupPolicies",
      "Error fetching inline policies of an IAM user group. Error: %d msg: %s",
      "Error fetching IAM user group inline policy info. Error: %d msg: %s",
      "Error fetching IAM user policies in a group. Error: %d msg: %s",
      {}});
  // Only this group's walk looks for the policy. AdministratorAccess attached to the user directly
  // or to another group adds its document but does not set the flag.
  if (administrators) {
    walk->on_attached = [this](const Entries& entries) {
      for (const auto& e : entries) {
        auto it = e.find("PolicyName");
        if (it != e.end() && it->second == kAdministratorAccess) has_admin_access_ = true;
      }
      Report("Successfully checked if administrator group has AdministratorAccess.");
    };
  }
  // The next group starts from this one's completion, so the walks never overlap and the document
  // order follows the group order.
  GatherPrincipal(walk, [this, index] { GatherGroups(index + 1); });
}

}  // namespace velantra::kavix::cloud::aws
