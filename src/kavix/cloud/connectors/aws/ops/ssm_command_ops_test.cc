// The SSM send and outcome operations against the stand-in.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"
#include "kavix/cloud/connectors/aws/ops/ssm_get_command_outcome_op.h"
#include "kavix/cloud/connectors/aws/ops/ssm_send_command_op.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using testing::AwsStandIn;
using testing::HeadedParams;
using testing::StandInRig;

constexpr char kRegion[] = "us-west-2";
constexpr char kInstance[] = "i-0123456789abcdef0";
constexpr char kDocument[] = "AWS-RunShellScript";

class SsmCommandOpsTest : public ::testing::Test {
 protected:
  explicit SsmCommandOpsTest(bool skip_delays = false) : rig_(AwsStandIn::Options(), skip_delays) {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    rig_.stand_in().AddSsmInstance(kRegion, kInstance);
  }

  std::shared_ptr<SSMSendCommandOp> Send(std::vector<std::string> instances,
                                         const std::string& comment,
                                         std::vector<std::string> lines = {"echo hi"}) {
    auto p = HeadedParams<AwsConnectorInterface::SSMSendCommandParams>(rig_.Base());
    p.region = kRegion;
    p.instance_ids = std::move(instances);
    p.document_name = kDocument;
    p.comment = comment;
    p.parameters["commands"] = std::move(lines);
    p.result = sent_;
    return std::make_shared<SSMSendCommandOp>(std::move(p));
  }

  std::shared_ptr<SSMGetCommandOutcomeOp> Outcome(const std::string& command_id) {
    auto p = HeadedParams<AwsConnectorInterface::SSMGetCommandOutcomeParams>(rig_.Base());
    p.command_id = command_id;
    p.instance_id = kInstance;
    p.region = kRegion;
    p.result = outcome_ = std::make_shared<AwsConnectorInterface::SSMGetCommandOutcomeResult>();
    return std::make_shared<SSMGetCommandOutcomeOp>(std::move(p));
  }

  int Count(const std::string& action) {
    int n = 0;
    for (const auto& a : rig_.Actions()) n += a == action;
    return n;
  }

  gflags::FlagSaver saver_;
  StandInRig rig_;
  std::shared_ptr<AwsConnectorInterface::SSMSendCommandResult> sent_ =
      std::make_shared<AwsConnectorInterface::SSMSendCommandResult>();
  std::shared_ptr<AwsConnectorInterface::SSMGetCommandOutcomeResult> outcome_;
};

// Each read is a fresh outcome operation, as the callers poll: the first
// one meets InvocationDoesNotExist (just after the send) and asks again on
// the connector's rule; the script then decides.
TEST_F(SsmCommandOpsTest, StatusScriptJudgedReadByRead) {
  const std::string kEnded =
      "Can't execute SSM command on AWS instance because we encountered following from AWS: ";
  const struct {
    const char* final_status;
    ErrorProto::Type type;
    std::string detail;
  } kCases[] = {
      {"Success", ErrorProto::kNoError, ""},
      {"Failed", ErrorProto::kCloudInternalError,
       kEnded + "Failed details ; Stderr of command: boom\n"},
      {"TimedOut", ErrorProto::kCloudInternalError, kEnded + "TimedOut details"},
      {"Cancelled", ErrorProto::kCloudInternalError, kEnded + "Cancelled details"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.final_status);
    AwsStandIn::SsmScript script;
    script.missing_reads = 1;
    script.steps = {{"Pending", "", "", ""},
                    {"InProgress", "half", "", ""},
                    {"Delayed", "half", "", ""},
                    {c.final_status, "all\n", "boom\n", std::string(c.final_status) + " details"}};
    rig_.stand_in().ScriptSsmCommands({script});
    auto send = Send({kInstance}, "");
    ASSERT_TRUE(rig_.Run(send));
    ASSERT_EQ(send->error(), ErrorProto::kNoError) << send->error_detail();
    ASSERT_EQ(sent_->command_id.size(), 36u);

    // Read 1: not there yet, retried within the operation, then Pending.
    auto read = Outcome(sent_->command_id);
    ASSERT_TRUE(rig_.Run(read));
    EXPECT_EQ(read->error(), ErrorProto::kRetry);
    EXPECT_EQ(read->error_detail(), "");
    EXPECT_EQ(outcome_->status_details, "Pending");
    // InProgress and Delayed: still kRetry, with the output so far.
    for (int i = 0; i < 2; ++i) {
      read = Outcome(sent_->command_id);
      ASSERT_TRUE(rig_.Run(read));
      EXPECT_EQ(read->error(), ErrorProto::kRetry);
      EXPECT_EQ(outcome_->standard_output, "half");
    }
    read = Outcome(sent_->command_id);
    ASSERT_TRUE(rig_.Run(read));
    EXPECT_EQ(read->error(), c.type);
    EXPECT_EQ(read->error_detail(), c.detail);
    EXPECT_EQ(outcome_->standard_output, "all\n");
    EXPECT_EQ(outcome_->standard_error, "boom\n");
  }
  EXPECT_EQ(rig_.progress(), std::vector<std::string>(4, "Retrying StartImpl"));
}

