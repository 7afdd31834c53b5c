#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tolvane/server/paxos/acceptor/acceptor_testing.h"
#include "tolvane/server/paxos/base/paxos_flags.h"

namespace velantra::tolvane::server_paxos::acceptor {
namespace {

using net::ProtoRpcStatus;
using testing::AcceptorNode;
using testing::TestRoot;
using testing::Eventually;
using testing::MakeCheckpointValue;
using testing::MakePaxosValue;
using testing::MakeViewValue;
using testing::PeerTable;
using testing::Proposal;
using testing::Range;
using testing::RpcOutcome;

ZeroCopyBuffer::Ptr Value(const std::string& s) {
  return MakePaxosValue(PaxosValueHeader::kClientValue, s);
}

class ServeOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = TestRoot() + "/paxos_serve_ops_test." + std::to_string(getpid()) + "." + info->name();
    storage::TempDir::RemoveTree(path_);
    PaxosUtils::MaybeCreateDir(path_);
    peers_ = std::make_shared<PeerTable>();
  }
  void TearDown() override {
    nodes_.clear();
    GTEST_FLAG_SET(death_test_style, saved_style_);
    storage::TempDir::RemoveTree(path_);
  }
  AcceptorNode* Node(int64_t id) {
    nodes_.push_back(std::make_unique<AcceptorNode>(path_ + "/n" + std::to_string(id), id, peers_));
    return nodes_.back().get();
  }
  // Node 1 formed a cluster whose view (instance 2) is {1, 2, 3}, with
  // instances up to `max` chosen.
  AcceptorNode* Formed(int64_t max) {
    AcceptorNode* n = Node(1);
    n->Start(true);
    CHECK_EQ(n->Choose(1, Proposal(1, 1), 2, MakeViewValue({1, 2, 3})).status,
             ProtoRpcStatus::kNoError);
    for (int64_t i = 3; i <= max; ++i) {
      CHECK_EQ(n->Choose(1, Proposal(1, 1), i, Value("value " + std::to_string(i))).status,
               ProtoRpcStatus::kNoError);
    }
    return n;
  }

  std::string saved_style_;
  std::string path_;
  std::shared_ptr<PeerTable> peers_;
  std::vector<std::unique_ptr<AcceptorNode>> nodes_;
};

TEST_F(ServeOpsTest, AdmissionOfPrepare) {
  AcceptorNode* n = Formed(10);
  // A lease held by node 1 (its own Accept of instance 10).
  const struct {
    const char* name;
    int64_t sender;
    ProposalId proposal;
    int64_t instance;
    int app_error;
    bool with_result;
    const char* detail;
  } cases[] = {
      {"already chosen", 2, Proposal(9, 2), 10, PaxosErrorProto::kInstanceAlreadyChosen, true,
       "Instance already chosen at acceptor. Request has: 10. Acceptor already chose up to: 10"},
      {"preempted", 2, Proposal(0, 2), 11, PaxosErrorProto::kPreempted, true,
       "Acceptor already promised to: [1, 1]. Proposer Sent [0, 2] "},
      {"not in view", 4, Proposal(9, 4), 11, PaxosErrorProto::kProposerNotInView, true,
       "Node 4 not in acceptor's view. Acceptor's view is: [1, 2, 3, ]"},
      {"leased to another", 2, Proposal(9, 2), 11, PaxosErrorProto::kLeasedToAnotherNode, true,
       "Denied because acceptor leased to node 1 for another"},
      {"lease holder", 1, Proposal(1, 1), 11, 0, true, ""},
      // Last: the catch-up it schedules makes 11 known as chosen elsewhere.
      {"lagging", 2, Proposal(9, 2), 12, PaxosErrorProto::kPreviousInstanceUnchosen, true,
       "Request has instance: 12. Acceptor chose up to instance: 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareResult r;
    RpcOutcome o = n->Prepare(c.sender, c.proposal, c.instance, Range(1, 11), &r);
    EXPECT_EQ(o.app_error, c.app_error);
    EXPECT_EQ(o.with_result, c.with_result);
    EXPECT_EQ(o.detail.substr(0, strlen(c.detail)), c.detail);
    EXPECT_EQ(r.acceptor_state().instance_range().max_chosen_instance(), 10);
  }
  // The lagging case asked for a catch-up from node 2.
  EXPECT_TRUE(Eventually([&] { return peers_->calls() >= 1; }));
}

TEST_F(ServeOpsTest, NoChosenInstanceLagsAndChosenElsewhereAsksForRetry) {
  AcceptorNode* n = Node(2);
  n->Start(false);
  PrepareResult r;
  RpcOutcome o = n->Prepare(1, Proposal(1, 1), 5, Range(1, 4), &r);
  EXPECT_EQ(o.app_error, PaxosErrorProto::kPreviousInstanceUnchosen);
  EXPECT_EQ(o.detail, "Request has instance: 5. Acceptor chose up to instance: -1");

  // The puller learned that instance 11 is chosen somewhere: 11 gets kRetry
  // without the result.
  AcceptorNode* f = Formed(10);
  auto range = std::make_shared<InstanceRange>(Range(1, 11));
  f->acceptor()->ScheduleCatchup(3, range, 11);
  ASSERT_TRUE(Eventually([&] {
    PrepareResult pr;
    return f->Prepare(1, Proposal(1, 1), 11, Range(1, 11), &pr).app_error ==
           PaxosErrorProto::kRetry;
  }));
  PrepareResult pr;
  RpcOutcome retry = f->Prepare(1, Proposal(1, 1), 11, Range(1, 11), &pr);
  EXPECT_FALSE(retry.with_result);
  EXPECT_EQ(retry.detail,
            "Instance number in request (11) is not compatible with the maximum instance "
            "discovered by catchup puller (11).");
  // The maximum survives a restart.
  f->Restart(false);
  RpcOutcome again = f->Prepare(1, Proposal(1, 1), 11, Range(1, 11), &pr);
  EXPECT_EQ(again.app_error, PaxosErrorProto::kRetry);
}

TEST_F(ServeOpsTest, PrepareRaisesThePromiseAndReportsTheAcceptedValue) {
  AcceptorNode* n = Formed(3);
  auto v = Value("accepted four");
  AcceptResult ar;
  ASSERT_EQ(n->Accept(1, Proposal(2, 1), 4, Range(1, 3), v, &ar).status, ProtoRpcStatus::kNoError);
  PrepareResult r;
  RpcOutcome o = n->Prepare(1, Proposal(3, 1), 4, Range(1, 3), &r);
  ASSERT_EQ(o.status, ProtoRpcStatus::kNoError);
  EXPECT_EQ(r.acceptor_state().promised_proposal().local_num(), 3);
  EXPECT_EQ(r.accepted_value_proposal().local_num(), 2);
  ASSERT_TRUE(o.payload);
  EXPECT_EQ(o.payload->ToString(), v->ToString());
  // The raised promise is durable.
  n->Restart(false);
  RpcOutcome low = n->Prepare(1, Proposal(2, 1), 4, Range(1, 3), &r);
  EXPECT_EQ(low.app_error, PaxosErrorProto::kPreempted);
}

TEST_F(ServeOpsTest, AcceptOverrideRulesAndBadRequests) {
  AcceptorNode* n = Formed(3);
  auto v1 = Value("first");
  auto v2 = Value("second");
  AcceptResult ar;
  ASSERT_EQ(n->Accept(1, Proposal(2, 1), 4, Range(1, 3), v1, &ar).status, ProtoRpcStatus::kNoError);
  // The same value again renews; the reply does not count the value yet.
  RpcOutcome same = n->Accept(1, Proposal(2, 1), 4, Range(1, 3), v1, &ar);
  EXPECT_EQ(same.status, ProtoRpcStatus::kNoError);
  EXPECT_FALSE(ar.acceptor_state().instance_range().has_unchosen_instance() &&
               ar.acceptor_state().instance_range().unchosen_instance() != 4);
  // Another value under the same proposal is refused; the stored one stays.
  RpcOutcome conflict = n->Accept(1, Proposal(2, 1), 4, Range(1, 3), v2, &ar);
  EXPECT_EQ(conflict.status, ProtoRpcStatus::kMethodError);
  PrepareResult pr;
  EXPECT_EQ(n->Prepare(1, Proposal(2, 1), 4, Range(1, 3), &pr).payload->ToString(), v1->ToString());
  // A higher proposal may carry another (non become-master) value.
  RpcOutcome higher = n->Accept(1, Proposal(3, 1), 4, Range(1, 3), v2, &ar);
  EXPECT_EQ(higher.status, ProtoRpcStatus::kNoError);
  EXPECT_EQ(n->Prepare(1, Proposal(3, 1), 4, Range(1, 3), &pr).payload->ToString(), v2->ToString());
  // No payload, or one that is no Paxos value: refused, nothing stored.
  RpcOutcome none = n->Accept(1, Proposal(3, 1), 4, Range(1, 3), nullptr, &ar);
  EXPECT_EQ(none.status, ProtoRpcStatus::kMethodError);
  RpcOutcome junk =
      n->Accept(1, Proposal(3, 1), 4, Range(1, 3), ZeroCopyBuffer::FromString("\xff\xff\xff\xffjunk"), &ar);
  EXPECT_EQ(junk.status, ProtoRpcStatus::kMethodError);
  EXPECT_EQ(n->Prepare(1, Proposal(3, 1), 4, Range(1, 3), &pr).payload->ToString(), v2->ToString());
}

// A lease this node gave itself and that ran out: a node that is not
// master (its own election round lost) lets the winner's Accept through and
// the winner takes the lease; a master stops instead of being overtaken.
TEST_F(ServeOpsTest, AcceptFromAnotherNodeAfterOwnLeaseExpired) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_process_restart_time_ms = 0;
  FLAGS_tolvane_network_rtt_ms = 100;
  AcceptorNode* n = Formed(3);
  AcceptResult ar;
  // While this node's own lease runs, node 2 is refused.
  EXPECT_EQ(n->Accept(2, Proposal(2, 2), 4, Range(1, 3), Value("a"), &ar).app_error,
            PaxosErrorProto::kLeasedToAnotherNode);
  usleep(150 * 1000);
  RpcOutcome won = n->Accept(2, Proposal(2, 2), 4, Range(1, 3), Value("a"), &ar);
  EXPECT_EQ(won.status, ProtoRpcStatus::kNoError) << won.detail;
  EXPECT_EQ(n->Accept(1, Proposal(3, 1), 4, Range(1, 3), Value("b"), &ar).app_error,
            PaxosErrorProto::kLeasedToAnotherNode);

  // Node 1 again holds its own lease, now as master.
  usleep(150 * 1000);
  ASSERT_EQ(n->Accept(1, Proposal(3, 1), 4, Range(1, 3), Value("a"), &ar).status,
            ProtoRpcStatus::kNoError);
  n->acceptor()->NotifyMastershipAcquisition();
  usleep(150 * 1000);
  EXPECT_DEATH(n->Accept(2, Proposal(4, 2), 4, Range(1, 3), Value("a"), &ar),
               "This node lost mastership as lease expired.");
}

