// A key-value map over int64 keys whose content survives restarts.
//
// The table lives in memory, split into shards. Every update and erase is
// applied under an exclusive per-key lock, written to the map's own
// write-ahead log as one delta record and acknowledged once that record is
// durable. When enough deltas pile up, the whole table is written again as
// checkpoint records, one shard per step on the event driver. Construction
// replays the log into the table and blocks until it is done; any error of
// the replay ends the process, so a partial table never serves.
//
// Record: 4-byte big-endian length H of a DurableShardedHashMapLogRecordHeader,
// the header, then the key bytes and value bytes (or the keys of a
// multi-erase, in the order of the header's lengths).
#pragma once

#include <glog/logging.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/misc/base_op.h"
#include "open_util/storage/write_ahead_log.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "open_util/thread/id_set_locker.h"
#include "open_util/thread/spin_lock.h"
#include "open_util/thread/trigger.h"
#include "util/storage/durable_sharded_hash_map.pb.h"

namespace velantra {

// The in-memory table. It has no lock of its own: the owner guards it.
// Shards are shared with checkpoint snapshots and copied before their first
// change while a snapshot still holds them, so a snapshot never changes.
template <typename K, typename V>
class ShardedHashMap {
 public:
  using Shard = std::unordered_map<K, V>;
  using ShardPtr = std::shared_ptr<Shard>;
  using Snapshot = std::vector<std::shared_ptr<const Shard>>;

  // A cursor over one shard, or over one looked-up entry of it.
  class ShardIterator {
   public:
    ShardIterator(const ShardedHashMap* table, int64_t shard_index)
        : shard_(table->shard_vec_[shard_index]), it_(shard_->begin()) {}
    ShardIterator(ShardPtr shard, typename Shard::iterator it)
        : shard_(std::move(shard)), it_(it) {}

    bool Valid() const { return it_ != shard_->end(); }
    bool AtBegin() const { return it_ == shard_->begin(); }
    void Next() { ++it_; }
    const K& key() const { return it_->first; }
    const V& value() const { return it_->second; }
    // Only through a cursor of Lookup(key, true), under the exclusive lock.
    V& mutable_value() { return it_->second; }

   private:
    ShardPtr shard_;
    typename Shard::iterator it_;
  };

  explicit ShardedHashMap(int64_t entries_per_shard, bool allow_shrink = true)
      : entries_per_shard_(entries_per_shard), allow_shrink_(allow_shrink) {
    CHECK_GT(entries_per_shard_, 0);
    shard_vec_.push_back(std::make_shared<Shard>());
  }

  int64_t num_shards() const { return static_cast<int64_t>(shard_vec_.size()); }
  int64_t shard_size(int64_t shard) const { return shard_vec_[shard]->size(); }
  int64_t num_entries() const { return num_entries_; }

  int64_t ShardIndex(const K& key) const {
    return static_cast<int64_t>(static_cast<uint64_t>(key) % shard_vec_.size());
  }

  // A cursor on key's entry; with create an absent key is inserted with a
  // default value (and the table may resize).
  std::shared_ptr<ShardIterator> Lookup(const K& key, bool create) {
    const int64_t index = ShardIndex(key);
    if (!create) {
      const ShardPtr& shard = shard_vec_[index];
      return std::make_shared<ShardIterator>(shard, shard->find(key));
    }
    Shard* shard = MutableShard(index);
    auto it = shard->find(key);
    if (it == shard->end()) {
      shard->emplace(key, V());
      ++num_entries_;
      // After a resize the cursor must point into the new shards.
      if (MaybeResize()) return Lookup(key, false);
      it = shard->find(key);
    }
    return std::make_shared<ShardIterator>(shard_vec_[index], it);
  }

  // True when the key was present.
  bool Remove(const K& key) {
    Shard* shard = MutableShard(ShardIndex(key));
    if (shard->erase(key) == 0) return false;
    --num_entries_;
    MaybeResize();
    return true;
  }

