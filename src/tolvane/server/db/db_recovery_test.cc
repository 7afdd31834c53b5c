// The database over a real log directory: random consistent change streams
// against an ordered-map oracle through checkpoints (some restarted by shard
// reorganisations) and restarts, and the checks that end a recovery.
#include <gflags/gflags.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "open_util/storage/storage_testing.h"
#include "tolvane/server/db/db_testing.h"

namespace velantra::tolvane::server {
namespace {

using google::protobuf::util::MessageDifferencer;
using testing::Batch;
using testing::ConsistentModel;
using testing::DbOnDisk;

// Equal sizes and the presence of each wanted key together rule out extra keys. A failed assertion
// leaves only this function, so a caller that must stop has to test for failure itself.
void ExpectSameContents(const std::map<std::string, DbValue>& got,
                        const std::map<std::string, DbValue>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, value] : want) {
    auto it = got.find(key);
    ASSERT_NE(it, got.end()) << key;
    EXPECT_TRUE(MessageDifferencer::Equals(it->second, value))
        << key << "\n got " << it->second.ShortDebugString() << "\nwant " << value.ShortDebugString();
  }
}

// Makes lists of sessions comparable whatever their order. A session listed twice would count
// once.
std::set<std::string> SessionTexts(const std::vector<SessionRecord>& sessions) {
  std::set<std::string> out;
  for (const auto& s : sessions) out.insert(s.SerializeAsString());
  return out;
}

// Saves the flags that decide shard size and checkpoint frequency, since they are global and a
// test's small values would otherwise carry over into later tests.
class DbRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_style_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    saved_shard_ = FLAGS_desired_shard_elements;
    saved_count_ = FLAGS_delta_record_count_threshold;
    saved_size_ = FLAGS_delta_record_size_threshold_bytes;
  }
  void TearDown() override {
    FLAGS_desired_shard_elements = saved_shard_;
    FLAGS_delta_record_count_threshold = saved_count_;
    FLAGS_delta_record_size_threshold_bytes = saved_size_;
    GTEST_FLAG_SET(death_test_style, saved_style_);
  }

  // Writes each record as a delta of a fresh log in dir_.
  void WriteLog(const std::vector<TolvaneWALRecord>& records) {
    // The log has to be recovered, even when empty, before deltas are added. It goes out of scope
    // on return, so the directory is free when a DbOnDisk opens it.
    storage::SyncWal wal(dir_.path());
    ASSERT_EQ(wal.Recover().error, storage::WriteAheadLog::kNoError);
    for (const auto& r : records) {
      ASSERT_EQ(wal.AddDelta(r.SerializeAsString()), storage::WriteAheadLog::kNoError);
    }
  }

  storage::TempDir dir_;
  std::string saved_style_;
  int32_t saved_shard_;
  int32_t saved_count_;
  int64_t saved_size_;
};

// One model runs through three rounds over the same directory, and each round opens a new
// database. Round 0 starts from an empty directory and an unused model; rounds 1 and 2 must find
// the state after 300 and 600 batches.
TEST_F(DbRecoveryTest, RandomStreamsMatchTheOracleAcrossRestarts) {
  FLAGS_desired_shard_elements = 2;      // frequent reorganisations
  FLAGS_delta_record_count_threshold = 25;  // frequent checkpoints
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    storage::TempDir dir;
    ConsistentModel model(seed);
    for (int round = 0; round < 3; ++round) {
      DbOnDisk db(dir.path());
      // What the previous round left is what recovery rebuilt.
      ExpectSameContents(db.Contents(), model.state());
      EXPECT_EQ(SessionTexts(db.recovered_sessions()), SessionTexts(model.Sessions()));
      const int kBatches = 300;
      for (int ii = 0; ii < kBatches; ++ii) {
        db.UpdateAsync(model.Next());
        // Compares after batches 1, 98, 195 and 292. The model already includes all issued
        // batches, so the database may be compared only once these are acknowledged.
        if (ii % 97 == 0) {
          ASSERT_TRUE(db.WaitForAcked(ii + 1));
          ExpectSameContents(db.Contents(), model.state());
        }
      }
      ASSERT_TRUE(db.WaitForAcked(kBatches));
      db.runner().Drain();
      // Work left on the runner after the last acknowledgement must not change the contents, so
      // they are compared again after the drain.
      ExpectSameContents(db.Contents(), model.state());
      // Later rounds would continue from a state already known to differ and only repeat the
      // failure.
      if (HasFailure()) return;
    }
  }
}