// The lease of this node's own election round (its own Accept): a rival's
// Prepare is told so, and the lease ends once the round gives way, as does
// one an Accept of that round would give later; not a later round's, nor
// once the node is master.
TEST_F(ServeOpsTest, OwnCandidateLeaseIsToldAndEndsWhenItsRoundGivesWay) {
  AcceptorNode* n = Formed(3);
  PrepareResult r;
  const auto rival_prepare = [&](int64_t local_num) {
    return n->Prepare(2, Proposal(local_num, 2), 4, Range(1, 3), &r);
  };
  ASSERT_EQ(rival_prepare(9).app_error, PaxosErrorProto::kLeasedToAnotherNode);
  EXPECT_TRUE(r.acceptor_state().leased_to_own_candidate());
  n->acceptor()->DropOwnCandidateLease(Proposal(1, 1));
  EXPECT_TRUE(Eventually([&] { return rival_prepare(9).status == ProtoRpcStatus::kNoError; }));

  AcceptResult ar;
  ASSERT_EQ(n->Accept(1, Proposal(10, 1), 4, Range(1, 3), Value("a"), &ar).status,
            ProtoRpcStatus::kNoError);
  n->acceptor()->DropOwnCandidateLease(Proposal(1, 1));
  EXPECT_EQ(rival_prepare(11).app_error, PaxosErrorProto::kLeasedToAnotherNode)
      << "a later round's lease ended";

  n->acceptor()->DropOwnCandidateLease(Proposal(12, 1));
  ASSERT_EQ(n->Accept(1, Proposal(12, 1), 4, Range(1, 3), Value("a"), &ar).status,
            ProtoRpcStatus::kNoError);
  EXPECT_EQ(rival_prepare(13).status, ProtoRpcStatus::kNoError) << "the late Accept gave a lease";

  n->acceptor()->NotifyMastershipAcquisition();
  ASSERT_EQ(n->Accept(1, Proposal(14, 1), 4, Range(1, 3), Value("a"), &ar).status,
            ProtoRpcStatus::kNoError);
  n->acceptor()->DropOwnCandidateLease(Proposal(14, 1));
  ASSERT_EQ(rival_prepare(15).app_error, PaxosErrorProto::kLeasedToAnotherNode)
      << "a master's lease ended";
  EXPECT_FALSE(r.acceptor_state().leased_to_own_candidate());
}

TEST_F(ServeOpsTest, MarkChosenChecksTheDigest) {
  AcceptorNode* n = Formed(3);
  MarkChosenResult mr;
  RpcOutcome none = n->MarkChosen(1, Proposal(2, 1), 4, Range(1, 3), std::string(20, 'x'), &mr);
  EXPECT_EQ(none.app_error, PaxosErrorProto::kNoAcceptedValue);
  EXPECT_EQ(none.detail, "No value previously accepted for instance 4");
  EXPECT_TRUE(none.with_result);
  auto v = Value("four");
  AcceptResult ar;
  ASSERT_EQ(n->Accept(1, Proposal(2, 1), 4, Range(1, 3), v, &ar).status, ProtoRpcStatus::kNoError);
  RpcOutcome mismatch = n->MarkChosen(1, Proposal(3, 1), 4, Range(1, 3), std::string(20, 'x'), &mr);
  EXPECT_EQ(mismatch.app_error, PaxosErrorProto::kAcceptedValueMismatch);
  EXPECT_EQ(mismatch.detail, "Accepted a different value for instance 4 with proposal [2, 1]");
  EXPECT_FALSE(n->Read(4));
  RpcOutcome ok = n->MarkChosen(1, Proposal(3, 1), 4, Range(1, 3), v->Sha1Checksum(), &mr);
  EXPECT_EQ(ok.status, ProtoRpcStatus::kNoError);
  ASSERT_TRUE(n->Read(4));
  EXPECT_EQ(n->Read(4)->client_value->ToString(), "four");
  // Already chosen: success, nothing written.
  EXPECT_EQ(n->MarkChosen(1, Proposal(3, 1), 4, Range(1, 3), v->Sha1Checksum(), &mr).status,
            ProtoRpcStatus::kNoError);
  // An instance past the next one, with a digest this node knows: no value
  // there, an answer rather than a stop.
  for (int64_t far : {6, 1000}) {
    RpcOutcome past = n->MarkChosen(1, Proposal(3, 1), far, Range(1, 4), v->Sha1Checksum(), &mr);
    EXPECT_EQ(past.app_error, PaxosErrorProto::kNoAcceptedValue) << far;
  }
  // A proposer ahead makes the acceptor catch up from it, even when refused.
  const int before = peers_->calls();
  RpcOutcome ahead = n->MarkChosen(4, Proposal(9, 4), 9, Range(1, 8), std::string(20, 'x'), &mr);
  EXPECT_EQ(ahead.app_error, PaxosErrorProto::kProposerNotInView);
  EXPECT_TRUE(Eventually([&] { return peers_->calls() > before; }));
}