  // True when the shard count changed.
  bool MaybeResize() {
    const int64_t n = num_entries_;
    const int64_t s = num_shards();
    const double a = static_cast<double>(n) / s;
    const double t = static_cast<double>(entries_per_shard_);
    if (2 * a > t && 2 * t > a) return false;
    const int64_t c = std::max<int64_t>(1, n / entries_per_shard_);
    if (c == s) return false;
    if (c < s && !allow_shrink_) return false;
    std::vector<ShardPtr> next;
    next.reserve(c);
    for (int64_t i = 0; i < c; ++i) next.push_back(std::make_shared<Shard>());
    for (ShardPtr& old : shard_vec_) {
      const bool owned = old.use_count() == 1;
      for (auto& [k, v] : *old) {
        Shard& dst = *next[static_cast<uint64_t>(k) % c];
        if (owned) {
          dst.emplace(k, std::move(v));
        } else {
          dst.emplace(k, v);
        }
      }
    }
    shard_vec_ = std::move(next);
    return true;
  }

  // The shards as they stand; later changes do not reach it. Needs only
  // the shared lock.
  Snapshot TakeSnapshot() const { return Snapshot(shard_vec_.begin(), shard_vec_.end()); }

 private:
  Shard* MutableShard(int64_t index) {
    ShardPtr& shard = shard_vec_[index];
    if (shard.use_count() > 1) shard = std::make_shared<Shard>(*shard);
    return shard.get();
  }

  const int64_t entries_per_shard_;
  const bool allow_shrink_;
  std::vector<ShardPtr> shard_vec_;
  int64_t num_entries_ = 0;
};

namespace storage {

// One parsed map record; keys and value share the record's bytes.
struct DurableShardedHashMapRecord {
  DurableShardedHashMapLogRecordHeader::RecordType type =
      DurableShardedHashMapLogRecordHeader::kUpdateKey;
  ZeroCopyBuffer::PtrConst key;
  ZeroCopyBuffer::PtrConst value;
  std::vector<ZeroCopyBuffer::PtrConst> multi_erase_keys;
};

// Parses a map record. Returns the empty string on success, else the check
// that failed ("record->size() > 4", ...); the map ends the process with it.
std::string ParseDurableShardedHashMapLogRecord(const ZeroCopyBuffer::PtrConst& record,
                                                DurableShardedHashMapRecord* out);

// The length block and header followed by the payload buffers, by reference.
ZeroCopyBuffer::Ptr MakeDurableShardedHashMapLogRecord(
    const DurableShardedHashMapLogRecordHeader& hdr,
    const std::vector<ZeroCopyBuffer::PtrConst>& payload);

// Creates the directory and any missing parents for a map's log, syncing
// each new directory's parent so a crash cannot drop it. False (with a log
// line) on failure.
bool MakeDurableMapDirectory(const std::string& path);

// Key hooks for int64 keys: the 8 bytes in little-endian order.
ZeroCopyBuffer::Ptr DurableMapInt64Serializer(const int64_t& key);
int64_t DurableMapInt64DeSerializer(const ZeroCopyBuffer::PtrConst& buf);

template <typename K, typename V>
class DurableShardedHashMap {
 public:
  using Table = ShardedHashMap<K, V>;
  using KeySerializer = std::function<ZeroCopyBuffer::Ptr(const K&)>;
  using KeyDeSerializer = std::function<K(const ZeroCopyBuffer::PtrConst&)>;
  using ValueSerializer = std::function<ZeroCopyBuffer::PtrConst(const V&)>;
  using ValueDeSerializer = std::function<V(const ZeroCopyBuffer::PtrConst&)>;
  using Header = DurableShardedHashMapLogRecordHeader;

  // Checkpoints start once more than this many deltas piled up.
  static constexpr int64_t kMinDeltasForCheckpoint = 100;

