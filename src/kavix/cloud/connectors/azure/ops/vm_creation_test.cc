// VM creation against the stand-in: found and missing VMs, the PUT body per
// case, network interfaces, the provisioning poll and the admin password.

#include <regex>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/cloud/connectors/azure/ops/create_vm_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_testing.h"
#include "open_util/base/log_capture_testing.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Api = AzureConnectorInterface;

class VmCreationTest : public NetworkOpTest {
 protected:
  // Describes a Linux VM that attaches an existing VHD as its OS disk. The data disk and interface
  // lists are created empty, not left null, so that tests can push_back into them at once.
  Api::CreateVMParams Base(const std::string& name = "vm1") {
    auto p = Params<Api::CreateVMParams>();
    p.resource_group_name = "rg";
    p.location = "westus";
    p.os_type = "Linux";
    p.vm_name = name;
    p.vm_size = "Standard_DS2_v2";
    p.os_disk = std::make_shared<Api::CreateVMDiskParams>();
    p.os_disk->name = "osdisk";
    p.os_disk->caching = "ReadWrite";
    p.os_disk->vhd_uri = "https://acct.blob.core.windows.net/vhds/os.vhd";
    p.data_disks = std::make_shared<std::vector<Api::CreateVMDiskParams>>();
    p.network_interfaces = std::make_shared<std::vector<Api::CreateNetworkInterfaceParams>>();
    return p;
  }

  static Api::CreateNetworkInterfaceParams Nic(const std::string& name, bool primary) {
    Api::CreateNetworkInterfaceParams nic;
    nic.resource_group_name = "rg";
    nic.location = "westus";
    nic.name = name;
    nic.primary = primary;
    // The inner vector is spelled out because make_shared forwards its arguments and cannot deduce
    // a nested brace list.
    nic.ip_configurations = std::make_shared<std::vector<Api::IpConfiguration>>(
        std::vector<Api::IpConfiguration>{{"c1", "vnet", "sub", "vrg", "", true}});
    return nic;
  }

  std::pair<base::Error, std::shared_ptr<CreateVMOp>> Create(Api::CreateVMParams p) {
    // The operation takes over the parameters, so a caller has to build them again before a second
    // Create().
    auto op = std::make_shared<CreateVMOp>(std::move(p));
    auto e = Run(op);
    // The operation goes back with the error because the created VM is read from its result()
    // after the run.
    return {e, op};
  }

  std::vector<testing::AzureStandIn::NetworkCall> VmCalls(const std::string& method) {
    std::vector<testing::AzureStandIn::NetworkCall> out;
    for (auto& c : stand_in().VmCalls()) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }

  int NicPuts() {
    int n = 0;
    for (const auto& r : stand_in().Log()) {
      // The comparison adds 1 or 0. Checking the method keeps GETs on the same interface path out
      // of the count.
      n += r.method == "PUT" && r.target.find("/networkInterfaces/") != std::string::npos;
    }
    return n;
  }
};

TEST_F(VmCreationTest, AnExistingVmIsTheResult) {
  stand_in().PutVm("rg", "vm1", R"({"name":"vm1","location":"westus","properties":{
      "storageProfile":{"osDisk":{"vhd":{"uri":"https://a.blob.core.windows.net/c/o.vhd"}}}}})");
  auto p = Base();
  // An interface is requested although the VM exists. The zero from NicPuts() shows that the early
  // result skips interface work as well as the VM PUT.
  p.network_interfaces->push_back(Nic("vm1-nic", true));
  p.power_off = true;
  auto [e, op] = Create(std::move(p));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(op->result()->name(), "vm1");
  EXPECT_TRUE(VmCalls("PUT").empty());
  EXPECT_EQ(NicPuts(), 0);
  // Still deallocated when asked.
  ASSERT_EQ(stand_in().LifecycleCalls().size(), 1u);
  // Deallocation goes out with API version 2017-03-30, while the creating PUT uses 2020-12-01, so
  // the two versions must be kept apart.
  EXPECT_NE(stand_in().LifecycleCalls()[0].target.find("/deallocate?api-version=2017-03-30"),
            std::string::npos);
  EXPECT_EQ(stand_in().VmPowerState("rg", "vm1"), "deallocated");
}

