// Reading one VM with its disks and network interfaces against the
// stand-in: the order of the requests, VHD and managed disks, malformed ids.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/compute_ops_testing.h"
#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Api = AzureConnectorInterface;

constexpr char kDiskPrefix[] =
    "/subscriptions/s/resourceGroups/rg2/providers/Microsoft.Compute/disks/";

// The group is an argument because an interface need not share its VM's group: the tests read a VM
// in rg1 with an interface in rg3.
std::string NicId(const std::string& rg, const std::string& name) {
  return "/subscriptions/s/resourceGroups/" + rg +
         "/providers/Microsoft.Network/networkInterfaces/" + name;
}

// `os` and `data`: the disks' JSON members past their name.
std::string Vm(const std::string& os, const std::vector<std::string>& data,
               const std::vector<std::string>& nic_ids) {
  std::string disks, nics;
  for (size_t i = 0; i < data.size(); ++i) {
    // The index gives both the lun and the name, so the second data disk is lun 1, "d1". A comma
    // is written before data[i], so an empty entry would make the JSON invalid.
    disks += std::string(i ? "," : "") + "{\"lun\":" + std::to_string(i) + ",\"name\":\"d" +
             std::to_string(i) + "\",\"caching\":\"None\"," + data[i] + "}";
  }
  for (const auto& id : nic_ids) {
    nics += std::string(nics.empty() ? "" : ",") + "{\"id\":\"" + id + "\"}";
  }
  // An empty os adds no comma and leaves an OS disk with neither a managedDisk nor a vhd member,
  // which one of the failure cases relies on.
  return "{\"name\":\"vm1\",\"properties\":{\"storageProfile\":{\"osDisk\":{\"name\":\"os\","
         "\"osType\":\"Linux\",\"caching\":\"ReadWrite\"" +
         (os.empty() ? "" : "," + os) + "},\"dataDisks\":[" + disks +
         "]},\"networkProfile\":{\"networkInterfaces\":[" + nics + "]}}}";
}

// Gives a bare JSON member without outer braces, for Vm() to splice into a disk. The id is not
// escaped, so it must not contain quotes.
std::string Managed(const std::string& id) { return "\"managedDisk\":{\"id\":\"" + id + "\"}"; }
std::string Vhd(const std::string& uri) { return "\"vhd\":{\"uri\":\"" + uri + "\"}"; }

class VmInspectionTest : public testing::ComputeOpsTest {
 protected:
  // Returns the operation whatever its outcome, so the caller has to check error() itself. The
  // context is passed on to Params(); the Azure Stack test is the one that supplies its own.
  std::shared_ptr<GetVMInfoOp> Inspect(const std::string& name = "vm1",
                                       std::shared_ptr<ConnectorContext> context = nullptr) {
    auto p = Params<Api::GetVMInfoParams>(std::move(context));
    p.resource_group_name = "rg1";
    p.vm_name = name;
    auto op = std::make_shared<GetVMInfoOp>(std::move(p));
    Run(op);
    return op;
  }

  // Paths of the GETs after the login, in order.
  std::vector<std::string> Gets() {
    std::vector<std::string> out;
    for (const auto& r : env_.stand_in().Log()) {
      // Cutting at the question mark drops the API version, so tests can compare the ends of
      // paths. Without a query find() returns npos and substr() keeps the whole target.
      if (r.method == "GET") out.push_back(r.target.substr(0, r.target.find('?')));
    }
    return out;
  }

  int ProgressCount(const std::string& line) {
    int n = 0;
    // Only whole lines match, so an expected count of 1 also rules out a repeated report.
    for (const auto& p : progress()) n += p == line;
    return n;
  }

  void PutNic(const std::string& rg, const std::string& name) {
    env_.stand_in().PutNetworkResource(
        "/resourceGroups/" + rg + "/providers/Microsoft.Network/networkInterfaces/" + name,
        "{\"name\":\"" + name + "\",\"properties\":{\"ipConfigurations\":[]}}");
  }
};

