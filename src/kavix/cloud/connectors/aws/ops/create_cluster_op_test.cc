#include "kavix/cloud/connectors/aws/ops/create_cluster_op.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <json/json.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/ops/cluster_cli_flags.h"
#include "kavix/cloud/connectors/aws/ops/generate_cluster_template_op.h"
#include "kavix/cloud/connectors/aws/ops/issue_cluster_create_request_op.h"
#include "kavix/cloud/connectors/aws/ops/issue_register_target_request_op.h"
#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"
#include "kavix/cloud/connectors/aws/ops/stack_ops_testing.h"
#include "open_util/base/string_util.h"
#include "open_util/base/temp_dir_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using testing::AwsStandIn;

constexpr char kRegion[] = "us-west-2";
constexpr char kPassword[] = "cluster-pw-do-not-log";
constexpr char kTargetSecret[] = "target-secret-do-not-log";
constexpr char kSource[] =
    R"({"Resources":{},"Outputs":{"InstanceId":{"Value":{"Fn::Join":[":",[]]}}}})";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The op's own progress texts of a registered cluster, in order.
const std::vector<std::string> kOwnTexts = {
    "Validation of VPC/Subnet and Security Group was successful.",
    "Checking if a cluster with the given name already exists.",
    "Generating cloud formation template.",
    "Loading cloud formation template.",
    "Validating cloud formation template.",
    "Creating the stack using the template.",
    "Cloud formation stack: c1 is created",
    "Instances are up and running.",
    "Successfully created the cluster.",
    "Fetched AWS cloudformation stack info.",
    "Successfully registered the external target.",
    "Successfully enabled Cloud tiering on the cluster."};

AwsStandIn::Options RigOptions(const test_files::TempDir& dir) {
  AwsStandIn::Options o;
  o.request_log = dir.File("requests.log");
  return o;
}

class CreateClusterOpTest : public ::testing::Test {
 protected:
  CreateClusterOpTest() {
    FLAGS_velantra_aws_cloud_formation_templates_dir = dir_.path();
    std::ofstream(dir_.File("source.json")) << kSource;
    FLAGS_velantra_aws_src_cloud_formation_template_file_path = dir_.File("source.json");
    FLAGS_velantra_aws_cloud_cluster_creator_bin_path = AWS_CLUSTER_CREATOR_STANDIN;
    FLAGS_cluster_password = kPassword;
    FLAGS_velantra_aws_ssm_poll_interval_msecs = 30000;
    // ping's stand-in: records its words, exits with the status in a file.
    const std::string ping = dir_.File("ping");
    std::ofstream(ping) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << dir_.File("ping_args")
                        << "\n[ -f " << dir_.File("ping_hangs") << " ] && exec sleep 60"
                        << "\nexit $(cat " << dir_.File("ping_exit") << " 2>/dev/null || echo 0)\n";
    FLAGS_velantra_aws_connectivity_check_timeout_secs = 60000;
    ::chmod(ping.c_str(), 0755);
    FLAGS_velantra_aws_ping_path = ping;
    ::setenv("VELANTRA_AWS_CREATOR_ARGV_FILE", dir_.File("argv").c_str(), 1);
    ::unsetenv("VELANTRA_AWS_CREATOR_SIGNAL");

    auto& s = rig_.env.stand_in();
    s.AddSubnet(kRegion, "subnet-0c1", "vpc-0c1", "10.0.1.0/24");
    s.AddSecurityGroup(kRegion, "sg-0c1", "cluster", "vpc-0c1");

    info_.set_name("c1");
    info_.set_physical_location(kRegion);
    info_.set_num_vms(3);
    info_.set_vm_ip_addresses("10.0.1.20, 10.0.1.21 ,10.0.1.22,");
    info_.set_dns_server("10.0.1.2");
    info_.set_ntp_servers("ntp.example.com");
    info_.set_domain_name("example.com");
    info_.set_host_name("c1-host");
    info_.set_replication_factor(3);
    info_.set_type(CloudClusterInfo::kLarge);
    auto* a = testing::SetNodeLayout(&info_, "c1");
    auto* tag = a->add_tags();
    tag->set_key("owner");
    tag->set_value("ops");
    // CloudFormation's own: never sent.
    tag = a->add_tags();
    tag->set_key("aws:cloudformation:stack-name");
    tag->set_value("c0");
    auto* t = a->mutable_external_target();
    t->set_access_key_id("AKIDTARGET");
    t->set_secret_access_key(kTargetSecret);
    t->set_region_name(kRegion);
    t->set_bucket_name("c1-bucket");
    t->set_target_name("c1-target");
    t->set_tier_type("kAmazonS3Standard");
  }
  ~CreateClusterOpTest() override {
    // Children are let go on the runner after their op ended: let that
    // happen before the runner goes.
    ::velantra::kavix::cloud::testing::Waiter<bool> drained;
    rig_.runner->Add([&drained] { drained.Set(true); });
    bool ok = false;
    EXPECT_TRUE(drained.Wait(&ok, 10));
    ::unsetenv("VELANTRA_AWS_CREATOR_ARGV_FILE");
    ::unsetenv("VELANTRA_AWS_CREATOR_SIGNAL");
    // No secret in the template, whatever the outcome.
    const std::string body = Slurp(dir_.File("c1_template.json"));
    EXPECT_EQ(body.find(kPassword), std::string::npos);
    EXPECT_EQ(body.find(kTargetSecret), std::string::npos);
    EXPECT_EQ(rig_.log.text().find(kPassword), std::string::npos);
    EXPECT_EQ(rig_.log.text().find(kTargetSecret), std::string::npos);
  }

