/*
 * Checks the Paxos-backed record store by running batches through it against a fake Paxos
 * controller and inspecting the values it submitted. The fixture blocks the test thread until a
 * batch's callback has run on the task runner, and it models a restart by building a second store
 * over the same fake, whose chosen values carry over. Tests cover how writes are packed into
 * values, checkpoint markers and collection, one-at-a-time submission, late answers, and recovery.
 * The last ones feed malformed bytes to the unpacker and expect the process to end on broken
 * invariants.
 */
#include "tolvane/server/paxos/WAL_paxos.h"

#include <chrono>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/event_driver.h"
#include "tolvane/server/paxos/base/paxos_flags.h"
#include "tolvane/server/paxos/fake_paxos_controller_testing.h"

namespace velantra::tolvane::server_paxos {
namespace {

using storage::WriteAheadLog;
using Op = WALPaxos::RecordStoreOp;
using Encapsulated = WALPaxos::EncapsulatedRecordStoreOp;
using testing::FakePaxosController;

// Run later expects kNoError on each op it queued, so a store that left the preset error alone
// would fail there.
Op::Ptr Write(const std::string& bytes, bool is_checkpoint = false) {
  auto op = std::make_shared<Op>();
  op->opcode = Op::kWriteRecord;
  op->record = ZeroCopyBuffer::FromString(bytes);
  op->is_checkpoint = is_checkpoint;
  op->error = WriteAheadLog::kCorrupt;  // the store must clear it
  return op;
}

// For kReadRecord the store puts its result into this same object, so the caller keeps the pointer
// and looks at record and is_checkpoint after the batch is done.
Op::Ptr Make(Op::Opcode opcode) {
  auto op = std::make_shared<Op>();
  op->opcode = opcode;
  return op;
}

std::string ClientType(const FakePaxosController::Submitted& s) {
  return PaxosValueHeader::ClientValueType_Name(s.value->header->client_value_type());
}

// Owns the runner, the fake replica and the current store. Tests may drop the store or the runner
// early, since TearDown's resets do nothing on null pointers.
class WALPaxosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ed_ = std::make_shared<thread::EventDriver>(2, "wal_paxos_test");
    // The store's steps and batch callbacks run here, and it needs a runner that runs one closure
    // at a time.
    runner_ = thread::EventDriver::EncapsulateComponent(
        ed_, ed_->CreateComponent(1, false, "", false), true);
    fake_ = std::make_shared<FakePaxosController>();
    NewStore();
  }
  void TearDown() override {
    // The store goes first, on the test thread, because its destructor must not run on the task
    // runner. The driver is shut down last, once its users are released.
    store_.reset();
    fake_.reset();
    runner_.reset();
    ed_->Shutdown();
  }
  // A new store over the same replica, as after a restart.
  void NewStore() {
    // Without this reset, make_shared would build the new store while the old one was still alive
    // on the same runner and replica.
    store_.reset();
    store_ = std::make_shared<WALPaxos>(runner_, fake_);
  }