  // Blocks until the table holds the log's content (or, with start_empty,
  // until the log holds an empty checkpoint).
  DurableShardedHashMap(std::shared_ptr<thread::ClosureRunner> ed,
                        std::shared_ptr<WriteAheadLog> wal, bool start_empty,
                        KeySerializer key_serializer, KeyDeSerializer key_deserializer,
                        ValueSerializer value_serializer,
                        ValueDeSerializer value_deserializer, int64_t entries_per_shard)
      : ed_(std::move(ed)),
        wal_(std::move(wal)),
        key_locker_(std::make_shared<thread::IDSetLocker<K>>(
            ed_, 10, [] { return ApproxMonotonicTime::NowUsecs(); })),
        key_serializer_(std::move(key_serializer)),
        key_deserializer_(std::move(key_deserializer)),
        value_serializer_(std::move(value_serializer)),
        value_deserializer_(std::move(value_deserializer)),
        sharded_hash_map_(std::make_shared<Table>(entries_per_shard)) {
    CHECK(ed_);
    CHECK(wal_);
    thread::Trigger trigger;
    if (start_empty) {
      wal_->StartCheckpoint(false, nullptr);
      wal_->FinalizeCheckpoint(
          [&trigger](WriteAheadLog::Error err) {
            CHECK(err == WriteAheadLog::Error::kNoError)
                << WriteAheadLog::ErrorToString(err);
            trigger.Invoke();
          },
          true);
      trigger.Wait();
    } else {
      // Every replay error is fatal: a table that misses part of the log
      // (a promise, an accepted value) must never serve.
      WriteAheadLog::Error result = WriteAheadLog::kNoError;
      bool ended = false;
      wal_->InitiateRecovery(
          [this](ZeroCopyBuffer::PtrConst record, bool is_checkpoint) {
            RecoveryCallback(record, is_checkpoint);
          },
          [&](WriteAheadLog::Error err) {
            result = err;
            ended = true;
            trigger.Invoke();
          });
      trigger.Wait();
      CHECK(ended);
      CHECK(result == WriteAheadLog::kNoError)
          << "Replay of the durable map's log failed: " << WriteAheadLog::ErrorToString(result)
          << "; refusing to serve a partial table";
    }
    auto ctx = std::make_shared<misc::BaseOp::Context>();
    ctx->active_op_set_mutator = active_op_set_.FetchMutator();
    ctx->op_name_prefix = "DurableShardedHashMap";
    op_context_ = std::move(ctx);
  }

  ~DurableShardedHashMap() {
    muter_.MuteCallbacks();
    muter_.WaitForCompletion(__FILE__, __LINE__);
    active_op_set_.DestroyOps();
  }

  DurableShardedHashMap(const DurableShardedHashMap&) = delete;
  DurableShardedHashMap& operator=(const DurableShardedHashMap&) = delete;

  // Sets key to value; done runs once the change is durable, on the log's
  // completion thread.
  void Update(K key, V value, std::function<void()> done) {
    auto op = std::make_shared<UpdateOp>(op_context_, this, std::move(key), std::move(value));
    op->Start(std::move(done));
  }

  // found = false and a default value for an absent key; cb runs on ed.
  void Lookup(K key, std::function<void(bool, V)> cb) {
    auto op = std::make_shared<LookupOp>(op_context_, this, std::move(key), std::move(cb));
    op->Start(nullptr);
  }

  // Removes the keys (absent ones are skipped); done runs once the record
  // is durable.
  void Erase(std::vector<K> key_vec, std::function<void()> done) {
    CHECK(!key_vec.empty());
    auto op = std::make_shared<EraseOp>(op_context_, this, std::move(key_vec));
    op->Start(std::move(done));
  }

  // The table with its lock held shared: nothing changes it while the
  // caller keeps the first member.
  std::pair<std::shared_ptr<thread::ScopedSpinLocker>, std::shared_ptr<Table>>
  LockedShardedHashMap() {
    return {std::make_shared<thread::ScopedSpinLocker>(&sharded_hash_map_locker_, false),
            sharded_hash_map_};
  }

