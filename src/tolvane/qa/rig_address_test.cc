// Address changes on a cluster of tolvane_server processes: a node moved to
// another loopback address as a deployment moves it (stopped, the cluster
// configuration updated, started there). The others' endpoint maps follow,
// and with no zeroconf records to read the master is found through the
// address manager, over gRPC and on the /lookup_master page.
#include <chrono>
#include <string>
#include <thread>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>

#include "tolvane/qa/tolvane_rig.h"

namespace velantra::tolvane::qa {
namespace {

constexpr int kWaitSecs = 30;

// Each test starts on a formed three-node cluster with one spare address,
// whose endpoint maps name every node.
class RigAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rig_.StartCluster(&error)) << error;
    master_ = rig_.WaitForOneMaster(kWaitSecs, 0, &first_);
    ASSERT_GT(master_, 0) << rig_.Logs();
    ASSERT_EQ(WaitForMapsToFollow(kWaitSecs), 0) << rig_.Logs();
  }

  static RigOptions Options() {
    RigOptions options;
    options.spare_addresses = 1;
    return options;
  }

  std::string Endpoint(int node) const {
    return rig_.Address(node) + ":" + std::to_string(rig_.port());
  }

  // Waits until every running node's endpoint file names each node at its
  // current address; the first node whose map differs, else 0.
  int WaitForMapsToFollow(int timeout_secs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
    int lagging = 0;
    while (std::chrono::steady_clock::now() < end) {
      lagging = 0;
      for (int node = 1; node <= rig_.num_nodes() && lagging == 0; ++node) {
        if (!rig_.Running(node)) continue;
        const auto map = rig_.EndpointMap(node);
        for (int peer = 1; peer <= rig_.num_nodes(); ++peer) {
          const auto it = map.find(peer);
          if (it == map.end() || it->second != Endpoint(peer)) {
            lagging = node;
            break;
          }
        }
      }
      if (lagging == 0) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return lagging;
  }

  std::string MapText(int node) const {
    std::string out;
    for (const auto& [id, text] : rig_.EndpointMap(node)) {
      out += std::to_string(id) + "=" + text + " ";
    }
    return out;
  }

  // Moves `node` to the spare address and waits until every map names it
  // there.
  void MoveToSpareAddress(int node) {
    std::string error;
    ASSERT_TRUE(rig_.Move(node, rig_.SpareAddress(), &error)) << error;
    const int lagging = WaitForMapsToFollow(kWaitSecs);
    ASSERT_EQ(lagging, 0) << "node " << lagging << " holds " << MapText(lagging) << "\n"
                          << rig_.Logs();
  }

  // Restarts every node but `master` without the shared zeroconf directory
  // and with its records removed, one at a time: each must name `master`
  // over gRPC and on /lookup_master before the next goes down. A restarted
  // acceptor refuses the master for a lease, so restarting the next node
  // once the last one merely serves could leave the master without a
  // voting majority and end its mastership, which is not what is tested.
  void ExpectMasterFoundWithoutZeroconf(int master) {
    rig_.set_shared_zeroconf(false);
    rig_.ClearZeroconf();
    for (int node = 1; node <= rig_.num_nodes(); ++node) {
      if (node == master) continue;
      rig_.Restart(node);
      ASSERT_TRUE(rig_.WaitForServing(node, kWaitSecs)) << rig_.Logs();
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSecs);
      MasterAnswer answer;
      std::string page;
      while (std::chrono::steady_clock::now() < end) {
        answer = rig_.GetMaster(node);
        page = rig_.LookupMasterPage(node);
        if (answer.ok && answer.node_id == master && page == Endpoint(master)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      EXPECT_TRUE(answer.ok) << "node " << node << ": " << answer.error << "\n" << rig_.Logs();
      EXPECT_EQ(answer.node_id, master) << "node " << node << " named " << answer.ip;
      EXPECT_EQ(answer.port, rig_.port());
      EXPECT_EQ(page, Endpoint(master)) << "node " << node;
    }
    EXPECT_EQ(rig_.CheckNoTwoMasters(), "") << rig_.Logs();
  }

  // The rig's own RPCs log every connection; the nodes' logs tell more.
  struct Quiet {
    Quiet() { FLAGS_minloglevel = 2; }
  };

  gflags::FlagSaver saver_;
  Quiet quiet_;  // before the rig, which logs as it is made
  TolvaneRig rig_{Options()};
  MasterAnswer first_;
  int master_ = -1;
};

TEST_F(RigAddressTest, AMovedFollowerIsFollowedAndTheMasterFoundWithoutZeroconf) {
  ASSERT_NO_FATAL_FAILURE(MoveToSpareAddress(master_ == 1 ? 2 : 1));

  // The moved node still takes part: a write through the cluster succeeds.
  const ProgramRun run = rig_.Cli({"put", "after_move", "yes"});
  EXPECT_EQ(run.exit_code, 0) << run.err << rig_.Logs();

  ExpectMasterFoundWithoutZeroconf(master_);
}

// The master moved: the others elect a new one while it is away, every map
// names its new address once it is back, and the new master is found
// through the address manager.
TEST_F(RigAddressTest, AMovedMasterIsFollowedAndTheNewMasterFoundWithoutZeroconf) {
  ASSERT_NO_FATAL_FAILURE(MoveToSpareAddress(master_));
  MasterAnswer second;
  const int next = rig_.WaitForOneMaster(kWaitSecs, first_.incarnation_id, &second);
  ASSERT_GT(next, 0) << rig_.Logs();

  ExpectMasterFoundWithoutZeroconf(next);
}

}  // namespace
}  // namespace velantra::tolvane::qa
