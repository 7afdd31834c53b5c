/*
 * Feeds the interceptor made-up replies and checks what it then says about each node. The clock is
 * frozen for these cases, so a reply leaves its window only when a test steps the steady time, and
 * results do not depend on how fast the test runs. Preemption goes through a wrapped callback, as
 * real replies do, while the health cases record directly. A last case checks the steps and
 * freezes of the clock itself.
 */
#include "tolvane/server/paxos/rpc_result_interceptor.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/paxos_clock.h"

namespace velantra::tolvane::server_paxos {
namespace {

class RpcResultInterceptorTest : public ::testing::Test {
 protected:
  // Frozen before a test builds its interceptor, so all its replies carry the same time until a
  // step.
  void SetUp() override { PaxosClock::FreezeForTest(true); }
  void TearDown() override { PaxosClock::ResetForTest(); }
  // Moves the steady time only, which the windows use; the first argument of StepForTest is the
  // wall step. Both are microseconds, so 6000 ms becomes 6,000,000.
  static void StepMs(int64_t ms) { PaxosClock::StepForTest(0, ms * 1000); }
  // Restores the test mode flag that one case turns on.
  gflags::FlagSaver saver_;
};

TEST_F(RpcResultInterceptorTest, ResponsiveTypes) {
  for (auto type :
       {PaxosErrorProto::kTransportError, PaxosErrorProto::kUnresolvable, PaxosErrorProto::kTimeout,
        PaxosErrorProto::kIncorrectNodeId, PaxosErrorProto::kClusterIdMismatch}) {
    EXPECT_FALSE(RpcResultInterceptor::IsResponsive(type)) << type;
  }
  // These replies carry refusals or other outcomes, yet each shows that the node itself answered.
  for (auto type : {PaxosErrorProto::kNoError, PaxosErrorProto::kRetry,
                    PaxosErrorProto::kProposerNotInView, PaxosErrorProto::kInstanceAlreadyChosen,
                    PaxosErrorProto::kLeasedToAnotherNode, PaxosErrorProto::kPreempted,
                    PaxosErrorProto::kNoAcceptedValue, PaxosErrorProto::kEncryptionRequired}) {
    EXPECT_TRUE(RpcResultInterceptor::IsResponsive(type)) << type;
  }
}

TEST_F(RpcResultInterceptorTest, HealthAndOperationalFromRecentResults) {
  RpcResultInterceptor icp;
  // Nothing known: healthy, not operational, no spare caught up.
  EXPECT_TRUE(icp.IsNodeHealthy(2));
  // The same lack of data gives opposite answers: health assumes the best, the other two want
  // evidence.
  EXPECT_FALSE(icp.IsNodeOperational(2));
  EXPECT_FALSE(icp.IsSpareNodeCaughtUp(2, 0));
  icp.RecordHealth(2, PaxosErrorProto::kTimeout, -1);
  // A refusal separates the two questions: node 3 answers, so it is healthy, but has no success,
  // so it is not operational.
  icp.RecordHealth(3, PaxosErrorProto::kLeasedToAnotherNode, 10);
  icp.RecordHealth(4, PaxosErrorProto::kNoError, 10);
  // One reply in total and none responsive: this is what makes a node unhealthy.
  EXPECT_FALSE(icp.IsNodeHealthy(2));
  EXPECT_FALSE(icp.IsNodeOperational(2));
  EXPECT_TRUE(icp.IsNodeHealthy(3));
  EXPECT_FALSE(icp.IsNodeOperational(3));
  EXPECT_TRUE(icp.IsNodeHealthy(4));
  EXPECT_TRUE(icp.IsNodeOperational(4));
  // A wall-clock jump changes nothing: the windows run on the steady clock.
  PaxosClock::StepForTest(3600LL * 1000 * 1000, 0);
  EXPECT_FALSE(icp.IsNodeHealthy(2));
  EXPECT_TRUE(icp.IsNodeOperational(4));
  // 6 s later (5 s windows) nothing is recent any more.
  StepMs(6000);
  // The time-out has left the window, so node 2 is back to unknown and therefore healthy, while
  // node 4 loses its success and is no longer operational.
  EXPECT_TRUE(icp.IsNodeHealthy(2));
  EXPECT_FALSE(icp.IsNodeOperational(4));
  // The stored instance 10 would still be enough for 10; what fails is that no reply is recent.
  EXPECT_FALSE(icp.IsSpareNodeCaughtUp(4, 10));
}

TEST_F(RpcResultInterceptorTest, MaxChosenInstanceAndSpareCatchup) {
  RpcResultInterceptor icp;
  icp.RecordHealth(5, PaxosErrorProto::kNoError, 99);
  // These two checks fix the limit: one instance behind is still caught up, two are not.
  EXPECT_TRUE(icp.IsSpareNodeCaughtUp(5, 100));
  EXPECT_FALSE(icp.IsSpareNodeCaughtUp(5, 101));
  // Smaller and unresponsive reports keep the highest.
  icp.RecordHealth(5, PaxosErrorProto::kNoError, -1);
  icp.RecordHealth(5, PaxosErrorProto::kTimeout, 200);
  // Both checks are needed to show that 99 stayed: had -1 replaced it, 100 would fail, and had 200
  // been taken, 150 would pass.
  EXPECT_TRUE(icp.IsSpareNodeCaughtUp(5, 100));
  EXPECT_FALSE(icp.IsSpareNodeCaughtUp(5, 150));
}

TEST_F(RpcResultInterceptorTest, PreemptionKeepsTheHighestNumber) {
  RpcResultInterceptor icp;
  // The value before any preemption, below every valid number.
  EXPECT_EQ(icp.GetPreemptingProposalLocalNum(), -1);
  auto result = std::make_shared<AcceptResult>();
  result->mutable_acceptor_state()->mutable_promised_proposal()->set_local_num(7);
  int calls = 0;
  std::function<void(int64_t, PaxosErrorProto::Type, std::shared_ptr<std::string>,
                     std::shared_ptr<AcceptResult>)>
      inner = [&calls](int64_t node, PaxosErrorProto::Type type, std::shared_ptr<std::string>,
                       std::shared_ptr<AcceptResult>) {
        ++calls;
        EXPECT_EQ(node, 3);
        EXPECT_EQ(type, PaxosErrorProto::kPreempted);
      };
  // The wrapper has the same signature as inner, so a caller can use it in its place.
  auto wrapped = icp.Wrap(inner);
  wrapped(3, PaxosErrorProto::kPreempted, nullptr, result);
  EXPECT_EQ(icp.GetPreemptingProposalLocalNum(), 7);
  // The shared result is changed in place, so the second reply carries the lower number 5 and must
  // not replace 7.
  result->mutable_acceptor_state()->mutable_promised_proposal()->set_local_num(5);
  wrapped(3, PaxosErrorProto::kPreempted, nullptr, result);
  EXPECT_EQ(icp.GetPreemptingProposalLocalNum(), 7);
  // Without a result there is nothing to record, and the reply still passes.
  wrapped(3, PaxosErrorProto::kPreempted, nullptr, nullptr);
  // All three replies reached inner, also the one whose number was too low and the one without a
  // result.
  EXPECT_EQ(calls, 3);
}

TEST_F(RpcResultInterceptorTest, TestMarksOnlyInTestMode) {
  RpcResultInterceptor icp;
  icp.RecordHealth(2, PaxosErrorProto::kNoError, 1);
  icp.MarkNodeUnhealthyForTest(2);
  // The mark is already stored but ignored; turning on the flag below makes the same mark count
  // without setting it again.
  EXPECT_TRUE(icp.IsNodeHealthy(2));
  FLAGS_paxos_in_test_mode = true;
  EXPECT_FALSE(icp.IsNodeHealthy(2));
  icp.MarkNodeHealthyForTest(2);
  // With the mark gone, the success recorded at the start decides.
  EXPECT_TRUE(icp.IsNodeHealthy(2));
}

// Uses no fixture, so the test freezes and resets the clock itself.
TEST(PaxosClockTest, StepsAndFreezes) {
  PaxosClock::FreezeForTest(true);
  const int64_t wall = PaxosClock::WallNowUsecs();
  const int64_t steady = PaxosClock::SteadyNowUsecs();
  EXPECT_EQ(PaxosClock::WallNowUsecs(), wall);
  // The two clocks step independently: the wall clock may go back 5000 while the steady one goes
  // forward 7000.
  PaxosClock::StepForTest(-5000, 7000);
  EXPECT_EQ(PaxosClock::WallNowUsecs(), wall - 5000);
  EXPECT_EQ(PaxosClock::SteadyNowUsecs(), steady + 7000);
  // The steady clock never goes back.
  PaxosClock::StepForTest(0, -100000);
  EXPECT_EQ(PaxosClock::SteadyNowUsecs(), steady + 7000);
  PaxosClock::FreezeForTest(false);
  // The clock runs again, so the exact value is unknown, but the earlier step must not be lost.
  EXPECT_GE(PaxosClock::SteadyNowUsecs(), steady + 7000);
  PaxosClock::ResetForTest();
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos
