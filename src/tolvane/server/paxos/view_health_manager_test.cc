#include "tolvane/server/paxos/view_health_manager.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
  void ChooseOversizedView(std::shared_ptr<const ViewDescriptor> view) {
    auto outcome = rig_->Submit(
        [&](proposer::Proposer::DoneCb cb) { rig_->proposer()->SubmitViewRecord(view, cb); });
    CHECK(outcome.first);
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
  const int64_t before = State().second;
  vhm->KickoffViewHealthAlarm();
  Settle();
  // One pass so far, which found nothing to change.
  EXPECT_EQ(State().second, before);
  EXPECT_EQ(View()->target_view_size(), 3);
}

std::vector<int64_t> Nodes(const ViewDescriptor& view) {
  return {view.node_ids().begin(), view.node_ids().end()};
}

TEST_F(ViewHealthManagerTest, UnresponsiveNodeIsReplacedByASpareOnceItHasCaughtUp) {
  ViewHealthManager* vhm = StartRig();
  // Replies stay in their health windows however long the test takes.
  PaxosClock::FreezeForTest(true);
  Reply timeout;
  timeout.type = PaxosErrorProto::kTimeout;
  rig_->net()->SetDefault(3, Rpc::kAccept, timeout);
  rig_->net()->SetDefault(3, Rpc::kMarkChosen, timeout);
  ASSERT_TRUE(rig_->SubmitClient("a").first);
  ASSERT_TRUE(WaitUntil([&] { return !rig_->interceptor()->IsNodeHealthy(3); }));
  const int64_t before = State().second;

  // No node to be had: each pass asks again and changes nothing.
  vhm->KickoffViewHealthAlarm();
  ASSERT_TRUE(WaitUntil([&] { return rig_->server()->spare_requests().size() >= 2; }));
  EXPECT_EQ(State().second, before);
  // Any node outside the view will do while a view node is unhealthy.
  EXPECT_EQ(rig_->server()->spare_requests()[0].excluded,
            (PaxosControllerParams::NodeIdSet{1, 2, 3}));

  rig_->server()->SetSpareNode(4);
  ASSERT_TRUE(WaitUntil([&] { return View()->has_spare_node_id(); }));
  EXPECT_EQ(View()->spare_node_id(), 4);
  EXPECT_EQ(Nodes(*View()), (std::vector<int64_t>{1, 2, 3}));
  const size_t asked = rig_->server()->spare_requests().size();

  // The spare answers but lags behind the chosen instances: the passes wait.
  ASSERT_TRUE(rig_->SubmitClient("b").first);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(Nodes(*View()), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(rig_->server()->spare_requests().size(), asked);
  EXPECT_FALSE(vhm->IsViewOperational());

  // Caught up: it takes the unresponsive node's seat, and the view, full and
  // healthy, is operational.
  Reply caught_up;
  caught_up.max_chosen_instance = 1000;
  rig_->net()->SetDefault(4, Rpc::kAccept, caught_up);
  ASSERT_TRUE(rig_->SubmitClient("c").first);
  ASSERT_TRUE(WaitUntil([&] {
    auto view = View();
    return Nodes(*view) == std::vector<int64_t>{1, 2, 4} && !view->has_spare_node_id();
  }));
  ASSERT_TRUE(WaitUntil([&] { return vhm->IsViewOperational(); }));
  EXPECT_EQ(rig_->server()->spare_requests().size(), asked);
}

TEST_F(ViewHealthManagerTest, WipedNodeLeavesTheViewAndComesBackAsASpareAHealthyOneStays) {
  for (bool wiped : {true, false}) {
    SCOPED_TRACE(wiped);
    ViewHealthManager* vhm = StartRig();
    PaxosClock::FreezeForTest(true);
    // Node 3 answers every round with kRetry; only when wiped does it say so.
    Reply retry;
    retry.type = PaxosErrorProto::kRetry;
    retry.awaiting_readdition = wiped;
    rig_->net()->SetDefault(3, Rpc::kAccept, retry);
    rig_->net()->SetDefault(3, Rpc::kMarkChosen, retry);
    rig_->server()->SetSpareNode(3);
    ASSERT_TRUE(rig_->SubmitClient("a").first);
    ASSERT_TRUE(rig_->interceptor()->IsNodeHealthy(3));
    ASSERT_EQ(rig_->interceptor()->IsNodeAwaitingReaddition(3), wiped);
    const int64_t before = State().second;
    vhm->KickoffViewHealthAlarm();
    if (!wiped) {
      // Answering but not operational is no reason to change the view.
      Settle();
      EXPECT_EQ(State().second, before);
      EXPECT_EQ(Nodes(*View()), (std::vector<int64_t>{1, 2, 3}));
      EXPECT_TRUE(rig_->server()->spare_requests().empty());
      EXPECT_FALSE(vhm->IsViewOperational());
    } else {
      // Out of the view, then offered again as a spare like a new node.
      ASSERT_TRUE(WaitUntil([&] { return View()->spare_node_id() == 3; }));
      EXPECT_EQ(Nodes(*View()), (std::vector<int64_t>{1, 2}));
      ASSERT_FALSE(rig_->server()->spare_requests().empty());
      EXPECT_EQ(rig_->server()->spare_requests()[0].excluded,
                (PaxosControllerParams::NodeIdSet{1, 2}));
      // Outside the view it votes and catches up: it gets its seat back.
      rig_->net()->ClearDefault(3, Rpc::kAccept);
      rig_->net()->ClearDefault(3, Rpc::kMarkChosen);
      Reply caught_up;
      caught_up.max_chosen_instance = 1000;
      rig_->net()->SetDefault(3, Rpc::kAccept, caught_up);
      ASSERT_TRUE(rig_->SubmitClient("b").first);
      ASSERT_TRUE(WaitUntil([&] {
        auto view = View();
        return Nodes(*view) == std::vector<int64_t>{1, 2, 3} && !view->has_spare_node_id();
      }));
    }
    rig_.reset();
    PaxosClock::ResetForTest();
    storage::TempDir::RemoveTree(path_ + "/n1");
  }
}

std::shared_ptr<configs::ClusterConfigProto> RemovalConfig(bool duplicate) {
  auto config = std::make_shared<configs::ClusterConfigProto>();
  for (int64_t id : {1, 2, 3, 4, 5}) {
    auto* node = config->add_node_vec();
    node->set_id(id);
    node->set_chassis_id(10 * id);
    if (id >= 4) {
      node->mutable_removal_state()->set_status(
          configs::ClusterConfigProto::RemovalState::kMarkedForRemoval);
      // 4 leaves the cluster, 5 only the services.
      node->set_remove_from_cluster(id == 4);
    }
  }
  if (duplicate) config->add_node_vec()->set_id(2);
  return config;
}

TEST_F(ViewHealthManagerTest, RemovedNodesAreAcknowledgedAndAHealthyViewIsOperational) {
  struct Case {
    bool duplicate;
    std::vector<int64_t> acked;
  };
  // 5 at once; 4, outside the view, by the healthy pass. A configuration that
  // lists a node twice decides nothing.
  for (const Case& c : {Case{false, {5, 4}}, Case{true, {}}}) {
    SCOPED_TRACE(c.duplicate);
    ViewHealthManager* vhm = StartRig();
    PaxosClock::FreezeForTest(true);
    rig_->server()->SetClusterConfig(RemovalConfig(c.duplicate));
    // Every view node has answered a round.
    ASSERT_TRUE(rig_->SubmitClient("a").first);
    const int64_t before = State().second;
    vhm->KickoffViewHealthAlarm();
    if (c.duplicate) {
      Settle();
      EXPECT_FALSE(vhm->IsViewOperational());
    } else {
      // The pass acknowledges what its verdict frees after giving the verdict.
      ASSERT_TRUE(WaitUntil([&] {
        return vhm->IsViewOperational() && rig_->server()->acked().size() >= c.acked.size();
      }));
    }
    std::vector<int64_t> acked = rig_->server()->acked();
    acked.resize(std::min(acked.size(), c.acked.size()));
    EXPECT_EQ(acked, c.acked);
    EXPECT_EQ(State().second, before);
    EXPECT_TRUE(rig_->server()->spare_requests().empty());
    rig_.reset();
    PaxosClock::ResetForTest();
    storage::TempDir::RemoveTree(path_ + "/n1");
  }
}

TEST_F(ViewHealthManagerTest, ViewNodeLeavingTheClusterIsSwappedWithinItsChassisLevelThenAcked) {
  ViewHealthManager* vhm = StartRig();
  PaxosClock::FreezeForTest(true);
  // Chassis 10..40 on one rack, one node each; node 2 leaves the cluster.
  // Without it three chassis still hold a node, so it may go.
  auto config = std::make_shared<configs::ClusterConfigProto>();
  config->mutable_fault_tolerance()->set_level(
      configs::ClusterConfigProto::FaultToleranceStrictness::kChassis);
  for (int64_t chassis : {10, 20, 30, 40}) {
    auto* c = config->add_chassis_vec();
    c->set_serial(std::to_string(chassis));
    c->set_id(chassis);
    c->set_rack_id(0);
  }
  for (auto [id, chassis] :
       std::vector<std::pair<int64_t, int64_t>>{{1, 10}, {2, 20}, {3, 30}, {5, 40}}) {
    auto* node = config->add_node_vec();
    node->set_id(id);
    node->set_chassis_id(chassis);
    if (id == 2) {
      node->mutable_removal_state()->set_status(
          configs::ClusterConfigProto::RemovalState::kMarkedForRemoval);
      node->set_remove_from_cluster(true);
    }
  }
  rig_->server()->SetClusterConfig(config);
  rig_->server()->SetSpareNode(5);
  Reply caught_up;
  caught_up.max_chosen_instance = 1000;
  rig_->net()->SetDefault(5, Rpc::kAccept, caught_up);
  ASSERT_TRUE(rig_->SubmitClient("a").first);

  vhm->KickoffViewHealthAlarm();
  ASSERT_TRUE(WaitUntil([&] { return View()->spare_node_id() == 5; }));
  // The spare comes from the leaving node's own chassis or one without a view
  // node; the leaving node is asked for only when nothing else is left.
  auto requests = rig_->server()->spare_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].excluded, (PaxosControllerParams::NodeIdSet{1, 2, 3}));
  EXPECT_EQ(requests[0].avoided, (PaxosControllerParams::NodeIdSet{2}));
  EXPECT_TRUE(rig_->server()->acked().empty());

  // A round tells the pass that the spare has caught up: it takes node 2's
  // seat, and only then is node 2 acknowledged.
  ASSERT_TRUE(rig_->SubmitClient("b").first);
  ASSERT_TRUE(WaitUntil([&] { return Nodes(*View()) == std::vector<int64_t>{1, 3, 5}; }));
  EXPECT_FALSE(View()->has_spare_node_id());
  ASSERT_TRUE(WaitUntil([&] { return !rig_->server()->acked().empty(); }));
  EXPECT_EQ(rig_->server()->acked()[0], 2);
}

TEST_F(ViewHealthManagerTest, HealthPassRecordNotChosenStopsTheProcess) {
  EXPECT_DEATH(
      {
        ViewHealthManager* vhm = StartRig();
        // One node above the target: the pass removes one.
        auto view = std::make_shared<ViewDescriptor>(*View());
        view->add_node_ids(4);
        ChooseOversizedView(view);
        Reply down;
        down.type = PaxosErrorProto::kTransportError;
        for (int64_t id : {2, 3, 4}) rig_->net()->SetDefault(id, Rpc::kAccept, down);
        vhm->KickoffViewHealthAlarm();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PaxosClock::StepForTest(3600LL * 1000 * 1000, 0);
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "Check failed: success");
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::testing
