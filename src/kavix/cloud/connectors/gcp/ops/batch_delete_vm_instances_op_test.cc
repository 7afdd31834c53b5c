#include "kavix/cloud/connectors/gcp/ops/batch_delete_vm_instances_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_vm_ops_testing.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using testing::DiskOpsRig;

// Ends in a slash, so it matches requests on a single VM and not those on the collection.
constexpr char kInstances[] = "/compute/v1/projects/standin-project/zones/us-east1-b/instances/";

class BatchDeleteVMInstancesOpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rig_.ok()) GTEST_SKIP() << "openssl could not make an RSA key pair";
    for (int i = 0; i < 5; ++i) testing::SeedVm(&rig_, "c1-vm-" + std::to_string(i), "RUNNING", "c1");
    // Another cluster whose name begins like this one's node names.
    testing::SeedVm(&rig_, "c1-vm-x-vm-0", "RUNNING", "c1-vm-x");
    testing::SeedVm(&rig_, "old-vm");
  }
  // The operation holds only a pointer to info; the run is over before this returns, so a caller's
  // local is enough.
  testing::RunOutcome<BatchDeleteVMInstancesOp> Delete(const CloudClusterInfo& info) {
    BatchDeleteVMInstancesOp::Params p;
    p.cluster_info = &info;
    return rig_.Run<BatchDeleteVMInstancesOp>(std::move(p));
  }
  DiskOpsRig rig_;
  gflags::FlagSaver saver_;
};

TEST_F(BatchDeleteVMInstancesOpTest, DeletesTheNodesThreeAtATime) {
  // Answers 200 with a delay, without end, so requests fail no more than before but last long
  // enough to overlap and show the peak.
  auto slow = testing::Fault("", 200, -1, "/compute/v1/projects/standin-project/");
  slow.delay_msecs = 150;
  rig_.stand_in().AddFault(slow);
  rig_.Context();
  // The peak is counted from here, after the context is set up, so it reflects the batch alone.
  rig_.stand_in().ResetPeak();
  const CloudClusterInfo info = testing::ClusterInfo("c1");
  const auto out = Delete(info);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  // The one left is the other cluster's node, which begins with the same prefix.
  EXPECT_TRUE(testing::InstancesWith(&rig_, "c1-vm-").size() == 1U);
  EXPECT_EQ(testing::InstancesWith(&rig_, "c1-vm-x"), std::vector<std::string>{"c1-vm-x-vm-0"});
  EXPECT_EQ(rig_.Requests("DELETE", kInstances).size(), 5U);
  EXPECT_EQ(rig_.stand_in().peak_in_flight(), 3);
}

TEST_F(BatchDeleteVMInstancesOpTest, EndsAfterEveryDeletionWithTheFirstError) {
  FLAGS_kavix_cloud_gcp_max_vm_deletion_reqs_in_parallel = 2;
  // Hits the deletion of c1-vm-1 once; the other four go through.
  rig_.stand_in().AddFault(testing::Fault("DELETE", 403, 1, std::string(kInstances) + "c1-vm-1",
                                          "forbidden"));
  const CloudClusterInfo info = testing::ClusterInfo("c1");
  const auto out = Delete(info);
  EXPECT_EQ(out.type, ErrorProto::kPermissionDenied);
  EXPECT_EQ(out.detail, "Deleting instance c1-vm-1 failed with error kPermissionDenied");
  // Every other node was deleted before the operation ended.
  EXPECT_EQ(testing::InstancesWith(&rig_, "c1-vm-"),
            (std::vector<std::string>{"c1-vm-1", "c1-vm-x-vm-0"}));
}

TEST_F(BatchDeleteVMInstancesOpTest, OnlyNamedNodesOfTheListing) {
  const CloudClusterInfo info = testing::ClusterInfo("c1", {"c1-vm-0", "old-vm", "c1-vm-x-vm-0"});
  const auto out = Delete(info);
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(out.op->vms_to_delete(), std::vector<std::string>{"c1-vm-0"});
  // Six seeded names begin with "c1-vm-", the other cluster's node among them; one deletion leaves
  // five.
  EXPECT_EQ(testing::InstancesWith(&rig_, "c1-vm-").size(), 5U);
  EXPECT_EQ(testing::InstancesWith(&rig_, "old-vm").size(), 1U);

  // Nothing listed: done, no deletion.
  rig_.stand_in().ClearLog();
  // No seeded VM belongs to c9, so the listing is empty.
  const CloudClusterInfo none = testing::ClusterInfo("c9");
  EXPECT_EQ(Delete(none).type, ErrorProto::kNoError);
  EXPECT_EQ(rig_.Requests("DELETE", "/").size(), 0U);
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
