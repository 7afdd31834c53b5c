// The AWS cluster manager against the AWS stand-in: each request reaches
// its operation and gets back that operation's error, nothing starts
// before Initialize, and a gone manager drops its callbacks.

#include "kavix/cloud/aws/aws_cluster_manager.h"

#include <chrono>
#include <fstream>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/aws_connector.h"
#include "kavix/cloud/connectors/aws/flags.h"
#include "kavix/cloud/connectors/aws/ops/generate_cluster_template_op.h"
#include "kavix/cloud/connectors/aws/ops/remove_nodes_op.h"
#include "kavix/cloud/connectors/aws/ops/stack_ops_testing.h"
#include "kavix/cloud/connectors/aws/testing/aws_test_env.h"
#include "kavix/cloud/connectors/connector_context_factory.h"
#include "kavix/cloud/connectors/testing/waiter.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/temp_dir_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::Error;
using base::ErrorProto;
using testing::AwsStandIn;
using Request = void (AwsClusterManager::*)(const CloudClusterInfo*,
                                            ClusterManagerInterface::ProgressReporter,
                                            ClusterManagerInterface::DoneCallback);
using ::velantra::kavix::cloud::testing::Waiter;

constexpr char kRegion[] = "us-west-2";

class AwsClusterManagerTest : public ::testing::Test {
 protected:
  AwsClusterManagerTest() {
    FLAGS_kavix_aws_connector_wait_scale = 0.001;
    FLAGS_aws_connector_max_retries = 0;
    component_->aws_connector_getter = [connector = connector_] { return connector; };
    component_->connector_factory_getter = [factory = factory_] { return factory; };
    Credentials creds;
    *creds.mutable_aws_credentials() = *env_.Credentials();
    ClusterManagerInterface::Params params;
    params.cloud_credentials = std::make_shared<Credentials>(creds);
    params.component_context = component_;
    manager_ = std::make_unique<AwsClusterManager>(std::move(params));
    info_.set_name("c1");
    info_.set_physical_location(kRegion);
  }
  ~AwsClusterManagerTest() override {
    manager_.reset();
    // The factory and the component record hold each other.
    component_->connector_factory_getter = nullptr;
    EXPECT_EQ(env_.guard_hits(), 0);
    EXPECT_EQ(env_.LeakIn(log_.text()), "") << "reached the log";
  }

  Error Initialize() {
    Waiter<Error> w;
    manager_->Initialize([&w](Error e) { w.Set(e); });
    Error e(ErrorProto::kUnknownError, "Initialize did not answer");
    EXPECT_TRUE(w.Wait(&e));
    return e;
  }

  // Runs one request to its done callback; counts the calls of it.
  Error Run(Request request, const CloudClusterInfo* info, int* calls = nullptr) {
    auto w = std::make_shared<Waiter<Error>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    (manager_.get()->*request)(
        info, [this](std::string text) { Progress(std::move(text)); },
        [w, count](Error e) {
          count->fetch_add(1);
          w->Set(e);
        });
    Error e(ErrorProto::kUnknownError, "no answer");
    EXPECT_TRUE(w->Wait(&e, 60));
    // A second answer would come on the runner soon after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (calls) *calls = count->load();
    EXPECT_EQ(count->load(), 1);
    return e;
  }

  void Progress(std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    progress_.push_back(std::move(text));
  }

  // The actions the stand-in answered, among `wanted`, in order.
  std::vector<std::string> Actions(const std::set<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& r : env_.stand_in().Log()) {
      if (wanted.contains(r.action)) out.push_back(r.action);
    }
    return out;
  }

  // Stack c1 with two stopped or running instances.
  void AddStack(const std::string& state) {
    auto& s = env_.stand_in();
    AwsStandIn::Stack stack;
    for (const char* id : {"i-00000001", "i-00000002"}) {
      s.AddInstance(kRegion, id, {{state, "", ""}});
      stack.resources.push_back({.logical_id = std::string("N") + id[9], .physical_id = id});
    }
    s.AddStack(kRegion, "c1", stack);
  }

  gflags::FlagSaver saver_;
  LogCapture log_;
  testing::AwsTestEnv env_;
  std::shared_ptr<ComponentContext> component_ = std::make_shared<ComponentContext>();
  std::shared_ptr<AwsConnector> connector_ = std::make_shared<AwsConnector>();
  std::shared_ptr<ConnectorContextFactory> factory_ =
      std::make_shared<ConnectorContextFactory>(component_);
  std::unique_ptr<AwsClusterManager> manager_;
  CloudClusterInfo info_;
  std::mutex mu_;
  std::vector<std::string> progress_;
};

