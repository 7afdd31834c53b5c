/*
 * Tests the Db core: recovery, updates and their counters, committed reads, record checks,
 * sharding, exported variables and checkpoints. A scripted store sits under a real write-ahead
 * log, and the tests inspect the operations and records that reached the store. Work the Db queues
 * runs when a test pumps the manual runner or advances its clock, so a test can stop between the
 * steps of a checkpoint. Recovery must be pumped through before a Db accepts lookups or updates.
 * The checkpoint tests also change global flags, which their fixture puts back.
 */
#include "tolvane/server/db/db.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "open_util/misc/var_exporter.h"
#include "open_util/storage/storage_testing.h"
#include "open_util/storage/write_ahead_log.pb.h"
#include "open_util/thread/test_runner.h"
#include "tolvane/server/db/db_testing.h"
#include "tolvane/server/db/db_utils.h"

namespace velantra::tolvane::server {
namespace {

using storage::ScriptedRecordStore;
using storage::WriteAheadLog;
using Op = WriteAheadLog::RecordStoreOp;

// The version and data vary so that tests can tell successive values of one key apart. The
// database key for this value must be the one derived from name, or the update fails a check.
DbValue KeyValue(const std::string& name, int64_t version, const std::string& data = "x") {
  DbValue v;
  v.mutable_key_record()->set_key(name);
  v.mutable_key_record()->set_version(version);
  v.mutable_key_record()->set_value(data);
  return v;
}

// Minimal session. Its expiry lies far in the past, which does not matter to the tests that use
// it.
DbValue SessionValue(int64_t id) {
  DbValue v;
  v.mutable_session_record()->set_session_id(id);
  v.mutable_session_record()->set_expiration_time_msec(1);
  v.mutable_session_record()->set_highest_notification_id(0);
  return v;
}

DbValue LockValue(const std::string& name) {
  DbValue v;
  v.mutable_lock_record()->set_lock_name(name);
  v.mutable_lock_record()->set_sequencer(-1);
  return v;
}

// A Db over a log whose store completes at once (or when told) on the
// calling thread, on a runner that runs only when the test pumps it.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style runs each death test in a freshly started process instead of a bare
    // fork. The flag is global to the test binary, so the old style is kept and restored in
    // TearDown.
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    store_ = std::make_shared<ScriptedRecordStore>();
    wal_ = std::make_shared<WriteAheadLog>(store_, WriteAheadLog::Params());
    runner_ = std::make_shared<thread::ManualRunner>();
  }
  void TearDown() override {
    // The Db goes first, while the log and runner are still alive.
    db_.reset();
    GTEST_FLAG_SET(death_test_style, saved_style_);
  }

  // With recover false, recovery stays queued on the runner and the test sees a Db that is not
  // ready yet. The callback stores the recovered sessions and counts its calls, so a second
  // recovery would show.
  void Create(bool recover = true) {
    db_ = std::make_shared<Db>(nullptr, runner_, wal_, [this](std::vector<SessionRecord> s) {
      recovered_ = std::move(s);
      ++recoveries_;
    });
    if (recover) Pump();
  }
  // Runs everything ready, including steps queued without delay.
  void Pump() {
    // Loops because a step may queue another; stops when a pass has run nothing. Steps waiting on
    // a delay are not run, they need Advance.
    while (runner_->RunReady() > 0) {
    }
  }
  // Applies one batch; returns whether its completion ran.
  bool Update(const std::vector<std::pair<std::string, DbValue>>& puts,
              const std::vector<std::string>& deletes = {}) {
    Db::UpdateMap updated;
    for (const auto& [k, v] : puts) updated[k] = std::make_shared<const DbValue>(v);
    Db::DeleteSet deleted(deletes.begin(), deletes.end());
    // Kept on the heap and shared with the completion, which may run long after this function has
    // returned when the store holds completions back.
    auto done = std::make_shared<bool>(false);
    db_->Update(updated, deleted, [done] { *done = true; });
    return *done;
  }
  // Adds names from..to-1, with one update for each, so PutKeys(0, 3) writes three delta records.
  // Threshold tests depend on that count.
  void PutKeys(int from, int to) {
    for (int ii = from; ii < to; ++ii) {
      const std::string name = "k" + std::to_string(ii);
      Update({{DbUtils::GetDbKeyForKeyRecord(name), KeyValue(name, 0)}});
    }
  }
  // Counts operations of this kind over the whole life of the store, including any from before the
  // last checkpoint.
  int CountOps(Op::Opcode opcode) {
    int n = 0;
    for (auto o : store_->opcodes()) n += o == opcode;
    return n;
  }
  // Payloads of the records written so far, parsed, with their kind.
  std::vector<std::pair<TolvaneWALRecord, bool>> Written() {
    // The flag in each pair is true for a checkpoint record and false for a delta. Markers carry
    // no payload and are skipped, so sizes and indexes here count data records.
    std::vector<std::pair<TolvaneWALRecord, bool>> out;
    for (const auto& [record, is_checkpoint] : store_->written()) {
      auto [header, payload] = WriteAheadLog::ParseRecordStoreRecord(record, nullptr);
      if (!payload) continue;  // markers
      TolvaneWALRecord r;
      EXPECT_TRUE(r.ParseFromString(payload->ToString()));
      out.emplace_back(r, is_checkpoint);
    }
    return out;
  }

