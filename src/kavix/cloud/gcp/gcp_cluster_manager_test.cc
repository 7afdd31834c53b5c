// The GCP cluster manager against the GCP stand-in and the program
// stand-ins: a cluster's whole life through the manager, each request
// answered once with its operation's error, nothing started before
// Initialize, a restart that stops after a failed shutdown, and a gone
// manager that drops its callbacks.

#include "kavix/cloud/gcp/gcp_cluster_manager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/connector_context_factory.h"
#include "kavix/cloud/connectors/gcp/gcp_connector.h"
#include "kavix/cloud/connectors/gcp/ops/destroy_cluster_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "kavix/cloud/connectors/testing/waiter.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::Error;
using base::ErrorProto;
using Request = void (GcpClusterManager::*)(const CloudClusterInfo*,
                                            ClusterManagerInterface::ProgressReporter,
                                            ClusterManagerInterface::DoneCallback);
using Strings = std::vector<std::string>;
using ::velantra::kavix::cloud::testing::Waiter;

const struct {
  const char* name;
  Request request;
} kRequests[] = {
    {"create", &GcpClusterManager::CreateCloudCluster},
    {"destroy", &GcpClusterManager::GarbageCollectCloudCluster},
    {"shutdown", &GcpClusterManager::ShutdownCloudCluster},
    {"startup", &GcpClusterManager::StartupCloudCluster},
    {"restart", &GcpClusterManager::RestartCloudCluster},
    {"add nodes", &GcpClusterManager::CreateVelantraVMs},
    {"delete nodes", &GcpClusterManager::DeleteVelantraVMs},
};

class GcpClusterManagerTest : public testing::ClusterOpsTest {
 protected:
  void SetUp() override {
    ClusterOpsTest::SetUp();
    if (IsSkipped()) return;
    component_->gcp_connector_getter = [connector = connector_] { return connector; };
    component_->connector_factory_getter = [factory = factory_] { return factory; };
    Credentials creds;
    *creds.mutable_gcp_credentials() = *env_.Credentials();
    ClusterManagerInterface::Params params;
    params.cloud_credentials = std::make_shared<Credentials>(creds);
    params.component_context = component_;
    manager_ = std::make_unique<GcpClusterManager>(std::move(params));
  }
  void TearDown() override {
    manager_.reset();
    // The factory and the component record hold each other.
    component_->connector_factory_getter = nullptr;
    ClusterOpsTest::TearDown();
  }

  Error Initialize() {
    Waiter<Error> w;
    manager_->Initialize([&w](Error e) { w.Set(e); });
    Error e(ErrorProto::kUnknownError, "Initialize did not answer");
    EXPECT_TRUE(w.Wait(&e));
    return e;
  }

  // Runs one request to its done callback, which must be called once.
  Error Call(Request request, const CloudClusterInfo* info) {
    auto w = std::make_shared<Waiter<Error>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    (manager_.get()->*request)(
        info,
        [this](std::string text) {
          std::lock_guard<std::mutex> l(mu_);
          progress_.push_back(std::move(text));
        },
        [w, count](Error e) {
          count->fetch_add(1);
          w->Set(e);
        });
    Error e(ErrorProto::kUnknownError, "no answer");
    EXPECT_TRUE(w->Wait(&e, 60));
    // A second answer would come on the runner soon after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count->load(), 1);
    return e;
  }

  Strings Statuses() {
    Strings out;
    for (const auto& n : C1Nodes()) {
      out.push_back(family().GetInstance(testing::GcpTestEnv::kProject, kZone, n)->status);
    }
    return out;
  }
  bool Progressed(const std::string& part) {
    std::lock_guard<std::mutex> l(mu_);
    return Has(progress_, part);
  }

  std::shared_ptr<ComponentContext> component_ = std::make_shared<ComponentContext>();
  std::shared_ptr<GcpConnector> connector_ = std::make_shared<GcpConnector>();
  std::shared_ptr<ConnectorContextFactory> factory_ =
      std::make_shared<ConnectorContextFactory>(component_);
  std::unique_ptr<GcpClusterManager> manager_;
  std::mutex mu_;
  Strings progress_;
};

TEST_F(GcpClusterManagerTest, NothingStartsBeforeInitializeAndBadDescriptionsAreRefused) {
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Call(r.request, &info_).type(), ErrorProto::kInvalidState);
  }
  // Nothing to renew or validate, but the caller hears so.
  for (auto method : {&GcpClusterManager::RefreshAccessToken,
                      &GcpClusterManager::ValidateCloudTargetConfig}) {
    Waiter<Error> w;
    (manager_.get()->*method)([&w](Error e) { w.Set(e); });
    Error e(ErrorProto::kUnknownError, "");
    ASSERT_TRUE(w.Wait(&e));
    EXPECT_EQ(e.type(), ErrorProto::kNoError);
  }
  stand_in().ClearLog();
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  CloudClusterInfo no_name = info_;
  no_name.clear_name();
  CloudClusterInfo no_zone = info_;
  no_zone.mutable_provider_cluster_info()->mutable_gcp_cluster_info()->clear_availability_zone();
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.name);
    for (const CloudClusterInfo* bad : {static_cast<const CloudClusterInfo*>(nullptr),
                                        static_cast<const CloudClusterInfo*>(&no_name),
                                        static_cast<const CloudClusterInfo*>(&no_zone)}) {
      EXPECT_EQ(Call(r.request, bad).type(), ErrorProto::kInvalidRequest);
    }
  }
  for (const auto& r : stand_in().Log()) EXPECT_EQ(r.target.find("/compute/"), std::string::npos);
}