// A wiped node catches up an instance chosen under a newer master's higher
// proposal; catch-up does not raise its promise, so the old master's late
// MarkChosen under the lower proposal passes the promise check. The value is
// the same (the chosen one), so this is a success, and the record keeps the
// higher proposal.
TEST_F(ServeOpsTest, LateMarkChosenUnderALowerProposalAfterCatchup) {
  AcceptorNode* source = Formed(2);
  source->ServePeers();
  AcceptorNode* lag = Node(2);
  lag->Start(false);
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 2)), 2);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == 2; }));
  lag->Drain();
  ASSERT_TRUE(lag->acceptor()->awaiting_readdition());
  // Node 2 removed and added again, then a newer master chooses 5.
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 3, MakeViewValue({1, 3})).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 4, MakeViewValue({1, 2, 3})).status,
            ProtoRpcStatus::kNoError);
  auto v = Value("five");
  ASSERT_EQ(source->Choose(1, Proposal(5, 1), 5, v).status, ProtoRpcStatus::kNoError);
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 5)), 5);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == 5; }));
  ASSERT_TRUE(Eventually([&] { return !lag->acceptor()->awaiting_readdition(); }));
  ASSERT_LT(PaxosUtils::ProposalCmp(lag->State().promised_proposal(), Proposal(2, 1)), 0);

  MarkChosenResult mr;
  RpcOutcome late = lag->MarkChosen(1, Proposal(2, 1), 5, Range(1, 4), v->Sha1Checksum(), &mr);
  EXPECT_EQ(late.status, ProtoRpcStatus::kNoError) << late.detail;
  RpcOutcome other =
      lag->MarkChosen(1, Proposal(2, 1), 5, Range(1, 4), std::string(20, 'x'), &mr);
  EXPECT_EQ(other.app_error, PaxosErrorProto::kAcceptedValueMismatch);
  EXPECT_EQ(other.detail, "Accepted a different value for instance 5 with proposal [5, 1]");

  ASSERT_TRUE(lag->Read(5));
  EXPECT_EQ(lag->Read(5)->client_value->ToString(), "five");
  PullChosenInstanceResult pulled;
  RpcOutcome p = lag->Pull(3, 5, &pulled);
  ASSERT_EQ(p.status, ProtoRpcStatus::kNoError);
  ASSERT_GE(pulled.payload_sizes_size(), 1);
  auto record = Acceptor::InstanceState::DeSerializer(
      ZeroCopyBuffer::FromString(p.payload->ToString().substr(0, pulled.payload_sizes(0))));
  EXPECT_EQ(record->header.instance(), 5);
  EXPECT_EQ(PaxosUtils::ProposalCmp(record->header.proposal(), Proposal(5, 1)), 0);
}