  // Queues one batch and waits for it; false on a time-out.
  bool Run(std::vector<Op::Ptr> ops, int timeout_ms = 10000) {
    // The deque copies the shared pointers, not the ops, so results the store writes are visible
    // through ops afterwards.
    auto batch = std::make_shared<WALPaxos::OpDeque>(ops.begin(), ops.end());
    // Shared with the callback because a timed-out Run returns while the store may still hold that
    // callback; a promise on the stack would be gone by then.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    store_->Queue(batch, [done] { done->set_value(); });
    if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
      return false;
    }
    // Read only after the future is ready, so the store's writes to the ops come before these
    // reads.
    for (const auto& op : ops) EXPECT_EQ(op->error, WriteAheadLog::kNoError);
    return true;
  }

  // Queues one write whose chosen answer the replica holds back; true once
  // the replica has it. *ran is set if the batch ever completes.
  bool QueueHeldWrite(bool* ran) {
    fake_->Hold(true);
    auto batch = std::make_shared<WALPaxos::OpDeque>(1, Write("x"));
    // The callback keeps the raw pointer, so the caller's flag must outlive any late completion.
    store_->Queue(batch, [ran] { *ran = true; });
    // Submission happens on the runner, so poll: 400 tries of 5 ms give it about 2 seconds.
    for (int i = 0; i < 400 && fake_->submitted().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // submitted() covers the fake's whole history, so this helper has to be the first write of a
    // test.
    return fake_->submitted().size() == 1u;
  }

  // Recovery, then reads until the null record: (bytes, is_checkpoint).
  std::vector<std::pair<std::string, bool>> Recover() {
    EXPECT_TRUE(Run({Make(Op::kInitiateRecovery)}));
    std::vector<std::pair<std::string, bool>> out;
    // The bound turns a store that never hands back the null record into a failure instead of an
    // endless loop. It leaves room for 999 records and the null one.
    for (int i = 0; i < 1000; ++i) {
      auto read = Make(Op::kReadRecord);
      EXPECT_TRUE(Run({read}));
      if (!read->record) return out;
      out.emplace_back(read->record->ToString(), read->is_checkpoint);
    }
    ADD_FAILURE() << "recovery never ended";
    return out;
  }

  // Restores flags that a test changes. Declared first, it is destroyed last, after the other
  // members are gone.
  gflags::FlagSaver saver_;
  std::shared_ptr<thread::EventDriver> ed_;
  std::shared_ptr<thread::ClosureRunner> runner_;
  std::shared_ptr<FakePaxosController> fake_;
  std::shared_ptr<WALPaxos> store_;
};

TEST_F(WALPaxosTest, PacksWritesIntoOneBulkValue) {
  EXPECT_EQ(store_->MaxBatchOpsLimit(), 100000);
  // The limit is the constant kMaxBatchOps, so changing the log's own flag must not move it.
  FLAGS_write_ahead_log_max_batch_ops = 7;
  EXPECT_EQ(store_->MaxBatchOpsLimit(), 100000);

  fake_->delay_ms = 20;
  ASSERT_TRUE(Run({Write(std::string(10, 'a')), Write(std::string(20, 'b')),
                   Write(std::string(30, 'c'))}));
  const auto submitted = fake_->submitted();
  ASSERT_EQ(submitted.size(), 1u);
  const auto& header = *submitted[0].value->header;
  EXPECT_EQ(header.value_type(), PaxosValueHeader::kClientValue);
  EXPECT_EQ(header.client_value_type(), PaxosValueHeader::kBulkDataRecord);
  EXPECT_FALSE(header.has_start_checkpoint_instance());
  EXPECT_FALSE(header.has_gc_until_instance());
  const std::string bulk = submitted[0].value->client_value->ToString();
  // Each entry costs a 4-byte length and a 4-byte header: 3 * 8 + 10 + 20 + 30 = 84.
  ASSERT_EQ(bulk.size(), 84u);
  // The first entry: length 4, is_checkpoint false, record_length 10.
  EXPECT_EQ(bulk.substr(0, 18), std::string("\0\0\0\x04\x08\x00\x10\x0a", 8) + std::string(10, 'a'));
  const auto unpacked = Encapsulated::UnpackBulkRecord(submitted[0].value->client_value);
  ASSERT_EQ(unpacked.size(), 3u);
  EXPECT_EQ(unpacked[2].second->ToString(), std::string(30, 'c'));
}

// Entries of 8 + 42 bytes: two fill a limit of 100 exactly, a third byte
// more starts a second value.
TEST_F(WALPaxosTest, PayloadLimitIsInclusive) {
  FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 100;
  ASSERT_TRUE(Run({Write(std::string(42, 'x')), Write(std::string(42, 'y'))}));
  ASSERT_EQ(fake_->submitted().size(), 1u);
  EXPECT_EQ(fake_->submitted()[0].value->client_value->size(), 100);
  ASSERT_TRUE(Run({Write(std::string(42, 'x')), Write(std::string(43, 'y'))}));
  const auto submitted = fake_->submitted();
  // The list is cumulative: one value from the first batch, then two from the second, where 50 +
  // 51 = 101 no longer fits into 100.
  ASSERT_EQ(submitted.size(), 3u);
  EXPECT_EQ(submitted[1].value->client_value->size(), 50);
  EXPECT_EQ(submitted[2].value->client_value->size(), 51);
}

