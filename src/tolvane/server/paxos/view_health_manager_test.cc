#include "tolvane/server/paxos/view_health_manager.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "open_util/storage/storage_testing.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/paxos_clock.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"
#include "tolvane/server/paxos/proposer/rig_test_fixture.h"

namespace velantra::tolvane::server_paxos::testing {
namespace {

std::shared_ptr<const configs::ClusterConfigProto> ConfigWithFactor(int32_t factor) {
  auto config = std::make_shared<configs::ClusterConfigProto>();
  config->set_metadata_fault_tolerance_factor(factor);
  return config;
}

class ViewHealthManagerTest : public RigTest {
 protected:
  ViewHealthManagerTest() : RigTest("paxos_vhm_test") {}
  void SetUp() override {
    RigTest::SetUp();
    // Own values keep the lease (restart + rtt) for 1.5 s after each accept.
    FLAGS_tolvane_process_restart_time_ms = 500;
    FLAGS_tolvane_network_rtt_ms = 1000;
  }

  // A rig with view {1, 2, 3}; the gRPC bits as given.
  ViewHealthManager* StartRig(bool grpc_bits = true) {
    rig_ = std::make_unique<ProposerRig>(path_ + "/n1");
    rig_->Start();
    auto view = std::make_shared<ViewDescriptor>();
    for (int64_t id : {1, 2, 3}) view->add_node_ids(id);
    view->set_target_view_size(3);
    view->set_supports_grpc(grpc_bits);
    view->set_paxos_supports_grpc(grpc_bits);
    auto outcome = rig_->Submit(
        [&](proposer::Proposer::DoneCb cb) { rig_->proposer()->SubmitViewRecord(view, cb); });
    CHECK(outcome.first);
    return rig_->StartViewHealthManager();
  }

