#include "tolvane/server/paxos/lease_manager.h"

#include <arpa/inet.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "open_util/net/http_test_util.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/base/paxos_utils.h"
#include "tolvane/server/paxos/paxos_clock.h"
#include "tolvane/server/paxos/proposer/rig_test_fixture.h"

DECLARE_string(tolvane_test_master_lease_record_file);

namespace velantra::tolvane::server_paxos::testing {
namespace {

// A "/tracez" page on a loopback port: answers one request with a fixed
// body and keeps the request line.
class FakeTracez {
 public:
  FakeTracez() {
    listener_ = net::testing::ListenLoopback(&port_);
    thread_ = std::thread([this] {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      request_line_ = request.substr(0, request.find("\r\n"));
      const std::string body = "<html>traces</html>";
      net::testing::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
      close(fd);
    });
  }
  ~FakeTracez() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::string request_line_;
  std::thread thread_;
};

class LeaseManagerTest : public RigTest {
 protected:
  LeaseManagerTest() : RigTest("paxos_lease_test") {}
  void SetUp() override {
    RigTest::SetUp();
    // A lease of 900 ms (renewals get 600 ms to be chosen); hang windows of
    // 2 s, checked every 2.7 s.
    FLAGS_tolvane_process_restart_time_ms = 300;
    FLAGS_tolvane_network_rtt_ms = 600;
  }
  void TearDown() override {
    lm_.reset();
    LeaseManager::SetMastershipObserverForTest(nullptr);
    PaxosUtils::SetFailStopHandlerForTest(nullptr);
    RigTest::TearDown();
  }
  ProposerRig* StartRig(const std::vector<int64_t>& view, int tolvane_port = 0) {
    rig_ = std::make_unique<ProposerRig>(path_ + "/n1");
    if (tolvane_port > 0) rig_->SetTolvanePort(tolvane_port);
    rig_->Start();
    if (!view.empty()) rig_->ChooseView(view);
    return rig_.get();
  }
  void StartLeaseManager() { lm_ = std::make_unique<LeaseManager>(rig_->context()); }
  // Value types of the accepts that node `node` received.
  std::vector<PaxosValueHeader::ValueType> AcceptedTypes(int64_t node) {
    std::vector<PaxosValueHeader::ValueType> out;
    for (const auto& r : rig_->net()->Log(node, Rpc::kAccept)) {
      out.push_back(PaxosUtils::ParsePaxosValue(r.payload)->header->value_type());
    }
    return out;
  }
  int CountAccepted(int64_t node, PaxosValueHeader::ValueType type) {
    int n = 0;
    for (auto t : AcceptedTypes(node)) n += t == type;
    return n;
  }
  // Every later request of that kind to the peers is held or refused.
  void PeersHold(Rpc rpc) { PeersAnswer(rpc, true); }
  void PeersRefuse(Rpc rpc) { PeersAnswer(rpc, false); }
  void PeersAnswer(Rpc rpc, bool hold) {
    Reply reply;
    reply.hold = hold;
    if (!hold) reply.type = PaxosErrorProto::kTransportError;
    rig_->net()->SetDefault(2, rpc, reply);
    rig_->net()->SetDefault(3, rpc, reply);
  }
  // Every later request of that kind to the peers is answered after delay_ms.
  void PeersDelay(Rpc rpc, int delay_ms) {
    Reply slow;
    slow.delay_ms = delay_ms;
    rig_->net()->SetDefault(2, rpc, slow);
    rig_->net()->SetDefault(3, rpc, slow);
  }
  void BecomeMaster() {
    StartLeaseManager();
    ASSERT_TRUE(WaitUntil([&] { return rig_->server()->mastership_acquired() == 1; }));
  }

