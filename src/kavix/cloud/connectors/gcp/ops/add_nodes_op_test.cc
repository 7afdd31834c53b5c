#include "kavix/cloud/connectors/gcp/ops/add_nodes_op.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_cluster_ops_testing.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"

namespace velantra::kavix::cloud::gcp {
namespace {

using base::ErrorProto;
using Strings = std::vector<std::string>;

TEST(AddNodesNumberingTest, HighestNodeNumber) {
  const struct {
    Strings names;
    int64_t highest;
  } cases[] = {
      {{"c1-vm-1", "c1-vm-10", "c1-vm-9"}, 10},  // compared as numbers
      {{"c1-vm-extra", "c1-vm-x-vm-30", "c1-vm-"}, 0},
      {{}, 0},
      {{"c1-vm-007"}, 7},
      {{"c1-vm-2147483647"}, 2147483647},
      {{"c1-vm-1", "c1-vm-2147483648"}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddNodesOp::HighestNodeNumber("c1-vm-", c.names), c.highest)
        << ::testing::PrintToString(c.names);
  }
}

class AddNodesOpTest : public testing::ClusterOpsTest {
 protected:
  void SetUp() override {
    ClusterOpsTest::SetUp();
    if (IsSkipped()) return;
    stand_in().AddImage(testing::GcpTestEnv::kProject, kImage);
    info_.set_num_vms(2);
  }
  Outcome<AddNodesOp> Add() {
    AddNodesOp::Params p;
    p.cloud_cluster_info = &info_;
    return Run<AddNodesOp>(std::move(p));
  }
};

TEST_F(AddNodesOpTest, NewNodesAreNumberedAboveTheClustersHighest) {
  SeedVm("c1-vm-1", "c1");
  SeedVm("c1-vm-10", "c1");
  // Neither is a node of c1: not counted, not waited for.
  SeedVm("c1-vm-extra", "c1");
  SeedVm("c1-vm-x-vm-30", "c1-vm-x", "TERMINATED");
  const auto out = Add();
  ASSERT_EQ(out.type, ErrorProto::kNoError) << out.detail;
  EXPECT_EQ(C1Nodes(), (Strings{"c1-vm-1", "c1-vm-10", "c1-vm-11", "c1-vm-12", "c1-vm-extra"}));
  EXPECT_EQ(ForeignNodes().size(), 3u);
}

TEST_F(AddNodesOpTest, AClusterWithoutNodesIsNotGrown) {
  SeedVm("c1-vm-extra", "c1");
  const auto out = Add();
  EXPECT_EQ(out.type, ErrorProto::kNonExistent);
  EXPECT_EQ(out.detail, "Cluser c1 does not exist. Could not add node.");
  EXPECT_EQ(Requests("POST", "/instances"), 0);
}

TEST_F(AddNodesOpTest, AStoppedNodeEndsTheWaitAtItsDeadline) {
  FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs = 30;
  SeedVm("c1-vm-3", "c1", "TERMINATED");
  const auto out = Add();
  EXPECT_EQ(out.type, ErrorProto::kTimeout) << out.detail;
  EXPECT_NE(out.detail.find("c1-vm-3"), std::string::npos) << out.detail;
  // The new nodes were made; nothing is removed.
  EXPECT_EQ(C1Nodes(), (Strings{"c1-vm-3", "c1-vm-4", "c1-vm-5"}));
}

TEST_F(AddNodesOpTest, ACreationFailureIsTheOutcome) {
  SeedVm("c1-vm-1", "c1");
  info_.set_vm_ip_addresses("10.0.0.7");  // one address for two nodes
  const auto out = Add();
  EXPECT_EQ(out.type, ErrorProto::kInvalidRequest);
  EXPECT_EQ(out.detail, "The cluster lists 1 node addresses for 2 VMs");
  EXPECT_EQ(C1Nodes(), (Strings{"c1-vm-1"}));
}

}  // namespace
}  // namespace velantra::kavix::cloud::gcp