  std::shared_ptr<CreateClusterOp> Op() {
    auto p = rig_.Params<CreateClusterOp::Params>();
    p.cloud_cluster_info = &info_;
    return std::make_shared<CreateClusterOp>(std::move(p));
  }

  // The op's own progress texts, in order.
  std::vector<std::string> OwnTexts() {
    std::lock_guard<std::mutex> l(rig_.mu);
    std::vector<std::string> out;
    for (const auto& p : rig_.progress) {
      if (std::find(kOwnTexts.begin(), kOwnTexts.end(), p) != kOwnTexts.end()) out.push_back(p);
    }
    return out;
  }

  bool CreatorRan() { return std::ifstream(dir_.File("argv")).good(); }

  // Public: the failure table's set-ups change them.
 public:
  gflags::FlagSaver saver_;
  test_files::TempDir dir_;
  testing::StandInStackRig rig_{RigOptions(dir_)};
  CloudClusterInfo info_;
};

TEST_F(CreateClusterOpTest, EachLayoutRunsItsSteps) {
  // Up to the formed cluster, then the registration's two, then the cloud
  // tier's.
  const std::vector<std::string> kFormed(kOwnTexts.begin(), kOwnTexts.end() - 3);
  const std::vector<std::string> registered(kOwnTexts.begin(), kOwnTexts.end() - 1);
  const std::vector<std::string>& tiered = kOwnTexts;
  const struct {
    CloudClusterInfo::Type type;
    ErrorProto::Type error;
    std::vector<std::string> texts;
    int ssm_sends;
  } kCases[] = {
      {CloudClusterInfo::kLarge, ErrorProto::kNoError, kFormed, 0},
      {CloudClusterInfo::kNextGen, ErrorProto::kNoError, registered, 1},
      // Registration, then the cloud tier, both through the instance.
      {CloudClusterInfo::kXLarge, ErrorProto::kNoError, tiered, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    info_.set_type(c.type);
    info_.set_name("c1");
    rig_.ClearProgress();
    rig_.env.stand_in().ClearLog();
    // One stack per run: the last one's goes first.
    rig_.env.stand_in().AddStack(kRegion, "c1", {.statuses = {AwsStandIn::kStackGone}});
    const base::Error e = rig_.Run(Op());
    EXPECT_EQ(e.type(), c.error) << e.ToString();
    EXPECT_EQ(OwnTexts(), c.texts);
    EXPECT_EQ(rig_.Requests("CreateStack"), 1);
    EXPECT_EQ(rig_.Requests("SendCommand"), c.ssm_sends);
    // The user's tags, the reserved one left out.
    const std::string requests = Slurp(dir_.File("requests.log"));
    // (The log masks every field named Key.)
    EXPECT_NE(requests.find("Capabilities.member.1=CAPABILITY_NAMED_IAM&Tags.member.1.Key=<masked>"
                            "&Tags.member.1.Value=ops\""),
              std::string::npos);
    EXPECT_EQ(requests.find("Tags.member.2"), std::string::npos);
    // The last address is pinged, blanks trimmed.
    EXPECT_EQ(Slurp(dir_.File("ping_args")), "-c\n20\n10.0.1.22\n");
    EXPECT_TRUE(CreatorRan());
    ::unlink(dir_.File("argv").c_str());
    const auto body = rig_.env.stand_in().StackTemplate(kRegion, "c1");
    ASSERT_TRUE(body);
    // The instance profile for the layouts whose nodes run SSM commands.
    EXPECT_EQ(body->find("AWS::IAM::InstanceProfile") != std::string::npos,
              c.type == CloudClusterInfo::kXLarge || c.type == CloudClusterInfo::kNextGen);
    if (c.ssm_sends > 0) {
      const auto sent = rig_.env.stand_in().SsmCommands();
      ASSERT_FALSE(sent.empty());
      ASSERT_EQ(sent.back().instance_ids.size(), 1u);
      EXPECT_TRUE(sent.back().instance_ids[0].starts_with("i-"));
    }
  }
}

// A refused CreateStack was not taken, so the limit refusal is sent again,
// each time after reading and validating the file again.
TEST_F(CreateClusterOpTest, LimitExceededIsSentAgain) {
  FLAGS_check_connectivity_between_setup_vm_and_cluster_instance = false;
  rig_.env.stand_in().AddFault(
      {.status = 400, .count = 3, .code = "LimitExceededException", .action = "CreateStack"});
  base::Error e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(rig_.Count("Retrying..."), 3);
  EXPECT_EQ(rig_.Requests("CreateStack"), 4);
  EXPECT_EQ(rig_.Requests("ValidateTemplate"), 4);
  EXPECT_EQ(rig_.Count("Successfully created the cluster."), 1);

  // Out of retries: the limit's own type.
  FLAGS_kavix_cloud_connector_aws_max_retries = 2;
  info_.set_name("c2");
  rig_.env.stand_in().ClearLog();
  rig_.env.stand_in().AddFault(
      {.status = 400, .count = -1, .code = "LimitExceededException", .action = "CreateStack"});
  e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kRetry);
  EXPECT_EQ(e.error_detail(), "Failed to create AWS stack with error: Scripted fault.");
  EXPECT_EQ(rig_.Requests("CreateStack"), 3);
}