  std::unique_ptr<LeaseManager> lm_;
};

TEST_F(LeaseManagerTest, NotInTheViewNeverTriesToBecomeMaster) {
  StartRig({1, 2, 3});
  // A view without this node, chosen through it.
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t id : {2, 3, 4}) view->add_node_ids(id);
  view->set_target_view_size(3);
  ASSERT_TRUE(rig_->Submit([&](proposer::Proposer::DoneCb cb) {
                    rig_->proposer()->SubmitViewRecord(view, cb);
                  }).first);
  StartLeaseManager();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(CountAccepted(2, PaxosValueHeader::kBecomeMaster), 0);
  EXPECT_EQ(rig_->server()->mastership_acquired(), 0);
}

TEST_F(LeaseManagerTest, OwnRunningLeaseDelaysBecomeMasterThenRenews) {
  StartRig({1, 2, 3});
  const auto view_chosen = std::chrono::steady_clock::now();
  BecomeMaster();
  // The lease this node's own view record gave it blocked the attempt.
  EXPECT_GE(std::chrono::steady_clock::now() - view_chosen, std::chrono::milliseconds(800));
  EXPECT_EQ(CountAccepted(2, PaxosValueHeader::kBecomeMaster), 1);
  EXPECT_TRUE(lm_->IsMaster());
  // Renewals keep coming, one at least every restart ms.
  ASSERT_TRUE(WaitUntil([&] { return CountAccepted(2, PaxosValueHeader::kLeaseRenewal) >= 3; }));
  EXPECT_TRUE(lm_->IsMaster());
}

// With the lease file named and no test observer, each deadline the
// master sets goes into the file; a test observer takes its place while set.
TEST_F(LeaseManagerTest, LeaseFileRecordsDeadlinesWhileNoOtherObserverIsSet) {
  FLAGS_tolvane_test_master_lease_record_file = path_ + "/master_leases";
  struct Line {
    int64_t node, from, until;
  };
  auto read = [&] {
    std::vector<Line> lines;
    std::ifstream in(FLAGS_tolvane_test_master_lease_record_file);
    Line l{};
    while (in >> l.node >> l.from >> l.until) lines.push_back(l);
    return lines;
  };
  StartRig({1, 2, 3});
  BecomeMaster();
  ASSERT_TRUE(WaitUntil([&] { return read().size() >= 3; }));
  int64_t last_until = 0;
  for (const Line& l : read()) {
    EXPECT_EQ(l.node, 1);
    EXPECT_LT(l.from, l.until);
    EXPECT_LE(l.from, PaxosClock::SteadyNowUsecs());
    EXPECT_GT(l.until, last_until);
    last_until = l.until;
  }
  auto observed = std::make_shared<std::atomic<int>>(0);
  LeaseManager::SetMastershipObserverForTest(
      [observed](int64_t, int64_t, int64_t, int64_t) { ++*observed; });
  // Notifications run one after another: once the new observer has been
  // told, the file's writer has finished its last line.
  ASSERT_TRUE(WaitUntil([&] { return observed->load() >= 1; }));
  const size_t lines = read().size();
  ASSERT_TRUE(WaitUntil([&] { return observed->load() >= 3; }));
  EXPECT_EQ(read().size(), lines);
  LeaseManager::SetMastershipObserverForTest(nullptr);
  EXPECT_TRUE(WaitUntil([&] { return read().size() > lines; }));
}

// Slow client rounds keep the proposer busy, so a renewal waits behind one
// and then takes a slow round of its own: longer than the master's deadline
// leaves it. The client values the peers accept hold the lease all the same.
TEST_F(LeaseManagerTest, AcceptedClientValuesHoldTheLeaseWhileRenewalsWait) {
  // Master deadline 1805 ms after a send; a renewal sent restart ms after
  // the last one was chosen ends no earlier than 2 x 300 + 1500 ms after
  // that one was sent. Client rounds of 300 ms leave the lease ~1.2 s to
  // spare on a loaded machine.
  FLAGS_tolvane_process_restart_time_ms = 1500;
  FLAGS_tolvane_network_rtt_ms = 400;
  StartRig({1, 2, 3});
  BecomeMaster();
  PeersDelay(Rpc::kAccept, 300);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  std::atomic<int> chosen{0};
  std::atomic<int> not_master{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = 0; i < 40 && std::chrono::steady_clock::now() < end; ++i) {
        if (rig_->SubmitClient(std::string(4096, static_cast<char>('a' + t))).first) ++chosen;
        if (!lm_->IsMaster()) ++not_master;
      }
    });
  }
  for (auto& s : submitters) s.join();
  EXPECT_GE(chosen.load(), 4);
  EXPECT_EQ(not_master.load(), 0);
  EXPECT_TRUE(lm_->IsMaster());
  EXPECT_EQ(rig_->server()->mastership_acquired(), 1);
}