  std::string saved_style_;
  std::shared_ptr<ScriptedRecordStore> store_;
  std::shared_ptr<WriteAheadLog> wal_;
  std::shared_ptr<thread::ManualRunner> runner_;
  std::shared_ptr<Db> db_;
  std::vector<SessionRecord> recovered_;
  int recoveries_ = 0;
};

// Reports a chosen concurrency without running anything in parallel, so the Db constructor's
// checks can be reached.
class FakeRunner : public thread::ManualRunner {
 public:
  FakeRunner(int32_t n, bool flag) : n_(n), flag_(flag) {}
  std::pair<int32_t, bool> MaxConcurrency() const override { return {n_, flag_}; }

 private:
  int32_t n_;
  bool flag_;
};

TEST_F(DbTest, RefusesConcurrentRunnersAndUseBeforeRecovery) {
  // The two halves of MaxConcurrency are tested apart: here the count of 2 is refused, and next a
  // count of 1 is refused because the flag is true.
  EXPECT_DEATH(Db(nullptr, std::make_shared<FakeRunner>(2, false), wal_, nullptr),
               "cr_->MaxConcurrency\\(\\).first == 1 \\(2 vs. 1\\) Can only run in a single "
               "threaded closure runner.");
  EXPECT_DEATH(Db(nullptr, std::make_shared<FakeRunner>(1, true), wal_, nullptr),
               "Check failed: !cr_->MaxConcurrency\\(\\).second Can only run in a single "
               "threaded closure runner");
  // Leaves recovery queued, so the lookup and update below hit the recovery check.
  Create(false);
  EXPECT_EQ(db_->num_shards(), 1u);
  EXPECT_FALSE(db_->recovery_done());
  EXPECT_DEATH(db_->Lookup("Key:a"), "Check failed: recovery_done_ ");
  EXPECT_DEATH(Update({{"Key:a", KeyValue("a", 0)}}), "Check failed: recovery_done_ ");
  Pump();
  EXPECT_TRUE(db_->recovery_done());
  // The callback runs once even when there was no session to recover.
  EXPECT_EQ(recoveries_, 1);
  EXPECT_TRUE(recovered_.empty());
}