// Recovery counts how often the recovered sessions queue each active notification and compares
// that with the stored count. The cases cover an equal count, one that is too low, and a record
// that no session queues.
TEST_F(DbRecoveryTest, RecoveryCountsNotificationReferences) {
  auto session = [](int64_t id, std::vector<int64_t> active_ids) {
    DbValue v;
    auto* s = v.mutable_session_record();
    s->set_session_id(id);
    s->set_expiration_time_msec(0);
    int64_t local = 0;
    // Numbers the entries from 1, so the ids {1, 1} give two entries with local ids 1 and 2, both
    // pointing at active record 1, and a highest id of 2.
    for (int64_t a : active_ids) {
      auto* q = s->add_unacked_queued_notification_vec();
      q->set_active_notification_record_id(a);
      q->set_session_local_id(++local);
      q->set_request_id(1);
    }
    s->set_highest_notification_id(local);
    return v;
  };
  auto active = [](int64_t id, int32_t refs) {
    DbValue v;
    auto* a = v.mutable_active_notification_record();
    a->set_id(id);
    a->mutable_client_notification()->mutable_lock_yield_notifications()->set_lock_name("l");
    a->set_ref_count(refs);
    return v;
  };
  auto record = [](const std::vector<std::pair<std::string, DbValue>>& puts,
                   const std::vector<std::string>& deletes = {}) {
    TolvaneWALRecord r;
    for (const auto& [k, v] : puts) {
      r.add_updated_keys(k);
      *r.add_updated_values() = v;
    }
    for (const auto& k : deletes) r.add_deleted_keys(k);
    return r;
  };

  // One session queueing the same record twice: a count of 2 recovers.
  WriteLog({record({{"ActiveNotification:1", active(1, 2)}}),
            record({{"Session:1", session(1, {1, 1})}}), record({}, {"Key:gone"})});
  {
    // Has to exist before the database is opened, because the message about the missing key is
    // logged during recovery. Deleting such a key is not an error.
    LogCapture capture;
    DbOnDisk db(dir_.path());
    ASSERT_EQ(db.recovered_sessions().size(), 1u);
    EXPECT_EQ(db.recovered_sessions()[0].session_id(), 1);
    EXPECT_TRUE(capture.Logged(google::GLOG_INFO, "Trying to delete a non-existent key Key:gone"));
  }
  // Removes the directory itself too, hence the mkdir. The block above has closed the database by
  // now, and the next log starts without the old deltas.
  storage::TempDir::RemoveTree(dir_.path());
  ASSERT_EQ(mkdir(dir_.path().c_str(), 0700), 0);
  WriteLog({record({{"ActiveNotification:1", active(1, 1)}}),
            record({{"Session:1", session(1, {1, 1})}})});
  // The session queues record 1 twice while the record says 1, so the counted 2 does not match.
  EXPECT_DEATH(DbOnDisk db(dir_.path()), "Check failed: iter->second == record->ref_count\\(\\)");

  storage::TempDir::RemoveTree(dir_.path());
  ASSERT_EQ(mkdir(dir_.path().c_str(), 0700), 0);
  WriteLog({record({{"ActiveNotification:2", active(2, 1)}})});
  // Record 2 claims one reference, but no session queues it, so it has no entry in the counted map
  // at all.
  EXPECT_DEATH(DbOnDisk db(dir_.path()), "Check failed: iter != notification_ref_count_map.end\\(\\) ");
}

