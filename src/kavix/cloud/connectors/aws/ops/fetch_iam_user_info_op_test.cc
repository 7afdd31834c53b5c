#include "kavix/cloud/connectors/aws/ops/fetch_iam_user_info_op.h"

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using Strings = std::vector<std::string>;

// The type before the first slash is dropped and the rest kept, so an assumed role shows both role
// and caller, "123456789012/Role1/caller1". The five-field ARN has no resource to name and is
// refused.
TEST(FetchIAMUserInfoOpTest, NamesOfArns) {
  const struct {
    const char* arn;
    bool ok;
    const char* name;
  } kCases[] = {
      {"arn:aws:iam::123456789012:role/MyRole", true, "123456789012/MyRole"},
      {"arn:aws:iam::123456789012:user/division/user1", true, "123456789012/division/user1"},
      {"arn:aws:sts::123456789012:assumed-role/Role1/caller1", true, "123456789012/Role1/caller1"},
      {"arn:aws:iam::123456789012:user:Seventh", true, "123456789012/Seventh"},
      {"arn:aws:iam::123456789012:root", true, "123456789012/root"},
      {"arn:aws:iam::123456789012", false, ""},
      {"", false, ""},
  };
  for (const auto& c : kCases) {
    std::string name;
    EXPECT_EQ(FetchIAMUserInfoOp::GetUserName(c.arn, &name), c.ok) << c.arn;
    if (c.ok) {
      EXPECT_EQ(name, c.name) << c.arn;
    }
  }
  std::string id;
  // The same five-field ARN that GetUserName refuses is long enough here, since the account is the
  // fifth field.
  EXPECT_TRUE(FetchIAMUserInfoOp::GetAccountId("arn:aws:iam::123456789012", &id));
  EXPECT_EQ(id, "123456789012");
  // Even counting the empty piece after its last colon, this ARN has only four fields.
  EXPECT_FALSE(FetchIAMUserInfoOp::GetAccountId("arn:aws:iam:", &id));
}

class FetchIAMUserInfoOpStandInTest : public ::testing::Test {
 protected:
  // The client's own resends off: the operation's retries are what is
  // counted here.
  FetchIAMUserInfoOpStandInTest() { FLAGS_aws_connector_max_retries = 0; }

  // Holds copies, because the operation itself is local to Lookup and may be gone once it returns.
  struct Run {
    ErrorProto::Type error;
    std::string detail;
    std::string user_name;
    AwsConnectorInterface::FetchIAMUserInfoResult result;
  };

  Run Lookup(std::shared_ptr<AwsConnectorContext> connection, bool account_id_as_display = false) {
    auto p = testing::HeadedParams<FetchIAMUserInfoOp::Params>(rig_.Base(std::move(connection)));
    p.result = std::make_shared<AwsConnectorInterface::FetchIAMUserInfoResult>();
    p.use_account_id_as_display_name = account_id_as_display;
    // p is moved into the operation on the next line, so a second reference to the result is kept
    // to read it afterwards.
    auto result = p.result;
    auto op = std::make_shared<FetchIAMUserInfoOp>(std::move(p));
    EXPECT_TRUE(rig_.Run(op));
    return {static_cast<ErrorProto::Type>(op->error()), op->error_detail(), op->user_name(),
            *result};
  }

  // Role ARN and C2S are independent arguments, which lets a test set both and see which one
  // decides. The cap values are agency, mission and role, in the order GetC2SUserName joins them.
  std::shared_ptr<AwsCredentials> Credentials(const std::string& role_arn, bool c2s,
                                              const Strings& cap = {"A", "M", "R"}) {
    const auto& key = rig_.stand_in().key();
    auto creds = testing::KeyCredentials(key.access_key_id, key.secret_access_key, role_arn);
    if (c2s) {
      creds->set_subscription_type(kAWSC2S);
      creds->mutable_c2s_server_cap_info()->set_agency(cap[0]);
      creds->mutable_c2s_server_cap_info()->set_mission(cap[1]);
      creds->mutable_c2s_server_cap_info()->set_role(cap[2]);
      // What a C2S connection must carry besides (never reached here).
      auto* info = creds->mutable_c2s_server_cap_info();
      info->set_base_url("https://cap.test.invalid");
      info->set_decrypted_password("cap-test-password");
      info->set_server_ca_certificate("test-ca");
      info->set_client_certificate("test-cert");
      info->set_client_private_key("test-key");
    }
    return creds;
  }

  // Restores the retry flag that the constructor sets to 0, so that other tests keep their own
  // value.
  gflags::FlagSaver saver_;
  // The pauses expected in the throttling test add up to 148 seconds; they are read from delays()
  // instead of being waited for.
  testing::StandInRig rig_{testing::AwsStandIn::Options(), /*skip_delays=*/true};
};