TEST_F(DbTest, LookupUpdateAndCounters) {
  Create();
  EXPECT_EQ(db_->Lookup("Key:a"), nullptr);
  EXPECT_TRUE(Update({{"Key:a", KeyValue("a", 0, "one")},
                      {"Session:1", SessionValue(1)},
                      {"Lock:l", LockValue("l")}}));
  auto before = db_->Lookup("Key:a");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->key_record().value(), "one");
  EXPECT_TRUE(Update({{"Key:a", KeyValue("a", 1, "two")}}));
  // The pointer from the earlier Lookup still reads the old value after the key has been replaced.
  EXPECT_EQ(before->key_record().value(), "one");  // a copy, not the stored value
  EXPECT_EQ(db_->Lookup("Key:a")->key_record().value(), "two");
  EXPECT_EQ(db_->num_entries(), 3u);
  EXPECT_EQ(db_->num_key_records(), 1);
  EXPECT_EQ(db_->num_session_records(), 1);
  EXPECT_EQ(db_->num_lock_records(), 1);

  // Another kind under the same key changes no counter; deleting it counts
  // down the kind stored at that moment.
  DbValue gen;
  gen.set_session_id_generator(3);
  Update({{"IdGenSession:", gen}});
  EXPECT_EQ(db_->num_entries(), 4u);
  DbValue bucket;
  bucket.mutable_op_clock_bucket_cache_record()->set_duration_secs(60);
  // Replaces the id generator with a bucket cache record under the same key. The entry count stays
  // at 4 and the bucket counter stays at 0.
  Update({{"IdGenSession:", bucket}});
  EXPECT_EQ(db_->num_opclock_bucket_cache_records(), 0);
  EXPECT_EQ(db_->num_entries(), 4u);
  // Removes three of the four entries, leaving Key:a. The bucket counter was not raised by the
  // replacement, so counting it down here takes it from 0 to -1.
  Update({}, {"Lock:l", "Session:1", "IdGenSession:"});
  EXPECT_EQ(db_->num_lock_records(), 0);
  EXPECT_EQ(db_->num_session_records(), 0);
  EXPECT_EQ(db_->num_opclock_bucket_cache_records(), -1);
  EXPECT_EQ(db_->num_entries(), 1u);

  // Deleting a missing key is logged, changes nothing and still goes to the log.
  const size_t records = Written().size();
  LogCapture capture;
  EXPECT_TRUE(Update({}, {"Key:missing"}));
  EXPECT_TRUE(capture.Logged(google::GLOG_INFO, "Trying to delete a non-existent key Key:missing"));
  EXPECT_EQ(db_->num_entries(), 1u);
  // The delete of a missing key still cost one delta record, which therefore also counts towards
  // the checkpoint thresholds.
  ASSERT_EQ(Written().size(), records + 1);
  EXPECT_EQ(Written().back().first.deleted_keys(0), "Key:missing");
}

TEST_F(DbTest, DeltaRecordAndCompletionWaitForTheLog) {
  Create();
  // Writes now stay pending, which separates the change in memory from its completion.
  store_->hold_completions = true;
  EXPECT_FALSE(Update({{"Key:a", KeyValue("a", 0)}, {"Key:b", KeyValue("b", 0)}},
                      {"Key:c", "Key:d"}));
  // Visible before it is durable; the completion waits.
  EXPECT_TRUE(db_->Lookup("Key:a"));
  // A second update is accepted while the first is still pending, and it waits as well.
  auto done = std::make_shared<bool>(false);
  db_->Update({{"Key:e", std::make_shared<const DbValue>(KeyValue("e", 0))}}, {},
              [done] { *done = true; });
  EXPECT_FALSE(*done);
  // Completions run on the calling thread, so done is set by the time this returns.
  store_->CompleteAll();
  EXPECT_TRUE(*done);
  const auto written = Written();
  ASSERT_EQ(written.size(), 2u);
  const TolvaneWALRecord& r = written[0].first;
  EXPECT_FALSE(written[0].second);
  ASSERT_EQ(r.updated_keys_size(), 2);
  ASSERT_EQ(r.updated_values_size(), 2);
  // The order of the updated keys is not assumed. What must hold is that key and value at the same
  // index belong together, because replay pairs them by position.
  for (int ii = 0; ii < 2; ++ii) {
    EXPECT_EQ(DbUtils::GetDbKeyForKeyRecord(r.updated_values(ii).key_record().key()),
              r.updated_keys(ii));
  }
  // Compared as a set for the same reason: the order of deletes in the record is left open.
  EXPECT_EQ(std::set<std::string>(r.deleted_keys().begin(), r.deleted_keys().end()),
            (std::set<std::string>{"Key:c", "Key:d"}));
}