TEST_F(ServeOpsTest, GarbageCollectDetailsAndDeletion) {
  AcceptorNode* empty = Node(5);
  empty->Start(false);
  RpcOutcome e = empty->GarbageCollect(1, 3);
  EXPECT_EQ(e.app_error, PaxosErrorProto::kCannotGarbageCollect);
  EXPECT_EQ(e.detail, "Cannot garbage collect because node does not have any instances");
  EXPECT_FALSE(e.with_result);

  AcceptorNode* n = Formed(4);
  EXPECT_EQ(n->GarbageCollect(1, 1).detail, "Cannot garbage collect because there is no checkpoint.");
  // The view record wins over the missing checkpoint.
  EXPECT_EQ(n->GarbageCollect(1, 3).detail,
            "Garbage collection denied because it will end up deleting the record with view info "
            "at instance 2");
  // A new view at 5, a checkpoint from 6 to 8, more values up to 10.
  ASSERT_EQ(n->Choose(1, Proposal(1, 1), 5, MakeViewValue({1, 2, 3})).status, ProtoRpcStatus::kNoError);
  ASSERT_EQ(n->Choose(1, Proposal(1, 1), 6, MakeCheckpointValue(false, -1)).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(n->Choose(1, Proposal(1, 1), 7, Value("7")).status, ProtoRpcStatus::kNoError);
  ASSERT_EQ(n->Choose(1, Proposal(1, 1), 8, MakeCheckpointValue(true, 6)).status,
            ProtoRpcStatus::kNoError);
  AcceptorState s = n->State();
  EXPECT_EQ(s.instance_range().start_checkpoint(), 6);
  EXPECT_EQ(s.instance_range().finalize_checkpoint(), 8);
  EXPECT_EQ(n->GarbageCollect(1, 6).detail,
            "Garbage collection denied because it will end up deleting the record with view info "
            "at instance 5");
  EXPECT_EQ(n->GarbageCollect(1, 5).detail,
            "Garbage collection denied because it will end up deleting the record with view info "
            "at instance 5");
  RpcOutcome ok = n->GarbageCollect(1, 4);
  EXPECT_EQ(ok.status, ProtoRpcStatus::kNoError);
  EXPECT_TRUE(Eventually([&] { return n->State().instance_range().min_chosen_instance() == 5; }));
  EXPECT_FALSE(n->Read(4));
  PullChosenInstanceResult pr;
  RpcOutcome gone = n->Pull(2, 3, &pr);
  EXPECT_EQ(gone.app_error, PaxosErrorProto::kNoValueForInstance);
  EXPECT_EQ(gone.detail, "Instance 3 not found. Node has: [5, 8]");
  // The deletion is durable.
  n->Restart(false);
  EXPECT_EQ(n->State().instance_range().min_chosen_instance(), 5);
}

TEST_F(ServeOpsTest, PullChosenInstanceBatches) {
  gflags::FlagSaver saver;
  AcceptorNode* n = Formed(250);
  PullChosenInstanceResult r;
  RpcOutcome o = n->Pull(2, 3, &r);
  ASSERT_EQ(o.status, ProtoRpcStatus::kNoError);
  ASSERT_EQ(r.instances_size(), 100);
  EXPECT_EQ(r.instances(0), 3);
  EXPECT_EQ(r.instances(99), 102);
  int64_t total = 0;
  for (int64_t s : r.payload_sizes()) total += s;
  EXPECT_EQ(total, o.payload->size());
  auto first = Acceptor::InstanceState::DeSerializer(o.payload->MakeClone(0, r.payload_sizes(0)));
  EXPECT_TRUE(first->header.is_chosen());
  EXPECT_EQ(first->header.instance(), 3);

  PullChosenInstanceResult one;
  ASSERT_EQ(n->Pull(2, 250, &one).status, ProtoRpcStatus::kNoError);
  EXPECT_EQ(one.instances_size(), 1);
  PullChosenInstanceResult above;
  RpcOutcome a = n->Pull(2, 251, &above);
  EXPECT_EQ(a.app_error, PaxosErrorProto::kNoValueForInstance);
  EXPECT_EQ(a.detail, "Requested instance 251 greater than the maximum instance the node has: 250");
  EXPECT_FALSE(a.with_result);
  PullChosenInstanceResult neg;
  EXPECT_EQ(n->Pull(2, -4, &neg).status, ProtoRpcStatus::kMethodError);

  // The payload limit cuts the batch; a first record above it still goes alone.
  FLAGS_tolvane_paxos_acceptor_catchup_payload_limit = 3 * r.payload_sizes(0) - 1;
  PullChosenInstanceResult cut;
  ASSERT_EQ(n->Pull(2, 3, &cut).status, ProtoRpcStatus::kNoError);
  EXPECT_EQ(cut.instances_size(), 2);
  FLAGS_tolvane_paxos_acceptor_catchup_payload_limit = 1;
  PullChosenInstanceResult alone;
  ASSERT_EQ(n->Pull(2, 3, &alone).status, ProtoRpcStatus::kNoError);
  EXPECT_EQ(alone.instances_size(), 1);
}

TEST_F(ServeOpsTest, ReadChosenRecord) {
  AcceptorNode* n = Formed(3);
  AcceptResult ar;
  ASSERT_EQ(n->Accept(1, Proposal(2, 1), 4, Range(1, 3), Value("four"), &ar).status,
            ProtoRpcStatus::kNoError);
  ASSERT_TRUE(n->Read(3));
  EXPECT_EQ(n->Read(3)->client_value->ToString(), "value 3");
  EXPECT_FALSE(n->Read(4));
  EXPECT_FALSE(n->Read(40));
}

TEST_F(ServeOpsTest, CatchupPullsFromAPeerInOrder) {
  AcceptorNode* source = Formed(230);
  source->ServePeers();
  AcceptorNode* lag = Node(2);
  lag->Start(false);
  // Node 1's Prepare shows node 2 that it lags: it pulls 1..230 in batches.
  PrepareResult r;
  EXPECT_EQ(lag->Prepare(1, Proposal(1, 1), 231, Range(1, 230), &r).app_error,
            PaxosErrorProto::kPreviousInstanceUnchosen);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == 230; }));
  EXPECT_EQ(lag->Read(117)->client_value->ToString(), "value 117");
  EXPECT_EQ(lag->acceptor()->GetLatestViewUnsafe(),
            "View: [1, 2, 3]. Target view size: 3 supports_grpc : 1 paxos_supports_grpc : 1");
  lag->Drain();
  EXPECT_EQ(lag->view_additions.load(), 1);
  // Node 2 is listed in views it has no memory of voting in (an empty,
  // perhaps wiped directory): it does not vote...
  AcceptResult ar;
  RpcOutcome refused = lag->Accept(1, Proposal(1, 1), 231, Range(1, 230), Value("next"), &ar);
  EXPECT_EQ(refused.app_error, PaxosErrorProto::kRetry);
  EXPECT_EQ(refused.detail,
            "Node 2 lost its acceptor state and does not vote until a view change adds it again.");
  // The refusal tells the master so, beside the state it has.
  EXPECT_TRUE(ar.acceptor_state().awaiting_readdition());
  EXPECT_EQ(ar.acceptor_state().instance_range().max_chosen_instance(), 230);
  // ... until a view change removes it and adds it again.
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 231, MakeViewValue({1, 3})).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 232, MakeViewValue({1, 2, 3})).status,
            ProtoRpcStatus::kNoError);
  PrepareResult pr;
  EXPECT_EQ(lag->Prepare(1, Proposal(1, 1), 233, Range(1, 232), &pr).app_error,
            PaxosErrorProto::kPreviousInstanceUnchosen);
  ASSERT_TRUE(Eventually([&] { return !lag->acceptor()->awaiting_readdition(); }));
  EXPECT_EQ(lag->Accept(1, Proposal(1, 1), 233, Range(1, 232), Value("next"), &ar).status,
            ProtoRpcStatus::kNoError);
  EXPECT_FALSE(ar.acceptor_state().awaiting_readdition());
  lag->Restart(false);
  EXPECT_FALSE(lag->acceptor()->awaiting_readdition());
}

