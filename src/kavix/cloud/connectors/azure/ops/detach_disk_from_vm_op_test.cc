// Reading a VM with its disks, and detaching a VHD from it, against the
// stand-in.

#include "kavix/cloud/connectors/azure/ops/detach_disk_from_vm_op.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/azure/ops/compute_ops_testing.h"
#include "kavix/cloud/connectors/azure/ops/get_vm_info_op.h"

namespace velantra::kavix::cloud::azure {
namespace {

using base::ErrorProto;
using Api = AzureConnectorInterface;

constexpr char kBlob[] = "https://acct.blob.core.windows.net/vhds/conv.vhd";

std::string DataDisk(int lun, const std::string& uri) {
  return R"({"lun":)" + std::to_string(lun) + R"(,"name":"d)" + std::to_string(lun) +
         R"(","createOption":"Attach","caching":"None","diskSizeGB":1023,"vhd":{"uri":")" + uri +
         R"("}})";
}

// A VM as Azure returns it, with members the schema does not model.
std::string Vm(const std::vector<std::string>& data_disks) {
  std::string disks;
  for (const auto& d : data_disks) disks += (disks.empty() ? "" : ",") + d;
  return R"({"location":"westus2","properties":{"vmId":"v1","hardwareProfile":{"vmSize":"S"},)"
         R"("osProfile":{"computerName":"conv","adminUsername":"azureuser"},)"
         R"("diagnosticsProfile":{"bootDiagnostics":{"enabled":true}},)"
         R"("storageProfile":{"osDisk":{"name":"os","osType":"Linux","createOption":"FromImage",)"
         R"("managedDisk":{"id":"/subscriptions/s/resourceGroups/RG2/providers/Microsoft.Compute/disks/os1"}},)"
         R"("dataDisks":[)" + disks + "]}}}";
}

class DetachDiskTest : public testing::ComputeOpsTest {
 protected:
  int Detach(const std::string& vm, const std::string& blob, int64_t usecs_per_request = 0) {
    DetachDiskFromVMOp::Params p;
    auto base = usecs_per_request > 0 ? ParamsOnRequestTime<Api::BaseParams>(usecs_per_request)
                                      : Params<Api::BaseParams>();
    p.context = base.op_context;
    p.connector_context = base.connector_context;
    p.progress_reporter = base.progress_reporter;
    p.resource_group_name = "rg1";
    p.vm_name = vm;
    p.blob_uri = blob;
    last_ = std::make_shared<DetachDiskFromVMOp>(std::move(p));
    return Run(last_);
  }
  std::shared_ptr<DetachDiskFromVMOp> last_;

  Json::Value Stored(const std::string& vm) {
    Json::Value out;
    Json::Reader().parse(env_.stand_in().ComputeResource(Path("virtualMachines", vm)), out);
    return out;
  }
};

TEST_F(DetachDiskTest, VMInfoCarriesManagedDiskDetails) {
  auto& s = env_.stand_in();
  s.PutComputeResource(Path("virtualMachines", "vm1"), Vm({DataDisk(3, kBlob)}));
  s.PutComputeResource(Path("disks", "os1", "rg2"), R"({"properties":{"diskSizeGB":30}})");
  auto p = Params<Api::GetVMInfoParams>();
  p.resource_group_name = "rg1";
  p.vm_name = "vm1";
  auto op = std::make_shared<GetVMInfoOp>(std::move(p));
  ASSERT_EQ(Run(op), ErrorProto::kNoError) << op->error_detail();
  const auto& vm = *op->result();
  ASSERT_EQ(vm.disk_info_vec_size(), 2);
  EXPECT_TRUE(vm.disk_info_vec(0).is_bootable());
  EXPECT_EQ(vm.disk_info_vec(0).managed_disk_info().properties().disk_size_bytes(),
            int64_t{30} << 30);
  EXPECT_EQ(vm.disk_info_vec(1).lun(), 3);
  EXPECT_NE(Calls("GET")[0].target.find("/virtualMachines/vm1?api-version=2017-12-01"),
            std::string::npos);

  auto missing = Params<Api::GetVMInfoParams>();
  missing.resource_group_name = "rg1";
  missing.vm_name = "none";
  EXPECT_EQ(Run(std::make_shared<GetVMInfoOp>(std::move(missing))), ErrorProto::kNonExistent);
}