TEST_F(DbTest, CommittedReadsHideChangesUntilDurable) {
  Create();
  // The committed starting point: a is v1 and c exists.
  Update({{"Key:a", KeyValue("a", 0, "v1")}, {"Key:c", KeyValue("c", 0)}});
  Pump();  // its durability is noted on the runner
  store_->hold_completions = true;
  // The first pending update changes a, adds b and deletes c; the second changes a again. Key a is
  // thus covered by two pending changes, b and c by one.
  Update({{"Key:a", KeyValue("a", 1, "v2")}, {"Key:b", KeyValue("b", 0)}}, {"Key:c"});
  Update({{"Key:a", KeyValue("a", 2, "v3")}});
  EXPECT_EQ(db_->Lookup("Key:a")->key_record().value(), "v3");
  EXPECT_EQ(db_->LookupCommitted("Key:a")->key_record().value(), "v1");
  EXPECT_EQ(db_->LookupCommitted("Key:b"), nullptr);
  EXPECT_TRUE(db_->LookupCommitted("Key:c"));
  // Collects what VisitCommitted passes on, so the walk can be held against the single-key
  // lookups.
  auto visible = [this] {
    std::map<std::string, std::string> out;
    db_->VisitCommitted([&out](const std::string& key, const DbValue& value) {
      out[key] = value.key_record().value();
    });
    return out;
  };
  EXPECT_EQ(visible(), (std::map<std::string, std::string>{{"Key:a", "v1"}, {"Key:c", "x"}}));
  // Completes the first update alone. Key b appears and c disappears, but a goes on showing v1 and
  // not v2 until no pending change covers it.
  ASSERT_TRUE(store_->CompleteOne());  // the first pending update
  Pump();
  EXPECT_EQ(db_->LookupCommitted("Key:a")->key_record().value(), "v1");  // still covered by v3
  EXPECT_EQ(visible(), (std::map<std::string, std::string>{{"Key:a", "v1"}, {"Key:b", "x"}}));
  store_->CompleteAll();
  Pump();
  EXPECT_EQ(db_->LookupCommitted("Key:a")->key_record().value(), "v3");
  // With every write durable and noted, no old values are left to track.
  EXPECT_FALSE(db_->HasUncommittedChanges());
}

TEST_F(DbTest, FailedDeltaWriteIsFatal) {
  Create();
  // The failing store and its Db are built inside the statement, so they exist in the child
  // process and leave the fixture's own untouched. With crash_on_error off, the log passes the
  // error on instead of stopping, and the process has to die on the check of that error.
  EXPECT_DEATH(
      {
        WriteAheadLog::Params params;
        params.crash_on_error = false;
        auto store = std::make_shared<ScriptedRecordStore>();
        store->op_errors[2] = WriteAheadLog::kUnableToWrite;
        auto wal = std::make_shared<WriteAheadLog>(store, params);
        Db db(nullptr, runner_, wal, nullptr);
        Pump();
        db.Update({{"Key:a", std::make_shared<const DbValue>(KeyValue("a", 0))}}, {}, [] {});
      },
      "Check failed: error == WriteAheadLog::Error::kNoError ");
}