TEST_F(VmCreationTest, ImageVmWithInterfacesAndDataDisks) {
  gflags::FlagSaver saver;
  // Raised before the run so that the request body is logged; otherwise the search for the
  // password would have nothing to look through.
  SetVerboseLogLevelForTesting(2);
  LogCapture log;
  // A fixed password makes the PUT body predictable and gives the log check an exact string to
  // look for.
  FLAGS_kavix_cloud_azure_convertor_vm_admin_password = "Pw-0f-the-converter!";
  stand_in().SetVmProvisioningStates({"Creating", "Updating", "Succeeded"});
  auto p = Base();
  p.from_image = true;
  p.plan = std::make_shared<Plan>();
  p.plan->set_name("7.5");
  p.plan->set_publisher("OpenLogic");
  p.plan->set_product("CentOS");
  // The same key is given twice. The expected body holds only the later value, "a":"2".
  p.tags = {std::make_shared<std::pair<std::string, std::string>>("a", "1"),
            std::make_shared<std::pair<std::string, std::string>>("a", "2")};
  p.zones = {"1"};
  // Without a URI and with an account type, the OS disk is written as managedDisk instead of vhd.
  p.os_disk->vhd_uri.clear();
  p.os_disk->storage_account_type = "Premium_LRS";
  Api::CreateVMDiskParams vhd;
  vhd.name = "d0";
  vhd.lun = 0;
  vhd.disk_size_gb = 1023;
  vhd.caching = "None";
  vhd.vhd_uri = "https://acct.blob.core.windows.net/vhds/d0.vhd";
  // Name, caching and size stay unset. The expected body leaves out the name and caching but still
  // writes diskSizeGB as 0 and storageAccountType as an empty string.
  Api::CreateVMDiskParams managed;
  managed.lun = 1;
  managed.managed_disk_id =
      "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Compute/disks/m";
  p.data_disks->push_back(vhd);
  p.data_disks->push_back(managed);
  p.network_interfaces->push_back(Nic("vm1-nic", true));
  p.network_interfaces->push_back(Nic("vm1-nic2", false));
  auto [e, op] = Create(std::move(p));
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  EXPECT_EQ(op->result()->properties().provisioning_state(), "Succeeded");
  const auto puts = VmCalls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_NE(puts[0].target.find("/resourceGroups/rg/providers/Microsoft.Compute/virtualMachines/"
                                "vm1?api-version=2020-12-01"),
            std::string::npos)
      << puts[0].target;
  const std::string nic_id = "/subscriptions/" + Sub() +
                             "/resourceGroups/rg/providers/Microsoft.Network/networkInterfaces/";
  // Compared as one exact string, so the order of the members counts as well as their values. For
  // an image VM the plan feeds the image reference: name 7.5 becomes the sku, product CentOS the
  // offer, and the version is "latest". No separate plan member is written.
  EXPECT_EQ(puts[0].body,
            "{\"location\":\"westus\",\"properties\":{\"hardwareProfile\":{\"vmSize\":"
            "\"Standard_DS2_v2\"},\"storageProfile\":{\"imageReference\":{\"sku\":\"7.5\","
            "\"publisher\":\"OpenLogic\",\"version\":\"latest\",\"offer\":\"CentOS\"},"
            "\"osDisk\":{\"osType\":\"Linux\",\"caching\":\"ReadWrite\",\"createOption\":"
            "\"FromImage\",\"name\":\"osdisk\",\"managedDisk\":{\"storageAccountType\":"
            "\"Premium_LRS\",\"id\":\"\"}},\"dataDisks\":[{\"caching\":\"None\",\"createOption\":"
            "\"Attach\",\"name\":\"d0\",\"diskSizeGB\":1023,\"lun\":0,\"vhd\":{\"uri\":"
            "\"https://acct.blob.core.windows.net/vhds/d0.vhd\"}},{\"createOption\":\"Attach\","
            "\"diskSizeGB\":0,\"lun\":1,\"managedDisk\":{\"storageAccountType\":\"\",\"id\":"
            "\"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Compute/disks/m\"}}]},"
            "\"osProfile\":{\"adminUsername\":\"azureuser\",\"adminPassword\":"
            "\"Pw-0f-the-converter!\",\"computerName\":\"vm1\"},\"networkProfile\":{"
            "\"networkInterfaces\":[{\"id\":\"" + nic_id + "vm1-nic\",\"properties\":{"
            "\"primary\":true}},{\"id\":\"" + nic_id + "vm1-nic2\",\"properties\":{"
            "\"primary\":false}}]}},\"tags\":{\"a\":\"2\"},\"name\":\"vm1\",\"zones\":[\"1\"]}");
  EXPECT_EQ(NicPuts(), 2);
  // Three polls: Creating, Updating, Succeeded.
  int status_gets = 0;
  // Only GETs with the API version of the PUT count as polls; a VM read under another version is
  // left out.
  for (const auto& c : VmCalls("GET")) {
    status_gets += c.target.find("api-version=2020-12-01") != std::string::npos;
  }
  EXPECT_EQ(status_gets, 3);
  EXPECT_EQ(log.text().find("Pw-0f-the-converter!"), std::string::npos);
  // Finding the request line proves that the log was captured, so the missing password is not just
  // the result of an empty log.
  EXPECT_NE(log.text().find("Sending create VM request for VM: vm1 json: "), std::string::npos);
  EXPECT_TRUE(stand_in().LifecycleCalls().empty());
}

