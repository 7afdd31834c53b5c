#include "kavix/cloud/connectors/gcp/ops/create_vm_from_disks_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "kavix/cloud/connectors/testing/stand_in_server.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;
using testing::GcpTestEnv;
using I = GcpConnectorInterface;

std::shared_ptr<I::VMDisk> Disk(const std::string& name, bool boot, const std::string& device) {
  auto d = std::make_shared<I::VMDisk>();
  d->boot = boot;
  d->device_name = device;
  d->mode = "READ_WRITE";
  d->source = "zones/us-east1-b/disks/" + name;
  d->interface = "SCSI";
  return d;
}

I::CreateVMFromDisksParams Request() {
  I::CreateVMFromDisksParams p;
  p.instance_name = "restored-1";
  p.project_id = GcpTestEnv::kProject;
  p.zone = DiskOpsRig::kZone;
  p.machine_type = "n2-standard-4";
  p.restore_id = "r-42";
  p.disks = {Disk("data-a", false, "a"), Disk("data-b", false, ""), Disk("boot", true, "boot")};
  auto nic = std::make_shared<I::VMNetworkInterface>();
  nic->network = "global/networks/net";
  nic->subnetwork = "regions/us-east1/subnetworks/sub";
  nic->name = "nic0";
  nic->access_configs.push_back({"ONE_TO_ONE_NAT", "External NAT", "", "PREMIUM"});
  p.network_interfaces = {nic};
  p.metadata = std::make_shared<I::VMMetadata>();
  p.metadata->fingerprint = "old-fp";
  p.metadata->items.push_back(std::make_shared<I::KeyValue>(I::KeyValue{"velantra-restore-id", "r-42"}));
  p.result = std::make_shared<I::VMProperties>();
  return p;
}

std::string Compact(const Json::Value& v) {
  return ::velantra::kavix::cloud::testing::CompactJson(v);
}

TEST(CreateVMFromDisksBodyTest, KeyPresence) {
  Json::Value body;
  std::string why;
  auto r = Request();
  ASSERT_TRUE(CreateVMFromDisksOp::PopulateVMInfo(r, &body, &why)) << why;
  // The boot disk first, the others in order, every disk key present.
  EXPECT_EQ(body["disks"][0]["deviceName"].asString(), "boot");
  EXPECT_EQ(body["disks"][1]["deviceName"].asString(), "a");
  EXPECT_TRUE(body["disks"][2]["deviceName"].isString());
  EXPECT_EQ(body["disks"][2]["deviceName"].asString(), "");
  EXPECT_EQ(Compact(body["networkInterfaces"]),
            R"([{"accessConfigs":[{"name":"External NAT","networkTier":"PREMIUM","type":)"
            R"("ONE_TO_ONE_NAT"}],"name":"nic0","network":"global/networks/net","subnetwork":)"
            R"("regions/us-east1/subnetworks/sub"}])");
  EXPECT_EQ(Compact(body["metadata"]), R"({"items":[{"key":"velantra-restore-id","value":"r-42"}]})");
  for (const char* absent : {"tags", "scheduling", "serviceAccounts", "labels"}) {
    EXPECT_FALSE(body.isMember(absent)) << absent;
  }
  for (const char* present : {"name", "description", "machineType", "zone", "deletionProtection",
                              "canIpForward"}) {
    EXPECT_TRUE(body.isMember(present)) << present;
  }

  // Empty but set records are sent as empty; no interface is an empty
  // array.
  r.network_interfaces.clear();
  r.tags = std::make_shared<I::VMTags>();
  r.metadata = std::make_shared<I::VMMetadata>();
  r.labels = {{"k", "v"}};
  r.service_accounts = {std::make_shared<I::ServiceAccount>(I::ServiceAccount{"sa@x", {"s1"}})};
  ASSERT_TRUE(CreateVMFromDisksOp::PopulateVMInfo(r, &body, &why));
  EXPECT_EQ(Compact(body["networkInterfaces"]), "[]");
  EXPECT_EQ(Compact(body["tags"]), R"({"items":[]})");
  EXPECT_EQ(Compact(body["metadata"]), R"({"items":[]})");
  EXPECT_EQ(Compact(body["labels"]), R"({"k":"v"})");
  EXPECT_EQ(Compact(body["serviceAccounts"]), R"([{"email":"sa@x","scopes":["s1"]}])");

  // No boot disk, or two: refused.
  for (const auto& disks : std::vector<std::vector<std::shared_ptr<I::VMDisk>>>{
           {Disk("a", false, "a")}, {Disk("a", true, "a"), Disk("b", true, "b")}}) {
    r.disks = disks;
    EXPECT_FALSE(CreateVMFromDisksOp::PopulateVMInfo(r, &body, &why));
    EXPECT_EQ(why,
              "Boot Disk Error. Either the boot disk is not there or there are multiple boot disks.");
  }
}

class CreateVMFromDisksOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    for (const char* name : {"boot", "data-a", "data-b"}) rig_.family().SetDisk(rig_.Disk(name));
  }
  void SeedExisting(const std::string& restore_id, const std::string& status = "RUNNING") {
    auto vm = testing::SeedVm(&rig_, "restored-1", status);
    vm.metadata = {{"velantra-restore-id", restore_id}};
    rig_.family().SetInstance(vm);
  }
  DiskOpsRig rig_;
  gflags::FlagSaver saver_;
};

TEST_F(CreateVMFromDisksOpTest, CreatesOnTheDisks) {
  auto r = Request();
  const auto out = rig_.Run<CreateVMFromDisksOp>(r);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(r.result->name, "restored-1");
  EXPECT_FALSE(r.result->second.empty());
  const auto vm = rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, "restored-1");
  ASSERT_TRUE(vm);
  ASSERT_EQ(vm->disks.size(), 3u);
  EXPECT_TRUE(vm->disks[0].boot);
  EXPECT_EQ(vm->disks[0].device_name, "boot");
}

TEST_F(CreateVMFromDisksOpTest, ExistingVm) {
  struct Case {
    const char* existing_id;
    const char* status;
    int32_t type;
    const char* detail;
  };
  for (const auto& c : std::vector<Case>{
           {"r-42", "RUNNING", ErrorProto::kNoError, ""},
           {"r-41", "RUNNING", ErrorProto::kAlreadyExists,
            "Creating VM restored-1 failed with error kAlreadyExists"},
           {"r-42", "TERMINATED", ErrorProto::kCloudInternalError,
            "Could not proceed as VM restored-1 is in TERMINATED state."}}) {
    SCOPED_TRACE(std::string(c.existing_id) + " " + c.status);
    SeedExisting(c.existing_id, c.status);
    const auto out = rig_.Run<CreateVMFromDisksOp>(Request());
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.detail, c.detail);
  }
  // Ours, but it never leaves STAGING: the deadline ends the reads.
  FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs = 20;
  SeedExisting("r-42", "STAGING");
  auto vm = *rig_.family().GetInstance(GcpTestEnv::kProject, DiskOpsRig::kZone, "restored-1");
  vm.settle_at_read = -1;
  rig_.family().SetInstance(vm);
  const auto stuck = rig_.Run<CreateVMFromDisksOp>(Request());
  EXPECT_EQ(stuck.type, ErrorProto::kTimeout);
  EXPECT_EQ(stuck.detail, "VM restored-1 left no transient state within 20 secs (status STAGING)");
}

TEST_F(CreateVMFromDisksOpTest, ResendsAreGuardedByTheRestoreId) {
  // The first insert landed but its answer was lost (503 here); the
  // resend's 409 is taken only because the VM carries this restore's id.
  SeedExisting("r-42");
  rig_.stand_in().AddFault(testing::Fault(
      "POST", 503, 1, "/compute/v1/projects/standin-project/zones/us-east1-b/instances"));
  const auto out = rig_.Run<CreateVMFromDisksOp>(Request());
  EXPECT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.op->inserts(), 2);

  // A 500 on every try: 8 inserts, then kRetry.
  rig_.stand_in().AddFault(testing::Fault(
      "POST", 500, 100, "/compute/v1/projects/standin-project/zones/us-east1-b/instances"));
  auto r = Request();
  r.instance_name = "restored-2";
  const auto failing = rig_.Run<CreateVMFromDisksOp>(r);
  EXPECT_EQ(failing.type, ErrorProto::kRetry);
  EXPECT_EQ(failing.detail, "Creating VM restored-2 failed with error kRetry");
  EXPECT_EQ(failing.op->inserts(), 8);
  EXPECT_EQ(failing.pauses, (std::vector<int>{5000, 8000, 16000, 30000, 30000, 30000, 30000}));
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