  ZeroCopyBuffer::Ptr MakeUpdateLogRecord(const K& key, const V& value) const {
    Header hdr;
    hdr.set_record_type(Header::kUpdateKey);
    ZeroCopyBuffer::PtrConst k = key_serializer_(key);
    ZeroCopyBuffer::PtrConst v = value_serializer_(value);
    hdr.set_key_size(k ? k->size() : 0);
    hdr.set_value_size(v ? v->size() : 0);
    return MakeDurableShardedHashMapLogRecord(hdr, {k, v});
  }

  ZeroCopyBuffer::Ptr MakeEraseLogRecord(const K& key) const {
    Header hdr;
    hdr.set_record_type(Header::kEraseKey);
    ZeroCopyBuffer::PtrConst k = key_serializer_(key);
    hdr.set_key_size(k ? k->size() : 0);
    return MakeDurableShardedHashMapLogRecord(hdr, {k});
  }

  ZeroCopyBuffer::Ptr MakeMultiEraseLogRecord(const std::vector<K>& keys) const {
    Header hdr;
    hdr.set_record_type(Header::kMultiEraseKey);
    std::vector<ZeroCopyBuffer::PtrConst> payload;
    for (const K& key : keys) {
      ZeroCopyBuffer::PtrConst k = key_serializer_(key);
      hdr.add_multi_erase_key_length(k ? k->size() : 0);
      payload.push_back(std::move(k));
    }
    return MakeDurableShardedHashMapLogRecord(hdr, payload);
  }

  // Starts a checkpoint now unless one runs; true when it started. The
  // call's duration is the pause changes see (the snapshot is taken under
  // the table lock).
  bool StartCheckpoint() {
    thread::ScopedSpinLocker sl(&sharded_hash_map_locker_, false);
    if (num_active_checkpoints_.load() != 0) return false;
    const int64_t before = num_active_checkpoints_started_.load();
    StartCheckpointLocked();
    return num_active_checkpoints_started_.load() != before;
  }

  // Checkpoints finalized by this map since construction.
  int64_t num_checkpoints_finalized() const { return num_checkpoints_finalized_.load(); }
  int32_t num_active_checkpoints() const { return num_active_checkpoints_.load(); }

 private:
  class MapOp : public misc::BaseOp {
   public:
    MapOp(std::shared_ptr<const Context> ctx, DurableShardedHashMap* map)
        : BaseOp(std::move(ctx)), map_(map) {}
    ~MapOp() override {
      muter_.MuteCallbacks();
      muter_.WaitForCompletion(__FILE__, __LINE__);
    }

   protected:
    void AcquireKeys(std::vector<K> shared, std::vector<K> exclusive,
                     std::function<void()> cb) {
      muter_.Wrap(&cb);
      map_->key_locker_->Acquire(std::move(shared), std::move(exclusive), std::move(cb),
                                 false, thread::IDSetLocker<K>::kEquivalenceClass0, nullptr);
    }
    std::function<void()> Wrapped(std::function<void()> cb) {
      muter_.Wrap(&cb);
      return cb;
    }

    DurableShardedHashMap* const map_;
  };

  class UpdateOp : public MapOp {
   public:
    UpdateOp(std::shared_ptr<const misc::BaseOp::Context> ctx, DurableShardedHashMap* map,
             K key, V value)
        : MapOp(std::move(ctx), map), key_(std::move(key)), value_(std::move(value)) {}

   protected:
    void StartImpl() override { this->AcquireKeys({}, {key_}, [this] { LockAcquiredCb(); }); }

   private:
    void LockAcquiredCb() {
      this->map_->ApplyUpdate(key_, value_);
      this->map_->LogRecord(this->map_->MakeUpdateLogRecord(key_, value_),
                            this->Wrapped([this] { RecordLoggedCb(); }));
    }
    void RecordLoggedCb() {
      this->map_->key_locker_->Release(key_, thread::IDSetLocker<K>::kEquivalenceClass0);
      this->Finish();
    }

    const K key_;
    const V value_;
  };

  class LookupOp : public MapOp {
   public:
    LookupOp(std::shared_ptr<const misc::BaseOp::Context> ctx, DurableShardedHashMap* map,
             K key, std::function<void(bool, V)> cb)
        : MapOp(std::move(ctx), map), key_(std::move(key)), cb_(std::move(cb)) {}