TEST_F(DbRecoveryTest, DamagedStateStopsRecovery) {
  {
    storage::SyncWal wal(dir_.path());
    ASSERT_EQ(wal.Recover().error, storage::WriteAheadLog::kNoError);
    // The log stores these bytes without complaint. Parsing them as a record is the database's
    // part, so the failure comes when it replays the delta.
    ASSERT_EQ(wal.AddDelta("\xff\xff\xff"), storage::WriteAheadLog::kNoError);
  }
  EXPECT_DEATH(DbOnDisk db(dir_.path()),
               "Check failed: wal_record.ParseFromZeroCopyStream\\(zcbuf->MakeProtoParser\\(\\)."
               "get\\(\\)\\) ");

  // A key watcher whose session is gone: replayed without the per-value
  // checks, caught at the end of recovery.
  storage::TempDir::RemoveTree(dir_.path());
  ASSERT_EQ(mkdir(dir_.path().c_str(), 0700), 0);
  TolvaneWALRecord r;
  r.add_updated_keys("Key:a");
  auto* k = r.add_updated_values()->mutable_key_record();
  k->set_key("a");
  k->set_version(0);
  auto* w = k->add_watchers();
  // No record for session 4 is in the log, which is what the final check trips over.
  w->set_session_id(4);
  w->set_request_id(1);
  WriteLog({r});
  EXPECT_DEATH(DbOnDisk db(dir_.path()), "session_db_value.has_session_record\\(\\)");
}

}  // namespace
}  // namespace velantra::tolvane::server

namespace velantra::tolvane::server {
namespace {

// Puts file calls and acknowledgements into one list and compares their positions, so the test
// proves an order of events and not just that each took place.
TEST_F(DbRecoveryTest, AcknowledgedOnlyAfterDataAndDirectorySync) {
  auto ops = std::make_shared<storage::RecordingFileOperations>();
  storage::WALFilesystem::Params params;
  params.file_ops = ops;
  FLAGS_delta_record_count_threshold = 1;  // the second update checkpoints
  DbOnDisk db(dir_.path(), params);
  db.set_on_ack([ops](int64_t n) { ops->Note("acked " + std::to_string(n)); });
  ConsistentModel model(7);
  // Drops the calls made while opening the database, so the positions below refer to the two
  // updates and the checkpoint.
  ops->Clear();
  db.UpdateAsync(model.Next());
  ASSERT_TRUE(db.WaitForAcked(1));
  db.UpdateAsync(model.Next());
  ASSERT_TRUE(db.WaitForAcked(2));
  // The checkpoint can outlast the second acknowledgement. This polls until no operation is
  // active, at most 5000 times with a pause of 1 ms, so a stuck checkpoint fails the comparisons
  // below and does not hang the test.
  for (int ii = 0; ii < 5000 && db.runner().Run([&] { return db.db()->num_active_ops(); }) > 0;
       ++ii) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto calls = ops->calls();
  // Gives the position of the first matching call. A call that is missing is reported by name and
  // gets the position past the end.
  auto at = [&calls](const std::string& call) {
    auto it = std::find(calls.begin(), calls.end(), call);
    EXPECT_NE(it, calls.end()) << call;
    return it - calls.begin();
  };
  // A new delta file's directory entry and its data are synced before the
  // first acknowledgement; the checkpoint is synced, renamed and its
  // directory synced before the files it replaces go.
  EXPECT_LT(at("open wal_delta_0"), at("fsync dir"));
  EXPECT_LT(at("fsync dir"), at("fdatasync wal_delta_0"));
  EXPECT_LT(at("fdatasync wal_delta_0"), at("acked 1"));
  EXPECT_LT(at("acked 1"), at("acked 2"));
  const auto rename = at("rename tmp_wal_checkpoint_1 wal_checkpoint_1");
  EXPECT_LT(at("fdatasync tmp_wal_checkpoint_1"), rename);
  EXPECT_LT(rename, at("unlink wal_delta_0"));
  // The search starts at the rename because the first directory sync in the list belongs to the
  // delta file and would satisfy the comparison wrongly.
  EXPECT_NE(std::find(calls.begin() + rename, calls.end(), "fsync dir"), calls.end());
  EXPECT_LT(std::find(calls.begin() + rename, calls.end(), "fsync dir") - calls.begin(),
            at("unlink wal_delta_0"));
}

}  // namespace
}  // namespace velantra::tolvane::server