TEST_F(DbTest, RecordChecksRunOnEveryApply) {
  Create();
  // A record with neither updates nor deletes is refused.
  TolvaneWALRecord empty;
  EXPECT_DEATH(db_->ApplyWALRecord(empty, false),
               "wal_record.updated_keys_size\\(\\) \\|\\| wal_record.deleted_keys_size\\(\\)");
  TolvaneWALRecord short_values;
  // Three keys against two values: the last key would have no value to go with it.
  for (const char* k : {"Key:a", "Key:b", "Key:c"}) short_values.add_updated_keys(k);
  *short_values.add_updated_values() = KeyValue("a", 0);
  *short_values.add_updated_values() = KeyValue("b", 0);
  EXPECT_DEATH(db_->ApplyWALRecord(short_values, false),
               "wal_record.updated_keys_size\\(\\) == wal_record.updated_values_size\\(\\) "
               "\\(3 vs. 2\\)");
  TolvaneWALRecord both;
  both.add_updated_keys("Key:a");
  *both.add_updated_values() = KeyValue("a", 0);
  // Key:z is deleted only, so the overlap is the single key Key:a, which gives the 1 in the
  // message.
  both.add_deleted_keys("Key:z");
  both.add_deleted_keys("Key:a");
  EXPECT_DEATH(db_->ApplyWALRecord(both, false),
               "intersection.empty\\(\\) 1 keys found in both update and delete values. First "
               "key: Key:a");
  // An update that breaks an invariant stops before anything is logged.
  EXPECT_DEATH(Update({{"Key:b", KeyValue("a", 0)}}),
               "DbUtils::GetDbKeyForKeyRecord\\(record.key\\(\\)\\) == db_key");
  EXPECT_EQ(Written().size(), 0u);
}

TEST_F(DbTest, ShardsDoubleAndHalve) {
  Create();
  // One short of the limit: 399 keys still fit in one shard.
  PutKeys(0, 399);
  EXPECT_EQ(db_->num_shards(), 1u);
  PutKeys(399, 400);
  EXPECT_EQ(db_->num_shards(), 2u);
  for (const auto& [key, unused] : testing::Contents(*db_)) {
    // The shard is the key's hash modulo the shard count, so a change in the count can move keys
    // and every key has to be placed anew.
    EXPECT_EQ(db_->GetShard(key), std::hash<std::string>()(key) % 2);
  }
  // By 1600 keys two more doublings have followed, from 2 to 4 and from 4 to 8.
  PutKeys(400, 1600);
  EXPECT_EQ(db_->num_shards(), 8u);
  // Every key sits in its own shard and nothing was lost.
  size_t total = 0;
  // Checks placement and total together: a key left in its old shard fails the first, a key
  // dropped or copied during a move fails the second.
  for (size_t ii = 0; ii < db_->num_shards(); ++ii) {
    for (const auto& [key, unused] : db_->shards()[ii]) {
      EXPECT_EQ(db_->GetShard(key), ii);
      ++total;
    }
  }
  EXPECT_EQ(total, 1600u);
  auto delete_keys = [this](int from, int to) {
    for (int ii = from; ii < to; ++ii) Update({}, {"Key:k" + std::to_string(ii)});
  };
  delete_keys(0, 800);  // 800 left: not below 800
  EXPECT_EQ(db_->num_shards(), 8u);
  // Now 799 are left, which is below 800, and the eight shards become four.
  delete_keys(800, 801);
  EXPECT_EQ(db_->num_shards(), 4u);
  delete_keys(801, 1600);
  EXPECT_EQ(db_->num_shards(), 2u);  // two never shrink to one
  EXPECT_EQ(db_->num_entries(), 0u);
  // After shrinking, new keys must be stored and found with the smaller shard count.
  PutKeys(0, 3);
  for (int ii = 0; ii < 3; ++ii) {
    EXPECT_TRUE(db_->Lookup("Key:k" + std::to_string(ii)));
  }
}

TEST_F(DbTest, DeleteThenUpdateInOneAppliedRecordKeepsTheUpdate) {
  Create();
  Update({{"Key:a", KeyValue("a", 0, "old")}});
  // Applied in two passes (deletes first), as a replay would.
  TolvaneWALRecord r;
  // Key:b was never stored, so this delete has nothing to remove. The record is there to make both
  // passes run.
  r.add_deleted_keys("Key:b");
  r.add_updated_keys("Key:a");
  *r.add_updated_values() = KeyValue("a", 1, "new");
  // The update pass has to leave the new value in place of the old one.
  db_->ApplyWALRecord(r, true);
  EXPECT_EQ(db_->Lookup("Key:a")->key_record().value(), "new");
}

