// Cloned VM creation against the stand-in, with the test templates of
// testdata/: template choice, padded parameter lists, the inlined template,
// the deployment's answers and its removal.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/ops/create_cloned_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_cloned_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "util/base/json_util.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Api = AzureConnectorInterface;

std::string TestData(const std::string& name) {
  return std::string(AZURE_OPS_TESTDATA) + "/" + name;
}

// Points the six template flags at the test templates, so that the choice of a template shows in
// the path and its content can be compared with the file.
class ClonedVmTest : public NetworkOpTest {
 protected:
  ClonedVmTest() {
    FLAGS_kavix_cloud_azure_clone_vm_full_template_path = TestData("azuredeploy_vm_clone2.json");
    FLAGS_kavix_cloud_azure_clone_vm_full_template_path_old =
        TestData("azuredeploy_vm_clone2_old.json");
    FLAGS_kavix_cloud_azure_clone_vm_full_template_path2 = TestData("azuredeploy_vm_clone3.json");
    FLAGS_kavix_cloud_azure_clone_vm_full_template_path2_old =
        TestData("azuredeploy_vm_clone3_old.json");
    FLAGS_kavix_cloud_azure_clone_vm_managed_disk_template_path =
        TestData("azuredeploy_vm_clone_managed_disk.json");
    FLAGS_kavix_cloud_azure_clone_vm_managed_disk_template_path_old =
        TestData("azuredeploy_vm_clone_managed_disk_old.json");
  }

  // A valid request with unmanaged disks that the tests then vary. It has one data disk for two
  // slots, so even the plain case needs one filler. `vm_details` is an output, shared so that a
  // test can still read it after the parameters are moved into the operation.
  Api::CreateClonedVMParams Base(const std::string& vm = "clone1") {
    auto p = Params<Api::CreateClonedVMParams>();
    p.resource_group_name = "rg";
    p.os_disk_vhd_uri = "https://acct.blob.core.windows.net/vhds/os.vhd";
    p.vnet_name = "vnet";
    p.subnet_name = "sub";
    p.os_type = "Linux";
    p.vm_name = vm;
    p.vm_size = "Standard_D3";
    p.list_data_disk_url = {"https://acct.blob.core.windows.net/vhds/d0.vhd"};
    p.max_no_of_data_disks_supported = 2;
    p.use_current_templates = true;
    p.vm_details = std::make_shared<Api::ListEntityResult>();
    return p;
  }

  // Takes the request through its JSON text, so the tests see the field names and values as they
  // are sent, without running the operation.
  static Json::Value Parameters(const CreateClonedVMOp& op) {
    std::string json;
    EXPECT_TRUE(JsonUtil::ProtoToJsonString(op.BuildRequest(), &json));
    Json::Value v;
    EXPECT_TRUE(JsonUtil::ConvertStringToJSON(json, &v));
    return v["properties"]["parameters"];
  }

  // Picks the deployment calls with this method out of all calls recorded so far. The record grows
  // through a test, so a later step has to compare with an earlier count.
  std::vector<testing::AzureStandIn::NetworkCall> Deployments(const std::string& method) {
    std::vector<testing::AzureStandIn::NetworkCall> out;
    for (auto& c : stand_in().VmCalls()) {
      if (c.method == method && c.target.find("/deployments/") != std::string::npos) {
        out.push_back(c);
      }
    }
    return out;
  }

  // Constructed before the constructor's body changes the flags and destroyed with the fixture, so
  // it also undoes flags that a test sets itself.
  gflags::FlagSaver saver_;
};

// Managed disks decide first: the second row also names a network group and still gets the managed
// template. Otherwise a network group selects clone3 and its absence clone2, and `current` picks
// between the plain and the _old file. The parameters must follow the same choice; for instance,
// the disk limit is sent with the current templates and left out for the old ones.
TEST_F(ClonedVmTest, TemplateChoice) {
  struct Case {
    bool managed;
    std::string network_group;
    bool current;
    std::string file;
  };
  const std::vector<Case> cases = {
      {true, "", true, "azuredeploy_vm_clone_managed_disk.json"},
      {true, "nrg", false, "azuredeploy_vm_clone_managed_disk_old.json"},
      {false, "nrg", true, "azuredeploy_vm_clone3.json"},
      {false, "nrg", false, "azuredeploy_vm_clone3_old.json"},
      {false, "", true, "azuredeploy_vm_clone2.json"},
      {false, "", false, "azuredeploy_vm_clone2_old.json"},
  };
  for (const auto& c : cases) {
    auto p = Base();
    p.use_managed_disks = c.managed;
    p.network_resource_group = c.network_group;
    p.use_current_templates = c.current;
    CreateClonedVMOp op(std::move(p));
    EXPECT_EQ(op.TemplatePath(), TestData(c.file)) << c.file;
    const Json::Value params = Parameters(op);
    EXPECT_EQ(params.isMember("maxNumberOfDataDisksSupported"), c.current) << c.file;
    EXPECT_EQ(params.isMember("networkResourceGroup"), !c.network_group.empty()) << c.file;
    EXPECT_EQ(params.isMember("managedOSDiskName"), c.managed) << c.file;
  }
}

