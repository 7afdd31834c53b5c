#include "kavix/cloud/connectors/aws/ops/issue_cluster_create_request_op.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/stack_ops_testing.h"
#include "open_util/base/bounded_wait_testing.h"
#include "open_util/storage/storage_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using Strings = std::vector<std::string>;

constexpr char kPassword[] = "p@ss 'w;rd' $HOME";

// Environment entries the creator stand-in reads, set for one test.
class ScopedEnv {
 public:
  void Set(const std::string& name, const std::string& value) {
    names_.push_back(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& n : names_) ::unsetenv(n.c_str());
  }

 private:
  Strings names_;
};

class IssueClusterCreateRequestOpTest : public ::testing::Test {
 protected:
  IssueClusterCreateRequestOpTest() {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    FLAGS_velantra_aws_cloud_cluster_creator_bin_path = AWS_CLUSTER_CREATOR_STANDIN;
    FLAGS_cluster_password = kPassword;
    auto ctx = std::make_shared<misc::BaseOp::Context>();
    ctx->runner = runner_;
    ctx->mem_tracer_component = "AwsClusterCreateTest";
    context_ = ctx;
    auto creds = std::make_shared<AwsCredentials>();
    creds->set_subscription_type(kAWSCommercial);
    creds->set_access_key_id("AKIDCREATORTEST");
    creds->set_secret_access_key("creator-test-secret");
    connector_ = std::make_shared<AwsConnectorContext>("", -1, 1, runner_, creds, "", 0, "", "",
                                                       false, false);
    info_.set_name("c1");
    info_.set_vm_ip_addresses("127.0.0.20,127.0.0.21,127.0.0.22");
    info_.set_dns_server("127.0.0.53");
    info_.set_ntp_servers("ntp.example.com");
    info_.set_domain_name("example.com");
    info_.set_host_name("c1-host");
    info_.set_replication_factor(3);
    info_.set_type(CloudClusterInfo::kXLarge);
    info_.mutable_provider_cluster_info()->mutable_aws_cluster_info();
    env_.Set("VELANTRA_AWS_CREATOR_ARGV_FILE", dir_.File("argv"));
  }

  IssueClusterCreateRequestOp::Params Params() {
    IssueClusterCreateRequestOp::Params p;
    p.context = context_;
    p.connector_context = connector_;
    p.progress_reporter = [this](std::string text) {
      std::lock_guard<std::mutex> l(mu_);
      progress_.push_back(std::move(text));
    };
    p.cloud_cluster_info = &info_;
    p.subnet_ip = "127.0.0.0";
    p.subnet_mask = "255.255.255.0";
    p.subnet_gateway = "127.0.0.1";
    return p;
  }

  base::Error Run() {
    auto op = std::make_shared<IssueClusterCreateRequestOp>(Params());
    ::velantra::kavix::cloud::testing::Waiter<bool> w;
    op->Start([&w] { w.Set(true); }, true);
    bool done = false;
    EXPECT_TRUE(w.Wait(&done, 60)) << "the operation did not finish";
    // The child's end is still on the runner's stack: let it unwind, so the
    // runner is never let go of from its own thread.
    ::velantra::kavix::cloud::testing::Waiter<bool> idle;
    runner_->Add([&idle] { idle.Set(true); });
    EXPECT_TRUE(idle.Wait(&done, 60));
    return base::Error(static_cast<ErrorProto::Type>(op->error()), op->error_detail());
  }

