#include "kavix/cloud/connectors/aws/ops/issue_enable_cloud_tier_request_op.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/cluster_cli_flags.h"
#include "kavix/cloud/connectors/aws/ops/issue_register_target_request_op.h"
#include "kavix/cloud/connectors/aws/ops/query_ops_testing.h"
#include "kavix/cloud/connectors/aws/ops/shell_words_testing.h"
#include "kavix/cloud/connectors/aws/ops/ssm_node_secrets.h"
#include "util/misc/subprocess.h"
#include "open_util/base/bounded_wait_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using testing::AwsStandIn;
using testing::BashWords;
using testing::StandInRig;

constexpr char kRegion[] = "eu-west-1";
constexpr char kInstance[] = "i-0abcdef0123456789";
constexpr const char* kPasswordVariable = IssueEnableCloudTierRequestOp::kPasswordVariable;

IssueEnableCloudTierRequestOp::Params Params(const std::string& vault = "vault1") {
  IssueEnableCloudTierRequestOp::Params p;
  p.storage_domain_name = "DefaultStorageDomain";
  p.vault_name = vault;
  p.region = kRegion;
  p.instance_id = kInstance;
  return p;
}

TEST(IssueEnableCloudTierRequestOpLineTest, ByteForByte) {
  gflags::FlagSaver saver;
  const std::string word = ssm_internal::NodeSecrets::Word(kPasswordVariable);
  const std::string head = "ivra_cli --username='admin' --password=\"$VELANTRA_CLI_PASSWORD\"";
  const std::vector<std::string> expected = {
      head + " sd update name='DefaultStorageDomain' vault-name='vault1' || exit",
      head + " sd update-hidden name='DefaultStorageDomain' downtier-delay-threshold-secs=0,0,0,0 || exit",
      head + " cluster update-io-pref-tier downtier-percent-thresholds=60,60,50,60",
  };
  EXPECT_EQ(IssueEnableCloudTierRequestOp::CommandLines(Params(), word), expected);
  // An empty vault name is passed on as an empty word.
  EXPECT_EQ(IssueEnableCloudTierRequestOp::CommandLines(Params(""), word)[0],
            head + " sd update name='DefaultStorageDomain' vault-name='' || exit");
}

TEST(IssueEnableCloudTierRequestOpLineTest, EveryValueArrivesAsOneUnchangedWord) {
  gflags::FlagSaver saver;
  FLAGS_velantra_aws_enable_cloud_tier_cli_username = "ad min";
  auto p = Params("my vault; rm -rf / $HOME 'x'");
  p.storage_domain_name = "sd/a+b `id` $(reboot)";
  const auto lines = IssueEnableCloudTierRequestOp::CommandLines(
      p, ssm_internal::NodeSecrets::Word(kPasswordVariable));
  // What the script's read line leaves in the variable.
  const std::string read = std::string(kPasswordVariable) + "=" + ::ShellQuote("p'a$s;s w") + "; ";
  EXPECT_EQ(BashWords(lines[0], read),
            (std::vector<std::string>{"ivra_cli", "--username=ad min", "--password=p'a$s;s w",
                                      "sd", "update", "name=sd/a+b `id` $(reboot)",
                                      "vault-name=my vault; rm -rf / $HOME 'x'"}));
  EXPECT_EQ(BashWords(lines[1], read),
            (std::vector<std::string>{"ivra_cli", "--username=ad min", "--password=p'a$s;s w",
                                      "sd", "update-hidden", "name=sd/a+b `id` $(reboot)",
                                      "downtier-delay-threshold-secs=0,0,0,0"}));
}

