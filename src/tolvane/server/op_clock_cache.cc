/*
 * Keeps recent op clock vectors in buckets of doubling span and finds the newest one older than a
 * given time. Loading builds each bucket from its stored record. FillCache then offers one shared
 * snapshot to the buckets and tracks their due times in a min-heap, so a call with nothing due
 * ends after one comparison. A bucket that takes a snapshot turns dirty, and FlushCache writes the
 * dirty ones into the database batch and clears their flags. Buckets must be loaded before the
 * first fill, which only reaches buckets that exist.
 */
#include "tolvane/server/op_clock_cache.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <limits>

#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/task_host.h"

DEFINE_bool(tolvane_server_disable_opclock_caching, false,
            "Turns op clock caching off whatever the data format says.");
DEFINE_int32(tolvane_server_num_opclock_cache_buckets_supported, 12,
             "Number of op clock cache buckets; each bucket adds one database key.");
// With both defaults the twelfth bucket spans 900 × 2^11 = 1,843,200 seconds, about 21 days.
DEFINE_int64(tolvane_server_opclock_cache_bucket_min_duration_secs, 900,
             "Span of the smallest op clock cache bucket; every further bucket spans twice the "
             "previous one.");

namespace velantra::tolvane::server {

namespace {

// A span whose due times (a millisecond time plus half the span in
// milliseconds) stay far inside int64 for any wall-clock time.
constexpr int64_t kMaxBucketDurationSecs = std::numeric_limits<int64_t>::max() / 1000 / 4;

}  // namespace

// --- OpClockCacheBucket

OpClockCacheBucket::OpClockCacheBucket(int64_t duration_secs,
                                       const OpClockVectorCacheBucket& stored, int64_t now_msecs)
    : duration_secs_(duration_secs) {
  for (const auto& snapshot : stored.opclock_vector_list()) {
    // A snapshot dated far ahead would also move the due time below into the future and keep the
    // bucket from filling until then.
    if (snapshot.timestamp_msecs() > now_msecs + OpClockCache::kMaxClockSkewMsecs) {
      LOG(ERROR) << "Detected ntp sync issues across two tolvane nodes.";
      continue;
    }
    snapshots_.push_back(std::make_shared<const OpClockVectorSnapshot>(snapshot));
  }
  if (!snapshots_.empty()) {
    // Half the span in milliseconds: 900 s gives 900 × 500 = 450,000 ms after the last loaded
    // snapshot. A bucket that loaded nothing keeps 0 and is due at once.
    next_fill_time_msecs_ = snapshots_.back()->timestamp_msecs() + duration_secs_ * 500;
  }
}

bool OpClockCacheBucket::CheckAndFillCache(const SnapshotPtr& opclock_snapshot) {
  CHECK(opclock_snapshot);
  // A snapshot dated exactly at the due time is taken. The due time lies after the last snapshot,
  // so appending keeps the deque in time order.
  if (next_fill_time_msecs_ > opclock_snapshot->timestamp_msecs()) return false;
  snapshots_.push_back(opclock_snapshot);
  next_fill_time_msecs_ = opclock_snapshot->timestamp_msecs() + duration_secs_ * 500;
  while (static_cast<int64_t>(snapshots_.size()) > OpClockCache::kMaxSnapshotsPerBucket) {
    snapshots_.pop_front();
  }
  dirty_ = true;
  return true;
}

OpClockCacheBucket::SnapshotPtr OpClockCacheBucket::GetOpClockVectorCacheOlderThan(
    int64_t timestamp_msecs) const {
  CHECK_GE(timestamp_msecs, 0);
  SnapshotPtr result;
  for (const auto& snapshot : snapshots_) {
    // Relies on the oldest-first order: the first snapshot that is too new ends the search, and
    // result holds the one before it.
    if (snapshot->timestamp_msecs() >= timestamp_msecs) break;
    result = snapshot;
  }
  return result;
}

void OpClockCacheBucket::Serialize(OpClockVectorCacheBucket* out) const {
  CHECK(out);
  out->Clear();
  out->set_duration_secs(duration_secs_);
  for (const auto& entry : snapshots_) {
    CHECK(entry);
    *out->add_opclock_vector_list() = *entry;
  }
}

// --- OpClockCache

OpClockCache::OpClockCache(std::function<int64_t()> now_usecs) : now_usecs_(std::move(now_usecs)) {
  CHECK(now_usecs_);
}

void OpClockCache::AddBucket(int64_t duration_secs, const OpClockVectorCacheBucket& stored) {
  auto bucket = std::make_shared<OpClockCacheBucket>(duration_secs, stored, now_usecs_() / 1000);
  // Gives the new bucket its entry in the heap; an empty bucket enters 0, so the next fill is not
  // turned away early.
  next_fill_times_.push(bucket->next_fill_time_msecs());
  cache_buckets_[duration_secs] = std::move(bucket);
}

void OpClockCache::InitializeCacheBuckets(const std::shared_ptr<DbWrapper>& db_wrapper) {
  CHECK(db_wrapper);
  cache_buckets_.clear();
  next_fill_times_ = {};
  const int32_t num_buckets = FLAGS_tolvane_server_num_opclock_cache_buckets_supported;
  int64_t duration_secs = FLAGS_tolvane_server_opclock_cache_bucket_min_duration_secs;
  if (num_buckets < 1) return;
  // Settings that no span can satisfy leave the cache without the buckets
  // they cannot have, rather than overflowing the due times.
  if (duration_secs <= 0) {
    LOG(ERROR) << "No op clock cache buckets: tolvane_server_opclock_cache_bucket_min_duration_secs "
               << "must be above 0, is " << duration_secs;
    return;
  }
  for (int32_t ii = 0; ii < num_buckets; ++ii) {
    if (duration_secs > kMaxBucketDurationSecs) {
      LOG(ERROR) << "Keeping " << ii << " of " << num_buckets
                 << " op clock cache buckets: spans above " << kMaxBucketDurationSecs
                 << " seconds are not supported.";
      break;
    }
    // This path only looks records up. A bucket without one starts empty, and its record is
    // created by the first flush after it fills.
    auto db_value =
        db_wrapper->LookupDbValue(DbUtils::GetDbKeyForOpClockBucketCacheRecord(duration_secs));
    OpClockVectorCacheBucket stored;
    if (db_value) {
      CHECK(db_value->has_op_clock_bucket_cache_record());
      stored = db_value->op_clock_bucket_cache_record();
    } else {
      LOG(INFO) << "Creating the in-memory opclock cache bucket for duration: " << duration_secs;
    }
    CHECK(cache_buckets_.count(duration_secs) == 0);
    AddBucket(duration_secs, stored);
    // Cannot overflow: the span was at most a 4000th of the int64 maximum, and the loop checks the
    // doubled value before using it.
    duration_secs *= 2;
  }
}

void OpClockCache::InitializeCacheBuckets(
    const std::vector<std::pair<int64_t, OpClockVectorCacheBucket>>& buckets) {
  cache_buckets_.clear();
  next_fill_times_ = {};
  for (const auto& [bucket_duration_secs, stored] : buckets) {
    // Spans handed in directly must be valid already; here a bad one aborts, where the settings
    // path logs and stops.
    CHECK(bucket_duration_secs > 0);
    CHECK_LE(bucket_duration_secs, kMaxBucketDurationSecs);
    AddBucket(bucket_duration_secs, stored);
  }
}

bool OpClockCache::IsOpclockCachingEnabled(const std::shared_ptr<DbWrapper>& db_wrapper) {
  CHECK(db_wrapper);
  // The setting wins over the data format, and without a data format record caching stays off.
  if (FLAGS_tolvane_server_disable_opclock_caching) return false;
  auto db_value = db_wrapper->MutableDbValue(DbUtils::GetDbKeyForDataFormatRecord());
  if (!db_value) return false;
  CHECK(db_value->has_data_format_record()) << db_value->ShortDebugString();
  return db_value->data_format_record().enable_opclock_caching();
}

bool OpClockCache::FillCache(const OpClockList& op_clocks, int64_t timestamp_msecs) {
  CHECK(timestamp_msecs >= 0);
  // The heap's top is the earliest due time of all buckets, so this skips copying the clocks when
  // nobody would take them.
  if (!next_fill_times_.empty() && next_fill_times_.top() > timestamp_msecs) return false;
  auto snapshot = std::make_shared<OpClockVectorSnapshot>();
  *snapshot->mutable_op_clock() = op_clocks;
  snapshot->set_timestamp_msecs(timestamp_msecs);
  // One immutable snapshot is shared by every bucket that takes it, so the clocks are copied once
  // per fill.
  const SnapshotPtr shared = std::move(snapshot);
  bool filled = false;
  for (const auto& [duration_secs, bucket] : cache_buckets_) {
    CHECK(bucket);
    if (bucket->CheckAndFillCache(shared)) {
      next_fill_times_.push(bucket->next_fill_time_msecs());
      filled = true;
    }
  }
  // Due times up to now belong to buckets that were just filled and have pushed a later one above.
  // Popping them leaves the earliest pending time on top.
  while (!next_fill_times_.empty() && next_fill_times_.top() <= timestamp_msecs) {
    next_fill_times_.pop();
  }
  return filled;
}

void OpClockCache::FlushCache(const std::shared_ptr<DbWrapper>& db_wrapper) {
  CHECK(db_wrapper);
  for (const int64_t duration_secs : GetListOfDirtyBuckets()) {
    const std::string key = DbUtils::GetDbKeyForOpClockBucketCacheRecord(duration_secs);
    auto db_value = db_wrapper->MutableDbValue(key);
    if (!db_value) {
      LOG(INFO) << "Creating the opclock cache bucket record for duration: " << duration_secs;
      db_value = db_wrapper->CreateNewDbValue(key);
      CHECK(db_value);
    }
    SerializeCacheBucketAndClearDirty(duration_secs, db_value->mutable_op_clock_bucket_cache_record());
  }
}

OpClockCache::SnapshotPtr OpClockCache::GetOpClockVectorCacheOlderThan(
    int64_t timestamp_msecs) const {
  CHECK(timestamp_msecs >= 0);
  SnapshotPtr best;
  int64_t best_time_msecs = 0;
  for (const auto& [duration_secs, bucket] : cache_buckets_) {
    CHECK(bucket);
    auto snapshot = bucket->GetOpClockVectorCacheOlderThan(timestamp_msecs);
    // Starting from 0 with a strict comparison means a snapshot dated 0 is never returned. On
    // equal times the first one met is kept.
    if (snapshot && snapshot->timestamp_msecs() > best_time_msecs) {
      best = std::move(snapshot);
      best_time_msecs = best->timestamp_msecs();
    }
  }
  return best;
}

std::vector<int64_t> OpClockCache::GetListOfDirtyBuckets() const {
  std::vector<int64_t> dirty;
  for (const auto& [duration_secs, bucket] : cache_buckets_) {
    CHECK(bucket);
    if (bucket->dirty()) dirty.push_back(duration_secs);
  }
  return dirty;
}

// Can be const although it changes the bucket's dirty flag, since the map holds pointers to
// mutable buckets. An unknown span leaves out empty.
void OpClockCache::SerializeCacheBucketAndClearDirty(int64_t duration_secs,
                                                     OpClockVectorCacheBucket* out) const {
  CHECK(out);
  CHECK(duration_secs > 0);
  out->Clear();
  auto it = cache_buckets_.find(duration_secs);
  if (it == cache_buckets_.end()) return;
  const auto& cache_bucket = it->second;
  CHECK(cache_bucket);
  cache_bucket->Serialize(out);
  cache_bucket->clear_dirty();
}

// --- TaskHost

void TaskHost::InitializeOpClockCache(const std::shared_ptr<DbWrapper>& db_wrapper) {
  op_clock_cache_.reset();
  // The clock closure holds a raw pointer to this host, so buckets may be loaded only while the
  // host lives.
  auto cache = std::make_shared<OpClockCache>([this] { return WallNowUsecs(); });
  op_clock_cache_ = cache;
  cache->InitializeCacheBuckets(db_wrapper);
}

}  // namespace velantra::tolvane::server