  // The argv the stand-in recorded.
  Strings Recorded() {
    std::ifstream in(dir_.File("argv"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Strings out;
    std::string arg;
    for (char c : ss.str()) {
      if (c == '\0') {
        out.push_back(arg);
        arg.clear();
      } else {
        arg += c;
      }
    }
    return out;
  }

  Strings progress() {
    std::lock_guard<std::mutex> l(mu_);
    return progress_;
  }
  void ClearProgress() {
    std::lock_guard<std::mutex> l(mu_);
    progress_.clear();
  }

  gflags::FlagSaver saver_;
  LogCapture log_;
  storage::TempDir dir_;
  ScopedEnv env_;
  std::shared_ptr<thread::EventDriver> runner_ =
      std::make_shared<thread::EventDriver>(1, "creator_test", 1);
  std::shared_ptr<const misc::BaseOp::Context> context_;
  std::shared_ptr<AwsConnectorContext> connector_;
  CloudClusterInfo info_;
  std::mutex mu_;
  Strings progress_;
};

// The words arrive one each and unchanged, the password too (checked by the
// creator; recorded masked), 17 or 19 of them.
TEST_F(IssueClusterCreateRequestOpTest, ArgumentWords) {
  FLAGS_kavix_aws_connector_wait_scale = 1;  // no progress ticks meanwhile
  env_.Set("VELANTRA_AWS_CREATOR_EXPECT_PASSWORD", kPassword);
  const struct {
    CloudClusterInfo::Type type;
    int replication;
    const char* name;
    const char* apps_subnet;
    const char* apps_mask;
    const char* size;
    const char* tolerance;
  } kCases[] = {
      {CloudClusterInfo::kSmall, 3, "c1", "", "", "small", "2"},
      {CloudClusterInfo::kMedium, 0, "c 1; rm -rf / 'x' \"y\" $(id) `id`", "10.1.0.0", "",
       "medium", "-1"},
      {CloudClusterInfo::kLarge, 2, "c1\nnext", "", "255.255.0.0", "large", "1"},
      {CloudClusterInfo::kXLarge, 3, "c1", "10.1.0.0", "255.255.0.0", "xlarge", "2"},
      {CloudClusterInfo::kNextGen, 3, "c1", "", "", "nextGen", "2"},
      {static_cast<CloudClusterInfo::Type>(7), 3, "c1", "", "", "large", "2"},
  };
  for (const auto& c : kCases) {
    info_.set_type(c.type);
    info_.set_replication_factor(c.replication);
    info_.set_name(c.name);
    info_.set_apps_subnet(c.apps_subnet);
    info_.set_apps_subnet_mask(c.apps_mask);
    info_.set_dns_server(c.type == CloudClusterInfo::kSmall ? "" : "127.0.0.53");
    const base::Error e = Run();
    ASSERT_EQ(e.type(), ErrorProto::kNoError) << c.size << ": " << e.ToString();
    Strings want = {AWS_CLUSTER_CREATOR_STANDIN,
                    std::string("-cluster_name=") + c.name,
                    "-node_ips=127.0.0.20,127.0.0.21,127.0.0.22",
                    "-subnet_gateway=127.0.0.1",
                    "-subnet_mask=255.255.255.0",
                    c.type == CloudClusterInfo::kSmall ? "-dns_server=" : "-dns_server=127.0.0.53",
                    "-ntp_servers=ntp.example.com",
                    "-domain_name=example.com",
                    "-host_name=c1-host",
                    std::string("-metadata_fault_tolerance=") + c.tolerance,
                    std::string("-cluster_size=") + c.size,
                    "-ivra_cli_file_path=ivra_cli",
                    "-enable_encryption=false",
                    "-cluster_username=admin",
                    "-cluster_password=****",
                    "-skip_password_prompt=true",
                    "-skip_force_password_change=true"};
    if (c.apps_subnet[0] && c.apps_mask[0]) {
      want.push_back(std::string("apps-subnet=") + c.apps_subnet);
      want.push_back(std::string("apps-subnet-mask=") + c.apps_mask);
    }
    EXPECT_EQ(Recorded(), want) << c.size;
  }
  EXPECT_TRUE(progress().empty());
  EXPECT_NE(log_.text().find("-cluster_password=****"), std::string::npos);
  EXPECT_EQ(log_.text().find("w;rd"), std::string::npos) << "the password reached the log";
}

// Every failed run is a creation failure, its status in the detail; a
// killed creator says so without the support text.
TEST_F(IssueClusterCreateRequestOpTest, EndsOfTheCreator) {
  FLAGS_kavix_aws_connector_wait_scale = 1;  // no progress ticks meanwhile
  const struct {
    const char* exit;
    const char* signal;
    ErrorProto::Type type;
    const char* detail;
  } kCases[] = {
      {"0", "", ErrorProto::kNoError, ""},
      {"2", "", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 2"},
      {"13", "", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 13"},
      {"127", "", ErrorProto::kCloudClusterCreateError, "Subprocess failed, exit code: 127"},
      {"0", "9", ErrorProto::kCloudClusterCreateError, "killed by signal 9"},
  };
  for (const auto& c : kCases) {
    ClearProgress();
    ScopedEnv env;
    env.Set("VELANTRA_AWS_CREATOR_EXIT", c.exit);
    env.Set("VELANTRA_AWS_CREATOR_SIGNAL", c.signal);
    const base::Error e = Run();
    EXPECT_EQ(e.type(), c.type) << c.exit << "/" << c.signal;
    EXPECT_EQ(e.error_detail().rfind(c.detail, 0), 0u) << e.error_detail();
    Strings want;
    if (c.type != ErrorProto::kNoError) {
      if (c.signal[0] == 0) want.push_back("Please contact Velantra support.");
      want.push_back("Cluster creation failed with error code: 22, details: " + e.error_detail());
    }
    EXPECT_EQ(progress(), want) << c.exit << "/" << c.signal;
  }
}

TEST_F(IssueClusterCreateRequestOpTest, SettingsRefusedBeforeAnyRun) {
  // A creator that fails at once.
  FLAGS_velantra_aws_cloud_cluster_creator_bin_path = "/bin/false";
  EXPECT_EQ(Run().type(), ErrorProto::kCloudClusterCreateError);

  FLAGS_velantra_aws_cloud_cluster_creator_bin_path = "";
  base::Error e = Run();
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  EXPECT_NE(e.error_detail().find("--velantra_aws_cloud_cluster_creator_bin_path"),
            std::string::npos);

  FLAGS_velantra_aws_cloud_cluster_creator_bin_path = "no-such-creator-program";
  e = Run();
  EXPECT_EQ(e.type(), ErrorProto::kCloudClusterCreateError);
  EXPECT_EQ(e.error_detail(), "The AWS cluster creator program no-such-creator-program is not found");
  EXPECT_FALSE(std::ifstream(dir_.File("argv")).good());
}

// The password from an owner-only file takes the setting's place; a file
// others may read is refused.
TEST_F(IssueClusterCreateRequestOpTest, PasswordFromAnOwnerOnlyFile) {
  const std::string file = dir_.File("password");
  std::ofstream(file) << "from the file; 'x'\n";
  ::chmod(file.c_str(), 0600);
  FLAGS_cluster_password_file = file;
  ScopedEnv env;
  env.Set("VELANTRA_AWS_CREATOR_EXPECT_PASSWORD", "from the file; 'x'");
  EXPECT_EQ(Run().type(), ErrorProto::kNoError);
  ::chmod(file.c_str(), 0644);
  const base::Error e = Run();
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  EXPECT_NE(e.error_detail().find("mode 0600"), std::string::npos) << e.error_detail();
}

// Progress while the creator runs: 30 s apart, scaled here.
TEST_F(IssueClusterCreateRequestOpTest, ProgressWhileItRuns) {
  ScopedEnv env;
  env.Set("VELANTRA_AWS_CREATOR_SLEEP_MSECS", "300");
  ASSERT_EQ(Run().type(), ErrorProto::kNoError);
  const Strings p = progress();
  ASSERT_GE(p.size(), 2u);
  for (const auto& text : p) {
    EXPECT_EQ(text.rfind("Waiting for the cluster to be created. Elapsed time: ", 0), 0u) << text;
  }
}

// The waiting texts are the ticks of the operation-id refresh: once that
// refresh is cancelled, no further text comes.
TEST_F(IssueClusterCreateRequestOpTest, ProgressIsTheOperationIdRefreshTick) {
  ScopedEnv env;
  env.Set("VELANTRA_AWS_CREATOR_SLEEP_MSECS", "1500");
  auto op = std::make_shared<IssueClusterCreateRequestOp>(Params());
  ::velantra::kavix::cloud::testing::Waiter<bool> w;
  op->Start([&w] { w.Set(true); }, true);
  ::velantra::testing::ExpectHoldsWithin(std::chrono::milliseconds(30000), "two ticks",
                                         [&] { return progress().size() >= 2; });
  op->CancelAutoRefreshOperationid();
  // A tick already under way may still report.
  const size_t ticks = progress().size() + 1;
  ::usleep(300 * 1000);  // ten scaled intervals
  EXPECT_LE(progress().size(), ticks);
  bool done = false;
  ASSERT_TRUE(w.Wait(&done, 60));
  ::velantra::kavix::cloud::testing::Waiter<bool> idle;
  runner_->Add([&idle] { idle.Set(true); });
  ASSERT_TRUE(idle.Wait(&done, 60));
  EXPECT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
}

// 50 MB of the creator's output pass without being held. (Plain tree only:
// ASan keeps freed chunks in its quarantine.)
using CreatorOutputMemoryTest = IssueClusterCreateRequestOpTest;
TEST_F(CreatorOutputMemoryTest, FiftyMegabytesInBoundedMemory) {
  ScopedEnv env;
  env.Set("VELANTRA_AWS_CREATOR_OUTPUT_BYTES", std::to_string(50 << 20));
  struct rusage before;
  ::getrusage(RUSAGE_SELF, &before);
  ASSERT_EQ(Run().type(), ErrorProto::kNoError);
  struct rusage after;
  ::getrusage(RUSAGE_SELF, &after);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "KiB";
#endif
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
