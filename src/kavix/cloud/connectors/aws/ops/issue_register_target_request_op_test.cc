#include "kavix/cloud/connectors/aws/ops/issue_register_target_request_op.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/cluster_cli_flags.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"
#include "kavix/cloud/connectors/aws/ops/shell_words_testing.h"
#include "kavix/cloud/connectors/aws/ops/ssm_node_secrets.h"
#include "open_util/base/bounded_wait_testing.h"
#include "util/misc/subprocess.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using testing::AwsStandIn;
using testing::BashWords;
using testing::StandInRig;

constexpr char kRegion[] = "eu-west-1";
constexpr char kInstance[] = "i-0fedcba987654321a";
constexpr char kTargetSecret[] = "tArGeT/sEcReT+kEy0123456789abcdefABCDEF";
const std::string kPasswordWord =
    ssm_internal::NodeSecrets::Word(IssueRegisterTargetRequestOp::kPasswordVariable);
const std::string kKeyWord =
    ssm_internal::NodeSecrets::Word(IssueRegisterTargetRequestOp::kSecretKeyVariable);

IssueRegisterTargetRequestOp::Params Params(bool next_gen, bool gov) {
  IssueRegisterTargetRequestOp::Params p;
  auto t = std::make_shared<IssueRegisterTargetRequestOp::ExternalTargetParams>();
  t->access_key_id = "AKIDTARGET";
  t->secret_access_key = kTargetSecret;
  t->region_name = "us-east-1";
  t->bucket_name = "vault-bucket";
  t->target_name = "vault1";
  t->tier_type = "kAmazonS3Standard";
  t->is_gov_target = gov;
  p.external_target_params = t;
  p.region = kRegion;
  p.instance_id = kInstance;
  p.is_next_gen_cluster = next_gen;
  return p;
}

TEST(IssueRegisterTargetRequestOpLineTest, ByteForByte) {
  gflags::FlagSaver saver;
  const std::string kHead =
      "ivra_cli --username='admin' --password=\"$VELANTRA_CLUSTER_PASSWORD\" "
      "--skip_password_prompt=true --skip_force_password_change=true vault create "
      "aws-access-key-id='AKIDTARGET' aws-secret-access-key=\"$VELANTRA_TARGET_SECRET_KEY\" "
      "aws-region='us-east-1' bucket-name='vault-bucket' name='vault1' "
      "compression-enabled=true encryption-enabled=true ";
  const struct {
    bool next_gen, gov;
    std::string tail;
  } kCases[] = {
      {false, false, "usage-type=cloud-spill vault-type=Amazon tier-type='kAmazonS3Standard'"},
      {false, true, "usage-type=cloud-spill vault-type=AWS-Gov-Cloud tier-type='kAmazonS3Standard'"},
      {true, false,
       "usage-type=archival vault-type=Amazon tier-type='kAmazonS3Standard' "
       "forever-incremental-enabled=true dedup-enabled=true view-pool-name=DefaultStorageDomain"},
      {true, true,
       "usage-type=archival vault-type=AWS-Gov-Cloud tier-type='kAmazonS3Standard' "
       "forever-incremental-enabled=true dedup-enabled=true view-pool-name=DefaultStorageDomain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(IssueRegisterTargetRequestOp::CommandLine(Params(c.next_gen, c.gov), kPasswordWord,
                                                        kKeyWord),
              kHead + c.tail);
  }
  // Switches off write false.
  FLAGS_skip_password_prompt = false;
  FLAGS_velantra_aws_source_side_dedup_enabled = false;
  const std::string line =
      IssueRegisterTargetRequestOp::CommandLine(Params(true, false), kPasswordWord, kKeyWord);
  EXPECT_NE(line.find(" --skip_password_prompt=false "), std::string::npos);
  EXPECT_NE(line.find(" dedup-enabled=false "), std::string::npos);
}

TEST(IssueRegisterTargetRequestOpLineTest, EveryValueArrivesAsOneUnchangedWord) {
  gflags::FlagSaver saver;
  FLAGS_cluster_username = "ad min";

  auto p = Params(false, false);
  auto& t = *p.external_target_params;
  t.access_key_id = "";
  t.secret_access_key = "a/b+c$(reboot)`id`";
  t.region_name = "us-east-1; rm -rf /";
  t.bucket_name = "it's";
  t.target_name = "my vault $HOME";
  t.tier_type = "'";
  // What the script's read lines leave in the two variables.
  const std::string reads = std::string(IssueRegisterTargetRequestOp::kPasswordVariable) + "=" +
                            ::ShellQuote("p'a$s;s") + "; " +
                            IssueRegisterTargetRequestOp::kSecretKeyVariable + "=" +
                            ::ShellQuote(t.secret_access_key) + "; ";
  const auto words =
      BashWords(IssueRegisterTargetRequestOp::CommandLine(p, kPasswordWord, kKeyWord), reads);
  const std::vector<std::string> expected = {
      "ivra_cli",
      "--username=ad min",
      "--password=p'a$s;s",
      "--skip_password_prompt=true",
      "--skip_force_password_change=true",
      "vault",
      "create",
      "aws-access-key-id=",
      "aws-secret-access-key=a/b+c$(reboot)`id`",
      "aws-region=us-east-1; rm -rf /",
      "bucket-name=it's",
      "name=my vault $HOME",
      "compression-enabled=true",
      "encryption-enabled=true",
      "usage-type=cloud-spill",
      "vault-type=Amazon",
      "tier-type='",
  };
  EXPECT_EQ(words, expected);
}

