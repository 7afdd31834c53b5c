/*
 * Checks the security group lookup at two levels. The fixture feeds scripted EC2 outcomes to the
 * op and moves the runner's clock by hand, which lets it count requests and pin the retry delay to
 * the millisecond. The last test runs the op through StandInRig, where the errors come from the
 * service side rather than from a script. Client and rig are shared within a test, so their
 * counters are reset between runs.
 */
#include "kavix/cloud/connectors/aws/ops/get_security_group_info_op.h"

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
using testing::Ec2Error;
using testing::ManualRig;
using testing::ScriptedEc2Client;

constexpr char kGroup[] = "sg-0a1b2c3d";

// Builds a successful outcome. With no ids it is a success that lists no group, which is not the
// same as an error outcome.
Aws::EC2::DescribeSecurityGroupsOutcome Groups(std::vector<std::string> ids) {
  Aws::EC2::DescribeSecurityGroupsResult r;
  for (auto& id : ids) r.SecurityGroups.push_back({id, "name-" + id, "vpc-1", ""});
  return r;
}

class GetSecurityGroupInfoOpTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so client_ is already set although it is declared
  // below. The region has to be the one Make() passes, or the op would not find the scripted
  // client.
  GetSecurityGroupInfoOpTest() { rig_.connector->ec2_client_map()->Insert("eu-west-1", client_); }

  std::shared_ptr<GetSecurityGroupInfoOp> Make() {
    const auto base = rig_.Base();
    GetSecurityGroupInfoOp::Params p{base.context, base.connector_context, -1,
                                     base.progress_reporter, "eu-west-1", kGroup};
    return std::make_shared<GetSecurityGroupInfoOp>(std::move(p));
  }

  ManualRig rig_;
  std::shared_ptr<ScriptedEc2Client> client_ = std::make_shared<ScriptedEc2Client>();
};

TEST_F(GetSecurityGroupInfoOpTest, Answers) {
  // Where the call succeeds without a match, the detail is the op's own text; where it fails, the
  // detail is the service's message.
  const struct {
    const char* name;
    Aws::EC2::DescribeSecurityGroupsOutcome answer;
    ErrorProto::Type type;
    std::string detail;
  } kCases[] = {
      {"found among others", Groups({"sg-1", kGroup, "sg-2"}), ErrorProto::kNoError, ""},
      {"other letter case", Groups({"SG-0A1B2C3D"}), ErrorProto::kNonExistent,
       std::string("Invalid security group id: ") + kGroup},
      {"absent", Groups({}), ErrorProto::kNonExistent,
       std::string("Invalid security group id: ") + kGroup},
      {"refused", Ec2Error("InvalidGroup.NotFound"), ErrorProto::kNonExistent,
       "Scripted InvalidGroup.NotFound."},
      {"denied", Ec2Error("UnauthorizedOperation", 403), ErrorProto::kPermissionDenied,
       "Scripted UnauthorizedOperation."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Without these resets the counts of one case would add to the next, and the checks for
    // exactly one request and one completion would fail.
    client_->groups.requests.clear();
    client_->groups.outcomes = {c.answer};
    rig_.done = 0;
    const auto op = Make();
    ASSERT_TRUE(rig_.Start(op));
    EXPECT_EQ(rig_.done, 1);
    EXPECT_EQ(op->error(), c.type);
    EXPECT_EQ(op->error_detail(), c.detail);
    EXPECT_EQ(log.Count("Found Security Group: "), c.type == ErrorProto::kNoError ? 1 : 0);
    ASSERT_EQ(client_->groups.requests.size(), 1u);
    EXPECT_EQ(client_->groups.requests[0].GroupIds, std::vector<std::string>{kGroup});
    EXPECT_TRUE(client_->groups.requests[0].Filters.empty());
  }
  // The progress list is not cleared between cases, so this shows that none of them was retried,
  // the two error outcomes included.
  EXPECT_TRUE(rig_.progress.empty());
}

TEST_F(GetSecurityGroupInfoOpTest, ThrottlingIsRetriedOnTheConnectorsRule) {
  client_->groups.outcomes = {Ec2Error("RequestLimitExceeded", 503), Groups({kGroup})};
  auto op = Make();
  EXPECT_FALSE(rig_.Start(op));
  // The first retry is due after 4000 ms: at 3999 there is still one request, and one more
  // millisecond sends the second.
  rig_.runner->Advance(3999);
  EXPECT_EQ(client_->groups.requests.size(), 1u);
  rig_.runner->Advance(1);
  ASSERT_EQ(rig_.done, 1);
  EXPECT_EQ(client_->groups.requests.size(), 2u);
  EXPECT_EQ(op->error(), ErrorProto::kNoError);
  EXPECT_EQ(rig_.progress, std::vector<std::string>{"Retrying DescribeSecurityGroups"});

  // Throttled for ever: eight requests in all.
  client_->groups.requests.clear();
  // This single outcome answers each of the requests: the first one and seven retries.
  client_->groups.outcomes = {Ec2Error("RequestLimitExceeded", 503)};
  rig_.done = 0;
  op = Make();
  rig_.Start(op);
  // Ten steps of 30 seconds cap the wait at 300 seconds of runner time, so an op that never gave
  // up would fail the next check instead of looping for ever.
  for (int i = 0; i < 10 && rig_.done == 0; ++i) rig_.runner->Advance(30000);
  ASSERT_EQ(rig_.done, 1);
  EXPECT_EQ(client_->groups.requests.size(), 8u);
  EXPECT_EQ(op->error(), ErrorProto::kRetry);
}

TEST(GetSecurityGroupInfoOpStandInTest, AgainstTheStandIn) {
  // Puts the flag changed below back to its old value when the test ends.
  gflags::FlagSaver saver;
  FLAGS_kavix_aws_connector_wait_scale = 0.001;
  testing::StandInRig rig;
  rig.stand_in().AddSecurityGroup("us-east-2", "sg-0abc", "cluster", "vpc-7");
  const auto make = [&](const std::string& id) {
    const auto base = rig.Base();
    return std::make_shared<GetSecurityGroupInfoOp>(GetSecurityGroupInfoOp::Params{
        base.context, base.connector_context, -1, base.progress_reporter, "us-east-2", id});
  };
  auto op = make("sg-0abc");
  ASSERT_TRUE(rig.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  op = make("sg-0fff");
  ASSERT_TRUE(rig.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNonExistent);
  // This wording differs from the op's own "Invalid security group id", which shows that the error
  // came with the reply.
  EXPECT_EQ(op->error_detail(), "The security group 'sg-0fff' does not exist");
  // The op does not check the id itself, so an empty one is sent and the error comes from the
  // reply.
  op = make("");
  ASSERT_TRUE(rig.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
