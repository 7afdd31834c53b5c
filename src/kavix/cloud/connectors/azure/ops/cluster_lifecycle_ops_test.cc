// The cluster lifecycle operations against the stand-in: power actions on
// every VM of a cluster's groups, deletion of the groups, and deletion of
// named VMs with what they leave behind.

#include <unistd.h>

#include <algorithm>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/ops/cluster_wide_action_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_velantra_vms_op.h"
#include "kavix/cloud/connectors/azure/ops/gc_cloud_cluster_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Fault = testing::AzureStandIn::Fault;

class LifecycleOpTest : public NetworkOpTest {
 protected:
  void AddVm(const std::string& rg, const std::string& name) {
    const std::string nic_path =
        "/resourceGroups/" + rg + "/providers/Microsoft.Network/networkInterfaces/" + name + "-nic";
    stand_in().PutNetworkResource(nic_path, "{\"properties\":{\"ipConfigurations\":[{\"name\":"
                                            "\"c\",\"properties\":{\"privateIPAddress\":"
                                            "\"10.0.0.4\"}}]}}");
    stand_in().PutVm(rg, name,
                     "{\"properties\":{\"vmId\":\"id-" + name +
                         "\",\"networkProfile\":{\"networkInterfaces\":[{\"id\":\"/subscriptions/" +
                         Sub() + nic_path + "\"}]}}}");
  }
  // `tagged`: with the provider tag of the groups this system creates.
  void AddGroup(const std::string& rg, bool tagged = true) {
    stand_in().PutNetworkResource(
        "/resourceGroups/" + rg,
        "{\"name\":\"" + rg + "\"" +
            (tagged ? ",\"tags\":{\"provider\":\"" + AzureConnector::ProviderGuid() + "\"}"
                    : std::string()) +
            "}");
  }

  ResourceGroupsOpParams GroupParams(const std::string& groups) {
    auto base = Params<AzureConnectorBaseOp::BaseParams>();
    return ResourceGroupsOpParams{std::move(base), groups};
  }

  // The lower-cased targets of the requests of `method` whose path holds
  // `part`.
  std::vector<std::string> Sent(const std::string& method, const std::string& part) {
    std::vector<std::string> out;
    for (const auto& r : stand_in().Log()) {
      std::string t = r.target;
      std::transform(t.begin(), t.end(), t.begin(), ::tolower);
      if (r.method == method && t.find(part) != std::string::npos) out.push_back(t);
    }
    return out;
  }

  static Fault MakeFault(const std::string& method, const std::string& path, int status,
                         int count = 1) {
    Fault f;
    f.method = method;
    f.path_prefix = path;
    f.status = status;
    f.count = count;
    return f;
  }
  std::string Path(const std::string& rest) const {
    std::string p = "/subscriptions/" + Sub() + rest;
    std::transform(p.begin(), p.end(), p.begin(), ::tolower);
    return p;
  }
};

// --- Power actions.

