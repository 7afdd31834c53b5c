#include "kavix/cloud/connectors/aws/ops/fetch_iam_user_policy_info_op.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using Strings = std::vector<std::string>;

// A test-only subclass for the IAM client the gathering is handed: the
// stand-in's key, the IAM endpoint.
class UserPolicyRig : public AwsConnectorBaseOp {
 public:
  explicit UserPolicyRig(const AwsConnectorBaseOp::BaseParams& p)
      : AwsConnectorBaseOp(p.context, p.connector_context, p.progress_reporter) {}
  std::shared_ptr<Aws::IAM::IAMClient> Client() const { return CreateIAMClient(); }

 protected:
  void StartImpl() override { Finish(); }
};

class FetchIAMUserPolicyInfoOpTest : public ::testing::Test {
 protected:
  FetchIAMUserPolicyInfoOpTest() { FLAGS_kavix_aws_connector_wait_scale = 0.001; }

  std::shared_ptr<FetchIAMUserPolicyInfoOp> Run() {
    FetchIAMUserPolicyInfoOp::Params p;
    static_cast<AwsConnectorBaseOp::BaseParams&>(p) = rig_.Base();
    p.iam_client = UserPolicyRig(p).Client();
    auto op = std::make_shared<FetchIAMUserPolicyInfoOp>(std::move(p));
    EXPECT_TRUE(rig_.Run(op));
    return op;
  }

  gflags::FlagSaver saver_;
  testing::StandInRig rig_;
};

TEST_F(FetchIAMUserPolicyInfoOpTest, EveryGroupOverTruncatedListings) {
  auto& s = rig_.stand_in();
  const std::string admin =
      s.AddManagedPolicy("AdministratorAccess", R"({"Statement":[{"Action":"*"}]})", true);
  const std::string p = s.AddManagedPolicy("P", R"({"p":"ec2:Describe* +%"})");
  const std::string q = s.AddManagedPolicy("Q", R"({"q":1})");
  s.AddIamGroup("administrators", {{}, {admin}});
  s.AddIamGroup("devs", {{{"D", R"({"d":"s3:*"})"}}, {p, q}});
  // The signer of the stand-in's key.
  s.AddIamUser("standin", {{{"A", R"({"a":1})"}, {"B", R"({"b":2})"}}, {q}},
               {"administrators", "devs"});
  s.SetIamPageSize(1);
  auto op = Run();
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(op->user_name(), "standin");
  EXPECT_TRUE(op->has_admin_access());
  // The user's inline documents (last listed first), the groups' inline
  // documents, then every attached policy once, the last learned first.
  EXPECT_EQ(op->policy_documents(),
            (Strings{R"({"b":2})", R"({"a":1})", R"({"d":"s3:*"})", R"({"p":"ec2:Describe* +%"})",
                     R"({"Statement":[{"Action":"*"}]})", R"({"q":1})"}));
  EXPECT_EQ(rig_.progress(),
            (Strings{"Fetched the IAM user name.", "Successfully fetched IAM user inline policies.",
                     "Successfully fetched the inline policies information.",
                     "Successfully fetched IAM user attached policies.",
                     "Successfully checked if administrator group has AdministratorAccess.",
                     "Successfully fetched the versions of the attached policies.",
                     "Successfully fetched the attached policies information."}));
  const Strings actions = rig_.Actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "ListGroupsForUser"), 2);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetPolicy"), 3);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetGroupPolicy"), 1);
}

TEST_F(FetchIAMUserPolicyInfoOpTest, GroupsThatGrantNoAdminAccess) {
  auto& s = rig_.stand_in();
  const std::string admin = s.AddManagedPolicy("AdministratorAccess", "{}", true);
  s.AddIamGroup("Administrators", {{}, {admin}});
  const struct {
    const char* name;
    Strings groups;
    Strings documents;
    Strings list_actions;
  } kCases[] = {
      {"no group", {}, {}, {"ListGroupsForUser", "ListUserPolicies", "ListAttachedUserPolicies"}},
      {"a group named in another case", {"Administrators"}, {"{}"},
       {"ListGroupsForUser", "ListUserPolicies", "ListAttachedUserPolicies", "ListGroupPolicies",
        "ListAttachedGroupPolicies"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    s.AddIamUser("standin", {}, c.groups);
    s.ClearLog();
    auto op = Run();
    ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
    EXPECT_FALSE(op->has_admin_access());
    EXPECT_EQ(op->policy_documents(), c.documents);
    Strings lists;
    for (const auto& a : rig_.Actions()) {
      if (a.starts_with("List")) lists.push_back(a);
    }
    EXPECT_EQ(lists, c.list_actions);
  }
  const Strings progress = rig_.progress();
  EXPECT_EQ(std::count(progress.begin(), progress.end(),
                       "IAM user does not have administrators as a group."),
            2);
}

TEST_F(FetchIAMUserPolicyInfoOpTest, Failures) {
  auto& s = rig_.stand_in();
  const std::string a = s.AddManagedPolicy("A", "{}");
  const std::string b = s.AddManagedPolicy("B", "{}");
  const std::string c = s.AddManagedPolicy("C", "{}");
  s.AddIamUser("standin", {{}, {a, b, c}});

  // The lookup denied: nothing else asked.
  s.AddFault({.status = 403, .count = -1, .code = "AccessDenied", .action = "GetUser"});
  auto op = Run();
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(op->error_detail(), "Error fetching IAM user info. Error: 16 msg: Scripted fault.");
  EXPECT_EQ(rig_.Actions(), Strings{"GetUser"});

  s.ClearFaults();
  s.ClearLog();
  s.AddFault({.status = 403, .count = -1, .code = "AccessDenied", .action = "ListGroupsForUser"});
  op = Run();
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(op->error_detail(), "Error fetching IAM user groups. Error: 16 msg: Scripted fault.");
  EXPECT_EQ(rig_.Actions(), (Strings{"GetUser", "ListGroupsForUser"}));

  // The second of three GetPolicy refused: no document is read.
  s.ClearFaults();
  s.ClearLog();
  s.AddFault({.status = 403, .count = 1, .code = "AccessDenied", .action = "GetPolicy",
              .one_in = 2});
  op = Run();
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(op->error_detail(),
            "Error fetching versions of policies attached to the IAM user. Error: 16 msg: "
            "Scripted fault.");
  const Strings actions = rig_.Actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetPolicy"), 2);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetPolicyVersion"), 0);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