class IssueEnableCloudTierRequestOpTest : public ::testing::Test {
 protected:
  IssueEnableCloudTierRequestOpTest() {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    rig_.stand_in().AddSsmInstance(kRegion, kInstance);
  }
  ~IssueEnableCloudTierRequestOpTest() override {
    EXPECT_EQ(rig_.log().Count("quilt472"), 0);
    // Neither the service's command history nor its store keeps the
    // password once a request has ended.
    for (const auto& c : rig_.stand_in().SsmCommands()) {
      for (const auto& line : c.parameters.at("commands")) {
        EXPECT_EQ(line.find("quilt472"), std::string::npos) << line;
      }
    }
    ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "parameters deleted",
                                           [&] { return rig_.stand_in().SsmParameterNames().empty(); });
  }

  std::shared_ptr<IssueEnableCloudTierRequestOp> Make(IssueEnableCloudTierRequestOp::Params p = Params()) {
    const auto base = rig_.Base();
    p.op_context = base.context;
    p.connector_context = base.connector_context;
    p.progress_reporter = base.progress_reporter;
    return std::make_shared<IssueEnableCloudTierRequestOp>(std::move(p));
  }

  int Count(const std::string& action) {
    int n = 0;
    for (const auto& a : rig_.Actions()) n += a == action;
    return n;
  }

  static AwsStandIn::SsmScript Script(std::vector<AwsStandIn::SsmStep> steps, int missing = 0) {
    AwsStandIn::SsmScript s;
    s.missing_reads = missing;
    s.steps = std::move(steps);
    return s;
  }

  gflags::FlagSaver saver_;
  StandInRig rig_;
};

TEST_F(IssueEnableCloudTierRequestOpTest, PolledUntilSuccess) {
  FLAGS_velantra_aws_ssm_poll_interval_msecs = 30000;
  const AwsStandIn::SsmStep in_progress{"InProgress", "", "", ""};
  rig_.stand_in().ScriptSsmCommands(
      {Script({in_progress, in_progress, in_progress, in_progress, {"Success", "", "", ""}})});
  auto op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(Count("SendCommand"), 1);
  EXPECT_EQ(Count("GetCommandInvocation"), 5);
  // Four poll waits of the interval, scaled (besides the op-id refresh).
  int polls = 0;
  for (int d : rig_.delays()) polls += d == 30;
  EXPECT_EQ(polls, 4);
  EXPECT_TRUE(rig_.progress().empty());
  const auto sent = rig_.stand_in().SsmCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].document_name, "AWS-RunShellScript");
  EXPECT_EQ(sent[0].comment, "");
  EXPECT_EQ(sent[0].instance_ids, std::vector<std::string>{kInstance});
  // The password is read on the node from a parameter of this request's
  // own, then the three lines.
  const auto& lines = sent[0].parameters.at("commands");
  ASSERT_EQ(lines.size(), 4u);
  const std::string prefix = std::string("VELANTRA_CLI_PASSWORD=$(aws ssm get-parameter "
                                         "--with-decryption --region 'eu-west-1' --name "
                                         "'/velantra/node-secrets/") + kInstance + "/";
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(
      "/VELANTRA_CLI_PASSWORD' --query Parameter.Value --output text) || exit")) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            IssueEnableCloudTierRequestOp::CommandLines(
                Params(), ssm_internal::NodeSecrets::Word(kPasswordVariable)));
  EXPECT_EQ(Count("PutParameter"), 1);
  EXPECT_EQ(Count("DeleteParameter"), 1);
  // The parameter is gone before the request ends.
  EXPECT_TRUE(rig_.stand_in().SsmParameterNames().empty());
}