const struct {
  const char* name;
  Request request;
} kRequests[] = {
    {"create", &AwsClusterManager::CreateCloudCluster},
    {"destroy", &AwsClusterManager::GarbageCollectCloudCluster},
    {"shutdown", &AwsClusterManager::ShutdownCloudCluster},
    {"startup", &AwsClusterManager::StartupCloudCluster},
    {"restart", &AwsClusterManager::RestartCloudCluster},
    {"expand", &AwsClusterManager::CreateVelantraVMs},
    {"remove", &AwsClusterManager::DeleteVelantraVMs},
};

// An operation on an empty connector context would crash on its first
// client: every request is refused, once, without a request sent.
TEST_F(AwsClusterManagerTest, NothingStartsBeforeInitialize) {
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.name);
    const Error e = Run(r.request, &info_);
    EXPECT_EQ(e.type(), ErrorProto::kInvalidState) << e;
  }
  Waiter<Error> validate;
  manager_->ValidateCloudTargetConfig([&validate](Error e) { validate.Set(e); });
  Error e;
  ASSERT_TRUE(validate.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kInvalidState) << e;
  EXPECT_TRUE(env_.stand_in().Log().empty());

  // Nothing to renew, but the caller hears so.
  Waiter<Error> refresh;
  manager_->RefreshAccessToken([&refresh](Error e) { refresh.Set(e); });
  ASSERT_TRUE(refresh.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;

  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  // Descriptions an operation would end the process on.
  CloudClusterInfo no_name = info_;
  no_name.clear_name();
  CloudClusterInfo no_region = info_;
  no_region.clear_physical_location();
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.name);
    for (const CloudClusterInfo* bad : {static_cast<const CloudClusterInfo*>(nullptr),
                                        static_cast<const CloudClusterInfo*>(&no_name),
                                        static_cast<const CloudClusterInfo*>(&no_region)}) {
      const Error e = Run(r.request, bad);
      EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest) << e;
    }
  }
  for (Request r : {&AwsClusterManager::CreateCloudCluster, &AwsClusterManager::CreateVelantraVMs}) {
    EXPECT_EQ(Run(r, &info_).error_detail(), "The cluster description has no AWS part");
  }
  EXPECT_TRUE(env_.stand_in().Log().empty());
}

// Each request reaches its own operation: the errors and details are that
// operation's, unchanged.
TEST_F(AwsClusterManagerTest, RequestsReachTheirOperations) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  // No stack c1: destroy has nothing to do, the others name what failed.
  EXPECT_EQ(Run(&AwsClusterManager::GarbageCollectCloudCluster, &info_).type(),
            ErrorProto::kNoError);
  info_.mutable_provider_cluster_info()->mutable_aws_cluster_info();
  Error e = Run(&AwsClusterManager::CreateVelantraVMs, &info_);
  EXPECT_EQ(e.error_detail(), "Unable to fetch the cloud formation stack: c1, error: " +
                                  Error::ToString(ErrorProto::kNonExistent));
  info_.set_vm_ip_addresses("10.0.1.20");
  e = Run(&AwsClusterManager::DeleteVelantraVMs, &info_);
  EXPECT_EQ(e.type(), ErrorProto::kNonExistent) << e;
  EXPECT_EQ(e.error_detail(), "Stack: c1 is not found");
  info_.set_vm_ip_addresses("10.0.1.20,10.0.1.21");
  e = Run(&AwsClusterManager::DeleteVelantraVMs, &info_);
  EXPECT_EQ(e.error_detail(), "Multiple VMs can't be deleted at the same time.");

  AddStack("running");
  EXPECT_EQ(Run(&AwsClusterManager::ShutdownCloudCluster, &info_).type(), ErrorProto::kNoError);
  EXPECT_EQ(Actions({"StopInstances", "StartInstances"}),
            std::vector<std::string>{"StopInstances"});
  const size_t deletes = Actions({"DeleteStack"}).size();
  EXPECT_EQ(Run(&AwsClusterManager::GarbageCollectCloudCluster, &info_).type(),
            ErrorProto::kNoError);
  EXPECT_EQ(Actions({"DeleteStack"}).size(), deletes + 1);
  EXPECT_FALSE(env_.stand_in().HasDescribedInstance(kRegion, "i-00000001"));
}