TEST_F(ClonedVmTest, PaddedLists) {
  struct Case {
    std::vector<std::string> urls;
    int slots;
    std::string list;
    std::string count;
  };
  // The list is padded with "xxx" up to the slot count, while the count parameter gives the real
  // number: two URLs in four slots make "u1,u2,xxx,xxx" and "2". Zero slots give an empty list.
  for (const auto& c : std::vector<Case>{{{"u1", "u2"}, 4, "u1,u2,xxx,xxx", "2"},
                                         {{}, 3, "xxx,xxx,xxx", "0"},
                                         {{}, 0, "", "0"}}) {
    auto p = Base();
    p.list_data_disk_url = c.urls;
    p.max_no_of_data_disks_supported = c.slots;
    CreateClonedVMOp op(std::move(p));
    const Json::Value params = Parameters(op);
    EXPECT_EQ(params["listDataDiskUrl"]["value"].asString(), c.list);
    EXPECT_EQ(params["numDataDiskUrl"]["value"].asString(), c.count);
  }
  auto p = Base("vm1");
  p.use_managed_disks = true;
  p.create_managed_disk = true;
  p.os_disk_sku = "Premium_LRS";
  p.list_data_disk_url.clear();
  // Managed names are padded with the VM name plus a growing run of x, which keeps the fillers
  // distinct: one name in three slots gives d1, vm1x, vm1xx. The SKU list is cut to the slots, so
  // s4 is dropped.
  p.list_managed_data_disk_name = {"d1"};
  p.list_managed_data_disk_sku = {"s1", "s2", "s3", "s4"};
  p.max_no_of_data_disks_supported = 3;
  CreateClonedVMOp managed(std::move(p));
  Json::Value params = Parameters(managed);
  EXPECT_EQ(params["listManagedDataDiskName"]["value"].asString(), "d1,vm1x,vm1xx");
  EXPECT_EQ(params["listManagedDataDiskSKU"]["value"].asString(), "s1,s2,s3");
  EXPECT_EQ(params["numDataDiskUrl"]["value"].asString(), "1");
  EXPECT_EQ(params["createManagedDisk"]["value"].asString(), "yes");
  EXPECT_EQ(params["osDiskSKU"]["value"].asString(), "Premium_LRS");
  p = Base("vm1");
  p.use_managed_disks = true;
  // With no SKUs given, both slots from Base() get "xxx", and an empty OS disk SKU is left out
  // instead of being sent empty.
  p.list_data_disk_url.clear();
  CreateClonedVMOp no_skus(std::move(p));
  params = Parameters(no_skus);
  EXPECT_EQ(params["listManagedDataDiskSKU"]["value"].asString(), "xxx,xxx");
  EXPECT_EQ(params["createManagedDisk"]["value"].asString(), "no");
  EXPECT_FALSE(params.isMember("osDiskSKU"));

  // The placeholder is replaced together with its quotes, so the template becomes a JSON object
  // and not a string.
  std::string json = "{\"template\":\"__INLINED_TEMPLATE__\",\"mode\":\"x\"}";
  ASSERT_TRUE(CreateClonedVMOp::InlineTemplate("{\"a\":[1]}", &json));
  EXPECT_EQ(json, "{\"template\":{\"a\":[1]},\"mode\":\"x\"}");
  std::string missing = "{\"template\":\"x\"}";
  EXPECT_FALSE(CreateClonedVMOp::InlineTemplate("{}", &missing));
  // A placeholder with nothing after it is refused as well; in a request the closing braces follow
  // it.
  std::string last = "\"__INLINED_TEMPLATE__\"";
  EXPECT_FALSE(CreateClonedVMOp::InlineTemplate("{}", &last));
}