// A wiped node's history stays history across its restarts, and a view
// that adds it again while it is stopped still counts once it learns of it
// (the first catch-up after the restart reports an instance above that view).
TEST_F(ServeOpsTest, ReadditionChosenWhileTheNodeIsStoppedCountsAfterItsRestart) {
  AcceptorNode* source = Formed(4);
  // A removal and re-addition that the wiped node replays as history.
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 5, MakeViewValue({1, 3})).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 6, MakeViewValue({1, 2, 3})).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 7, Value("seven")).status, ProtoRpcStatus::kNoError);
  source->ServePeers();
  AcceptorNode* lag = Node(2);
  lag->Start(false);
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 7)), 7);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == 7; }));
  lag->Drain();
  EXPECT_TRUE(lag->acceptor()->awaiting_readdition());
  lag->Restart(false);
  EXPECT_TRUE(lag->acceptor()->awaiting_readdition());

  lag->Stop();
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 8, MakeViewValue({1, 3})).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 9, MakeViewValue({1, 2, 3})).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 10, Value("ten")).status, ProtoRpcStatus::kNoError);
  lag->Start(false);
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 10)), 10);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == 10; }));
  EXPECT_TRUE(Eventually([&] { return !lag->acceptor()->awaiting_readdition(); }))
      << "the view of instance 9 added node 2 after its first catch-up";
  lag->Restart(false);
  EXPECT_FALSE(lag->acceptor()->awaiting_readdition());
}

// A node that kept its identity file but lost its promises would vote with
// promise 0 and could break a promise it gave: it counts as wiped, also
// after another restart, until a view change adds it again.
TEST_F(ServeOpsTest, LostPromisesWithTheIdentityKeptCountAsWiped) {
  AcceptorNode* n = Formed(3);
  AcceptResult ar;
  ASSERT_EQ(n->Accept(1, Proposal(5, 1), 4, Range(1, 3), Value("four"), &ar).status,
            ProtoRpcStatus::kNoError);
  n->Stop();
  ASSERT_TRUE(std::filesystem::exists(n->AcceptorDir() + "/replica_identity.protobin"));
  std::filesystem::remove_all(n->AcceptorDir() + "/promised_proposal");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    n->Start(false);
    EXPECT_TRUE(n->acceptor()->awaiting_readdition());
    RpcOutcome refused = n->Accept(1, Proposal(1, 1), 4, Range(1, 3), Value("older"), &ar);
    EXPECT_EQ(refused.app_error, PaxosErrorProto::kRetry);
    EXPECT_EQ(refused.detail,
              "Node 1 lost its acceptor state and does not vote until a view change adds it again.");
    n->Stop();
  }
}

