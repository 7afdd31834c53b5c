#include "kavix/cloud/connectors/gcp/ops/start_stop_vms_op.h"

#include <algorithm>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;

constexpr char kInstances[] = "/compute/v1/projects/standin-project/zones/us-east1-b/instances/";

class StartStopVMsOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    for (const char* n : {"c1-vm-0", "c1-vm-1", "c1-vm-2"}) testing::SeedVm(&rig_, n, "RUNNING", "c1");
    testing::SeedVm(&rig_, "c1-vm-x-vm-0", "RUNNING", "c1-vm-x");
  }
  testing::RunOutcome<StartStopVMsOp> Run(bool start, const std::string& prefix = "") {
    StartStopVMsOp::Params p;
    p.cluster_name = "c1";
    p.instance_name_prefix = prefix;
    p.zone = DiskOpsRig::kZone;
    p.start_vms = start;
    return rig_.Run<StartStopVMsOp>(std::move(p));
  }
  std::string Status(const std::string& name) {
    return rig_.family().GetInstance(testing::GcpTestEnv::kProject, DiskOpsRig::kZone, name)->status;
  }
  DiskOpsRig rig_;
  gflags::FlagSaver saver_;
};

TEST_F(StartStopVMsOpTest, StopsAndStartsTheNodesOnly) {
  rig_.stand_in().ClearLog();
  const auto stopped = Run(false);
  ASSERT_EQ(stopped.type, ErrorProto::kNoError) << stopped.detail;
  std::vector<std::string> posts;
  for (const auto& r : rig_.Requests("POST", "/instances/")) posts.push_back(r.target);
  // Sent together: the stand-in may take them in any order.
  std::sort(posts.begin(), posts.end());
  EXPECT_EQ(posts, (std::vector<std::string>{std::string(kInstances) + "c1-vm-0/stop",
                                             std::string(kInstances) + "c1-vm-1/stop",
                                             std::string(kInstances) + "c1-vm-2/stop"}));
  for (const char* n : {"c1-vm-0", "c1-vm-1", "c1-vm-2"}) EXPECT_EQ(Status(n), "TERMINATED");
  EXPECT_EQ(Status("c1-vm-x-vm-0"), "RUNNING");
  EXPECT_EQ(stopped.op->vm_list()->size(), 3U);

  const auto started = Run(true, "c1-vm-");
  ASSERT_EQ(started.type, ErrorProto::kNoError) << started.detail;
  for (const char* n : {"c1-vm-0", "c1-vm-1", "c1-vm-2"}) EXPECT_EQ(Status(n), "RUNNING");
  EXPECT_EQ(rig_.Requests("POST", "c1-vm-x").size(), 0U);
}

TEST_F(StartStopVMsOpTest, ThrottledRequestIsResentForThatVmOnly) {
  rig_.stand_in().AddFault(testing::Fault("POST", 429, 1, std::string(kInstances) + "c1-vm-1/stop",
                                          "rateLimitExceeded"));
  rig_.stand_in().ClearLog();
  const auto out = Run(false);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.Requests("POST", "c1-vm-1/stop").size(), 2U);
  EXPECT_EQ(rig_.Requests("POST", "c1-vm-0/stop").size(), 1U);
  EXPECT_EQ(Status("c1-vm-1"), "TERMINATED");
}

TEST_F(StartStopVMsOpTest, AFailedRequestEndsWithoutWaiting) {
  rig_.stand_in().AddFault(testing::Fault("POST", 403, 1, std::string(kInstances) + "c1-vm-1/stop",
                                          "forbidden"));
  rig_.stand_in().ClearLog();
  const auto out = Run(false);
  EXPECT_EQ(out.type, ErrorProto::kPermissionDenied);
  EXPECT_TRUE(out.detail.starts_with(
      "Stopping VM c1-vm-1 failed with error type kPermissionDenied, details: {"))
      << out.detail;
  // The other two were still sent; no wait listed the VMs again.
  EXPECT_EQ(rig_.Requests("POST", "/stop").size(), 3U);
  EXPECT_EQ(rig_.Requests("GET", "/instances").size(), 1U);
}

TEST_F(StartStopVMsOpTest, BoundedInFlight) {
  FLAGS_kavix_cloud_gcp_max_vm_start_stop_reqs_in_parallel = 2;
  for (int i = 3; i < 8; ++i) testing::SeedVm(&rig_, "c1-vm-" + std::to_string(i));
  auto slow = testing::Fault("POST", 200, -1, kInstances);
  slow.delay_msecs = 200;
  rig_.stand_in().AddFault(slow);
  rig_.stand_in().ResetPeak();
  const auto out = Run(false);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(rig_.Requests("POST", "/stop").size(), 8U);
  EXPECT_EQ(rig_.stand_in().peak_in_flight(), 2);
}

TEST_F(StartStopVMsOpTest, NoNodesIsDone) {
  StartStopVMsOp::Params p;
  p.cluster_name = "c9";
  p.zone = DiskOpsRig::kZone;
  const auto out = rig_.Run<StartStopVMsOp>(std::move(p));
  EXPECT_EQ(out.type, ErrorProto::kNoError);
  EXPECT_EQ(rig_.Requests("POST", "/instances/").size(), 0U);

  StartStopVMsOp::Params none;
  none.zone = DiskOpsRig::kZone;
  EXPECT_EQ(rig_.Run<StartStopVMsOp>(std::move(none)).type, ErrorProto::kInvalidRequest);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