TEST_F(WALPaxosTest, CheckpointBatchBecomesFourStepsThenCollects) {
  fake_->AppendChosen(PaxosValueHeader::kBecomeMaster);  // instance 0
  // With instance 0 taken, the steps land on instances 1 to 4. B and C share one value because
  // only a non-write operation ends a run of writes.
  ASSERT_TRUE(Run({Write("A"), Make(Op::kStartCheckpoint), Write("B", true), Write("C"),
                   Make(Op::kFinalizeCheckpoint)}));
  const auto submitted = fake_->submitted();
  ASSERT_EQ(submitted.size(), 4u);
  EXPECT_EQ(ClientType(submitted[0]), "kBulkDataRecord");
  EXPECT_EQ(ClientType(submitted[1]), "kStartCheckpointRecord");
  EXPECT_EQ(ClientType(submitted[2]), "kBulkDataRecord");
  EXPECT_EQ(ClientType(submitted[3]), "kFinalizeCheckpointRecord");
  EXPECT_EQ(submitted[1].value->client_value->size(), 0);
  EXPECT_EQ(submitted[3].value->header->start_checkpoint_instance(), submitted[1].instance);
  const auto bc = Encapsulated::UnpackBulkRecord(submitted[2].value->client_value);
  ASSERT_EQ(bc.size(), 2u);
  // The checkpoint flag is stored per entry, so mixed records can travel in one value.
  EXPECT_TRUE(bc[0].first);
  EXPECT_FALSE(bc[1].first);
  // Collection stops just before the checkpoint's start: the start is at 2, so the call names 1
  // and instance 2 becomes the lowest one held.
  EXPECT_EQ(fake_->gc_calls(), std::vector<int64_t>{submitted[1].instance - 1});
  EXPECT_EQ(fake_->min_held_instance(), submitted[1].instance);
  EXPECT_EQ(fake_->max_in_flight(), 1);
}

TEST_F(WALPaxosTest, RestartedCheckpointFinalizesAgainstTheLastStart) {
  LogCapture log;
  ASSERT_TRUE(Run({Make(Op::kStartCheckpoint), Write("x", true), Make(Op::kStartCheckpoint),
                   Make(Op::kFinalizeCheckpoint)}));
  EXPECT_EQ(log.Count("Abandoning an incomplete checkpoint."), 1);
  const auto submitted = fake_->submitted();
  ASSERT_EQ(submitted.size(), 4u);
  // Index 2 is the second start marker. Naming the first one at index 0 would make recovery accept
  // records of the abandoned attempt.
  EXPECT_EQ(submitted[3].value->header->start_checkpoint_instance(), submitted[2].instance);
}

// One value in flight at a time, in the log's order, also when the
// replica completes late and on its own threads.
TEST_F(WALPaxosTest, StepsWaitForTheChosenCallback) {
  fake_->Hold(true);
  auto batch = std::make_shared<WALPaxos::OpDeque>();
  batch->push_back(Write("1"));
  batch->push_back(Make(Op::kStartCheckpoint));
  batch->push_back(Write("2", true));
  std::promise<void> done;
  store_->Queue(batch, [&done] { done.set_value(); });
  auto future = done.get_future();
  // Each pass expects exactly one more value than the last, and releasing its answer is what lets
  // the next step go out.
  for (size_t want = 1; want <= 3; ++want) {
    for (int i = 0; i < 400 && fake_->submitted().size() < want; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(fake_->submitted().size(), want);
    // While an answer is held the batch must not complete, not even on the third pass when the
    // last value is already submitted.
    EXPECT_NE(future.wait_for(std::chrono::milliseconds(20)), std::future_status::ready);
    EXPECT_EQ(fake_->ReleaseHeld(), 1);
  }
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fake_->max_in_flight(), 1);
}

// A store destroyed with a value in flight: the late completion does nothing.
TEST_F(WALPaxosTest, DestroyedWithAValueInFlight) {
  bool ran = false;
  ASSERT_TRUE(QueueHeldWrite(&ran));
  store_.reset();
  EXPECT_EQ(fake_->ReleaseHeld(), 1);
  // The runner is still alive here, so the pause gives a wrongly delivered callback time to set
  // the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran);
}

