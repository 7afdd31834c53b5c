// The Azure cluster manager against the stand-in: forwarded requests, one
// cluster operation per request, checks before any operation, and
// destruction with operations in flight.

#include "kavix/cloud/azure/azure_cluster_manager.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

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
      // They refuse a description without location and type.
      {&ClusterManagerInterface::CreateCloudCluster, "One of the required field is missing"},
      {&ClusterManagerInterface::CreateVelantraVMs, "One of the required field is missing"},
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
    EXPECT_NE(ea.ToString().find(name), std::string::npos) << ea;
    EXPECT_EQ(eb.type(), ErrorProto::kInvalidRequest);
  }
}

TEST_F(AzureManagerTest, LifecycleRequestsActOnTheClusterGroups) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  auto& si = env_.stand_in();
  const std::string sub = si.options().subscription_id;
  for (const std::string rg : {"rg1", "rg2"}) {
    // Tagged as the groups nimbrel creates: destroy refuses untagged ones.
    si.PutNetworkResource("/resourceGroups/" + rg, "{\"tags\":{\"provider\":\"" +
                                                       AzureConnector::ProviderGuid() +
                                                       "\"}}");
    const std::string nic = "/resourceGroups/" + rg +
                            "/providers/Microsoft.Network/networkInterfaces/" + rg + "vm-nic";
    si.PutNetworkResource(nic, "{\"properties\":{}}");
    si.PutVm(rg, rg + "vm",
             "{\"properties\":{\"vmId\":\"1\",\"networkProfile\":{\"networkInterfaces\":[{"
             "\"id\":\"/subscriptions/" + sub + nic + "\"}]}}}");
  }
  CloudClusterInfo info;
  info.set_azure_resource_groups("rg1,rg2");
  std::vector<std::string> progress;
  std::mutex mu;
  auto run = [&](auto method, const CloudClusterInfo& what) {
    testing::Waiter<Error> w;
    ((*manager_).*method)(&what, [&](std::string line) {
      std::lock_guard<std::mutex> l(mu);
      progress.push_back(std::move(line));
    }, [&w](Error e) { w.Set(e); });
    Error e;
    EXPECT_TRUE(w.Wait(&e));
    return e;
  };
  EXPECT_EQ(run(&ClusterManagerInterface::ShutdownCloudCluster, info).type(), ErrorProto::kNoError);
  EXPECT_EQ(si.VmPowerState("rg1", "rg1vm"), "deallocated");
  EXPECT_EQ(si.VmPowerState("rg2", "rg2vm"), "deallocated");
  EXPECT_EQ(run(&ClusterManagerInterface::StartupCloudCluster, info).type(), ErrorProto::kNoError);
  EXPECT_EQ(si.VmPowerState("rg2", "rg2vm"), "running");
  EXPECT_EQ(run(&ClusterManagerInterface::RestartCloudCluster, info).type(), ErrorProto::kNoError);
  // delete_vms names the groups of the VM, its NICs and its storage.
  CloudClusterInfo vms;
  vms.set_azure_resource_groups("rg1");
  vms.set_azure_vpn_resource_group_name("rg1");
  vms.set_azure_storage_resource_group_name("rg1");
  vms.add_vm_vec("rg1vm");
  EXPECT_EQ(run(&ClusterManagerInterface::DeleteVelantraVMs, vms).type(), ErrorProto::kNoError);
  EXPECT_TRUE(si.Vm("rg1", "rg1vm").empty());
  EXPECT_EQ(si.GroupContents("rg1"), std::vector<std::string>{"/resourcegroups/rg1"});
  EXPECT_EQ(run(&ClusterManagerInterface::GarbageCollectCloudCluster, info).type(),
            ErrorProto::kNoError);
  EXPECT_TRUE(si.GroupContents("rg1").empty());
  EXPECT_TRUE(si.GroupContents("rg2").empty());
  std::lock_guard<std::mutex> l(mu);
  EXPECT_NE(std::find(progress.begin(), progress.end(), "GCed resource group: rg2"),
            progress.end());
}

TEST_F(AzureManagerTest, DestroyedWithARequestInFlight) {
  ASSERT_EQ(Initialize().type(), ErrorProto::kNoError);
  auto& si = env_.stand_in();
  si.PutNetworkResource("/resourceGroups/rg1", "{}");
  si.PutVm("rg1", "vm1", "{\"properties\":{\"vmId\":\"1\"}}");
  // The VM listing of the shutdown answers late, after the manager is gone.
  testing::AzureStandIn::Fault slow;
  slow.method = "GET";
  slow.path_prefix = "/subscriptions/" + si.options().subscription_id +
                     "/resourcegroups/rg1/providers/microsoft.compute/virtualmachines";
  slow.status = 0;
  slow.count = -1;
  slow.delay_msecs = 1500;
  si.AddFault(slow);
  CloudClusterInfo info;
  info.set_azure_resource_groups("rg1");
  std::atomic<int> calls{0};
  auto progress = std::make_shared<std::atomic<int>>(0);
  manager_->ShutdownCloudCluster(
      &info, [progress](std::string) { ++*progress; }, [&calls](Error) { ++calls; });
  usleep(300 * 1000);
  manager_.reset();
  const int progress_at_reset = progress->load();
  // Past the late answer: nothing reaches the callbacks of the gone
  // manager, and the process neither crashes nor keeps the operation
  // (the leak check at exit would report it).
  usleep(2500 * 1000);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(progress->load(), progress_at_reset);
  EXPECT_EQ(si.VmPowerState("rg1", "vm1"), "running");
  // The listing had been sent: the operation was in flight.
  bool listed = false;
  for (const auto& r : si.Log()) {
    listed |= r.method == "GET" &&
              r.target.find("/resourceGroups/rg1/providers/Microsoft.Compute/virtualMachines") !=
                  std::string::npos;
  }
  EXPECT_TRUE(listed);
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
