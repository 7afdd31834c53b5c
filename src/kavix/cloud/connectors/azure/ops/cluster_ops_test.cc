// The cluster creation road against the Azure stand-in: plan, validation,
// storage, copies, deployments, results, formation with a fake creator
// program and the post-creation commands through the ivra_cli stand-in.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/create_cluster_op.h"
#include "kavix/cloud/connectors/azure/ops/get_deployment_op.h"
#include "kavix/cloud/connectors/azure/ops/upload_vhd_file_op.h"
#include "kavix/cloud/connectors/azure/ops/validate_params_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;
using testing::AzureStandIn;
using testing::AzureTestEnv;
using testing::Waiter;

namespace fs = std::filesystem;

constexpr char kVmPassword[] = "Vm-Pa$$w0rd'\"x";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CloudClusterInfo Description(int num_vms, int per_account, int per_group) {
  CloudClusterInfo info;
  info.set_name("clu1766822400000");
  info.set_physical_location("westus");
  info.set_type(CloudClusterInfo::kSmall);
  info.set_num_vms(num_vms);
  info.set_azure_num_vms_per_storage_account(per_account);
  info.set_azure_num_vms_per_resource_group(per_group);
  info.set_storage_account_prefix("vlntr");
  return info;
}

class ClusterPlanTest : public ::testing::Test {
 protected:
  std::unique_ptr<CreateVelantraVMsOp> Plan(const CloudClusterInfo& info) {
    return std::make_unique<CreateVelantraVMsOp>(CreateVelantraVMsOp::Params{
        env_.NewOpContext(env_.NewRunner()), nullptr, &info, [](std::string) {}});
  }
  AzureTestEnv env_;
};

TEST_F(ClusterPlanTest, AccountsAndGroups) {
  struct Case {
    int vms, per_account, per_group;
    int accounts, groups;
    std::string first_group;
  } cases[] = {
      {10, 8, 64, 2, 1, "clu1766822400000"},
      {65, 8, 64, 9, 2, "clu1766822400000" "0"},
      {64, 8, 64, 8, 1, "clu1766822400000"},
      {3, 1, 2, 3, 2, "clu1766822400000" "0"},
  };
  for (const auto& c : cases) {
    CloudClusterInfo info = Description(c.vms, c.per_account, c.per_group);
    auto op_ptr = Plan(info);
    auto& op = *op_ptr;
    EXPECT_EQ(op.plan_error(), "") << c.vms;
    EXPECT_EQ(op.num_storage_accounts(), c.accounts) << c.vms;
    EXPECT_EQ(op.num_resource_groups(), c.groups) << c.vms;
    EXPECT_EQ(op.resource_group_name(), c.first_group) << c.vms;
    EXPECT_GE(op.unique_suffix().size(), 11u);
    EXPECT_LE(op.unique_suffix().size(), 13u);
  }
}

TEST_F(ClusterPlanTest, AccountNamesFitAndNeverClash) {
  // 12 accounts a group and 12 groups: one digit each would make "ssd111"
  // of both (1, 11) and (11, 1).
  CloudClusterInfo info = Description(144, 1, 12);
  info.set_storage_account_prefix("ab");
  auto op_ptr = Plan(info);
    auto& op = *op_ptr;
  ASSERT_EQ(op.plan_error(), "");
  const auto names = op.PlannedStorageAccounts();
  ASSERT_EQ(names.size(), 144u);
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  for (const auto& n : names) EXPECT_LE(n.size(), 24u) << n;
  EXPECT_EQ(names[0].substr(names[0].size() - 7), "ssd0000");
  // A prefix that makes names too long is refused before anything runs.
  info.set_storage_account_prefix("vlntrabcd");
  auto long_op_ptr = Plan(info);
    auto& long_op = *long_op_ptr;
  EXPECT_NE(long_op.plan_error().find("longer than 24"), std::string::npos) << long_op.plan_error();
}