   protected:
    void StartImpl() override { this->AcquireKeys({key_}, {}, [this] { LockAcquiredCb(); }); }

   private:
    void LockAcquiredCb() {
      bool found = false;
      V value{};
      {
        thread::ScopedSpinLocker sl(&this->map_->sharded_hash_map_locker_, false);
        auto cursor = this->map_->sharded_hash_map_->Lookup(key_, false);
        if (cursor->Valid()) {
          found = true;
          value = cursor->value();
        }
      }
      this->map_->key_locker_->Release(key_, thread::IDSetLocker<K>::kEquivalenceClass0);
      if (cb_) {
        this->post_finish_cbs_.push_back(
            [cb = std::move(cb_), found, value = std::move(value)]() mutable {
              cb(found, std::move(value));
            });
      }
      this->Finish();
    }

    const K key_;
    std::function<void(bool, V)> cb_;
  };

  class EraseOp : public MapOp {
   public:
    EraseOp(std::shared_ptr<const misc::BaseOp::Context> ctx, DurableShardedHashMap* map,
            std::vector<K> keys)
        : MapOp(std::move(ctx), map), keys_(std::move(keys)) {}

   protected:
    void StartImpl() override {
      this->post_finish_cbs_.push_back([locker = this->map_->key_locker_, keys = keys_] {
        locker->Release(keys, thread::IDSetLocker<K>::kEquivalenceClass0);
      });
      this->AcquireKeys({}, keys_, [this] { LockAcquiredCb(); });
    }

   private:
    void LockAcquiredCb() {
      this->map_->ApplyErase(keys_);
      auto record = keys_.size() == 1 ? this->map_->MakeEraseLogRecord(keys_[0])
                                      : this->map_->MakeMultiEraseLogRecord(keys_);
      this->map_->LogRecord(std::move(record), this->Wrapped([this] { this->Finish(); }));
    }

    const std::vector<K> keys_;
  };

  void ApplyUpdate(const K& key, V value) {
    thread::ScopedSpinLocker sl(&sharded_hash_map_locker_, true);
    auto cursor = sharded_hash_map_->Lookup(key, true);
    cursor->mutable_value() = std::move(value);
  }

  void ApplyErase(const std::vector<K>& keys) {
    thread::ScopedSpinLocker sl(&sharded_hash_map_locker_, true);
    for (const K& key : keys) sharded_hash_map_->Remove(key);
  }

  void LogRecord(ZeroCopyBuffer::PtrConst record, std::function<void()> cb) {
    wal_->AddDeltaRecord(
        std::move(record),
        [cb = std::move(cb)](WriteAheadLog::Error err) {
          CHECK(err == WriteAheadLog::Error::kNoError) << WriteAheadLog::ErrorToString(err);
          cb();
        },
        true);
    thread::ScopedSpinLocker sl(&sharded_hash_map_locker_, false);
    const int64_t deltas = wal_->GetDeltaCount();
    if (deltas > kMinDeltasForCheckpoint && deltas > sharded_hash_map_->num_entries() / 2 &&
        num_active_checkpoints_.load() == 0) {
      StartCheckpointLocked();
    }
  }

  // Called with the table lock held shared. The checkpoint writes a
  // snapshot of the shards taken here, atomically with the log's start of
  // the checkpoint, so a resize meanwhile neither restarts it nor loses
  // entries: every later change is a delta of the new episode.
  void StartCheckpointLocked() {
    CHECK(sharded_hash_map_locker_.IsAcquired());
    if (!wal_->StartCheckpoint(true, nullptr)) {
      LOG(INFO) << std::this_thread::get_id() << " Didn't start competing StartCheckpoint(). ";
      return;
    }
    CHECK_EQ(++num_active_checkpoints_, 1);
    ++num_active_checkpoints_started_;
    auto snapshot =
        std::make_shared<typename Table::Snapshot>(sharded_hash_map_->TakeSnapshot());
    checkpoint_num_shards_.store(static_cast<int64_t>(snapshot->size()));
    CheckPointShard(std::move(snapshot), 0);
  }