TEST_F(LifecycleOpTest, PowerActionsReachEveryVmOfEveryGroup) {
  for (const auto& rg : {"rg1", "rg2"}) {
    AddVm(rg, std::string(rg) + "a");
    AddVm(rg, std::string(rg) + "b");
  }
  struct Case {
    std::function<std::shared_ptr<ClusterWideActionBaseOp>(ResourceGroupsOpParams)> make;
    std::string action;
    std::string state;
  };
  const Case cases[] = {
      {[](auto p) { return std::make_shared<ShutdownCloudClusterOp>(std::move(p)); },
       "deallocate", "deallocated"},
      {[](auto p) { return std::make_shared<StartupCloudClusterOp>(std::move(p)); }, "start",
       "running"},
      {[](auto p) { return std::make_shared<RestartCloudClusterOp>(std::move(p)); }, "restart",
       "running"},
  };
  for (const auto& c : cases) {
    stand_in().ClearLog();
    auto op = c.make(GroupParams("rg1,rg2"));
    EXPECT_EQ(Run(op).type(), ErrorProto::kNoError) << c.action;
    const auto posts = Sent("POST", "/virtualmachines/");
    ASSERT_EQ(posts.size(), 4u) << c.action;
    for (const auto& vm : {"rg1a", "rg1b", "rg2a", "rg2b"}) {
      const std::string rg = std::string(vm).substr(0, 3);
      EXPECT_EQ(stand_in().VmPowerState(rg, vm), c.state) << c.action << " " << vm;
      EXPECT_EQ(ProgressCount("Acting on VM: " + std::string(vm) + ", for: " + rg), 1);
      EXPECT_EQ(std::count(posts.begin(), posts.end(),
                           Path("/resourcegroups/" + rg +
                                "/providers/microsoft.compute/virtualmachines/" + vm + "/" +
                                c.action + "?api-version=2016-04-30-preview")),
                1)
          << c.action << " " << vm;
    }
    // Each accepted action was followed to its end.
    EXPECT_GE(Sent("GET", "standin.operations").size(), 4u);
    progress_.clear();
  }
}

TEST_F(LifecycleOpTest, PowerActionFirstFailureWinsAndEveryGroupIsWaitedFor) {
  AddVm("rg1", "a");
  AddVm("rg1", "b");
  AddVm("rg2", "c");
  // a is refused at once; rg2's listing fails later.
  stand_in().AddFault(MakeFault(
      "POST", Path("/resourcegroups/rg1/providers/microsoft.compute/virtualmachines/a/"), 409));
  Fault late = MakeFault("GET", Path("/resourcegroups/rg2/"), 403);
  late.delay_msecs = 300;
  stand_in().AddFault(late);
  auto op = std::make_shared<ShutdownCloudClusterOp>(GroupParams("rg1,rg2"));
  const auto e = Run(op);
  EXPECT_EQ(e.type(), ErrorProto::kAlreadyExists) << e;
  EXPECT_EQ(stand_in().VmPowerState("rg1", "b"), "deallocated");
  EXPECT_EQ(stand_in().VmPowerState("rg2", "c"), "running");
}

TEST_F(LifecycleOpTest, PowerActionAnswersWithoutLocation) {
  AddVm("rg", "a");
  const std::string vm = Path("/resourcegroups/rg/providers/microsoft.compute/virtualmachines/a/");
  // A 200 is done at once; an accepted 202 without Location is not.
  Fault done = MakeFault("POST", vm, 200);
  done.body = "{}";
  stand_in().AddFault(done);
  stand_in().ClearLog();
  EXPECT_EQ(Run(std::make_shared<StartupCloudClusterOp>(GroupParams("rg"))).type(),
            ErrorProto::kNoError);
  EXPECT_TRUE(Sent("GET", "standin.operations").empty());
  Fault f = MakeFault("POST", vm, 202);
  f.body = "{}";
  stand_in().AddFault(f);
  const auto e = Run(std::make_shared<StartupCloudClusterOp>(GroupParams("rg")));
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(), "Unable to find location header in the response.");
}

TEST_F(LifecycleOpTest, PowerActionResendsThrottledAnswersWithinTheBudget) {
  AddVm("rg", "a");
  const std::string vm = Path("/resourcegroups/rg/providers/microsoft.compute/virtualmachines/a/");
  for (const int status : {429, 503}) {
    stand_in().AddFault(MakeFault("POST", vm, status, 3));
    stand_in().ClearLog();
    EXPECT_EQ(Run(std::make_shared<RestartCloudClusterOp>(GroupParams("rg"))).type(),
              ErrorProto::kNoError);
    EXPECT_EQ(Sent("POST", "/virtualmachines/a/").size(), 4u) << status;
  }
  // Beyond the budget: one send and kavix_azure_ops_max_retries more.
  stand_in().AddFault(MakeFault("POST", vm, 429, -1));
  stand_in().ClearLog();
  EXPECT_EQ(Run(std::make_shared<RestartCloudClusterOp>(GroupParams("rg"))).type(),
            ErrorProto::kRetry);
  EXPECT_EQ(Sent("POST", "/virtualmachines/a/").size(),
            static_cast<size_t>(FLAGS_kavix_azure_ops_max_retries + 1));
  stand_in().ClearFaults();
}

