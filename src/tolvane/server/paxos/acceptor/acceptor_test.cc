/*
 * Runs a real acceptor on a directory of its own and checks what it answers and what it leaves on
 * disk. The plain tests take stored records apart byte by byte; the fixture tests start a node,
 * send it requests through the AcceptorNode helper and often stop and restart it on the same
 * directory, so state seen afterwards must have come from the logs. A helper can also write log
 * entries before the first start, which gives start-up ranges that normal requests would not
 * produce. Peers are stood in for by one PeerTable that the nodes of a test share.
 */
#include "tolvane/server/paxos/acceptor/acceptor.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "open_util/storage/WAL_filesystem.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/thread_pool.h"
#include "tolvane/server/paxos/acceptor/acceptor_testing.h"
#include "tolvane/server/paxos/acceptor/instance_info_cache.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "util/storage/proto_file_util.h"

namespace velantra::tolvane::server_paxos::acceptor {
namespace {

using testing::AcceptorNode;
using testing::TestRoot;
using testing::MakePaxosValue;
using testing::MakeViewValue;
using testing::PeerTable;
using testing::Proposal;
using testing::Range;
using State = Acceptor::InstanceState;

std::string Hex(const std::string& s) { return storage::HexBytes(s); }

TEST(InstanceStateTest, GoldenBytesAndRoundTrip) {
  auto s = std::make_shared<State>();
  s->header.set_is_chosen(true);
  s->header.set_instance(1);
  *s->header.mutable_proposal() = Proposal(1, 2);
  s->serialized_paxos_value = ZeroCopyBuffer::FromString("ab");
  ZeroCopyBuffer::PtrConst bytes = State::Serializer(s);
  // Length 10, then is_chosen, instance, proposal {2: 1, 3: 2}, then the value.
  EXPECT_EQ(Hex(bytes->ToString()), "00 00 00 0A 08 01 10 01 1A 04 10 01 18 02 61 62");
  // The header is compared in serialized form, so a field lost or changed in either direction
  // shows up.
  auto back = State::DeSerializer(bytes);
  EXPECT_EQ(back->header.SerializeAsString(), s->header.SerializeAsString());
  EXPECT_EQ(back->serialized_paxos_value->ToString(), "ab");

  // Without a value: length and header only; reading it gives an empty value.
  auto bare = std::make_shared<State>(*s);
  bare->serialized_paxos_value = nullptr;
  auto bare_back = State::DeSerializer(State::Serializer(bare));
  ASSERT_TRUE(bare_back->serialized_paxos_value);
  EXPECT_EQ(bare_back->serialized_paxos_value->size(), 0);

  // Map keys are eight bytes, least significant first, while the header length inside a record is
  // big-endian. Changing either order would make existing logs unreadable.
  EXPECT_EQ(Hex(PaxosUtils::Int64Serializer(0)->ToString()), "00 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(PaxosUtils::Int64Serializer(1)->ToString()), "01 00 00 00 00 00 00 00");
}

// The cases follow the order of the parser's checks: each record passes the conditions before the
// one it names, so the error text proves which check stopped it.
TEST(InstanceStateTest, BadRecordsAreRefused) {
  InstanceStateHeader no_proposal;
  no_proposal.set_is_chosen(true);
  no_proposal.set_instance(3);
  // The partial form skips protobuf's check for required fields, which is what lets a header
  // without a proposal be written at all.
  const std::string np = no_proposal.SerializePartialAsString();
  const struct {
    std::string bytes;
    const char* failed;
  } cases[] = {
      {std::string("\0\0\0\0", 4), "record->size() > 4"},
      {std::string("\x80\0\0\0x", 5), "hdr_size >= 0"},
      {std::string("\0\0\0\x09xy", 6), "record->size() >= hdr_size + 4"},
      {std::string("\0\0\0", 3) + static_cast<char>(np.size()) + np, "header.ParseFromZeroCopyStream"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(State::TryDeSerializer(ZeroCopyBuffer::FromString(c.bytes), &error));
    EXPECT_NE(error.find(c.failed), std::string::npos) << error;
  }
  // The same bytes that give null and an error text above end the process here: records from the
  // node's own log go through the fatal variant, records from peers through the other.
  EXPECT_DEATH(State::DeSerializer(ZeroCopyBuffer::FromString(cases[0].bytes)),
               "record->size\\(\\) > 4");
}

class AcceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The nodes run threads: death tests must start a fresh process.
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A death test's child runs this under its own pid, in a directory of
    // its own inside the parent's root, and dies before its TearDown: the
    // root's removal takes that one along.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = TestRoot() + "/paxos_acceptor_test." + std::to_string(getpid()) + "." + info->name();
    // Process ids are reused, so a directory of the same name may be left from an earlier run; its
    // logs would be replayed as this test's state.
    storage::TempDir::RemoveTree(path_);
    PaxosUtils::MaybeCreateDir(path_);
    // Sync behaviour depends on the file system, so its type goes into the test output; no check
    // rests on the value.
    struct statfs st;
    ASSERT_EQ(statfs(path_.c_str(), &st), 0);
    std::cout << "file system type 0x" << std::hex << st.f_type << std::dec << std::endl;
    peers_ = std::make_shared<PeerTable>();
  }
  // The directory depends on id and sub alone: two nodes with the same id in one test need
  // different sub values, or they would share logs. Nodes must be gone before TearDown removes the
  // tree, which holds as long as tests keep them in locals.
  std::unique_ptr<AcceptorNode> Node(int64_t id, const std::string& sub = "") {
    return std::make_unique<AcceptorNode>(path_ + "/n" + std::to_string(id) + sub, id,
                                          peers_);
  }
  void TearDown() override {
    // The flag is global to the process, so the saved style is put back for tests outside this
    // fixture.
    GTEST_FLAG_SET(death_test_style, saved_style_);
    storage::TempDir::RemoveTree(path_);
  }
  std::string saved_style_;
  std::string path_;
  std::shared_ptr<PeerTable> peers_;
};

TEST_F(AcceptorTest, FirstStartGivesDefaultPromiseAndNoInstances) {
  auto n = Node(3);
  n->Start(false);
  AcceptorState s = n->State();
  EXPECT_EQ(s.instance_range().min_chosen_instance(), -1);
  EXPECT_EQ(s.instance_range().max_chosen_instance(), -1);
  EXPECT_FALSE(s.instance_range().has_unchosen_instance());
  EXPECT_EQ(n->acceptor()->GetLatestViewUnsafe(), "Unable to get current view details.");
  EXPECT_FALSE(n->Read(1));
  // The default promise (0, own id) is durable: a Prepare with it passes
  // the preemption check after a restart (it then lags: no instances).
  n->Restart(false);
  PrepareResult r;
  // Instance 2 is asked for while this node has nothing chosen at 1, so the refusal comes from the
  // instance check. A proposal equal to the promise is therefore not preempted; only a lower one
  // is.
  auto o = n->Prepare(1, Proposal(0, 3), 2, Range(1, 1), &r);
  EXPECT_EQ(o.app_error, PaxosErrorProto::kPreviousInstanceUnchosen);
  EXPECT_EQ(r.acceptor_state().promised_proposal().node_id(), 3);
}

// A request still queued when the acceptor goes is answered with an error
// instead of never: the server would otherwise hold it for good.
TEST_F(AcceptorTest, RequestQueuedAtDestructionIsAnsweredWithAnError) {
  auto n = Node(3);
  n->Start(false);
  std::promise<void> unblock;
  std::shared_future<void> blocked = unblock.get_future().share();
  std::promise<void> running;
  // The runner has a single thread, so this closure holds up whatever is queued after it until
  // unblock is set.
  n->acceptor()->ed_component()->Add([blocked, &running] {
    running.set_value();
    blocked.wait();
  });
  // Without this wait the request could be queued and served before the blocking closure takes the
  // thread.
  running.get_future().wait();

  PrepareArg arg;
  arg.set_sender_node_id(1);
  arg.set_receiver_node_id(3);
  *arg.mutable_proposal_id() = Proposal(5, 1);
  arg.set_instance_num(1);
  arg.set_sender_cluster_id(testing::kClusterId);
  PrepareResult result;
  net::ProtoRpc::Ptr rpc = net::ProtoRpc::CreatePtr(true);
  std::promise<void> answered;
  n->acceptor()->ServePrepareRequest(
      rpc.get(), &arg, &result,
      google::protobuf::NewCallback(+[](std::promise<void>* p) { p->set_value(); }, &answered));
  std::shared_ptr<Acceptor> acceptor = n->TakeAcceptor();
  // Destruction runs on its own thread because it may have to wait for the runner, which stays
  // blocked until this thread sets unblock.
  std::thread release([&acceptor] { acceptor.reset(); });
  auto future = answered.get_future();
  const bool in_time = future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The runner is freed before the join, else a destructor waiting for it would never return. The
  // assertion comes after the join, since leaving the test with a joinable thread ends the
  // process.
  unblock.set_value();
  release.join();
  ASSERT_TRUE(in_time || future.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  EXPECT_NE(rpc->response()->Status(), net::ProtoRpcStatus::kNoError);
}

TEST_F(AcceptorTest, FormingAClusterWritesTheViewRecordOnce) {
  auto n = Node(1);
  n->Start(true);
  EXPECT_TRUE(n->acceptor()->supports_grpc());
  EXPECT_TRUE(n->acceptor()->paxos_supports_grpc());
  EXPECT_EQ(n->acceptor()->GetLatestViewUnsafe(),
            "View: [1]. Target view size: 3 supports_grpc : 1 paxos_supports_grpc : 1");
  auto v = n->Read(1);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->header->value_type(), PaxosValueHeader::kView);
  auto view = PaxosUtils::ParseViewInfo(v->client_value);
  EXPECT_EQ(view->node_endpoints().at(1), "127.0.0.1:9876");
  {
    // A node bound to one address forms the cluster under that address.
    auto bound = Node(2);
    bound->set_own_address("127.0.0.3");
    bound->Start(true);
    auto first = PaxosUtils::ParseViewInfo(bound->Read(1)->client_value);
    EXPECT_EQ(first->node_endpoints().at(2), "127.0.0.3:9876");
    bound->Drain();
  }
  // The callback counters and the cached view file are looked at only after the node's pending
  // work has been drained.
  n->Drain();
  EXPECT_EQ(n->view_additions.load(), 1);
  EXPECT_EQ(n->grpc_changes.load(), 1);
  auto cached = ProtoFileUtil::LoadProtoFromFile<ViewDescriptor>(
      Acceptor::InstanceInfoCache::CachedViewFilePath(n->data_dir()), true);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->node_ids(0), 1);