TEST_F(DbTest, ExportedVariables) {
  Create();
  PutKeys(0, 3);
  std::shared_ptr<misc::VarExporterProto> result;
  // The callback runs before this call returns, so result can be read straight after.
  misc::VarExporter::GetExportedVariables(
      [&](std::shared_ptr<misc::VarExporterProto> r) { result = r; }, nullptr, "db");
  ASSERT_TRUE(result);
  const auto& map = result->key_value_pair_map();
  // Three keys were added by three separate updates, so entries and delta records agree here;
  // overwriting a key would raise the second alone.
  EXPECT_EQ(misc::VarExporter::ValueProtoToString(map.at("db/num_entries_in_db")), "3");
  EXPECT_EQ(misc::VarExporter::ValueProtoToString(map.at("db/num_delta_records")), "3");
  EXPECT_GT(map.at("db/total_delta_record_size_bytes").val_int64(), 0);
  // Destroying the Db must take its variables out of the exporter, which outlives it. Otherwise
  // the second export would still list them.
  db_.reset();
  result.reset();
  misc::VarExporter::GetExportedVariables(
      [&](std::shared_ptr<misc::VarExporterProto> r) { result = r; }, nullptr, "db");
  EXPECT_TRUE(result->key_value_pair_map().empty());
}

// --- Checkpoints --------------------------------------------------------------

class DbCheckpointTest : public DbTest {
 protected:
  // Saves the flags that the checkpoint tests change. They are global, so a value left behind
  // would alter when later tests start checkpoints or split shards.
  void SetUp() override {
    DbTest::SetUp();
    saved_count_ = FLAGS_delta_record_count_threshold;
    saved_size_ = FLAGS_delta_record_size_threshold_bytes;
    saved_delay_ = FLAGS_tolvane_db_injected_delay_between_shard_checkpoints_ms;
    saved_shard_ = FLAGS_desired_shard_elements;
  }
  void TearDown() override {
    FLAGS_delta_record_count_threshold = saved_count_;
    FLAGS_delta_record_size_threshold_bytes = saved_size_;
    FLAGS_tolvane_db_injected_delay_between_shard_checkpoints_ms = saved_delay_;
    FLAGS_desired_shard_elements = saved_shard_;
    DbTest::TearDown();
  }
  // Keys of the checkpoint records written since the last start marker;
  // each record must carry exactly one key.
  std::multiset<std::string> CheckpointKeysSinceLastStart() {
    // A multiset keeps duplicates, so a key written twice in one checkpoint gives a count of 2
    // instead of going unnoticed.
    std::multiset<std::string> keys;
    const auto written = store_->written();
    // Position in written(). It moves on once for every kWriteRecord operation, including those
    // skipped below, which keeps the two lists in step.
    size_t next = 0;
    for (auto opcode : store_->opcodes()) {
      // A new start marker makes what came before it obsolete, so after a restart just the records
      // of the last attempt remain.
      if (opcode == Op::kStartCheckpoint) keys.clear();
      if (opcode != Op::kWriteRecord) continue;
      const auto& [record, is_checkpoint] = written.at(next++);
      auto [header, payload] = WriteAheadLog::ParseRecordStoreRecord(record, nullptr);
      // Delta records can be written while a checkpoint runs; they are not part of it.
      if (!is_checkpoint || !payload) continue;
      TolvaneWALRecord r;
      EXPECT_TRUE(r.ParseFromString(payload->ToString()));
      EXPECT_EQ(r.updated_keys_size(), 1);
      EXPECT_EQ(r.updated_values_size(), 1);
      EXPECT_EQ(r.deleted_keys_size(), 0);
      if (r.updated_keys_size() == 1) keys.insert(r.updated_keys(0));
    }
    return keys;
  }

  int32_t saved_count_;
  int64_t saved_size_;
  int64_t saved_delay_;
  int32_t saved_shard_;
};