TEST_F(LifecycleOpTest, PowerActionGroupNames) {
  AddVm("rg", "a");
  AddGroup("empty");
  // A repeated name is acted on once; an empty group sends nothing; a
  // trailing comma's empty name is listed and its failure reported.
  auto e = Run(std::make_shared<ShutdownCloudClusterOp>(GroupParams("rg,empty,rg")));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(Sent("POST", "/virtualmachines/").size(), 1u);
  // An empty name (a trailing comma) would address the group collection:
  // refused before any request, by the power actions and the deletion.
  stand_in().ClearLog();
  for (const char* groups : {"rg,", ",rg", "rg,,empty"}) {
    e = Run(std::make_shared<ShutdownCloudClusterOp>(GroupParams(groups)));
    EXPECT_EQ(e.type(), ErrorProto::kInvalidInput) << groups;
    EXPECT_EQ(e.error_detail(), std::string("Empty resource group name in the resource group "
                                            "list: \"") + groups + "\"");
    EXPECT_EQ(Run(std::make_shared<GCCloudClusterOp>(GroupParams(groups))).type(),
              ErrorProto::kInvalidInput)
        << groups;
  }
  EXPECT_TRUE(stand_in().Log().empty());
}

TEST_F(LifecycleOpTest, PowerActionOnAMissingGroupNamesIt) {
  AddVm("rg", "a");
  Fault f = MakeFault("GET", Path("/resourcegroups/nosuchgroup/"), 404, -1);
  f.body = "{\"error\":{\"code\":\"ResourceGroupNotFound\",\"message\":\"Resource group "
           "'nosuchgroup' could not be found.\"}}";
  stand_in().AddFault(f);
  for (const char* groups : {"nosuchgroup", "rg,nosuchgroup"}) {
    const auto e = Run(std::make_shared<StartupCloudClusterOp>(GroupParams(groups)));
    EXPECT_EQ(e.type(), ErrorProto::kNonExistent) << groups << " " << e;
    EXPECT_EQ(e.error_detail(), "Resource group nosuchgroup does not exist") << groups;
  }
}

// --- Resource-group deletion.

TEST_F(LifecycleOpTest, GcDeletesEveryGroupWithItsContent) {
  for (const auto& rg : {"c0", "c1"}) {
    AddGroup(rg);
    AddVm(rg, std::string(rg) + "vm");
    stand_in().AddStorageAccount(rg, std::string(rg) + "acct");
  }
  AddGroup("keep");
  AddVm("keep", "other");
  ASSERT_FALSE(stand_in().GroupContents("c0").empty());
  auto e = Run(std::make_shared<GCCloudClusterOp>(GroupParams("c0,c1")));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_TRUE(stand_in().GroupContents("c0").empty());
  EXPECT_TRUE(stand_in().GroupContents("c1").empty());
  EXPECT_FALSE(stand_in().GroupContents("keep").empty());
  EXPECT_EQ(ProgressCount("GCed resource group: c0"), 1);
  EXPECT_EQ(ProgressCount("GCed resource group: c1"), 1);
  EXPECT_EQ(Sent("DELETE", "/resourcegroups/c0?api-version=2015-01-01").size(), 1u);
  // Waited for Azure to finish each deletion.
  EXPECT_GE(Sent("GET", "standin.operations").size(), 2u);
}

