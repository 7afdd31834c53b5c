// The master's history of the cluster's op clock vector, in time buckets, so
// that a client can ask for the vector as it stood some time ago. Bucket k
// spans min_duration × 2^k seconds, accepts a snapshot at most every half
// span and keeps the 3 newest; every bucket is also stored in the database
// ("OpClocksCache:" + span), so the history survives a change of master.
//
// No lock of its own: used only under the server's global lock.
#pragma once

#include <gflags/gflags_declare.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <queue>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/repeated_field.h>

#include "util/base/op_clock.pb.h"

DECLARE_bool(tolvane_server_disable_opclock_caching);
DECLARE_int32(tolvane_server_num_opclock_cache_buckets_supported);
DECLARE_int64(tolvane_server_opclock_cache_bucket_min_duration_secs);

namespace velantra::tolvane::server {

class DbWrapper;

class OpClockCacheBucket {
 public:
  using SnapshotPtr = std::shared_ptr<const OpClockVectorSnapshot>;

  // Loads the stored snapshots; those dated more than 10 s after now_msecs
  // (another node's clock ran ahead) are dropped.
  OpClockCacheBucket(int64_t duration_secs, const OpClockVectorCacheBucket& stored,
                     int64_t now_msecs);

  // Takes the snapshot when the bucket is due at its time.
  bool CheckAndFillCache(const SnapshotPtr& opclock_snapshot);
  // The newest snapshot dated strictly before timestamp_msecs, or null.
  SnapshotPtr GetOpClockVectorCacheOlderThan(int64_t timestamp_msecs) const;
  void Serialize(OpClockVectorCacheBucket* out) const;

  int64_t duration_secs() const { return duration_secs_; }
  int64_t next_fill_time_msecs() const { return next_fill_time_msecs_; }
  bool dirty() const { return dirty_; }
  void clear_dirty() { dirty_ = false; }
  size_t num_snapshots() const { return snapshots_.size(); }

 private:
  const int64_t duration_secs_;
  std::deque<SnapshotPtr> snapshots_;  // oldest first
  int64_t next_fill_time_msecs_ = 0;
  bool dirty_ = false;
};

class OpClockCache {
 public:
  using SnapshotPtr = OpClockCacheBucket::SnapshotPtr;
  using OpClockList = google::protobuf::RepeatedPtrField<OpClock>;

  static constexpr int64_t kMaxSnapshotsPerBucket = 3;
  // Stored snapshots further ahead of the loading master's clock are dropped.
  static constexpr int64_t kMaxClockSkewMsecs = 10000;

  // now_usecs: the wall clock buckets are loaded against.
  explicit OpClockCache(std::function<int64_t()> now_usecs);

  // Builds the buckets the settings ask for, each from its stored record
  // when the view has one (read only).
  void InitializeCacheBuckets(const std::shared_ptr<DbWrapper>& db_wrapper);
  // Builds the buckets from stored records in hand.
  void InitializeCacheBuckets(
      const std::vector<std::pair<int64_t, OpClockVectorCacheBucket>>& buckets);

  // False when the setting turns caching off or the data format has not
  // enabled it.
  static bool IsOpclockCachingEnabled(const std::shared_ptr<DbWrapper>& db_wrapper);

  // Offers a snapshot of op_clocks dated timestamp_msecs to the buckets that
  // are due; true when one took it. Builds nothing when none is due.
  bool FillCache(const OpClockList& op_clocks, int64_t timestamp_msecs);
  // Writes every dirty bucket into the batch.
  void FlushCache(const std::shared_ptr<DbWrapper>& db_wrapper);

  // The newest snapshot of any bucket dated strictly before timestamp_msecs.
  SnapshotPtr GetOpClockVectorCacheOlderThan(int64_t timestamp_msecs) const;
  std::vector<int64_t> GetListOfDirtyBuckets() const;
  // Clears out; fills it from the bucket of that span, if any, and clears
  // the bucket's dirty flag.
  void SerializeCacheBucketAndClearDirty(int64_t duration_secs,
                                         OpClockVectorCacheBucket* out) const;

  size_t num_buckets() const { return cache_buckets_.size(); }

 private:
  void AddBucket(int64_t duration_secs, const OpClockVectorCacheBucket& stored);

  const std::function<int64_t()> now_usecs_;
  std::unordered_map<int64_t, std::shared_ptr<OpClockCacheBucket>> cache_buckets_;
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> next_fill_times_;
};

}  // namespace velantra::tolvane::server