TEST_F(DbCheckpointTest, CountThresholdStartsOneCheckpoint) {
  // The limit must be exceeded, not merely reached: three deltas start nothing and the fourth
  // does.
  FLAGS_delta_record_count_threshold = 3;
  // A delay between steps keeps the checkpoint open, so that an update can arrive while it runs.
  FLAGS_tolvane_db_injected_delay_between_shard_checkpoints_ms = 10;
  Create();
  LogCapture capture;
  PutKeys(0, 3);
  Pump();
  EXPECT_EQ(db_->num_active_ops(), 0);
  PutKeys(3, 4);  // the 4th delta is past the limit
  EXPECT_TRUE(capture.Logged(google::GLOG_INFO,
                             "Checkpointing as delta record count threshold exceeded.4"));
  EXPECT_EQ(capture.text().find("size threshold"), std::string::npos);
  EXPECT_EQ(db_->num_active_ops(), 1);
  // There is one shard, so step 0 writes all the data, and finalizing waits for the delay.
  Pump();  // step 0: shard 0
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 1);
  // More updates while it runs start nothing.
  PutKeys(4, 5);
  EXPECT_TRUE(capture.Logged(google::GLOG_INFO, "Checkpoint already running."));
  runner_->Advance(10);  // finalize, then its callback
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 1);
  EXPECT_EQ(CountOps(Op::kFinalizeCheckpoint), 1);
  EXPECT_EQ(db_->num_active_ops(), 0);
  // Keys k0 to k3. Key k4 came after its shard had been written, so it is missing from the
  // checkpoint and survives as the one delta counted below.
  EXPECT_EQ(CheckpointKeysSinceLastStart().size(), 4u);
  EXPECT_EQ(wal_->GetDeltaCount(), 1);  // the update made while it ran
}

// The runner here queues a new operation instead of running it inline, so
// updates can arrive before the checkpoint has marked the log.
TEST_F(DbCheckpointTest, UpdatesBeforeTheFirstStepStartNoSecondCheckpoint) {
  // With a limit of 0, the first delta already exceeds it.
  FLAGS_delta_record_count_threshold = 0;
  Create();
  LogCapture capture;
  // The first key starts the operation, and the next two find it active although nothing has been
  // marked in the log yet.
  PutKeys(0, 3);
  EXPECT_EQ(db_->num_active_ops(), 1);
  EXPECT_TRUE(capture.Logged(google::GLOG_INFO, "Checkpoint already running."));
  Pump();
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 1);
  EXPECT_EQ(CountOps(Op::kFinalizeCheckpoint), 1);
  EXPECT_EQ(db_->num_active_ops(), 0);
  // Later updates past the limit start the next one.
  PutKeys(3, 4);
  Pump();
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 2);
}

TEST_F(DbCheckpointTest, BothThresholdsLogSizeFirst) {
  FLAGS_delta_record_count_threshold = 0;
  // Any delta record is larger than one byte, so the first update exceeds both limits at once.
  FLAGS_delta_record_size_threshold_bytes = 1;
  Create();
  LogCapture capture;
  PutKeys(0, 1);
  const std::string text = capture.text();
  const size_t size_line = text.find("Checkpointing as delta record size threshold exceeded.");
  const size_t count_line = text.find("Checkpointing as delta record count threshold exceeded.1");
  ASSERT_NE(size_line, std::string::npos);
  ASSERT_NE(count_line, std::string::npos);
  // Both reasons are logged, size before count, yet they lead to one checkpoint.
  EXPECT_LT(size_line, count_line);
  Pump();
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 1);
}

TEST_F(DbCheckpointTest, EmptyDatabaseCheckpointsOnlyItsMarkers) {
  FLAGS_delta_record_count_threshold = 0;
  Create();
  // Deleting a missing key still writes a delta, which is enough to start a checkpoint while the
  // database holds nothing.
  Update({}, {"Key:none"});
  Pump();
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 1);
  EXPECT_EQ(CountOps(Op::kFinalizeCheckpoint), 1);
  EXPECT_TRUE(CheckpointKeysSinceLastStart().empty());
}