TEST_F(LifecycleOpTest, GcKeepsTheFirstFailureAndRefusesAMissingGroup) {
  AddGroup("ok");
  AddGroup("denied");
  stand_in().AddFault(MakeFault("DELETE", Path("/resourcegroups/denied"), 403));
  // The refusal comes first, the other deletion succeeds later.
  auto e = Run(std::make_shared<GCCloudClusterOp>(GroupParams("denied,ok")));
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied) << e;
  EXPECT_TRUE(e.error_detail().starts_with("Unable to complete the task. RPC status: 403"))
      << e.error_detail();
  EXPECT_TRUE(stand_in().GroupContents("ok").empty());
  // A group that is not there (a misspelt name) is not "destroyed".
  for (const bool untagged_allowed : {false, true}) {
    FLAGS_kavix_cloud_azure_destroy_untagged_resource_groups = untagged_allowed;
    stand_in().AddFault(MakeFault("", Path("/resourcegroups/gone"), 404, -1));
    e = Run(std::make_shared<GCCloudClusterOp>(GroupParams("gone")));
    EXPECT_EQ(e.type(), ErrorProto::kNonExistent) << e;
    EXPECT_EQ(e.error_detail(), "Resource group gone does not exist");
    stand_in().ClearFaults();
  }
  FLAGS_kavix_cloud_azure_destroy_untagged_resource_groups = false;
}

TEST_F(LifecycleOpTest, GcRefusesAGroupWithoutTheProviderTag) {
  // The shared network group of the sample setup: made by the operator,
  // never by this tool.
  AddGroup("vpnrg", false);
  AddVm("vpnrg", "gateway");
  stand_in().ClearLog();
  auto e = Run(std::make_shared<GCCloudClusterOp>(GroupParams("vpnrg")));
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied) << e;
  EXPECT_EQ(e.error_detail(),
            "Resource group vpnrg does not carry the tag provider=" +
                AzureConnector::ProviderGuid() +
                " of the groups this tool creates; not deleting it (set "
                "-kavix_cloud_azure_destroy_untagged_resource_groups to delete it)");
  EXPECT_TRUE(Sent("DELETE", "").empty());
  EXPECT_FALSE(stand_in().GroupContents("vpnrg").empty());
  FLAGS_kavix_cloud_azure_destroy_untagged_resource_groups = true;
  e = Run(std::make_shared<GCCloudClusterOp>(GroupParams("vpnrg")));
  FLAGS_kavix_cloud_azure_destroy_untagged_resource_groups = false;
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_TRUE(stand_in().GroupContents("vpnrg").empty());
}

TEST_F(LifecycleOpTest, GcResendsThrottledDeletesAndNeedsLocation) {
  AddGroup("rg");
  stand_in().AddFault(MakeFault("DELETE", Path("/resourcegroups/rg"), 429, 2));
  EXPECT_EQ(Run(std::make_shared<GCCloudClusterOp>(GroupParams("rg"))).type(),
            ErrorProto::kNoError);
  EXPECT_EQ(Sent("DELETE", "/resourcegroups/rg?").size(), 3u);
  EXPECT_TRUE(stand_in().GroupContents("rg").empty());
  AddGroup("rg2");
  Fault f = MakeFault("DELETE", Path("/resourcegroups/rg2"), 202);
  f.body = "{}";
  stand_in().AddFault(f);
  const auto e = Run(std::make_shared<GCCloudClusterOp>(GroupParams("rg2")));
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(), "Unable to find location header in the response.");
}

// --- VM deletion.

