#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;

class WaitForVMsStateOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
  }
  testing::RunOutcome<WaitForVMsStateOp> Wait(const std::string& state) {
    WaitForVMsStateOp::Params p;
    p.zone = DiskOpsRig::kZone;
    p.instance_name_prefix = "c1-vm-";
    p.desired_state = state;
    // The prefix alone would also match c1-vm-x-vm-0, so this setting is what keeps the other
    // cluster's VM out of the list.
    p.cluster_nodes_only = true;
    return rig_.Run<WaitForVMsStateOp>(std::move(p));
  }
  DiskOpsRig rig_;
  // Puts the gflags back when the fixture is destroyed, so a deadline lowered to 60 does not carry
  // over into later tests.
  gflags::FlagSaver saver_;
};

TEST_F(WaitForVMsStateOpTest, WaitsForEveryNodeOnly) {
  testing::SeedVm(&rig_, "c1-vm-0", "STOPPING");
  testing::SeedVm(&rig_, "c1-vm-1", "TERMINATED");
  // Another cluster's VM that never stops does not hold the wait.
  testing::SeedVm(&rig_, "c1-vm-x-vm-0", "RUNNING");
  auto vm = *rig_.family().GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "c1-vm-0");
  // The third listing is the first to show c1-vm-0 as TERMINATED, hence three polls and two pauses
  // below.
  vm.settle_at_read = 3;
  rig_.family().SetInstance(vm);
  const auto out = Wait("TERMINATED");
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.op->polls(), 3);
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 5000}));
  std::vector<std::string> waits;
  for (const auto& r : out.reports) {
    if (r.starts_with("Waiting for the instances")) waits.push_back(r);
  }
  EXPECT_EQ(waits, (std::vector<std::string>{
                       "Waiting for the instances to be STOPPED. Elapsed time: 5 secs",
                       "Waiting for the instances to be STOPPED. Elapsed time: 10 secs"}));
  ASSERT_TRUE(out.op->vm_list());
  EXPECT_EQ(out.op->vm_list()->size(), 2U);
}

TEST_F(WaitForVMsStateOpTest, EndsAtTheDeadlineAndOnAFailedListing) {
  FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs = 60;
  testing::SeedVm(&rig_, "c1-vm-0", "STAGING");
  auto vm = *rig_.family().GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "c1-vm-0");
  // With -1 the VM is still STAGING when the deadline comes.
  vm.settle_at_read = -1;
  rig_.family().SetInstance(vm);
  const auto out = Wait("RUNNING");
  EXPECT_EQ(out.type, ErrorProto::kTimeout);
  EXPECT_EQ(out.detail, "VM c1-vm-0 did not reach state RUNNING within 60 secs (status STAGING)");
  // One listing every 5 seconds from 0 to 60 makes 60 / 5 + 1 = 13; the one at 60 is the first to
  // meet the deadline.
  EXPECT_EQ(out.op->polls(), 13);

  rig_.stand_in().AddFault(testing::Fault("GET", 404, -1, "/compute/v1/projects/standin-project/zones/us-east1-b/instances", "notFound"));
  // The VM is still STAGING, so a single poll shows that the error ended the wait and was not
  // retried.
  const auto failed = Wait("RUNNING");
  EXPECT_EQ(failed.type, ErrorProto::kNonExistent);
  EXPECT_EQ(failed.op->polls(), 1);
}

TEST_F(WaitForVMsStateOpTest, NoVmsIsDone) {
  const auto out = Wait("RUNNING");
  EXPECT_EQ(out.type, ErrorProto::kNoError);
  EXPECT_TRUE(out.pauses.empty());
  // The list is empty rather than null, because a listing did succeed.
  ASSERT_TRUE(out.op->vm_list());
  EXPECT_TRUE(out.op->vm_list()->empty());
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
