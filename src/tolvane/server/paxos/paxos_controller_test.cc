#include "tolvane/server/paxos/paxos_controller.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "open_util/base/log_capture_testing.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/paxos_controller_testing.h"
#include "tolvane/server/paxos/proposer/rig_test_fixture.h"

namespace velantra::tolvane::server_paxos::testing {
namespace {

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Has(LogCapture& log, const std::string& text) {
  return log.text().find(text) != std::string::npos;
}

class PaxosControllerTest : public RigTest {
 protected:
  PaxosControllerTest() : RigTest("paxos_controller_test") {}

  void SetUp() override {
    RigTest::SetUp();
    // A lease of 3.5 s: failover in a few seconds, and two for a renewal
    // round before the master's deadline. Under the sanitizers on a loaded
    // machine a round that needs a node just added to the view (its view
    // and identity writes, each synced, come first) took 1.4 s.
    FLAGS_tolvane_process_restart_time_ms = 1500;
    FLAGS_tolvane_network_rtt_ms = 2000;
  }
  void TearDown() override {
    cluster_.reset();
    RigTest::TearDown();
  }

  std::unique_ptr<ControllerCluster> cluster_;
};

// The record the coordination server's controller keeps of its replica.
struct ServerReplica {
  std::shared_ptr<PaxosControllerInterface> controller;
  bool supports_grpc = false;
  std::function<int64_t()> mastership_instance;
  std::function<bool()> holds_lease;
};

TEST_F(PaxosControllerTest, SingleNodeReplicaChoosesReadsAndCollects) {
  cluster_ = std::make_unique<ControllerCluster>(1, path_);
  ControllerNode* node = cluster_->node(1);
  const std::string paxos_dir = path_ + "/node1/paxos";
  {
    LogCapture log;
    node->Start(true);
    EXPECT_TRUE(Has(log, "Creating the directory " + paxos_dir + " as it doesn't already"));
    EXPECT_TRUE(Has(log, "Creating the directory " + paxos_dir + "/acceptor as"));
    EXPECT_TRUE(Has(log, "Creating the directory " + paxos_dir + "/proposer as"));
    EXPECT_TRUE(Has(log, "Communication to server using grpc on port : 9999"));
    EXPECT_TRUE(Has(log, "Read supports_grpc from Acceptor : 1 paxos_supports_grpc : 1"));
  }
  EXPECT_TRUE(IsDir(paxos_dir + "/acceptor") && IsDir(paxos_dir + "/proposer"));
  PaxosController* c = node->controller();
  const auto ctx = c->component_context();
  EXPECT_TRUE(ctx->params_getter() && ctx->ed_getter() && ctx->disk_worker_getter() &&
              ctx->stub_cache_getter() && ctx->acceptor_getter() && ctx->proposer_getter() &&
              ctx->rpc_result_interceptor_getter() && ctx->resolve_manager_getter() &&
              ctx->view_health_manager_getter());
  EXPECT_TRUE(c->SupportsGrpc());
  ASSERT_NE(cluster_->WaitForMaster(), nullptr);

  // Values go through Prepare/Accept/MarkChosen over loopback SunRPC to
  // the node's own service.
  const int64_t a = node->Submit("alpha");
  const int64_t b = node->Submit("beta");
  EXPECT_GT(a, 1);  // the first view record holds instance 1
  EXPECT_GT(b, a);
  EXPECT_EQ(node->Read(a), "alpha");
  EXPECT_EQ(node->Read(b), "beta");
  EXPECT_EQ(node->Read(b + 1000), "<none>");
  auto range = node->Range();
  EXPECT_GE(range->max_chosen_instance(), b);
  EXPECT_EQ(range->min_chosen_instance(), 1);
  EXPECT_EQ(range->finalize_checkpoint(), -1);

  // A checkpoint from s to f; collecting below s re-asserts the view above
  // it first, so the old view record does not block the collection.
  const int64_t s = node->Submit("cp-start", PaxosValueHeader::kStartCheckpointRecord);
  node->Submit("cp-body");
  const int64_t f = node->Submit("cp-end", PaxosValueHeader::kFinalizeCheckpointRecord, s);
  EXPECT_EQ(node->Range()->start_checkpoint(), s);
  EXPECT_EQ(node->Range()->finalize_checkpoint(), f);
  c->GarbageCollect(s - 1);
  EXPECT_TRUE(WaitUntil([&] { return node->Range()->min_chosen_instance() == s; }));
  EXPECT_EQ(node->Read(a), "<none>");
  EXPECT_EQ(node->Read(s), "cp-start");
  EXPECT_EQ(node->Read(f), "cp-end");
  // The re-asserted view is chosen after the checkpoint.
  EXPECT_GT(node->MaxChosen(), f);

  // A restart on the same directory creates nothing and keeps everything.
  node->Stop();
  {
    LogCapture log;
    node->Start(false);
    EXPECT_FALSE(Has(log, "Creating the directory"));
  }
  EXPECT_EQ(node->Read(f), "cp-end");
  ASSERT_NE(cluster_->WaitForMaster(), nullptr);
  const int64_t after = node->Submit("after restart");
  EXPECT_GT(after, f);
  EXPECT_EQ(node->Read(after), "after restart");
}

TEST_F(PaxosControllerTest, EmptyReplicaReportsNoRangeAndNoGrpc) {
  cluster_ = std::make_unique<ControllerCluster>(1, path_);
  ControllerNode* node = cluster_->node(1);
  node->Start(false);
  auto range = node->Range();
  EXPECT_EQ(range->min_chosen_instance(), -1);
  EXPECT_EQ(range->max_chosen_instance(), -1);
  EXPECT_EQ(range->unchosen_instance(), -1);
  EXPECT_FALSE(node->controller()->SupportsGrpc());
  EXPECT_FALSE(node->IsMaster());
  // An exported service keeps the context: once the replica is gone its
  // getters yield nothing rather than freed components.
  const auto ctx = node->controller()->component_context();
  node->Stop();
  EXPECT_FALSE(ctx->acceptor_getter() || ctx->proposer_getter() || ctx->stub_cache_getter() ||
               ctx->resolve_manager_getter() || ctx->rpc_result_interceptor_getter() ||
               ctx->view_health_manager_getter() || ctx->ed_getter() ||
               ctx->disk_worker_getter());
  EXPECT_EQ(ctx->params_getter()->node_id, 1);
}

TEST_F(PaxosControllerTest, FactoryBuildsWhatTheServerKeeps) {
  storage::TempDir::RemoveTree(path_ + "/node1");
  cluster_ = std::make_unique<ControllerCluster>(1, path_);
  ControllerNode* node = cluster_->node(1);
  PaxosUtils::MaybeCreateDir(path_ + "/node1");
  PaxosControllerParams params = node->Params(true);
  net::ProtoRpcServer* main_server = params.protorpc_server;
  params.protorpc_server = nullptr;
  auto factory = PaxosControllerFactory<ServerReplica>(main_server);
  acceptor::Acceptor::SetNodeAddressGetterForTest([] { return std::string("127.0.0.1"); });
  ServerReplica replica = factory(std::make_shared<thread::EventDriver>(4, "factory"), params);
  acceptor::Acceptor::SetNodeAddressGetterForTest(nullptr);
  ASSERT_TRUE(replica.controller);
  EXPECT_TRUE(replica.supports_grpc);
  auto* controller = static_cast<PaxosController*>(replica.controller.get());
  // The factory's server took the service: rounds reach the own acceptor.
  ASSERT_TRUE(WaitUntil([&] { return controller->IsMaster(); }, 30000));
  ASSERT_TRUE(replica.mastership_instance && replica.holds_lease);
  EXPECT_TRUE(replica.holds_lease());
  const int64_t mastership = replica.mastership_instance();
  EXPECT_GE(mastership, 0);
  EXPECT_EQ(mastership, controller->MastershipInstance());
  auto header = std::make_shared<PaxosValueHeader>();
  header->set_value_type(PaxosValueHeader::kClientValue);
  header->set_client_value_type(PaxosValueHeader::kBulkDataRecord);
  auto value = std::make_shared<PaxosControllerInterface::PaxosValue>();
  value->header = header;
  value->client_value = ZeroCopyBuffer::FromString("via factory");
  std::promise<int64_t> chosen;
  replica.controller->Submit(value, [&chosen](int64_t i) { chosen.set_value(i); });
  EXPECT_GT(chosen.get_future().get(), mastership);
  replica.controller.reset();
  // The record's getters do not keep the replica alive.
  EXPECT_EQ(replica.mastership_instance(), -1);
  EXPECT_FALSE(replica.holds_lease());
}

TEST_F(PaxosControllerTest, ServiceExportedOnAnotherServerServesRounds) {
  cluster_ = std::make_unique<ControllerCluster>(1, path_);
  ControllerNode* node = cluster_->node(1);
  node->Start(true);
  ASSERT_NE(cluster_->WaitForMaster(), nullptr);

  auto ed = std::make_shared<thread::EventDriver>(1, "second_server");
  auto sun_server = std::make_shared<net::SunRpcServer>(ed, 0, 1, net::SunRpcServer::Params{});
  auto listener = std::make_unique<net::testing::LoopbackListener>(
      [sun_server](int fd) { sun_server->AddConnection(fd); });
  auto transport = std::make_shared<net::ServerProtoRpcTransportSunRpc>(sun_server);
  auto second = std::make_shared<net::ProtoRpcServer>(transport);
  node->controller()->ExportPaxosServiceInterface(second);

  // Rounds resolve the node again each time: they now reach it only
  // through the second server.
  node->server()->SetEndpoint(
      1, std::make_shared<const net::TcpEndpoint>(
             net::IpTransportEndpoint(net::Ip6Address("127.0.0.1"), listener->port())));
  const int64_t via_second = node->Submit("via the second server");
  EXPECT_EQ(node->Read(via_second), "via the second server");

  node->server()->SetEndpoint(1, node->endpoint());
  node->controller()->UnExportPaxosServiceInterface(second);
  const int64_t via_main = node->Submit("via the main server");
  EXPECT_GT(via_main, via_second);

  node->Stop();
  second.reset();
  transport.reset();
  listener.reset();
  sun_server.reset();
  ed->Shutdown();
}

TEST_F(PaxosControllerTest, ThreeReplicasOverSunRpcFailOverWithoutLoss) {
  cluster_ = std::make_unique<ControllerCluster>(3, path_);
  cluster_->StartAll();
  ControllerNode* master = cluster_->WaitForMaster();
  ASSERT_EQ(master, cluster_->node(1));

  std::map<int64_t, std::string> chosen;
  for (int i = 0; i < 5; ++i) {
    const std::string bytes = "first-" + std::to_string(i) + std::string(100 * i, 'x');
    const int64_t instance = master->Submit(bytes);
    EXPECT_EQ(chosen.count(instance), 0u);
    chosen[instance] = bytes;
  }
  for (const auto& [instance, bytes] : chosen) {
    EXPECT_TRUE(cluster_->AllRead(instance, bytes)) << "instance " << instance;
  }

  // The master goes; one of the others takes over once the acceptors'
  // lease runs out, and everything chosen stays chosen.
  master->Stop();
  ControllerNode* next = cluster_->WaitForMaster();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next->node_id(), 1);
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = "second-" + std::to_string(i);
    const int64_t instance = next->Submit(bytes);
    EXPECT_EQ(chosen.count(instance), 0u);
    EXPECT_GT(instance, chosen.rbegin()->first);
    chosen[instance] = bytes;
  }
  for (const auto& [instance, bytes] : chosen) {
    EXPECT_TRUE(cluster_->AllRead(instance, bytes)) << "instance " << instance;
  }