class IssueRegisterTargetRequestOpTest : public ::testing::Test {
 protected:
  IssueRegisterTargetRequestOpTest() {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    rig_.stand_in().AddSsmInstance(kRegion, kInstance);
  }
  ~IssueRegisterTargetRequestOpTest() override {
    // Neither secret reached the log.
    EXPECT_EQ(rig_.log().Count(kTargetSecret), 0);
    EXPECT_EQ(rig_.log().Count("vrelk"), 0);
  }

  std::shared_ptr<IssueRegisterTargetRequestOp> Make(bool next_gen = false) {
    auto p = Params(next_gen, false);
    const auto base = rig_.Base();
    p.op_context = base.context;
    p.connector_context = base.connector_context;
    p.progress_reporter = base.progress_reporter;
    return std::make_shared<IssueRegisterTargetRequestOp>(std::move(p));
  }

  int Count(const std::string& action) {
    int n = 0;
    for (const auto& a : rig_.Actions()) n += a == action;
    return n;
  }

  static AwsStandIn::SsmScript Ends(const std::string& status, const std::string& out = "",
                                    const std::string& err = "") {
    AwsStandIn::SsmScript s;
    s.missing_reads = 1;
    s.steps = {{"InProgress", "", "", ""}, {status, out, err, ""}};
    return s;
  }

  gflags::FlagSaver saver_;
  StandInRig rig_;
};

TEST_F(IssueRegisterTargetRequestOpTest, FailedOutcomesResentUpToTheLimit) {
  FLAGS_velantra_aws_max_retries_to_send_ssm_command = 10;
  rig_.stand_in().SetDefaultSsmScript(Ends("Failed", "no bucket", "denied"));
  auto op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError);
  const std::string detail =
      "Register target failed with error code. Command stdout: no bucket. Command stderr: denied";
  EXPECT_EQ(op->error_detail(), detail);
  EXPECT_EQ(Count("SendCommand"), 11);
  const auto commands = rig_.stand_in().SsmCommands();
  ASSERT_EQ(commands.size(), 11u);
  // The secrets are stored once for every attempt, and deleted at the end.
  EXPECT_EQ(Count("PutParameter"), 2);
  EXPECT_EQ(Count("DeleteParameter"), 2);
  for (const auto& c : commands) {
    const auto& lines = c.parameters.at("commands");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("VELANTRA_CLUSTER_PASSWORD=$(aws ssm get-parameter", 0), 0u);
    EXPECT_EQ(lines[1].rfind("VELANTRA_TARGET_SECRET_KEY=$(aws ssm get-parameter", 0), 0u);
    EXPECT_EQ(lines[0], commands[0].parameters.at("commands")[0]);
    EXPECT_EQ(lines[2],
              IssueRegisterTargetRequestOp::CommandLine(Params(false, false), kPasswordWord, kKeyWord));
    EXPECT_EQ(c.comment, "");
    EXPECT_EQ(c.instance_ids, std::vector<std::string>{kInstance});
  }
  std::vector<std::string> expected;
  for (int i = 0; i <= 10; ++i) {
    // Each first read meets InvocationDoesNotExist and is asked again.
    expected.push_back("Retrying StartImpl");
    expected.push_back("Error code: 21, details: " + detail);
    if (i < 10) expected.push_back("Retrying running ssm command");
  }
  EXPECT_EQ(rig_.progress(), expected);
}

