#include "kavix/cloud/connectors/gcp/ops/stop_instance_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;

constexpr char kVm[] = "/compute/v1/projects/standin-project/zones/us-east1-b/instances/vm-1";

class StopInstanceOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    testing::SeedVm(&rig_, "vm-1");
  }
  testing::RunOutcome<StopInstanceOp> Stop(bool wait, const std::string& name = "vm-1") {
    StopInstanceOp::Params p;
    p.instance_name = name;
    p.zone = DiskOpsRig::kZone;
    p.wait_for_stop = wait;
    return rig_.Run<StopInstanceOp>(std::move(p));
  }
  std::string Status() {
    return rig_.family().GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, "vm-1")->status;
  }
  DiskOpsRig rig_;
  gflags::FlagSaver saver_;
};

TEST_F(StopInstanceOpTest, StopsAndWaits) {
  rig_.family().set_stop_reads(2);
  rig_.stand_in().ClearLog();
  const auto out = Stop(true);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.Requests("POST", "/instances/vm-1/stop").size(), 1U);
  EXPECT_EQ(out.op->status_checks(), 2);
  EXPECT_EQ(out.pauses, std::vector<int>{5000});
  EXPECT_EQ(Status(), "TERMINATED");

  // Without the wait: one POST and no read.
  testing::SeedVm(&rig_, "vm-1");
  rig_.stand_in().ClearLog();
  ASSERT_EQ(Stop(false).type, ErrorProto::kNoError);
  EXPECT_EQ(rig_.Requests("POST", "/stop").size(), 1U);
  EXPECT_EQ(rig_.Requests("GET", "/instances/vm-1").size(), 0U);
}

TEST_F(StopInstanceOpTest, RetriesThenGivesUp) {
  rig_.stand_in().AddFault(testing::Fault("POST", 503, -1, kVm));
  rig_.stand_in().ClearLog();
  const auto out = Stop(false);
  EXPECT_EQ(out.type, ErrorProto::kRetry);
  EXPECT_EQ(out.detail, "Stopping instance vm-1 failed with error kRetry");
  EXPECT_EQ(rig_.Requests("POST", "/stop").size(), 8U);
  EXPECT_EQ(out.pauses, (std::vector<int>{5000, 8000, 16000, 30000, 30000, 30000, 30000}));
  EXPECT_EQ(out.reports.back(), "Retry attempt: 7");

  // A missing instance is not retried.
  rig_.stand_in().ClearFaults();
  rig_.stand_in().ClearLog();
  EXPECT_EQ(Stop(true, "vm-none").type, ErrorProto::kNonExistent);
  EXPECT_EQ(rig_.Requests("POST", "/stop").size(), 1U);
}

TEST_F(StopInstanceOpTest, ThrottledStatusReadIsCheckedAgain) {
  rig_.family().set_stop_reads(1);
  // Eight throttled reads: the first read gives up with kRetry and no
  // record, which is "not yet stopped".
  rig_.stand_in().AddFault(testing::Fault("GET", 503, 8, kVm));
  const auto out = Stop(true);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.op->status_checks(), 2);
}

TEST_F(StopInstanceOpTest, AStopThatNeverEndsTimesOut) {
  FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs = 30;
  rig_.family().set_stop_reads(-1);
  const auto out = Stop(true);
  EXPECT_EQ(out.type, ErrorProto::kTimeout);
  EXPECT_EQ(out.detail, "Instance vm-1 did not stop within 30 secs (status STOPPING)");
  EXPECT_EQ(out.op->status_checks(), 7);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