TEST_F(DetachDiskTest, WriteBackKeepsEveryOtherMember) {
  auto& s = env_.stand_in();
  s.PutComputeResource(Path("disks", "os1", "rg2"), "{}");
  s.PutComputeResource(Path("virtualMachines", "only"), Vm({DataDisk(0, kBlob)}));
  ASSERT_EQ(Detach("only", kBlob), ErrorProto::kNoError);
  const auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_NE(puts[0].target.find("/virtualMachines/only?api-version=2018-06-01"),
            std::string::npos);
  EXPECT_NE(puts[0].body.find(R"("dataDisks":[])"), std::string::npos) << puts[0].body;
  Json::Value vm = Stored("only");
  EXPECT_EQ(vm["properties"]["osProfile"]["computerName"].asString(), "conv");
  EXPECT_TRUE(vm["properties"]["diagnosticsProfile"]["bootDiagnostics"]["enabled"].asBool());
  EXPECT_EQ(vm["properties"]["storageProfile"]["osDisk"]["createOption"].asString(), "FromImage");

  s.PutComputeResource(Path("virtualMachines", "three"),
                       Vm({DataDisk(0, "https://a/x.vhd"), DataDisk(1, kBlob),
                           DataDisk(2, "https://a/y.vhd")}));
  ASSERT_EQ(Detach("three", kBlob), ErrorProto::kNoError);
  const Json::Value three = Stored("three");
  const Json::Value& disks = three["properties"]["storageProfile"]["dataDisks"];
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0]["lun"].asInt(), 0);  // a number, as read
  EXPECT_TRUE(disks[0]["lun"].isInt());
  EXPECT_EQ(disks[1]["vhd"]["uri"].asString(), "https://a/y.vhd");
  EXPECT_EQ(disks[1]["createOption"].asString(), "Attach");
}

TEST_F(DetachDiskTest, NothingSentForABlobNotAttached) {
  auto& s = env_.stand_in();
  s.PutComputeResource(Path("disks", "os1", "rg2"), "{}");
  s.PutComputeResource(Path("virtualMachines", "vm1"), Vm({DataDisk(0, "https://a/x.vhd")}));
  EXPECT_EQ(Detach("vm1", kBlob), ErrorProto::kNoError);
  EXPECT_TRUE(Calls("PUT").empty());
  EXPECT_EQ(Detach("absent", kBlob), ErrorProto::kNonExistent);
}

TEST_F(DetachDiskTest, StatusPolledUntilFinal) {
  auto& s = env_.stand_in();
  s.PutComputeResource(Path("disks", "os1", "rg2"), "{}");
  const struct {
    std::string vm;
    std::vector<std::string> states;  // GET of the read, PUT, then status GETs
    ErrorProto::Type error;
    size_t status_gets;
  } cases[] = {
      {"ok", {"Succeeded", "Updating", "Updating", "Updating", "Succeeded"}, ErrorProto::kNoError,
       3},
      {"failed", {"Succeeded", "Updating", "Failed"}, ErrorProto::kCloudInternalError, 1},
      {"odd", {"Succeeded", "Updating", "Deleting"}, ErrorProto::kCloudInternalError, 1},
  };
  for (const auto& c : cases) {
    s.PutComputeResource(Path("virtualMachines", c.vm), Vm({DataDisk(0, kBlob)}));
    s.SetComputeStates(Path("virtualMachines", c.vm), c.states);
    size_t gets = 0;
    for (const auto& g : Calls("GET")) gets += g.target.find("/virtualMachines/" + c.vm + "?") != std::string::npos;
    EXPECT_EQ(Detach(c.vm, kBlob), c.error) << c.vm;
    size_t after = 0;
    for (const auto& g : Calls("GET")) after += g.target.find("/virtualMachines/" + c.vm + "?") != std::string::npos;
    EXPECT_EQ(after - gets, 1 + c.status_gets) << c.vm;
  }
}

TEST_F(DetachDiskTest, StatusPollThatNeverSettlesEndsAtItsDeadline) {
  auto& s = env_.stand_in();
  const int32_t saved = FLAGS_kavix_azure_connector_vm_update_poll_deadline_secs;
  // 3.6 s at this scale, 0.6 s per request: seven status polls.
  FLAGS_kavix_azure_connector_vm_update_poll_deadline_secs = 3600;
  s.PutComputeResource(Path("disks", "os1", "rg2"), "{}");
  s.PutComputeResource(Path("virtualMachines", "slow"), Vm({DataDisk(0, kBlob)}));
  s.SetComputeStates(Path("virtualMachines", "slow"), {"Succeeded", "Updating"});
  EXPECT_EQ(Detach("slow", kBlob, 600000), ErrorProto::kTimeout);
  EXPECT_EQ(last_->error_detail(),
            "VM updation is in process for VM name: slow; not finished after 3600 seconds");
  // The VM's read, then its status polls.
  size_t gets = 0;
  for (const auto& g : Calls("GET")) gets += g.target.find("/virtualMachines/slow?") != std::string::npos;
  EXPECT_EQ(gets, 8u);
  FLAGS_kavix_azure_connector_vm_update_poll_deadline_secs = saved;
}

}  // namespace
}  // namespace velantra::kavix::cloud::azure
