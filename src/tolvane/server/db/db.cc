/*
 * Keeps a database of records in memory, spread over hash shards, and makes it durable through a
 * write-ahead log. Construction starts recovery, which replays logged records through
 * ApplyWALRecord; lookups and updates are allowed once that has finished. An update changes the
 * shards at once and is acknowledged when the log reports it done, and until then uncommitted_
 * keeps the earlier values for readers that must not see it yet. When enough delta records pile
 * up, a CheckpointOp writes the shards out step by step. Shard state has no lock and relies on the
 * single-threaded runner cr_.
 */
#include "tolvane/server/db/db.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <utility>

#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/misc/var_exporter.h"

DEFINE_int32(desired_shard_elements, 200,
             "Target average number of keys per database shard; decides when the shard vector "
             "grows or shrinks.");
DEFINE_int32(delta_record_count_threshold, 5000,
             "A database checkpoint starts when more delta records than this have been written "
             "since the last checkpoint.");
// The default is 30 MiB, 30 * 1024 * 1024 bytes. Size and record count are separate triggers, and
// passing one is enough.
DEFINE_int64(delta_record_size_threshold_bytes, 31457280,
             "A database checkpoint starts when the delta records since the last checkpoint "
             "total more bytes than this.");
DEFINE_int64(tolvane_db_injected_delay_between_shard_checkpoints_ms, 0,
             "Delay in milliseconds between the steps of consecutive shards of a checkpoint.");

namespace velantra::tolvane::server {

using storage::WriteAheadLog;

// Writes the whole database into the log: one step per shard, each on the
// Db's runner, so updates are served between steps. A shard reorganisation
// between the first step and the finalize starts it over from shard 0.
class Db::CheckpointOp : public misc::BaseOp {
 public:
  CheckpointOp(std::shared_ptr<const misc::BaseOp::Context> context, Db* owner)
      : BaseOp(std::move(context), true), owner_(owner) {
    // The steps read the owner's shards without a lock, so they have to run on the owner's own
    // runner.
    CHECK(runner_.get() == owner_->cr_.get());
  }
  ~CheckpointOp() override {
    // Steps and the finalize callback hold a raw this. Muting keeps those still queued from
    // running, and waiting lets one already under way finish before the members go.
    muter_.MuteCallbacks();
    muter_.WaitForCompletion(__FILE__, __LINE__);
  }

 protected:
  void StartImpl() override { CheckpointShard(0, true); }

 private:
  void Trace(const std::string& text) {
    if (mem_tracer()) mem_tracer()->Print(0, text);
  }
  void QueueStep(uint64_t index, bool ensure_exclusivity, int64_t delay_msecs) {
    std::function<void()> step = [this, index, ensure_exclusivity] {
      CheckpointShard(index, ensure_exclusivity);
    };
    muter_.Wrap(&step);
    if (delay_msecs > 0) {
      runner_->Add(std::move(step), static_cast<int32_t>(delay_msecs));
    } else {
      runner_->Add(std::move(step));
    }
  }
  void CheckpointShard(uint64_t index, bool ensure_exclusivity);