// The wait happens once per process and leaves the setting as it was. A
// wait whose milliseconds pass 32 bits (here 3 000 000 s, scaled to 3 s) is
// still waited.
TEST_F(CreateClusterOpTest, ManualEditWaitOnce) {
  FLAGS_velantra_aws_cloud_formation_template_manual_edit_wait_secs = 3'000'000;
  FLAGS_kavix_aws_connector_wait_scale = 1e-6;
  FLAGS_velantra_aws_skip_cluster_creation = true;
  const std::string wait_text =
      "Waiting for CFT manual editing to complete. Go and edit the template file at: " +
      dir_.File("c1_template.json");
  const auto start = std::chrono::steady_clock::now();
  base::Error e = rig_.Run(Op());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(rig_.Count(wait_text), 1);
  EXPECT_EQ(rig_.Count("Skipping cluster creation"), 1);
  EXPECT_FALSE(CreatorRan());
  EXPECT_EQ(FLAGS_velantra_aws_cloud_formation_template_manual_edit_wait_secs, 3'000'000);
  info_.set_name("c2");
  e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(rig_.Count(wait_text), 1);
}

// The validation is sent like any other call: while CloudFormation takes
// its time, the runner serves other work.
TEST_F(CreateClusterOpTest, SlowValidationHoldsNoRunner) {
  auto& s = rig_.env.stand_in();
  s.HoldRequests("ValidateTemplate", true);
  ::velantra::kavix::cloud::testing::Waiter<bool> done;
  auto op = Op();
  op->Start([&done] { done.Set(true); }, true);
  for (int i = 0; i < 10000 && s.held() == 0; ++i) usleep(1000);
  ASSERT_EQ(s.held(), 1);
  ::velantra::kavix::cloud::testing::Waiter<bool> other;
  rig_.runner->Add([&other] { other.Set(true); });
  bool ran = false;
  EXPECT_TRUE(other.Wait(&ran, 10));
  s.HoldRequests("ValidateTemplate", false);
  bool finished = false;
  EXPECT_TRUE(done.Wait(&finished, 60));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
}