TEST_F(ServeOpsTest, MalformedOrRefusedCatchupDataEndsTheOperation) {
  AcceptorNode* source = Formed(6);
  PullChosenInstanceResult good;
  RpcOutcome g = source->Pull(2, 1, &good);
  ASSERT_EQ(g.status, ProtoRpcStatus::kNoError);
  struct Script {
    const char* name;
    std::function<void(PullChosenInstanceResult*, ZeroCopyBuffer::Ptr*)> edit;
    int64_t expect_max;
  };
  const Script scripts[] = {
      {"short payload_sizes", [](auto* r, auto*) { r->mutable_payload_sizes()->RemoveLast(); }, -1},
      {"wrong first instance", [](auto* r, auto*) { r->set_instances(0, 2); }, -1},
      {"payload size sum", [](auto* r, auto*) { r->set_payload_sizes(0, r->payload_sizes(0) + 1); },
       -1},
      {"garbage record", [](auto* r, ZeroCopyBuffer::Ptr* p) {
         auto bad = std::make_shared<ZeroCopyBuffer>();
         bad->Append(std::string(r->payload_sizes(0), '\xff'));
         bad->Append(**p, r->payload_sizes(0), -1);
         *p = bad;
       }, -1},
      // The third record claims another instance: the first two stay.
      {"refused third value", [](auto* r, ZeroCopyBuffer::Ptr* p) {
         const int64_t off = r->payload_sizes(0) + r->payload_sizes(1);
         auto bytes = (*p)->ToString();
         auto third = Acceptor::InstanceState::DeSerializer(
             ZeroCopyBuffer::FromString(bytes.substr(off, r->payload_sizes(2))));
         auto changed = std::make_shared<Acceptor::InstanceState>(*third);
         changed->header.set_instance(9);
         auto cb = Acceptor::InstanceState::Serializer(changed)->ToString();
         r->set_payload_sizes(2, cb.size());
         *p = ZeroCopyBuffer::FromString(bytes.substr(0, off) + cb +
                                         bytes.substr(off + third->header.ByteSizeLong() + 4 +
                                                      third->serialized_paxos_value->size()));
       }, 2},
  };
  int64_t id = 10;
  for (const auto& s : scripts) {
    SCOPED_TRACE(s.name);
    AcceptorNode* lag = Node(id++);
    lag->Start(false);
    peers_->Set(1, [&](std::shared_ptr<const PullChosenInstanceArg>,
                       stub::StubInterface::PullChosenInstanceDoneCb done) {
      auto r = std::make_shared<PullChosenInstanceResult>(good);
      ZeroCopyBuffer::Ptr p = g.payload->MakeClone();
      s.edit(r.get(), &p);
      done(PaxosErrorProto::kNoError, std::make_shared<std::string>(), r, p);
    });
    const int before = peers_->calls();
    lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 6)), 6);
    ASSERT_TRUE(Eventually([&] { return peers_->calls() > before; }));
    // The accepted records reach the table through the log's own threads,
    // which Drain does not cover: wait for the expected state, then make
    // sure nothing moves it further.
    Eventually([&] { return lag->State().instance_range().max_chosen_instance() == s.expect_max; });
    lag->Drain();
    EXPECT_EQ(lag->State().instance_range().max_chosen_instance(), s.expect_max);
  }
}

// A pull waiting on a silent source (a paused master) is taken over by a
// live node offering the same instances once it has waited the silent
// time, not at its call's deadline; what the silent node answers late is
// dropped.
TEST_F(ServeOpsTest, PullFromASilentSourceIsTakenOverByALiveOne) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_paxos_acceptor_catchup_silent_source_ms = 300;
  AcceptorNode* live = Formed(6);
  live->ServePeers();
  PullChosenInstanceResult good;
  RpcOutcome g = live->Pull(2, 1, &good);
  ASSERT_EQ(g.status, ProtoRpcStatus::kNoError);
  std::mutex mu;
  std::vector<stub::StubInterface::PullChosenInstanceDoneCb> held;
  peers_->Set(3, [&](std::shared_ptr<const PullChosenInstanceArg>,
                     stub::StubInterface::PullChosenInstanceDoneCb done) {
    std::lock_guard<std::mutex> l(mu);
    held.push_back(std::move(done));
  });
  const auto held_count = [&] {
    std::lock_guard<std::mutex> l(mu);
    return static_cast<int>(held.size());
  };
  AcceptorNode* lag = Node(2);
  lag->Start(false);
  const auto max_chosen = [&] { return lag->State().instance_range().max_chosen_instance(); };

  // Offered while the pull is young: it is kept until the silent time.
  lag->acceptor()->ScheduleCatchup(3, std::make_shared<InstanceRange>(Range(1, 6)), 6);
  ASSERT_TRUE(Eventually([&] { return held_count() == 1; }));
  const auto offered = std::chrono::steady_clock::now();
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 6)), 6);
  ASSERT_TRUE(Eventually([&] { return max_chosen() == 6; }, 2500))
      << "the pull waits on the silent node";
  EXPECT_GE(std::chrono::steady_clock::now() - offered, std::chrono::milliseconds(250));
  EXPECT_EQ(peers_->calls(), 2);
  EXPECT_EQ(lag->Read(5)->client_value->ToString(), "value 5");

  // The silent node's late answer finds the pull gone.
  auto late = [&](PaxosErrorProto::Type type) {
    stub::StubInterface::PullChosenInstanceDoneCb done;
    {
      std::lock_guard<std::mutex> l(mu);
      ASSERT_EQ(held.size(), 1u);
      done = std::move(held.back());
      held.clear();
    }
    if (type == PaxosErrorProto::kNoError) {
      done(type, std::make_shared<std::string>(),
           std::make_shared<PullChosenInstanceResult>(good), g.payload->MakeClone());
    } else {
      done(type, std::make_shared<std::string>("late"), nullptr, nullptr);
    }
  };
  late(PaxosErrorProto::kNoError);
  lag->Drain();
  EXPECT_EQ(max_chosen(), 6);

  // Silent past the silent time already: a node offering only later
  // instances does not take over, one with them does at once.
  ASSERT_EQ(live->Choose(1, Proposal(1, 1), 7, Value("value 7")).status, ProtoRpcStatus::kNoError);
  ASSERT_EQ(live->Choose(1, Proposal(1, 1), 8, Value("value 8")).status, ProtoRpcStatus::kNoError);
  lag->acceptor()->ScheduleCatchup(3, std::make_shared<InstanceRange>(Range(1, 8)), 8);
  ASSERT_TRUE(Eventually([&] { return held_count() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  lag->acceptor()->ScheduleCatchup(4, std::make_shared<InstanceRange>(Range(8, 8)), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  lag->Drain();
  EXPECT_EQ(peers_->calls(), 3) << "only the pull from node 3";
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 8)), 8);
  ASSERT_TRUE(Eventually([&] { return max_chosen() == 8; }, 2500));
  EXPECT_EQ(peers_->calls(), 4);
  late(PaxosErrorProto::kTimeout);
  lag->Drain();
  EXPECT_EQ(max_chosen(), 8);
  EXPECT_EQ(peers_->calls(), 4);
}

