/*
 * Runs the four op clock tasks through a TaskRig whose wall clock moves only when a test sets it.
 * The fixture's helpers wrap the calls: Record and Remove change the vector, Stored reads the
 * database record directly, and Cached goes through the cached fetch. Caching stays off until a
 * test calls EnableCaching, which has to come before the recordings that should be cached. Tests
 * that change flags hold a FlagSaver, so the values do not leak into later tests.
 */
#include "tolvane/server/tasks/op_clock_tasks.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "tolvane/base/error.pb.h"
#include "tolvane/base/utils.h"
#include "tolvane/server/db/db_utils.h"
#include "tolvane/server/op_clock_cache.h"
#include "tolvane/server/tasks/task_rig_testing.h"

namespace velantra::tolvane::server {
namespace {

using testing::TaskRig;
using Clock = std::tuple<int64_t, int64_t>;  // incarnation, operation

constexpr int64_t kMark = kOpClockRemovedMark;
constexpr int64_t kT = 1'700'000'000'000;  // msecs

class OpClockTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rig's clock takes usecs while kT is in msecs, hence the factor 1000 here and in the
    // tests.
    rig_.host.set_now_usecs(kT * 1000);
    rig_.host.AddSession(7);
    rig_.InitializeOpClockCache();
  }

  // Returns the error type, 0 for success, and hands out the error text if asked. A failed call
  // must also come back without a result message.
  int32_t Record(int64_t constituent, int64_t incarnation, int64_t operation,
                 std::string* detail = nullptr) {
    stub::RecordOpClockArg arg;
    *arg.mutable_session_info() = rig_.Session(7);
    arg.mutable_op_clock()->set_constituent_id(constituent);
    arg.mutable_op_clock()->set_incarnation_id(incarnation);
    arg.mutable_op_clock()->set_operation_id(operation);
    auto reply = rig_.Call<RecordOpClockTask, stub::RecordOpClockArg, stub::RecordOpClockResult>(arg);
    if (detail) *detail = reply.detail;
    if (reply.error) {
      EXPECT_FALSE(reply.with_result);
    }
    return reply.error;
  }
  int32_t Remove(int64_t constituent) {
    stub::RemoveOpClockArg arg;
    *arg.mutable_session_info() = rig_.Session(7);
    arg.set_constituent_id(constituent);
    return rig_.Call<RemoveOpClockTask, stub::RemoveOpClockArg, stub::RemoveOpClockResult>(arg)
        .error;
  }
  // Gives an empty map both for a missing record and for one without clocks. Keying by constituent
  // makes comparisons independent of the stored order.
  std::map<int64_t, Clock> Stored() {
    std::map<int64_t, Clock> out;
    auto value = rig_.Lookup(DbUtils::GetDbKeyForOpClockRecord());
    if (!value) return out;
    for (const auto& c : value->op_clock_record().op_clocks()) {
      out[c.constituent_id()] = {c.incarnation_id(), c.operation_id()};
    }
    return out;
  }
  // Operation id of constituent 1 in the cached answer, -1 for an empty one;
  // error types as negative numbers below -1.
  int64_t Cached(std::optional<int64_t> duration_secs, int64_t cookie = 0) {
    stub::FetchCachedOpClocksArg arg;
    *arg.mutable_session_info() = rig_.Session(7);
    arg.set_cookie(cookie);
    // With nullopt the field stays unset, so the request's default span is what gets tested.
    if (duration_secs) arg.set_duration_secs(*duration_secs);
    auto reply = rig_.Call<FetchCachedOpClocksTask, stub::FetchCachedOpClocksArg,
                           stub::FetchCachedOpClocksResult>(arg);
    if (reply.error) {
      EXPECT_FALSE(reply.with_result);
      // The offset keeps errors apart from the -1 that stands for an empty answer.
      return -100 - reply.error;
    }
    EXPECT_EQ(reply.result.next_cookie(), -1);
    // Reads only the first clock, so callers must have recorded no constituent but 1.
    return reply.result.op_clocks_size() ? reply.result.op_clocks(0).operation_id() : -1;
  }
  void EnableCaching() { rig_.host.PutDataFormat(true, true); }

  TaskRig rig_;
};