  std::pair<std::shared_ptr<const ViewDescriptor>, int64_t> State() {
    std::promise<std::pair<std::shared_ptr<const ViewDescriptor>, int64_t>> p;
    rig_->acceptor()->GetAcceptorState([&p](auto range, auto view, auto) {
      p.set_value({view, range->max_chosen_instance()});
    });
    return p.get_future().get();
  }
  std::shared_ptr<const ViewDescriptor> View() { return State().first; }
  bool WaitForTarget(int64_t target) {
    return WaitUntil([&] { return View()->target_view_size() == target; });
  }
  // Lets queued ops of the manager run out.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

};

TEST_F(ViewHealthManagerTest, ConfigChangeSetsTargetViewSize) {
  struct Case {
    int32_t factor;
    int64_t target;  // expected afterwards
    int records;     // new view records
  };
  // 2f + 1; equal to the current size or below 1: nothing is submitted.
  for (const Case& c : {Case{2, 5, 1}, Case{1, 3, 0}, Case{0, 1, 1}, Case{-1, 3, 0}}) {
    SCOPED_TRACE(c.factor);
    ViewHealthManager* vhm = StartRig();
    const int64_t before = State().second;
    vhm->NotifyClusterConfigChange(ConfigWithFactor(c.factor), false);
    if (c.records > 0) ASSERT_TRUE(WaitForTarget(c.target));
    Settle();
    auto [view, max_chosen] = State();
    EXPECT_EQ(view->target_view_size(), c.target);
    EXPECT_EQ(max_chosen, before + c.records);
    // Only the target changes.
    EXPECT_EQ(view->node_ids_size(), 3);
    EXPECT_TRUE(view->supports_grpc());
    rig_.reset();
    storage::TempDir::RemoveTree(path_ + "/n1");
  }
}

TEST_F(ViewHealthManagerTest, NullConfigDoesNothing) {
  ViewHealthManager* vhm = StartRig(false);
  const int64_t before = State().second;
  vhm->NotifyClusterConfigChange(nullptr, false);
  Settle();
  EXPECT_EQ(State().second, before);
}

TEST_F(ViewHealthManagerTest, ConfigChangeSetsGrpcBitsUnlessUpgrading) {
  for (bool upgrading : {false, true}) {
    SCOPED_TRACE(upgrading);
    ViewHealthManager* vhm = StartRig(false);
    const int64_t before = State().second;
    vhm->NotifyClusterConfigChange(ConfigWithFactor(1), upgrading);
    if (!upgrading) ASSERT_TRUE(WaitUntil([&] { return View()->paxos_supports_grpc(); }));
    Settle();
    auto [view, max_chosen] = State();
    EXPECT_EQ(view->supports_grpc(), !upgrading);
    EXPECT_EQ(view->paxos_supports_grpc(), !upgrading);
    EXPECT_EQ(max_chosen, before + (upgrading ? 0 : 1));
    EXPECT_EQ(view->target_view_size(), 3);
    rig_.reset();
    storage::TempDir::RemoveTree(path_ + "/n1");
  }
}

TEST_F(ViewHealthManagerTest, OpsRunOneAtATimeOnTheViewTheEarlierOneChose) {
  ViewHealthManager* vhm = StartRig();
  const int64_t before = State().second;
  // The second setter reads the view only after the first one's record is
  // chosen; had it read the old view (target 3) it would do nothing.
  vhm->SetTargetViewSize(5);
  vhm->SetTargetViewSize(3);
  ASSERT_TRUE(WaitUntil([&] { return State().second == before + 2; }));
  EXPECT_EQ(View()->target_view_size(), 3);
}

TEST_F(ViewHealthManagerTest, ReassertViewSubmitsTheSameViewAndReportsWhenChosen) {
  ViewHealthManager* vhm = StartRig();
  auto [view, before] = State();
  std::promise<void> done;
  vhm->ReassertView([&done] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [now_view, max_chosen] = State();
  EXPECT_EQ(max_chosen, before + 1);
  EXPECT_EQ(now_view->SerializeAsString(), view->SerializeAsString());
}

TEST_F(ViewHealthManagerTest, NonMasterDefersChangesUntilItBecomesMaster) {
  ViewHealthManager* vhm = StartRig(false);
  // Let this node's own lease run out: it is no longer master.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  const int64_t before = State().second;
  vhm->NotifyClusterConfigChange(ConfigWithFactor(2), false);
  Settle();
  EXPECT_EQ(State().second, before);
  EXPECT_FALSE(View()->supports_grpc());
  // On mastership (a value of this node accepted again) both deferred
  // changes are made.
  ASSERT_TRUE(rig_->proposer() && rig_->SubmitClient("renew").first);
  vhm->KickoffViewHealthAlarm();
  ASSERT_TRUE(WaitForTarget(5));
  ASSERT_TRUE(WaitUntil([&] { return View()->supports_grpc() && View()->paxos_supports_grpc(); }));
}

TEST_F(ViewHealthManagerTest, FailedTargetRecordIsRetried) {
  ViewHealthManager* vhm = StartRig();
  Reply down;
  down.type = PaxosErrorProto::kTransportError;
  rig_->net()->SetDefault(2, Rpc::kAccept, down);
  rig_->net()->SetDefault(3, Rpc::kAccept, down);
  const int before = rig_->net()->Count(2, Rpc::kAccept);
  vhm->SetTargetViewSize(5);
  ASSERT_TRUE(WaitUntil([&] { return rig_->net()->Count(2, Rpc::kAccept) > before; }));
  // Past the proposer's retry cut-off: the round is reported as failed.
  PaxosClock::StepForTest(3600LL * 1000 * 1000, 0);
  rig_->net()->ClearDefault(2, Rpc::kAccept);
  rig_->net()->ClearDefault(3, Rpc::kAccept);
  ASSERT_TRUE(WaitForTarget(5));
}

TEST_F(ViewHealthManagerTest, ReassertedViewNotChosenStopsTheProcess) {
  EXPECT_DEATH(
      {
        ViewHealthManager* vhm = StartRig();
        Reply down;
        down.type = PaxosErrorProto::kTransportError;
        rig_->net()->SetDefault(2, Rpc::kAccept, down);
        rig_->net()->SetDefault(3, Rpc::kAccept, down);
        vhm->ReassertView([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PaxosClock::StepForTest(3600LL * 1000 * 1000, 0);
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "Check failed: success ");
}

TEST_F(ViewHealthManagerTest, KickoffFromAForeignThreadStartsThePassesOnce) {
  ViewHealthManager* vhm = StartRig();
  std::thread t([vhm] { vhm->KickoffViewHealthAlarm(); });
  t.join();
  vhm->KickoffViewHealthAlarm();
  Settle();
  // The passes make no decision yet: the view stays as it is.
  EXPECT_FALSE(vhm->IsViewOperational());
  EXPECT_EQ(View()->target_view_size(), 3);
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::testing