// The replica answers after both the store and its runner are gone: the
// answer must not touch the freed runner (ASan reports it if it does).
TEST_F(WALPaxosTest, LateAnswerAfterStoreAndRunnerAreGone) {
  bool ran = false;
  ASSERT_TRUE(QueueHeldWrite(&ran));
  // Watches the runner without owning it. If the store's pending callback kept it alive, the case
  // under test would not arise, so expiry is asserted before the release.
  std::weak_ptr<thread::ClosureRunner> weak_runner = runner_;
  store_.reset();
  runner_.reset();
  ASSERT_TRUE(weak_runner.expired());
  EXPECT_EQ(fake_->ReleaseHeld(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran);
}

TEST_F(WALPaxosTest, RecoveryReadsTheLatestFinalizedCheckpointAndDeltas) {
  // Nothing of this older checkpoint may show up in the result, since only records from the latest
  // finalized checkpoint's start on count.
  ASSERT_TRUE(Run({Write("old-delta"), Make(Op::kStartCheckpoint), Write("old-cp", true),
                   Make(Op::kFinalizeCheckpoint)}));
  // The checkpoint that counts: deltas before its start are dropped, its
  // own records and every delta from its start on are kept; the records
  // of a later unfinished checkpoint are dropped.
  ASSERT_TRUE(Run({Write("d0"), Make(Op::kStartCheckpoint), Write("cp1", true), Write("d1"),
                   Write("cp2", true), Make(Op::kFinalizeCheckpoint), Write("d2"),
                   Make(Op::kStartCheckpoint), Write("late-cp", true), Write("d3")}));
  // Chosen values that are not the log's own records share the instance sequence, and recovery has
  // to pass over them.
  fake_->AppendChosen(PaxosValueHeader::kLeaseRenewal);
  fake_->AppendChosen(PaxosValueHeader::kView);
  LogCapture log;
  NewStore();
  // Checkpoint records come before all deltas, whatever their order in the log: d1 was written
  // between cp1 and cp2 yet follows both.
  const std::vector<std::pair<std::string, bool>> want = {
      {"cp1", true}, {"cp2", true}, {"d1", false}, {"d2", false}, {"d3", false}};
  EXPECT_EQ(Recover(), want);
  EXPECT_EQ(log.Count("Delta Records: (3, 6 bytes), Checkpoint Records: (2, 6 bytes)."), 1)
      << log.text();
  // Writes are accepted again once the null record was handed back.
  ASSERT_TRUE(Run({Write("after")}));
}

TEST_F(WALPaxosTest, RecoveryOfEmptyAndUnfinishedLogs) {
  LogCapture log;
  EXPECT_TRUE(Recover().empty());
  EXPECT_EQ(log.Count("No checkpoint or delta records found."), 1);

  // Recover read up to the null record, so this store takes writes again. The checkpoint is never
  // finalized: its record is dropped, and the deltas on both sides of its start are kept.
  ASSERT_TRUE(Run({Write("d0"), Make(Op::kStartCheckpoint), Write("cp", true), Write("d1")}));
  NewStore();
  const std::vector<std::pair<std::string, bool>> want = {{"d0", false}, {"d1", false}};
  EXPECT_EQ(Recover(), want);
}

// The write-ahead log itself over the store: what it acknowledged comes
// back after a restart, checkpoint first.
TEST_F(WALPaxosTest, WriteAheadLogRoundTrip) {
  WriteAheadLog::Params params;
  auto wal = std::make_unique<WriteAheadLog>(store_, params);
  auto add = [&](const std::string& s, bool cp) {
    std::promise<WriteAheadLog::Error> p;
    auto cb = [&p](WriteAheadLog::Error e) { p.set_value(e); };
    if (cp) {
      wal->AddCheckpointRecord(ZeroCopyBuffer::FromString(s), cb);
    } else {
      wal->AddDeltaRecord(ZeroCopyBuffer::FromString(s), cb);
    }
    // Waiting here keeps the promise alive until the callback has run, and makes the records reach
    // the log strictly one after another.
    return p.get_future().get();
  };
  std::promise<void> recovered;
  wal->InitiateRecovery([](ZeroCopyBuffer::PtrConst, bool) {},
                        [&recovered](WriteAheadLog::Error) { recovered.set_value(); });
  recovered.get_future().get();
  EXPECT_EQ(add("a", false), WriteAheadLog::kNoError);
  ASSERT_TRUE(wal->StartCheckpoint(true, nullptr));
  EXPECT_EQ(add("snapshot", true), WriteAheadLog::kNoError);
  std::promise<WriteAheadLog::Error> fin;
  wal->FinalizeCheckpoint([&fin](WriteAheadLog::Error e) { fin.set_value(e); });
  EXPECT_EQ(fin.get_future().get(), WriteAheadLog::kNoError);
  EXPECT_EQ(add("b", false), WriteAheadLog::kNoError);
  // The log was handed the store, so it goes first; a store it still held would outlive the reset
  // in NewStore.
  wal.reset();

  NewStore();
  wal = std::make_unique<WriteAheadLog>(store_, params);
  std::vector<std::pair<std::string, bool>> got;
  std::promise<WriteAheadLog::Error> done;
  wal->InitiateRecovery(
      [&got](ZeroCopyBuffer::PtrConst payload, bool cp) { got.emplace_back(payload->ToString(), cp); },
      [&done](WriteAheadLog::Error e) { done.set_value(e); });
  EXPECT_EQ(done.get_future().get(), WriteAheadLog::kNoError);
  // The record "a" is absent because it was written before the checkpoint started, so the snapshot
  // stands in for it.
  const std::vector<std::pair<std::string, bool>> want = {{"snapshot", true}, {"b", false}};
  EXPECT_EQ(got, want);
  wal.reset();
}

// A new master whose local acceptor lags the quorum that elected it: with
// the mastership instance set, recovery waits for the catch-up and loses
// nothing; without it the newest acknowledged write would be missing.
TEST_F(WALPaxosTest, TakeOverWaitsForALaggingLocalAcceptor) {
  // The two batches make two values: w1 and w2 share instance 0, w3 is at 1 and mastership at 2. A
  // lag of 2 therefore leaves only w1 and w2 visible.
  ASSERT_TRUE(Run({Write("w1"), Write("w2")}));
  ASSERT_TRUE(Run({Write("w3")}));
  const int64_t mastership = fake_->AppendChosen(PaxosValueHeader::kBecomeMaster);

  fake_->SetLocalLag(2, 0);
  NewStore();
  EXPECT_EQ(Recover(), (std::vector<std::pair<std::string, bool>>{{"w1", false}, {"w2", false}}));

  fake_->SetLocalLag(2, 5);
  NewStore();
  // The setting belongs to one store and starts at -1, so it is made on the new store before its
  // recovery begins.
  store_->SetRequiredRecoveryInstance(mastership);
  EXPECT_EQ(Recover(), (std::vector<std::pair<std::string, bool>>{
                           {"w1", false}, {"w2", false}, {"w3", false}}));
  EXPECT_GE(fake_->range_queries(), 5);
}

TEST(WALPaxosUnpackTest, MalformedBulkRecords) {
  auto entry = [](const std::string& header, const std::string& body) {
    // Only the last byte of the big-endian length is filled, which is enough for headers shorter
    // than 128 bytes.
    const char len[4] = {0, 0, 0, static_cast<char>(header.size())};
    return std::string(len, 4) + header + body;
  };
  // Header bytes: field 1 is 1, a checkpoint record; field 2 is 3, the length of "abc".
  const std::string good = entry(std::string("\x08\x01\x10\x03", 4), "abc");
  // In order: nothing after the length; two stray bytes after a good entry; a length whose top bit
  // makes it negative; a length of 9 with 2 bytes left; a header lacking its record length; a
  // record length of 127 over 3 bytes; and a ten-byte varint that decodes to -1. The second string
  // is part of the expected error text.
  const struct {
    std::string bytes;
    const char* failed;
  } cases[] = {
      {std::string("\0\0\0\x04", 4), "bulk_record->size() > 4"},
      {good + std::string("\0\0", 2), "next_offset_to_read + 4"},
      {std::string("\x80\0\0\0xxxx", 8), "hdr_size >= 0"},
      {std::string("\0\0\0\x09\x08\x01", 6), "hdr_size + 4"},
      {entry(std::string("\x08\x01", 2), "abc"), "ParseFromZeroCopyStream"},
      {entry(std::string("\x08\x00\x10\x7f", 4), "abc"), "record_length"},
      {entry(std::string("\x08\x00\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 13), "abc"),
       "record_length() >= 0"},
  };
  for (const auto& c : cases) {
    Encapsulated::UnpackedRecords records;
    std::string error;
    EXPECT_FALSE(Encapsulated::TryUnpackBulkRecord(ZeroCopyBuffer::FromString(c.bytes), &records,
                                                   &error));
    EXPECT_NE(error.find(c.failed), std::string::npos) << error;
  }
  Encapsulated::UnpackedRecords records;
  std::string error;
  // The first entry takes 4 + 4 + 3 = 11 bytes, so the second must be found at offset 11.
  ASSERT_TRUE(Encapsulated::TryUnpackBulkRecord(ZeroCopyBuffer::FromString(good + good), &records,
                                                &error));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[1].first);
  EXPECT_EQ(records[1].second->ToString(), "abc");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The same bytes that the Try variant reports as an error end the process here, as this variant
  // is for the store's own values.
  EXPECT_DEATH(Encapsulated::UnpackBulkRecord(ZeroCopyBuffer::FromString(cases[2].bytes)),
               "hdr_size >= 0");
}

// What the log never does ends the process, with nothing submitted first.
TEST_F(WALPaxosTest, BrokenInvariantsAreFatal) {
  // The fixture has running threads, so the child process re-executes the test instead of
  // continuing from a fork. What dies is the child; store_ and fake_ in this process stay usable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FLAGS_tolvane_paxos_protorpc_payload_limit_bytes = 50;
  // One record cannot be split across values, and 8 + 43 = 51 bytes exceed the limit of 50.
  EXPECT_DEATH(Run({Write(std::string(43, 'x'))}),
               "serialized_record->size\\(\\) <= FLAGS_tolvane_paxos_protorpc_payload_limit_bytes");
  EXPECT_DEATH(Run({Make(Op::kFinalizeCheckpoint)}), "checkpoint_state_");
  EXPECT_DEATH(Run({Make(Op::kReadRecord)}), "recovery_state_");
  // Recovery lasts until the null record is read, so a write or a checkpoint start queued behind
  // it in the same batch comes too early.
  EXPECT_DEATH(Run({Make(Op::kInitiateRecovery), Write("x")}), "!recovery_state_");
  EXPECT_DEATH(Run({Make(Op::kInitiateRecovery), Make(Op::kStartCheckpoint)}), "!recovery_state_");
  ASSERT_TRUE(Run({Write("x")}));
  // The range still reports instance 0 as its maximum, so the gap must end the process rather than
  // be skipped.
  fake_->SetMissing(0);
  EXPECT_DEATH(Recover(),
               "Value with instance number 0 not found in paxos. Max instance in the paxos WAL is 0");
  EXPECT_TRUE(fake_->submitted().size() == 1u);
}

TEST_F(WALPaxosTest, LaggingAcceptorThatNeverCatchesUpIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The two flags add up to a wait of 200 ms, well inside the 10 seconds that Run allows before it
  // gives up.
  FLAGS_tolvane_process_restart_time_ms = 100;
  FLAGS_tolvane_network_rtt_ms = 100;
  ASSERT_TRUE(Run({Write("w1"), Make(Op::kStartCheckpoint)}));
  // w1 is at instance 0 and the start marker at 1; a lag of 1 hides the marker, so the required
  // instance 1 stays out of reach.
  fake_->SetLocalLag(1, 0);
  NewStore();
  store_->SetRequiredRecoveryInstance(1);
  EXPECT_DEATH(Recover(), "below the mastership instance 1");
}

}  // namespace
}  // namespace velantra::tolvane::server_paxos