class DeleteVmsTest : public LifecycleOpTest {
 protected:
  // VM `name` of "rg" with a NIC in `nic_rg` and VHDs `vhds` in account
  // "acct" of "storage"; `managed`: its OS disk is a managed disk.
  void AddVmWithEntities(const std::string& name, const std::string& nic_rg,
                         const std::vector<std::string>& vhds, bool managed = false) {
    const std::string nic_path =
        "/resourceGroups/" + nic_rg + "/providers/Microsoft.Network/networkInterfaces/" + name +
        "-nic";
    stand_in().PutNetworkResource(nic_path, "{\"properties\":{}}");
    std::string data;
    for (size_t i = 1; i < vhds.size(); ++i) {
      stand_in().PutStoredBlob("acct", "vhds", vhds[i], "x", true);
      data += std::string(i > 1 ? "," : "") +
              "{\"vhd\":{\"uri\":\"https://acct.blob.core.windows.net/vhds/" + vhds[i] + "\"}}";
    }
    std::string os = managed ? "{\"managedDisk\":{\"id\":\"/subscriptions/s/resourceGroups/rg/"
                               "providers/Microsoft.Compute/disks/" + name + "-os\"}}"
                             : "{}";
    if (!vhds.empty()) {
      stand_in().PutStoredBlob("acct", "vhds", vhds[0], "x", true);
      os = "{\"vhd\":{\"uri\":\"https://acct.blob.core.windows.net/vhds/" + vhds[0] + "\"}}";
    }
    stand_in().PutVm("rg", name,
                     "{\"properties\":{\"vmId\":\"id\",\"storageProfile\":{\"osDisk\":" + os +
                         ",\"dataDisks\":[" + data +
                         "]},\"networkProfile\":{\"networkInterfaces\":[{\"id\":\"/subscriptions/" +
                         Sub() + nic_path + "\"}]}}}");
  }
  std::shared_ptr<DeleteVelantraVMsOp> NewOp(const std::vector<std::string>& vms) {
    auto info = std::make_shared<CloudClusterInfo>();
    info->set_name("c");
    info->set_azure_resource_groups("rg");
    info->set_azure_vpn_resource_group_name("vpn");
    info->set_azure_storage_resource_group_name("storage");
    for (const auto& vm : vms) info->add_vm_vec(vm);
    auto p = Params<DeleteVelantraVMsOp::Params>();
    p.cloud_cluster_info = info;
    return std::make_shared<DeleteVelantraVMsOp>(std::move(p));
  }
  bool HasBlob(const std::string& blob) {
    testing::AzureStandIn::StoredBlob b;
    return stand_in().GetStoredBlob("acct", "vhds", blob, &b);
  }
  bool HasNic(const std::string& rg, const std::string& name) {
    return !stand_in()
                .NetworkResource("/resourceGroups/" + rg +
                                 "/providers/Microsoft.Network/networkInterfaces/" + name)
                .empty();
  }
  void SetUp() override { stand_in().AddStorageAccount("storage", "acct"); }
};

TEST_F(DeleteVmsTest, DeletesEachVmWithItsNicsAndVhds) {
  // vm1's NIC lies in another group than the VPN group; vm2 uses the VPN
  // group and a managed disk.
  AddVmWithEntities("vm1", "elsewhere", {"os1.vhd", "data1.vhd"});
  AddVmWithEntities("vm2", "vpn", {}, true);
  auto e = Run(NewOp({"vm1", "vm2"}));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_TRUE(stand_in().Vm("rg", "vm1").empty());
  EXPECT_TRUE(stand_in().Vm("rg", "vm2").empty());
  EXPECT_FALSE(HasNic("elsewhere", "vm1-nic"));
  EXPECT_FALSE(HasNic("vpn", "vm2-nic"));
  EXPECT_FALSE(HasBlob("os1.vhd"));
  EXPECT_FALSE(HasBlob("data1.vhd"));
  for (const auto& line :
       {"Fetching entities for VM: vm1", "Deleting compute for VM: vm1", "Deleting nic: vm1-nic",
        "Deleting storage uri: https://acct.blob.core.windows.net/vhds/os1.vhd",
        "Deleting storage uri: https://acct.blob.core.windows.net/vhds/data1.vhd",
        "Fetching entities for VM: vm2",
        "Keeping managed disk: /subscriptions/s/resourceGroups/rg/providers/Microsoft.Compute/"
        "disks/vm2-os"}) {
    EXPECT_EQ(ProgressCount(line), 1) << line;
  }
  // Every deletion of vm1 ended before vm2 was read.
  const auto progress = Progress();
  const auto second = std::find(progress.begin(), progress.end(), "Fetching entities for VM: vm2");
  ASSERT_NE(second, progress.end());
  const auto log = stand_in().Log();
  size_t vm2_read = 0, last_vm1 = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].method == "GET" && log[i].target.find("virtualMachines/vm2") != std::string::npos &&
        !vm2_read) {
      vm2_read = i;
    }
    if (log[i].method == "DELETE" && (log[i].target.find("vm1") != std::string::npos ||
                                      log[i].target.find("1.vhd") != std::string::npos)) {
      last_vm1 = i;
    }
  }
  EXPECT_LT(last_vm1, vm2_read);
}