TEST_F(VmCreationTest, AttachedDiskWithAPlanAndNoInterfaces) {
  auto p = Base();
  // from_image stays unset here, so the plan becomes a member of its own and the body has neither
  // an imageReference nor an osProfile.
  p.plan = std::make_shared<Plan>();
  p.plan->set_name("n");
  p.plan->set_publisher("pub");
  p.plan->set_promotion_code("promo");
  p.license_type = "Windows_Server";
  p.availability_set_id = "/subscriptions/s/as";
  auto [e, op] = Create(std::move(p));
  ASSERT_EQ(e.type(), ErrorProto::kNoError) << e;
  const auto puts = VmCalls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The empty lists are treated differently: dataDisks is left out, while networkProfile stays as
  // an empty object.
  EXPECT_EQ(puts[0].body,
            "{\"location\":\"westus\",\"properties\":{\"hardwareProfile\":{\"vmSize\":"
            "\"Standard_DS2_v2\"},\"storageProfile\":{\"osDisk\":{\"osType\":\"Linux\","
            "\"caching\":\"ReadWrite\",\"createOption\":\"Attach\",\"name\":\"osdisk\",\"vhd\":{"
            "\"uri\":\"https://acct.blob.core.windows.net/vhds/os.vhd\"}}},\"networkProfile\":{},"
            "\"licenseType\":\"Windows_Server\",\"availabilitySet\":{\"id\":"
            "\"/subscriptions/s/as\"}},"
            "\"name\":\"vm1\",\"plan\":{\"name\":\"n\",\"publisher\":\"pub\",\"promotionCode\":"
            "\"promo\"}}");
}

TEST_F(VmCreationTest, ExistingInterfaces) {
  stand_in().PutNetworkResource(
      "/resourceGroups/rg/providers/Microsoft.Network/networkInterfaces/vm1-nic",
      "{\"name\":\"vm1-nic\",\"properties\":{}}");
  auto p = Base();
  p.network_interfaces->push_back(Nic("vm1-nic", true));
  // With this set, an interface that is already there ends the creation before the first PUT. The
  // second half of the test leaves it at its default and the same interface is updated.
  p.fail_if_nic_exists = true;
  auto [e, op] = Create(std::move(p));
  EXPECT_EQ(e.type(), ErrorProto::kAlreadyExists);
  EXPECT_NE(e.ToString().find("Network Interface already exists: vm1-nic"), std::string::npos);
  EXPECT_TRUE(VmCalls("PUT").empty());
  EXPECT_EQ(NicPuts(), 0);

  // The first Create() moved from p, so it is built afresh.
  p = Base();
  p.network_interfaces->push_back(Nic("vm1-nic", true));
  std::tie(e, op) = Create(std::move(p));
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e;
  // The log still covers the first run, which sent no interface PUT, so the 1 belongs to this run
  // alone.
  EXPECT_EQ(NicPuts(), 1);  // updated
  EXPECT_EQ(VmCalls("PUT").size(), 1u);
}

TEST_F(VmCreationTest, ProvisioningOutcomes) {
  gflags::FlagSaver saver;
  struct Case {
    std::vector<std::string> states;
    int type;
    std::string detail;
  };
  // The first case fails on its first poll. The second passes through a known state into one the
  // operation does not recognise, which must end the wait instead of being polled on.
  const std::vector<Case> cases = {
      {{"Failed"}, ErrorProto::kCloudInternalError, "VM creation failed for VM name: vm0"},
      {{"Creating", "Sleeping"}, ErrorProto::kCloudInternalError,
       "Unknown status for VM creation for VM name: vm1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    stand_in().SetVmProvisioningStates(cases[i].states);
    // Each case gets its own name, vm0 and vm1, because a VM left by an earlier case would be
    // found and returned as the result.
    auto [e, op] = Create(Base("vm" + std::to_string(i)));
    EXPECT_EQ(e.type(), cases[i].type) << cases[i].detail;
    EXPECT_NE(e.ToString().find(cases[i].detail), std::string::npos) << e;
  }
  // A VM that stays "Creating" fails at the deadline.
  FLAGS_kavix_cloud_azure_create_vm_status_deadline_secs = 180;  // 180 ms scaled
  // The only state in the list is answered again at each poll, so nothing but the deadline can end
  // the wait.
  stand_in().SetVmProvisioningStates({"Creating"});
  auto [e, op] = Create(Base("slow"));
  EXPECT_EQ(e.type(), ErrorProto::kTimeout) << e;
  // The message gives the configured 180 seconds, not the shorter scaled time the test really
  // waits.
  EXPECT_NE(e.ToString().find("VM slow still Creating after 180 seconds"), std::string::npos)
      << e;
}

TEST(CreateVMOpPasswordTest, GeneratedPasswordsFollowTheTables) {
  gflags::FlagSaver saver;
  FLAGS_kavix_cloud_azure_convertor_vm_admin_password = "";
  // Four leading characters of fixed kinds and eight from the joint set make 12. regex_match needs
  // the whole string to fit, so a longer or shorter password fails too.
  const std::regex form(
      "[A-Z][a-z][!@#$%&][0-9][0-9!@#$%&A-Za-z]{8}");
  std::string last;
  for (int i = 0; i < 200; ++i) {
    const std::string pw = CreateVMOp::GetAdminPassword();
    EXPECT_TRUE(std::regex_match(pw, form)) << pw;
    // Compares each password only with the one before it.
    EXPECT_NE(pw, last);
    last = pw;
  }
  FLAGS_kavix_cloud_azure_convertor_vm_admin_password = "given";
  // A password given by flag is returned as it stands; "given" would not fit the form required of
  // generated ones.
  EXPECT_EQ(CreateVMOp::GetAdminPassword(), "given");
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
