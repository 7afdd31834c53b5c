#include "kavix/cloud/connectors/gcp/ops/issue_cluster_create_request_op.h"

#include <algorithm>
#include <csignal>
#include <functional>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_program_testing.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using Strings = std::vector<std::string>;

constexpr char kSupport[] = "Please contact Velantra support.";

class IssueClusterCreateRequestOpTest : public testing::ClusterProgramTest {
 protected:
  void SetUp() override {
    ClusterProgramTest::SetUp();
    if (IsSkipped()) return;
    FLAGS_velantra_gcp_cloud_cluster_creator_bin_path = GCP_CLUSTER_CREATOR_STAND_IN;
    info_.set_name("c1");
    info_.set_dns_server("10.1.0.2");
    info_.set_ntp_servers("ntp.example.com");
    info_.set_domain_name("example.com");
    info_.set_replication_factor(2);
    info_.set_type(CloudClusterInfo::kNextGen);
    info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info();
  }

  IssueClusterCreateRequestOp::Params Params(testing::MutationRig::Run& run) {
    IssueClusterCreateRequestOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.cloud_cluster_info = &info_;
    p.node_ips = node_ips_;
    p.subnet_mask = "255.255.255.0";
    p.subnet_gateway = "10.1.0.1";
    return p;
  }

  testing::OpOutcome Create(bool fire_while_running = false) {
    auto run = rig_.NewRun();
    return Drive(run, std::make_shared<IssueClusterCreateRequestOp>(Params(run)), "",
                 fire_while_running);
  }

  Strings Words() {
    auto run = rig_.NewRun();
    return IssueClusterCreateRequestOp::CommandLine(Params(run), "pw");
  }

  CloudClusterInfo info_;
  Strings node_ips_ = {"10.1.0.5", "10.1.0.6"};
};

TEST_F(IssueClusterCreateRequestOpTest, StandInGetsEveryWordUnchanged) {
  // Blanks, quotes and shell characters stay inside their one word.
  info_.set_name("c 1 'x' $(id)");
  info_.set_dns_server("10.1.0.2 \"10.1.0.3\"");
  info_.set_apps_subnet("10.9.0.0");
  info_.set_apps_subnet_mask("255.255.0.0");
  auto out = Create();
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_TRUE(out.reports.empty());
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  const Strings want = {
      GCP_CLUSTER_CREATOR_STAND_IN,
      "-cluster_name=c 1 'x' $(id)",
      "-node_ips=10.1.0.5,10.1.0.6",
      "-subnet_gateway=10.1.0.1",
      "-subnet_mask=255.255.255.0",
      "-dns_server=10.1.0.2 \"10.1.0.3\"",
      "-ntp_servers=ntp.example.com",
      "-domain_name=example.com",
      "-host_name=10.1.0.5",
      "-metadata_fault_tolerance=1",
      "-cluster_size=nextGen",
      "-ivra_cli_file_path=ivra_cli",
      "-enable_encryption=false",
      "-cluster_username=admin",
      "-cluster_password=****",  // masked by the stand-in, checked by it in clear
      "-skip_password_prompt=true",
      "-skip_force_password_change=true",
      "-issue_ivra_cli_timeout_minutes=10",
      "-wait_cluster_creation_timeout_minutes=30",
      "-wait_node_reachable_timeout_seconds=1200",
      "-apps_subnet=10.9.0.0",
      "-apps_subnet_mask=255.255.0.0",
  };
  EXPECT_EQ(runs[0], want);
  EXPECT_EQ(log_.Count("p@ss"), 0) << log_.text();
  EXPECT_GE(log_.Count("-cluster_password=****"), 1);
}

TEST_F(IssueClusterCreateRequestOpTest, DerivedWords) {
  struct Case {
    const char* name;
    std::function<void()> set;
    size_t index;
    std::string want;
    size_t size;
  };
  const std::vector<Case> cases = {
      {"own host name", [this] { info_.set_host_name("h1"); }, 8, "-host_name=h1", 20},
      {"one node", [this] { node_ips_ = {"10.1.0.7"}; }, 2, "-node_ips=10.1.0.7", 20},
      {"factor 3", [this] { info_.set_replication_factor(3); }, 9,
       "-metadata_fault_tolerance=2", 20},
      {"factor unset", [this] { info_.clear_replication_factor(); }, 9,
       "-metadata_fault_tolerance=-1", 20},
      {"xlarge", [this] { info_.set_type(CloudClusterInfo::kXLarge); }, 10,
       "-cluster_size=large", 20},
      {"small", [this] { info_.set_type(CloudClusterInfo::kSmall); }, 10,
       "-cluster_size=small", 20},
      {"encryption", [this] { info_.set_is_encryption_enabled(true); }, 12,
       "-enable_encryption=true", 20},
      {"empty dns", [this] { info_.set_dns_server(""); }, 5, "-dns_server=", 20},
      {"apps subnet without mask", [this] { info_.set_apps_subnet("10.9.0.0"); }, 19,
       "-wait_node_reachable_timeout_seconds=1200", 20},
      {"apps subnet and mask",
       [this] {
         info_.set_apps_subnet("10.9.0.0");
         info_.set_apps_subnet_mask("255.255.0.0");
       },
       21, "-apps_subnet_mask=255.255.0.0", 22},
  };
  for (const auto& c : cases) {
    const CloudClusterInfo saved_info = info_;
    const Strings saved_ips = node_ips_;
    c.set();
    const Strings words = Words();
    ASSERT_EQ(words.size(), c.size) << c.name;
    EXPECT_EQ(words[c.index], c.want) << c.name;
    EXPECT_EQ(words[14], "-cluster_password=pw") << c.name;
    info_ = saved_info;
    node_ips_ = saved_ips;
  }
}