// Gone before its CreateStack was answered: no later step, no callback.
TEST_F(CreateClusterOpTest, DestroyedMidwayCallsNothing) {
  auto& s = rig_.env.stand_in();
  s.HoldRequests("CreateStack", true);
  bool done = false;
  {
    auto op = Op();
    op->Start([&done] { done = true; }, true);
    for (int i = 0; i < 10000 && s.held() == 0; ++i) usleep(1000);
    ASSERT_EQ(s.held(), 1);
  }
  s.HoldRequests("CreateStack", false);
  for (int i = 0; i < 200 && rig_.Requests("CreateStack") == 0; ++i) usleep(5000);
  usleep(100000);
  EXPECT_FALSE(done);
  EXPECT_EQ(rig_.Requests("DescribeStacks"), 0);
  EXPECT_EQ(rig_.CountPrefix("Cloud formation stack:"), 0);
}


// An xlarge cluster whose cloud-tier commands fail on the node: formed and
// registered, then the failure is the outcome, never a success.
TEST_F(CreateClusterOpTest, CloudTierFailureOnTheNodeIsTheOutcome) {
  FLAGS_check_connectivity_between_setup_vm_and_cluster_instance = false;
  info_.set_type(CloudClusterInfo::kXLarge);
  AwsStandIn::SsmScript failed;
  failed.steps = {{.status = "Failed", .standard_error = "sd update: no such vault"}};
  rig_.env.stand_in().ScriptSsmCommands({AwsStandIn::SsmScript(), failed});
  const base::Error e = rig_.Run(Op());
  EXPECT_NE(e.type(), ErrorProto::kNoError);
  EXPECT_EQ(rig_.Requests("SendCommand"), 2);
  EXPECT_EQ(rig_.Count("Successfully registered the external target."), 1);
  EXPECT_EQ(rig_.Count("Successfully enabled Cloud tiering on the cluster."), 0);
}

// With the template step skipped the file at the path is used as it is:
// one without an InstanceId output gives no node for the commands, which
// is an error before any command is sent; a missing file is refused before
// anything is sent.
TEST_F(CreateClusterOpTest, TemplateFromTheFileAsItIs) {
  FLAGS_velantra_aws_skip_cloud_formation_template_creation = true;
  FLAGS_velantra_aws_skip_network_firewall_validation = true;
  info_.set_type(CloudClusterInfo::kNextGen);
  base::Error e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(e.error_detail(),
            "Cannot read the cloud formation template file: " + dir_.File("c1_template.json"));
  EXPECT_EQ(rig_.Requests("ValidateTemplate"), 0);
  EXPECT_EQ(rig_.Requests("DescribeSecurityGroups"), 0);

  std::ofstream(dir_.File("c1_template.json"))
      << R"({"Resources":{"N1":{"Type":"AWS::EC2::Instance","Properties":{}}}})";
  rig_.ClearProgress();
  e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << e.ToString();
  EXPECT_EQ(e.error_detail(), "The cloud formation stack: c1 names no instance in its InstanceId output");
  EXPECT_EQ(rig_.Count("Skipping cloud formation template creation."), 1);
  EXPECT_EQ(rig_.Count("Generating cloud formation template."), 0);
  EXPECT_EQ(rig_.Count("Successfully created the cluster."), 1);
  EXPECT_EQ(rig_.Requests("SendCommand"), 0);
  EXPECT_EQ(rig_.Requests("ListCommandInvocations"), 0);
}

