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

class RigAddressTest : public ::testing::Test {
 protected:
  void SetUp() override { FLAGS_minloglevel = 2; }

  static RigOptions Options() {
    RigOptions options;
    options.spare_addresses = 1;
    return options;
  }

  std::string Endpoint(const TolvaneRig& rig, int node) const {
    return rig.Address(node) + ":" + std::to_string(rig.port());
  }

  // Waits until every running node's endpoint file names each node at its
  // current address; the first node whose map differs, else 0.
  int WaitForMapsToFollow(TolvaneRig* rig, int timeout_secs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_secs);
    int lagging = 0;
    while (std::chrono::steady_clock::now() < end) {
      lagging = 0;
      for (int node = 1; node <= rig->num_nodes() && lagging == 0; ++node) {
        if (!rig->Running(node)) continue;
        const auto map = rig->EndpointMap(node);
        for (int peer = 1; peer <= rig->num_nodes(); ++peer) {
          const auto it = map.find(peer);
          if (it == map.end() || it->second != Endpoint(*rig, peer)) {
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

  std::string MapText(const TolvaneRig& rig, int node) const {
    std::string out;
    for (const auto& [id, text] : rig.EndpointMap(node)) {
      out += std::to_string(id) + "=" + text + " ";
    }
    return out;
  }

  // Restarts every node but `keep` without the shared zeroconf directory
  // and with its records removed, then waits until each of them names
  // `master` over gRPC and on /lookup_master.
  void ExpectMasterFoundWithoutZeroconf(TolvaneRig* rig, int master) {
    rig->set_shared_zeroconf(false);
    rig->ClearZeroconf();
    for (int node = 1; node <= rig->num_nodes(); ++node) {
      if (node == master) continue;
      rig->Restart(node);
      ASSERT_TRUE(rig->WaitForServing(node, kWaitSecs)) << rig->Logs();
    }
    for (int node = 1; node <= rig->num_nodes(); ++node) {
      if (node == master) continue;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSecs);
      MasterAnswer answer;
      std::string page;
      while (std::chrono::steady_clock::now() < end) {
        answer = rig->GetMaster(node);
        page = rig->LookupMasterPage(node);
        if (answer.ok && answer.node_id == master && page == Endpoint(*rig, master)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      EXPECT_TRUE(answer.ok) << "node " << node << ": " << answer.error << "\n" << rig->Logs();
      EXPECT_EQ(answer.node_id, master) << "node " << node << " named " << answer.ip;
      EXPECT_EQ(answer.port, rig->port());
      EXPECT_EQ(page, Endpoint(*rig, master)) << "node " << node;
    }
  }

  gflags::FlagSaver saver_;
};

TEST_F(RigAddressTest, AMovedFollowerIsFollowedAndTheMasterFoundWithoutZeroconf) {
  TolvaneRig rig(Options());
  std::string error;
  ASSERT_TRUE(rig.StartCluster(&error)) << error;
  MasterAnswer first;
  const int master = rig.WaitForOneMaster(kWaitSecs, 0, &first);
  ASSERT_GT(master, 0) << rig.Logs();
  ASSERT_EQ(WaitForMapsToFollow(&rig, kWaitSecs), 0) << rig.Logs();

  const int moved = master == 1 ? 2 : 1;
  ASSERT_TRUE(rig.Move(moved, rig.SpareAddress(), &error)) << error;
  const int lagging = WaitForMapsToFollow(&rig, kWaitSecs);
  ASSERT_EQ(lagging, 0) << "node " << lagging << " holds " << MapText(rig, lagging) << "\n"
                        << rig.Logs();

  // The moved node still takes part: a write through the cluster succeeds.
  const ProgramRun run = rig.Cli({"put", "after_move", "yes"});
  EXPECT_EQ(run.exit_code, 0) << run.err << rig.Logs();

  ExpectMasterFoundWithoutZeroconf(&rig, master);
  EXPECT_EQ(rig.CheckNoTwoMasters(), "") << rig.Logs();
}

// The master moved: the others elect a new one while it is away, every map
// names its new address once it is back, and the new master is found
// through the address manager.
TEST_F(RigAddressTest, AMovedMasterIsFollowedAndTheNewMasterFoundWithoutZeroconf) {
  TolvaneRig rig(Options());
  std::string error;
  ASSERT_TRUE(rig.StartCluster(&error)) << error;
  MasterAnswer first;
  const int master = rig.WaitForOneMaster(kWaitSecs, 0, &first);
  ASSERT_GT(master, 0) << rig.Logs();
  ASSERT_EQ(WaitForMapsToFollow(&rig, kWaitSecs), 0) << rig.Logs();

  ASSERT_TRUE(rig.Move(master, rig.SpareAddress(), &error)) << error;
  const int lagging = WaitForMapsToFollow(&rig, kWaitSecs);
  ASSERT_EQ(lagging, 0) << "node " << lagging << " holds " << MapText(rig, lagging) << "\n"
                        << rig.Logs();
  MasterAnswer second;
  const int next = rig.WaitForOneMaster(kWaitSecs, first.incarnation_id, &second);
  ASSERT_GT(next, 0) << rig.Logs();

  ExpectMasterFoundWithoutZeroconf(&rig, next);
  EXPECT_EQ(rig.CheckNoTwoMasters(), "") << rig.Logs();
}

}  // namespace
}  // namespace velantra::tolvane::qa