// Restart is a stop and then a start; a failed stop starts nothing.
TEST_F(AwsClusterManagerTest, RestartStopsThenStarts) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  AddStack("running");
  // The description is read again for the start: keep it, change nothing.
  EXPECT_EQ(Run(&AwsClusterManager::RestartCloudCluster, &info_).type(), ErrorProto::kNoError);
  EXPECT_EQ(Actions({"StopInstances", "StartInstances"}),
            (std::vector<std::string>{"StopInstances", "StartInstances"}));

  env_.stand_in().AddFault(
      {.status = 403, .count = -1, .code = "UnauthorizedOperation", .action = "StopInstances"});
  const Error e = Run(&AwsClusterManager::RestartCloudCluster, &info_);
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied) << e;
  EXPECT_EQ(Actions({"StartInstances"}).size(), 1u);
}

// The create's stack checks and template, on to a ValidateTemplate the
// stand-in holds back.
class AwsClusterManagerCreateTest : public AwsClusterManagerTest {
 protected:
  AwsClusterManagerCreateTest() {
    FLAGS_velantra_aws_cloud_formation_templates_dir = dir_.path();
    std::ofstream(dir_.File("source.json"))
        << R"({"Resources":{},"Outputs":{"InstanceId":{"Value":{"Fn::Join":[":",[]]}}}})";
    FLAGS_velantra_aws_src_cloud_formation_template_file_path = dir_.File("source.json");
    auto& s = env_.stand_in();
    s.AddSubnet(kRegion, "subnet-0c1", "vpc-0c1", "10.0.1.0/24");
    s.AddSecurityGroup(kRegion, "sg-0c1", "cluster", "vpc-0c1");
    create_.set_name("c2");
    create_.set_physical_location(kRegion);
    create_.set_num_vms(3);
    create_.set_vm_ip_addresses("10.0.1.20,10.0.1.21,10.0.1.22");
    create_.set_type(CloudClusterInfo::kLarge);
    testing::SetNodeLayout(&create_, "c2");
    env_.stand_in().AddFault(
        {.status = 0, .count = 1, .delay_msecs = 3000, .action = "ValidateTemplate"});
  }

  // Starts the create; its answer goes to `create_done_`.
  void StartCreate() {
    manager_->CreateCloudCluster(
        &create_, [this](std::string text) { Progress(std::move(text)); },
        [this](Error e) {
          ++create_calls_;
          create_done_.Set(e);
        });
  }

  // Waits (bounded) until the stand-in has the held-back request.
  bool ValidateTemplateSent() {
    for (int i = 0; i < 500; ++i) {
      if (!Actions({"ValidateTemplate"}).empty() ||
          [this] {
            std::lock_guard<std::mutex> l(mu_);
            for (const auto& p : progress_) {
              if (p == "Validating cloud formation template.") return true;
            }
            return false;
          }()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  test_files::TempDir dir_;
  CloudClusterInfo create_;
  Waiter<Error> create_done_;
  std::atomic<int> create_calls_{0};
};

// A slow ValidateTemplate holds only its own create: a shutdown started
// meanwhile on the same runner finishes first.
TEST_F(AwsClusterManagerCreateTest, SlowValidateTemplateStallsNoOtherRequest) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  AddStack("running");
  // The create ends at CreateStack: what follows is the create op's own.
  env_.stand_in().AddFault(
      {.status = 400, .count = -1, .code = "InsufficientCapabilitiesException",
       .action = "CreateStack"});
  StartCreate();
  ASSERT_TRUE(ValidateTemplateSent());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(&AwsClusterManager::ShutdownCloudCluster, &info_).type(), ErrorProto::kNoError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_FALSE(create_done_.done());
  Error e;
  ASSERT_TRUE(create_done_.Wait(&e, 60));
  EXPECT_NE(e.type(), ErrorProto::kNoError);
  EXPECT_EQ(create_calls_.load(), 1);
}

// A manager destroyed while its create waits: the caller never hears of
// the create again.
TEST_F(AwsClusterManagerCreateTest, DestructionDropsTheCreatesCallback) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  StartCreate();
  ASSERT_TRUE(ValidateTemplateSent());
  manager_.reset();
  // The held reply comes and goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(create_calls_.load(), 0);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