  // Asking to form the cluster again on a directory that already has a view adds nothing: the
  // range is still 1 to 1.
  n->Restart(true);
  AcceptorState s = n->State();
  EXPECT_EQ(s.instance_range().min_chosen_instance(), 1);
  EXPECT_EQ(s.instance_range().max_chosen_instance(), 1);
}

TEST_F(AcceptorTest, AcceptedAndChosenValuesSurviveRestartByteForByte) {
  auto n = Node(1);
  n->Start(true);
  // The view record takes instance 1, so client values start at 2. The distinct tail after 5000
  // equal bytes makes a cut or shifted value visible.
  auto v2 = MakePaxosValue(PaxosValueHeader::kClientValue, std::string(5000, 'x') + "end");
  ASSERT_EQ(n->Choose(1, Proposal(2, 1), 2, v2).status, net::ProtoRpcStatus::kNoError);
  auto v3 = MakePaxosValue(PaxosValueHeader::kClientValue, "accepted only");
  AcceptResult ar;
  ASSERT_EQ(n->Accept(1, Proposal(5, 1), 3, Range(1, 2), v3, &ar).status,
            net::ProtoRpcStatus::kNoError);
  gflags::FlagSaver saver;
  // Set before the restart so that the new acceptor starts with them; the saver restores the old
  // values when the test ends. The 350 ms sleep below outlasts their sum of 300 ms.
  FLAGS_tolvane_process_restart_time_ms = 200;
  FLAGS_tolvane_network_rtt_ms = 100;
  n->Restart(false);
  AcceptorState s = n->State();
  EXPECT_EQ(s.instance_range().max_chosen_instance(), 2);
  EXPECT_EQ(s.instance_range().unchosen_instance(), 3);
  {
    // A lease given before the restart may still run: for the lease
    // length nobody is answered, however fast the restart was.
    PrepareResult pr;
    // Node 1 is refused even though it is the node's own id and proposal 6 is above the promised
    // 5: after a restart the lease check spares nobody.
    EXPECT_EQ(n->Prepare(1, Proposal(6, 1), 3, Range(1, 2), &pr).app_error,
              PaxosErrorProto::kLeasedToAnotherNode);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  }
  auto read = n->Read(2);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->client_value->ToString(), std::string(5000, 'x') + "end");
  // The promise did not go down, and the accepted value comes back exactly.
  PrepareResult pr;
  // The Accept under proposal 5 also raised the promise to 5, so 4 is refused and 6 admitted. The
  // reply to 6 carries the value together with the proposal it was accepted under, 5.
  auto low = n->Prepare(1, Proposal(4, 1), 3, Range(1, 2), &pr);
  EXPECT_EQ(low.app_error, PaxosErrorProto::kPreempted);
  auto o = n->Prepare(1, Proposal(6, 1), 3, Range(1, 2), &pr);
  ASSERT_EQ(o.status, net::ProtoRpcStatus::kNoError);
  EXPECT_EQ(pr.accepted_value_proposal().local_num(), 5);
  ASSERT_TRUE(o.payload);
  EXPECT_EQ(o.payload->ToString(), v3->ToString());
  // Instance 3 was accepted but not chosen, and a read returns chosen values only.
  EXPECT_FALSE(n->Read(3));
}