TEST_F(DbCheckpointTest, ReorganisationRestartsFromShardZero) {
  FLAGS_desired_shard_elements = 2;
  // High enough that no checkpoint starts while the keys are filled in.
  FLAGS_delta_record_count_threshold = 1000000;
  FLAGS_tolvane_db_injected_delay_between_shard_checkpoints_ms = 10;
  Create();
  // With 2 desired elements, 31 keys lie in 8 shards, just under the average of 4 per shard at
  // which they double.
  PutKeys(0, 31);
  ASSERT_EQ(db_->num_shards(), 8u);
  // The 32nd key doubles the shards and starts a checkpoint: the
  // reorganisation seen at step 0 is simply cleared.
  FLAGS_delta_record_count_threshold = 0;
  PutKeys(31, 32);
  ASSERT_EQ(db_->num_shards(), 16u);
  Pump();
  runner_->Advance(10);
  runner_->Advance(10);  // shards 0 to 2 written
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 1);
  // These 32 keys bring the total to 64, again an average of 4 over 16 shards, so the shards
  // double in the middle of the checkpoint. Shards 0 to 2 were written under the old layout and no
  // longer match the new one.
  PutKeys(32, 64);
  ASSERT_EQ(db_->num_shards(), 32u);
  LogCapture capture;
  // The bound of 100 turns a checkpoint that never ends into a failure instead of a hang. It
  // leaves room for 32 shards and the final step.
  for (int ii = 0; ii < 100 && db_->num_active_ops() > 0; ++ii) runner_->Advance(10);
  EXPECT_EQ(db_->num_active_ops(), 0);
  // The first attempt is started but not finalized, hence two starts and one finalize.
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 2);  // the non-exclusive restart
  EXPECT_EQ(CountOps(Op::kFinalizeCheckpoint), 1);
  EXPECT_EQ(capture.text().find("Cannot start checkpointing"), std::string::npos);
  // The restarted checkpoint holds every key exactly once.
  const auto keys = CheckpointKeysSinceLastStart();
  EXPECT_EQ(keys.size(), 64u);
  for (int ii = 0; ii < 64; ++ii) EXPECT_EQ(keys.count("Key:k" + std::to_string(ii)), 1u) << ii;
}

TEST_F(DbCheckpointTest, DelayBetweenShardSteps) {
  FLAGS_desired_shard_elements = 2;
  FLAGS_delta_record_count_threshold = 1000000;
  Create();
  // Six keys give two shards, and the seventh, added below, does not change that. It only starts
  // the checkpoint.
  PutKeys(0, 6);
  ASSERT_EQ(db_->num_shards(), 2u);
  FLAGS_delta_record_count_threshold = 0;
  FLAGS_tolvane_db_injected_delay_between_shard_checkpoints_ms = 100;
  PutKeys(6, 7);
  Pump();  // step 0 (shard 0)
  // Shard 0 is written and the next step waits on the clock.
  EXPECT_EQ(runner_->num_timed(), 1u);
  // One msec too early: the step must still be waiting.
  runner_->Advance(99);
  EXPECT_EQ(runner_->num_timed(), 1u);
  runner_->Advance(1);  // shard 1
  // Both shards are written, but finalizing is a step of its own with its own delay.
  EXPECT_EQ(CountOps(Op::kFinalizeCheckpoint), 0);
  runner_->Advance(100);  // finalize
  EXPECT_EQ(CountOps(Op::kFinalizeCheckpoint), 1);
  EXPECT_EQ(db_->num_active_ops(), 0);
  EXPECT_EQ(CheckpointKeysSinceLastStart().size(), 7u);
}

TEST_F(DbCheckpointTest, DestroyedDbDropsQueuedSteps) {
  FLAGS_delta_record_count_threshold = 0;
  Create();
  // The checkpoint is queued, and its first step has not run.
  PutKeys(0, 1);
  ASSERT_EQ(db_->num_active_ops(), 1);
  db_.reset();
  // The queued step is still on the runner and must see that its Db is gone, without touching it
  // or marking the log.
  Pump();
  EXPECT_EQ(CountOps(Op::kStartCheckpoint), 0);
  EXPECT_TRUE(wal_->CheckpointInProgress() == false);
}

}  // namespace
}  // namespace velantra::tolvane::server
