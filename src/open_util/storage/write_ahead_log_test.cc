/*
 * Runs the write-ahead log against a scripted record store and checks the stored bytes, the
 * timestamps and the order and error of the callbacks. Tests of the record format build records by
 * hand or take them from the store and parse them directly. The others drive a log and then read
 * back what reached the store, or load the store with records and recover from it. With
 * hold_completions set, a batch stays at the store until the test completes it, which makes the
 * batching and waiting states visible; otherwise results are there as soon as a call returns.
 */
#include "open_util/storage/write_ahead_log.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/base/aes_encryptor_interface.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/storage/write_ahead_log.pb.h"

namespace velantra::storage {
namespace {

using Error = WriteAheadLog::Error;
using Op = WriteAheadLog::RecordStoreOp;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

ZeroCopyBuffer::PtrConst Buf(const std::string& s) { return ZeroCopyBuffer::FromString(s); }

std::string HexOf(const ZeroCopyBuffer& buf) { return HexBytes(buf.ToString()); }

// Ends the process when the record does not parse, so it suits only records expected to be valid.
// A record with an encrypted payload needs the matching encryptor even though only the header is
// returned.
WriteAheadLogRecord HeaderOf(const ZeroCopyBuffer::PtrConst& rec,
                             const AESEncryptorInterface* enc = nullptr) {
  auto [hdr, payload] = WriteAheadLog::ParseRecordStoreRecord(rec, enc);
  CHECK(hdr);
  return *hdr;
}

// With crash_on_error off, a store error or a bad recovered record reaches the callbacks instead
// of ending the process, so a test can look at it.
WriteAheadLog::Params NoCrash() {
  WriteAheadLog::Params p;
  p.crash_on_error = false;
  return p;
}

TEST(WriteAheadLogRecordTest, GoldenBytesAndParseFailures) {
  const auto rec = MakeWalRecord(5, 4, "abc");
  // The first four bytes give the header length, 6. Then come three protobuf varint fields of a
  // tag and a value each: 08 05 is the timestamp 5, 10 04 the previous timestamp 4, and 20 03 the
  // payload size 3. The last three bytes are "abc". A change here means that logs already stored
  // may no longer be readable.
  EXPECT_EQ(HexOf(*rec), "00 00 00 06 08 05 10 04 20 03 61 62 63");
  auto [hdr, payload] = WriteAheadLog::ParseRecordStoreRecord(rec, nullptr);
  ASSERT_TRUE(hdr);
  EXPECT_EQ(payload->ToString(), "abc");

  // No payload: exactly 4 + N bytes and a null payload.
  const auto bare = MakeWalRecord(7, -1, "");
  auto bare_parsed = WriteAheadLog::ParseRecordStoreRecord(bare, nullptr);
  ASSERT_TRUE(bare_parsed.first);
  EXPECT_FALSE(bare_parsed.second);

  WriteAheadLogRecord ten;
  ten.set_logical_timestamp(1);
  ten.set_payload_size(10);
  std::string ten_hdr = ten.SerializeAsString();
  // Fills in only the lowest byte of the big-endian length, which is enough for headers of up to
  // 255 bytes; the ones built here have a few bytes.
  auto framed = [](const std::string& hdr, const std::string& rest) {
    std::string s(4, '\0');
    s[3] = static_cast<char>(hdr.size());
    return Buf(s + hdr + rest);
  };
  // This header gives a morphed size but no payload_size. It must parse without an encryptor,
  // whereas a really encrypted record parsed that way ends the process.
  WriteAheadLogRecord morphed_only;
  morphed_only.set_logical_timestamp(1);
  morphed_only.set_morphed_payload_size(3);
  // Each bad record breaks one framing rule. The prefix 80 00 00 01 claims over two billion header
  // bytes, the prefix 9 is followed by only two bytes, and a header length of zero is refused. The
  // payload must match payload_size exactly, so both 9 and 11 bytes fail for 10. Literals with
  // embedded zero bytes pass an explicit length, since std::string would otherwise stop at the
  // first zero.
  struct Case {
    const char* name;
    ZeroCopyBuffer::PtrConst rec;
    bool ok;
  } cases[] = {
      {"3 bytes", Buf("abc"), false},
      {"top bit", Buf(std::string("\x80\x00\x00\x01\x08", 5)), false},
      {"prefix past end", Buf(std::string("\x00\x00\x00\x09\x08\x01", 6)), false},
      {"empty header", Buf(std::string(4, '\0')), false},
      {"payload 9 of 10", framed(ten_hdr, std::string(9, 'x')), false},
      {"payload 11 of 10", framed(ten_hdr, std::string(11, 'x')), false},
      {"payload 10 of 10", framed(ten_hdr, std::string(10, 'x')), true},
      {"morphed without payload_size", framed(morphed_only.SerializeAsString(), "xyz"), true},
  };
  for (const auto& c : cases) {
    auto parsed = WriteAheadLog::ParseRecordStoreRecord(c.rec, nullptr);
    EXPECT_EQ(static_cast<bool>(parsed.first), c.ok) << c.name;
  }
}

TEST(WriteAheadLogRecordTest, EncryptedPayloadsRoundTripAndOtherKeysFail) {
  auto store = std::make_shared<ScriptedRecordStore>();
  WriteAheadLog::Params params;
  params.encryption_key = kKey;
  WriteAheadLog wal(store, params);
  // The store does not hold completions here, so the record can be read from written() right after
  // the call.
  wal.AddDeltaRecord(Buf("secret payload"), nullptr);
  ASSERT_EQ(store->written().size(), 1u);
  const auto rec = store->written()[0].first;
  EXPECT_EQ(rec->ToString().find("secret"), std::string::npos);
  auto enc = AESEncryptorInterface::CreatePtr(kKey);
  const auto hdr = HeaderOf(rec, enc.get());
  // payload_size keeps the plaintext length, 14 for "secret payload", while morphed_payload_size
  // is the longer encrypted length. The encrypted bytes end the record, so they start at size()
  // minus the morphed size. The log's own size count uses the plaintext length.
  EXPECT_EQ(hdr.payload_size(), 14);
  EXPECT_GT(hdr.morphed_payload_size(), 14);
  EXPECT_EQ(wal.ParseRecordStoreRecord(rec).second->ToString(), "secret payload");
  EXPECT_EQ(wal.GetDeltaRecordTotalSizeBytes(), 14);
  // New payloads are GCM, which detects tampering.
  auto mode = enc->DecryptAndReturnMode(rec->MakeClone(4 + rec->size() - 4 - hdr.morphed_payload_size())->GetIOVecArray());
  EXPECT_EQ(mode.first, static_cast<int>(AESEncryptorMode::kGCM));
  // A wrong key gives the ordinary null result, but having no key at all for an encrypted record
  // is fatal.
  auto other = AESEncryptorInterface::CreatePtr("fedcba9876543210fedcba9876543210");
  EXPECT_FALSE(WriteAheadLog::ParseRecordStoreRecord(rec, other.get()).first);
  EXPECT_DEATH(WriteAheadLog::ParseRecordStoreRecord(rec, nullptr),
               "Recovered record is encrypted, but no encryption key specified.");
}

TEST(WriteAheadLogTest, TimestampsAndDeltaChain) {
  auto store = std::make_shared<ScriptedRecordStore>();
  WriteAheadLog wal(store, WriteAheadLog::Params());
  wal.AddDeltaRecord(Buf("a"), nullptr);    // 0
  wal.AddDeltaRecord(nullptr, nullptr);     // 1: header only, not counted
  // Reserved timestamps are never written here. They leave holes in the numbering but do not break
  // the chain, because a delta names the delta before it and not its own timestamp minus one.
  EXPECT_EQ(wal.GetLogicalTimestamp(3), 4);  // reserves 2..4
  EXPECT_EQ(wal.GetLogicalTimestamp(3), 7);  // next was 5
  wal.AddDeltaRecord(Buf("b"), nullptr);     // 8
  const auto w = store->written();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(HeaderOf(w[0].first).logical_timestamp(), 0);
  // The first delta has no predecessor, so the field is left unset rather than written as -1.
  EXPECT_FALSE(HeaderOf(w[0].first).has_last_logical_timestamp());
  EXPECT_EQ(HeaderOf(w[1].first).last_logical_timestamp(), 0);
  EXPECT_FALSE(HeaderOf(w[1].first).has_payload_size());
  EXPECT_EQ(HeaderOf(w[2].first).logical_timestamp(), 8);
  // The previous delta is the header-only record 1, so a record without a payload still takes its
  // place in the chain. It is left out of the count and the size checked below.
  EXPECT_EQ(HeaderOf(w[2].first).last_logical_timestamp(), 1);
  EXPECT_EQ(wal.GetDeltaCount(), 2);
  EXPECT_EQ(wal.GetDeltaRecordTotalSizeBytes(), 2);
}

TEST(WriteAheadLogTest, BatchingFollowsTheOpsLimit) {
  // Restores the flags when the test ends, so the limits set in the loop do not leak into other
  // tests.
  gflags::FlagSaver saver;
  // With a limit of 100 and 102 ops, the first op leaves alone and 101 wait; these go out as 100
  // and then 1. A limit of 0 behaves like 1, giving one op per batch.
  struct Case {
    int flag;
    int ops;
    std::vector<int> batches;
  } cases[] = {
      // The first op goes to the store alone; the rest wait for it.
      {0, 4, {1, 1, 1, 1}},
      {100, 102, {1, 100, 1}},
      {100, 51, {1, 50}},
  };
  for (const auto& c : cases) {
    FLAGS_write_ahead_log_max_batch_ops = c.flag;
    auto store = std::make_shared<ScriptedRecordStore>();
    store->hold_completions = true;
    WriteAheadLog wal(store, WriteAheadLog::Params());
    int done = 0;
    for (int i = 0; i < c.ops; ++i) {
      wal.AddDeltaRecord(Buf("x"), [&done](Error e) {
        EXPECT_EQ(e, WriteAheadLog::kNoError);
        ++done;
      });
    }
    // However many ops are queued, only one batch is at the store until it completes.
    EXPECT_EQ(store->num_held(), 1u);
    // Completing a batch makes the log submit the next one, so this has to go on until the batches
    // that appear along the way are done too.
    store->CompleteAll();
    EXPECT_EQ(done, c.ops);
    EXPECT_EQ(store->batch_sizes(), c.batches) << c.flag << " " << c.ops;
  }
}

TEST(WriteAheadLogTest, AFailedOpPoisonsItsSuccessorsAndLaterCallbacks) {
  auto store = std::make_shared<ScriptedRecordStore>();
  store->hold_completions = true;
  // The key counts ops from 0 across batches. Op 0 is batch 1 and ops 1 to 3 are batch 2.
  store->op_errors[2] = WriteAheadLog::kUnableToWrite;  // second op of batch 2
  WriteAheadLog wal(store, NoCrash());
  std::vector<Error> got;
  auto cb = [&got](Error e) { got.push_back(e); };
  for (int i = 0; i < 4; ++i) wal.AddDeltaRecord(Buf("x"), cb);
  store->CompleteAll();
  wal.AddDeltaRecord(Buf("y"), cb);
  store->CompleteAll();
  // Op 1 shares a batch with the failed op 2 but comes before it, so it still succeeds. Op 3
  // follows the failure and gets its error, as does "y", which was added after the batch had
  // completed.
  const std::vector<Error> want = {WriteAheadLog::kNoError, WriteAheadLog::kNoError,
                                   WriteAheadLog::kUnableToWrite,
                                   WriteAheadLog::kUnableToWrite,
                                   WriteAheadLog::kUnableToWrite};
  EXPECT_EQ(got, want);
}

TEST(WriteAheadLogDeathTest, StoreErrorEndsTheProcessWithCrashOnError) {
  auto store = std::make_shared<ScriptedRecordStore>();
  store->op_errors[0] = WriteAheadLog::kUnableToWrite;
  // The log is built inside the statement so that the failing write happens in the death test's
  // child process. The 3 in the message is the value of kUnableToWrite.
  EXPECT_DEATH(
      {
        WriteAheadLog wal(store, WriteAheadLog::Params());
        wal.AddDeltaRecord(Buf("x"), nullptr);
      },
      "Record store returned error 3");
}

TEST(WriteAheadLogTest, PersistenceWaitersOnIdleAndBusyLogs) {
  auto store = std::make_shared<ScriptedRecordStore>();
  store->hold_completions = true;
  WriteAheadLog wal(store, WriteAheadLog::Params());
  std::vector<std::string> order;
  // Nothing is queued yet, so the callback runs before this call returns.
  wal.InvokeCallbackAfterPersistence([&] { order.push_back("idle"); });
  EXPECT_EQ(order, std::vector<std::string>{"idle"});
  wal.AddDeltaRecord(Buf("a"), [&](Error) { order.push_back("a"); });
  wal.AddDeltaRecord(Buf("b"), [&](Error) { order.push_back("b"); });
  // At this point "a" is at the store and "b" waits in batch 2, so the waiter is tied to batch 2.
  // "c" then joins the same batch, and since waiters run after the callbacks of their batch, "c"
  // comes before the waiter although it was added later.
  wal.InvokeCallbackAfterPersistence([&] { order.push_back("waiter"); });
  wal.AddDeltaRecord(Buf("c"), [&](Error) { order.push_back("c"); });
  store->CompleteOne();  // batch 1 (a): the waiter needs batch 2
  EXPECT_EQ(order.back(), "a");
  store->CompleteOne();  // batch 2 (b, c)
  const std::vector<std::string> want = {"idle", "a", "b", "c", "waiter"};
  EXPECT_EQ(order, want);
}

TEST(WriteAheadLogTest, DestructionWithABatchAtTheStoreRunsNoCallback) {
  auto store = std::make_shared<ScriptedRecordStore>();
  store->hold_completions = true;
  bool called = false;
  {
    WriteAheadLog wal(store, WriteAheadLog::Params());
    wal.AddDeltaRecord(Buf("a"), [&](Error) { called = true; });
    // The log dies with one batch at the store, another still pending and a waiter registered.
    wal.AddDeltaRecord(Buf("b"), [&](Error) { called = true; });
    wal.InvokeCallbackAfterPersistence([&] { called = true; });
  }
  // The store outlives the log and reports the completion only now. That late call must not touch
  // the destroyed log or run a user callback.
  store->CompleteAll();
  EXPECT_FALSE(called);
}

TEST(WriteAheadLogTest, LatencyHistogramCountsAddDeltaRecords) {
  auto store = std::make_shared<ScriptedRecordStore>();
  WriteAheadLog::Params params;
  params.latency_window_secs = 60;
  WriteAheadLog wal(store, params);
  int done = 0;
  for (int i = 0; i < 5; ++i) wal.AddDeltaRecord(Buf("x"), [&](Error) { ++done; });
  EXPECT_EQ(done, 5);
  auto [count, values] = wal.GetAddDeltaRecordLatencies({0.5, 0.99}, WallTime::NowUsecs());
  // The histogram weighs its partial intervals; samples are there.
  EXPECT_GT(count, 0);
  // One value comes back for each quantile asked for.
  EXPECT_EQ(values.size(), 2u);
  // Without a latency window the log keeps no histogram, and asking for latencies is then fatal
  // rather than an empty answer.
  WriteAheadLog plain(store, WriteAheadLog::Params());
  EXPECT_DEATH(plain.GetAddDeltaRecordLatencies({0.5}, 0), "latency_histogram_");
}

// Deltas 0..4, checkpoint records 5 and 6, delta 7, finalize (closing 8).
std::vector<std::pair<ZeroCopyBuffer::PtrConst, bool>> WriteCheckpointExample(
    WriteAheadLog* wal, ScriptedRecordStore* store) {
  for (int i = 0; i < 5; ++i) wal->AddDeltaRecord(Buf("d" + std::to_string(i)), nullptr);
  EXPECT_TRUE(wal->StartCheckpoint(true, nullptr));
  // The refused start takes no timestamp and leaves the running checkpoint as it is.
  EXPECT_FALSE(wal->StartCheckpoint(true, nullptr));
  wal->AddCheckpointRecord(Buf("c5"), nullptr);
  wal->AddCheckpointRecord(Buf("c6"), nullptr);
  wal->AddDeltaRecord(Buf("d7"), nullptr);
  // Deltas 0 to 4 and 7 count until the checkpoint is finalized. Then the five that came before
  // its start are subtracted, and only delta 7 is left.
  EXPECT_EQ(wal->GetDeltaCount(), 6);
  wal->FinalizeCheckpoint(nullptr);
  EXPECT_EQ(wal->GetDeltaCount(), 1);
  return store->written();
}

TEST(WriteAheadLogTest, CheckpointChainsAndClosingRecord) {
  auto store = std::make_shared<ScriptedRecordStore>();
  WriteAheadLog wal(store, WriteAheadLog::Params());
  const auto w = WriteCheckpointExample(&wal, store.get());
  // Every timestamp from 0 to 8 was written once and in order, so w[i] holds the record with
  // timestamp i.
  ASSERT_EQ(w.size(), 9u);
  const auto c5 = HeaderOf(w[5].first), c6 = HeaderOf(w[6].first);
  const auto d7 = HeaderOf(w[7].first), c8 = HeaderOf(w[8].first);
  EXPECT_TRUE(w[5].second && w[6].second && !w[7].second && w[8].second);
  // Checkpoint records form a chain of their own that starts afresh, while both chains draw from
  // the same timestamps. That is why 6 points to 5, but delta 7 skips both and points to 4.
  EXPECT_FALSE(c5.has_last_logical_timestamp());
  EXPECT_EQ(c6.last_logical_timestamp(), 5);
  EXPECT_EQ(d7.last_logical_timestamp(), 4);
  EXPECT_EQ(c8.logical_timestamp(), 8);
  EXPECT_EQ(c8.last_logical_timestamp(), 6);
  // The closing record keeps the last delta before the checkpoint's start. Recovery needs it to
  // check the first delta after the checkpoint when the older ones are gone.
  EXPECT_EQ(c8.saved_last_delta_logical_timestamp(), 4);
  EXPECT_FALSE(c8.has_payload_size());
  const auto ops = store->opcodes();
  // The five deltas are ops 0 to 4, so the start is op 5. Finalizing comes last, after the write
  // of the closing record.
  EXPECT_EQ(ops[5], Op::kStartCheckpoint);
  EXPECT_EQ(ops.back(), Op::kFinalizeCheckpoint);
}

TEST(WriteAheadLogTest, RecoveryDeliversCheckpointThenDeltasAndContinuesTheChains) {
  auto old_store = std::make_shared<ScriptedRecordStore>();
  std::vector<std::pair<ZeroCopyBuffer::PtrConst, bool>> w;
  {
    WriteAheadLog wal(old_store, WriteAheadLog::Params());
    w = WriteCheckpointExample(&wal, old_store.get());
  }
  // A store that kept only the checkpoint and the deltas after its start.
  auto store = std::make_shared<ScriptedRecordStore>();
  // The checkpoint comes first, with its closing record 8 ahead of delta 7. Delta 7 names 4 as its
  // predecessor, which matches the value saved in record 8 although delta 4 is not in this store.
  store->recovery_records = {w[5], w[6], w[8], w[7]};
  WriteAheadLog wal(store, WriteAheadLog::Params());
  std::vector<std::tuple<std::string, bool, int64_t>> seen;
  // Starts as an error so that the test fails if the done callback never runs.
  Error result = WriteAheadLog::kUnableToRead;
  wal.InitiateRecovery(
      [&](ZeroCopyBuffer::PtrConst p, bool cp, int64_t ts) { seen.emplace_back(p->ToString(), cp, ts); },
      [&](Error e) { result = e; });
  EXPECT_EQ(result, WriteAheadLog::kNoError);
  // The closing record takes part in the checks but has no payload, so it is not delivered.
  const std::vector<std::tuple<std::string, bool, int64_t>> want = {
      {"c5", true, 5}, {"c6", true, 6}, {"d7", false, 7}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(wal.GetDeltaCount(), 1);
  wal.AddDeltaRecord(Buf("d9"), nullptr);
  const auto next = HeaderOf(store->written().back().first);
  // New timestamps continue after the highest one recovered, 8 from the closing record, and not
  // after the last delta delivered. The delta chain continues from 7.
  EXPECT_EQ(next.logical_timestamp(), 9);
  EXPECT_EQ(next.last_logical_timestamp(), 7);
}

TEST(WriteAheadLogTest, RecoveryOutcomes) {
  gflags::FlagSaver saver;
  // In the gap cases the second delta names 10 as its predecessor although the last one seen was
  // 8. The record that breaks the chain is delivered only if the flag accepts the loss, hence 1
  // against 2. In the dropped case the first delta names 7, which the store may have discarded.
  // "junk" fails because its four bytes read as a huge header length.
  struct Case {
    const char* name;
    std::vector<ZeroCopyBuffer::PtrConst> deltas;
    bool ignore_flag;
    bool can_drop;
    Error want;
    int delivered;
    const char* log;
  } cases[] = {
      {"empty store", {}, false, false, WriteAheadLog::kNoError, 0, nullptr},
      {"gap 8 -> 10", {MakeWalRecord(8, -1, "a"), MakeWalRecord(11, 10, "b")}, false, false,
       WriteAheadLog::kMissingData, 1, "last_logical_timestamp: expected=8, actual=10"},
      {"gap accepted by the flag", {MakeWalRecord(8, -1, "a"), MakeWalRecord(11, 10, "b")}, true,
       false, WriteAheadLog::kNoError, 2, "Accepting lost records during recovery"},
      {"dropped first predecessor", {MakeWalRecord(8, 7, "a"), MakeWalRecord(9, 8, "b")}, false, true,
       WriteAheadLog::kNoError, 2, "Ignoring last_logical_timestamp check for first delta record."},
      {"corrupt record", {MakeWalRecord(1, -1, "a"), Buf("junk")}, false, false,
       WriteAheadLog::kCorrupt, 1, nullptr},
  };
  for (const auto& c : cases) {
    FLAGS_write_ahead_log_ignore_lost_records_during_recovery = c.ignore_flag;
    auto store = std::make_shared<ScriptedRecordStore>();
    store->can_drop = c.can_drop;
    for (const auto& d : c.deltas) store->recovery_records.push_back({d, false});
    WriteAheadLog wal(store, NoCrash());
    // Has to exist before recovery starts, since the expected messages are logged while it runs.
    LogCapture capture;
    int delivered = 0;
    Error result = WriteAheadLog::kUnableToRead;
    // A callback with two parameters selects the overload without timestamps.
    wal.InitiateRecovery([&](ZeroCopyBuffer::PtrConst, bool) { ++delivered; },
                         [&](Error e) { result = e; });
    EXPECT_EQ(result, c.want) << c.name;
    EXPECT_EQ(delivered, c.delivered) << c.name;
    if (c.log) {
      EXPECT_NE(capture.text().find(c.log), std::string::npos) << c.name;
    }
    // On an empty store a single read is enough to find the end, and recovery still reports
    // success.
    if (c.deltas.empty()) {
      const std::vector<Op::Opcode> want = {Op::kInitiateRecovery, Op::kReadRecord};
      EXPECT_EQ(store->opcodes(), want);
    }
  }
}

TEST(WriteAheadLogTest, RejectedIncrementalRecoveryIsReportedEvenWithCrashOnError) {
  auto store = std::make_shared<ScriptedRecordStore>();
  // Op 0 is the kInitiateRecovery that carries the position. This error is exempt from
  // crash_on_error, so the caller hears of it and the process lives on.
  store->op_errors[0] = WriteAheadLog::kIncrementalRecoveryInvalid;
  WriteAheadLog wal(store, WriteAheadLog::Params());
  Error result = WriteAheadLog::kNoError;
  wal.InitiateRecovery([](ZeroCopyBuffer::PtrConst, bool) {}, [&](Error e) { result = e; },
                       Buf("position"));
  EXPECT_EQ(result, WriteAheadLog::kIncrementalRecoveryInvalid);
}

TEST(WriteAheadLogDeathTest, ChainBreakWithCrashOnErrorNamesTheDocumentation) {
  auto store = std::make_shared<ScriptedRecordStore>();
  store->recovery_records = {{MakeWalRecord(8, -1, "a"), false}, {MakeWalRecord(11, 10, "b"), false}};
  EXPECT_DEATH(
      {
        WriteAheadLog wal(store, WriteAheadLog::Params());
        wal.InitiateRecovery([](ZeroCopyBuffer::PtrConst, bool) {}, [](Error) {});
      },
      "expected=8, actual=10. Refer to velantra internal documentation: ");
}

TEST(WriteAheadLogDeathTest, RecoveryExcludesOtherWork) {
  auto store = std::make_shared<ScriptedRecordStore>();
  // Keeps the first recovery op at the store, so recovery stays in progress for the checks below.
  // They run in child processes and leave this log unchanged.
  store->hold_completions = true;
  WriteAheadLog wal(store, WriteAheadLog::Params());
  wal.InitiateRecovery([](ZeroCopyBuffer::PtrConst, bool) {}, [](Error) {});
  EXPECT_DEATH(wal.AddDeltaRecord(Buf("x"), nullptr), "RecoveryInProgress");
  EXPECT_DEATH(wal.StartCheckpoint(false, nullptr), "RecoveryInProgress");
  // A second recovery would orphan the first one's callbacks.
  EXPECT_DEATH(wal.InitiateRecovery([](ZeroCopyBuffer::PtrConst, bool) {}, [](Error) {}),
               "RecoveryInProgress");
  // Lets the first recovery, still intact in this process, run to its end.
  store->CompleteAll();
}

TEST(WriteAheadLogTest, CheckpointWaitersRunAfterADurableFinalization) {
  auto store = std::make_shared<ScriptedRecordStore>();
  store->hold_completions = true;
  WriteAheadLog wal(store, NoCrash());
  std::vector<std::string> order;
  wal.AddDeltaRecord(Buf("d0"), nullptr);
  wal.StartCheckpoint(false, nullptr);
  // Checkpoint 1 has already started, so it does not count for this waiter; only one started later
  // does.
  wal.WaitForNewCheckpoint([&] { order.push_back("late waiter"); });
  wal.FinalizeCheckpoint([&](Error) { order.push_back("finalized 1"); });
  store->CompleteAll();
  EXPECT_EQ(order, std::vector<std::string>{"finalized 1"});

  wal.StartCheckpoint(false, nullptr);
  wal.FinalizeCheckpoint([&](Error) { order.push_back("finalized 2"); });
  EXPECT_EQ(order.size(), 1u);  // handed over, not yet durable
  store->CompleteAll();
  const std::vector<std::string> want = {"finalized 1", "finalized 2", "late waiter"};
  EXPECT_EQ(order, want);

  // A finalization that fails does not run the waiters.
  auto bad = std::make_shared<ScriptedRecordStore>();
  // Nothing is added to this checkpoint, so it has just two ops: the start is op 0 and the
  // finalization op 1.
  bad->op_errors[1] = WriteAheadLog::kUnableToWrite;
  // Without NoCrash() the failed finalization would end the process before the waiter could be
  // checked.
  WriteAheadLog wal2(bad, NoCrash());
  bool waiter_ran = false;
  wal2.WaitForNewCheckpoint([&] { waiter_ran = true; });
  wal2.StartCheckpoint(false, nullptr);
  wal2.FinalizeCheckpoint(nullptr);
  EXPECT_FALSE(waiter_ran);
}

TEST(WriteAheadLogTest, EmptyCheckpointAtConstruction) {
  auto store = std::make_shared<ScriptedRecordStore>();
  WriteAheadLog::Params params;
  params.create_empty_checkpoint = true;
  WriteAheadLog wal(store, params);
  const std::vector<Op::Opcode> want = {Op::kStartCheckpoint, Op::kFinalizeCheckpoint};
  EXPECT_EQ(store->opcodes(), want);
  // A checkpoint without records gets no closing record either, so the store sees only the start
  // and the finalization.
  EXPECT_TRUE(store->written().empty());
}

TEST(WriteAheadLogTest, ErrorNames) {
  EXPECT_STREQ(WriteAheadLog::ErrorToString(WriteAheadLog::kIncrementalRecoveryInvalid),
               "Error::kIncrementalRecoveryInvalid");
  // 6 is one past the last enumerator. An unknown value is fatal and gets no fallback name, so a
  // new error needs its own name here.
  EXPECT_DEATH(WriteAheadLog::ErrorToString(static_cast<Error>(6)), "Unknown error ");
}

}  // namespace
}  // namespace velantra::storage