// Writes entries straight into the accepted-values log, as a damaged or
// foreign directory could hold them.
void WriteEntries(const std::string& acceptor_dir, const std::vector<std::pair<int64_t, bool>>& e) {
  // acceptor_dir must end in "/paxos/acceptor"; that many characters are cut off to find the data
  // directory, and the levels are then created from the top down.
  const std::string data_dir = acceptor_dir.substr(0, acceptor_dir.size() - strlen("/paxos/acceptor"));
  PaxosUtils::MaybeCreateDir(data_dir);
  PaxosUtils::MaybeCreateDir(data_dir + "/paxos");
  PaxosUtils::MaybeCreateDir(acceptor_dir);
  const std::string dir = acceptor_dir + "/accepted_values";
  PaxosUtils::MaybeCreateDir(dir);
  auto ed = std::make_shared<thread::EventDriver>(1, "w");
  auto store = std::make_shared<storage::WALFilesystem>(dir, storage::WALFilesystem::Params());
  auto wal = std::make_shared<storage::WriteAheadLog>(store, storage::WriteAheadLog::Params());
  // Uses the acceptor's directory name and the same key and value serializers, so that its
  // start-up replays these entries as its own. The map and log are locals and are closed before
  // the caller starts the node.
  Acceptor::AcceptedValuesMap map(ed, wal, false, PaxosUtils::Int64Serializer,
                                  PaxosUtils::Int64DeSerializer, State::Serializer,
                                  State::DeSerializer, 100);
  for (auto [instance, chosen] : e) {
    auto s = std::make_shared<State>();
    s->header.set_is_chosen(chosen);
    s->header.set_instance(instance);
    *s->header.mutable_proposal() = Proposal(1, 1);
    s->serialized_paxos_value = MakePaxosValue(PaxosValueHeader::kClientValue, "v");
    std::promise<void> p;
    // Waiting for the callback keeps the entries in the given order and leaves no write under way
    // when the map, log and runner are destroyed.
    map.Update(instance, s, [&p] { p.set_value(); });
    p.get_future().wait();
  }
}