TEST_F(VmInspectionTest, ManagedDisksInOrderThenInterfaces) {
  auto& s = env_.stand_in();
  // The disks sit in rg2 while the VM is read from rg1, so the operation has to take the group
  // from each disk id.
  for (const char* d : {"os1", "dd1", "dd2"}) {
    s.PutComputeResource(Path("disks", d, "rg2"), R"({"properties":{"diskSizeGB":8}})");
  }
  PutNic("rg3", "nic1");
  // The id of dd2 spells "resourcegroups" in lower case and must be accepted like the others.
  s.PutComputeResource(Path("virtualMachines", "vm1"),
                       Vm(Managed(std::string(kDiskPrefix) + "os1"),
                          {Managed(std::string(kDiskPrefix) + "dd1"),
                           Managed("/subscriptions/s/resourcegroups/rg2/providers/"
                                   "Microsoft.Compute/disks/dd2")},
                          {NicId("rg3", "nic1")}));
  s.ClearLog();
  auto op = Inspect();
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  const auto gets = Gets();
  // One VM, three disks and one interface make five requests.
  ASSERT_EQ(gets.size(), 5u);
  EXPECT_TRUE(gets[0].ends_with("/virtualMachines/vm1")) << gets[0];
  EXPECT_TRUE(gets[1].ends_with("/disks/os1")) << gets[1];
  EXPECT_TRUE(gets[2].ends_with("/disks/dd1")) << gets[2];
  EXPECT_TRUE(gets[3].ends_with("/disks/dd2")) << gets[3];
  EXPECT_TRUE(gets[4].ends_with("/resourceGroups/rg3/providers/Microsoft.Network/"
                                "networkInterfaces/nic1"))
      << gets[4];
  const VMInfo& vm = *op->result();
  // The OS disk comes first and the data disks follow in the VM's order. Index 2 is therefore dd2,
  // whose lun is 1 because Vm() counts data disks from 0.
  ASSERT_EQ(vm.disk_info_vec_size(), 3);
  EXPECT_TRUE(vm.disk_info_vec(0).is_bootable());
  EXPECT_EQ(vm.disk_info_vec(0).os_type(), "Linux");
  EXPECT_EQ(vm.disk_info_vec(2).lun(), 1);
  EXPECT_FALSE(vm.disk_info_vec(2).is_bootable());
  for (const auto& d : vm.disk_info_vec()) EXPECT_TRUE(d.has_managed_disk_info());
  ASSERT_EQ(vm.properties().network_interfaces_size(), 1);
  EXPECT_EQ(vm.properties().network_interfaces(0).name(), "nic1");
  EXPECT_EQ(ProgressCount("Fetched info for VM: vm1"), 1);
}

TEST_F(VmInspectionTest, VhdDisksNeedNoRequest) {
  auto& s = env_.stand_in();
  s.PutComputeResource(
      Path("virtualMachines", "vm1"),
      Vm(Vhd("https://acct1.blob.core.windows.net/vhds/os.vhd"),
         {Vhd("https://acct2.blob.core.windows.net/data/d0.vhd/extra")}, {}));
  s.ClearLog();
  auto op = Inspect();
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  EXPECT_EQ(Gets().size(), 1u);
  const VMInfo& vm = *op->result();
  ASSERT_EQ(vm.disk_info_vec_size(), 2);
  EXPECT_EQ(vm.disk_info_vec(0).blob_info().storage_account(), "acct1");
  EXPECT_EQ(vm.disk_info_vec(0).blob_info().storage_container(), "vhds");
  EXPECT_EQ(vm.disk_info_vec(0).blob_info().blob_name(), "os.vhd");
  EXPECT_EQ(vm.disk_info_vec(1).blob_info().storage_account(), "acct2");
  // The URI goes on with "/extra" after the blob name; that last piece is dropped.
  EXPECT_EQ(vm.disk_info_vec(1).blob_info().blob_name(), "d0.vhd");
  EXPECT_FALSE(vm.disk_info_vec(1).blob_info().has_azure_stack_region());

  // A short URI fills what it has.
  s.PutComputeResource(Path("virtualMachines", "vm1"), Vm(Vhd("https://acct3"), {}, {}));
  op = Inspect();
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  // The host "acct3" has no dots, so all of it is the account. The blob name stays unset, which
  // has_blob_name() can tell from an empty one.
  EXPECT_EQ(op->result()->disk_info_vec(0).blob_info().storage_account(), "acct3");
  EXPECT_FALSE(op->result()->disk_info_vec(0).blob_info().has_blob_name());
}

