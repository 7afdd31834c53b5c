#include "kavix/cloud/connectors/aws/ops/fetch_iam_role_policy_info_op.h"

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

// The reports of a successful run, in order. A role without policies is expected to give the same
// five, so a stage with nothing to fetch still reports.
const Strings kProgress = {"Successfully fetched IAM role inline policies.",
                           "Successfully fetched the inline policies information.",
                           "Successfully fetched IAM role attached policies.",
                           "Successfully fetched the versions of the attached policies.",
                           "Successfully fetched the attached policies information."};

// With seven fields the name comes from the seventh, so "role:Seventh" gives "Seventh". With
// eight, as in "role:a:b", it comes from the sixth, which is "role". An empty last piece, as in
// "role/", counts as no name.
TEST(FetchIAMRolePolicyInfoOpTest, RoleNameOfArn) {
  const struct {
    const char* arn;
    bool ok;
    const char* name;
  } kCases[] = {
      {"arn:aws:iam::123456789012:role/MyRole", true, "MyRole"},
      {"arn:aws:iam::123456789012:role/ops/builder", true, "builder"},
      {"arn:aws-us-gov:iam::123456789012:role/a/b/c", true, "c"},
      {"arn:aws:iam::123456789012:role:Seventh", true, "Seventh"},
      {"arn:aws:iam::123456789012:role:ops/Seventh", true, "Seventh"},
      {"arn:aws:iam::123456789012:role", true, "role"},
      {"arn:aws:iam::123456789012:role:a:b", true, "role"},
      {"arn:aws:iam::123456789012", false, ""},
      {"MyRole", false, ""},
      {"", false, ""},
      {"arn:aws:iam::123456789012:role/", false, ""},
  };
  for (const auto& c : kCases) {
    std::string name;
    EXPECT_EQ(FetchIAMRolePolicyInfoOp::RoleNameOfArn(c.arn, &name), c.ok) << c.arn;
    // Compared on success only: what a refused ARN leaves in name is not part of the contract
    // tested here.
    if (c.ok) EXPECT_EQ(name, c.name) << c.arn;
  }
}

class FetchIAMRolePolicyInfoOpStandInTest : public ::testing::Test {
 protected:
  FetchIAMRolePolicyInfoOpStandInTest() { FLAGS_kavix_aws_connector_wait_scale = 0.001; }

  // Params adds no field of its own to the base part, so assigning that part through the cast
  // fills it completely.
  std::shared_ptr<FetchIAMRolePolicyInfoOp> Make(const std::string& role_arn) {
    FetchIAMRolePolicyInfoOp::Params p;
    static_cast<AwsConnectorBaseOp::BaseParams&>(p) = rig_.Base(rig_.Connection(role_arn));
    return std::make_shared<FetchIAMRolePolicyInfoOp>(std::move(p));
  }
  // The actions the stand-in was asked, in order.
  Strings Actions() {
    Strings out;
    for (const auto& r : rig_.stand_in().Log()) out.push_back(r.action);
    return out;
  }

  // Puts the flags back when the fixture is destroyed. Members are built before the constructor's
  // body runs, so the saver has recorded the old wait scale by the time it is changed.
  gflags::FlagSaver saver_;
  testing::StandInRig rig_;
};

TEST_F(FetchIAMRolePolicyInfoOpStandInTest, DocumentsInOrderOverTruncatedListings) {
  auto& s = rig_.stand_in();
  const std::string p = s.AddManagedPolicy("P", R"({"Statement":[{"Action":"ec2:*"}]})");
  // The space, '+' and '%' show whether a document comes through URL encoding and decoding
  // unchanged.
  const std::string q = s.AddManagedPolicy("Q", R"({"Statement":[{"Action":"s3:Get* +%"}]})", true);
  // The role is registered with its path, "ops/builder", while requests must name it "builder",
  // the name RoleNameOfArn takes from the ARN.
  s.AddIamRole("ops/builder", {{{"A", R"({"a":"x y"})"}, {"B", R"({"b":1})"}, {"C", "{\"c\":[]}"}},
                               {p, q}});
  // One entry per page: every listing is truncated.
  s.SetIamPageSize(1);
  auto op = Make("arn:aws:iam::123456789012:role/ops/builder");
  ASSERT_TRUE(rig_.Run(op));
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(op->role_name(), "builder");
  // Within each kind the last listed document comes first: C, B, A of the inline ones, then Q, P
  // of the attached ones.
  EXPECT_EQ(op->policy_documents(),
            (Strings{"{\"c\":[]}", R"({"b":1})", R"({"a":"x y"})",
                     R"({"Statement":[{"Action":"s3:Get* +%"}]})",
                     R"({"Statement":[{"Action":"ec2:*"}]})"}));
  EXPECT_EQ(rig_.progress(), kProgress);
  // At one entry per page, three inline policies take three listing requests and two attached ones
  // take two. Both GetPolicy calls come before the first GetPolicyVersion, which needs the version
  // id that GetPolicy returns.
  EXPECT_EQ(Actions(), (Strings{"ListRolePolicies", "ListRolePolicies", "ListRolePolicies",
                                "GetRolePolicy", "GetRolePolicy", "GetRolePolicy",
                                "ListAttachedRolePolicies", "ListAttachedRolePolicies",
                                "GetPolicy", "GetPolicy", "GetPolicyVersion",
                                "GetPolicyVersion"}));
  for (const auto& r : s.Log()) EXPECT_EQ(r.host, "iam.amazonaws.com");
}

TEST_F(FetchIAMRolePolicyInfoOpStandInTest, EmptyRoleShortArnAndFailures) {
  auto& s = rig_.stand_in();
  s.AddIamRole("empty", {});
  auto op = Make("arn:aws:iam::123456789012:role/empty");
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_TRUE(op->policy_documents().empty());
  // A role without policies costs one request per listing and no Get request.
  EXPECT_EQ(Actions(), (Strings{"ListRolePolicies", "ListAttachedRolePolicies"}));
  EXPECT_EQ(rig_.progress(), kProgress);

  // Too short to name a role: refused before any request.
  s.ClearLog();
  op = Make("arn:aws:iam::123456789012");
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(op->error_detail(), "Invalid IAM role ARN: arn:aws:iam::123456789012");
  EXPECT_TRUE(Actions().empty());

  // The second of three inline documents refused: one document, no
  // attached listing.
  s.AddIamRole("three", {{{"A", "{}"}, {"B", "{}"}, {"C", "{}"}}, {}});
  // With one_in at 2 the first GetRolePolicy is answered and the second refused, so the third is
  // never sent.
  s.AddFault({.status = 403, .count = -1, .code = "AccessDenied", .action = "GetRolePolicy",
              .one_in = 2});
  s.ClearLog();
  op = Make("arn:aws:iam::123456789012:role/three");
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(op->error_detail(),
            "Error fetching IAM role inline policy info. Error: 16 msg: Scripted fault.");
  // The document read before the failure stays in the operation, so a caller must look at error()
  // before using the list.
  EXPECT_EQ(op->policy_documents().size(), 1u);
  EXPECT_EQ(Actions(), (Strings{"ListRolePolicies", "GetRolePolicy", "GetRolePolicy"}));

  // A role IAM does not know.
  s.ClearFaults();
  op = Make("arn:aws:iam::123456789012:role/ghost");
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNonExistent);
  EXPECT_EQ(op->error_detail(),
            "Error fetching inline policies of the IAM role. Error: 17 msg: The role with name "
            "ghost cannot be found.");
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