TEST_F(AcceptorTest, BrokenStoredRangesStopStartUp) {
  const struct {
    std::vector<std::pair<int64_t, bool>> entries;
    const char* message;
  } cases[] = {
      {{{5, true}, {6, true}, {8, true}}, "total_entries_in_map == expected_entries"},
      {{{5, true}, {6, true}, {7, true}, {9, false}}, "unchosen_instance == .*max_chosen_instance \\+ 1"},
      {{{4, false}, {6, false}}, "at most one unchosen instance"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A fresh directory per case, so entries of one case are not replayed in the next.
    auto n = Node(1, "_" + std::to_string(i++));
    WriteEntries(n->AcceptorDir(), c.entries);
    EXPECT_DEATH(n->Start(false), c.message);
  }
}

TEST_F(AcceptorTest, OnlyAnUnchosenInstanceAtStartUpIsKeptUntilTheSourceChoseIt) {
  auto n = Node(1);
  WriteEntries(n->AcceptorDir(), {{4, false}});
  n->Start(false);
  AcceptorState s = n->State();
  EXPECT_EQ(s.instance_range().unchosen_instance(), 4);
  EXPECT_EQ(s.instance_range().max_chosen_instance(), -1);
  // A source that has chosen only up to 3: the accepted value at 4 may be
  // the one being chosen with this node's vote, so it stays.
  n->acceptor()->ScheduleCatchup(2, std::make_shared<InstanceRange>(Range(1, 3)), 3);
  ASSERT_TRUE(testing::Eventually([&] { return peers_->calls() == 0; }));
  n->Drain();
  EXPECT_EQ(n->State().instance_range().unchosen_instance(), 4);
  // Once the source holds 4 chosen, the local copy goes before catching up.
  n->acceptor()->ScheduleCatchup(2, std::make_shared<InstanceRange>(Range(1, 5)), 5);
  ASSERT_TRUE(testing::Eventually(
      [&] { return !n->State().instance_range().has_unchosen_instance(); }));
}

TEST_F(AcceptorTest, ValuesAreOnDiskBeforeTheyAreAcknowledged) {
  auto ops = std::make_shared<storage::RecordingFileOperations>();
  // Must come before the node starts, because its logs are opened during start-up. The setting is
  // static, so the end of the test clears it again for later ones, after the node has stopped.
  Acceptor::SetWalFileOperationsForTest(ops);
  auto n = Node(1);
  n->Start(true);
  // New log files are followed by a sync of their directory, and the
  // default promise and the view record are on disk before start-up ends.
  std::vector<std::string> start = ops->calls({"open", "fdatasync", "fsync"});
  ASSERT_FALSE(start.empty());
  int datasyncs = 0;
  for (const auto& c : start) datasyncs += c.rfind("fdatasync wal_delta", 0) == 0;
  EXPECT_GE(datasyncs, 2);
  bool dir_synced_after_open = false;
  for (size_t i = 0; i + 1 < start.size(); ++i) {
    if (start[i].rfind("open wal_delta", 0) == 0) {
      for (size_t j = i + 1; j < start.size(); ++j) dir_synced_after_open |= start[j] == "fsync dir";
    }
  }
  EXPECT_TRUE(dir_synced_after_open);
  // Drops the start-up calls, so the count below covers this one Accept.
  ops->Clear();
  AcceptResult ar;
  auto o = n->Accept(1, Proposal(2, 1), 2, Range(1, 1),
                     MakePaxosValue(PaxosValueHeader::kClientValue, "v"), &ar);
  // Puts a marker behind the file calls made so far; a sync issued only after the reply would be
  // recorded after it and break the check on the last entry.
  ops->Note("acknowledged");
  ASSERT_EQ(o.status, net::ProtoRpcStatus::kNoError);
  std::vector<std::string> calls = ops->calls({"fdatasync", "acknowledged"});
  // The raised promise and the value: two syncs before the reply.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.back(), "acknowledged");
  EXPECT_EQ(std::count(calls.begin(), calls.end() - 1, std::string("fdatasync wal_delta_0")), 2);
  n->Stop();
  Acceptor::SetWalFileOperationsForTest(nullptr);
}

TEST_F(AcceptorTest, CacheTracksBoundsCheckpointsAndDeletion) {
  auto n = Node(1);
  n->Start(false);
  // A separate cache built directly on the acceptor, so instances can be fed to it without
  // requests or logs.
  Acceptor::InstanceInfoCache c(n->acceptor());
  EXPECT_EQ(c.UnchosenInstance(), -1);
  EXPECT_EQ(c.NumChosenInstances(), 0);
  auto hdr = [](PaxosValueHeader::ValueType t) {
    auto h = std::make_shared<PaxosValueHeader>();
    h->set_value_type(t);
    if (t == PaxosValueHeader::kClientValue) h->set_client_value_type(PaxosValueHeader::kBulkDataRecord);
    return h;
  };
  // A finalize record names the instance where its checkpoint began; the record's own instance is
  // the end. Stored at 20 with start 12, it makes a checkpoint from 12 to 20.
  auto finalize = [](int64_t start) {
    auto h = std::make_shared<PaxosValueHeader>();
    h->set_value_type(PaxosValueHeader::kClientValue);
    h->set_client_value_type(PaxosValueHeader::kFinalizeCheckpointRecord);
    h->set_start_checkpoint_instance(start);
    return h;
  };
  auto bytes = ZeroCopyBuffer::FromString("x");
  // Recovery order is free; the first one sets both bounds.
  c.ProcessChosenInstance(12, hdr(PaxosValueHeader::kClientValue), bytes, true);
  for (int64_t i = 13; i <= 19; ++i) {
    c.ProcessChosenInstance(i, hdr(PaxosValueHeader::kClientValue), bytes, false);
  }
  c.ProcessChosenInstance(20, finalize(12), bytes, false);
  ASSERT_TRUE(c.GetLatestCheckpoint());
  EXPECT_EQ(c.GetLatestCheckpoint()->start, 12);
  c.SetUnchosenInstance(21);
  // Chosen instances 12 to 20 are nine, and the unchosen 21 makes ten.
  EXPECT_EQ(c.NumInstances(), 10);
  EXPECT_EQ(c.MaxInstance(), 21);
  // With 20 the highest chosen, only 21 may follow. The death runs in a child process, so the
  // cache here is unchanged and can go on to 21.
  EXPECT_DEATH(c.ProcessChosenInstance(22, hdr(PaxosValueHeader::kClientValue), bytes, false),
               "instance == max_chosen_instance_ \\+ 1");
  // Choosing the instance that was unchosen clears the unchosen mark, while the maximum stays 21.
  c.ProcessChosenInstance(21, hdr(PaxosValueHeader::kClientValue), bytes, false);
  EXPECT_EQ(c.UnchosenInstance(), -1);
  EXPECT_EQ(c.MaxInstance(), 21);
  // Deleting the checkpoint's start drops the checkpoint.
  c.ProcessInstanceDeletion(12);
  EXPECT_FALSE(c.GetLatestCheckpoint());
  // Deletion goes strictly upwards from the lowest instance: after 12 went, that is 13, so 20 is
  // fatal.
  EXPECT_DEATH(c.ProcessInstanceDeletion(20), "instance == min_chosen_instance_");
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos::acceptor
