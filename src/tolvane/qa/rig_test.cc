// Replicated clusters of tolvane_server processes on 127.0.0.x: formation,
// failover after a kill or a pause of the master, a wiped follower, and the
// command-line client as a user runs it. Every test also checks that no
// two nodes held a master lease at once.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "open_util/net/protorpc_client.h"
#include "open_util/net/protorpc_testing.h"
#include "tolvane/base/testing/grpc_testing.h"
#include "tolvane/qa/tolvane_rig.h"
#include "tolvane/server/paxos/base/paxos.pb.h"

namespace velantra::tolvane::qa {
namespace {

class RigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rig's own RPCs log every connection; the nodes' logs tell more.
    FLAGS_minloglevel = 2;
  }
  // The master of a freshly formed cluster of `nodes`.
  int Form(TolvaneRig* rig, MasterAnswer* answer) {
    std::string error;
    if (!rig->StartCluster(&error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    const int master = rig->WaitForOneMaster(60, 0, answer);
    if (master < 0) ADD_FAILURE() << "No master after formation.\n" << rig->Logs();
    return master;
  }
  // Some node other than `a` and `b`.
  static int Other(const TolvaneRig& rig, int a, int b = -1) {
    for (int node = 1; node <= rig.num_nodes(); ++node) {
      if (node != a && node != b) return node;
    }
    return -1;
  }
  // No two masters at once, and no node ended itself unless the test
  // said it may.
  void ExpectNoTwoMasters(TolvaneRig& rig) {
    int periods = 0;
    EXPECT_EQ(rig.CheckNoTwoMasters(&periods), "") << rig.Logs();
    EXPECT_GE(periods, 1);
    EXPECT_EQ(rig.SelfEnds(), "") << rig.Logs();
  }

  gflags::FlagSaver saver_;
};

// A killed master is replaced: one new master, under a raised incarnation,
// named by every node that runs.
void KillTheMaster(int nodes) {
  RigOptions options;
  options.num_nodes = nodes;
  TolvaneRig rig(options);
  MasterAnswer first;
  std::string error;
  ASSERT_TRUE(rig.StartCluster(&error)) << error;
  const int master = rig.WaitForOneMaster(60, 0, &first);
  ASSERT_GT(master, 0) << rig.Logs();
  rig.Kill(master);
  MasterAnswer second;
  const int next = rig.WaitForNewMaster(master, first.incarnation_id, &second);
  ASSERT_GT(next, 0) << rig.Logs();
  EXPECT_NE(next, master);
  EXPECT_GT(second.incarnation_id, first.incarnation_id);
  int periods = 0;
  EXPECT_EQ(rig.CheckNoTwoMasters(&periods), "") << rig.Logs();
  EXPECT_GE(periods, 2);
  EXPECT_EQ(rig.SelfEnds(), "") << rig.Logs();
  // Where the servers' own clients' session set-ups spent their time.
  for (int node = 1; node <= nodes; ++node) {
    for (const std::string& line : rig.SessionSetUps(node)) {
      std::cerr << "node " << node << ": " << line << "\n";
    }
  }
}

TEST_F(RigTest, ThreeNodesFormAndFailOverWhenTheMasterIsKilled) { KillTheMaster(3); }

TEST_F(RigTest, FiveNodesFailOverWhenTheMasterIsKilled) { KillTheMaster(5); }

// After the master dies both survivors run for mastership; the one whose
// own round lost holds a lease it gave itself, and must let the winner's
// values through once that lease ran out instead of ending itself (alone,
// the winner has no majority). Nothing is restarted by the test but the
// killed master, after the take-over. TOLVANE_RIG_FAILOVERS kills (2).
TEST_F(RigTest, BothSurvivorsRunOnAfterTheirElection) {
  const char* knob = getenv("TOLVANE_RIG_FAILOVERS");
  const int kills = knob && *knob ? std::max(1, atoi(knob)) : 2;
  TolvaneRig rig;
  MasterAnswer current;
  int master = Form(&rig, &current);
  ASSERT_GT(master, 0);
  // The failover target is lease + 2 s; a loaded machine under the
  // sanitizers gets three times that (the benchmark measures the target).
  const auto target = std::chrono::milliseconds(rig.lease_ms() + 2000);
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k + 1) + " of node " + std::to_string(master));
    // A node started within a lease grants none yet.
    for (int node = 1; node <= rig.num_nodes(); ++node) {
      const auto settled = std::chrono::milliseconds(rig.lease_ms() + 500);
      while (rig.SinceStart(node) < settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    const auto killed = std::chrono::steady_clock::now();
    rig.Kill(master);
    MasterAnswer next_answer;
    const int next = rig.WaitForNewMaster(
        master, current.incarnation_id, &next_answer,
        static_cast<int>(3 * target.count() / 1000 + 1));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    ASSERT_GT(next, 0) << rig.SelfEnds() << "\n" << rig.Logs();
    std::cerr << "new master " << next << " " << took.count() << " ms after the kill of "
              << master << " (lease " << rig.lease_ms() << " ms)\n";
    EXPECT_LE(took, 3 * target);
    for (int node = 1; node <= rig.num_nodes(); ++node) {
      if (node != master) EXPECT_TRUE(rig.Running(node)) << "node " << node << "\n" << rig.Logs();
    }
    rig.Start(master);
    ASSERT_TRUE(rig.WaitForServing(master, 30)) << rig.Logs();
    ASSERT_EQ(rig.WaitForOneMaster(30, current.incarnation_id, &current), next) << rig.Logs();
    master = next;
  }
  ExpectNoTwoMasters(rig);
}

// A master paused past its lease, as one cut off from the others is, is
// replaced; continued, it no longer acts as master (its lease check ends
// it, or it names the new one). The two others, both candidates once its
// lease ran out, must not duel: the new master's lease begins within the
// failover target (lease + 2 s) after the pause, by the nodes' own lease
// records (a node behind whose catch-up was pulling from the paused master
// gives that pull up for the candidate ahead). TOLVANE_RIG_CUTOFFS pauses
// (3), each of the master of the time.
TEST_F(RigTest, APausedMasterIsReplacedAndStopsActingAsMaster) {
  const char* knob = getenv("TOLVANE_RIG_CUTOFFS");
  const int cutoffs = knob && *knob ? std::max(1, atoi(knob)) : 3;
  TolvaneRig rig;
  MasterAnswer current;
  int master = Form(&rig, &current);
  ASSERT_GT(master, 0);
  const auto target = std::chrono::milliseconds(rig.lease_ms() + 2000);
  for (int k = 0; k < cutoffs; ++k) {
    SCOPED_TRACE("pause " + std::to_string(k + 1) + " of node " + std::to_string(master));
    // A node started within a lease grants none yet.
    for (int node = 1; node <= rig.num_nodes(); ++node) {
      while (rig.SinceStart(node) < std::chrono::milliseconds(rig.lease_ms() + 500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    const auto paused = std::chrono::steady_clock::now();
    rig.Pause(master);
    MasterAnswer next_answer;
    const int next = rig.WaitForNewMaster(master, current.incarnation_id, &next_answer);
    ASSERT_GT(next, 0) << rig.SelfEnds() << "\n" << rig.Logs();
    EXPECT_NE(next, master);
    const auto since = rig.MasterSince(next, paused);
    ASSERT_TRUE(since) << "node " << next << " recorded no mastership after the pause";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(*since - paused);
    std::cerr << "new master " << next << " " << took.count() << " ms after the pause of "
              << master << " (lease " << rig.lease_ms() << " ms)\n";
    EXPECT_LE(took, target) << rig.Logs();
    // Continued, the old master may end itself on its lost lease.
    rig.MayEndItself(master);
    rig.Resume(master);
    // Give the continued process time to notice its lease ran out; then it
    // has ended or names the new master.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto settle_end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MasterAnswer named;
    while (rig.Running(master) && std::chrono::steady_clock::now() < settle_end) {
      named = rig.GetMaster(master);
      if (named.ok) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (named.ok) {
      EXPECT_EQ(named.node_id, next) << rig.Logs();
    }
    if (!rig.Running(master)) {
      rig.Start(master);
      ASSERT_TRUE(rig.WaitForServing(master, 30)) << rig.Logs();
    }
    MasterAnswer after;
    ASSERT_EQ(rig.WaitForOneMaster(30, current.incarnation_id, &after), next) << rig.Logs();
    EXPECT_EQ(after.incarnation_id, next_answer.incarnation_id);
    current = after;
    master = next;
  }
  ExpectNoTwoMasters(rig);
}

// A follower whose data directory was wiped does not vote when it comes
// back: once the other follower is down the master finds no majority and
// its lease runs out; the wiped node is taken back into the view only once
// a majority runs again.
TEST_F(RigTest, AWipedFollowerDoesNotVoteUntilTakenBackIn) {
  TolvaneRig rig;
  MasterAnswer first;
  const int master = Form(&rig, &first);
  ASSERT_GT(master, 0);
  const int wiped = Other(rig, master);
  const int other = Other(rig, master, wiped);
  rig.Wipe(wiped);
  rig.Start(wiped);
  ASSERT_TRUE(rig.WaitForServing(wiped, 30)) << rig.Logs();
  rig.Kill(other);
  // Without a majority the master's lease runs out and it may end.
  rig.MayEndItself(master);
  // Had the wiped node voted, the master would go on renewing its lease
  // with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * rig.lease_ms() + 1000));
  if (rig.Running(master)) {
    const MasterAnswer during = rig.GetMaster(master);
    EXPECT_FALSE(during.ok && during.node_id == master &&
                 during.incarnation_id == first.incarnation_id)
        << "the master kept its lease with a wiped node's vote\n"
        << rig.Logs();
  }
  // A majority again: a master, and the wiped node back in the view.
  if (!rig.Running(master)) rig.Start(master);
  rig.Start(other);
  MasterAnswer after;
  ASSERT_GT(rig.WaitForOneMaster(60, first.incarnation_id, &after), 0) << rig.Logs();
  EXPECT_TRUE(rig.WaitForViewSize(static_cast<int>(after.node_id), 3, 60)) << rig.Logs();
  ExpectNoTwoMasters(rig);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A follower that lost its disk comes back without operator help: the master
// takes it out of the view and back in, and it votes again, so the cluster
// bears the loss of the other follower.
TEST_F(RigTest, AWipedFollowerIsTakenBackInAndVotesAgain) {
  TolvaneRig rig;
  MasterAnswer first;
  const int master = Form(&rig, &first);
  ASSERT_GT(master, 0);
  const int wiped = Other(rig, master);
  const int other = Other(rig, master, wiped);
  const std::string kReadded = "was added to the view again and votes from now on.";
  const size_t readded_before = Count(rig.Log(wiped), kReadded);
  rig.Wipe(wiped);
  rig.Start(wiped);
  ASSERT_TRUE(rig.WaitForServing(wiped, 30)) << rig.Logs();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (Count(rig.Log(wiped), kReadded) == readded_before &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_GT(Count(rig.Log(wiped), kReadded), readded_before)
      << "the wiped node was never added back\n"
      << rig.Logs();
  ASSERT_TRUE(rig.WaitForViewSize(master, 3, 30)) << rig.Logs();

  // Without the other follower only the wiped node's vote keeps a majority.
  rig.Kill(other);
  ProgramRun run = rig.Cli({"put", "after_wipe", "yes"});
  EXPECT_EQ(run.exit_code, 0) << run.err << rig.Logs();
  // The master renews its lease with that vote alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * rig.lease_ms()));
  const MasterAnswer still = rig.GetMaster(master);
  EXPECT_TRUE(still.ok && still.node_id == master &&
              still.incarnation_id == first.incarnation_id)
      << rig.Logs();
  run = rig.Cli({"get", "after_wipe"});
  EXPECT_EQ(run.out, "yes\nversion 0\n") << run.err << rig.Logs();
  ExpectNoTwoMasters(rig);
}

// As a user tries it: three servers on 127.0.0.1-3, then tolvane_cli put,
// get and lock; the key outlives the master.
TEST_F(RigTest, TheCliPutsGetsAndLocksOnTheCluster) {
  TolvaneRig rig;
  MasterAnswer first;
  const int master = Form(&rig, &first);
  ASSERT_GT(master, 0);
  ProgramRun run = rig.Cli({"put", "greeting", "hello"});
  ASSERT_EQ(run.exit_code, 0) << run.err << rig.Logs();
  run = rig.Cli({"get", "greeting"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "hello\nversion 0\n");
  run = rig.Cli({"lock", "the_lock"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("locked, sequencer ", 0), 0u) << run.out;
  run = rig.Cli({"incr", "counter"});
  EXPECT_EQ(run.out, "1\n") << run.err;

  rig.Kill(master);
  ASSERT_GT(rig.WaitForOneMaster(60, first.incarnation_id), 0) << rig.Logs();
  run = rig.Cli({"get", "greeting"});
  EXPECT_EQ(run.exit_code, 0) << run.err << rig.Logs();
  EXPECT_EQ(run.out, "hello\nversion 0\n");
  run = rig.Cli({"incr", "counter"});
  EXPECT_EQ(run.out, "2\n") << run.err;
  ExpectNoTwoMasters(rig);
}

// A node's certificate speaks for that node only: a peer holding a
// follower's certificate cannot send Paxos calls to the other follower in
// the master's name, while under its own id it is heard (and refused for
// the lease it does not hold). The master stays.
TEST_F(RigTest, ANodeCannotSendAsAnotherNode) {
  TolvaneRig rig;
  MasterAnswer first;
  const int master = Form(&rig, &first);
  ASSERT_GT(master, 0);
  const int impostor = Other(rig, master);
  const int target = Other(rig, master, impostor);
  net::ProtoRpcClient client(tolvane::testing::ClientTransport(
      rig.tls(), rig.Address(target) + ":" + std::to_string(rig.grpc_port()),
      "node" + std::to_string(impostor), TolvaneRig::NodeCn(target)));
  server_paxos::PaxosRpcService::Stub stub(&client);
  auto collect_as = [&](int sender) {
    server_paxos::GarbageCollectArg arg;
    arg.set_sender_node_id(sender);
    arg.set_receiver_node_id(target);
    arg.set_gc_until_instance(0);
    arg.set_sender_cluster_id(42);
    server_paxos::GarbageCollectResult result;
    auto rpc = net::ProtoRpc::CreatePtr(false);
    net::testing::CallWaiter waiter;
    stub.GarbageCollect(rpc.get(), &arg, &result, waiter.closure());
    waiter.Wait();
    const auto* resp = rpc->response();
    EXPECT_NE(resp->Status(), net::ProtoRpcStatus::kTransportError) << resp->ErrorDetail();
    return std::make_pair(resp->Status() == net::ProtoRpcStatus::kAppError ? resp->AppError() : 0,
                          resp->ErrorDetail());
  };
  const auto [spoofed, detail] = collect_as(master);
  EXPECT_EQ(spoofed, server_paxos::PaxosErrorProto::kClusterIdMismatch) << detail;
  EXPECT_NE(detail.find("sender node id " + std::to_string(master) +
                        " is not the node its certificate names. Expected common name: " +
                        TolvaneRig::NodeCn(master)),
            std::string::npos)
      << detail;
  const auto [own, own_detail] = collect_as(impostor);
  EXPECT_EQ(own, server_paxos::PaxosErrorProto::kLeasedToAnotherNode) << own_detail;
  EXPECT_EQ(rig.WaitForOneMaster(10, 0), master) << rig.Logs();
  ExpectNoTwoMasters(rig);
}

}  // namespace
}  // namespace velantra::tolvane::qa