TEST_F(GcpClusterManagerTest, AFailedLoginReachesInitializeAndStartsNothing) {
  Credentials creds;
  *creds.mutable_gcp_credentials() = *env_.Credentials();
  creds.mutable_gcp_credentials()->set_client_email_address("stranger@standin-project.iam.gserviceaccount.com");
  ClusterManagerInterface::Params params;
  params.cloud_credentials = std::make_shared<Credentials>(creds);
  params.component_context = component_;
  manager_ = std::make_unique<GcpClusterManager>(std::move(params));
  const Error login = Initialize();
  EXPECT_NE(login.type(), ErrorProto::kNoError);
  stand_in().ClearLog();
  for (const auto& r : kRequests) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Call(r.request, &info_).type(), ErrorProto::kInvalidState);
  }
  EXPECT_TRUE(stand_in().Log().empty());
}

TEST_F(GcpClusterManagerTest, AClustersLifeLeavesTheOtherClusterAlone) {
  FLAGS_kavix_cloud_gcp_cluster_delete_custom_image = true;
  FLAGS_kavix_cloud_gcp_cluster_delete_compressed_raw_image_object = true;
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  Error e = Call(&GcpClusterManager::CreateCloudCluster, &info_);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_TRUE(Progressed("Successfully created the cluster."));
  // The manager's operations have ids to renew while they wait.
  EXPECT_FALSE(Progressed("Auto refresh won't work"));
  EXPECT_EQ(C1Nodes(), (Strings{"c1-vm-1", "c1-vm-2", "c1-vm-3"}));

  CloudClusterInfo more = info_;
  more.set_num_vms(2);
  e = Call(&GcpClusterManager::CreateVelantraVMs, &more);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(C1Nodes().size(), 5u);

  e = Call(&GcpClusterManager::ShutdownCloudCluster, &info_);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(Statuses(), Strings(5, "TERMINATED"));
  e = Call(&GcpClusterManager::StartupCloudCluster, &info_);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(Statuses(), Strings(5, "RUNNING"));
  stand_in().ClearLog();
  e = Call(&GcpClusterManager::RestartCloudCluster, &info_);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(Requests("POST", "/stop"), 5);
  EXPECT_EQ(Requests("POST", "/start"), 5);
  EXPECT_EQ(Statuses(), Strings(5, "RUNNING"));

  CloudClusterInfo one = info_;
  one.add_vm_vec("c1-vm-5");
  e = Call(&GcpClusterManager::DeleteVelantraVMs, &one);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(C1Nodes(), (Strings{"c1-vm-1", "c1-vm-2", "c1-vm-3", "c1-vm-4"}));

  e = Call(&GcpClusterManager::GarbageCollectCloudCluster, &info_);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_TRUE(C1Nodes().empty());
  EXPECT_FALSE(stand_in().HasImage(testing::GcpTestEnv::kProject, kImage));
  EXPECT_FALSE(stand_in().mutate().GetObject(kBucket, kObject).has_value());
  EXPECT_EQ(ForeignNodes(), (Strings{"c1-vm-x-vm-1", "c1-vm-x-vm-2"}));
  for (const auto& n : ForeignNodes()) {
    EXPECT_EQ(family().GetInstance(testing::GcpTestEnv::kProject, kZone, n)->status, "RUNNING");
  }
  // No password, token or signed assertion in the log or the progress texts.
  const std::string log = log_.text();
  EXPECT_EQ(log.find(kPassword), std::string::npos);
  std::lock_guard<std::mutex> l(mu_);
  ASSERT_FALSE(stand_in().KnownSecrets().empty());
  for (const auto& secret : stand_in().KnownSecrets()) {
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_FALSE(Has(progress_, secret));
  }
}

TEST_F(GcpClusterManagerTest, RestartStopsAfterAFailedShutdown) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  SeedVm("c1-vm-1", "c1");
  testing::GcpStandIn::Fault f;
  f.method = "POST";
  f.path_prefix = std::string("/compute/v1/projects/") + testing::GcpTestEnv::kProject +
                  "/zones/" + kZone + "/instances/c1-vm-1/stop";
  f.status = 403;
  f.count = -1;
  stand_in().AddFault(f);
  stand_in().ClearLog();
  const Error e = Call(&GcpClusterManager::RestartCloudCluster, &info_);
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied) << e;
  EXPECT_EQ(Requests("POST", "/start"), 0);
}

TEST_F(GcpClusterManagerTest, AGoneManagerCallsNoDoneCallback) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  // Nodes that never run keep the creation waiting.
  family().set_insert_running_reads(-1);
  auto calls = std::make_shared<std::atomic<int>>(0);
  manager_->CreateCloudCluster(&info_, [](std::string) {}, [calls](Error) { calls->fetch_add(1); });
  for (int i = 0; i < 5000 && Requests("POST", "/instances") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(Requests("POST", "/instances"), 0);
  manager_.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(calls->load(), 0);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