TEST_F(DeleteVmsTest, AMissingVmEndsBeforeAnythingIsDeleted) {
  AddVmWithEntities("vm2", "vpn", {"os2.vhd"});
  const auto e = Run(NewOp({"missing", "vm2"}));
  EXPECT_EQ(e.type(), ErrorProto::kNonExistent);
  EXPECT_TRUE(Sent("DELETE", "").empty());
  EXPECT_FALSE(stand_in().Vm("rg", "vm2").empty());
}

TEST_F(DeleteVmsTest, AFailedBlobDeletionEndsOnceAndLeavesLaterVms) {
  AddVmWithEntities("vm1", "vpn", {"os1.vhd", "data1.vhd"});
  AddVmWithEntities("vm2", "vpn", {"os2.vhd"});
  Fault f = MakeFault("DELETE", "/vhds/", 403, -1);
  f.host = "acct.blob.core.windows.net";
  stand_in().AddFault(f);
  const auto e = Run(NewOp({"vm1", "vm2"}));
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied) << e;
  EXPECT_FALSE(stand_in().Vm("rg", "vm2").empty());
  EXPECT_TRUE(HasBlob("os2.vhd"));
  EXPECT_EQ(ProgressCount("Fetching entities for VM: vm2"), 0);
  // The other deletion of vm1 was still running: let it end before the
  // stand-in and the contexts go.
  auto blob_deletes = [&] {
    int n = 0;
    for (const auto& r : stand_in().Log()) n += r.method == "DELETE" && r.host == f.host;
    return n;
  };
  for (int i = 0; i < 500 && blob_deletes() < 2; ++i) usleep(10000);
  EXPECT_EQ(blob_deletes(), 2);
  usleep(200000);
  stand_in().ClearFaults();
}

TEST(DeleteVmsNicIdTest, ParsesGroupAndName) {
  struct Case {
    std::string id;
    bool ok;
    std::string group;
    std::string name;
  };
  const Case cases[] = {
      {"/subscriptions/s/resourceGroups/net/providers/Microsoft.Network/networkInterfaces/n1",
       true, "net", "n1"},
      {"/subscriptions/s/resourcegroups/NET/providers/microsoft.network/networkinterfaces/n1",
       true, "NET", "n1"},
      {"/providers/Microsoft.Network/networkInterfaces/n2", true, "vpn", "n2"},
      {"/subscriptions/s/resourceGroups/net/providers/Microsoft.Network/networkInterfaces/", false,
       "", ""},
      {"/subscriptions/s/resourceGroups/net/providers/Microsoft.Network/publicIPAddresses/p",
       false, "", ""},
      {"/subscriptions/s/resourceGroups/net/providers/Microsoft.Network/networkInterfaces/n/x",
       false, "", ""},
  };
  for (const auto& c : cases) {
    std::string group, name;
    EXPECT_EQ(DeleteVelantraVMsOp::ParseNicId(c.id, "vpn", &group, &name), c.ok) << c.id;
    if (!c.ok) continue;
    EXPECT_EQ(group, c.group) << c.id;
    EXPECT_EQ(name, c.name) << c.id;
  }
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