TEST_F(VmInspectionTest, AzureStackVhdsNameTheirHub) {
  const auto stack = Login(kAzureStackCommercial);
  const std::string host = "stackacct.blob." + env_.stand_in().options().stack_region + "." +
                           env_.stand_in().options().stack_domain;
  env_.stand_in().PutComputeResource(
      Path("virtualMachines", "vm1"),
      Vm(Vhd("https://" + host + "/vhds/os.vhd"), {Vhd("https://" + host + "/data/d0.vhd")}, {}));
  auto op = Inspect("vm1", stack);
  ASSERT_EQ(op->error(), ErrorProto::kNoError) << op->error_detail();
  ASSERT_EQ(op->result()->disk_info_vec_size(), 2);
  for (const auto& disk : op->result()->disk_info_vec()) {
    EXPECT_EQ(disk.blob_info().storage_account(), "stackacct");
    EXPECT_EQ(disk.blob_info().azure_stack_region(), env_.stand_in().options().stack_region);
    EXPECT_EQ(disk.blob_info().azure_stack_hub_domain_name(),
              env_.stand_in().options().stack_domain);
  }
  EXPECT_EQ(op->result()->disk_info_vec(1).blob_info().storage_container(), "data");
}

TEST_F(VmInspectionTest, MissingVmAndFailures) {
  env_.stand_in().ClearLog();
  auto op = Inspect("none");
  EXPECT_EQ(op->error(), ErrorProto::kNonExistent);
  // The result object exists even when the VM does not, so it can be read without a null check.
  EXPECT_EQ(op->result()->disk_info_vec_size(), 0);
  EXPECT_EQ(Gets().size(), 1u);
  // The line is reported although the VM was not found: it marks the end of the request, not its
  // success.
  EXPECT_EQ(ProgressCount("Fetched info for VM: none"), 1);

  // Malformed ids end with kInvalidRequest, never a read past their pieces.
  struct Case {
    std::string os;
    std::vector<std::string> nics;
    std::string detail;
  };
  // In order: an id that stops before the disk name, one with "Disks" for "disks", one with a
  // piece after the name, an OS disk that has no id at all, and an interface id that is too short.
  // Case is ignored in the group segment, as dd2 showed, but not in "disks". The last case uses a
  // valid VHD so that the error can only come from the interface.
  const std::vector<Case> cases = {
      {Managed("/subscriptions/s/resourceGroups/rg2/providers/Microsoft.Compute/disks"), {},
       "Received invalid disk id: "},
      {Managed("/subscriptions/s/resourceGroups/rg2/providers/Microsoft.Compute/Disks/os1"), {},
       "Received invalid disk id: "},
      {Managed(std::string(kDiskPrefix) + "os1/more"), {}, "Received invalid disk id: "},
      {"", {}, "Received invalid disk id:   while fetching VM info."},
      {Vhd("https://acct1.blob.core.windows.net/vhds/os.vhd"), {"/subscriptions/s/nic"},
       "Received invalid network interface id: /subscriptions/s/nic  while"},
  };
  auto& s = env_.stand_in();
  for (const auto& c : cases) {
    // Storing at the same path replaces the VM of the case before.
    s.PutComputeResource(Path("virtualMachines", "vm1"), Vm(c.os, {}, c.nics));
    op = Inspect();
    EXPECT_EQ(op->error(), ErrorProto::kInvalidRequest) << c.detail;
    EXPECT_NE(op->error_detail().find(c.detail), std::string::npos) << op->error_detail();
  }

  // A failing interface: its type, named in the detail; the disks stay.
  s.PutComputeResource(Path("virtualMachines", "vm1"),
                       Vm(Vhd("https://acct1.blob.core.windows.net/vhds/os.vhd"), {},
                          {NicId("rg3", "gone")}));
  op = Inspect();
  EXPECT_EQ(op->error(), ErrorProto::kNonExistent);
  EXPECT_EQ(op->error_detail(), "Failed to get network interface info with error: kNonExistent");
  // The disks are filled in before the interfaces are read, so a late failure still leaves them in
  // the result.
  EXPECT_EQ(op->result()->disk_info_vec(0).blob_info().storage_account(), "acct1");

  // A failing managed disk.
  s.PutComputeResource(Path("virtualMachines", "vm1"),
                       Vm(Managed(std::string(kDiskPrefix) + "nodisk"), {}, {}));
  op = Inspect();
  EXPECT_EQ(op->error(), ErrorProto::kNonExistent);
  EXPECT_EQ(op->error_detail(), "Failed to get disk info with error: kNonExistent");

  // A body that is no VM.
  testing::AzureStandIn::Fault garbage;
  garbage.method = "GET";
  // A status of 200 makes the request itself succeed, so the error has to come from parsing. The
  // single GET counted below shows that a bad body is not asked for again.
  garbage.status = 200;
  garbage.body = "not json";
  s.AddFault(garbage);
  s.ClearLog();
  op = Inspect();
  EXPECT_EQ(op->error(), ErrorProto::kCloudInternalError);
  EXPECT_EQ(Gets().size(), 1u);
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