  void CheckPointShard(std::shared_ptr<typename Table::Snapshot> snapshot, int64_t shard) {
    const int64_t num_shards = static_cast<int64_t>(snapshot->size());
    if (shard == num_shards) {
      CHECK_EQ(--num_active_checkpoints_, 0);
      std::function<void(WriteAheadLog::Error)> done = [this](WriteAheadLog::Error err) {
        CHECK(err == WriteAheadLog::Error::kNoError)
            << "Finalizing checkpoint failed: " << WriteAheadLog::ErrorToString(err);
        ++num_checkpoints_finalized_;
      };
      muter_.Wrap(&done);
      wal_->FinalizeCheckpoint(std::move(done), true);
      return;
    }
    std::function<void()> next = [this, snapshot, shard] {
      CheckPointShard(snapshot, shard + 1);
    };
    muter_.Wrap(&next);
    ed_->Wrap(&next, false, true, true);
    // The records hold their own bytes; the shard can go with the snapshot.
    std::shared_ptr<const typename Table::Shard> entries = std::move((*snapshot)[shard]);
    if (entries->empty()) {
      LOG(INFO) << "No data found while checkpointing shard " << shard;
      next();
      return;
    }
    int64_t num_records_processed = 0;
    const int64_t shard_size = entries->size();
    for (const auto& [key, value] : *entries) {
      ++num_records_processed;
      WriteAheadLog::ErrorCallback done;
      if (num_records_processed == shard_size) {
        done = [next = std::move(next)](WriteAheadLog::Error err) {
          CHECK(err == WriteAheadLog::Error::kNoError)
              << "Writing checkpoint " << " record failed: " << static_cast<int>(err);
          CHECK(next);
          next();
        };
        next = nullptr;
      }
      wal_->AddCheckpointRecord(MakeUpdateLogRecord(key, value), std::move(done), -1);
    }
    CHECK(!next);
    CHECK_EQ(num_records_processed, shard_size);
  }

  void RecoveryCallback(const ZeroCopyBuffer::PtrConst& record, bool /*is_checkpoint*/) {
    DurableShardedHashMapRecord parsed;
    const std::string failed = ParseDurableShardedHashMapLogRecord(record, &parsed);
    CHECK(failed.empty()) << "Check failed: " << failed;
    switch (parsed.type) {
      case Header::kUpdateKey:
        ApplyUpdate(key_deserializer_(parsed.key), value_deserializer_(parsed.value));
        break;
      case Header::kEraseKey:
        ApplyErase({key_deserializer_(parsed.key)});
        break;
      case Header::kMultiEraseKey:
        for (const auto& k : parsed.multi_erase_keys) ApplyErase({key_deserializer_(k)});
        break;
    }
  }

  thread::CallbackMuter muter_;
  const std::shared_ptr<thread::ClosureRunner> ed_;
  const std::shared_ptr<WriteAheadLog> wal_;
  const std::shared_ptr<thread::IDSetLocker<K>> key_locker_;
  const KeySerializer key_serializer_;
  const KeyDeSerializer key_deserializer_;
  const ValueSerializer value_serializer_;
  const ValueDeSerializer value_deserializer_;
  std::atomic<int32_t> num_active_checkpoints_{0};
  std::atomic<int64_t> num_checkpoints_finalized_{0};
  std::atomic<int64_t> num_active_checkpoints_started_{0};
  const std::shared_ptr<Table> sharded_hash_map_;
  thread::SpinLock sharded_hash_map_locker_;
  // Shards of the running (or last) checkpoint's snapshot.
  std::atomic<int64_t> checkpoint_num_shards_{0};
  misc::BaseOp::ActiveOpSet active_op_set_;
  std::shared_ptr<const misc::BaseOp::Context> op_context_;
};

}  // namespace storage
}  // namespace velantra