// Every renewal round is slow (no client values): the next renewal must be
// due from the slow one's send, not its end, or each slow round eats into
// the rtt the next one has to be chosen in.
TEST_F(LeaseManagerTest, SlowRenewalsStillKeepTheLease) {
  // Master deadline 5225 ms after a send; renewals of 2400 ms. Timed from
  // the end of the last one, a renewal ends 2 x 2400 + 1500 ms after the
  // last send, past the deadline; timed from its send, it ends 3625 ms
  // after it, 1.6 s short of the deadline (room for a slow disk under load).
  FLAGS_tolvane_process_restart_time_ms = 1500;
  FLAGS_tolvane_network_rtt_ms = 4000;
  auto fail_stops = std::make_shared<std::atomic<int>>(0);
  PaxosUtils::SetFailStopHandlerForTest(
      [fail_stops](int64_t, const std::string&) { ++*fail_stops; });
  StartRig({1, 2, 3});
  BecomeMaster();
  PeersDelay(Rpc::kAccept, 2400);
  const int before = CountAccepted(2, PaxosValueHeader::kLeaseRenewal);
  const bool renewed = WaitUntil(
      [&] {
        return fail_stops->load() > 0 ||
               CountAccepted(2, PaxosValueHeader::kLeaseRenewal) >= before + 3;
      },
      40000);
  EXPECT_TRUE(renewed) << "fewer than 3 renewals within 40 s";
  EXPECT_EQ(fail_stops->load(), 0);
  EXPECT_TRUE(lm_->IsMaster());
}

// Own rounds take longer than the rtt kept before the deadline (a loaded
// disk's sync): the master renews early enough that such a round is still
// chosen in time, instead of lapsing on the first renewal.
TEST_F(LeaseManagerTest, RenewalsStartEarlierWhenOwnRoundsAreSlow) {
  // Master deadline 2280 ms after a send, rtt 400 ms; every Accept takes
  // 600 ms, the BecomeMaster round's too. A renewal sent rtt before the
  // deadline ends 200 ms past it.
  FLAGS_tolvane_process_restart_time_ms = 2000;
  FLAGS_tolvane_network_rtt_ms = 400;
  auto fail_stops = std::make_shared<std::atomic<int>>(0);
  PaxosUtils::SetFailStopHandlerForTest(
      [fail_stops](int64_t, const std::string&) { ++*fail_stops; });
  StartRig({1, 2, 3});
  PeersDelay(Rpc::kAccept, 600);
  BecomeMaster();
  const bool renewed = WaitUntil(
      [&] {
        return fail_stops->load() > 0 || CountAccepted(2, PaxosValueHeader::kLeaseRenewal) >= 3;
      },
      30000);
  EXPECT_TRUE(renewed) << "fewer than 3 renewals within 30 s";
  EXPECT_EQ(fail_stops->load(), 0);
  EXPECT_TRUE(lm_->IsMaster());
}