TEST_F(IssueEnableCloudTierRequestOpTest, Failures) {
  FLAGS_kavix_cloud_connector_aws_max_retries = 0;
  FLAGS_velantra_aws_enable_cloud_tier_poll_deadline_secs = 300;
  const struct {
    const char* name;
    std::string instance;
    AwsStandIn::SsmScript script;
    ErrorProto::Type type;
    std::string progress_head;
    std::string detail_head;
    int reads;
  } kCases[] = {
      {"send refused: no agent", "i-0000000000000dead", Script({{}}), ErrorProto::kRetry,
       "Enable cloud tier failed with error code: 1, details: Error in sending SSM command. ",
       "Error in sending SSM command. ", 0},
      {"failed on the node", kInstance, Script({{"Failed", "out", "err", ""}}),
       ErrorProto::kCloudInternalError,
       "Error code: 21, details: Enable cloud tier failed. Command stdout: out. Command stderr: err",
       "Enable cloud tier failed. Command stdout: out. Command stderr: err", 1},
      {"timed out, no output", kInstance, Script({{"TimedOut", "", "", ""}}),
       ErrorProto::kCloudInternalError,
       "Error code: 21, details: Enable cloud tier failed. Command stdout: . Command stderr: ",
       "Enable cloud tier failed. Command stdout: . Command stderr: ", 1},
      // 10 polls of 30 s fit into 300 s; the 11th is past it. Not resent.
      {"never ends", kInstance, Script({{"Pending", "", "", ""}}), ErrorProto::kTimeout,
       "Error code: 2, details: Enable cloud tier command ", "Enable cloud tier command ", 11},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rig_.stand_in().ClearLog();
    if (c.instance == kInstance) rig_.stand_in().ScriptSsmCommands({c.script});
    const size_t before = rig_.progress().size();
    auto p = Params();
    p.instance_id = c.instance;
    auto op = Make(p);
    ASSERT_TRUE(rig_.Run(op));
    EXPECT_EQ(op->error(), c.type);
    EXPECT_EQ(op->error_detail().rfind(c.detail_head, 0), 0u) << op->error_detail();
    EXPECT_EQ(Count("SendCommand"), 1);
    EXPECT_EQ(Count("GetCommandInvocation"), c.reads);
    EXPECT_EQ(Count("PutParameter"), 1);
    EXPECT_EQ(Count("DeleteParameter"), 1);
    EXPECT_TRUE(rig_.stand_in().SsmParameterNames().empty());
    const auto progress = rig_.progress();
    ASSERT_EQ(progress.size(), before + 2);
    EXPECT_EQ(progress[before].rfind(c.progress_head, 0), 0u) << progress[before];
    EXPECT_EQ(progress[before + 1], "Please contact Velantra support.");
  }
}

TEST_F(IssueEnableCloudTierRequestOpTest, PasswordFromItsFile) {
  char dir[] = "/tmp/cloud_tier_password_XXXXXX";
  const std::string d = mkdtemp(dir);
  const std::string file = d + "/password";
  FILE* f = fopen(file.c_str(), "w");
  fputs("tier-from-file\n", f);
  fclose(f);
  FLAGS_velantra_aws_enable_cloud_tier_cli_password_file = file;
  chmod(file.c_str(), 0644);
  auto op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest);
  EXPECT_NE(op->error_detail().find("mode 0600"), std::string::npos) << op->error_detail();
  EXPECT_EQ(Count("SendCommand"), 0);

  // The node's CLI stand-in takes only that password: it arrived through
  // the parameter store.
  chmod(file.c_str(), 0600);
  std::ofstream(d + "/script.json") << "{\"password\": \"tier-from-file\"}";
  std::ofstream(d + "/state.json") << "{\"created\": true, \"vaults\": {\"vault1\": \"cloud-spill\"}}";
  FLAGS_velantra_aws_ivra_cli_file_path = IVRA_CLI_STANDIN;
  rig_.stand_in().RunSsmCommandsUnderShell({"PATH=/usr/bin:/bin", "IVRA_CLI_STATE_DIR=" + d});
  op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  const auto sent = rig_.stand_in().SsmCommands();
  ASSERT_EQ(sent.size(), 1u);
  for (const auto& line : sent[0].parameters.at("commands")) {
    EXPECT_EQ(line.find("tier-from-file"), std::string::npos) << line;
  }
  EXPECT_EQ(rig_.log().Count("tier-from-file"), 0);
  (void)std::system(("rm -rf '" + d + "'").c_str());
}

// The lines run under the shell against the management CLI's stand-in:
// hostile names arrive whole and the three calls are recorded.
TEST_F(IssueEnableCloudTierRequestOpTest, RunByTheCliStandIn) {
  char dir[] = "/tmp/ivra_cli_state_XXXXXX";
  const std::string d = mkdtemp(dir);
  const std::string vault = "my vault; $HOME 'x'";
  std::ofstream(d + "/script.json") << "{\"password\": \"quilt472\"}";
  std::ofstream(d + "/state.json") << "{\"created\": true, \"vaults\": {\"" << "my vault; $HOME 'x'"
                                   << "\": \"cloud-spill\"}}";
  FLAGS_velantra_aws_ivra_cli_file_path = IVRA_CLI_STANDIN;
  rig_.stand_in().RunSsmCommandsUnderShell({"PATH=/usr/bin:/bin", "IVRA_CLI_STATE_DIR=" + d});
  auto op = Make(Params(vault));
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  std::ifstream in(d + "/state.json");
  std::stringstream state;
  state << in.rdbuf();
  for (const char* call : {"sd update name=DefaultStorageDomain vault-name=my vault; $HOME 'x'",
                           "sd update-hidden downtier-delay-threshold-secs=0,0,0,0",
                           "cluster update-io-pref-tier downtier-percent-thresholds=60,60,50,60"}) {
    EXPECT_NE(state.str().find(call), std::string::npos) << call << "\n" << state.str();
  }
  // Another vault name than the one made: the node's CLI refuses the first
  // line and the script stops there, a failure.
  op = Make(Params("other"));
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError);
  EXPECT_NE(op->error_detail().find("Error: no such vault"), std::string::npos)
      << op->error_detail();
  std::ifstream again(d + "/state.json");
  std::stringstream after;
  after << again.rdbuf();
  EXPECT_EQ(after.str(), state.str());
  (void)std::system(("rm -rf '" + d + "'").c_str());
}

