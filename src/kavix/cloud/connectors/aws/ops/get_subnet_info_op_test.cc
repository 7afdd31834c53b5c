#include "kavix/cloud/connectors/aws/ops/get_subnet_info_op.h"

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

constexpr char kSubnet[] = "subnet-0a1b2c3d";

// Builds a successful outcome from pairs of subnet id and CIDR block. The VPC and zone are fixed,
// as the operation takes no result from them.
Aws::EC2::DescribeSubnetsOutcome Answer(std::vector<std::pair<std::string, std::string>> subnets) {
  Aws::EC2::DescribeSubnetsResult r;
  for (auto& [id, cidr] : subnets) r.Subnets.push_back({id, "vpc-1", cidr, "us-east-1a"});
  return r;
}

// Holds the rig and the scripted client that all runs of one test share. Requests therefore pile
// up in `client_` from run to run unless a test clears them.
class GetSubnetInfoOpTest : public ::testing::Test {
 protected:
  // The client is registered under the same region that Make() puts in the parameters, so the
  // operation's lookup by region finds it.
  GetSubnetInfoOpTest() { rig_.connector->ec2_client_map()->Insert("us-east-1", client_); }

  std::shared_ptr<GetSubnetInfoOp> Make(const std::string& subnet_id = kSubnet) {
    GetSubnetInfoOp::Params p;
    // Assigns only the base part of the parameters, which leaves the region and subnet id to be
    // set below.
    static_cast<AwsConnectorBaseOp::BaseParams&>(p) = rig_.Base();
    p.region = "us-east-1";
    p.subnet_id = subnet_id;
    return std::make_shared<GetSubnetInfoOp>(std::move(p));
  }

  // One run against one answer.
  std::shared_ptr<GetSubnetInfoOp> RunWith(Aws::EC2::DescribeSubnetsOutcome outcome) {
    // Replaces the whole script, so nothing left from an earlier run can be answered to this one.
    client_->subnets.outcomes = {std::move(outcome)};
    auto op = Make();
    // Start returns true when the operation has already finished, which a single final answer
    // achieves without moving the clock.
    EXPECT_TRUE(rig_.Start(op));
    return op;
  }

  ManualRig rig_;
  std::shared_ptr<ScriptedEc2Client> client_ = std::make_shared<ScriptedEc2Client>();
};