// Stack creation skipped: the cluster-create request follows the subnet
// check at once, for the addresses of the description.
TEST_F(CreateClusterOpTest, StackCreationSkipped) {
  FLAGS_velantra_aws_skip_cloud_formation_stack_creation = true;
  const base::Error e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(rig_.Requests("GetTemplate"), 0);
  EXPECT_EQ(rig_.Requests("CreateStack"), 0);
  EXPECT_FALSE(std::ifstream(dir_.File("ping_args")).good());
  EXPECT_TRUE(CreatorRan());
  EXPECT_EQ(OwnTexts(), (std::vector<std::string>{
                            "Validation of VPC/Subnet and Security Group was successful.",
                            "Successfully created the cluster."}));
}


// A CreateStack whose answer was lost may have been taken: the resend that
// finds the name in use goes on with that stack rather than failing.
TEST_F(CreateClusterOpTest, ResendAfterALostAnswerTakesTheStack) {
  FLAGS_check_connectivity_between_setup_vm_and_cluster_instance = false;
  FLAGS_kavix_aws_connector_request_timeout_ms = 300;
  // A resend 500 ms after the loss (scaled), time to let the first through.
  FLAGS_aws_connector_min_retry_interval_msecs = 250000;
  FLAGS_aws_connector_max_retry_interval_msecs = 1000000;
  auto& s = rig_.env.stand_in();
  s.HoldRequests("CreateStack", true);
  ::velantra::kavix::cloud::testing::Waiter<bool> done;
  auto op = Op();
  op->Start([&done] { done.Set(true); }, true);
  for (int i = 0; i < 20000 && rig_.Count("Retrying...") == 0; ++i) usleep(1000);
  ASSERT_EQ(rig_.Count("Retrying..."), 1);
  s.HoldRequests("CreateStack", false);
  bool finished = false;
  ASSERT_TRUE(done.Wait(&finished, 60));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  int refused = 0;
  for (const auto& r : s.Log()) refused += r.error_code == "AlreadyExistsException";
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(rig_.Count("Successfully created the cluster."), 1);
}


