// The parameter store of the stand-in through the client, and what a
// node's shell may read from it under its stack's role.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"
#include "kavix/cloud/connectors/aws/sdk/aws_service_clients.h"

namespace velantra::kavix::cloud::aws {
namespace {

using testing::AwsStandIn;
using testing::StandInRig;

constexpr char kRegion[] = "us-west-2";
constexpr char kInstance[] = "i-0123456789abcdef2";
constexpr char kName[] = "/velantra/node-secrets/i-0123456789abcdef2/t0k3n/PW";

class SsmParameterStoreTest : public ::testing::Test {
 protected:
  SsmParameterStoreTest() {
    Aws::Client::ClientConfiguration config;
    config.region = kRegion;
    const auto& key = rig_.stand_in().key();
    client_ = std::make_shared<Aws::SSM::SSMClient>(
        Aws::Auth::AWSCredentials(key.access_key_id, key.secret_access_key), config);
  }

  std::string Put(const Aws::SSM::Model::PutParameterRequest& r) {
    const auto outcome = client_->PutParameter(r);
    return outcome.IsSuccess() ? "ok" : outcome.GetError().GetExceptionName();
  }

  static Aws::SSM::Model::PutParameterRequest Request(const std::string& name,
                                                      const std::string& value = "s3cr3t") {
    Aws::SSM::Model::PutParameterRequest r;
    r.Name = name;
    r.Value = value;
    return r;
  }

  // Runs `lines` on the node under the shell; its status and both streams.
  std::vector<std::string> RunOnNode(const std::vector<std::string>& lines) {
    Aws::SSM::Model::SendCommandRequest send;
    send.DocumentName = "AWS-RunShellScript";
    send.InstanceIds = {kInstance};
    send.Parameters["commands"] = lines;
    const auto sent = client_->SendCommand(send);
    if (!sent.IsSuccess()) return {"send: " + sent.GetError().GetExceptionName()};
    Aws::SSM::Model::GetCommandInvocationRequest get;
    get.CommandId = sent.GetResult().Command.CommandId;
    get.InstanceId = kInstance;
    for (int i = 0; i < 5; ++i) {
      const auto read = client_->GetCommandInvocation(get);
      if (!read.IsSuccess()) continue;  // not there yet, as just after a send
      const auto& r = read.GetResult();
      using Aws::SSM::Model::CommandInvocationStatus;
      if (r.Status == CommandInvocationStatus::InProgress) continue;
      return {Aws::SSM::Model::StatusName(r.Status), r.StandardOutputContent,
              r.StandardErrorContent};
    }
    return {"never ended"};
  }

