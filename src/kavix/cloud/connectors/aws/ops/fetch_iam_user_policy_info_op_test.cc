#include "kavix/cloud/connectors/aws/ops/fetch_iam_user_policy_info_op.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"
#include "kavix/cloud/connectors/aws/sdk/https_test_server_testing.h"
#include "kavix/cloud/connectors/aws/sdk/moto_server_testing.h"
#include "util/base/json_util.h"
#include "util/net/curl/curl_http_client_interface.h"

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
  // Makes the base class's client factory callable from the fixture.
  std::shared_ptr<Aws::IAM::IAMClient> Client() const { return CreateIAMClient(); }

 protected:
  // Needed only to make the class concrete: the fixture creates this object for its client and
  // never starts it.
  void StartImpl() override { Finish(); }
};

class FetchIAMUserPolicyInfoOpTest : public ::testing::Test {
 protected:
  FetchIAMUserPolicyInfoOpTest() { FLAGS_kavix_aws_connector_wait_scale = 0.001; }

  std::shared_ptr<FetchIAMUserPolicyInfoOp> Run(
      std::shared_ptr<AwsConnectorContext> connection = nullptr) {
    FetchIAMUserPolicyInfoOp::Params p;
    // Fills just the base part; iam_client is this operation's own field and is set on the next
    // line.
    static_cast<AwsConnectorBaseOp::BaseParams&>(p) = rig_.Base(std::move(connection));
    // The rig object is a temporary. The client outlives it because it is held by shared pointer.
    p.iam_client = UserPolicyRig(p).Client();
    auto op = std::make_shared<FetchIAMUserPolicyInfoOp>(std::move(p));
    EXPECT_TRUE(rig_.Run(op));
    return op;
  }

  // Restores the wait scale, and also the two curl flags that the moto test points at its local
  // server.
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
  // Q is attached both here and to the user, to show that a policy reached by two routes gives one
  // document.
  s.AddIamGroup("devs", {{{"D", R"({"d":"s3:*"})"}}, {p, q}});
  // The signer of the stand-in's key.
  s.AddIamUser("standin", {{{"A", R"({"a":1})"}, {"B", R"({"b":2})"}}, {q}},
               {"administrators", "devs"});
  s.SetIamPageSize(1);
  // Attached policies are learned in this order: Q from the user, AdministratorAccess from the
  // first group, then P and Q again from devs. Q keeps its first place, so the reversed order is
  // P, AdministratorAccess, Q.
  auto op = Run();
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(op->user_name(), "standin");
  EXPECT_TRUE(op->has_admin_access());
  // The user's inline documents (last listed first), the groups' inline
  // documents, then every attached policy once, the last learned first.
  EXPECT_EQ(op->policy_documents(),
            (Strings{R"({"b":2})", R"({"a":1})", R"({"d":"s3:*"})", R"({"p":"ec2:Describe* +%"})",
                     R"({"Statement":[{"Action":"*"}]})", R"({"q":1})"}));
  // The groups' walks add no reports of their own, apart from the administrators check. The line
  // about a missing administrators group must not appear, since the user is in that group.
  EXPECT_EQ(rig_.progress(),
            (Strings{"Fetched the IAM user name.", "Successfully fetched IAM user inline policies.",
                     "Successfully fetched the inline policies information.",
                     "Successfully fetched IAM user attached policies.",
                     "Successfully checked if administrator group has AdministratorAccess.",
                     "Successfully fetched the versions of the attached policies.",
                     "Successfully fetched the attached policies information."}));
  const Strings actions = rig_.Actions();
  // Two groups at one entry per page need two listing requests.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "ListGroupsForUser"), 2);
  // Four attachments but three distinct policies, so Q is asked for once.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetPolicy"), 3);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetGroupPolicy"), 1);
}