  Db* const owner_;
};

void Db::CheckpointOp::CheckpointShard(uint64_t index, bool ensure_exclusivity) {
  // A reorganization may have moved a key from an unwritten shard into one already written, and it
  // would be left out. Testing this first also catches a stale index: with 4 shards shrunk to 2,
  // index 2 would otherwise finalize early. At index 0 no shard has been written in this pass, so
  // clearing the flag is enough.
  if (owner_->shards_reorganized_) {
    owner_->shards_reorganized_ = false;
    if (index != 0) {
      Trace("Checkpoint restart triggered. Starting over.");
      // The checkpoint opened by the first pass is still under way in the log, hence no
      // exclusivity is demanded when it is started again.
      QueueStep(0, false, 0);
      return;
    }
  }
  if (index == 0) {
    Trace(StringPrintf(
        "Starting checkpoint. Number of db shards: %zu. Num Delta Records: %ld, Total delta "
        "record size: %ld",
        owner_->shard_vec_.size(), owner_->wal_->GetDeltaCount(),
        owner_->wal_->GetDeltaRecordTotalSizeBytes()));
    CHECK(owner_->wal_->StartCheckpoint(ensure_exclusivity));
    // From here on the log's own CheckpointInProgress takes over from this flag in keeping a
    // second operation out.
    owner_->checkpoint_op_starting_ = false;
  }
  CHECK_GT(owner_->shard_vec_.size(), 0);
  // The step after the last shard closes the checkpoint: with 2 shards, indexes 0 and 1 write
  // records and index 2 finalizes.
  if (index >= owner_->shard_vec_.size()) {
    WriteAheadLog::ErrorCallback finalized = [this](WriteAheadLog::Error err) {
      CHECK(err == WriteAheadLog::Error::kNoError);
      Finish();
    };
    // The muter goes on first and the runner around it, so the mute check happens when the
    // callback runs on the runner, not when the log hands it over.
    muter_.Wrap(&finalized);
    runner_->Wrap(&finalized, false, false, false);
    owner_->wal_->FinalizeCheckpoint(std::move(finalized), true);
    Trace("Finalized checkpoint. Waiting for flush.");
    return;
  }
  const int64_t delay_msecs = FLAGS_tolvane_db_injected_delay_between_shard_checkpoints_ms;
  const Shard& shard = owner_->shard_vec_[index];
  if (shard.empty()) {
    Trace(StringPrintf("Shard: %ld, skipping checkpoint as no values found.",
                       static_cast<int64_t>(index)));
    QueueStep(index + 1, true, delay_msecs);
    return;
  }
  const size_t shard_size = shard.size();
  size_t num_records_processed = 0;
  int64_t total_bytes = 0;
  for (const auto& [key, value] : shard) {
    // One record per key, in the same message that Update logs, so recovery can replay both kinds
    // alike. The whole shard is written in this one step, so its size decides how long the runner
    // is held up.
    TolvaneWALRecord wal_record;
    wal_record.add_updated_keys(key);
    *wal_record.add_updated_values() = value;
    ZeroCopyBuffer::Ptr zcbuf = Serialize(wal_record);
    total_bytes += zcbuf->size();
    owner_->wal_->AddCheckpointRecord(std::move(zcbuf), nullptr, -1);
    ++num_records_processed;
  }
  CHECK(num_records_processed == shard_size);
  Trace(StringPrintf("Shard: %ld, checkpointed %zu records. Total size: %ld",
                     static_cast<int64_t>(index), num_records_processed, total_bytes));
  QueueStep(index + 1, true, delay_msecs);
}

// ---------------------------------------------------------------------------

Db::Db(std::shared_ptr<thread::ClosureRunner> event_driver,
       std::shared_ptr<thread::ClosureRunner> cr, std::shared_ptr<WriteAheadLog> wal,
       RecoveryDoneCallback recovery_done)
    : cr_(std::move(cr)), ed_(std::move(event_driver)), wal_(std::move(wal)) {
  CHECK(cr_);
  CHECK(wal_);
  // One shard has to exist before the first record is replayed, as GetShard takes the hash modulo
  // the shard count.
  shard_vec_.resize(1);
  CHECK_EQ(cr_->MaxConcurrency().first, 1) << "Can only run in a single threaded closure runner.";
  CHECK(!cr_->MaxConcurrency().second) << "Can only run in a single threaded closure runner";

  auto op_ctx = std::make_shared<misc::BaseOp::Context>();
  op_ctx->runner = cr_;
  op_ctx->mem_tracer_component = "DB";
  op_ctx->now_usecs_getter = [] { return WallTime::ApproxNowUsecs(); };
  op_ctx->active_op_set_mutator = active_op_set_.FetchMutator();
  op_context_ = std::move(op_ctx);

  // Both callbacks are queued on cr_, never run inline by the log, and do
  // nothing once the Db or the runner is going away.
  WriteAheadLog::RecordCallbackNoTimestamp record_cb = [this](ZeroCopyBuffer::PtrConst zcbuf,
                                                              bool is_checkpoint) {
    RecoveryCallback(std::move(zcbuf), is_checkpoint);
  };
  callback_muter_.Wrap(&record_cb);
  cr_->Wrap(&record_cb, false, false, true);
  WriteAheadLog::ErrorCallback done_cb = [this, recovery_done = std::move(recovery_done)](
                                             WriteAheadLog::Error error) {
    RecoveryDoneCb(error, recovery_done);
  };
  callback_muter_.Wrap(&done_cb);
  cr_->Wrap(&done_cb, false, false, true);
  wal_->InitiateRecovery(std::move(record_cb), std::move(done_cb), nullptr);

  // Unlike the log callbacks this is not queued on cr_, so it keeps to the log's counters and the
  // atomic num_entries_ and stays away from the shards.
  misc::VarExporter::ProviderFunc provider = [this](misc::VarExporter::Ptr exporter) {
    exporter->Export("num_delta_records", wal_->GetDeltaCount());
    exporter->Export("total_delta_record_size_bytes", wal_->GetDeltaRecordTotalSizeBytes());
    exporter->Export("num_entries_in_db", num_entries_.load(std::memory_order_relaxed));
  };
  callback_muter_.Wrap(&provider);
  var_exporter_registration_id_ = misc::VarExporter::Register("db", std::move(provider), nullptr);
  CHECK_GE(var_exporter_registration_id_, 0);
}

Db::~Db() {
  // Callbacks are stopped first because they use the members. Then the checkpoint operations go,
  // as they hold a plain pointer to this Db. The exporter entry can be removed last since its
  // provider is muted by then.
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
  active_op_set_.DestroyOps();
  CHECK_GE(var_exporter_registration_id_, 0);
  misc::VarExporter::Unregister(var_exporter_registration_id_);
}

// Returns a copy, because the pointer from FindValue dies when the key is erased or moves to
// another shard. It also sees updates that are not durable yet, unlike LookupCommitted.
std::shared_ptr<const DbValue> Db::Lookup(const std::string& key) const {
  CHECK(recovery_done_);
  const DbValue* value = FindValue(key);
  if (value == nullptr) return nullptr;
  return std::make_shared<const DbValue>(*value);
}

const DbValue* Db::FindValue(const std::string& key) const {
  const Shard& shard = shard_vec_[GetShard(key)];
  auto it = shard.find(key);
  return it == shard.end() ? nullptr : &it->second;
}

// ReorganizeShards must use the same hash, or moved keys would no longer be found. A hash of 6
// gives shard 2 of 4, and shard 0 of 2.
size_t Db::GetShard(const std::string& key) const {
  return std::hash<std::string>()(key) % shard_vec_.size();
}

ZeroCopyBuffer::Ptr Db::Serialize(const TolvaneWALRecord& wal_record) {
  auto zcbuf = std::make_shared<ZeroCopyBuffer>();
  CHECK(wal_record.SerializeToZeroCopyStream( zcbuf->MakeProtoSerializer().get()));
  return zcbuf;
}

// Changes memory right away and calls done once the log has reported success. Null values are not
// allowed. A key that is both updated and deleted ends up with the new value, since ApplyWALRecord
// deletes first.
void Db::Update(const UpdateMap& updated, const DeleteSet& deleted, std::function<void()> done) {
  CHECK(recovery_done_);
  if (VLOG_IS_ON(1)) {
    std::string line = "Updates: ";
    for (const auto& [key, value] : updated) {
      StringPrintf(&line, "%s:%zu, ", key.c_str(), value->ByteSizeLong());
    }
    line += "Deletes: ";
    for (const auto& key : deleted) line += key + ", ";
    VLOG(1) << line;
  }
  TolvaneWALRecord wal_record;
  for (const auto& [key, value] : updated) {
    CHECK(value) << key;
    wal_record.add_updated_keys(key);
    *wal_record.add_updated_values() = *value;
  }
  for (const auto& key : deleted) wal_record.add_deleted_keys(key);
  const int64_t seq = ++next_update_seq_;
  std::vector<std::string> keys;
  // Has to come before ApplyWALRecord, which overwrites the values that RememberCommitted saves.
  for (const auto& key : wal_record.updated_keys()) RememberCommitted(key, seq, &keys);
  for (const auto& key : wal_record.deleted_keys()) RememberCommitted(key, seq, &keys);
  pending_updates_.emplace_back(seq, std::move(keys));
  ApplyWALRecord(wal_record, true);
  std::function<void()> mark_durable = [this, seq] { MarkDurable(seq); };
  callback_muter_.Wrap(&mark_durable);
  // The log's callback holds its own reference to the runner and does not touch this directly; the
  // part that needs the Db is wrapped by the muter.
  PersistToWAL(Serialize(wal_record), [done = std::move(done), cr = cr_,
                                       mark_durable = std::move(mark_durable)] {
    // Queued before the acknowledgement, so whatever the runner does after
    // hearing of it already sees the update as committed.
    cr->Add(mark_durable);
    if (done) done();
  });
}

// The first pending update of a key saves its old value. Later ones just raise last_seq, as the
// value they replace is itself still pending. A null committed means that the key did not exist.
void Db::RememberCommitted(const std::string& key, int64_t seq, std::vector<std::string>* keys) {
  auto [it, inserted] = uncommitted_.try_emplace(key);
  if (inserted) {
    const DbValue* value = FindValue(key);
    if (value != nullptr) it->second.committed = std::make_shared<const DbValue>(*value);
  }
  it->second.last_seq = seq;
  keys->push_back(key);
}

// Settles this update and any earlier ones still waiting. If updates 1 and 2 both change key a,
// MarkDurable(1) keeps the entry because its last_seq is 2, and MarkDurable(2) removes it.
void Db::MarkDurable(int64_t seq) {
  while (!pending_updates_.empty() && pending_updates_.front().first <= seq) {
    for (const auto& key : pending_updates_.front().second) {
      auto it = uncommitted_.find(key);
      if (it != uncommitted_.end() && it->second.last_seq <= seq) uncommitted_.erase(it);
    }
    pending_updates_.pop_front();
  }
}

std::shared_ptr<const DbValue> Db::LookupCommitted(const std::string& key) const {
  auto it = uncommitted_.find(key);
  if (it != uncommitted_.end()) return it->second.committed;
  return Lookup(key);
}

// Settled keys come from the shards and pending ones from uncommitted_, so no key is visited
// twice. A key with a pending delete is still visited with its old value, and one that a pending
// update created is skipped. fn must not change the database, since the loops hold iterators into
// it.
void Db::VisitCommitted(
    const std::function<void(const std::string&, const DbValue&)>& fn) const {
  for (const Shard& shard : shard_vec_) {
    for (const auto& [key, value] : shard) {
      if (uncommitted_.count(key) == 0) fn(key, value);
    }
  }
  for (const auto& [key, entry] : uncommitted_) {
    if (entry.committed) fn(key, *entry.committed);
  }
}

// Kinds without a counter of their own, such as active notification records, count in num_entries_
// alone.
void Db::UpdateNumRecords(const DbValue& value, bool count_up) {
  const int64_t delta = count_up ? 1 : -1;
  if (count_up) {
    num_entries_.fetch_add(1, std::memory_order_relaxed);
  } else {
    num_entries_.fetch_sub(1, std::memory_order_relaxed);
  }
  if (value.has_session_record()) {
    num_session_records_ += delta;
  } else if (value.has_lock_record()) {
    num_lock_records_ += delta;
  } else if (value.has_key_record()) {
    num_key_records_ += delta;
  } else if (value.has_name_space_record()) {
    num_namespace_records_ += delta;
  } else if (value.has_op_clock_bucket_cache_record()) {
    num_opclock_bucket_cache_records_ += delta;
  }
}

// Shared by Update and recovery. Deletes come before updates, and deleting an unknown key is
// logged and skipped, not treated as an error.
void Db::ApplyWALRecord(const TolvaneWALRecord& wal_record, bool check_values) {
  SanityCheckWALRecord(wal_record);
  for (const auto& key : wal_record.deleted_keys()) {
    Shard& shard = shard_vec_[GetShard(key)];
    auto it = shard.find(key);
    if (it == shard.end()) {
      LOG(INFO) << "Trying to delete a non-existent key " << key;
      continue;
    }
    UpdateNumRecords(it->second, false);
    shard.erase(it);
    VLOG(1) << "Deleted " << key;
  }
  if (wal_record.updated_keys_size() > 0) {
    for (int ii = 0; ii < wal_record.updated_keys_size(); ++ii) {
      const std::string& key = wal_record.updated_keys(ii);
      const DbValue& value = wal_record.updated_values(ii);
      VLOG(1) << "Applying " << value.ShortDebugString();
      Shard& shard = shard_vec_[GetShard(key)];
      // shard[key] inserts or overwrites, so growth of the shard is what tells a new key from a
      // replaced one.
      const size_t old_size = shard.size();
      shard[key] = value;
      if (value.has_name_space_record()) {
        for (const auto& constituent : value.name_space_record().registered_constituents()) {
          constituent_namespace_map_[constituent.constituent_id()] =
              value.name_space_record().name_space();
        }
      }
      if (shard.size() > old_size) UpdateNumRecords(value, true);
    }
    // Recovery passes false, and RecoveryDoneCb checks the values once everything has been
    // replayed.
    if (check_values) {
      for (int ii = 0; ii < wal_record.updated_keys_size(); ++ii) {
        SanityCheckDbValue(wal_record.updated_keys(ii), wal_record.updated_values(ii));
      }
    }
  }
  MaybeReorganizeShards();
}

// Doubles or halves the shard count, at most once per applied record, so it stays a power of two.
// With the default of 200, one shard becomes two at 400 entries and two become four at 800; four
// go back to two below 400. The gap between the limits keeps a count near one of them from causing
// repeated moves. Shrinking stops at 2 shards.
void Db::MaybeReorganizeShards() {
  const uint64_t n = num_entries_.load(std::memory_order_relaxed);
  const uint64_t d = static_cast<uint64_t>(static_cast<int64_t>(FLAGS_desired_shard_elements));
  const uint64_t s = shard_vec_.size();
  if (n < (d / 2) * s && s > 2) {
    ReorganizeShards(-static_cast<int32_t>(s / 2));
    LOG(INFO) << "Shrank the shard_vec_. num_elements : " << n
              << " shard_vec_.size() : " << shard_vec_.size();
  } else if (n >= (2 * d) * s) {
    ReorganizeShards(static_cast<int32_t>(s));
    LOG(INFO) << "Grew the shard_vec_. num_elements : " << n
              << " shard_vec_.size() : " << shard_vec_.size();
  }
}

// Rehashes in place. When the count doubles, a key stays or moves to a new shard behind those
// visited: from 2 to 4 shards, hash 6 moves from 0 to 2. When it halves, the upper shards empty
// into the lower ones: hash 6 goes back from 2 to 0.
void Db::ReorganizeShards(int32_t num_shards_to_add) {
  CHECK_NE(num_shards_to_add, 0);
  shards_reorganized_ = true;
  const size_t old_count = shard_vec_.size();
  size_t shards_to_visit;
  size_t modulus;
  if (num_shards_to_add > 0) {
    shard_vec_.resize(old_count + num_shards_to_add);
    if (old_count == 0) return;
    shards_to_visit = old_count;
    modulus = shard_vec_.size();
  } else {
    const size_t remove = static_cast<size_t>(-static_cast<int64_t>(num_shards_to_add));
    CHECK_LT(remove, old_count);
    shards_to_visit = old_count;
    modulus = old_count - remove;
  }
  std::hash<std::string> hasher;
  std::vector<std::string> moved;
  for (size_t ii = 0; ii < shards_to_visit; ++ii) {
    Shard& shard = shard_vec_[ii];
    moved.clear();
    for (auto& [key, value] : shard) {
      const size_t target = hasher(key) % modulus;
      if (target == ii) continue;
      shard_vec_[target][key] = value;
      moved.push_back(key);
    }
    // Erased after the loop, because erasing the current element would invalidate the iterator in
    // use.
    for (const auto& key : moved) shard.erase(key);
  }
  // The upper shards can be cut off only now that their keys have moved down.
  if (num_shards_to_add < 0) shard_vec_.resize(modulus);
}

// --- Persistence ------------------------------------------------------------

void Db::PersistToWAL(ZeroCopyBuffer::PtrConst zcbuf, std::function<void()> done) {
  wal_->AddDeltaRecord(
      std::move(zcbuf),
      [done = std::move(done)](WriteAheadLog::Error error) {
        // A failed write stops the process, since memory already holds a change that the log does
        // not.
        CHECK(error == WriteAheadLog::Error::kNoError);
        if (done) done();
      },
      true);
  const int64_t total_bytes = wal_->GetDeltaRecordTotalSizeBytes();
  const int64_t count = wal_->GetDeltaCount();
  // A limit has to be passed, not just met: with the default, a count of 5000 starts nothing and
  // 5001 does.
  const bool size_exceeded = total_bytes > FLAGS_delta_record_size_threshold_bytes;
  const bool count_exceeded = count > static_cast<int64_t>(FLAGS_delta_record_count_threshold);
  if (!size_exceeded && !count_exceeded) return;
  // A runner that queues the new operation instead of starting it inline
  // leaves the log unmarked until its first step; a second operation started
  // meanwhile would find the log's checkpoint taken and stop the process.
  if (wal_->CheckpointInProgress() || checkpoint_op_starting_) {
    LOG(INFO) << "Checkpoint already running.";
    return;
  }
  if (size_exceeded) {
    LOG(INFO) << "Checkpointing as delta record size threshold exceeded." << total_bytes;
  }
  if (count_exceeded) {
    LOG(INFO) << "Checkpointing as delta record count threshold exceeded." << count;
  }
  auto op = std::make_shared<CheckpointOp>(op_context_, this);
  // Set before Start, because Start may run the first step inline and that step clears the flag.
  // Setting it afterwards would leave it on and block later checkpoints.
  checkpoint_op_starting_ = true;
  op->Start(nullptr, true, nullptr);
}

// Checkpoint and delta records share one format, so both are applied the same way, in the order in
// which they arrive.
void Db::RecoveryCallback(ZeroCopyBuffer::PtrConst zcbuf, bool /* is_checkpoint */) {
  TolvaneWALRecord wal_record;
  CHECK(wal_record.ParseFromZeroCopyStream(zcbuf->MakeProtoParser().get()));
  ApplyWALRecord(wal_record, false);
}

void Db::RecoveryDoneCb(WriteAheadLog::Error error, const RecoveryDoneCallback& recovery_done) {
  CHECK(error == WriteAheadLog::Error::kNoError);
  // Set before recovery_done runs, so that callback can already use Lookup and Update.
  recovery_done_ = true;
  std::unordered_map<int64_t, int32_t> notification_ref_count_map;
  // Points straight into the shards, which works as long as nothing changes them before the checks
  // below are through.
  std::vector<const ActiveNotificationRecord*> active_notification_record_vec;
  std::vector<SessionRecord> sessions;
  for (const Shard& shard : shard_vec_) {
    for (const auto& [key, value] : shard) {
      SanityCheckDbValue(key, value);
      if (value.has_session_record()) {
        const SessionRecord& session = value.session_record();
        sessions.push_back(session);
        if (session.unacked_queued_notification_vec_size() > 0) {
          VLOG(1) << "Adding ref count from Session: " << session.ShortDebugString();
          for (const auto& queued : session.unacked_queued_notification_vec()) {
            ++notification_ref_count_map[queued.active_notification_record_id()];
          }
        }
      } else if (value.has_active_notification_record()) {
        VLOG(1) << "Adding ActiveNotificationRecord: "
                << value.active_notification_record().ShortDebugString();
        active_notification_record_vec.push_back(&value.active_notification_record());
      }
    }
  }
  VLOG(1) << " Num map entries = " << notification_ref_count_map.size()
          << ", Num active notification records = " << active_notification_record_vec.size();
  // Session queues and notification records must agree. If two sessions have notification 7
  // queued, its record must carry a ref_count of 2. The size comparison afterwards covers the
  // other direction, a queued id that has no record.
  for (const ActiveNotificationRecord* record : active_notification_record_vec) {
    auto iter = notification_ref_count_map.find(record->id());
    CHECK(iter != notification_ref_count_map.end()) << record->ShortDebugString();
    CHECK(iter->second == record->ref_count()) << record->ShortDebugString();
  }
  CHECK(notification_ref_count_map.size() == active_notification_record_vec.size());
  if (recovery_done) recovery_done(std::move(sessions));
}

}  // namespace velantra::tolvane::server