TEST_F(ClusterPlanTest, ExistingAccountAndRefusedLayouts) {
  CloudClusterInfo info = Description(10, 8, 64);
  info.set_existing_storage_account_name("abc123456789012ssd00");
  auto op_ptr = Plan(info);
    auto& op = *op_ptr;
  EXPECT_EQ(op.unique_suffix(), "abc123456789012");
  EXPECT_EQ(op.storage_account_prefix(), "");
  EXPECT_EQ(op.vhd_storage_account_name(), "abc123456789012ssd00");
  CloudClusterInfo same = Description(10, 8, 8);
  auto refused_ptr = Plan(same);
    auto& refused = *refused_ptr;
  EXPECT_NE(refused.plan_error().find("should be more than"), std::string::npos);
  CloudClusterInfo odd = Description(10, 8, 12);
  auto refused2_ptr = Plan(odd);
    auto& refused2 = *refused2_ptr;
  EXPECT_NE(refused2.plan_error().find("should be a multiple"), std::string::npos);
}

TEST(DeploymentResultsTest, AddressPrefixes) {
  struct Case {
    const char* prefix;
    const char* gateway;  // null: refused
    const char* mask;
  } cases[] = {
      {"10.0.0.0/24", "10.0.0.1", "255.255.255.0"},
      {"172.16.8.128/25", "172.16.8.129", "255.255.255.128"},
      {"10.0.0.0/8", "10.0.0.1", "255.0.0.0"},
      {"10.0.0.0/31", "10.0.0.1", "255.255.255.254"},
      {"127.0.0.0/24", "127.0.0.1", "255.255.255.0"},
      {"10.0.0.0/0", nullptr, nullptr},
      {"10.0.0.0/-1", nullptr, nullptr},
      {"10.0.0.0/32", nullptr, nullptr},
      {"10.0.0.255/24", nullptr, nullptr},
      {"10.0.0/24", nullptr, nullptr},
      {"10.0.0.0", nullptr, nullptr},
      {"10.0.0.x/24", nullptr, nullptr},
      {"10.0.0.0/2a", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string gw, mask, condition;
    const bool ok = GetDeploymentOp::ParseAddressPrefix(c.prefix, &gw, &mask, &condition);
    EXPECT_EQ(ok, c.gateway != nullptr) << c.prefix;
    if (ok) {
      EXPECT_EQ(gw, c.gateway) << c.prefix;
      EXPECT_EQ(mask, c.mask) << c.prefix;
    } else {
      EXPECT_FALSE(condition.empty()) << c.prefix;
    }
  }
}

TEST(ValidationTest, EveryConfigurationCounts) {
  GetNicAddressResponse page;
  auto* nic = page.add_value();
  nic->mutable_properties()->add_ipconfigurations()->mutable_properties()->set_privateipaddress(
      "10.0.0.9");
  nic->mutable_properties()->add_ipconfigurations()->mutable_properties()->set_privateipaddress(
      "10.0.0.5");
  std::vector<std::string> seen;
  EXPECT_EQ(ValidateParamsOp::FindAddressInUse(page, {"10.0.0.4", "10.0.0.5"}, &seen), "10.0.0.5");
  // A blank after a comma is part of the address and matches nothing.
  EXPECT_EQ(ValidateParamsOp::FindAddressInUse(page, {"10.0.0.4", " 10.0.0.5"}, nullptr), "");
}

TEST(FormationTest, FetchKMSId) {
  struct Case {
    const char* text;
    std::optional<int64_t> id;
  } cases[] = {
      {"KMS SERVER ID : 7\nKMS TYPE : VelantraManaged", 7},
      {"KMS SERVER ID: 123456789012", 123456789012},
      {"junk KMS SERVER ID :  42 \n KMS TYPE:x", 42},
      {"KMS SERVER ID : none\nKMS TYPE : x", std::nullopt},
      {"KMS SERVER ID", std::nullopt},
      {"KMS SERVER ID:99999999999999999999999", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateVelantraClusterOp::FetchKMSId(c.text), c.id) << c.text;
  }
}

TEST(FormationTest, ExitStatusesAndArgv) {
  struct Case {
    bool exited;
    int status;
    int32_t type;
  } cases[] = {
      {true, 0, ErrorProto::kNoError},          {true, 1, ErrorProto::kCloudClusterCreateError},
      {true, 2, ErrorProto::kTimeout},          {true, 13, ErrorProto::kInvalidRequest},
      {true, 255, ErrorProto::kCloudClusterCreateError},
      {false, 0, ErrorProto::kCloudClusterCreateError},
  };
  for (const auto& c : cases) {
    int32_t type = -1;
    std::string detail;
    CreateVelantraClusterOp::MapReturnCode(c.exited, c.status, "killed by signal 9", &type, &detail);
    EXPECT_EQ(type, c.type) << c.status;
    if (type != ErrorProto::kNoError) {
      EXPECT_FALSE(detail.empty());
    }
  }
  AzureTestEnv env;
  CreateVelantraClusterOp::Params p;
  p.op_context = env.NewOpContext(env.NewRunner());
  p.progress_reporter = [](std::string) {};
  p.private_ips = {"127.0.0.10", "127.0.0.11"};
  p.cluster_name = "c1";
  p.replication_factor = 2;
  p.cluster_type = CloudClusterInfo::kXLarge;
  p.apps_subnet = "10.9.0.0";
  CreateVelantraClusterOp op(p);
  auto argv = op.BuildArgv();
  ASSERT_EQ(argv.size(), 16u);
  EXPECT_EQ(argv[2], "-kavix_cloud_public_ips=127.0.0.10,127.0.0.11");
  EXPECT_EQ(argv[4], "-kavix_cloud_subnet_gateway=10.0.0.1");
  EXPECT_EQ(argv[9], "-metadata_fault_tolerance=1");
  EXPECT_EQ(argv[12], "-kavix_cloud_cluster_size=xlarge");
  p.apps_subnet_mask = "255.255.0.0";
  EXPECT_EQ(CreateVelantraClusterOp(p).BuildArgv().size(), 18u);
}

// The whole road on the stand-in, with a fake creator program.
class ClusterRoadTest : public ::testing::Test {
 protected:
  static AzureStandIn::Options StandInOptions() {
    AzureStandIn::Options o;
    o.run_scripts = true;
    return o;
  }
  ClusterRoadTest() : env_(0.001, StandInOptions()) {}

  void SetUp() override {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    const fs::path build = exe.parent_path().parent_path();
    dir_ = env_.stand_in().ca_file().substr(0, env_.stand_in().ca_file().rfind('/'));
    saved_.emplace_back(&FLAGS_kavix_cloud_azure_vhd_utils_cmd,
                        (build / "testing/azure_vhd_utils_stand_in").string());
    saved_.emplace_back(&FLAGS_velantra_azure_ivra_cli_file_path,
                        (build.parent_path().parent_path() / "azure/go/ivra_cli").string());
    saved_.emplace_back(&FLAGS_kavix_cloud_azure_pelmorth_cmd, dir_ + "/fake_pelmorth");
    saved_.emplace_back(&FLAGS_velantra_azure_vm_admin_password_file, dir_ + "/vm_password");
    const fs::path templates = VELANTRA_AZURE_CONF_DIR;
    for (auto* flag : {&FLAGS_kavix_cloud_azure_small_cluster_template_unmanaged,
                       &FLAGS_kavix_cloud_azure_xlarge_cluster_template_unmanaged}) {
      saved_.emplace_back(flag, (templates / "cluster_template.json").string());
    }
    for (auto& [flag, value] : saved_) std::swap(*flag, value);
    ASSERT_TRUE(fs::exists(FLAGS_kavix_cloud_azure_vhd_utils_cmd));
    ASSERT_TRUE(fs::exists(FLAGS_velantra_azure_ivra_cli_file_path));
    ASSERT_TRUE(fs::exists(FLAGS_kavix_cloud_azure_small_cluster_template_unmanaged));
    std::ofstream(dir_ + "/fake_pelmorth")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << dir_ << "/pelmorth_argv\"\n"
        << "[ -n \"$FAKE_PELMORTH_SIGNAL\" ] && kill -$FAKE_PELMORTH_SIGNAL $$\n"
        << "exit ${FAKE_PELMORTH_EXIT:-0}\n";
    ::chmod((dir_ + "/fake_pelmorth").c_str(), 0755);
    {
      std::ofstream(dir_ + "/vm_password") << kVmPassword << "\n";
    }
    ::chmod((dir_ + "/vm_password").c_str(), 0600);
    fs::create_directories(dir_ + "/ivra");
    // The fake creator formed the cluster.
    std::ofstream(dir_ + "/ivra/state.json") << "{\"created\": true}";
    setenv("IVRA_CLI_STATE_DIR", (dir_ + "/ivra").c_str(), 1);
    setenv("FLAGS_curl_http_default_ssl_ca_cert_file", env_.stand_in().ca_file().c_str(), 1);
    setenv("FLAGS_curl_http_default_connect_to", env_.stand_in().ConnectToList().c_str(), 1);
    env_.stand_in().SeedVpnNetwork("vpnrg", "vpnnet", "vpnsub", "127.0.0.0/24");
    vhd_ = dir_ + "/images/node.vhd";
    fs::create_directories(dir_ + "/images");
    std::ofstream(vhd_, std::ios::binary) << std::string(1024 * 1024, 'v');
    context_ = Login();
  }
  void TearDown() override {
    for (auto& [flag, value] : saved_) std::swap(*flag, value);
    for (const char* name : {"IVRA_CLI_STATE_DIR", "FLAGS_curl_http_default_ssl_ca_cert_file",
                             "FLAGS_curl_http_default_connect_to", "FAKE_PELMORTH_EXIT",
                             "FAKE_PELMORTH_SIGNAL"}) {
      unsetenv(name);
    }
  }

  std::shared_ptr<ConnectorContext> Login() {
    AzureConnectorInterface::NewConnectorContextParams params;
    params.azure_credentials = env_.Credentials();
    params.runner = env_.NewRunner();
    params.op_context = env_.NewOpContext(nullptr);
    Waiter<std::shared_ptr<ConnectorContext>> w;
    connector_->NewConnectorContext(std::move(params),
                                    [&w](std::shared_ptr<ConnectorContext> c, Error) { w.Set(c); });
    std::shared_ptr<ConnectorContext> c;
    EXPECT_TRUE(w.Wait(&c));
    return c;
  }

  CloudClusterInfo Xlarge() {
    CloudClusterInfo info = Description(3, 1, 2);
    info.set_type(CloudClusterInfo::kXLarge);
    info.set_azure_vm_type("Standard_DS5_v2");
    info.set_azure_vhd_file_path(vhd_);
    info.set_vm_ip_addresses("127.0.0.10,127.0.0.11,127.0.0.12");
    info.set_azure_vpn_resource_group_name("vpnrg");
    info.set_azure_vpn_virtual_network_name("vpnnet");
    info.set_azure_vpn_subnet_name("vpnsub");
    info.set_velantra_cluster_name("velantra1");
    info.set_replication_factor(2);
    info.set_ntp_servers("ntp.local");
    info.set_dns_server("127.0.0.53");
    info.set_domain_name("local.test");
    auto* t = info.mutable_external_target();
    t->set_storage_account_name("tier1");
    t->set_storage_container_name("spill");
    t->set_storage_access_key("S3cretKey/+==");
    t->set_target_name("CloudTier Target's");
    return info;
  }

  Error Create(const CloudClusterInfo& info) {
    auto op = std::make_shared<CreateClusterOp>(CreateClusterOp::Params{
        env_.NewOpContext(context_->runner()), context_, &info, [this](std::string text) {
          std::lock_guard<std::mutex> l(mu_);
          progress_.push_back(std::move(text));
        }});
    Waiter<Error> w;
    op->Start([&w, op] { w.Set(Error(static_cast<ErrorProto::Type>(op->error()), op->error_detail())); }, true, nullptr);
    Error e;
    EXPECT_TRUE(w.Wait(&e, 120));
    return e;
  }

  std::string Progress() {
    std::lock_guard<std::mutex> l(mu_);
    std::string out;
    for (const auto& p : progress_) out += p + "\n";
    return out;
  }

  Json::Value State() {
    Json::Value v;
    std::istringstream in(env_.stand_in().StateSummaryJson());
    Json::CharReaderBuilder b;
    std::string errs;
    Json::parseFromStream(b, in, &v, &errs);
    return v;
  }

  AzureTestEnv env_;
  std::shared_ptr<AzureConnector> connector_ = std::make_shared<AzureConnector>();
  std::shared_ptr<ConnectorContext> context_;
  std::vector<std::pair<std::string*, std::string>> saved_;
  std::string dir_;
  std::string vhd_;
  std::mutex mu_;
  std::vector<std::string> progress_;
};

TEST_F(ClusterRoadTest, XlargeClusterFromValidationToPostCreation) {
  LogCapture logs;
  const CloudClusterInfo info = Xlarge();
  const Error e = Create(info);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e << "\n" << Progress();
  const Json::Value state = State();
  // Two groups (2 VMs a group), three accounts (1 VM an account) with the
  // image each, three NICs and VMs.
  EXPECT_EQ(state["nics"].size(), 3u) << state;
  EXPECT_EQ(state["vms"].size(), 3u) << state;
  EXPECT_EQ(state["deployments"].size(), 2u) << state;
  int images = 0;
  for (const auto& b : state["blobs"]) images += b.asString().ends_with("/velantracontainer/node.vhd");
  EXPECT_EQ(images, 3) << state;
  const std::string progress = Progress();
  for (const char* step : {"----- Validating parameters", "----- IP address validation was successful.",
                           "----- VPN validation was successful.", "----- Creating 2 resource groups.",
                           "----- Uploading VHD file.", "----- Copying VHD files.",
                           "Deployed resource group: ", "----- Creating Velantra cluster."}) {
    EXPECT_NE(progress.find(step), std::string::npos) << step << "\n" << progress;
  }
  // The creator got the addresses and the subnet's gateway and mask.
  const std::string argv = ReadAll(dir_ + "/pelmorth_argv");
  EXPECT_NE(argv.find("-kavix_cloud_private_ips=127.0.0.10,127.0.0.11,127.0.0.12\n"),
            std::string::npos) << argv;
  EXPECT_NE(argv.find("-kavix_cloud_subnet_gateway=127.0.0.1\n"), std::string::npos) << argv;
  EXPECT_NE(argv.find("-kavix_cloud_subnet_mask=255.255.255.0\n"), std::string::npos) << argv;
  EXPECT_NE(argv.find("-kavix_cloud_cluster_name=velantra1\n"), std::string::npos) << argv;
  // The five post-creation lines reached ivra_cli with their values whole.
  const std::string ivra = ReadAll(dir_ + "/ivra/state.json");
  // The calls after the password change logged in with the new one, which
  // the stand-in keeps masked.
  EXPECT_NE(ivra.find("\"admin_password\" : \"****\""), std::string::npos) << ivra;
  EXPECT_EQ(ivra.find("quimb842"), std::string::npos) << ivra;
  EXPECT_NE(ivra.find("name=CloudTier Target's"), std::string::npos) << ivra;
  EXPECT_NE(ivra.find("downtier-percent-thresholds=60,60,50,60"), std::string::npos) << ivra;
  // No secret in the logs, the stored deployments or the progress.
  std::string stored;
  for (const auto& d : env_.stand_in().DeploymentNames()) {
    for (const auto& g : {info.name() + "0", info.name() + "1"}) {
      stored += env_.stand_in().StoredDeployment(g, d);
    }
  }
  EXPECT_NE(stored.find("vmIpAddresses"), std::string::npos);
  for (const std::string& secret : {std::string(kVmPassword), std::string("S3cretKey/+=="),
                                    std::string("quimb842")}) {
    EXPECT_EQ(logs.text().find(secret), std::string::npos) << secret;
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    EXPECT_EQ(progress.find(secret), std::string::npos) << secret;
  }
  for (const auto& s : env_.stand_in().IssuedStorageSecrets()) {
    EXPECT_EQ(logs.text().find(s), std::string::npos) << "storage secret in the log";
  }
}

TEST_F(ClusterRoadTest, SecondCreateOnTheSameAddressesIsRefusedAtValidation) {
  CloudClusterInfo info = Xlarge();
  info.set_type(CloudClusterInfo::kSmall);
  ASSERT_EQ(Create(info).type(), ErrorProto::kNoError) << Progress();
  const std::string before = env_.stand_in().StateSummaryJson();
  CloudClusterInfo again = info;
  again.set_name("clu1766822499999");
  const Error e = Create(again);
  EXPECT_EQ(e.type(), ErrorProto::kAlreadyExists);
  EXPECT_NE(e.ToString().find("The private IP is already in use"), std::string::npos) << e;
  EXPECT_EQ(env_.stand_in().StateSummaryJson(), before);
}

TEST_F(ClusterRoadTest, DeploymentFailuresEndTheRoad) {
  const int32_t saved_deadline = FLAGS_kavix_cloud_azure_deployment_deadline_secs;
  struct Case {
    std::vector<std::string> states;
    int deadline_secs;
    int32_t type;
    const char* text;
  } cases[] = {
      {{"Running", "Failed"}, 3600, ErrorProto::kCloudInternalError, "DeploymentFailed"},
      {{"Canceled"}, 3600, ErrorProto::kCloudInternalError, "Deployment canceled"},
      // Polls every 60 s (scaled); 5 minutes allow five.
      {{"Running"}, 300, ErrorProto::kTimeout, "did not finish within 300 seconds"},
  };
  int n = 0;
  for (const auto& c : cases) {
    FLAGS_kavix_cloud_azure_deployment_deadline_secs = c.deadline_secs;
    CloudClusterInfo info = Xlarge();
    info.set_type(CloudClusterInfo::kSmall);
    info.set_name("clufail" + std::to_string(n));
    info.set_vm_ip_addresses(StringPrintf("127.0.0.%d", 110 + n++));
    info.set_num_vms(1);
    env_.stand_in().ScriptDeploymentStates(c.states);
    const Error e = Create(info);
    EXPECT_EQ(e.type(), c.type) << e;
    EXPECT_NE(e.ToString().find(c.text), std::string::npos) << e;
    EXPECT_NE(Progress().find("resources that may remain"), std::string::npos);
  }
  FLAGS_kavix_cloud_azure_deployment_deadline_secs = saved_deadline;
}

TEST_F(ClusterRoadTest, ThrottledDeploymentPutWithinAndBeyondItsRetries) {
  CloudClusterInfo info = Xlarge();
  info.set_type(CloudClusterInfo::kSmall);
  info.set_num_vms(1);
  info.set_vm_ip_addresses("127.0.0.20");
  AzureStandIn::Fault f;
  f.method = "PUT";
  f.path_prefix = "/subscriptions/" + env_.stand_in().options().subscription_id + "/resourcegroups/" +
                  info.name() + "/providers/microsoft.resources/deployments/";
  f.status = 429;
  f.count = 7;
  env_.stand_in().AddFault(f);
  EXPECT_EQ(Create(info).type(), ErrorProto::kNoError) << Progress();
  info.set_name("clu2");
  info.set_vm_ip_addresses("127.0.0.21");
  f.path_prefix = "/subscriptions/" + env_.stand_in().options().subscription_id +
                  "/resourcegroups/clu2/providers/microsoft.resources/deployments/";
  f.count = 8;
  env_.stand_in().AddFault(f);
  EXPECT_EQ(Create(info).type(), ErrorProto::kRetry);
}

TEST_F(ClusterRoadTest, CreatorExitStatuses) {
  struct Case {
    const char* exit;
    const char* signal;
    int32_t type;
  } cases[] = {
      {"13", "", ErrorProto::kInvalidRequest},
      {"2", "", ErrorProto::kTimeout},
      {"1", "", ErrorProto::kCloudClusterCreateError},
      {"0", "9", ErrorProto::kCloudClusterCreateError},
  };
  int n = 0;
  for (const auto& c : cases) {
    CloudClusterInfo info = Xlarge();
    info.set_type(CloudClusterInfo::kSmall);
    info.set_name("cluexit" + std::to_string(n));
    info.set_num_vms(1);
    info.set_vm_ip_addresses(StringPrintf("127.0.0.%d", 130 + n++));
    setenv("FAKE_PELMORTH_EXIT", c.exit, 1);
    setenv("FAKE_PELMORTH_SIGNAL", c.signal, 1);
    const Error e = Create(info);
    EXPECT_EQ(e.type(), c.type) << c.exit << " " << c.signal << " " << e;
    EXPECT_NE(Progress().find("Please contact Velantra support."), std::string::npos);
  }
}

TEST_F(ClusterRoadTest, PostCreationRerunsSkipDoneLinesAndFailWhenUnreachable) {
  // Unreachable twice, then reachable: the lines that ran stay done.
  std::ofstream(dir_ + "/ivra/script.json") << "{\"unreachable_runs\": 2}";
  CloudClusterInfo info = Xlarge();
  info.set_num_vms(1);
  info.set_vm_ip_addresses("127.0.0.150");
  EXPECT_EQ(Create(info).type(), ErrorProto::kNoError) << Progress();
  // One vault, created once.
  const std::string ivra = ReadAll(dir_ + "/ivra/state.json");
  EXPECT_NE(ivra.find("\"CloudTier Target's\" : \"cloud-spill\""), std::string::npos) << ivra;
  // Never reachable: a failure, not a success.
  std::ofstream(dir_ + "/ivra/script.json") << "{\"unreachable_runs\": 1000}";
  info.set_name("clu4");
  info.set_vm_ip_addresses("127.0.0.151");
  const Error e = Create(info);
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError) << e;
  EXPECT_NE(e.ToString().find("Unable to connect to server"), std::string::npos) << e;
}