TEST_F(SsmCommandOpsTest, EarlierInvocationReusedOnlyWhenLiveOrSucceeded) {
  const struct {
    const char* name;
    std::string listed_comment;
    std::string status;
    bool reused;
  } kCases[] = {
      {"equal, succeeded", "register vault", "Success", true},
      {"equal, in progress", "register vault", "InProgress", true},
      {"equal, pending", "register vault", "Pending", true},
      {"other letter case", "Register Vault", "Success", false},
      {"equal, failed", "register vault", "Failed", false},
      {"equal, timed out", "register vault", "TimedOut", false},
      {"equal, cancelled", "register vault", "Cancelled", false},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rig_.stand_in().ClearLog();
    // An instance of its own per case, with another document's invocation
    // of the same comment listed first.
    const std::string instance = "i-0c0000000000000" + std::to_string(10 + n++);
    rig_.stand_in().AddSsmInstance(kRegion, instance);
    const std::string earlier = rig_.stand_in().AddSsmInvocation(kRegion, instance, kDocument,
                                                                 c.listed_comment, c.status);
    rig_.stand_in().AddSsmInvocation(kRegion, instance, "AWS-RunPowerShellScript",
                                     "register vault", "Success");
    sent_->command_id.clear();
    auto op = Send({instance}, "register vault");
    ASSERT_TRUE(rig_.Run(op));
    EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
    EXPECT_EQ(Count("ListCommandInvocations"), 1);
    EXPECT_EQ(Count("SendCommand"), c.reused ? 0 : 1);
    EXPECT_EQ(sent_->command_id == earlier, c.reused);
    if (!c.reused) {
      EXPECT_EQ(rig_.stand_in().SsmCommands().back().comment, "register vault");
    }
  }
}

TEST_F(SsmCommandOpsTest, ListingOnlyForOneInstanceWithAComment) {
  rig_.stand_in().AddSsmInstance(kRegion, "i-0aaaaaaaaaaaaaaa1");
  const struct {
    std::vector<std::string> instances;
    std::string comment;
    int listings;
  } kCases[] = {
      {{kInstance}, "", 0},
      {{kInstance, "i-0aaaaaaaaaaaaaaa1"}, "note", 0},
      {{kInstance}, "fresh note", 1},
  };
  for (const auto& c : kCases) {
    rig_.stand_in().ClearLog();
    const size_t before = rig_.stand_in().SsmCommands().size();
    auto op = Send(c.instances, c.comment, {"a 'b' c", "$HOME; /x +y"});
    ASSERT_TRUE(rig_.Run(op));
    EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
    EXPECT_EQ(Count("ListCommandInvocations"), c.listings);
    const auto commands = rig_.stand_in().SsmCommands();
    ASSERT_EQ(commands.size(), before + 1);
    EXPECT_EQ(commands.back().instance_ids, c.instances);
    EXPECT_EQ(commands.back().comment, c.comment);
    EXPECT_EQ(commands.back().document_name, kDocument);
    EXPECT_EQ(commands.back().parameters.at("commands"),
              (std::vector<std::string>{"a 'b' c", "$HOME; /x +y"}));
    EXPECT_EQ(sent_->command_id, commands.back().command_id);
  }
}

TEST_F(SsmCommandOpsTest, FailedListingFallsBackToASend) {
  AwsStandIn::Fault fault;
  fault.action = "ListCommandInvocations";
  fault.status = 400;
  fault.code = "AccessDeniedException";
  fault.count = -1;
  rig_.stand_in().AddFault(fault);
  auto op = Send({kInstance}, "note");
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError);
  EXPECT_EQ(rig_.Actions(),
            (std::vector<std::string>{"ListCommandInvocations", "SendCommand"}));
  EXPECT_EQ(rig_.log().Count("Listing ssm commands for instance: i-0123456789abcdef0 failed "
                             "with error: "),
            1);
  EXPECT_EQ(rig_.log().Count("There is no existing ssm command for instance:i-0123456789abcdef0. "
                             "Trying to send new command."),
            1);
}