  StandInRig rig_;
  std::shared_ptr<Aws::SSM::SSMClient> client_;
};

TEST_F(SsmParameterStoreTest, RefusesWhatTheServiceRefuses) {
  const struct {
    const char* name;
    Aws::SSM::Model::PutParameterRequest request;
    std::string code;
  } kCases[] = {
      {"a new one", Request(kName), "ok"},
      {"again, no overwrite", Request(kName), "ParameterAlreadyExists"},
      {"prefixed aws", Request("/aws/x"), "ValidationException"},
      {"prefixed ssm, any case", Request("SSMx"), "ValidationException"},
      {"a path not from the root", Request("a/b"), "ValidationException"},
      {"a blank in it", Request("/a b"), "ValidationException"},
      {"no name", Request(""), "ValidationException"},
      {"16 levels", Request("/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16"), "ValidationException"},
      {"no value", Request("/v", ""), "ValidationException"},
      {"value above 4096", Request("/v", std::string(4097, 'x')), "ValidationException"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Put(c.request), c.code);
  }
  auto r = Request(kName, "n3w");
  r.Overwrite = true;
  EXPECT_EQ(Put(r), "ok");
  r = Request("/t");
  r.Type = "Secret";
  EXPECT_EQ(Put(r), "ValidationException");
  r.Type = "String";
  r.KeyId = "alias/aws/ssm";
  EXPECT_EQ(Put(r), "ValidationException");
  r.Type = "SecureString";
  r.KeyId = "alias/nobody";
  EXPECT_EQ(Put(r), "InvalidKeyId");
  EXPECT_EQ(rig_.stand_in().SsmParameterNames(), std::vector<std::string>{std::string(kRegion) + "/" + kName});

  Aws::SSM::Model::DeleteParameterRequest del;
  del.Name = kName;
  EXPECT_TRUE(client_->DeleteParameter(del).IsSuccess());
  EXPECT_EQ(client_->DeleteParameter(del).GetError().GetExceptionName(), "ParameterNotFound");
  EXPECT_TRUE(rig_.stand_in().SsmParameterNames().empty());

  // A caller without the right.
  rig_.stand_in().DenySsmActions(rig_.stand_in().key().principal_arn, {"PutParameter"});
  const auto denied = client_->PutParameter(Request(kName));
  ASSERT_FALSE(denied.IsSuccess());
  EXPECT_EQ(denied.GetError().GetExceptionName(), "AccessDeniedException");
  EXPECT_NE(denied.GetError().GetMessage().find("not authorized to perform: ssm:PutParameter"),
            std::string::npos);
  // Nothing of the value reaches the request log.
  for (const auto& entry : rig_.stand_in().Log()) {
    EXPECT_EQ(entry.target.find("s3cr3t"), std::string::npos);
  }
}

// The node reads a SecureString only when its stack's role allows
// ssm:GetParameter on the parameter and kms:Decrypt; an explicit Deny wins.
TEST_F(SsmParameterStoreTest, NodeReadsUnderItsStackRole) {
  rig_.stand_in().RunSsmCommandsUnderShell({"PATH=/usr/bin:/bin"});
  rig_.stand_in().AddInstance(kRegion, kInstance, {{"running", "", ""}});
  ASSERT_EQ(Put(Request(kName, "p'a$s w")), "ok");
  const std::string read_line =
      std::string("V=$(aws ssm get-parameter --with-decryption --region 'us-west-2' --name '") +
      kName + "' --query Parameter.Value --output text) || exit";
  const std::string get =
      R"({"Effect": "Allow", "Action": ["ssm:GetParameter"], "Resource": {"Fn::Sub":
         "arn:${AWS::Partition}:ssm:${AWS::Region}:${AWS::AccountId}:parameter/velantra/node-secrets/*"}})";
  const std::string other_prefix =
      R"({"Effect": "Allow", "Action": "ssm:GetParameter", "Resource":
         "arn:aws:ssm:us-west-2:123456789012:parameter/other/*"})";
  const std::string decrypt = R"({"Effect": "Allow", "Action": "kms:Decrypt", "Resource": "*"})";
  const std::string deny = R"({"Effect": "Deny", "Action": "ssm:*", "Resource": "*"})";
  const struct {
    const char* name;
    std::string statements;
    std::vector<std::string> lines;
    std::string status, out, err_part;
  } kCases[] = {
      {"allowed", get + "," + decrypt, {read_line, "printf %s \"$V\""}, "Success", "p'a$s w", ""},
      {"no decrypt", get, {read_line, "echo never"}, "Failed", "", "kms:Decrypt"},
      {"another prefix", other_prefix + "," + decrypt, {read_line, "echo never"}, "Failed", "",
       "(AccessDeniedException) when calling the GetParameter operation"},
      {"denied", get + "," + decrypt + "," + deny, {read_line}, "Failed", "", "AccessDenied"},
      {"no such parameter", get + "," + decrypt,
       {"aws ssm get-parameter --with-decryption --name /velantra/node-secrets/gone --query "
        "Parameter.Value --output text"},
       "Failed", "", "(ParameterNotFound)"},
      {"not decrypted", get + "," + decrypt,
       {"aws ssm get-parameter --name '" + std::string(kName) +
        "' --query Parameter.Value --output text"},
       "Success", "AQICAHjstandinSecureStringCiphertext==\n", ""},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AwsStandIn::Stack stack;
    stack.template_body =
        R"({"Resources": {"N0": {"Type": "AWS::EC2::Instance"}, "Role": {"Type": "AWS::IAM::Role",
            "Properties": {"Policies": [{"PolicyName": "p", "PolicyDocument": {"Statement": [)" +
        c.statements + "]}}]}}}}";
    stack.resources = {{"N0", kInstance, "AWS::EC2::Instance", "CREATE_COMPLETE"}};
    const std::string stack_name = "s" + std::to_string(n++);
    rig_.stand_in().AddStack(kRegion, stack_name, stack);
    const auto got = RunOnNode(c.lines);
    ASSERT_EQ(got.size(), 3u) << got[0];
    EXPECT_EQ(got[0], c.status) << got[2];
    EXPECT_EQ(got[1], c.out);
    EXPECT_NE(got[2].find(c.err_part), std::string::npos) << got[2];
    rig_.stand_in().AddStack(kRegion, stack_name, {.statuses = {AwsStandIn::kStackGone}});
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
