#include "tolvane/server/paxos/proposer/proposer.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "open_util/storage/WAL_filesystem.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/paxos_clock.h"
#include "tolvane/server/paxos/proposer/proposer_testing.h"
#include "tolvane/server/paxos/proposer/rig_test_fixture.h"

DECLARE_int64(tolvane_paxos_resolve_timeout_ms);

namespace velantra::tolvane::server_paxos::testing {
namespace {

using proposer::Proposer;

// A BecomeMaster round (always a full round) whose local promise comes
// only after both remote replies.
ProposerRig::Outcome BecomeMasterWithPrepareReplies(ProposerRig* rig, const Reply& from2,
                                                    const Reply& from3) {
  rig->net()->Script(2, Rpc::kPrepare, from2);
  rig->net()->Script(3, Rpc::kPrepare, from3);
  Reply hold;
  hold.hold = true;
  rig->net()->Script(1, Rpc::kPrepare, hold);
  auto p = std::make_shared<std::promise<ProposerRig::Outcome>>();
  rig->proposer()->SubmitBecomeMasterRecord([p](bool ok, int64_t i) { p->set_value({ok, i}); });
  CHECK(WaitUntil([&] { return rig->net()->Held(1, Rpc::kPrepare) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  CHECK(rig->net()->Release(1, Rpc::kPrepare));
  return p->get_future().get();
}

// An answer that stays pending until released: a silent node.
Reply Silent() {
  Reply r;
  r.hold = true;
  return r;
}

// A refusal telling the acceptor's highest chosen instance.
Reply Refusal(PaxosErrorProto::Type type, int64_t max_chosen_instance) {
  Reply r;
  r.type = type;
  r.max_chosen_instance = max_chosen_instance;
  return r;
}

Reply AcceptedEarlier(const std::string& bytes, int64_t local_num, int64_t node_id) {
  Reply r;
  auto value = std::make_shared<PaxosControllerInterface::PaxosValue>();
  value->header = ProposerRig::ClientHeader();
  value->client_value = ZeroCopyBuffer::FromString(bytes);
  r.payload = PaxosUtils::SerializePaxosValue(value);
  r.accepted_proposal.set_local_num(local_num);
  r.accepted_proposal.set_node_id(node_id);
  return r;
}

class ProposerTest : public RigTest {
 protected:
  ProposerTest() : RigTest("paxos_proposer_test") {}
  void SetUp() override {
    RigTest::SetUp();
    // Short retries: a retry 20 ms after a failure, a cut-off 500 ms after
    // the last majority acceptance.
    FLAGS_tolvane_process_restart_time_ms = 100;
    FLAGS_tolvane_network_rtt_ms = 400;
  }
  ProposerRig* StartRig(const std::vector<int64_t>& view = {}, int64_t spare = -1) {
    rig_ = std::make_unique<ProposerRig>(path_ + "/n1");
    rig_->Start();
    if (!view.empty()) view_instance_ = rig_->ChooseView(view, spare);
    return rig_.get();
  }
  // Submits without waiting.
  std::future<ProposerRig::Outcome> SubmitAsync(const std::string& bytes) {
    auto p = std::make_shared<std::promise<ProposerRig::Outcome>>();
    rig_->proposer()->SubmitClientRecord(
        ProposerRig::ClientHeader(), ZeroCopyBuffer::FromString(bytes), [p](bool ok, int64_t i) {
          p->set_value({ok, i});
        });
    return p->get_future();
  }
  // A BecomeMaster round, not waited for.
  std::future<ProposerRig::Outcome> BecomeMasterAsync() {
    auto p = std::make_shared<std::promise<ProposerRig::Outcome>>();
    rig_->proposer()->SubmitBecomeMasterRecord([p](bool ok, int64_t i) { p->set_value({ok, i}); });
    return p->get_future();
  }
  // Node 2 answers a BecomeMaster Prepare with from2 while node 3 is
  // silent: the round ends at once, failed, without an Accept.
  void ExpectRoundGivenUpWhileNode3IsSilent(const Reply& from2) {
    const int prepares_to_2 = rig_->net()->Count(2, Rpc::kPrepare);
    rig_->net()->Script(2, Rpc::kPrepare, from2);
    rig_->net()->Script(3, Rpc::kPrepare, Silent());
    auto outcome = BecomeMasterAsync();
    ASSERT_TRUE(Ready(outcome, 5000)) << "the candidate waits for the silent node";
    EXPECT_FALSE(outcome.get().first);
    EXPECT_EQ(rig_->net()->Held(3, Rpc::kPrepare), 1);
    EXPECT_EQ(rig_->net()->Count(2, Rpc::kPrepare), prepares_to_2 + 1);
    EXPECT_EQ(rig_->net()->Count(2, Rpc::kAccept), 0);
    ASSERT_TRUE(rig_->net()->Release(3, Rpc::kPrepare));
  }
  static bool Ready(std::future<ProposerRig::Outcome>& f, int ms = 0) {
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
  }
  static std::string ClientBytesOf(const ZeroCopyBuffer::PtrConst& serialized) {
    auto value = PaxosUtils::ParsePaxosValue(serialized);
    return value->client_value ? value->client_value->ToString() : std::string();
  }
  // Replies released at the end reach the proposer before it goes.
  static void DrainLateReplies() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }
  // Past every cut-off: a failed phase is not retried.
  static void PassCutoff() { PaxosClock::StepForTest(3600LL * 1000 * 1000, 0); }

  int64_t view_instance_ = -1;
};

TEST_F(ProposerTest, ChoosesValuesAtConsecutiveInstances) {
  ProposerRig* rig = StartRig({1, 2, 3});
  auto a = rig->SubmitClient("a");
  auto b = rig->SubmitClient("b");
  ASSERT_TRUE(a.first);
  ASSERT_TRUE(b.first);
  EXPECT_EQ(a.second, view_instance_ + 1);
  EXPECT_EQ(b.second, view_instance_ + 2);
  EXPECT_EQ(rig->ReadChosen(a.second)->client_value->ToString(), "a");
  EXPECT_EQ(rig->ReadChosen(b.second)->client_value->ToString(), "b");
  // Without a preemption no prepare is sent.
  EXPECT_EQ(rig->net()->Count(2, Rpc::kPrepare), 0);
  // Accept carries the value; mark-chosen its SHA-1.
  auto accepts = rig->net()->Log(2, Rpc::kAccept);
  auto marks = rig->net()->Log(2, Rpc::kMarkChosen);
  ASSERT_FALSE(accepts.empty());
  ASSERT_FALSE(marks.empty());
  EXPECT_EQ(accepts.back().receiver_node_id, 2);
  EXPECT_EQ(marks.back().checksum, accepts.back().payload->Sha1Checksum());
  int64_t last_ms = -2;
  std::promise<void> done;
  rig->proposer()->GetLastChosenTimeMs([&](int64_t t) {
    last_ms = t;
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_GT(last_ms, 0);
}

TEST_F(ProposerTest, DurableProposalNumberRisesByOnePerStart) {
  ProposerRig* rig = StartRig({1});
  for (int64_t expected = 1; expected <= 3; ++expected) {
    ASSERT_TRUE(rig->SubmitClient("x").first);
    auto accepts = rig->net()->Log(1, Rpc::kAccept);
    EXPECT_EQ(accepts.back().proposal.local_num(), expected);
    EXPECT_EQ(accepts.back().proposal.node_id(), 1);
    rig->StopProposer();
    rig->StartProposer();
  }
}

TEST_F(ProposerTest, StoredProposalNumberNotAboveZeroStops) {
  ProposerRig* rig = StartRig();
  rig->StopProposer();
  {
    // Write 0 as the stored number.
    auto ed = std::make_shared<thread::EventDriver>(2, "t");
    storage::WALFilesystem::Params store_params;
    store_params.ensure_exclusivity = true;
    auto store = std::make_shared<storage::WALFilesystem>(
        path_ + "/n1/paxos/proposer/durable_proposal", store_params);
    auto wal = std::make_shared<storage::WriteAheadLog>(store, storage::WriteAheadLog::Params());
    auto map = std::make_shared<Proposer::DurableProposalMap>(
        ed, wal, false, PaxosUtils::Int64Serializer, PaxosUtils::Int64DeSerializer,
        PaxosUtils::Int64Serializer, PaxosUtils::Int64DeSerializer, 100);
    std::promise<void> p;
    map->Update(0, 0, [&p] { p.set_value(); });
    p.get_future().wait();
  }
  EXPECT_DEATH(rig->StartProposer(), "proposal_from_dshm > 0");
}

// The accept phase's majority rule: each case releases the held replies
// in order and names the reply at which the phase is decided.
struct MajorityCase {
  int view_size;
  bool wait_for_all;
  std::vector<std::pair<int64_t, bool>> replies;  // node, success
  bool success;
  size_t decided_at;  // 1-based index into replies
};

TEST_F(ProposerTest, AcceptMajorityTable) {
  const std::vector<MajorityCase> cases = {
      {1, false, {{1, true}}, true, 1},
      {1, false, {{1, false}}, false, 1},
      // Two others first: no outcome until the local node has answered.
      {3, false, {{2, true}, {3, true}, {1, true}}, true, 3},
      {3, false, {{2, true}, {3, true}, {1, false}}, false, 3},
      {3, false, {{2, false}, {3, false}}, false, 2},
      {3, true, {{2, false}, {3, false}, {1, true}}, false, 3},
      // Half of 4 is 2: three successes are needed, three failures fail.
      {4, false, {{1, true}, {2, true}, {3, true}}, true, 3},
      {4, false, {{2, false}, {3, false}, {4, false}}, false, 3},
      {5, false, {{1, true}, {2, true}, {3, true}}, true, 3},
      {5, true, {{2, false}, {3, false}, {4, false}, {1, true}, {5, true}}, false, 5},
  };
  const std::string root = path_;
  struct RestorePath {
    std::string* path;
    std::string root;
    ~RestorePath() { *path = root; }
  } restore{&path_, root};
  int n = 0;
  for (const MajorityCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << n);
    // Each case in a fresh directory under the test's own, which TearDown
    // removes with everything in it.
    path_ = root + "/case_" + std::to_string(n++);
    PaxosUtils::MaybeCreateDir(path_);
    std::vector<int64_t> view;
    for (int64_t i = 1; i <= c.view_size; ++i) view.push_back(i);
    ProposerRig* rig = StartRig(view);
    PassCutoff();
    FLAGS_tolvane_paxos_proposer_wait_for_all_replies_during_failure = c.wait_for_all;
    for (int64_t i = 1; i <= c.view_size; ++i) {
      bool ok = true;
      for (const auto& [node, success] : c.replies) {
        if (node == i) ok = success;
      }
      Reply r;
      r.hold = true;
      r.type = ok ? PaxosErrorProto::kNoError : PaxosErrorProto::kTimeout;
      rig->net()->Script(i, Rpc::kAccept, r);
    }
    auto f = SubmitAsync("v");
    ASSERT_TRUE(WaitUntil([&] {
      for (int64_t i = 1; i <= c.view_size; ++i) {
        if (rig->net()->Held(i, Rpc::kAccept) != 1) return false;
      }
      return true;
    }));
    for (size_t k = 0; k < c.replies.size(); ++k) {
      ASSERT_TRUE(rig->net()->Release(c.replies[k].first, Rpc::kAccept));
      if (k + 1 < c.decided_at) {
        EXPECT_FALSE(Ready(f, 60)) << "decided early at reply " << k + 1;
      }
    }
    ASSERT_TRUE(Ready(f, 10000));
    EXPECT_EQ(f.get().first, c.success);
    FLAGS_tolvane_paxos_proposer_wait_for_all_replies_during_failure = false;
    // Answer what is left so no reply outlives the rig.
    for (int64_t i = 1; i <= c.view_size; ++i) rig->net()->Release(i, Rpc::kAccept);
    DrainLateReplies();
    rig_.reset();
    PaxosClock::ResetForTest();
  }
}

TEST_F(ProposerTest, InstanceAlreadyChosenStartsOneCatchupAndCountsAsFailure) {
  ProposerRig* rig = StartRig({1, 2, 3});
  // A fresh start has no majority acceptance yet.
  rig->StopProposer();
  rig->StartProposer();
  rig->net()->Script(2, Rpc::kAccept, Refusal(PaxosErrorProto::kInstanceAlreadyChosen, 50));
  Reply timeout;
  timeout.type = PaxosErrorProto::kTimeout;
  rig->net()->Script(3, Rpc::kAccept, timeout);
  auto outcome = rig->SubmitClient("late");
  EXPECT_FALSE(outcome.first);
  // No retry before the first majority acceptance.
  EXPECT_EQ(rig->net()->Count(2, Rpc::kAccept), 1);
  EXPECT_TRUE(WaitUntil([&] { return rig->net()->Count(2, Rpc::kPull) >= 1; }));
  EXPECT_EQ(rig->net()->Count(3, Rpc::kPull), 0);
}

// A proposer that had been master hears the same once another master
// chose past it (a late reply, or one to a Prepare sent again): a failed
// round, not a stop, and no catch-up for a master's acceptor.
TEST_F(ProposerTest, FormerMasterToldItsInstanceIsChosenFailsTheRoundWithoutStopping) {
  ProposerRig* rig = StartRig({1, 2, 3});
  PassCutoff();
  rig->net()->Script(2, Rpc::kAccept, Refusal(PaxosErrorProto::kInstanceAlreadyChosen, 90));
  Reply timeout;
  timeout.type = PaxosErrorProto::kTimeout;
  rig->net()->Script(3, Rpc::kAccept, timeout);
  EXPECT_FALSE(rig->SubmitClient("deposed").first);
  EXPECT_EQ(rig->net()->Count(2, Rpc::kAccept), 1);
  EXPECT_EQ(rig->net()->Count(2, Rpc::kPull), 0);
  PaxosClock::ResetForTest();
}

TEST_F(ProposerTest, BecomeMasterAdoptsValueOfHighestProposal) {
  ProposerRig* rig = StartRig({1, 2, 3});
  // local_num decides before node_id.
  auto outcome = BecomeMasterWithPrepareReplies(rig, AcceptedEarlier("high", 1, 0),
                                                AcceptedEarlier("low", 0, 9));
  EXPECT_TRUE(outcome.first);
  EXPECT_EQ(rig->net()->Count(2, Rpc::kPrepare), 1);
  EXPECT_EQ(ClientBytesOf(rig->net()->Log(1, Rpc::kAccept).back().payload), "high");
  EXPECT_EQ(rig->ReadChosen(outcome.second)->client_value->ToString(), "high");
}

TEST_F(ProposerTest, EqualProposalsKeepTheFirstValue) {
  ProposerRig* rig = StartRig({1, 2, 3});
  Reply second = AcceptedEarlier("second", 1, 0);
  second.delay_ms = 50;
  ASSERT_TRUE(BecomeMasterWithPrepareReplies(rig, AcceptedEarlier("first", 1, 0), second).first);
  EXPECT_EQ(ClientBytesOf(rig->net()->Log(1, Rpc::kAccept).back().payload), "first");
}

TEST_F(ProposerTest, PreemptionRaisesProposalAndOwnValueFollowsAdoptedOne) {
  PaxosClock::FreezeForTest(true);
  ProposerRig* rig = StartRig({1, 2, 3});
  Reply preempted = PreemptedBy(5, 2);
  rig->net()->Script(2, Rpc::kAccept, preempted);
  rig->net()->Script(3, Rpc::kAccept, preempted);
  rig->net()->Script(2, Rpc::kPrepare, AcceptedEarlier("other", 5, 2));
  auto outcome = rig->SubmitClient("mine");
  ASSERT_TRUE(outcome.first);
  EXPECT_EQ(rig->interceptor()->GetPreemptingProposalLocalNum(), 5);
  auto prepares = rig->net()->Log(3, Rpc::kPrepare);
  ASSERT_EQ(prepares.size(), 1u);
  EXPECT_EQ(prepares[0].proposal.local_num(), 6);
  // The adopted value took the instance; ours the next one.
  EXPECT_EQ(outcome.second, view_instance_ + 2);
  EXPECT_EQ(rig->ReadChosen(view_instance_ + 1)->client_value->ToString(), "other");
  EXPECT_EQ(rig->ReadChosen(view_instance_ + 2)->client_value->ToString(), "mine");
  // Full rounds, adopted value or own: each mark-chosen names the digest of
  // the value its instance was last accepted with.
  const auto marks = rig->net()->Log(3, Rpc::kMarkChosen);
  ASSERT_EQ(marks.size(), 2u);
  for (const auto& mark : marks) {
    std::string accepted;
    for (const auto& accept : rig->net()->Log(3, Rpc::kAccept)) {
      if (accept.instance == mark.instance) accepted = accept.payload->Sha1Checksum();
    }
    EXPECT_EQ(mark.checksum, accepted) << mark.instance;
  }
  // The raised number was stored: the next start goes above it.
  rig->StopProposer();
  rig->StartProposer();
  ASSERT_TRUE(rig->SubmitClient("again").first);
  EXPECT_EQ(rig->net()->Log(1, Rpc::kAccept).back().proposal.local_num(), 7);
}

TEST_F(ProposerTest, RetryCutoffFollowsLastAcceptanceOnFakeClock) {
  PaxosClock::FreezeForTest(true);
  ProposerRig* rig = StartRig({1, 2, 3});
  Reply timeout;
  timeout.type = PaxosErrorProto::kTimeout;
  // Just inside the cut-off (last acceptance + 400 + 100 ms): retried.
  PaxosClock::StepForTest(499 * 1000, 0);
  rig->net()->Script(2, Rpc::kAccept, timeout);
  rig->net()->Script(3, Rpc::kAccept, timeout);
  int before = rig->net()->Count(2, Rpc::kAccept);
  EXPECT_TRUE(rig->SubmitClient("retried").first);
  EXPECT_EQ(rig->net()->Count(2, Rpc::kAccept), before + 2);
  // At the cut-off: not retried.
  PaxosClock::StepForTest(500 * 1000, 0);
  rig->net()->Script(2, Rpc::kAccept, timeout);
  rig->net()->Script(3, Rpc::kAccept, timeout);
  before = rig->net()->Count(2, Rpc::kAccept);
  EXPECT_FALSE(rig->SubmitClient("given up").first);
  EXPECT_EQ(rig->net()->Count(2, Rpc::kAccept), before + 1);
  // The given-up value may sit in an acceptor: the next round raises its
  // number and prepares, carries that value, then its own.
  const int prepares = rig->net()->Count(2, Rpc::kPrepare);
  auto fresh = rig->SubmitClient("fresh");
  ASSERT_TRUE(fresh.first);
  auto prepare_log = rig->net()->Log(2, Rpc::kPrepare);
  ASSERT_EQ(static_cast<int>(prepare_log.size()), prepares + 1);
  EXPECT_EQ(prepare_log.back().proposal.local_num(), 2);
  EXPECT_EQ(rig->ReadChosen(fresh.second - 1)->client_value->ToString(), "given up");
  EXPECT_EQ(rig->ReadChosen(fresh.second)->client_value->ToString(), "fresh");
  // A mark-chosen retry repeats only that phase, with the same checksum.
  rig->net()->Script(2, Rpc::kMarkChosen, timeout);
  rig->net()->Script(3, Rpc::kMarkChosen, timeout);
  const int accepts = rig->net()->Count(2, Rpc::kAccept);
  const int marks = rig->net()->Count(2, Rpc::kMarkChosen);
  EXPECT_TRUE(rig->SubmitClient("marked twice").first);
  EXPECT_EQ(rig->net()->Count(2, Rpc::kAccept), accepts + 1);
  auto mark_log = rig->net()->Log(2, Rpc::kMarkChosen);
  ASSERT_EQ(static_cast<int>(mark_log.size()), marks + 2);
  EXPECT_EQ(mark_log[marks].checksum, mark_log[marks + 1].checksum);
  // BecomeMaster is never retried, inside the cut-off too.
  rig->net()->Script(2, Rpc::kPrepare, timeout);
  rig->net()->Script(3, Rpc::kPrepare, timeout);
  before = rig->net()->Count(2, Rpc::kPrepare);
  auto outcome = rig->Submit(
      [&](Proposer::DoneCb cb) { rig->proposer()->SubmitBecomeMasterRecord(std::move(cb)); });
  EXPECT_FALSE(outcome.first);
  EXPECT_EQ(rig->net()->Count(2, Rpc::kPrepare), before + 1);
}

TEST_F(ProposerTest, MastershipThenViewThenClientOneRoundAtATime) {
  ProposerRig* rig = StartRig({1, 2, 3});
  Reply hold;
  hold.hold = true;
  rig->net()->Script(2, Rpc::kAccept, hold);
  rig->net()->Script(3, Rpc::kAccept, hold);
  const int accepts_before = rig->net()->Count(1, Rpc::kAccept) + 1;
  auto first = SubmitAsync("first");
  ASSERT_TRUE(WaitUntil([&] {
    return rig->net()->Held(2, Rpc::kAccept) == 1 && rig->net()->Held(3, Rpc::kAccept) == 1 &&
           rig->net()->Count(1, Rpc::kAccept) == accepts_before;
  }));
  std::mutex mu;
  std::vector<std::string> order;
  auto record = [&](const std::string& name) {
    return [&mu, &order, name](bool ok, int64_t) {
      EXPECT_TRUE(ok);
      std::lock_guard<std::mutex> l(mu);
      order.push_back(name);
    };
  };
  rig->proposer()->SubmitClientRecord(ProposerRig::ClientHeader(),
                                      ZeroCopyBuffer::FromString("client"), record("client"));
  rig->proposer()->SubmitGarbageCollectionRequest(0);
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t id : {1, 2, 3}) view->add_node_ids(id);
  view->set_target_view_size(3);
  view->set_supports_grpc(true);
  view->set_paxos_supports_grpc(true);
  rig->proposer()->SubmitViewRecord(view, record("view"));
  rig->proposer()->SubmitLeaseRenewalRecord(record("lease"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Nothing else started while the round waits for its majority.
  EXPECT_EQ(rig->net()->Count(1, Rpc::kAccept), accepts_before);
  ASSERT_TRUE(rig->net()->Release(2, Rpc::kAccept));
  ASSERT_TRUE(first.get().first);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> l(mu);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"lease", "view", "client"}));
  // The garbage collection came after the client record it followed.
  EXPECT_TRUE(WaitUntil([&] { return rig->net()->Count(2, Rpc::kGarbageCollect) == 1; }));
  rig->net()->Release(3, Rpc::kAccept);
  DrainLateReplies();
}

TEST_F(ProposerTest, PipeliningNeverCrossesAViewRecord) {
  FLAGS_paxos_start_next_round_before_mark_chosen_completion = true;
  ProposerRig* rig = StartRig({1, 2, 3});
  Reply hold;
  hold.hold = true;
  // A client round: the next one starts while it is being marked chosen.
  rig->net()->Script(2, Rpc::kMarkChosen, hold);
  rig->net()->Script(3, Rpc::kMarkChosen, hold);
  auto c1 = SubmitAsync("c1");
  ASSERT_TRUE(WaitUntil([&] {
    return rig->net()->Held(2, Rpc::kMarkChosen) == 1 && rig->net()->Held(3, Rpc::kMarkChosen) == 1;
  }));
  auto c2 = SubmitAsync("c2");
  ASSERT_TRUE(WaitUntil([&] {
    auto log = rig->net()->Log(1, Rpc::kAccept);
    return ClientBytesOf(log.back().payload) == "c2";
  }));
  const int64_t c1_instance = rig->net()->Log(3, Rpc::kMarkChosen).back().instance;
  EXPECT_EQ(rig->net()->Log(1, Rpc::kAccept).back().instance, c1_instance + 1);
  EXPECT_FALSE(Ready(c1));
  ASSERT_TRUE(rig->net()->Release(2, Rpc::kMarkChosen));
  EXPECT_TRUE(c1.get().first);
  EXPECT_TRUE(c2.get().first);
  rig->net()->Release(3, Rpc::kMarkChosen);

  // A view record: the next round waits for its end.
  rig->net()->Script(2, Rpc::kMarkChosen, hold);
  rig->net()->Script(3, Rpc::kMarkChosen, hold);
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t id : {1, 2, 3}) view->add_node_ids(id);
  view->set_target_view_size(3);
  auto vp = std::make_shared<std::promise<bool>>();
  rig->proposer()->SubmitViewRecord(view, [vp](bool ok, int64_t) { vp->set_value(ok); });
  ASSERT_TRUE(WaitUntil([&] {
    return rig->net()->Held(2, Rpc::kMarkChosen) == 1 && rig->net()->Held(3, Rpc::kMarkChosen) == 1;
  }));
  const int accepts = rig->net()->Count(1, Rpc::kAccept);
  auto c3 = SubmitAsync("c3");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig->net()->Count(1, Rpc::kAccept), accepts);
  ASSERT_TRUE(rig->net()->Release(2, Rpc::kMarkChosen));
  EXPECT_TRUE(vp->get_future().get());
  EXPECT_TRUE(c3.get().first);
  rig->net()->Release(3, Rpc::kMarkChosen);
  DrainLateReplies();
}

// A transport that does not keep a connection's calls in order (gRPC) can
// hand the master's own acceptor round n + 1's accept before round n's
// mark-chosen; the master has no catch-up puller left to close that gap.
TEST_F(ProposerTest, PipelinedRoundReachesTheLocalAcceptorAfterItsMarkChosen) {
  FLAGS_paxos_start_next_round_before_mark_chosen_completion = true;
  ProposerRig* rig = StartRig({1, 2, 3});
  rig->acceptor()->NotifyMastershipAcquisition();
  Reply hold;
  hold.hold = true;
  rig->net()->Script(1, Rpc::kMarkChosen, hold);
  auto c1 = SubmitAsync("c1");
  ASSERT_TRUE(WaitUntil([&] { return rig->net()->Held(1, Rpc::kMarkChosen) == 1; }));
  const int local_accepts = rig->net()->Count(1, Rpc::kAccept);
  auto c2 = SubmitAsync("c2");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(rig->net()->Count(1, Rpc::kAccept), local_accepts);
  EXPECT_FALSE(Ready(c1));
  ASSERT_TRUE(rig->net()->Release(1, Rpc::kMarkChosen));
  ASSERT_TRUE(Ready(c1, 10000));
  ASSERT_TRUE(Ready(c2, 10000));
  auto o1 = c1.get();
  auto o2 = c2.get();
  ASSERT_TRUE(o1.first);
  ASSERT_TRUE(o2.first);
  EXPECT_EQ(o2.second, o1.second + 1);
  EXPECT_EQ(rig->ReadChosen(o1.second)->client_value->ToString(), "c1");
  EXPECT_EQ(rig->ReadChosen(o2.second)->client_value->ToString(), "c2");
  // Rounds keep flowing while the remote mark-chosens lag.
  rig->net()->Script(2, Rpc::kMarkChosen, hold);
  rig->net()->Script(3, Rpc::kMarkChosen, hold);
  auto c3 = SubmitAsync("c3");
  ASSERT_TRUE(WaitUntil([&] {
    return rig->net()->Held(2, Rpc::kMarkChosen) == 1 && rig->net()->Held(3, Rpc::kMarkChosen) == 1;
  }));
  auto c4 = SubmitAsync("c4");
  ASSERT_TRUE(WaitUntil([&] {
    return ClientBytesOf(rig->net()->Log(1, Rpc::kAccept).back().payload) == "c4";
  }));
  ASSERT_TRUE(rig->net()->Release(2, Rpc::kMarkChosen));
  EXPECT_TRUE(c3.get().first);
  EXPECT_TRUE(c4.get().first);
  rig->net()->Release(3, Rpc::kMarkChosen);
  DrainLateReplies();
}

// An early accept on the master's own acceptor is refused, and the master
// goes on.
TEST_F(ProposerTest, MasterAcceptorRefusesAnEarlyAcceptWithoutStopping) {
  ProposerRig* rig = StartRig({1, 2, 3});
  ASSERT_TRUE(rig->SubmitClient("before").first);
  rig->acceptor()->NotifyMastershipAcquisition();
  const Received last = rig->net()->Log(1, Rpc::kAccept).back();
  const int64_t max_chosen = rig->MaxChosen();
  auto arg = std::make_shared<AcceptArg>();
  arg->set_sender_node_id(1);
  arg->set_receiver_node_id(1);
  arg->set_sender_cluster_id(kTestClusterId);
  *arg->mutable_proposal_id() = last.proposal;
  arg->set_instance_num(max_chosen + 2);
  arg->mutable_proposer_instance_range()->set_min_chosen_instance(1);
  arg->mutable_proposer_instance_range()->set_max_chosen_instance(max_chosen + 1);
  Received rec;
  rec.rpc = Rpc::kAccept;
  rec.node_id = 1;
  rec.instance = max_chosen + 2;
  auto answered = std::make_shared<std::promise<PaxosErrorProto::Type>>();
  rig->net()->Send(1, Rpc::kAccept, rec, arg, last.payload,
                   [answered](PaxosErrorProto::Type type, auto, auto) {
                     answered->set_value(type);
                   });
  EXPECT_EQ(answered->get_future().get(), PaxosErrorProto::kPreviousInstanceUnchosen);
  EXPECT_EQ(rig->MaxChosen(), max_chosen);
  auto after = rig->SubmitClient("after");
  ASSERT_TRUE(after.first);
  EXPECT_EQ(after.second, max_chosen + 1);
  EXPECT_EQ(rig->ReadChosen(after.second)->client_value->ToString(), "after");
}

TEST_F(ProposerTest, AcceptedValueIsReportedWhileMarkChosenGoesOn) {
  ProposerRig* rig = StartRig({1, 2, 3});
  PassCutoff();
  Reply timeout;
  timeout.type = PaxosErrorProto::kTimeout;
  rig->net()->SetDefault(2, Rpc::kMarkChosen, timeout);
  rig->net()->SetDefault(3, Rpc::kMarkChosen, timeout);
  // A majority accepted the value: it is chosen, whatever mark-chosen says.
  auto outcome = rig->SubmitClient("accepted");
  EXPECT_TRUE(outcome.first);
  auto next = SubmitAsync("next");
  // Marking goes on in the background; the next round waits for it.
  ASSERT_TRUE(WaitUntil([&] { return rig->net()->Count(2, Rpc::kMarkChosen) >= 3; }));
  EXPECT_FALSE(Ready(next));
  rig->net()->ClearDefault(2, Rpc::kMarkChosen);
  ASSERT_TRUE(Ready(next, 10000));
  EXPECT_EQ(next.get().second, outcome.second + 1);
  rig->net()->ClearDefault(3, Rpc::kMarkChosen);
}

TEST_F(ProposerTest, RetryResolvesNodesThatWereMissing) {
  PaxosClock::FreezeForTest(true);
  ProposerRig* rig = StartRig({1, 2, 3});
  rig->server()->Unresolvable(3);
  Reply timeout;
  timeout.type = PaxosErrorProto::kTimeout;
  Reply held_timeout = timeout;
  held_timeout.hold = true;
  rig->net()->Script(2, Rpc::kAccept, held_timeout);
  rig->net()->Script(2, Rpc::kAccept, timeout);
  // The first attempt fails (2 times out, 3 unresolvable); by the retry 3
  // resolves again.
  auto f = SubmitAsync("found later");
  ASSERT_TRUE(WaitUntil([&] { return rig->net()->Held(2, Rpc::kAccept) == 1; }));
  rig->server()->SetEndpoint(3, TestEndpoint(3));
  ASSERT_TRUE(rig->net()->Release(2, Rpc::kAccept));
  ASSERT_TRUE(Ready(f, 10000));
  EXPECT_TRUE(f.get().first);
  EXPECT_GE(rig->net()->Count(3, Rpc::kAccept), 1);
}

TEST_F(ProposerTest, RoundAfterAViewRecordUsesTheNewView) {
  FLAGS_paxos_start_next_round_before_mark_chosen_completion = true;
  ProposerRig* rig = StartRig({1, 2, 3});
  auto view = std::make_shared<ViewDescriptor>();
  for (int64_t id : {1, 2, 3, 4}) view->add_node_ids(id);
  view->set_target_view_size(4);
  rig->proposer()->SubmitViewRecord(view, [](bool ok, int64_t) { EXPECT_TRUE(ok); });
  auto outcome = rig->SubmitClient("under four");
  ASSERT_TRUE(outcome.first);
  auto accepts = rig->net()->Log(4, Rpc::kAccept);
  ASSERT_EQ(accepts.size(), 1u);
  EXPECT_EQ(accepts[0].instance, outcome.second);
}

// After a partition of the master: one acceptor refuses a Prepare for the
// old master's lease, which runs out within moments, and the third node
// does not answer. The round asks the refusing node again once that lease
// ran out (not before: it would be refused again) instead of waiting for
// the silent one; a lease with longer to run than a lease length is a
// refusal like any other.
TEST_F(ProposerTest, PrepareRefusedForAnEndingLeaseIsSentAgainOnceItEnds) {
  ProposerRig* rig = StartRig({1, 2, 3});
  const Reply silent = Silent();
  struct Case {
    int64_t lease_remaining_msecs;
    int prepares_to_2;
  };
  // The lease is 500 ms here.
  for (const Case& c : {Case{300, 2}, Case{5000, 1}}) {
    SCOPED_TRACE(c.lease_remaining_msecs);
    // A candidate: a proposer of this process that never was master.
    rig->StopProposer();
    rig->StartProposer();
    const size_t before = rig->net()->Log(2, Rpc::kPrepare).size();
    Reply leased;
    leased.type = PaxosErrorProto::kLeasedToAnotherNode;
    leased.lease_remaining_msecs = c.lease_remaining_msecs;
    rig->net()->Script(2, Rpc::kPrepare, leased);
    rig->net()->Script(3, Rpc::kPrepare, silent);
    auto outcome = BecomeMasterAsync();
    if (c.prepares_to_2 == 1) {
      // Nothing is won without node 3.
      EXPECT_FALSE(Ready(outcome, 300));
      ASSERT_TRUE(rig->net()->Release(3, Rpc::kPrepare));
    }
    ASSERT_TRUE(Ready(outcome, 10000)) << "the round waits for the silent node";
    EXPECT_TRUE(outcome.get().first);
    const auto prepares = rig->net()->Log(2, Rpc::kPrepare);
    ASSERT_EQ(prepares.size() - before, static_cast<size_t>(c.prepares_to_2));
    if (c.prepares_to_2 == 2) {
      EXPECT_GE(prepares.back().at - prepares[before].at,
                std::chrono::milliseconds(c.lease_remaining_msecs))
          << "sent again before the lease ran out";
    }
    while (rig->net()->Release(3, Rpc::kPrepare)) {
    }
  }
  DrainLateReplies();
}

// Two candidates after a partition of the master: the other one's higher
// proposal preempts this one's Prepare while the third node is silent. The
// round gives way at once instead of waiting for the silent node; a client
// round, which has no rival candidate, still waits for its replies.
TEST_F(ProposerTest, PreemptedCandidateGivesWayWithoutWaitingForASilentNode) {
  ProposerRig* rig = StartRig({1, 2, 3});
  Reply preempted = PreemptedBy(9, 2);
  ExpectRoundGivenUpWhileNode3IsSilent(preempted);
  // The preemption that comes last, after a failed reply: the round's end
  // is reached with it (the op is gone once it ends).
  Reply failed;
  failed.type = PaxosErrorProto::kTransportError;
  Reply late_preempted = PreemptedBy(12, 2);
  late_preempted.delay_ms = 100;
  rig->net()->Script(2, Rpc::kPrepare, failed);
  rig->net()->Script(3, Rpc::kPrepare, late_preempted);
  auto second = BecomeMasterAsync();
  ASSERT_TRUE(Ready(second, 5000));
  EXPECT_FALSE(second.get().first);
  // A client round preempted the same way carries on with the majority
  // that is left.
  preempted.promised.set_local_num(20);
  rig->net()->Script(2, Rpc::kPrepare, preempted);
  rig->net()->Script(3, Rpc::kPrepare, Silent());
  auto client = SubmitAsync("mine");
  ASSERT_TRUE(WaitUntil([&] { return rig->net()->Held(3, Rpc::kPrepare) == 1; }));
  EXPECT_FALSE(Ready(client, 300));
  ASSERT_TRUE(rig->net()->Release(3, Rpc::kPrepare));
  ASSERT_TRUE(Ready(client, 10000));
  EXPECT_TRUE(client.get().first);
  DrainLateReplies();
}

// The paused master's last MarkChosen reached one follower only. The
// candidate behind it (this node) is told its instance is chosen there:
// it starts its catch-up from that node and gives the round up at once
// instead of waiting for the paused node's deadline.
TEST_F(ProposerTest, CandidateBehindGivesUpItsRoundAndCatchesUp) {
  ProposerRig* rig = StartRig({1, 2, 3});
  rig->StopProposer();
  rig->StartProposer();
  Reply chosen = Refusal(PaxosErrorProto::kInstanceAlreadyChosen, view_instance_ + 1);
  // After the local promise, as on a real network (the catch-up it starts
  // would make the local acceptor refuse the instance too).
  chosen.delay_ms = 100;
  ExpectRoundGivenUpWhileNode3IsSilent(chosen);
  EXPECT_TRUE(WaitUntil([&] { return rig->net()->Count(2, Rpc::kPull) >= 1; }))
      << "no catch-up from the node ahead";
  EXPECT_EQ(rig->net()->Count(3, Rpc::kPull), 0);
  DrainLateReplies();
}

// The candidate ahead (this node) is refused by the one behind, which
// catches up from it, while the paused master is silent. The Prepare goes
// to the node behind again at growing spacing until it promises, and no
// more than a bounded number of times when it never does.
TEST_F(ProposerTest, CandidateAheadAsksTheNodeBehindAgainOnceItCaughtUp) {
  ProposerRig* rig = StartRig({1, 2, 3});
  const Reply unchosen = Refusal(PaxosErrorProto::kPreviousInstanceUnchosen, view_instance_ - 1);
  // Caught up by the third Prepare.
  rig->net()->Script(2, Rpc::kPrepare, Silent());
  rig->net()->Script(3, Rpc::kPrepare, unchosen);
  rig->net()->Script(3, Rpc::kPrepare, unchosen);
  auto outcome = BecomeMasterAsync();
  ASSERT_TRUE(Ready(outcome, 5000)) << "the candidate waits for the silent node";
  EXPECT_TRUE(outcome.get().first);
  EXPECT_EQ(rig->net()->Held(2, Rpc::kPrepare), 1);
  const auto prepares = rig->net()->Log(3, Rpc::kPrepare);
  ASSERT_EQ(prepares.size(), 3u);
  for (const auto& r : prepares) {
    EXPECT_EQ(PaxosUtils::ProposalCmp(r.proposal, prepares[0].proposal), 0);
    EXPECT_EQ(r.instance, prepares[0].instance);
  }
  EXPECT_GE(prepares[1].at - prepares[0].at, std::chrono::milliseconds(20));
  EXPECT_GE(prepares[2].at - prepares[1].at, std::chrono::milliseconds(40));
  ASSERT_TRUE(rig->net()->Release(2, Rpc::kPrepare));

  // Never caught up, the other node failed: the round ends after six more
  // Prepares to it, spaced 20 to 640 ms.
  const size_t before = rig->net()->Log(3, Rpc::kPrepare).size();
  Reply failed;
  failed.type = PaxosErrorProto::kTransportError;
  rig->net()->Script(2, Rpc::kPrepare, failed);
  rig->net()->SetDefault(3, Rpc::kPrepare, unchosen);
  auto never = BecomeMasterAsync();
  ASSERT_TRUE(Ready(never, 10000));
  EXPECT_FALSE(never.get().first);
  const auto all = rig->net()->Log(3, Rpc::kPrepare);
  ASSERT_EQ(all.size() - before, 7u);
  EXPECT_GE(all.back().at - all[before].at, std::chrono::milliseconds(20 + 40 + 80 + 160 + 320 + 640));
  rig->net()->ClearDefault(3, Rpc::kPrepare);
  DrainLateReplies();
}

// Two candidates' rounds cross while node 3 is silent: the rival's Prepare
// reached node 2 between this round's Prepare and its Accept, and this
// node's acceptor, which took this round's Accept, refuses the rival for the
// lease it gave. This round gives way at once and that lease ends.
TEST_F(ProposerTest, CandidateOvertakenBetweenItsPhasesGivesWayAndEndsItsOwnLease) {
  ProposerRig* rig = StartRig({1, 2, 3});
  rig->StopProposer();
  rig->StartProposer();
  const auto own_lease_runs = [&] {
    std::promise<bool> p;
    rig->acceptor()->GetAcceptorState([&p](auto, auto, auto lease) {
      p.set_value(lease && lease->lessee_node_id == 1 &&
                  lease->expiry_time > std::chrono::steady_clock::now());
    });
    return p.get_future().get();
  };
  rig->net()->Script(3, Rpc::kPrepare, Silent());
  rig->net()->Script(3, Rpc::kAccept, Silent());
  rig->net()->Script(2, Rpc::kAccept, PreemptedBy(9, 2));
  auto outcome = BecomeMasterAsync();
  ASSERT_TRUE(Ready(outcome, 5000)) << "the candidate waits for the silent node";
  EXPECT_FALSE(outcome.get().first);
  EXPECT_EQ(rig->net()->Held(3, Rpc::kAccept), 1);
  // The lease is 500 ms long here; this node's Accept may be taken after
  // node 2's answer came.
  EXPECT_TRUE(WaitUntil([&] { return !own_lease_runs(); }, 200))
      << "the lease of the round that gave way still runs";
  ASSERT_TRUE(rig->net()->Release(3, Rpc::kPrepare));
  ASSERT_TRUE(rig->net()->Release(3, Rpc::kAccept));
  DrainLateReplies();
}

// The other side of it: a Prepare refused for the lease of the refusing
// node's own candidate is sent again at growing spacing, since that lease
// ends when the candidate gives way; never more than up to the lease's end.
TEST_F(ProposerTest, PrepareRefusedForARivalCandidatesLeaseIsSentAgainSoon) {
  ProposerRig* rig = StartRig({1, 2, 3});
  rig->StopProposer();
  rig->StartProposer();
  Reply leased;
  leased.type = PaxosErrorProto::kLeasedToAnotherNode;
  leased.lease_remaining_msecs = 400;
  leased.leased_to_own_candidate = true;
  rig->net()->Script(2, Rpc::kPrepare, leased);
  rig->net()->Script(3, Rpc::kPrepare, Silent());
  auto outcome = BecomeMasterAsync();
  ASSERT_TRUE(Ready(outcome, 5000)) << "the candidate waits for the silent node";
  EXPECT_TRUE(outcome.get().first);
  auto prepares = rig->net()->Log(2, Rpc::kPrepare);
  ASSERT_EQ(prepares.size(), 2u);
  EXPECT_LT(prepares[1].at - prepares[0].at, std::chrono::milliseconds(200))
      << "sent again only once the lease ran out";
  ASSERT_TRUE(rig->net()->Release(3, Rpc::kPrepare));

  // The rival never gives way: 20, 40, 80, 160 and 320 ms, then at the end.
  rig->StopProposer();
  rig->StartProposer();
  Reply failed;
  failed.type = PaxosErrorProto::kTransportError;
  rig->net()->SetDefault(2, Rpc::kPrepare, leased);
  rig->net()->Script(3, Rpc::kPrepare, failed);
  auto never = BecomeMasterAsync();
  ASSERT_TRUE(Ready(never, 10000));
  EXPECT_FALSE(never.get().first);
  prepares = rig->net()->Log(2, Rpc::kPrepare);
  ASSERT_EQ(prepares.size(), 2u + 7u);
  EXPECT_GE(prepares.back().at - prepares[prepares.size() - 2].at, std::chrono::milliseconds(400));
  rig->net()->ClearDefault(2, Rpc::kPrepare);
  DrainLateReplies();
}

TEST_F(ProposerTest, UnresolvableNodesCountAsFailedReplies) {
  ProposerRig* rig = StartRig({1, 2, 3});
  rig->server()->Unresolvable(3);
  EXPECT_TRUE(rig->SubmitClient("two of three").first);
  EXPECT_EQ(rig->net()->Count(3, Rpc::kAccept), 0);
  EXPECT_FALSE(rig->interceptor()->IsNodeHealthy(3));
  EXPECT_FALSE(rig->interceptor()->IsNodeOperational(3));
  EXPECT_TRUE(rig->interceptor()->IsNodeOperational(2));
  rig->server()->Unresolvable(2);
  PassCutoff();
  EXPECT_FALSE(rig->SubmitClient("one of three").first);
}

TEST_F(ProposerTest, ViewRecordEndpointIsTheLastResort) {
  ProposerRig* rig = StartRig();
  rig->ChooseView({1, 2, 3}, -1, {{3, TestEndpoint(3)->ToString()}});
  rig->server()->Unresolvable(3);
  rig->server()->Unresolvable(2);
  // Node 2 has no recorded endpoint: only 1 and 3 are asked.
  EXPECT_TRUE(rig->SubmitClient("via record").first);
  EXPECT_EQ(rig->net()->Log(3, Rpc::kAccept).size(), 1u);
  EXPECT_EQ(rig->net()->Count(2, Rpc::kAccept), 0);
  // A malformed recorded endpoint leaves the node unresolved.
  rig->ChooseView({1, 3, 4}, -1, {{3, TestEndpoint(3)->ToString()}, {4, "[::1]:port"}});
  rig->server()->Unresolvable(4);
  EXPECT_TRUE(rig->SubmitClient("not via a bad record").first);
  EXPECT_EQ(rig->net()->Count(4, Rpc::kAccept), 0);
}

TEST_F(ProposerTest, ResolverThatNeverAnswersDoesNotStallTheRound) {
  ProposerRig* rig = StartRig({1, 2, 3});
  FLAGS_tolvane_paxos_resolve_timeout_ms = 100;
  rig->server()->set_never_answer(true);
  PassCutoff();
  EXPECT_FALSE(rig->SubmitClient("nobody resolves").first);
}

TEST_F(ProposerTest, LateRepliesAreIgnoredButRecorded) {
  ProposerRig* rig = StartRig({1, 2, 3});
  Reply hold;
  hold.hold = true;
  rig->net()->Script(3, Rpc::kAccept, hold);
  rig->net()->Script(3, Rpc::kMarkChosen, hold);
  EXPECT_TRUE(rig->SubmitClient("fast pair").first);
  EXPECT_FALSE(rig->interceptor()->IsNodeOperational(3));
  ASSERT_TRUE(rig->net()->Release(3, Rpc::kAccept));
  ASSERT_TRUE(rig->net()->Release(3, Rpc::kMarkChosen));
  EXPECT_TRUE(WaitUntil([&] { return rig->interceptor()->IsNodeOperational(3); }));
  EXPECT_TRUE(rig->SubmitClient("next").first);
}

TEST_F(ProposerTest, SpareGetsValuesAndGarbageCollectionGoesToTheView) {
  ProposerRig* rig = StartRig({1, 2, 3}, 4);
  Reply timeout;
  timeout.type = PaxosErrorProto::kTimeout;
  rig->net()->SetDefault(4, Rpc::kAccept, timeout);
  EXPECT_TRUE(rig->SubmitClient("spared").first);
  EXPECT_EQ(rig->net()->Log(4, Rpc::kAccept).back().receiver_node_id, 4);
  EXPECT_EQ(rig->net()->Count(4, Rpc::kPrepare), 0);
  EXPECT_TRUE(WaitUntil([&] { return rig->net()->Count(4, Rpc::kMarkChosen) >= 1; }));
  rig->proposer()->SubmitGarbageCollectionRequest(5);
  EXPECT_TRUE(rig->SubmitClient("after gc").first);
  for (int64_t id : {1, 2, 3}) {
    auto gcs = rig->net()->Log(id, Rpc::kGarbageCollect);
    ASSERT_EQ(gcs.size(), 1u) << id;
    EXPECT_EQ(gcs[0].gc_until, 5);
    EXPECT_EQ(gcs[0].receiver_node_id, id);
  }
  EXPECT_EQ(rig->net()->Count(4, Rpc::kGarbageCollect), 0);
}

TEST_F(ProposerTest, DestroyedWithQueuedRequestsCallsNoCallback) {
  ProposerRig* rig = StartRig({1, 2, 3});
  Reply drop;
  drop.drop = true;
  rig->net()->Script(2, Rpc::kAccept, drop);
  rig->net()->Script(3, Rpc::kAccept, drop);
  std::atomic<int> calls{0};
  for (int i = 0; i < 3; ++i) {
    rig->proposer()->SubmitClientRecord(ProposerRig::ClientHeader(),
                                        ZeroCopyBuffer::FromString("q"),
                                        [&calls](bool, int64_t) { ++calls; });
  }
  ASSERT_TRUE(WaitUntil([&] { return rig->net()->Count(3, Rpc::kAccept) >= 1; }));
  rig->StopProposer();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::testing