TEST_F(FetchIAMUserPolicyInfoOpTest, GroupsThatGrantNoAdminAccess) {
  auto& s = rig_.stand_in();
  const std::string admin = s.AddManagedPolicy("AdministratorAccess", "{}", true);
  // Differs from "administrators" only in its capital letter, yet holds the very policy the check
  // looks for.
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
    // Adding the same user name again gives it the groups of the current case.
    s.AddIamUser("standin", {}, c.groups);
    s.ClearLog();
    auto op = Run();
    ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
    // In the second case the policy's document is still gathered while the flag stays false: the
    // documents follow membership, the flag follows the exact group name.
    EXPECT_FALSE(op->has_admin_access());
    EXPECT_EQ(op->policy_documents(), c.documents);
    // Keeps only the listing requests, in order, which shows which walks took place without tying
    // the test to the Get requests between them.
    Strings lists;
    for (const auto& a : rig_.Actions()) {
      if (a.starts_with("List")) lists.push_back(a);
    }
    EXPECT_EQ(lists, c.list_actions);
  }
  // Progress adds up over both runs, so the expected count of 2 is one report per case.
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
  // Three attached policies and no group, so that the last step below can refuse the middle
  // GetPolicy.
  s.AddIamUser("standin", {{}, {a, b, c}});

  // The lookup denied: nothing else asked.
  s.AddFault({.status = 403, .count = -1, .code = "AccessDenied", .action = "GetUser"});
  auto op = Run();
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(op->error_detail(), "Error fetching IAM user info. Error: 16 msg: Scripted fault.");
  // A denied lookup stops the chain before the groups are listed.
  EXPECT_EQ(rig_.Actions(), Strings{"GetUser"});

  s.ClearFaults();
  s.ClearLog();
  s.AddFault({.status = 403, .count = -1, .code = "AccessDenied", .action = "ListGroupsForUser"});
  op = Run();
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied);
  // This detail has the prefix given to ListAll, unlike the one above, which is the lookup's own
  // text passed through.
  EXPECT_EQ(op->error_detail(), "Error fetching IAM user groups. Error: 16 msg: Scripted fault.");
  EXPECT_EQ(rig_.Actions(), (Strings{"GetUser", "ListGroupsForUser"}));

  // The second of three GetPolicy refused: no document is read.
  s.ClearFaults();
  s.ClearLog();
  // The first GetPolicy is answered and the second refused.
  s.AddFault({.status = 403, .count = 1, .code = "AccessDenied", .action = "GetPolicy",
              .one_in = 2});
  op = Run();
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(op->error_detail(),
            "Error fetching versions of policies attached to the IAM user. Error: 16 msg: "
            "Scripted fault.");
  const Strings actions = rig_.Actions();
  // The third GetPolicy is never sent, and no GetPolicyVersion either, since that stage starts
  // only after the GetPolicy calls are done.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetPolicy"), 2);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "GetPolicyVersion"), 0);
}

// moto seeds the same user (with an access key of its own), groups and
// policies as the stand-in; the gathering gives the same documents and
// admin flag on both. Managed documents carry no '%': moto writes a policy
// version's document unencoded.
constexpr char kMotoSeed[] = R"PY(
iam = client("iam")
seed = json.load(open(sys.argv[2]))
arns = {m[0]: iam.create_policy(PolicyName=m[0], PolicyDocument=m[1])["Policy"]["Arn"]
        for m in seed["managed"]}
for g in seed["groups"]:
    iam.create_group(GroupName=g["name"])
    for n, d in g["inline"]:
        iam.put_group_policy(GroupName=g["name"], PolicyName=n, PolicyDocument=d)
    for a in g["attached"]:
        iam.attach_group_policy(GroupName=g["name"], PolicyArn=arns[a])
iam.create_user(UserName="ada")
for g in seed["user"]["groups"]:
    iam.add_user_to_group(GroupName=g, UserName="ada")
for n, d in seed["user"]["inline"]:
    iam.put_user_policy(UserName="ada", PolicyName=n, PolicyDocument=d)
for a in seed["user"]["attached"]:
    iam.attach_user_policy(UserName="ada", PolicyArn=arns[a])
k = iam.create_access_key(UserName="ada")["AccessKey"]
out({"id": k["AccessKeyId"], "secret": k["SecretAccessKey"]})
)PY";