TEST_F(IssueClusterCreateRequestOpTest, EndsOfTheCreatorAreCreationFailures) {
  struct Case {
    const char* exits;
    int signal;
    int32_t type;
    std::string detail;
    Strings reports;
  };
  const std::string failed =
      "Cluster creation failed with error code: 22, details: %s. Proceeding with garbage "
      "collection.";
  auto failure = [&](const std::string& detail) {
    return StringPrintf(failed.c_str(), detail.c_str());
  };
  // An exit status is not taken for an error type: 2 is no time-out, 13 no
  // bad request, 127 no type at all.
  const std::vector<Case> cases = {
      {"0", 0, ErrorProto::kNoError, "", {}},
      {"2", 0, ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 2",
       {kSupport, failure("Subprocess failed, exit code: 2"), kSupport}},
      {"13", 0, ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 13",
       {kSupport, failure("Subprocess failed, exit code: 13"), kSupport}},
      {"127", 0, ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 127",
       {kSupport, failure("Subprocess failed, exit code: 127"), kSupport}},
      {"0", SIGKILL, ErrorProto::kCloudClusterCreateError, "killed by signal 9 ",
       {failure("killed by signal 9 "), kSupport}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(argv_file());
    Env("VELANTRA_GCP_PROGRAM_EXITS", c.exits);
    Env("VELANTRA_GCP_PROGRAM_SIGNAL", std::to_string(c.signal));
    auto out = Create();
    EXPECT_EQ(out.type, c.type) << c.exits << "/" << c.signal;
    EXPECT_EQ(out.detail, c.detail) << c.exits << "/" << c.signal;
    EXPECT_EQ(out.reports, c.reports) << c.exits << "/" << c.signal;
    EXPECT_EQ(Runs().size(), 1u);
  }
}

TEST_F(IssueClusterCreateRequestOpTest, RefusedBeforeAnyRun) {
  struct Case {
    const char* name;
    std::function<void()> set;
    int32_t type;
    std::string detail_part;
  };
  const std::vector<Case> cases = {
      {"no creator", [this] { FLAGS_velantra_gcp_cloud_cluster_creator_bin_path = ""; },
       ErrorProto::kInvalidRequest, "--velantra_gcp_cloud_cluster_creator_bin_path"},
      {"no password", [this] { FLAGS_gcp_cluster_password = ""; },
       ErrorProto::kInvalidRequest, "No cluster password"},
      {"no nodes", [this] { node_ips_.clear(); }, ErrorProto::kInvalidRequest,
       "no node address"},
      {"creator missing",
       [this] { FLAGS_velantra_gcp_cloud_cluster_creator_bin_path = "no-such-creator-x"; },
       ErrorProto::kCloudClusterCreateError, "no-such-creator-x is not found"},
  };
  for (const auto& c : cases) {
    gflags::FlagSaver saver;
    const Strings saved_ips = node_ips_;
    c.set();
    auto out = Create();
    EXPECT_EQ(out.type, c.type) << c.name;
    EXPECT_NE(out.detail.find(c.detail_part), std::string::npos) << c.name << ": " << out.detail;
    EXPECT_FALSE(std::filesystem::exists(argv_file())) << c.name;
    node_ips_ = saved_ips;
  }
}

TEST_F(IssueClusterCreateRequestOpTest, HungCreatorIsKilledAtTheDeadline) {
  Env("VELANTRA_GCP_PROGRAM_SLEEP_MSECS", "60000");
  auto out = Create(/*fire_while_running=*/true);
  EXPECT_EQ(out.type, ErrorProto::kTimeout) << out.detail;
  EXPECT_NE(out.detail.find("7200 seconds"), std::string::npos) << out.detail;
  EXPECT_NE(std::find(out.pauses.begin(), out.pauses.end(), 7200 * 1000), out.pauses.end());
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