// The stand-in's CreateStack refuses what CloudFormation refuses, makes
// what the template declares with its Outputs worked out, and DeleteStack
// takes it all away again.
TEST(StandInCreateStackTest, RefusalsOutputsAndDeletion) {
  testing::StandInStackRig rig;
  auto cf = rig.clients->GetCloudFormationClient(kRegion);
  namespace Cf = Aws::CloudFormation;
  const auto create = [&](const std::string& name, const std::string& body,
                          std::vector<std::string> caps = {}) {
    Cf::Model::CreateStackRequest r;
    r.StackName = name;
    r.TemplateBody = body;
    r.Capabilities = std::move(caps);
    return cf->CreateStack(r);
  };
  const std::string two_nodes = R"({"Resources":{
      "N1Eth0":{"Type":"AWS::EC2::NetworkInterface","Properties":{"SubnetId":"subnet-0c1",
                "PrivateIpAddresses":[{"PrivateIpAddress":"10.0.1.20","Primary":"true"}]}},
      "N1":{"Type":"AWS::EC2::Instance","Properties":{"InstanceType":"m5.xlarge",
            "NetworkInterfaces":[{"NetworkInterfaceId":{"Ref":"N1Eth0"},"DeviceIndex":"0"}],
            "Volumes":[{"Device":"/dev/xvdb","VolumeId":{"Ref":"N1Disk0"}}]}},
      "N1Disk0":{"Type":"AWS::EC2::Volume","Properties":{"Size":64}},
      "N2":{"Type":"AWS::EC2::Instance","Properties":{}}},
    "Outputs":{"InstanceId":{"Value":{"Fn::Join":[":",[{"Ref":"N1"},{"Ref":"N2"}]]}}}})";

  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> caps;
    const char* code;
  } kRefused[] = {
      {"too long inline", "{\"Resources\":{\"A\":{\"Type\":\"AWS::SNS::Topic\"}},\"x\":\"" +
                              std::string(AwsStandIn::kMaxTemplateBodyBytes, 'x') + "\"}",
       {}, "ValidationError"},
      {"a Ref to nothing", R"({"Resources":{"A":{"Type":"AWS::EC2::Instance",
          "Properties":{"X":{"Ref":"Nothing"}}}}})", {}, "ValidationError"},
      {"IAM without the capability",
       R"({"Resources":{"R":{"Type":"AWS::IAM::Role","Properties":{}}}})", {},
       "InsufficientCapabilitiesException"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    const auto outcome = create("c9", c.body, c.caps);
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), c.code);
    EXPECT_FALSE(rig.env.stand_in().StackTemplate(kRegion, "c9"));
  }

  ASSERT_TRUE(create("c1", two_nodes).IsSuccess());
  const auto again = create("c1", two_nodes);
  ASSERT_FALSE(again.IsSuccess());
  EXPECT_EQ(again.GetError().GetExceptionName(), "AlreadyExistsException");

  Cf::Model::DescribeStacksRequest d;
  d.StackName = "c1";
  auto described = cf->DescribeStacks(d);
  ASSERT_TRUE(described.IsSuccess());
  const auto& stack = described.GetResult().Stacks.at(0);
  EXPECT_EQ(stack.StackStatus, Cf::Model::StackStatus::CREATE_IN_PROGRESS);
  ASSERT_EQ(stack.Outputs.size(), 1u);
  const auto ids = Split(stack.Outputs[0].OutputValue, ":");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids[0].starts_with("i-") && ids[1].starts_with("i-") && ids[0] != ids[1]);
  EXPECT_TRUE(rig.env.stand_in().HasDescribedInstance(kRegion, ids[0]));

  // An update that drops N2 and adds N3: N2 goes, N3 is made, N1 stays.
  ASSERT_TRUE(cf->DescribeStacks(d).IsSuccess());  // on to CREATE_COMPLETE
  std::string update = two_nodes;
  update.replace(update.find(R"("N2":{"Type":"AWS::EC2::Instance","Properties":{}})"),
                 std::string(R"("N2":{"Type":"AWS::EC2::Instance","Properties":{}})").size(),
                 R"("N3":{"Type":"AWS::EC2::Instance","Properties":{}})");
  update.replace(update.find(R"({"Ref":"N2"})"), 12, R"({"Ref":"N3"})");
  Cf::Model::UpdateStackRequest u;
  u.StackName = "c1";
  u.TemplateBody = update;
  ASSERT_TRUE(cf->UpdateStack(u).IsSuccess());
  EXPECT_FALSE(rig.env.stand_in().HasDescribedInstance(kRegion, ids[1]));
  const auto parse = [](const std::string& text) {
    Json::Value v;
    std::istringstream in(text);
    std::string why;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &why)) << why;
    return v;
  };
  Json::Value state = parse(rig.env.stand_in().StateJson());
  ASSERT_EQ(state["instances"].size(), 2u) << state;
  EXPECT_EQ(state["volumes"].size(), 1u) << state;
  EXPECT_EQ(state["interfaces"].size(), 1u) << state;
  ASSERT_EQ(state["stacks"].size(), 1u);
  EXPECT_EQ(state["stacks"][0].asString(), std::string(kRegion) + "/c1");
  std::vector<std::string> now;
  for (const auto& id : state["instances"]) now.push_back(id.asString().substr(strlen(kRegion) + 1));
  EXPECT_NE(std::find(now.begin(), now.end(), ids[0]), now.end());
  const auto outputs = cf->DescribeStacks(d).GetResult().Stacks.at(0).Outputs;
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(Split(outputs[0].OutputValue, ":").size(), 2u);
  EXPECT_EQ(Split(outputs[0].OutputValue, ":")[0], ids[0]);

  Cf::Model::DeleteStackRequest del;
  del.StackName = "c1";
  ASSERT_TRUE(cf->DeleteStack(del).IsSuccess());
  for (const auto& id : now) EXPECT_FALSE(rig.env.stand_in().HasDescribedInstance(kRegion, id));
  // Walked on to gone, the stack leaves nothing behind.
  (void)cf->DescribeStacks(d);
  state = parse(rig.env.stand_in().StateJson());
  for (const char* list : {"stacks", "instances", "interfaces", "volumes", "roles", "s3_objects"}) {
    EXPECT_EQ(state[list].size(), 0u) << list << ": " << state;
  }
}


