/*
 * Checks the op clock cache against a fake master host with a fixed clock and its own database.
 * Each test loads the cache in a batch, or builds it from stored records in hand, then fills it at
 * chosen times and compares the spans that took the snapshot, the records written and the lookups.
 * Times are offsets from one base time, so the half-span boundaries can be hit to the millisecond.
 */
#include "tolvane/server/op_clock_cache.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/db_wrapper.h"
#include "tolvane/server/task_host_testing.h"

namespace velantra::tolvane::server {
namespace {

using testing::FakeTaskHost;

// The base time in milliseconds; the host clock takes microseconds, hence the factor of 1000
// wherever a clock is set.
constexpr int64_t kT = 1'700'000'000'000;  // msecs

// A vector of one clock whose operation id tells the snapshots apart after a round trip through
// the database.
OpClockCache::OpClockList Clocks(int64_t operation_id) {
  OpClockCache::OpClockList list;
  auto* clock = list.Add();
  clock->set_constituent_id(1);
  clock->set_incarnation_id(2);
  clock->set_operation_id(operation_id);
  return list;
}

// Keeps the times in the order given, which has to be oldest first because the cache relies on
// that order.
OpClockVectorCacheBucket Stored(std::vector<int64_t> times_msecs) {
  OpClockVectorCacheBucket stored;
  for (int64_t t : times_msecs) {
    auto* snapshot = stored.add_opclock_vector_list();
    snapshot->set_timestamp_msecs(t);
    *snapshot->mutable_op_clock() = Clocks(t);
  }
  return stored;
}

class OpClockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.MakeMaster();
    host_.set_now_usecs(kT * 1000);
  }

  // Runs fn in one batch under the global lock and flushes it.
  void Batch(const std::function<void(const std::shared_ptr<DbWrapper>&)>& fn) {
    ASSERT_TRUE(host_.Batch(fn));
  }
  std::shared_ptr<OpClockCache> Load() {
    Batch([this](const std::shared_ptr<DbWrapper>& w) { host_.InitializeOpClockCache(w); });
    return host_.op_clock_cache();
  }
  // Fills at t and flushes; the spans that took the snapshot.
  std::vector<int64_t> Fill(OpClockCache* cache, int64_t t) {
    // The dirty list stands for the buckets just filled only if earlier fills were flushed, and it
    // must be read before FlushCache clears the flags.
    std::vector<int64_t> filled;
    Batch([&](const std::shared_ptr<DbWrapper>& w) {
      cache->FillCache(Clocks(t), t);
      filled = cache->GetListOfDirtyBuckets();
      std::sort(filled.begin(), filled.end());
      cache->FlushCache(w);
    });
    return filled;
  }
  // A span without a stored record gives an empty one, so its list size reads as 0.
  OpClockVectorCacheBucket Record(int64_t span) {
    auto value = host_.db()->Lookup(DbUtils::GetDbKeyForOpClockBucketCacheRecord(span));
    return value ? value->op_clock_bucket_cache_record() : OpClockVectorCacheBucket();
  }

  FakeTaskHost host_;
};