// A range a peer reports in its request or reply that cannot hold what it
// offers starts no pull and stops no node; nor does one missing the
// instance this node accepted but has not seen chosen.
TEST_F(ServeOpsTest, ImpossibleCatchupRangesFromPeersAreIgnored) {
  AcceptorNode* source = Formed(3);
  AcceptResult ar;
  ASSERT_EQ(source->Accept(1, Proposal(1, 1), 4, Range(1, 3), Value("four"), &ar).status,
            ProtoRpcStatus::kNoError);
  AcceptorNode* lag = Node(2);
  lag->Start(false);
  PrepareResult pr;
  EXPECT_EQ(lag->Prepare(3, Proposal(1, 3), 9, Range(5, 3), &pr).app_error,
            PaxosErrorProto::kPreviousInstanceUnchosen);
  const struct {
    const char* name;
    AcceptorNode* node;
    InstanceRange range;
    int64_t offered;
  } cases[] = {
      {"first above last", lag, Range(5, 3), 3},
      {"offer past the range", lag, Range(1, 3), 9},
      {"range without the unchosen instance", source, Range(10, 29), 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.node->acceptor()->ScheduleCatchup(3, std::make_shared<InstanceRange>(c.range), c.offered);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  lag->Drain();
  source->Drain();
  EXPECT_EQ(peers_->calls(), 0);
  const InstanceRange kept = source->State().instance_range();
  EXPECT_EQ(kept.max_chosen_instance(), 3);
  EXPECT_EQ(kept.unchosen_instance(), 4);
  // A sound offer is still taken.
  source->ServePeers();
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 3)), 3);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == 3; }));
}

TEST_F(ServeOpsTest, DisjointRangesAreCollectedBeforeCatchup) {
  gflags::FlagSaver saver;
  AcceptorNode* source = Formed(4);
  source->ServePeers();
  // Node 2 first gets 1..2 only.
  AcceptorNode* lag = Node(2);
  lag->Start(false);
  FLAGS_tolvane_paxos_acceptor_catchup_batch_size = 2;
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(Range(1, 2)), 2);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == 2; }));
  FLAGS_tolvane_paxos_acceptor_catchup_batch_size = 100;
  // The source moves on to 8 with a checkpoint (5, 6) and drops 1..4.
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 5, MakeCheckpointValue(false, -1)).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 6, MakeCheckpointValue(true, 5)).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 7, MakeViewValue({1, 2, 3})).status,
            ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->Choose(1, Proposal(1, 1), 8, Value("8")).status, ProtoRpcStatus::kNoError);
  ASSERT_EQ(source->GarbageCollect(1, 4).status, ProtoRpcStatus::kNoError);
  ASSERT_TRUE(
      Eventually([&] { return source->State().instance_range().min_chosen_instance() == 5; }));
  AcceptorState src = source->State();
  // The first operation deletes 1..2; a later request pulls 5..8.
  lag->acceptor()->ScheduleCatchup(1, std::make_shared<InstanceRange>(src.instance_range()), 8);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == -1; }));
  auto later = std::make_shared<InstanceRange>(src.instance_range());
  later->set_max_chosen_instance(9);
  lag->acceptor()->ScheduleCatchup(1, later, 8);
  ASSERT_TRUE(Eventually([&] { return lag->State().instance_range().max_chosen_instance() == 8; }));
  EXPECT_EQ(lag->State().instance_range().min_chosen_instance(), 5);
  EXPECT_EQ(lag->Read(8)->client_value->ToString(), "8");
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::acceptor