  // The old master comes back as a follower and catches up.
  cluster_->node(1)->Start(false);
  const int64_t last = next->Submit("third");
  chosen[last] = "third";
  for (const auto& [instance, bytes] : chosen) {
    EXPECT_TRUE(cluster_->AllRead(instance, bytes, 30000)) << "instance " << instance;
  }
  EXPECT_FALSE(cluster_->node(1)->IsMaster());
}

// A node whose acceptor missed what the old quorum chose wins the next
// election: the instance it reports for its mastership lies above all of
// it, and its acceptor catches up to that instance.
TEST_F(PaxosControllerTest, LaggingAcceptorWinsAndReportsItsMastershipInstance) {
  cluster_ = std::make_unique<ControllerCluster>(3, path_);
  cluster_->StartAll();
  ControllerNode* first = cluster_->WaitForMaster();
  ASSERT_EQ(first, cluster_->node(1));
  EXPECT_GE(first->controller()->MastershipInstance(), 0);
  EXPECT_EQ(cluster_->node(2)->controller()->MastershipInstance(), -1);

  ControllerNode* lagging = cluster_->node(3);
  lagging->Stop();
  std::map<int64_t, std::string> chosen;
  for (int i = 0; i < 4; ++i) {
    const std::string bytes = "while 3 was away " + std::to_string(i);
    chosen[first->Submit(bytes)] = bytes;
  }
  // Node 2 reaches its own acceptor only through node 1's dead address,
  // so node 2 cannot win: the lagging node must.
  const auto dead = first->endpoint();
  first->Stop();
  cluster_->node(2)->server()->SetEndpoint(2, dead);
  lagging->Start(false);
  ControllerNode* next = cluster_->WaitForMaster();
  ASSERT_EQ(next, lagging);
  const int64_t mastership = lagging->controller()->MastershipInstance();
  EXPECT_GT(mastership, chosen.rbegin()->first);
  EXPECT_TRUE(WaitUntil([&] { return lagging->MaxChosen() >= mastership; }, 20000));
  for (const auto& [instance, bytes] : chosen) EXPECT_EQ(lagging->Read(instance), bytes);
  // Node 2 keeps asking the others to elect it; stop it before the master
  // so that no such request is caught in flight by the master's shutdown.
  cluster_->node(2)->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// A follower that restarts refuses the master's Accepts for a lease, while
// the master renews with the other follower. Once that window ends the
// restarted node must not run for mastership: its own acceptor's promise
// would preempt the master, whose next Prepare might then find no majority.
TEST_F(PaxosControllerTest, RestartedFollowerLeavesARenewingMasterInPlace) {
  cluster_ = std::make_unique<ControllerCluster>(3, path_);
  cluster_->StartAll();
  ControllerNode* master = cluster_->WaitForMaster();
  ASSERT_EQ(master, cluster_->node(1));
  auto promised = [](ControllerNode* node) {
    std::promise<ProposalId> p;
    auto f = p.get_future();
    node->controller()->acceptor()->GetAcceptorStateProto(
        [&p](auto state) { p.set_value(state->promised_proposal()); });
    return PaxosUtils::ProposalToStr(f.get());
  };
  auto lessee = [](ControllerNode* node) {
    std::promise<int64_t> p;
    auto f = p.get_future();
    node->controller()->acceptor()->GetAcceptorState([&p](auto, auto, auto lease) {
      p.set_value(lease && lease->expiry_time >= std::chrono::steady_clock::now()
                      ? lease->lessee_node_id
                      : -1);
    });
    return f.get();
  };
  // Both followers vote first: the three-node view is known everywhere and
  // a later round reached the last node added.
  ASSERT_TRUE(WaitUntil([&] {
    for (int64_t id = 1; id <= 3; ++id) {
      if (cluster_->node(id)->ViewNodes().size() != 3) return false;
    }
    return true;
  }));
  const int64_t view_chosen = master->MaxChosen();
  ASSERT_TRUE(WaitUntil([&] { return cluster_->node(3)->MaxChosen() > view_chosen; }));
  const std::string before = promised(master);

  ControllerNode* restarted = cluster_->node(2);
  restarted->Stop();
  restarted->Start(false);
  // Its window ends when its acceptor leases the master again; three more
  // renewals give its own round, had it started one, time to be seen.
  ASSERT_TRUE(WaitUntil([&] { return lessee(restarted) == 1; }, 20000));
  const int64_t window_end = master->MaxChosen();
  ASSERT_TRUE(WaitUntil([&] { return master->MaxChosen() >= window_end + 3; }, 20000));

  EXPECT_TRUE(master->IsMaster());
  EXPECT_EQ(master->server()->mastership_acquired(), 1);
  EXPECT_EQ(restarted->server()->mastership_acquired(), 0);
  // No Prepare was promised since: neither the restarted node's nor a new
  // one of the master's.
  for (int64_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(promised(cluster_->node(id)), before) << "node " << id;
  }
}

using PaxosControllerDeathTest = PaxosControllerTest;

TEST_F(PaxosControllerDeathTest, UnusableConfigurationStopsTheProcess) {
  cluster_ = std::make_unique<ControllerCluster>(1, path_);
  ControllerNode* node = cluster_->node(1);
  PaxosUtils::MaybeCreateDir(path_ + "/node1");
  PaxosControllerParams no_port = node->Params(true);
  no_port.grpc_server_port = 0;
  EXPECT_DEATH(
      PaxosController(std::make_shared<thread::EventDriver>(1, "death"), no_port),
      "grpc_server_port != 0");
  EXPECT_DEATH(
      PaxosController(std::make_shared<thread::EventDriver>(0, "death"), node->Params(true)),
      "no worker thread");
  PaxosControllerParams bad_dir = node->Params(true);
  bad_dir.paxos_dir = path_ + "/missing/parent/paxos";
  EXPECT_DEATH(PaxosController(std::make_shared<thread::EventDriver>(1, "death"), bad_dir),
               "Check failed");
}

TEST_F(PaxosControllerDeathTest, ValueThatCannotBeChosenStopsTheProcess) {
  // Node 1's view lists a node without a replica: no majority. With the
  // wall clock past the retry cut-off the first failed round is final.
  cluster_ = std::make_unique<ControllerCluster>(2, path_);
  auto submit_unchoosable = [this] {
    ControllerNode* node = cluster_->node(1);
    node->Start(true);
    CHECK(cluster_->WaitForMaster() == node);
    node->ChooseView({1, 2});
    PaxosClock::StepForTest(3600LL * 1000 * 1000, 0);
    node->Submit("never chosen");
  };
  EXPECT_DEATH(submit_unchoosable(), "Check failed: success Submitted value was not chosen");
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::testing