TEST(CreateClusterOpFlagsTest, NamesTypesDefaultsAndHelp) {
  const struct {
    const char* name;
    const char* type;
    const char* default_value;
    const char* help;
  } kFlags[] = {
      {"velantra_aws_skip_cloud_formation_stack_creation", "bool", "false",
       "Whether to skip cloud formation stack creation and issue cluster create request."},
      {"velantra_aws_skip_cluster_creation", "bool", "false", "Whether to skip creating a cluster."},
      {"check_connectivity_between_setup_vm_and_cluster_instance", "bool", "true",
       "Whether to check the connectivity between the setup VM and the cluster instance "},
      {"velantra_aws_skip_network_firewall_validation", "bool", "false",
       "Whether to skip network firewall validation."},
      {"velantra_aws_skip_cloud_formation_template_creation", "bool", "false",
       "Whether to skip cloud formation template generation and issue cloud formation stack "
       "creation request. If this is true then we will read the template file already exists in "
       "FLAGS_velantra_aws_cloud_formation_templates_dir"},
      {"velantra_aws_cloud_formation_template_manual_edit_wait_secs", "int64", "0",
       "Manual waiting time for editing the CFT during cluster creation this waiting time can be "
       "used to edit the cloud formation template manually which is present at "
       "FLAGS_velantra_aws_cloud_formation_templates_dir"},
      {"velantra_aws_ping_path", "string", "/usr/bin/ping", nullptr},
      {"velantra_aws_connectivity_check_timeout_secs", "int64", "120", nullptr},
  };
  for (const auto& f : kFlags) {
    gflags::CommandLineFlagInfo info;
    ASSERT_TRUE(gflags::GetCommandLineFlagInfo(f.name, &info)) << f.name;
    EXPECT_EQ(info.type, f.type) << f.name;
    EXPECT_EQ(info.default_value, f.default_value) << f.name;
    if (f.help) EXPECT_EQ(info.description, f.help) << f.name;
  }
}