// A candidate whose BecomeMaster round a rival's higher proposal preempted
// waits a random twentieth to a quarter of the lease before its next
// round, so the rival's round can finish and two candidates that gave way
// draw apart; a round that failed for want of replies keeps the spacing of
// up to the restart time. With a restart of 20 ms and a lease of 4 s the
// two ranges do not overlap.
TEST_F(LeaseManagerTest, PreemptedCandidateBacksOffAShareOfTheLease) {
  FLAGS_tolvane_process_restart_time_ms = 20;
  FLAGS_tolvane_network_rtt_ms = 3980;
  const auto lease = std::chrono::milliseconds(4000);
  std::set<int64_t> draws;
  for (int i = 0; i < 200; ++i) {
    const int64_t preempted = LeaseManager::BecomeMasterRetryDelayMs(true);
    ASSERT_GE(preempted, lease.count() / 20);
    ASSERT_LE(preempted, lease.count() / 4);
    draws.insert(preempted);
    ASSERT_LE(LeaseManager::BecomeMasterRetryDelayMs(false), 20);
  }
  EXPECT_GT(draws.size(), 50u) << "the back-off is hardly random";

  StartRig({1, 2, 3});
  rig_->net()->Script(2, Rpc::kPrepare, PreemptedBy(9, 2));
  PeersHold(Rpc::kPrepare);
  rig_->net()->ClearDefault(2, Rpc::kPrepare);
  StartLeaseManager();
  ASSERT_TRUE(WaitUntil([&] { return rig_->net()->Count(2, Rpc::kPrepare) >= 2; },
                        static_cast<int>(3 * lease.count())));
  const auto prepares = rig_->net()->Log(2, Rpc::kPrepare);
  const auto gap = prepares[1].at - prepares[0].at;
  EXPECT_GE(gap, lease / 20) << "the preempted candidate ran again too soon";
  EXPECT_LT(gap, lease / 2);
  EXPECT_GT(prepares[1].proposal.local_num(), 9);
  ASSERT_TRUE(WaitUntil([&] { return rig_->server()->mastership_acquired() == 1; }));
}

TEST_F(LeaseManagerTest, FailedRenewalStopsTheProcess) {
  EXPECT_DEATH(
      {
        StartRig({1, 2, 3});
        BecomeMaster();
        PeersRefuse(Rpc::kAccept);
        // Past the proposer's retry cut-off: the renewal fails at once.
        PaxosClock::StepForTest(3600LL * 1000 * 1000, 0);
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "Check failed: success ");
}

TEST_F(LeaseManagerTest, MasterStopsBeforeTheAcceptorsLeaseCanLapse) {
  EXPECT_DEATH(
      {
        StartRig({1, 2, 3});
        BecomeMaster();
        // Renewals are never answered by the peers.
        PeersHold(Rpc::kAccept);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "Mastership lease of node 1 ran out before a renewal was chosen.");
}

TEST_F(LeaseManagerTest, PausedMasterNoLongerActsAsMasterAndStops) {
  EXPECT_DEATH(
      {
        StartRig({1, 2, 3});
        BecomeMaster();
        if (!lm_->IsMaster()) exit(3);
        // As if the process had been paused for 10 s, while the peers went
        // on (they refuse its renewals): the acceptors' lease has run out,
        // so it must not act as master, and it stops.
        PeersHold(Rpc::kAccept);
        PaxosClock::StepForTest(0, 10LL * 1000 * 1000);
        if (lm_->IsMaster()) exit(4);
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "Mastership lease of node 1 ran out before a renewal was chosen.");
}

TEST_F(LeaseManagerTest, HungProposerCallStopsTheProcess) {
  EXPECT_DEATH(
      {
        FLAGS_log_dir.clear();
        StartRig({1, 2, 3});
        // The BecomeMaster round never gets its promises.
        PeersHold(Rpc::kPrepare);
        StartLeaseManager();
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "Hang detected in the proposer of node 1");
}

TEST_F(LeaseManagerTest, HangSavesTracesFromTheConfiguredPortOwnerOnly) {
  // The child re-runs this test in a process of its own: it writes into
  // the parent's test directory.
  auto log_dir_of = [this](pid_t parent) {
    return Cwd() + "/" + dir_prefix_ + "." + std::to_string(parent) + "." +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "/logs";
  };
  const std::string log_dir = log_dir_of(getpid());
  PaxosUtils::MaybeCreateDir(log_dir);
  EXPECT_DEATH(
      {
        FakeTracez tracez;
        FLAGS_log_dir = log_dir_of(getppid());
        StartRig({1, 2, 3}, tracez.port());
        PeersHold(Rpc::kPrepare);
        StartLeaseManager();
        std::this_thread::sleep_for(std::chrono::seconds(20));
      },
      "An op appears to be hung in the lease manager proposer. Hung op id: 0 hang timeout "
      "\\(sec\\) 2");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".mem_traces.") == std::string::npos) continue;
    ++files;
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::file_size(entry.path()), 19u);
  }
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::testing