TEST_F(IssueRegisterTargetRequestOpTest, Outcomes) {
  const struct {
    const char* name;
    int max_retries;
    std::vector<AwsStandIn::SsmScript> scripts;
    ErrorProto::Type type;
    int sends;
  } kCases[] = {
      {"no retry allowed", 0, {Ends("Failed")}, ErrorProto::kCloudInternalError, 1},
      {"timed out, then done", 10, {Ends("TimedOut"), Ends("Success")}, ErrorProto::kNoError, 2},
      // The vault the first attempt made is found by the resend.
      {"made by an earlier attempt", 10,
       {Ends("Failed", "", "lost"), Ends("Failed", "", "Vault vault1 already exists")},
       ErrorProto::kNoError, 2},
      // On the first attempt it is someone else's vault: a failure.
      {"exists before any attempt", 0, {Ends("Failed", "", "Vault vault1 already exists")},
       ErrorProto::kCloudInternalError, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FLAGS_velantra_aws_max_retries_to_send_ssm_command = c.max_retries;
    rig_.stand_in().ClearLog();
    rig_.stand_in().ScriptSsmCommands(c.scripts);
    auto op = Make(true);
    ASSERT_TRUE(rig_.Run(op));
    EXPECT_EQ(op->error(), c.type) << op->error_detail();
    EXPECT_EQ(Count("SendCommand"), c.sends);
    if (c.type == ErrorProto::kNoError) {
      EXPECT_EQ(op->error_detail(), "");
    }
  }
}

TEST_F(IssueRegisterTargetRequestOpTest, PasswordFromItsFile) {
  char dir[] = "/tmp/cluster_password_XXXXXX";
  const std::string d = mkdtemp(dir);
  const std::string file = d + "/password";
  FILE* f = fopen(file.c_str(), "w");
  fputs("from-the-file\n", f);
  fclose(f);
  FLAGS_cluster_password_file = file;
  chmod(file.c_str(), 0644);
  auto op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_NE(op->error_detail().find("mode 0600"), std::string::npos) << op->error_detail();
  EXPECT_EQ(Count("SendCommand"), 0);

  // Run on a node under the shell, a CLI that writes out the words it got
  // shows both secrets arrived whole, read from the parameter store: the
  // command's text holds neither.
  chmod(file.c_str(), 0600);
  FLAGS_velantra_aws_ivra_cli_file_path = "printf '%s\\n' >" + d + "/words";
  rig_.stand_in().RunSsmCommandsUnderShell({"PATH=/usr/bin:/bin"});
  op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  std::ifstream in(d + "/words");
  std::vector<std::string> words;
  for (std::string w; std::getline(in, w);) words.push_back(w);
  ASSERT_GE(words.size(), 8u);
  EXPECT_EQ(words[1], "--password=from-the-file");
  EXPECT_EQ(words[7], std::string("aws-secret-access-key=") + kTargetSecret);
  const auto sent = rig_.stand_in().SsmCommands();
  ASSERT_EQ(sent.size(), 1u);
  for (const auto& line : sent[0].parameters.at("commands")) {
    EXPECT_EQ(line.find("from-the-file"), std::string::npos) << line;
  }
  EXPECT_EQ(rig_.log().Count("from-the-file"), 0);
  EXPECT_EQ(Count("PutParameter"), 2);
  EXPECT_EQ(Count("DeleteParameter"), 2);
  (void)std::system(("rm -rf '" + d + "'").c_str());
}

TEST_F(IssueRegisterTargetRequestOpTest, SendFailureEndsAtOnce) {
  auto p = Params(false, false);
  p.instance_id = "i-0000000000000dead";  // no agent: InvalidInstanceId
  const auto base = rig_.Base();
  p.op_context = base.context;
  p.connector_context = base.connector_context;
  p.progress_reporter = base.progress_reporter;
  FLAGS_kavix_cloud_connector_aws_max_retries = 0;
  auto op = std::make_shared<IssueRegisterTargetRequestOp>(std::move(p));
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kRetry);
  EXPECT_EQ(Count("SendCommand"), 1);
  EXPECT_EQ(Count("DeleteParameter"), 2);
  const auto progress = rig_.progress();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].rfind("Register target failed with error code: 1, details: Error in "
                              "sending SSM command. Error: 1 msg: We got INVALID_INSTANCE_ID",
                              0),
            0u);
  EXPECT_EQ(progress[1], "Please contact Velantra support.");
}

TEST_F(IssueRegisterTargetRequestOpTest, ACommandThatNeverEndsMeetsTheDeadline) {
  // 10 polls of 30 s fit into 300 s; the 11th is past it.
  FLAGS_velantra_aws_register_target_poll_deadline_secs = 300;
  AwsStandIn::SsmScript stuck;
  stuck.missing_reads = 0;
  stuck.steps = {{"InProgress", "", "", ""}};
  rig_.stand_in().ScriptSsmCommands({stuck});
  auto op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kTimeout);
  EXPECT_EQ(Count("SendCommand"), 1);
  EXPECT_EQ(Count("GetCommandInvocation"), 11);
  EXPECT_EQ(Count("DeleteParameter"), 2);
}

TEST_F(IssueRegisterTargetRequestOpTest, DestroyedWhilePollingDoesNothingMore) {
  AwsStandIn::SsmScript stuck;
  stuck.missing_reads = 0;
  stuck.steps = {{"InProgress", "", "", ""}};
  rig_.stand_in().ScriptSsmCommands({stuck});
  const auto runner = rig_.Base().context->runner;
  auto op = Make();
  std::atomic<bool> done{false};
  runner->Add([&] { op->Start([&] { done = true; }, true); });
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "polls",
                                         [&] { return Count("GetCommandInvocation") >= 2; });
  ASSERT_TRUE(rig_.DestroyOnRunner(op));
  const int polls = Count("GetCommandInvocation");
  // Ten poll intervals (30 ms each, scaled) later nothing more was asked.
  usleep(300 * 1000);
  EXPECT_EQ(Count("GetCommandInvocation"), polls);
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