// Supersession, the removed mark and its reinstatement, as one history.
TEST_F(OpClockTasksTest, RecordAndRemoveFollowTheSupersessionRule) {
  gflags::FlagSaver saver;
  LogCapture logs;
  // No record yet: removing writes nothing.
  EXPECT_EQ(Remove(1), 0);
  EXPECT_TRUE(Stored().empty());

  // Each step starts from the record the previous one left, so the rows cannot be reordered; the
  // last member is the whole record expected afterwards. Incarnation outranks operation: (6, 0)
  // replaces (5, 11), and (5, 99) then loses to it. An equal pair counts as stale. Constituent 2
  // at (0, 0) is logged as stale too, yet it gets an entry.
  struct Step {
    char op;  // 'r' record, 'd' remove
    int64_t constituent, incarnation, operation;
    int32_t error;
    bool stale;
    std::map<int64_t, Clock> after;
  } steps[] = {
      {'r', 1, 5, 10, 0, false, {{1, {5, 10}}}},
      {'r', 1, 5, 11, 0, false, {{1, {5, 11}}}},
      {'r', 1, 6, 0, 0, false, {{1, {6, 0}}}},
      {'r', 1, 6, 0, 0, true, {{1, {6, 0}}}},
      {'r', 1, 5, 99, 0, true, {{1, {6, 0}}}},
      {'r', 2, 0, 0, 0, true, {{1, {6, 0}}, {2, {0, 0}}}},
      {'d', 1, 0, 0, 0, false, {{1, {kMark, kMark}}, {2, {0, 0}}}},
      {'r', 1, 7, 1, ErrorProto::kCriticalError, false, {{1, {kMark, kMark}}, {2, {0, 0}}}},
      {'d', 3, 0, 0, 0, false, {{1, {kMark, kMark}}, {2, {0, 0}}, {3, {kMark, kMark}}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.op << step.constituent << " " << step.incarnation
                                      << "," << step.operation);
    // Cleared for each step so that the count below covers this step alone: exactly one stale
    // message or none.
    logs.Clear();
    std::string detail;
    const int32_t error = step.op == 'r'
                              ? Record(step.constituent, step.incarnation, step.operation, &detail)
                              : Remove(step.constituent);
    EXPECT_EQ(error, step.error);
    if (error) {
      // The text can name id 1 outright because the only failing row records constituent 1.
      EXPECT_EQ(detail, "Constituent (id 1) for which opclock is being updated, is already "
                        "marked dead.");
    }
    EXPECT_EQ(logs.Count("OpClock could not be added. This could be stale request."), step.stale);
    EXPECT_EQ(Stored(), step.after);
  }
  // The same clock (7, 1) that was refused in the table is accepted once the flag names this
  // constituent, and it replaces the mark.
  FLAGS_tolvane_server_reinstate_opclocks_for_constituent = 1;
  EXPECT_EQ(Record(1, 7, 1), 0);
  EXPECT_EQ(Stored()[1], Clock(7, 1));
}

// The record is bounded in constituents: every cache bucket may write
// copies of it in one batch.
TEST_F(OpClockTasksTest, NewConstituentsBeyondTheLimitAreRefused) {
  gflags::FlagSaver saver;
  FLAGS_tolvane_server_max_num_opclocks = 3;
  ASSERT_EQ(Record(1, 1, 1), 0);
  ASSERT_EQ(Record(2, 1, 1), 0);
  // Constituent 3 was never recorded, but its removed mark fills the third and last place.
  ASSERT_EQ(Remove(3), 0);
  std::string detail;
  EXPECT_EQ(Record(4, 1, 1, &detail), ErrorProto::kCriticalError);
  EXPECT_EQ(detail, "Op clock record holds 3 constituents, the limit; constituent 4 refused.");
  // Removal of an unknown id needs a new entry and is refused like a recording.
  EXPECT_EQ(Remove(5), ErrorProto::kCriticalError);
  EXPECT_EQ(Record(1, 1, 2), 0);  // known constituents go on
  // Marking a known constituent reuses its entry, so this works at the limit and the size stays 3.
  EXPECT_EQ(Remove(2), 0);
  EXPECT_EQ(Stored().size(), 3u);
}

TEST_F(OpClockTasksTest, FetchAnswersTheWholeVectorOnCookieZeroOnly) {
  auto fetch = [this](int64_t cookie) {
    stub::FetchOpClocksArg arg;
    *arg.mutable_session_info() = rig_.Session(7);
    arg.set_cookie(cookie);
    return rig_.Call<FetchOpClocksTask, stub::FetchOpClocksArg, stub::FetchOpClocksResult>(arg);
  };
  // Fetching before the first recording is a success with no clocks, not an error.
  auto empty = fetch(0);
  EXPECT_EQ(empty.error, 0);
  EXPECT_EQ(empty.result.next_cookie(), -1);
  EXPECT_EQ(empty.result.op_clocks_size(), 0);
  ASSERT_EQ(Record(1, 5, 10), 0);
  ASSERT_EQ(Remove(2), 0);
  auto full = fetch(0);
  // The removed constituent 2 is part of the answer, mark included, beside the live constituent 1.
  EXPECT_EQ(full.result.op_clocks_size(), 2);
  auto refused = fetch(5);
  EXPECT_EQ(refused.error, ErrorProto::kCriticalError);
  EXPECT_EQ(refused.detail, "Unexpected cookie 5 received. Expecting 0");
  EXPECT_FALSE(refused.with_result);
}

// The cached answer is the vector as it stood duration_secs ago: the newest
// snapshot strictly older than now - duration_secs. Spans that name no time
// since 1970, or overflow, are refused.
TEST_F(OpClockTasksTest, CachedFetchAnswersTheVectorAsItStood) {
  EnableCaching();
  // Remembers how much was written so far, so that only the keys written by the next recording are
  // counted.
  const size_t before = rig_.host.Written().size();
  ASSERT_EQ(Record(1, 1, 1), 0);  // at kT: every bucket
  const auto keys = rig_.WrittenKeysSince(before);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), DbUtils::GetDbKeyForOpClockRecord()), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), DbUtils::GetDbKeyForOpClockBucketCacheRecord(900)),
            1);
  // Together with the recording at kT this leaves three snapshots: operation 1 at kT, 2 at 450
  // seconds later and 3 at 900 seconds later. The reads take place at 910 seconds.
  rig_.host.set_now_usecs((kT + 450'000) * 1000);
  ASSERT_EQ(Record(1, 1, 2), 0);
  rig_.host.set_now_usecs((kT + 900'000) * 1000);
  ASSERT_EQ(Record(1, 1, 3), 0);
  rig_.host.set_now_usecs((kT + 910'000) * 1000);

  const int64_t now_secs = (kT + 910'000) / 1000;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int32_t refused = -100 - ErrorProto::kCriticalError;
  // A span of 9 targets second 901 and finds operation 3; 10 targets exactly second 900, and since
  // the match is strict, finds 2. In the same way 460 lands on second 450 and finds 1. A span of
  // now_secs gives target 0, which is allowed but older than every snapshot. kMax and kMin
  // overflow when multiplied; kMax / 1000 does not but gives a negative target, and its negation
  // overflows the subtraction. The last row has a valid span and fails on its cookie.
  struct Case {
    std::optional<int64_t> duration_secs;
    int64_t cookie;
    int64_t operation;  // -1: no op clocks
  } cases[] = {
      {std::nullopt, 0, 3}, {0, 0, 3},    {9, 0, 3},           {10, 0, 2},
      {460, 0, 1},          {-3600, 0, 3}, {100'000, 0, -1},   {now_secs, 0, -1},
      {now_secs + 1, 0, refused}, {kMax, 0, refused}, {kMin, 0, refused},
      {kMax / 1000, 0, refused}, {-(kMax / 1000), 0, refused}, {10, 3, refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cached(c.duration_secs, c.cookie), c.operation)
        << (c.duration_secs ? *c.duration_secs : -1) << " cookie " << c.cookie;
  }
}

TEST_F(OpClockTasksTest, CachingOffOrNoCache) {
  gflags::FlagSaver saver;
  // No data format record: the op clock is stored, nothing is cached.
  const size_t before = rig_.host.Written().size();
  ASSERT_EQ(Record(1, 1, 1), 0);
  // The recording still flushes the cache with caching off, so this shows that the flush wrote no
  // cache key.
  for (const auto& key : rig_.WrittenKeysSince(before)) {
    EXPECT_EQ(key.find("OpClocksCache:"), std::string::npos) << key;
  }
  EXPECT_EQ(Cached(std::nullopt), -1);

  // In test mode a simulated delay dates the snapshot in the past.
  EnableCaching();
  // The delay flag has no effect outside test mode, so both flags are needed.
  FLAGS_tolvane_in_test_mode = true;
  FLAGS_tolvane_simulated_record_opclock_delay_secs = 600;
  LogCapture logs;
  ASSERT_EQ(Record(1, 1, 2), 0);
  // The size is 1 because this recording advances the entry made above and adds none.
  EXPECT_EQ(logs.Count("Record opclock for bucket duration : 600 Size : 1"), 1);
  auto bucket = rig_.Lookup(DbUtils::GetDbKeyForOpClockBucketCacheRecord(900));
  ASSERT_TRUE(bucket);
  EXPECT_EQ(bucket->op_clock_bucket_cache_record().opclock_vector_list(0).timestamp_msecs(),
            kT - 600'000);

  // A server that never initialised its master state has no cache.
  TaskRig fresh;
  fresh.host.AddSession(7);
  stub::FetchCachedOpClocksArg arg;
  *arg.mutable_session_info() = fresh.Session(7);
  auto reply = fresh.Call<FetchCachedOpClocksTask, stub::FetchCachedOpClocksArg,
                          stub::FetchCachedOpClocksResult>(arg);
  // The missing cache shows only in the log; the caller sees success and no clocks.
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(reply.result.op_clocks_size(), 0);
  EXPECT_EQ(logs.Count("op_clock_cache was not initialized. This should not happen. "), 1);
}

}  // namespace
}  // namespace velantra::tolvane::server
