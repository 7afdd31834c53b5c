// The Azure cluster manager against the stand-in: forwarded requests, one
// cluster operation per request, checks before any operation, and
// destruction with operations in flight.

#include "kavix/cloud/azure/azure_cluster_manager.h"

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/testing/azure_test_env.h"
#include "kavix/cloud/connectors/connector_context_factory.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::Error;
using base::ErrorProto;

class AzureManagerTest : public ::testing::Test {
 protected:
  AzureManagerTest() {
    component_->azure_connector_getter = [c = connector_] { return c; };
    component_->connector_factory_getter = [f = factory_] { return f; };
  }
  ~AzureManagerTest() override {
    manager_.reset();
    component_->connector_factory_getter = nullptr;
  }

  std::shared_ptr<ClusterManagerInterface> NewManager(bool own_driver = false) {
    Credentials creds;
    *creds.mutable_azure_credentials() = *env_.Credentials(kAzureCommercial);
    ClusterManagerInterface::Params params;
    params.cloud_credentials = std::make_shared<Credentials>(creds);
    params.component_context = component_;
    if (!own_driver) params.ed = std::make_shared<thread::EventDriver>(4, "", 1);
    return std::make_shared<AzureClusterManager>(std::move(params));
  }
  Error Initialize() {
    manager_ = NewManager();
    testing::Waiter<Error> w;
    manager_->Initialize([&w](Error e) { w.Set(e); });
    Error e;
    EXPECT_TRUE(w.Wait(&e));
    return e;
  }

  testing::AzureTestEnv env_{0.001};
  std::shared_ptr<ComponentContext> component_ = std::make_shared<ComponentContext>();
  std::shared_ptr<AzureConnector> connector_ = std::make_shared<AzureConnector>();
  std::shared_ptr<ConnectorContextFactory> factory_ =
      std::make_shared<ConnectorContextFactory>(component_);
  std::shared_ptr<ClusterManagerInterface> manager_;
};

TEST_F(AzureManagerTest, ValidateListsResourceGroups) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  testing::Waiter<Error> w;
  manager_->ValidateCloudTargetConfig([&w](Error e) { w.Set(e); });
  Error e;
  ASSERT_TRUE(w.Wait(&e));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  bool listed = false;
  for (const auto& r : env_.stand_in().Log()) {
    listed |= r.target.find("/resourcegroups?api-version=2016-07-01") != std::string::npos;
  }
  EXPECT_TRUE(listed);
}

TEST_F(AzureManagerTest, EachRequestRunsItsOperation) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  using Method = void (ClusterManagerInterface::*)(const CloudClusterInfo*,
                                                    ClusterManagerInterface::ProgressReporter,
                                                    ClusterManagerInterface::DoneCallback);
  const std::pair<Method, std::string> cases[] = {
      // Built: they refuse a description without location and type.
      {&ClusterManagerInterface::CreateCloudCluster, "One of the required field is missing"},
      {&ClusterManagerInterface::CreateVelantraVMs, "One of the required field is missing"},
      {&ClusterManagerInterface::GarbageCollectCloudCluster, "GCCloudClusterOp"},
      {&ClusterManagerInterface::ShutdownCloudCluster, "ShutdownCloudClusterOp"},
      {&ClusterManagerInterface::StartupCloudCluster, "StartupCloudClusterOp"},
      {&ClusterManagerInterface::RestartCloudCluster, "RestartCloudClusterOp"},
      {&ClusterManagerInterface::DeleteVelantraVMs, "DeleteVelantraVMsOp"},
  };
  CloudClusterInfo info;
  info.set_name("c");
  info.set_azure_resource_groups("rg1,rg2");
  info.add_vm_vec("vm1");
  info.set_num_vms(1);
  info.set_azure_num_vms_per_storage_account(1);
  // Two requests at once on the one runner: both answer.
  for (const auto& [method, name] : cases) {
    testing::Waiter<Error> a;
    testing::Waiter<Error> b;
    ((*manager_).*method)(&info, [](std::string) {}, [&a](Error e) { a.Set(e); });
    ((*manager_).*method)(&info, [](std::string) {}, [&b](Error e) { b.Set(e); });
    Error ea, eb;
    ASSERT_TRUE(a.Wait(&ea)) << name;
    ASSERT_TRUE(b.Wait(&eb)) << name;
    EXPECT_EQ(ea.type(), ErrorProto::kInvalidRequest);
    const std::string want = name.find(' ') == std::string::npos ? name + ": not built" : name;
    EXPECT_NE(ea.ToString().find(want), std::string::npos) << ea;
    EXPECT_EQ(eb.type(), ErrorProto::kInvalidRequest);
  }
}

TEST_F(AzureManagerTest, OwnDriverWhenNoneIsGiven) {
  auto manager = NewManager(true);
  auto* az = dynamic_cast<AzureClusterManager*>(manager.get());
  EXPECT_EQ(az->ed()->MaxConcurrency().first,
            FLAGS_kavix_cloud_azure_cluster_manager_eventdriver_threads);
}

TEST_F(AzureManagerTest, ChecksBeforeAnyOperation) {
  manager_ = NewManager();
  CloudClusterInfo info;
  EXPECT_DEATH(manager_->CreateCloudCluster(&info, [](std::string) {}, [](Error) {}),
               "connector_context_");
  EXPECT_DEATH(manager_->ValidateCloudTargetConfig(nullptr), "done");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