TEST_F(FetchIAMUserPolicyInfoOpTest, MotoGivesTheStandInsDocumentsAndAdminFlag) {
  // Both servers are given these exact strings, and the results are compared as text, so spacing
  // and key order count too.
  const auto doc = [](const std::string& action) {
    return R"({"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": ")" +
           action + R"(", "Resource": "*"}]})";
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs managed = {{"AdministratorAccess", doc("*")},
                         {"ops-read", doc("ec2:Describe*")},
                         {"s3-put", doc("s3:PutObject")}};
  struct Group {
    std::string name;
    Pairs inline_policies;
    Strings attached;
  };
  // The inline documents do carry '+' and '%', and the user's carry '&' and '=', characters that
  // go wrong if a document is decoded once too often or not at all.
  const std::vector<Group> groups = {
      {"administrators", {}, {"AdministratorAccess"}},
      {"devs", {{"d-one", doc("s3:Get* +x")}, {"d-two", doc("kms:List%")}}, {"ops-read", "s3-put"}},
  };
  const Pairs user_inline = {{"u-one", doc("sqs:*")}, {"u-two", doc("sns:Publish a&b=c")}};
  const Strings user_attached = {"s3-put"};

  Json::Value seed;
  // Writes each pair as a two-element array, the shape the script unpacks with "for n, d in".
  // Starting from arrayValue matters for the administrators group: its empty inline list is
  // written as [] and not null, which Python could not loop over.
  const auto pairs = [](const Pairs& ps) {
    Json::Value v(Json::arrayValue);
    for (const auto& [a, b] : ps) {
      Json::Value pair(Json::arrayValue);
      pair.append(a);
      pair.append(b);
      v.append(pair);
    }
    return v;
  };
  const auto names = [](const Strings& ns) {
    Json::Value v(Json::arrayValue);
    for (const auto& n : ns) v.append(n);
    return v;
  };
  seed["managed"] = pairs(managed);
  for (const auto& g : groups) {
    Json::Value group;
    group["name"] = g.name;
    group["inline"] = pairs(g.inline_policies);
    group["attached"] = names(g.attached);
    seed["groups"].append(group);
  }
  seed["user"]["inline"] = pairs(user_inline);
  seed["user"]["attached"] = names(user_attached);
  seed["user"]["groups"] = names({"administrators", "devs"});

  auto& s = rig_.stand_in();
  std::map<std::string, std::string> arns;
  // The map must be complete before arns_of is used, because looking up an unknown name would
  // quietly insert an empty ARN.
  for (const auto& [name, document] : managed) arns[name] = s.AddManagedPolicy(name, document);
  const auto arns_of = [&](const Strings& ns) {
    Strings out;
    for (const auto& n : ns) out.push_back(arns[n]);
    return out;
  };
  for (const auto& g : groups) s.AddIamGroup(g.name, {g.inline_policies, arns_of(g.attached)});
  s.AddIamUser("standin", {user_inline, arns_of(user_attached)}, {"administrators", "devs"});
  s.SetIamPageSize(1);
  // Has to run before the curl flags below send iam.amazonaws.com to moto.
  const auto ours = Run();
  ASSERT_EQ(ours->error(), ErrorProto::kNoError) << ours->error_detail();
  // Stops here if the flag is false; otherwise the later comparison could pass with both sides
  // wrong in the same way.
  ASSERT_TRUE(ours->has_admin_access());

  // Only its certificate and key are used: moto serves them.
  Aws::Testing::HttpsTestServer ca(
      {"iam.amazonaws.com"},
      [](const Aws::Testing::ServedRequest&) { return Aws::Testing::ServedReply{}; });
  const std::string key_file = Aws::Testing::TempPath("moto_key.pem");
  ca.WriteKeyFile(key_file);
  std::string why_not;
  Aws::Testing::MotoServer moto(ca.ca_file(), key_file, &why_not);
  if (!why_not.empty()) {
    // The skip leaves the test at once, so the key file is removed here as well.
    unlink(key_file.c_str());
    GTEST_SKIP() << why_not;
  }
  const bool ready = moto.WaitReady();
  // Removed only after the wait, as moto needs the key while starting, but ahead of the assertion,
  // so that a failed start leaves no key on disk.
  unlink(key_file.c_str());
  ASSERT_TRUE(ready) << "moto_server did not come up: " << moto.LastLogLine();
  const std::string script = Aws::Testing::TempPath("boto3_iam_seed.py");
  const std::string input = Aws::Testing::TempPath("boto3_iam_seed.json");
  // The stream is a temporary, closed at the end of the statement, so the script is fully written
  // before python3 opens it.
  std::ofstream(script) << Aws::Testing::kBoto3Prelude << kMotoSeed;
  std::ofstream(input) << seed.toStyledString();
  int status = 0;
  // Standard error is merged in, so a Python traceback ends up in out and is shown by the
  // assertions below.
  const std::string out = Aws::Testing::RunCommand(
      "python3 " + script + " " + std::to_string(moto.port()) + " " + input + " 2>&1", &status);
  unlink(script.c_str());
  unlink(input.c_str());
  // Status 3 means that boto3 is missing and skips the test; other nonzero values fail it.
  if (status == 3) GTEST_SKIP() << "boto3 is not installed for python3";
  ASSERT_EQ(status, 0) << out;
  Json::Value key;
  ASSERT_TRUE(JsonUtil::ConvertStringToJSON(out, &key)) << out;

  // The client must accept moto's certificate, which was issued by the test's own authority.
  FLAGS_curl_http_default_ssl_ca_cert_file = ca.ca_file();
  FLAGS_curl_http_default_connect_to =
      "iam.amazonaws.com:443:127.0.0.1:" + std::to_string(moto.port());
  // The key belongs to moto's user "ada", not "standin", so the user names differ and are not
  // compared.
  const auto theirs =
      Run(rig_.Connection(testing::KeyCredentials(key["id"].asString(), key["secret"].asString())));
  ASSERT_EQ(theirs->error(), ErrorProto::kNoError) << theirs->error_detail();
  EXPECT_EQ(theirs->has_admin_access(), ours->has_admin_access());
  EXPECT_EQ(theirs->policy_documents(), ours->policy_documents());
  // Two inline documents of the user, two of devs and three managed ones. The s3-put policy is
  // attached to both the user and devs but counts once.
  EXPECT_EQ(ours->policy_documents().size(), 7u);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
