#include "kavix/cloud/connectors/gcp/ops/issue_register_target_request_op.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_program_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using Strings = std::vector<std::string>;

constexpr char kSupport[] = "Please contact Velantra support.";
constexpr char kRetrying[] = "Retrying the registration of external target.";
constexpr char kGiveUp[] = "Unable to register external target. Pleasecontact Velantra support.";

class IssueRegisterTargetRequestOpTest : public testing::ClusterProgramTest {
 protected:
  void SetUp() override {
    ClusterProgramTest::SetUp();
    if (IsSkipped()) return;
    FLAGS_velantra_gcp_register_target_bin_path = GCP_REGISTER_TARGET_STAND_IN;
    auto* t = info_.mutable_provider_cluster_info()->mutable_gcp_cluster_info()->mutable_external_target();
    t->set_project_id("proj-1");
    t->set_bucket_name("bkt");
    t->set_target_name("vault 1");
    t->set_client_email_id("sa@proj-1.example.com");
    t->set_client_private_key_file_path("/keys/sa key.json");
    t->set_tier_type("kStandard");
  }

  testing::OpOutcome Register(bool next_gen = true) {
    auto run = rig_.NewRun();
    IssueRegisterTargetRequestOp::Params p;
    static_cast<GcpConnectorInterface::BaseParams&>(p) = run.base;
    p.cloud_cluster_info_ptr = std::make_shared<const CloudClusterInfo>(info_);
    p.node_ips = {"10.1.0.5", "10.1.0.6"};
    p.is_next_gen = next_gen;
    return Drive(run, std::make_shared<IssueRegisterTargetRequestOp>(std::move(p)), kRetrying);
  }

  static std::string Failure(int status) {
    return "Cluster creation failed with error code: 22, details: Subprocess failed, exit code: " +
           std::to_string(status) + ".";
  }

  CloudClusterInfo info_;
};

TEST_F(IssueRegisterTargetRequestOpTest, WordsOfBothVaultKinds) {
  const Strings common = {
      GCP_REGISTER_TARGET_STAND_IN,
      "-vault_type=Google",
      "-node_ips=10.1.0.5,10.1.0.6",
      "-external_target_name=vault 1",
  };
  const Strings middle = {
      "-compression_enabled=true",
      "-encryption_enabled=true",
      "-bucket_name=bkt",
      "-goog_project_id=proj-1",
      "-goog_client_email=sa@proj-1.example.com",
      "-goog_client_private_key_file_loc=/keys/sa key.json",
      "-tier_type=kStandard",
      "-ivra_cli_file_path=ivra_cli",
      "-cluster_username=admin",
      "-cluster_password=****",
      "-skip_password_prompt=true",
      "-skip_force_password_change=true",
      "-issue_ivra_cli_timeout_minutes=10",
  };
  Strings next_gen = common;
  next_gen.push_back("-usage_type=archival");
  next_gen.insert(next_gen.end(), middle.begin(), middle.end());
  next_gen.insert(next_gen.end(),
                  {"-created_associated_viewpool=true", "-forever_incremental_enabled=true",
                   "-dedup_enabled=true", "-view_pool_name=DefaultStorageDomain"});
  Strings tiering = common;
  tiering.push_back("-usage_type=cloud-spill");
  tiering.insert(tiering.end(), middle.begin(), middle.end());
  tiering.push_back("-created_associated_viewpool=false");

  auto out = Register(true);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_TRUE(out.reports.empty());
  out = Register(false);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], next_gen);
  EXPECT_EQ(runs[1], tiering);
  EXPECT_EQ(log_.Count("p@ss"), 0) << log_.text();
  // The key file is a path, shown as it is.
  EXPECT_GE(log_.Count("-goog_client_private_key_file_loc=/keys/sa key.json"), 2);
  EXPECT_GE(log_.Count("-cluster_password=****"), 2);
}

TEST_F(IssueRegisterTargetRequestOpTest, FailedRunsAreRetriedAfterTheDelayUpToTheLimit) {
  struct Case {
    const char* exits;
    int max_retries;
    size_t runs;
    int32_t type;
  };
  const std::vector<Case> cases = {
      {"1,1,0", 10, 3, ErrorProto::kNoError},
      {"3", 10, 11, ErrorProto::kCloudClusterCreateError},
      {"3", 0, 1, ErrorProto::kCloudClusterCreateError},
  };
  for (const auto& c : cases) {
    gflags::FlagSaver saver;
    FLAGS_velantra_gcp_max_retries_to_register_external_target = c.max_retries;
    std::filesystem::remove(argv_file());
    Env("VELANTRA_GCP_PROGRAM_EXITS", c.exits);
    auto out = Register();
    EXPECT_EQ(out.type, c.type) << c.exits;
    const auto runs = Runs();
    ASSERT_EQ(runs.size(), c.runs) << c.exits;
    // Every run passes the identical words.
    for (const auto& r : runs) EXPECT_EQ(r, runs[0]);
    EXPECT_EQ(std::count(out.pauses.begin(), out.pauses.end(), 2000),
              static_cast<long>(c.runs - 1))
        << c.exits;
    Strings want;
    const int failed_runs = c.type == ErrorProto::kNoError ? c.runs - 1 : c.runs;
    const int status = std::atoi(c.exits);
    for (int i = 0; i < failed_runs; ++i) {
      want.insert(want.end(), {kSupport, Failure(status)});
      want.push_back(i + 1 < static_cast<int>(c.runs) ? kRetrying : kGiveUp);
    }
    EXPECT_EQ(out.reports, want) << c.exits;
    if (c.type != ErrorProto::kNoError) {
      EXPECT_EQ(out.detail, "Subprocess failed, exit code: 3");
    }
  }
}

TEST_F(IssueRegisterTargetRequestOpTest, MissingPasswordIsRefusedWithoutARun) {
  FLAGS_gcp_cluster_password = "";
  auto out = Register();
  EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
  EXPECT_FALSE(std::filesystem::exists(argv_file()));
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