// Follows one VM from creation to removal. The two states take two GETs, Running and then
// Succeeded, while num_status_checks() ends at 1.
TEST_F(ClonedVmTest, DeployedReadBackAndRemoved) {
  stand_in().SetDeploymentStates({"Running", "Succeeded"});
  auto p = Base();
  // Keeps the output reachable, since `p` is moved from on the next line.
  auto details = p.vm_details;
  auto op = std::make_shared<CreateClonedVMOp>(std::move(p));
  auto e = Run(op);
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(details->name, "clone1");
  EXPECT_EQ(op->num_status_checks(), 1);
  const auto puts = Deployments("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_NE(puts[0].target.find("/resourcegroups/rg/providers/microsoft.resources/deployments/"
                                "clone1?api-version=2017-05-10"),
            std::string::npos);
  // Both sides are parsed before comparing, so the template's spacing and key order do not matter.
  Json::Value body, file;
  ASSERT_TRUE(JsonUtil::ConvertStringToJSON(puts[0].body, &body));
  ASSERT_TRUE(JsonUtil::ReadFile(TestData("azuredeploy_vm_clone2.json"), &file, false));
  EXPECT_EQ(body["properties"]["template"], file);
  EXPECT_EQ(body["properties"]["mode"].asString(), "Incremental");
  EXPECT_EQ(body["properties"]["parameters"]["listDataDiskUrl"]["value"].asString(),
            "https://acct.blob.core.windows.net/vhds/d0.vhd,xxx");
  EXPECT_EQ(Deployments("GET").size(), 2u);
  const std::string nic =
      "/resourceGroups/rg/providers/Microsoft.Network/networkInterfaces/clone1VMNic";
  EXPECT_FALSE(stand_in().Vm("rg", "clone1").empty());
  EXPECT_FALSE(stand_in().NetworkResource(nic).empty());

  // Deletion must also remove the network interface, which is found by the VM's name plus "VMNic".
  auto d = Params<Api::DeleteClonedVMParams>();
  d.resource_group_name = "rg";
  d.vm_name = "clone1";
  d.delete_private_ip = true;
  EXPECT_EQ(Run(std::make_shared<DeleteClonedVMOp>(std::move(d))).type(), ErrorProto::kNoError);
  EXPECT_TRUE(stand_in().Vm("rg", "clone1").empty());
  EXPECT_TRUE(stand_in().NetworkResource(nic).empty());
}

TEST_F(ClonedVmTest, DeploymentAnswers) {
  // Too many disks for the size: nothing sent.
  auto p = Base("a1");
  p.vm_size = "Standard_A1";
  p.list_data_disk_url = {"u1", "u2", "u3"};
  // Four slots would hold the three disks, so the refusal comes from the VM size and not from the
  // slot count.
  p.max_no_of_data_disks_supported = 4;
  auto e = Run(std::make_shared<CreateClonedVMOp>(std::move(p)));
  EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest);
  EXPECT_EQ(e.error_detail(), "VM type: Standard_A1 does not support 3 data disks.");
  EXPECT_TRUE(Deployments("PUT").empty());

  // Makes a deployment PUT in group rg answer with the given status and body, whatever the VM is
  // called. A fault is used up by one PUT: clone5 below adds none and gets as far as its
  // deployment state.
  auto fault = [&](int status, const std::string& body) {
    testing::AzureStandIn::Fault f;
    f.method = "PUT";
    f.path_prefix = "/subscriptions/" + Sub() + "/resourcegroups/rg/providers/"
                    "microsoft.resources/deployments/";
    f.status = status;
    f.body = body;
    stand_in().AddFault(f);
  };
  // 409: the deployment exists; its status is followed.
  ASSERT_EQ(Run(std::make_shared<CreateClonedVMOp>(Base("clone2"))).type(), ErrorProto::kNoError);
  // Taken after clone2 was really deployed, so that the conflict has a finished deployment to
  // follow. The second run then needs exactly one more GET.
  const size_t gets = Deployments("GET").size();
  fault(409, R"({"error":{"code":"Conflict","message":"exists"}})");
  e = Run(std::make_shared<CreateClonedVMOp>(Base("clone2")));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(Deployments("GET").size(), gets + 1);

  // The same 409 but another error code: there is no deployment to follow, so the run fails with
  // the service's own message.
  fault(409, R"({"error":{"code":"DeploymentQuotaExceeded","message":"Too many deployments."}})");
  e = Run(std::make_shared<CreateClonedVMOp>(Base("clone3")));
  EXPECT_EQ(e.type(), ErrorProto::kAlreadyExists);
  EXPECT_EQ(e.error_detail(), "Too many deployments.");

  // The creation is accepted, but the reply does not say where to follow it, so the operation
  // fails instead of assuming success.
  fault(201, "{}");
  e = Run(std::make_shared<CreateClonedVMOp>(Base("clone4")));
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(), "Unable to find Azure-Asyncoperation in the response.");

  // Canceled and Failed both end the run, with different texts. The checks match just the fixed
  // start, because the rest comes from the deployment's answer.
  stand_in().SetDeploymentStates({"Canceled"});
  e = Run(std::make_shared<CreateClonedVMOp>(Base("clone5")));
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_NE(e.error_detail().find("Create VM canceled: "), std::string::npos) << e;

  stand_in().SetDeploymentStates({"Failed"});
  e = Run(std::make_shared<CreateClonedVMOp>(Base("clone6")));
  EXPECT_NE(e.error_detail().find("Create VM failed: "), std::string::npos) << e;

  // The deployment stays in Running, so the check limit has to end the run. With a limit of 2 it
  // gives up when the count passes the limit, hence "3 times".
  FLAGS_kavix_cloud_azure_max_status_check_requests = 2;
  stand_in().SetDeploymentStates({"Running"});
  auto op = std::make_shared<CreateClonedVMOp>(Base("clone7"));
  e = Run(op);
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(e.error_detail(), "VM creation stuck, checked status 3 times");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