// Bucket cadence: every bucket takes the first snapshot; a bucket of span D
// takes one again D/2 later, keeps the 3 newest, and writes only when it
// changed.
TEST_F(OpClockCacheTest, BucketsFillAtHalfTheirSpanAndKeepThree) {
  LogCapture logs;
  auto cache = Load();
  ASSERT_EQ(cache->num_buckets(), 12u);
  std::vector<int64_t> all;
  // The default spans, 900, 1800 and so on up to 900 × 2^11 = 1,843,200 seconds.
  for (int k = 0; k < 12; ++k) all.push_back(int64_t{900} << k);
  EXPECT_EQ(Fill(cache.get(), kT), all);
  for (int64_t span : all) {
    EXPECT_EQ(Record(span).opclock_vector_list_size(), 1) << span;
    EXPECT_EQ(logs.Count("Creating the opclock cache bucket record for duration: " +
                         std::to_string(span) + "\n"),
              1);
  }
  const size_t written = host_.Written().size();
  // The earliest due time is now kT + 450,000, so a fill one second after the first changes
  // nothing.
  EXPECT_FALSE(cache->FillCache(Clocks(1), kT + 1000));
  EXPECT_TRUE(cache->GetListOfDirtyBuckets().empty());
  EXPECT_EQ(host_.Written().size(), written);

  // One millisecond short of half of 900 s; the next line hits the boundary exactly.
  EXPECT_EQ(Fill(cache.get(), kT + 449'999), std::vector<int64_t>{});
  EXPECT_EQ(Fill(cache.get(), kT + 450'000), std::vector<int64_t>{900});
  // The 900 s bucket last filled at 450,000 and the 1800 s bucket at 0, so both fall due at
  // 900,000.
  EXPECT_EQ(Fill(cache.get(), kT + 900'000), (std::vector<int64_t>{900, 1800}));
  EXPECT_EQ(Fill(cache.get(), kT + 1'350'000), std::vector<int64_t>{900});
  const auto record = Record(900);
  EXPECT_EQ(record.duration_secs(), 900);
  // The 900 s bucket filled at 0, 450,000, 900,000 and 1,350,000; the fourth fill pushed out the
  // first.
  ASSERT_EQ(record.opclock_vector_list_size(), 3);
  EXPECT_EQ(record.opclock_vector_list(0).timestamp_msecs(), kT + 450'000);
  EXPECT_EQ(record.opclock_vector_list(2).timestamp_msecs(), kT + 1'350'000);
  EXPECT_EQ(record.opclock_vector_list(2).op_clock(0).operation_id(), kT + 1'350'000);
}

// Strictly older than the time asked, the newest over all buckets; a
// snapshot dated 0 never counts.
TEST_F(OpClockCacheTest, OlderThanPicksTheNewestStrictlyOlder) {
  OpClockCache cache([] { return kT * 1000; });
  cache.InitializeCacheBuckets({{900, Stored({kT - 5})}, {1800, Stored({0, kT - 1})}});
  auto at = [&](int64_t t) {
    auto snapshot = cache.GetOpClockVectorCacheOlderThan(t);
    return snapshot ? snapshot->timestamp_msecs() : -1;
  };
  // Both buckets hold an older snapshot here, and the later one, from the 1800 s bucket, wins.
  EXPECT_EQ(at(kT), kT - 1);
  EXPECT_EQ(at(kT - 1), kT - 5);
  // The snapshot dated exactly kT - 5 is not strictly older, and the one dated 0 does not count,
  // so the lookup gives null, shown as -1.
  EXPECT_EQ(at(kT - 5), -1);
  EXPECT_EQ(at(1), -1);
}

// A new master reloads the stored buckets: snapshots up to 10 s ahead of its
// clock load, later ones are dropped; the due time follows the last loaded.
TEST_F(OpClockCacheTest, ReloadDropsSnapshotsFromAClockTooFarAhead) {
  LogCapture logs;
  DbValue value;
  *value.mutable_op_clock_bucket_cache_record() = Stored({kT - 100, kT + 10'000, kT + 10'001});
  host_.Put(DbUtils::GetDbKeyForOpClockBucketCacheRecord(900), value);
  auto cache = Load();
  EXPECT_EQ(logs.Count("Detected ntp sync issues across two tolvane nodes."), 1);
  // Twelve buckets less the one that has a stored record.
  EXPECT_EQ(logs.Count("Creating the in-memory opclock cache bucket for duration: "), 11);
  EXPECT_EQ(cache->GetOpClockVectorCacheOlderThan(kT + 20'000)->timestamp_msecs(), kT + 10'000);
  // Every other bucket is empty and due; the loaded one not before its time.
  EXPECT_EQ(Fill(cache.get(), kT + 10'000 + 449'999).size(), 11u);
  // The last loaded snapshot is dated kT + 10,000, which puts the due time 450,000 ms after it.
  // The other buckets filled a millisecond earlier and are not due again.
  EXPECT_EQ(Fill(cache.get(), kT + 10'000 + 450'000), std::vector<int64_t>{900});
}

// Settings no span can satisfy leave the cache without those buckets.
TEST_F(OpClockCacheTest, BucketSettingsOutOfRange) {
  // Restores the changed flags when the test ends, so other tests see the defaults.
  gflags::FlagSaver saver;
  // The span limit is the int64 maximum divided by 4000, about 2.31e15 seconds. 900 × 2^41 is
  // about 1.98e15 and fits, 900 × 2^42 does not, so asking for 64 buckets gives 42.
  struct Case {
    int32_t num_buckets;
    int64_t min_duration_secs;
    size_t expected_buckets;
  } cases[] = {{0, 900, 0}, {-3, 900, 0}, {12, 0, 0}, {12, -900, 0}, {64, 900, 42}, {2, 900, 2}};
  for (const auto& c : cases) {
    FLAGS_tolvane_server_num_opclock_cache_buckets_supported = c.num_buckets;
    FLAGS_tolvane_server_opclock_cache_bucket_min_duration_secs = c.min_duration_secs;
    auto cache = Load();
    EXPECT_EQ(cache->num_buckets(), c.expected_buckets) << c.num_buckets;
    Batch([&](const std::shared_ptr<DbWrapper>&) {
      EXPECT_EQ(cache->FillCache(Clocks(1), kT), c.expected_buckets > 0);
      // Half the int64 maximum, about 4.6e18, plus 500 times the largest span, about 9.9e17, still
      // fits, so even this date gives a valid due time.
      EXPECT_EQ(cache->FillCache(Clocks(1), std::numeric_limits<int64_t>::max() / 2),
                c.expected_buckets > 0);
    });
    // Finds the snapshot filled at kT. Nothing was flushed, so the next case loads empty buckets
    // again.
    EXPECT_EQ(cache->GetOpClockVectorCacheOlderThan(kT + 1) != nullptr, c.expected_buckets > 0);
  }
}

TEST_F(OpClockCacheTest, CachingFollowsTheDataFormatAndTheSetting) {
  gflags::FlagSaver saver;
  auto enabled = [this] {
    bool result = false;
    Batch([&](const std::shared_ptr<DbWrapper>& w) {
      result = OpClockCache::IsOpclockCachingEnabled(w);
    });
    return result;
  };
  EXPECT_FALSE(enabled());
  DbValue value;
  // Sets another field, so that the record exists while caching is still at its default of off.
  value.mutable_data_format_record()->set_use_refcounted_notifications(true);
  host_.Put(DbUtils::GetDbKeyForDataFormatRecord(), value);
  EXPECT_FALSE(enabled());
  value.mutable_data_format_record()->set_enable_opclock_caching(true);
  host_.Put(DbUtils::GetDbKeyForDataFormatRecord(), value);
  EXPECT_TRUE(enabled());
  // The setting overrides a data format that has caching enabled.
  FLAGS_tolvane_server_disable_opclock_caching = true;
  EXPECT_FALSE(enabled());
}

}  // namespace
}  // namespace velantra::tolvane::server