TEST_F(IssueEnableCloudTierRequestOpTest, DestroyedWhilePollingDoesNothingMore) {
  rig_.stand_in().ScriptSsmCommands({Script({{"InProgress", "", "", ""}})});
  const auto runner = rig_.Base().context->runner;
  auto op = Make();
  std::atomic<bool> done{false};
  runner->Add([&] { op->Start([&] { done = true; }, true); });
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "polls",
                                         [&] { return Count("GetCommandInvocation") >= 2; });
  ASSERT_TRUE(rig_.DestroyOnRunner(op));
  const int polls = Count("GetCommandInvocation");
  usleep(300 * 1000);
  EXPECT_EQ(Count("GetCommandInvocation"), polls);
  EXPECT_FALSE(done);
  // Its parameter goes all the same (the fixture waits for it).
  EXPECT_EQ(Count("PutParameter"), 1);
}

// The parameter store's refusals: nothing is sent to the node when the
// secret cannot be stored; a parameter that cannot be deleted is named to
// the operator, the outcome kept, and deleted when the request goes.
TEST_F(IssueEnableCloudTierRequestOpTest, ParameterStoreFaults) {
  const std::string principal = rig_.stand_in().key().principal_arn;
  rig_.stand_in().DenySsmActions(principal, {"PutParameter"});
  auto op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kPermissionDenied);
  EXPECT_NE(op->error_detail().find("not authorized to perform: ssm:PutParameter"), std::string::npos)
      << op->error_detail();
  EXPECT_EQ(Count("SendCommand"), 0);
  ASSERT_EQ(rig_.progress().size(), 2u);
  EXPECT_EQ(rig_.progress()[1], "Please contact Velantra support.");

  rig_.stand_in().ClearLog();
  rig_.stand_in().DenySsmActions(principal, {"DeleteParameter"});
  const size_t before = rig_.progress().size();
  op = Make();
  ASSERT_TRUE(rig_.Run(op));
  rig_.stand_in().DenySsmActions(principal, {});
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  int told = 0;
  const auto progress = rig_.progress();
  for (size_t i = before; i < progress.size(); ++i) {
    const std::string& text = progress[i];
    told += text.find("SSM parameter /velantra/node-secrets/") == 0 &&
            text.find("could not be deleted") != std::string::npos;
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(rig_.stand_in().SsmParameterNames().size(), 1u);
  // The op's end tries once more (the fixture waits for it).
  op.reset();
}

// A node whose role may not read the parameter fails the script at its
// first line; the CLI is never called.
TEST_F(IssueEnableCloudTierRequestOpTest, NodeThatMayNotReadTheSecret) {
  char dir[] = "/tmp/ivra_cli_state_XXXXXX";
  const std::string d = mkdtemp(dir);
  FLAGS_velantra_aws_ivra_cli_file_path = IVRA_CLI_STANDIN;
  rig_.stand_in().RunSsmCommandsUnderShell({"PATH=/usr/bin:/bin", "IVRA_CLI_STATE_DIR=" + d});
  rig_.stand_in().DenyNodeParameterReads(kRegion, kInstance);
  auto op = Make();
  ASSERT_TRUE(rig_.Run(op));
  EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError);
  EXPECT_NE(op->error_detail().find("(AccessDeniedException) when calling the GetParameter"),
            std::string::npos)
      << op->error_detail();
  EXPECT_FALSE(std::ifstream(d + "/calls.log").good());
  (void)std::system(("rm -rf '" + d + "'").c_str());
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
