#include "kavix/cloud/connectors/aws/ops/destroy_cluster_op.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kavix/cloud/connectors/aws/ops/stack_ops_testing.h"

namespace velantra::kavix::cloud::aws {
namespace {

using base::ErrorProto;
using testing::AwsStandIn;

constexpr char kRegion[] = "us-west-2";
constexpr char kStack[] = "c1";

class DestroyClusterOpTest : public ::testing::Test {
 protected:
  DestroyClusterOpTest() {
    info_.set_name(kStack);
    info_.set_physical_location(kRegion);
  }

  std::shared_ptr<DestroyClusterOp> Op() {
    auto p = rig_.Params<DestroyClusterOp::Params>();
    // The op keeps this pointer, so info_ has to outlive it, and a change to info_ is seen by the
    // next op.
    p.cloud_cluster_info = &info_;
    return std::make_shared<DestroyClusterOp>(std::move(p));
  }

  // A stack holding one node and its disk.
  void AddCluster(bool delete_fails = false) {
    auto& s = rig_.env.stand_in();
    AwsStandIn::DescribedInstance node;
    // The same id is used for the described instance, the instance and the stack resource, which
    // ties the three together.
    node.instance_id = "i-0c1";
    s.AddDescribedInstance(kRegion, node);
    s.AddInstance(kRegion, "i-0c1", {{"running", "", ""}});
    s.AddVolume(kRegion, {.volume_id = "vol-0c1"});
    AwsStandIn::Stack stack;
    stack.resources = {{"N1", "i-0c1", "AWS::EC2::Instance"},
                       {"N1Disk0", "vol-0c1", "AWS::EC2::Volume"}};
    // With this set, DeleteStack is still accepted and the failure only shows while waiting.
    stack.delete_fails = delete_fails;
    s.AddStack(kRegion, kStack, stack);
  }

  CloudClusterInfo info_;
  testing::StandInStackRig rig_;
};

TEST_F(DestroyClusterOpTest, DeletesTheStackAndWhatItHeld) {
  AddCluster();
  const base::Error e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  EXPECT_EQ(rig_.Count("Cloud formation stack: c1 is deleted"), 1);
  EXPECT_EQ(rig_.Requests("DeleteStack"), 1);
  EXPECT_FALSE(rig_.env.stand_in().HasDescribedInstance(kRegion, "i-0c1"));
  // The wait needed two polls here, so the op did not finish on the accepted DeleteStack alone.
  EXPECT_EQ(rig_.env.stand_in().StackDescribeCount(kRegion, kStack), 2);

  // Gone already: DeleteStack succeeds and the first poll finds no stack.
  rig_.ClearProgress();
  const base::Error again = rig_.Run(Op());
  EXPECT_EQ(again.type(), ErrorProto::kNoError) << again.ToString();
  EXPECT_EQ(rig_.Count("Cloud formation stack: c1 is deleted"), 1);
  // The request log was not cleared, so this is one request from each run, while the progress
  // count above covers the second run only.
  EXPECT_EQ(rig_.Requests("DeleteStack"), 2);
}

TEST_F(DestroyClusterOpTest, Refusals) {
  AddCluster(/*delete_fails=*/true);
  base::Error e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kCloudInternalError);
  // This text, with "the stack", comes from the waiting op. A refused DeleteStack gives "Failed to
  // delete stack", as checked further down, so the two texts tell which step failed.
  EXPECT_EQ(e.error_detail(), "Failed to delete the stack: c1 with error: 8");
  EXPECT_TRUE(rig_.env.stand_in().HasDescribedInstance(kRegion, "i-0c1"));

  // Refused outright: nothing polled, nothing reported.
  rig_.ClearProgress();
  rig_.env.stand_in().ClearLog();
  rig_.env.stand_in().AddFault(
      {.status = 403, .count = -1, .code = "AccessDenied", .action = "DeleteStack"});
  e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kPermissionDenied);
  EXPECT_EQ(e.error_detail(), "Failed to delete stack: c1 with error: Scripted fault.");
  EXPECT_EQ(rig_.Requests("DescribeStacks"), 0);
  EXPECT_TRUE(rig_.progress.empty());

  // No region or no name: refused before any request.
  rig_.env.stand_in().ClearLog();
  // The first pair lacks the region and the second the name; either one alone is enough for a
  // refusal.
  for (const auto& [name, region] : {std::pair{"c1", ""}, std::pair{"", "us-west-2"}}) {
    info_.set_name(name);
    info_.set_physical_location(region);
    e = rig_.Run(Op());
    EXPECT_EQ(e.type(), ErrorProto::kInvalidRequest) << name;
  }
  EXPECT_TRUE(rig_.env.stand_in().Log().empty());
}

// DeleteStack may be sent again safely: a throttled one is resent under the
// connector's rule rather than failing the destroy.
TEST_F(DestroyClusterOpTest, ThrottledDeleteIsSentAgain) {
  AddCluster();
  rig_.env.stand_in().AddFault(
      {.status = 400, .count = 2, .code = "throttle", .action = "DeleteStack"});
  const base::Error e = rig_.Run(Op());
  EXPECT_EQ(e.type(), ErrorProto::kNoError) << e.ToString();
  // Two throttled sends and the one that gets through make 3 requests, with one "Retrying..." for
  // each of the 2 resends.
  EXPECT_EQ(rig_.Requests("DeleteStack"), 3);
  EXPECT_EQ(rig_.Count("Retrying..."), 2);
  EXPECT_EQ(rig_.Count("Cloud formation stack: c1 is deleted"), 1);
}

TEST_F(DestroyClusterOpTest, DestroyedWhileWaitingCallsNothing) {
  AddCluster();
  // The held stack keeps the op waiting, so it can be destroyed in the middle of its polling.
  rig_.env.stand_in().HoldStack(kRegion, kStack, true);
  bool done = false;
  {
    auto op = Op();
    op->Start([&done] { done = true; }, true);
    // Gives the op at least 5 seconds (5000 sleeps of 1 ms) to reach its second poll, so a stuck
    // op fails the test instead of hanging it.
    for (int i = 0; i < 5000 && rig_.env.stand_in().StackDescribeCount(kRegion, kStack) < 2; ++i) {
      usleep(1000);
    }
    ASSERT_GE(rig_.env.stand_in().StackDescribeCount(kRegion, kStack), 2);
    ::velantra::kavix::cloud::testing::Waiter<bool> on_runner;
    // The op is dropped on the runner, where its callbacks run. The lambda refers to locals of
    // this block, so the block must not end before the Wait below returns.
    rig_.runner->Add([&] { op.reset(); on_runner.Set(true); });
    bool ok = false;
    ASSERT_TRUE(on_runner.Wait(&ok, 30));
  }
  // The wait went with it: polls (10 ms apart here) stop.
  const int polls = rig_.env.stand_in().StackDescribeCount(kRegion, kStack);
  // In 100 ms a live wait would poll about ten times; one extra is allowed for a poll already
  // under way.
  usleep(100 * 1000);
  EXPECT_LE(rig_.env.stand_in().StackDescribeCount(kRegion, kStack), polls + 1);
  EXPECT_FALSE(done);
  EXPECT_EQ(rig_.Count("Cloud formation stack: c1 is deleted"), 0);
}

}  // namespace
}  // namespace velantra::kavix::cloud::aws