// Asked to, the stand-in runs the lines under /bin/sh: the outcome is the
// shell's.
TEST_F(SsmCommandOpsTest, LinesRunUnderTheShell) {
  rig_.stand_in().RunSsmCommandsUnderShell({"PATH=/usr/bin:/bin", "X=v w"});
  const struct {
    std::vector<std::string> lines;
    ErrorProto::Type type;
    std::string out, err;
  } kCases[] = {
      {{"printf '%s\\n' 'a b' \"$X\"", "echo err >&2"}, ErrorProto::kNoError, "a b\nv w\n",
       "err\n"},
      {{"echo half", "exit 3", "echo never"}, ErrorProto::kCloudInternalError, "half\n", ""},
  };
  for (const auto& c : kCases) {
    auto send = Send({kInstance}, "", c.lines);
    ASSERT_TRUE(rig_.Run(send));
    ASSERT_EQ(send->error(), ErrorProto::kNoError);
    std::shared_ptr<SSMGetCommandOutcomeOp> read;
    for (int i = 0; i < 5; ++i) {
      read = Outcome(sent_->command_id);
      ASSERT_TRUE(rig_.Run(read));
      if (read->error() != ErrorProto::kRetry) break;
    }
    EXPECT_EQ(read->error(), c.type) << read->error_detail();
    EXPECT_EQ(outcome_->standard_output, c.out);
    EXPECT_EQ(outcome_->standard_error, c.err);
  }
}

// What the stand-in refuses, as the service does, seen through the client.
TEST_F(SsmCommandOpsTest, StandInRefusesWhatTheServiceRefuses) {
  Aws::Client::ClientConfiguration config;
  config.region = kRegion;
  const auto& key = rig_.stand_in().key();
  auto client = std::make_shared<Aws::SSM::SSMClient>(
      Aws::Auth::AWSCredentials(key.access_key_id, key.secret_access_key), config);
  using Aws::SSM::Model::SendCommandRequest;
  const auto send = [&](SendCommandRequest r) {
    const auto outcome = client->SendCommand(r);
    return outcome.IsSuccess() ? std::string("ok") : outcome.GetError().GetExceptionName();
  };
  SendCommandRequest good;
  good.DocumentName = kDocument;
  good.InstanceIds = {kInstance};
  good.Parameters["commands"] = {"true"};
  EXPECT_EQ(send(good), "ok");
  auto r = good;
  r.Comment = std::string(101, 'c');
  EXPECT_EQ(send(r), "ValidationException");
  r = good;
  r.InstanceIds = std::vector<std::string>(51, kInstance);
  EXPECT_EQ(send(r), "ValidationException");
  r = good;
  r.Parameters = {{"command", {"true"}}};
  EXPECT_EQ(send(r), "InvalidParameters");
  r = good;
  r.Parameters.clear();
  EXPECT_EQ(send(r), "InvalidParameters");
  r = good;
  r.InstanceIds = {"i-0123456789abcdef1"};
  EXPECT_EQ(send(r), "InvalidInstanceId");
  // Instances of the EC2 model take commands while they run.
  rig_.stand_in().AddInstance(kRegion, "i-0123456789abcdef2", {{"running", "", ""}});
  rig_.stand_in().AddInstance(kRegion, "i-0123456789abcdef3", {{"stopped", "", ""}});
  r.InstanceIds = {"i-0123456789abcdef2"};
  EXPECT_EQ(send(r), "ok");
  r.InstanceIds = {"i-0123456789abcdef3"};
  EXPECT_EQ(send(r), "InvalidInstanceId");

  Aws::SSM::Model::ListCommandInvocationsRequest list;
  list.Filters = {{"Comment", "x"}};
  EXPECT_EQ(client->ListCommandInvocations(list).GetError().GetExceptionName(), "InvalidFilterKey");
  list.Filters.clear();
  list.MaxResults = 51;
  EXPECT_EQ(client->ListCommandInvocations(list).GetError().GetExceptionName(),
            "ValidationException");
  Aws::SSM::Model::GetCommandInvocationRequest get;
  get.CommandId = "short";
  get.InstanceId = kInstance;
  EXPECT_EQ(client->GetCommandInvocation(get).GetError().GetExceptionName(),
            "ValidationException");

  // Pages, newest first.
  rig_.stand_in().SetSsmPageSize(2);
  for (int i = 0; i < 3; ++i) {
    rig_.stand_in().AddSsmInvocation(kRegion, kInstance, kDocument, "n" + std::to_string(i),
                                     "Success");
  }
  list = {};
  list.InstanceId = kInstance;
  list.Filters = {{"DocumentName", kDocument}};
  std::vector<std::string> comments;
  for (int page = 0; page < 4; ++page) {
    const auto outcome = client->ListCommandInvocations(list);
    ASSERT_TRUE(outcome.IsSuccess()) << outcome.GetError().GetMessage();
    for (const auto& inv : outcome.GetResult().CommandInvocations) comments.push_back(inv.Comment);
    list.NextToken = outcome.GetResult().NextToken;
    if (list.NextToken.empty()) break;
  }
  EXPECT_EQ(comments, (std::vector<std::string>{"", "n2", "n1", "n0"}));
}