TEST_F(FetchIAMUserInfoOpStandInTest, CredentialForms) {
  // Registered with a path, so that the GetUser case can tell the bare user name, "standin", from
  // the display name, which includes "division/".
  rig_.stand_in().AddIamUser("division/standin", {});
  const std::string role = "arn:aws:iam::123456789012:role/MyRole";
  const std::string pathed = "arn:aws:iam::123456789012:role/ops/builder";
  // The account id option is on in three cases but changes only the role's display name. C2S still
  // shows "A/M/R" and GetUser still shows account and path. Empty C2S fields are not refused: they
  // leave just the two separators, "//".
  const struct {
    const char* name;
    std::string role_arn;
    bool c2s;
    Strings cap;
    bool account_id_as_display;
    const char* user_name;
    const char* display_name;
    std::string arn;
    bool asks_iam;
  } kCases[] = {
      {"role", role, false, {"A", "M", "R"}, false, "123456789012/MyRole", "123456789012/MyRole",
       role, false},
      {"role with a path", pathed, false, {"A", "M", "R"}, false, "123456789012/ops/builder",
       "123456789012/ops/builder", pathed, false},
      {"role, account id shown", role, false, {"A", "M", "R"}, true, "123456789012/MyRole",
       "123456789012", role, false},
      {"role wins over C2S", role, true, {"A", "M", "R"}, false, "123456789012/MyRole",
       "123456789012/MyRole", role, false},
      {"C2S", "", true, {"A", "M", "R"}, true, "A/M/R", "A/M/R", "A/M/R", false},
      {"C2S, empty fields", "", true, {"", "", ""}, false, "//", "//", "//", false},
      {"GetUser", "", false, {"A", "M", "R"}, true, "standin", "123456789012/division/standin",
       "arn:aws:iam::123456789012:user/division/standin", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Without this, the GetUser of one case would show up in the request list of the next.
    rig_.stand_in().ClearLog();
    const Run r = Lookup(rig_.Connection(Credentials(c.role_arn, c.c2s, c.cap)),
                         c.account_id_as_display);
    EXPECT_EQ(r.error, ErrorProto::kNoError) << r.detail;
    EXPECT_EQ(r.user_name, c.user_name);
    EXPECT_EQ(r.result.display_name, c.display_name);
    EXPECT_EQ(r.result.arn, c.arn);
    // Role and C2S identities must be worked out without a request; only the last case may ask
    // IAM.
    EXPECT_EQ(rig_.Actions(), c.asks_iam ? Strings{"GetUser"} : Strings{});
  }

  // A role ARN too short to name anyone is refused, not read past its end.
  rig_.stand_in().ClearLog();
  const Run r = Lookup(rig_.Connection("arn:aws:iam::123456789012"));
  EXPECT_EQ(r.error, ErrorProto::kInvalidRequest);
  EXPECT_EQ(r.detail, "Invalid IAM role ARN: arn:aws:iam::123456789012");
  // A refusal happens before user_name_ is assigned, so the name stays empty.
  EXPECT_TRUE(r.user_name.empty());
  EXPECT_TRUE(rig_.Actions().empty());
}

TEST_F(FetchIAMUserInfoOpStandInTest, RefusalsAndRetries) {
  // Faults stay in force until cleared, so each step below removes the one before it.
  auto& s = rig_.stand_in();
  // Denied: no retry.
  s.AddFault({.status = 403, .count = -1, .code = "AccessDenied", .action = "GetUser"});
  Run r = Lookup(rig_.Connection());
  EXPECT_EQ(r.error, ErrorProto::kPermissionDenied);
  EXPECT_EQ(r.detail, "Error fetching IAM user info. Error: 16 msg: Scripted fault.");
  EXPECT_TRUE(r.user_name.empty());
  // A failed lookup must not leave a half-filled result behind.
  EXPECT_TRUE(r.result.arn.empty());
  EXPECT_EQ(rig_.Actions(), Strings{"GetUser"});
  EXPECT_TRUE(rig_.progress().empty());
  // Also matters for the next step: it compares the whole list of pauses, which has to start out
  // empty.
  EXPECT_TRUE(rig_.delays().empty());

  // Throttled eight times: seven retries on the connector's pauses, then
  // the throttling is the outcome.
  s.ClearFaults();
  s.ClearLog();
  s.AddFault({.status = 400, .count = -1, .code = "throttle", .action = "GetUser"});
  r = Lookup(rig_.Connection());
  EXPECT_EQ(r.error, ErrorProto::kRetry);
  // One first attempt and seven retries make eight requests.
  EXPECT_EQ(rig_.Actions(), Strings(8, "GetUser"));
  // The pause doubles from 4000 ms up to 16000 and is then held at 30000, where doubling would
  // give 32000.
  EXPECT_EQ(rig_.delays(), (std::vector<int>{4000, 8000, 16000, 30000, 30000, 30000, 30000}));
  // One report for each retry; the first attempt gives none.
  EXPECT_EQ(rig_.progress(), Strings(7, "Retrying StartImpl"));

  // Session credentials name no user: IAM refuses the bare GetUser, and
  // that is not retried.
  s.ClearFaults();
  s.ClearLog();
  // This key signs as an assumed role, so a GetUser without a user name has no user to answer for.
  s.AddKeyPair({"ASIASTANDINSESSION01", "session/secret+key=01",
                "arn:aws:sts::123456789012:assumed-role/Ops/caller"});
  // No role ARN is given here. With one, StartImpl would answer from the ARN and never reach
  // GetUser.
  r = Lookup(rig_.Connection(
      testing::KeyCredentials("ASIASTANDINSESSION01", "session/secret+key=01")));
  EXPECT_EQ(r.error, ErrorProto::kInvalidRequest);
  EXPECT_EQ(r.detail,
            "Error fetching IAM user info. Error: 13 msg: Must specify userName when calling with "
            "non-User credentials");
  EXPECT_EQ(rig_.Actions(), Strings{"GetUser"});
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
