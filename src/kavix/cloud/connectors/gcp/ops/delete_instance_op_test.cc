#include "kavix/cloud/connectors/gcp/ops/delete_instance_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;

// Full path of the instance, so that a fault set on it leaves the chain's address requests alone.
constexpr char kVm[] = "/compute/v1/projects/standin-project/zones/us-east1-b/instances/vm-1";

class DeleteInstanceOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    auto vm = testing::SeedVm(&rig_, "vm-1");
    // Protection is on so that the chain has to switch it off before the DELETE.
    vm.deletion_protection = true;
    rig_.family().SetInstance(vm);
  }
  testing::RunOutcome<DeleteInstanceOp> Delete(bool wait) {
    DeleteInstanceOp::Params p;
    p.instance_name = "vm-1";
    p.region = DiskOpsRig::kRegion;
    p.zone = DiskOpsRig::kZone;
    p.wait_for_deletion = wait;
    return rig_.Run<DeleteInstanceOp>(std::move(p));
  }
  DiskOpsRig rig_;
  // Puts flags back when the fixture is destroyed, so the 20 second deadline set below does not
  // reach other tests.
  gflags::FlagSaver saver_;
};

TEST_F(DeleteInstanceOpTest, DeletesAndWaitsForItsOwn404) {
  // The instance read answers 503 once after the DELETE: only a 404 of the
  // instance itself ends the wait.
  auto throttled = testing::Fault("GET", 503, 1, kVm);
  rig_.stand_in().AddFault(throttled);
  const auto out = Delete(true);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  // The first check gets the 503, the second the 404.
  EXPECT_EQ(out.op->deletion_checks(), 2);
  EXPECT_FALSE(rig_.family().GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "vm-1"));
  std::vector<std::string> own;
  // Keeps only the reports of the chain's steps, in order; others, such as those of the status
  // checks, are dropped.
  for (const auto& r : out.reports) {
    if (r.starts_with("Instance deletion") || r.starts_with("Deleting static") ||
        r.starts_with("Disabling deletion") || r.starts_with("Deleting instance")) {
      own.push_back(r);
    }
  }
  // The order matters: protection has to be off before the instance can be deleted.
  EXPECT_EQ(own, (std::vector<std::string>{"Instance deletion", "Deleting static internal IP: vm-1",
                                           "Disabling deletion protection on VM: vm-1",
                                           "Deleting instance: vm-1"}));
}

TEST_F(DeleteInstanceOpTest, DeleteIsResentOnRetryableAnswers) {
  // Two DELETEs get 503 and the third goes through, hence three requests below.
  rig_.stand_in().AddFault(testing::Fault("DELETE", 503, 2, kVm));
  rig_.stand_in().ClearLog();
  const auto out = Delete(false);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.Requests("DELETE", "/instances/vm-1").size(), 3U);
  // Without the wait, no status read is made.
  EXPECT_EQ(out.op->deletion_checks(), 0);

  // Gone already: no DELETE of the instance.
  rig_.stand_in().ClearLog();
  // The first run removed the instance, so this one must succeed without sending its DELETE.
  EXPECT_EQ(Delete(true).type, ErrorProto::kNoError);
  EXPECT_EQ(rig_.Requests("DELETE", "/instances/").size(), 0U);
}

TEST_F(DeleteInstanceOpTest, AFailedAddressReleaseOutlivesAResentDelete) {
  // Hits the regional address for the whole test, while the instance itself is zonal and
  // unaffected.
  rig_.stand_in().AddFault(testing::Fault(
      "DELETE", 403, -1, "/compute/v1/projects/standin-project/regions/", "forbidden"));
  // Forces one resend, which must not wipe the error kept from the address step.
  rig_.stand_in().AddFault(testing::Fault("DELETE", 503, 1, kVm));
  const auto out = Delete(true);
  EXPECT_EQ(out.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(out.detail, "Deleting static internal ip vm-1 failed with error kPermissionDenied");
  // The failed address step is reported but does not stop the instance from being deleted.
  EXPECT_FALSE(rig_.family().GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "vm-1"));
}

TEST_F(DeleteInstanceOpTest, AnInstanceThatStaysTimesOut) {
  FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs = 20;
  // The DELETE is accepted but the instance is still read.
  auto accepted = testing::Fault("DELETE", 200, 1, kVm);
  accepted.body = "{\"kind\":\"compute#operation\",\"status\":\"RUNNING\"}";
  rig_.stand_in().AddFault(accepted);
  const auto out = Delete(true);
  EXPECT_EQ(out.type, ErrorProto::kTimeout);
  EXPECT_EQ(out.detail, "Instance vm-1 was still there after 20 secs");
  // Reads fall at 0, 5, 10, 15 and 20 seconds; the fifth meets the deadline.
  EXPECT_EQ(out.op->deletion_checks(), 5);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