class SsmCommandOpsDelayTest : public SsmCommandOpsTest {
 protected:
  SsmCommandOpsDelayTest() : SsmCommandOpsTest(/*skip_delays=*/true) {
    FLAGS_kavix_aws_connector_wait_scale = 1;
  }
};

TEST_F(SsmCommandOpsDelayTest, SendRefusals) {
  // An instance without the agent: InvalidInstanceId with no message,
  // retried 7 times on the connector's growing delays.
  auto op = Send({"i-0ffffffffffffffff"}, "");
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kRetry);
  EXPECT_EQ(op->error_detail(),
            "Error in sending SSM command. Error: 1 msg: We got INVALID_INSTANCE_ID from AWS most "
            "probably this is because the provided instance does not support SSM command "
            "execution. Ensure that SSM client is installed, appropriate policies are attached "
            "and provided credential has sufficient privileges to run SSM command.");
  EXPECT_EQ(Count("SendCommand"), 8);
  EXPECT_EQ(rig_.delays(),
            (std::vector<int>{4000, 8000, 16000, 30000, 30000, 30000, 30000}));
  EXPECT_EQ(rig_.progress(), std::vector<std::string>(7, "Retrying SSMSendCommand"));
  EXPECT_TRUE(sent_->command_id.empty());

  // Refusals the service makes for a bad request are not retried.
  const struct {
    const char* name;
    std::string document;
    std::vector<std::string> lines;
    ErrorProto::Type type;
    std::string code;
  } kCases[] = {
      {"denied", kDocument, {"true"}, ErrorProto::kPermissionDenied, "AccessDeniedException"},
      {"unknown document", "AWS-NoSuchDocument", {"true"}, ErrorProto::kInvalidRequest,
       "InvalidDocument"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rig_.stand_in().ClearLog();
    rig_.stand_in().ClearFaults();
    if (c.code == "AccessDeniedException") {
      AwsStandIn::Fault fault;
      fault.action = "SendCommand";
      fault.status = 400;
      fault.code = c.code;
      fault.count = -1;
      rig_.stand_in().AddFault(fault);
    }
    auto p = HeadedParams<AwsConnectorInterface::SSMSendCommandParams>(rig_.Base());
    p.region = kRegion;
    p.instance_ids = {kInstance};
    p.document_name = c.document;
    p.parameters["commands"] = c.lines;
    p.result = sent_;
    auto refused = std::make_shared<SSMSendCommandOp>(std::move(p));
    ASSERT_TRUE(rig_.Run(refused));
    EXPECT_EQ(refused->error(), c.type);
    EXPECT_EQ(Count("SendCommand"), 1);
    ASSERT_EQ(rig_.stand_in().Log().size(), 1u);
    EXPECT_EQ(rig_.stand_in().Log()[0].error_code, c.code);
  }
}

TEST_F(SsmCommandOpsDelayTest, UnknownCommandRetriedUntilSpent) {
  auto read = Outcome("c0ffee00-5e5d-4c0d-9a11-0000deadbeef");
  ASSERT_TRUE(rig_.Run(read));
  EXPECT_EQ(read->error(), ErrorProto::kRetry);
  EXPECT_EQ(read->error_detail(), "Error in sending GetCommandInvocation command. Error: 1 msg: ");
  EXPECT_EQ(Count("GetCommandInvocation"), 8);
  EXPECT_EQ(rig_.delays().size(), 7u);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