TEST_F(ClusterRoadTest, ExistingGroupAndVhdAccountAreUsedAsTheyStand) {
  // The image already lies in an account of the group the cluster goes into.
  CloudClusterInfo info = Xlarge();
  info.set_type(CloudClusterInfo::kSmall);
  info.set_name("existingrg");
  info.set_is_kwz_in_existing_resource_group(true);
  info.set_existing_storage_account_name("abc123456789012ssd00");
  info.set_vm_ip_addresses("127.0.0.160,127.0.0.161,127.0.0.162");
  env_.stand_in().PutNetworkResource("/resourceGroups/existingrg", "{\"name\":\"existingrg\"}");
  env_.stand_in().AddStorageAccount("existingrg", "abc123456789012ssd00");
  const std::string image(512 * 1024, 'e');
  env_.stand_in().PutStoredBlob("abc123456789012ssd00", "velantracontainer", "node.vhd", image, true);
  LogCapture logs;
  const Error e = Create(info);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e << "\n" << Progress();
  const std::string progress = Progress();
  EXPECT_NE(progress.find("----- Using existing storage account: abc123456789012ssd00"),
            std::string::npos) << progress;
  // Nothing uploaded, no group or first account created.
  for (const char* step : {"----- Uploading VHD file.", "----- Creating first SSD storage account.",
                           "----- Creating storage container.", "resource groups."}) {
    EXPECT_EQ(progress.find(step), std::string::npos) << step;
  }
  // Every further account got its copy of the image through a SAS of that
  // blob, which the blob service accepted.
  EXPECT_TRUE(env_.stand_in().RefusedCopySources().empty());
  const Json::Value state = State();
  int copies = 0;
  for (const auto& b : state["blobs"]) {
    const std::string blob = b.asString();
    if (blob.starts_with("abc123456789012ssd") && blob.ends_with("/velantracontainer/node.vhd") &&
        blob != "abc123456789012ssd00/velantracontainer/node.vhd") {
      AzureStandIn::StoredBlob stored;
      ASSERT_TRUE(env_.stand_in().GetStoredBlob(blob.substr(0, blob.find('/')), "velantracontainer",
                                                "node.vhd", &stored));
      EXPECT_EQ(stored.data, image) << blob;
      ++copies;
    }
  }
  EXPECT_EQ(copies, 2) << state;
  EXPECT_EQ(state["vms"].size(), 3u) << state;
  // The deployment names the accounts by the existing account's stem.
  std::string stored;
  for (const auto& d : env_.stand_in().DeploymentNames()) stored += env_.stand_in().StoredDeployment("existingrg", d);
  EXPECT_NE(stored.find("\"storageAccountName\":{\"value\":\"abc123456789012\"}"), std::string::npos)
      << stored;
  for (const auto& s : env_.stand_in().IssuedStorageSecrets()) {
    EXPECT_EQ(logs.text().find(s), std::string::npos) << "storage secret in the log";
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