// Each row is one complete run: a block goes in, and either the three derived texts or an error
// type with its log line comes out. The rows cover each fault kind, along with blocks whose spaces
// or doubled slash the splitting tolerates.
TEST_F(GetSubnetInfoOpTest, CidrBlocks) {
  const struct {
    const char* cidr;
    ErrorProto::Type type;
    const char* ip;
    const char* mask;
    const char* gateway;
    const char* log;  // the ERROR line's start, for a fault
  } kCases[] = {
      {"10.0.1.0/24", ErrorProto::kNoError, "10.0.1.0", "255.255.255.0", "10.0.1.1", nullptr},
      {"172.31.32.0/20", ErrorProto::kNoError, "172.31.32.0", "255.255.240.0", "172.31.32.1", nullptr},
      {"10.0.0.0/16", ErrorProto::kNoError, "10.0.0.0", "255.255.0.0", "10.0.0.1", nullptr},
      {"10.0.0.64/26", ErrorProto::kNoError, "10.0.0.64", "255.255.255.192", "10.0.0.65", nullptr},
      // A host address written in the block: the gateway is the network's.
      {"10.0.1.7/24", ErrorProto::kNoError, "10.0.1.7", "255.255.255.0", "10.0.1.1", nullptr},
      {" 10.0.1.0 / 24 ", ErrorProto::kNoError, "10.0.1.0", "255.255.255.0", "10.0.1.1", nullptr},
      {"10.0.1.0//24", ErrorProto::kNoError, "10.0.1.0", "255.255.255.0", "10.0.1.1", nullptr},
      {"10.0.0.0/0", ErrorProto::kNoError, "10.0.0.0", "0.0.0.0", "0.0.0.1", nullptr},
      {"10.0.1.9/32", ErrorProto::kNoError, "10.0.1.9", "255.255.255.255", "10.0.1.10", nullptr},
      {"10.0.1.0", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet CIDR returned. CIDR: "},
      {"10.0.1.0/", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet CIDR returned. CIDR: "},
      {"/24", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet CIDR returned. CIDR: "},
      {"10.0.1.0/24/1", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet CIDR returned. CIDR: "},
      {"10.0.1.0/abc", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet mask bits returned. CIDR block: "},
      {"10.0.1.0/24x", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet mask bits returned. CIDR block: "},
      {"10.0.1.0/-8", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet mask bits returned. CIDR block: "},
      {"10.0.1.0/33", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet mask bits returned. CIDR block: "},
      // Addresses the cloud should never send.
      {"10.0.1/24", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet address returned. CIDR block: "},
      {"300.0.1.0/24", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet address returned. CIDR block: "},
      {"fd00::/64", ErrorProto::kCloudInternalError, "", "", "", "Invalid subnet address returned. CIDR block: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cidr);
    LogCapture log;
    const auto op = RunWith(Answer({{kSubnet, c.cidr}}));
    EXPECT_EQ(op->error(), c.type);
    // A bad block is described only in the log; the operation sets no detail text for it.
    EXPECT_EQ(op->error_detail(), "");
    // The block is kept exactly as received, spaces included, and stays readable even when parsing
    // it failed.
    EXPECT_EQ(op->cidr_block(), c.cidr);
    if (c.type == ErrorProto::kNoError) {
      EXPECT_EQ(op->subnet_ip(), c.ip);
      EXPECT_EQ(op->subnet_mask(), c.mask);
      EXPECT_EQ(op->subnet_gateway(), c.gateway);
    } else {
      // The full line is checked, so each fault kind must have reached its own message and named
      // both the block and the subnet.
      EXPECT_TRUE(log.Logged(google::GLOG_ERROR, std::string(c.log) + c.cidr +
                                                     ", subnet id: " + kSubnet))
          << log.text();
    }
  }
  // Prefix bits in network byte order.
  const auto op = RunWith(Answer({{kSubnet, "10.0.0.0/20"}}));
  const uint32_t netmask = op->netmask();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&netmask);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{255, 255, 240, 0}));
  // One request per run, naming only the subnet.
  for (const auto& r : client_->subnets.requests) {
    // The list still holds the requests of every run above, table rows included, so this checks
    // them all.
    EXPECT_EQ(r.SubnetIds, std::vector<std::string>{kSubnet});
    EXPECT_TRUE(r.Filters.empty());
    EXPECT_TRUE(r.NextToken.empty());
  }
}

TEST_F(GetSubnetInfoOpTest, WhichSubnetOfTheAnswer) {
  const struct {
    const char* name;
    Aws::EC2::DescribeSubnetsOutcome answer;
    ErrorProto::Type type;
    const char* cidr;
  } kCases[] = {
      {"none", Answer({}), ErrorProto::kNonExistent, ""},
      {"others only", Answer({{"subnet-99", "10.9.0.0/16"}}), ErrorProto::kNonExistent, ""},
      {"other case", Answer({{"SUBNET-0A1B2C3D", "10.9.0.0/16"}}), ErrorProto::kNonExistent, ""},
      {"empty block", Answer({{kSubnet, ""}}), ErrorProto::kNonExistent, ""},
      {"first of two", Answer({{"subnet-99", "10.9.0.0/16"}, {kSubnet, "10.1.0.0/16"},
                               {kSubnet, "10.2.0.0/16"}}),
       ErrorProto::kNoError, "10.1.0.0/16"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const auto op = RunWith(c.answer);
    EXPECT_EQ(op->error(), c.type);
    // Like a bad block, a missing subnet leaves the detail empty. Only a failed call fills it.
    EXPECT_EQ(op->error_detail(), "");
    EXPECT_EQ(op->cidr_block(), c.cidr);
    if (c.type == ErrorProto::kNonExistent) {
      EXPECT_TRUE(log.Logged(google::GLOG_ERROR,
                             std::string("Subnet info is not found. Subnet id: ") + kSubnet));
    }
  }
}

// Runs three operations in turn: one that recovers, one refused outright and one that exhausts its
// retries. The clock moves only through Advance, so the delays are checked to the millisecond.
TEST_F(GetSubnetInfoOpTest, RetriesOnlyRetryableFailuresOnTheirDelays) {
  // Throttled twice, then answered: resent after 4000 and 8000 ms.
  client_->subnets.outcomes = {Ec2Error("RequestLimitExceeded", 503),
                               Ec2Error("RequestLimitExceeded", 503),
                               Answer({{kSubnet, "10.0.1.0/24"}})};
  auto op = Make();
  // False, because the first throttled answer leaves the operation waiting for its retry.
  EXPECT_FALSE(rig_.Start(op));
  EXPECT_EQ(client_->subnets.requests.size(), 1u);
  // One millisecond short of the 4000 ms delay nothing may be sent; the next single step must
  // release the second request.
  rig_.runner->Advance(3999);
  EXPECT_EQ(client_->subnets.requests.size(), 1u);
  rig_.runner->Advance(1);
  EXPECT_EQ(client_->subnets.requests.size(), 2u);
  // The second delay is counted from the second request, so 7999 + 1 ms more are needed, 12000 ms
  // after the start in all.
  rig_.runner->Advance(7999);
  EXPECT_EQ(client_->subnets.requests.size(), 2u);
  rig_.runner->Advance(1);
  ASSERT_EQ(rig_.done, 1);
  EXPECT_EQ(op->error(), ErrorProto::kNoError);
  EXPECT_EQ(op->subnet_gateway(), "10.0.1.1");
  // One text per retry, and none for the final success.
  EXPECT_EQ(rig_.progress, (std::vector<std::string>{"Retrying...", "Retrying..."}));

  // Refused: one attempt, the detail names the subnet and the message.
  client_->subnets.requests.clear();
  client_->subnets.outcomes = {Ec2Error("InvalidSubnetID.NotFound")};
  op = Make();
  // A refusal that can't be retried finishes the operation inside Start, with no delay queued.
  EXPECT_TRUE(rig_.Start(op));
  EXPECT_EQ(client_->subnets.requests.size(), 1u);
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(op->error_detail(), std::string("Invalid subnet id: ") + kSubnet +
                                    " provided. Error: Scripted InvalidSubnetID.NotFound.");

  // Throttled for ever: seven retries, then the eighth failure's error.
  client_->subnets.requests.clear();
  // A single scripted outcome serves every request here, since the client goes on repeating its
  // last one.
  client_->subnets.outcomes = {Ec2Error("RequestLimitExceeded", 503)};
  op = Make();
  // The earlier operations have already raised this count, and the loop below uses it to see when
  // this one ends.
  rig_.done = 0;
  rig_.Start(op);
  // The bound of ten steps, 300000 ms in all, keeps a never-ending retry from hanging the test.
  for (int i = 0; i < 10 && rig_.done == 0; ++i) rig_.runner->Advance(30000);
  ASSERT_EQ(rig_.done, 1);
  // The first attempt plus seven retries.
  EXPECT_EQ(client_->subnets.requests.size(), 8u);
  EXPECT_EQ(op->error(), ErrorProto::kRetry);
}

// Drops the operation while its restart is still queued. The destructor mutes that callback, so
// running the clock far past the 4000 ms delay must neither send a second request nor report
// completion.
TEST_F(GetSubnetInfoOpTest, DestroyedWhileWaitingToRetry) {
  client_->subnets.outcomes = {Ec2Error("RequestLimitExceeded", 503)};
  auto op = Make();
  rig_.Start(op);
  op.reset();
  rig_.runner->Advance(60000);
  EXPECT_EQ(client_->subnets.requests.size(), 1u);
  EXPECT_EQ(rig_.done, 0);
}

TEST(GetSubnetInfoOpStandInTest, AgainstTheStandIn) {
  // Restores both flags this test changes when it leaves scope, so later tests see their old
  // values.
  gflags::FlagSaver saver;
  FLAGS_kavix_aws_connector_wait_scale = 0.001;
  testing::StandInRig rig;
  rig.stand_in().AddSubnet("us-west-2", "subnet-0abc", "vpc-7", "172.31.32.0/20");
  // inet_pton accepts only four-part dotted addresses, so this block must fail on its address.
  rig.stand_in().AddSubnet("us-west-2", "subnet-0bad", "vpc-7", "172.31.32/20");
  const auto make = [&](const std::string& id) {
    GetSubnetInfoOp::Params p;
    static_cast<AwsConnectorBaseOp::BaseParams&>(p) = rig.Base();
    p.region = "us-west-2";
    p.subnet_id = id;
    return std::make_shared<GetSubnetInfoOp>(std::move(p));
  };
  auto op = make("subnet-0abc");
  ASSERT_TRUE(rig.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(op->subnet_ip(), "172.31.32.0");
  EXPECT_EQ(op->subnet_mask(), "255.255.240.0");
  EXPECT_EQ(op->subnet_gateway(), "172.31.32.1");

  // A malformed address from the cloud ends the operation, not the process.
  op = make("subnet-0bad");
  ASSERT_TRUE(rig.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError);

  // This id was never added, so the service refuses the call itself. The error comes through the
  // failed-outcome path with a detail text, not as the kNonExistent that a successful answer
  // without the subnet gives.
  op = make("subnet-0fff");
  ASSERT_TRUE(rig.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_NE(op->error_detail().find("The subnet ID 'subnet-0fff' does not exist"),
            std::string::npos)
      << op->error_detail();

  // A throttled request is resent.
  // (The client's own resend is off, so the operation sees the fault.)
  FLAGS_aws_connector_max_retries = 0;
  // The fault is spent on one request: the first attempt fails, the resent one is answered, and a
  // single progress text is expected.
  rig.stand_in().AddFault({.status = 503, .count = 1, .code = "throttle",
                           .action = "DescribeSubnets"});
  op = make("subnet-0abc");
  ASSERT_TRUE(rig.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(rig.progress(), std::vector<std::string>{"Retrying..."});
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