struct FailureCase {
  const char* name;
  std::function<void(CreateClusterOpTest*)> setup;
  ErrorProto::Type type;
  std::string detail;  // the detail starts with it
  int create_stacks;
  bool creator_runs;
  // What the operator is told is left: 0 nothing, 1 the template file, 2
  // the stack and the file.
  int left;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CreateClusterOpFailureTest : public CreateClusterOpTest,
                                   public ::testing::WithParamInterface<FailureCase> {};

// Each fails its own step: what the later steps would make is not made.
TEST_P(CreateClusterOpFailureTest, EndsWithTheStepsError) {
  const FailureCase& c = GetParam();
  c.setup(this);
  const base::Error e = rig_.Run(Op());
  EXPECT_EQ(e.type(), c.type) << e.ToString();
  EXPECT_TRUE(e.error_detail().starts_with(c.detail)) << e.error_detail();
  EXPECT_EQ(rig_.Requests("CreateStack"), c.create_stacks);
  EXPECT_EQ(CreatorRan(), c.creator_runs);
  EXPECT_EQ(rig_.Requests("SendCommand"), 0);
  const std::string file = "the template file " + dir_.File("c1_template.json");
  const std::string kLeft[] = {
      "", "Cluster creation failed; left in place: " + file + ".",
      "Cluster creation failed; left in place: the cloud formation stack c1 and what it holds, " +
          file + ". Destroy the cluster to remove the stack."};
  EXPECT_EQ(rig_.CountPrefix("Cluster creation failed; left in place"), c.left > 0);
  if (c.left > 0) EXPECT_EQ(rig_.Count(kLeft[c.left]), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CreateClusterOpFailureTest,
    ::testing::Values(
      FailureCase{"no security group",
       [](CreateClusterOpTest* t) {
         t->info_.mutable_provider_cluster_info()->mutable_aws_cluster_info()
             ->set_security_group_id("sg-0bad0");
       },
       ErrorProto::kNonExistent, "", 0, false, 0},
      FailureCase{"an address outside the subnet",
       [](CreateClusterOpTest* t) {
         t->info_.set_vm_ip_addresses("10.0.1.20,10.0.2.7,10.0.3.9");
       },
       ErrorProto::kInvalidRequest,
       "The IP Address : 10.0.2.7 doesn't belong to the subnet : 10.0.1.0", 0, false, 0},
      FailureCase{"an address that is none",
       [](CreateClusterOpTest* t) { t->info_.set_vm_ip_addresses("10.0.1.20,10.0.1.x"); },
       ErrorProto::kInvalidRequest, "The IP Address : 10.0.1.x is not a valid IPv4 address", 0,
       false, 0},
      FailureCase{"an existing stack",
       [](CreateClusterOpTest* t) { t->rig_.env.stand_in().AddStack(kRegion, "c1", {}); },
       ErrorProto::kInvalidRequest,
       "Cluster with name: c1 already exists. Please change the cluster name or destroy the "
       "existing cluster before retrying",
       0, false, 0},
      FailureCase{"the template refused",
       [](CreateClusterOpTest* t) {
         t->rig_.env.stand_in().AddFault({.status = 400, .count = 1, .code = "ValidationError",
                                          .action = "ValidateTemplate"});
       },
       ErrorProto::kInvalidRequest,
       "Failed to validate cloud formation template with error: Scripted fault., file path: ", 0,
       false, 1},
      FailureCase{"the stack rolled back",
       [](CreateClusterOpTest* t) {
         t->rig_.env.stand_in().ScriptStackCreates(
             {{"CREATE_IN_PROGRESS", "ROLLBACK_IN_PROGRESS", "ROLLBACK_COMPLETE"}});
       },
       ErrorProto::kCloudClusterCreateError, "Failed to create the stack: c1 with error: 4", 1,
       false, 2},
      FailureCase{"CreateStack refused outright",
       [](CreateClusterOpTest* t) {
         t->rig_.env.stand_in().AddFault(
             {.status = 403, .count = 1, .code = "AccessDenied", .action = "CreateStack"});
       },
       ErrorProto::kPermissionDenied, "Failed to create AWS stack with error: Scripted fault.", 1,
       false, 1},
      FailureCase{"no region",
       [](CreateClusterOpTest* t) { t->info_.set_physical_location(""); },
       ErrorProto::kInvalidRequest, "AWS region is not provided", 0, false, 0},
      FailureCase{"ping fails",
       [](CreateClusterOpTest* t) { std::ofstream(t->dir_.File("ping_exit")) << "1"; },
       ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 1", 1, false, 2},
      FailureCase{"ping hangs",
       [](CreateClusterOpTest* t) {
         FLAGS_velantra_aws_connectivity_check_timeout_secs = 500;
         std::ofstream(t->dir_.File("ping_hangs")) << "";
       },
       ErrorProto::kCloudClusterCreateError,
       "The connectivity check between the Setup VM and the cluster instance did not end within "
       "500 secs",
       1, false, 2},
      FailureCase{"the creator is killed",
       [](CreateClusterOpTest*) { ::setenv("VELANTRA_AWS_CREATOR_SIGNAL", "9", 1); },
       ErrorProto::kCloudClusterCreateError, "", 1, true, 2}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace velantra::kavix::cloud::aws
