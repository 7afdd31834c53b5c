/*
 * Exercises a locker that holds integer ranges as shared (read) or exclusive (write), queues
 * requests that conflict, and hands ranges over on release. Most tests run on one thread: grants
 * and progress reports wait in a manual runner until RunReady, so a test acts, runs the runner,
 * then compares the recorded tags, ids or held ranges with what it expects. Time comes from a
 * plain counter, which makes the progress interval exact. Two randomized tests check grants
 * against a conflict test and against a small model of the queue. Others use real threads for the
 * blocking calls, and the last one checks misuse that must end the process.
 */
#include "open_util/thread/range_set_locker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/test_runner.h"

namespace velantra::thread {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using RangeSetPtrConst = RangeSetLocker::RangeSetPtrConst;
using RangeInfo = RangeSetLocker::RangeInfo;

// (start, length) pairs.
RangeSetPtrConst Set(std::initializer_list<std::pair<int64_t, int64_t>> ranges) {
  auto set = std::make_shared<DisjointRangeSet>(false);
  // An empty list gives a non-null set without ranges. That differs from nullptr, which the tests
  // pass for a mode they do not ask for.
  for (const auto& [start, length] : ranges) set->Add(start, length);
  return set;
}

// Number of held entries covering each position of [0, n).
std::vector<int> Coverage(RangeSetLocker* locker, int n) {
  std::vector<int> counts(n, 0);
  for (const RangeInfo& r : locker->GetAllLockedOrWaitingRanges(true)) {
    // Clamping to [0, n) keeps the index inside the vector when an entry reaches past the window.
    // Entries that share a position add up, so two shared holds of the same range count 2 there.
    for (int64_t p = std::max<int64_t>(r.start, 0); p < std::min<int64_t>(r.start + r.length, n);
         ++p) {
      ++counts[p];
    }
  }
  return counts;
}

// Expands (value, times) runs: {{1, 3}, {0, 2}} becomes 1, 1, 1, 0, 0. The run lengths must add up
// to the window given to Coverage, or the vectors differ in size.
std::vector<int> Counts(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (const auto& [value, times] : runs) out.insert(out.end(), times, value);
  return out;
}

// Yields until `done` holds; false after 30 s.
template <typename Pred>
bool WaitFor(Pred done) {
  // The steady clock keeps the limit independent of wall clock changes. The deadline is looked at
  // only after `done` has returned false, so a condition that becomes true late still counts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Fixture shared by the tests that need a locker: it owns the clock, the runner and the vectors
// that callbacks append to. It starts without lock-id tracking; tests that release or report by id
// call Make(true) first.
class RangeSetLockerTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(false); }
  // The flag is process-wide and some tests set it to 0. The progress test counts on 10 seconds,
  // so the value is put back after each test.
  void TearDown() override { FLAGS_range_set_locker_progress_cb_interval_secs = 10; }

  // Replaces the locker but keeps the clock, the runner and the recorded vectors, so results from
  // before the call are still there. Table tests leave the old locker idle before calling this
  // again.
  void Make(bool tracking) {
    locker_ = std::make_unique<RangeSetLocker>(runner_, tracking, [this] { return now_usecs_; });
  }

  // Queues a plain-callback request; the callback appends `tag` to order_.
  void AcquireAsync(RangeSetPtrConst read, RangeSetPtrConst write, int tag) {
    // A callback without parameters selects the plain form of Acquire; the one in AcquireWithId
    // takes an int64_t and selects the lock-id form.
    locker_->Acquire(std::move(read), std::move(write), [this, tag] { order_.push_back(tag); });
  }

  // Queues a lock-id request; the grant appends `tag` to order_, a progress
  // report appends it to progress_ (unless `with_progress` is false).
  void AcquireWithId(RangeSetPtrConst read, RangeSetPtrConst write, int tag,
                     bool with_progress = true) {
    // Stays an empty std::function when no progress is wanted, which is how a request says it has
    // no progress callback.
    std::function<void()> progress;
    if (with_progress) progress = [this, tag] { progress_.push_back(tag); };
    locker_->Acquire(std::move(read), std::move(write),
                     [this, tag](int64_t id) {
                       order_.push_back(tag);
                       ids_.push_back(id);
                     },
                     std::move(progress));
  }

  // Microseconds, read through the lambda given to the locker, so a test moves time by changing
  // this field. It is declared before locker_, so it outlives the locker on destruction.
  int64_t now_usecs_ = 1000000;
  std::shared_ptr<ManualRunner> runner_ = std::make_shared<ManualRunner>();
  std::unique_ptr<RangeSetLocker> locker_;
  // Tags in the order the grant callbacks ran, not the order of the requests. Filled while the
  // runner runs, so check it only after RunReady.
  std::vector<int> order_;
  std::vector<int> progress_;
  std::vector<int64_t> ids_;
};

TEST_F(RangeSetLockerTest, ConflictRuleAgainstHeldRanges) {
  // The held pair is acquired first, then the second pair is tried against it; `granted` is the
  // expected answer. A nullptr in either pair asks for nothing in that mode.
  struct Case {
    const char* name;
    RangeSetPtrConst held_read, held_write, read, write;
    bool granted;
  };
  // Ranges are half-open: {0, 10} covers 0 to 9, so {9, 1} meets it at position 9 while {10, 5}
  // only touches it. A request does not conflict with itself, so reading [0, 10) and writing [5,
  // 15) together is granted. The barrier is one huge write that meets a hold wherever it lies.
  const Case cases[] = {
      {"read/read overlap", Set({{0, 10}}), nullptr, Set({{5, 10}}), nullptr, true},
      {"read vs write", nullptr, Set({{0, 10}}), Set({{9, 1}}), nullptr, false},
      {"write vs read", Set({{0, 10}}), nullptr, nullptr, Set({{9, 5}}), false},
      {"write vs write", nullptr, Set({{0, 10}}), nullptr, Set({{0, 1}}), false},
      {"touching is not overlapping", nullptr, Set({{0, 10}}), nullptr, Set({{10, 5}}), true},
      {"second range conflicts", Set({{0, 10}}), nullptr, nullptr, Set({{20, 1}, {5, 1}}), false},
      {"own read and write overlap", nullptr, nullptr, Set({{0, 10}}), Set({{5, 10}}), true},
      {"both empty", nullptr, Set({{0, 10}}), Set({}), nullptr, true},
      {"barrier", nullptr, Set({{12345, 1}}), nullptr, Set({{0, (int64_t{1} << 62)}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(false);
    ASSERT_TRUE(locker_->TryAcquire(c.held_read, c.held_write));
    // A refused request must leave nothing behind. In "second range conflicts", [20, 21) is free
    // but [5, 6) is not, and the list must not show [20, 21) as held afterwards.
    const auto before = locker_->GetAllLockedOrWaitingRanges(true);
    EXPECT_EQ(locker_->TryAcquire(c.read, c.write), c.granted);
    if (c.granted) {
      // Release is not told the mode. With the overlapping read [0, 10) and write [5, 15),
      // positions 5 to 9 carry two units, and these two calls take one each. A null set releases
      // nothing.
      locker_->Release(c.read);
      locker_->Release(c.write);
    } else {
      EXPECT_EQ(locker_->GetAllLockedOrWaitingRanges(true), before);
    }
    locker_->Release(c.held_read);
    locker_->Release(c.held_write);
    EXPECT_TRUE(locker_->IsIdle());
  }
}

TEST_F(RangeSetLockerTest, NewRequestsDoNotOvertakeConflictingWaiters) {
  ASSERT_TRUE(locker_->TryAcquire(Set({{0, 10}}), nullptr));
  AcquireAsync(nullptr, Set({{5, 10}}), 1);  // waits for the held read
  EXPECT_FALSE(locker_->IsIdle());

  // The held read alone would allow these; the waiting write does not.
  EXPECT_FALSE(locker_->TryAcquire(Set({{12, 1}}), nullptr));
  AcquireAsync(Set({{14, 4}}), nullptr, 2);
  // Only a waiting read overlaps: granted at once.
  EXPECT_TRUE(locker_->TryAcquire(Set({{16, 5}}), nullptr));
  // [0, 5) shares with the held read and ends where the waiting write [5, 15) begins, so nobody is
  // overtaken.
  AcquireAsync(Set({{0, 5}}), nullptr, 3);  // conflicts with nothing
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(3));
  EXPECT_THAT(locker_->GetAllLockedOrWaitingRanges(false),
              ElementsAre(RangeInfo{5, 10, true}, RangeInfo{14, 4, false}));

  // Positions 0 to 4 carry two shared units here, from the first hold and from request 3, and one
  // remains. Positions 5 to 9 become free, which lets the write in.
  locker_->Release(0, 10);
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(3, 1));  // the read behind the write still waits
  locker_->Release(5, 10);
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(3, 1, 2));
  // The reads [14, 18) and [16, 21) overlap on 16 and 17. Releasing [14, 21) takes one unit per
  // position, so those two positions need the second release below.
  locker_->Release(Set({{0, 5}, {14, 7}}));
  locker_->Release(16, 2);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(RangeSetLockerTest, RetriedWaiterYieldsOnlyToEarlierWaiters) {
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 10}})));
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{100, 1}})));
  AcquireAsync(nullptr, Set({{0, 5}, {100, 1}}), 1);  // stays: [100, 101) still held
  AcquireAsync(nullptr, Set({{0, 5}}), 2);            // behind 1
  AcquireAsync(nullptr, Set({{20, 1}, {5, 1}}), 3);   // behind nobody once [0, 10) goes
  AcquireAsync(nullptr, Set({{50, 1}}), 4);           // granted at once
  // Frees [0, 10) and retries the waiters in turn. Request 1 still lacks position 100, and 2
  // overlaps 1, which came earlier. Request 3 needs only 5 and 20, so it passes both.
  locker_->Release(0, 10);
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(4, 3));
  locker_->Release(100, 1);
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(4, 3, 1));
  locker_->Release(Set({{0, 5}, {100, 1}}));
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(4, 3, 1, 2));
  // {0, 6} covers two holders at once: request 2 on [0, 5) and request 3 on [5, 6).
  locker_->Release(Set({{0, 6}, {20, 1}, {50, 1}}));
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(RangeSetLockerTest, ReleaseHandsOverInArrivalOrder) {
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 10}})));
  AcquireAsync(nullptr, Set({{0, 10}}), 1);
  AcquireAsync(Set({{0, 5}}), nullptr, 2);
  AcquireAsync(Set({{5, 5}}), nullptr, 3);
  // All three waiters overlap the released range. Once the oldest holds [0, 10) for writing, both
  // readers conflict with it and stay queued.
  locker_->Release(0, 10);
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(1));
  // The readers do not overlap, so one release grants both, and their callbacks run in arrival
  // order.
  locker_->Release(0, 10);
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(1, 2, 3));
  EXPECT_THAT(locker_->GetAllLockedOrWaitingRanges(true),
              ElementsAre(RangeInfo{0, 5, false}, RangeInfo{5, 5, false}));
  locker_->Release(0, 10);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(RangeSetLockerTest, ReleaseLowersHoldingByOneUnitPerPosition) {
  // The holds are acquired in list order, then one release of [start, start + length) is made and
  // the remaining units are counted for each position.
  struct Case {
    const char* name;
    std::vector<std::pair<RangeSetPtrConst, RangeSetPtrConst>> holds;
    int64_t start, length;
    std::vector<int> coverage;  // positions 0..19 afterwards
  };
  // In the split case, releasing [3, 5) from [0, 10) leaves [0, 3) and [5, 10): three ones, two
  // zeros, five ones, ten zeros. In the partial case, [0, 10) and [5, 15) give 2 on positions 5 to
  // 9, and the release brings those down to 1, so 0 to 14 all count 1.
  const Case cases[] = {
      {"two equal shared holds", {{Set({{0, 10}}), nullptr}, {Set({{0, 10}}), nullptr}}, 0, 10,
       Counts({{1, 10}, {0, 10}})},
      {"split keeps both ends", {{nullptr, Set({{0, 10}})}}, 3, 2,
       Counts({{1, 3}, {0, 2}, {1, 5}, {0, 10}})},
      {"one release spans two holders",
       {{nullptr, Set({{0, 10}})}, {nullptr, Set({{10, 10}})}}, 0, 20, Counts({{0, 20}})},
      {"partial overlaps of shared holds",
       {{Set({{0, 10}}), nullptr}, {Set({{5, 10}}), nullptr}}, 5, 5,
       Counts({{1, 15}, {0, 5}})},
      {"length 0 does nothing", {{nullptr, Set({{0, 10}})}}, 0, 0, Counts({{1, 10}, {0, 10}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(false);
    for (const auto& [read, write] : c.holds) ASSERT_TRUE(locker_->TryAcquire(read, write));
    locker_->Release(c.start, c.length);
    EXPECT_EQ(Coverage(locker_.get(), 20), c.coverage);
    // The flag makes the release pass over unheld positions instead of failing on them. No
    // expected coverage exceeds 1, so the first call empties the locker and the second must cope
    // with a range that is wholly unheld.
    locker_->Release(0, 20, true);
    locker_->Release(0, 20, true);
    EXPECT_TRUE(locker_->IsIdle());
  }
  // Parts of a split entry keep its mode.
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 10}})));
  locker_->Release(3, 2);
  EXPECT_THAT(locker_->GetAllLockedOrWaitingRanges(true),
              ElementsAre(RangeInfo{0, 3, true}, RangeInfo{5, 5, true}));
  // Unheld parts are skipped when asked to.
  locker_->Release(Set({{0, 20}}), true);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(RangeSetLockerTest, LockIds) {
  Make(true);
  // A value no grant hands out here, so the check after the refused attempt shows that the output
  // was left untouched.
  int64_t id = -5;
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 1}}), &id));
  EXPECT_EQ(id, 0);
  id = -5;
  EXPECT_FALSE(locker_->TryAcquire(nullptr, Set({{0, 1}}), &id));  // consumes 1
  EXPECT_EQ(id, -5);
  AcquireWithId(nullptr, Set({{1, 1}}), 2);  // granted: id 2
  AcquireWithId(nullptr, Set({{0, 1}}), 3);  // waits: id 3
  AcquireWithId(nullptr, Set({{2, 1}}), 4);  // granted: id 4
  runner_->RunReady();
  EXPECT_THAT(ids_, ElementsAre(2, 4));
  // A null set with a lock id releases everything in that record. The waiter then gets id 3, the
  // number it took when it was queued, although id 4 was granted before it.
  locker_->Release(0, nullptr);
  runner_->RunReady();
  EXPECT_THAT(ids_, ElementsAre(2, 4, 3));
  // The next number is 5: the late grant of request 3 used up no new id.
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{9, 1}}), &id));
  EXPECT_EQ(id, 5);
  for (int64_t i : {2, 3, 4, 5}) locker_->Release(i, nullptr);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(RangeSetLockerTest, CallbacksRunOnTheRunnerAndNotOnceMuted) {
  AcquireAsync(nullptr, Set({{0, 1}}), 1);
  EXPECT_TRUE(order_.empty());  // granted, but not run inside Acquire
  EXPECT_EQ(runner_->RunReady(), 1);
  EXPECT_THAT(order_, ElementsAre(1));

  AcquireAsync(nullptr, Set({{0, 1}}), 2);  // waits
  runner_->muter()->MuteCallbacks();
  // Muting stops the callback, not the grant. Request 2 takes over [0, 1) here, and request 3 gets
  // [5, 6) below, which is why both must be released at the end although neither callback ran.
  locker_->Release(0, 1);
  EXPECT_EQ(runner_->RunReady(), 0);
  AcquireAsync(nullptr, Set({{5, 1}}), 3);
  EXPECT_EQ(runner_->RunReady(), 0);
  EXPECT_THAT(order_, ElementsAre(1));
  locker_->Release(Set({{0, 1}, {5, 1}}));
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(RangeSetLockerTest, BlockingAcquireWaitsForAnotherThreadsRelease) {
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 10}})));
  std::atomic<bool> acquired{false};
  std::thread t([&] {
    locker_->Acquire(Set({{5, 1}}), Set({{9, 3}}));
    acquired = true;
  });
  // The one request shows up as two waiting entries, its read and its write. Seeing both proves
  // the thread is queued, so the check that it has not acquired yet means something.
  EXPECT_TRUE(WaitFor([&] { return locker_->GetAllLockedOrWaitingRanges(false).size() == 2; }));
  EXPECT_FALSE(acquired);
  locker_->Release(0, 10);
  t.join();
  EXPECT_TRUE(acquired);
  EXPECT_THAT(locker_->GetAllLockedOrWaitingRanges(true),
              ElementsAre(RangeInfo{5, 1, false}, RangeInfo{9, 3, true}));
  locker_->Release(Set({{5, 1}, {9, 3}}));
  EXPECT_TRUE(locker_->IsIdle());
}

// Blocking waiters spin, then sleep; either way the releases grant them in
// arrival order, and each one is woken.
TEST_F(RangeSetLockerTest, BlockingWaitersAreGrantedInArrivalOrder) {
  // With 0 ms the range moves on quickly, while waiters may still be spinning; with 30 ms they
  // have time to fall asleep and must be woken.
  for (const int hold_msecs : {0, 30}) {
    ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 1}})));
    constexpr int kWaiters = 4;
    std::mutex mu;
    std::vector<int> granted;
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
      threads.emplace_back([&, i] {
        locker_->Acquire(nullptr, Set({{0, 1}}));
        {
          // The push happens while the thread holds the range, so the vector follows the order of
          // grants. The mutex protects the vector itself.
          std::lock_guard<std::mutex> l(mu);
          granted.push_back(i);
        }
        // Held long enough (30 ms) for the next waiter to go to sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_msecs));
        locker_->Release(0, 1);
      });
      // The next thread starts only once this one is queued, which makes the arrival order equal
      // to i. Without this wait the expected 0, 1, 2, 3 would depend on scheduling.
      ASSERT_TRUE(WaitFor(
          [&] { return locker_->GetAllLockedOrWaitingRanges(false).size() == size_t(i) + 1; }));
    }
    // Gives the waiter queued last time to go to sleep before the first release.
    if (hold_msecs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hold_msecs));
    locker_->Release(0, 1);
    for (auto& t : threads) t.join();
    EXPECT_THAT(granted, ElementsAre(0, 1, 2, 3)) << "hold " << hold_msecs << " ms";
    EXPECT_TRUE(locker_->IsIdle());
  }
}

TEST_F(RangeSetLockerTest, ReleaseByLockId) {
  Make(true);
  int64_t id;
  ASSERT_TRUE(locker_->TryAcquire(Set({{20, 10}}), Set({{0, 10}}), &id));
  // A waiter on both the written and the read ranges is granted within one
  // release of the whole record.
  AcquireWithId(nullptr, Set({{5, 20}}), 1);
  locker_->Release(99, nullptr);  // no record: nothing
  EXPECT_EQ(Coverage(locker_.get(), 30), Counts({{1, 10}, {0, 10}, {1, 10}}));
  locker_->Release(id, nullptr);
  runner_->RunReady();
  EXPECT_THAT(order_, ElementsAre(1));
  EXPECT_THAT(locker_->GetAllLockedOrWaitingRanges(true), ElementsAre(RangeInfo{5, 20, true}));
  locker_->Release(id, nullptr);  // the record is gone: nothing
  EXPECT_EQ(locker_->GetAllLockedOrWaitingRanges(true).size(), 1u);

  // Partial releases keep the record until both copies are empty.
  const int64_t waiter_id = ids_.at(0);
  locker_->Release(waiter_id, Set({{5, 10}}));
  locker_->Release(waiter_id, Set({{15, 5}}));
  EXPECT_THAT(locker_->GetAllLockedOrWaitingRanges(true), ElementsAre(RangeInfo{20, 5, true}));
  locker_->Release(waiter_id, Set({{20, 5}}));
  EXPECT_TRUE(locker_->IsIdle());
  locker_->Release(waiter_id, nullptr);  // record gone with its last range
}

TEST_F(RangeSetLockerTest, GrantsWithoutLockIdShareRecordMinusOne) {
  Make(true);
  // No id output is given, so with tracking on the grant is filed under -1.
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 1}})));
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{5, 1}})));
  // Frees [0, 1) only. The second grant was not added to the record that already existed under -1,
  // so [5, 6) can be released by range but not by id.
  locker_->Release(-1, nullptr);  // the first grant's record
  EXPECT_THAT(locker_->GetAllLockedOrWaitingRanges(true), ElementsAre(RangeInfo{5, 1, true}));
  locker_->Release(-1, nullptr);  // no record any more
  EXPECT_FALSE(locker_->IsIdle());
  locker_->Release(5, 1);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(RangeSetLockerTest, ProgressReachesWaitersBlockedThroughTheHolder) {
  Make(true);
  int64_t holder, other;
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 10}}), &holder));
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{100, 10}}), &other));
  AcquireWithId(nullptr, Set({{0, 20}}), 1);               // blocked by the holder
  AcquireWithId(nullptr, Set({{18, 1}}), 2, false);        // blocked through 1, no callback
  AcquireWithId(Set({{18, 7}}), nullptr, 3);               // blocked through 2
  AcquireWithId(nullptr, Set({{105, 1}}), 4);              // blocked only by the other holder
  AcquireWithId(Set({{200, 1}}), Set({{30, 1}}), 5);       // blocked by nobody: granted
  runner_->RunReady();
  // Drops the tag of request 5, so the last check sees only grants caused by releasing the holder.
  order_.clear();

  // The grant was made at 1000000 and the interval is 10 s, or 10000000 microseconds. One
  // microsecond short of that, a report must reach nobody.
  now_usecs_ += 10000000 - 1;
  locker_->ReportProgress(holder);
  runner_->RunReady();
  EXPECT_TRUE(progress_.empty());
  now_usecs_ += 1;  // exactly one interval after the grant
  locker_->ReportProgress(holder);
  locker_->ReportProgress(holder);  // within the interval: nothing more
  runner_->RunReady();
  // Request 2 has no callback but still passes the blocking on, so request 3 is reached. Request 4
  // is absent because it waits for the other holder.
  EXPECT_THAT(progress_, ElementsAre(1, 3));

  // With the interval at 0 every report is let through.
  FLAGS_range_set_locker_progress_cb_interval_secs = 0;
  progress_.clear();
  locker_->ReportProgress(other);
  locker_->ReportProgress(other);
  locker_->ReportProgress(12345);  // no record: nothing
  runner_->RunReady();
  EXPECT_THAT(progress_, ElementsAre(4, 4));

  // A release by lock id reports first, then hands over.
  progress_.clear();
  locker_->Release(holder, nullptr);
  // Three callbacks: progress for 1 and 3, then the grant of 1. Requests 2 and 3 overlap [0, 20),
  // which 1 now holds for writing, so they go on waiting.
  EXPECT_EQ(runner_->RunReady(), 3);
  EXPECT_THAT(progress_, ElementsAre(1, 3));
  EXPECT_THAT(order_, ElementsAre(1));
}

TEST_F(RangeSetLockerTest, SharedHolderDoesNotReportToReaders) {
  Make(true);
  // With no interval to wait for, silence below can only come from the blocking rule.
  FLAGS_range_set_locker_progress_cb_interval_secs = 0;
  int64_t holder;
  ASSERT_TRUE(locker_->TryAcquire(Set({{0, 10}}), nullptr, &holder));
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{50, 1}})));  // blocks the reader below
  // Reads [0, 5) together with the holder and waits only for position 50. A report from the holder
  // therefore does not concern it.
  AcquireWithId(Set({{0, 5}, {50, 1}}), nullptr, 1);
  locker_->ReportProgress(holder);
  runner_->RunReady();
  EXPECT_TRUE(progress_.empty());
  locker_->Release(50, 1);
  locker_->Release(holder, nullptr);
  locker_->Release(Set({{0, 5}, {50, 1}}));
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(RangeSetLockerTest, DestructionWithOutstandingRangesWarns) {
  ASSERT_TRUE(locker_->TryAcquire(nullptr, Set({{0, 1}})));
  AcquireAsync(nullptr, Set({{0, 1}}), 1);
  // Must exist before the locker is destroyed, since the warning is logged during destruction.
  LogCapture logs;
  locker_.reset();
  EXPECT_THAT(logs.text(), HasSubstr("RangeSetLocker object is being destroyed when some "
                                     "locks or waiters are outstanding"));
  EXPECT_EQ(runner_->RunReady(), 0);  // the waiter is dropped uncalled

  // The counterpart: an idle locker must go without a word.
  Make(false);
  LogCapture quiet;
  locker_.reset();
  EXPECT_THAT(quiet.text(), Not(HasSubstr("RangeSetLocker")));
}

// A model check of the hand-over: random requests through the callback
// form and random releases of whole granted requests. Every grant must be
// free of conflicts with the requests held at that moment, and once
// everything is released every request must have been granted exactly once.
TEST_F(RangeSetLockerTest, RandomRequestsAreAllGrantedWithoutConflicts) {
  struct Request {
    RangeSetPtrConst read, write;
  };
  // Intersects a local copy because the sets are shared and must not change. A null set counts as
  // empty.
  const auto overlap = [](const RangeSetPtrConst& a, const RangeSetPtrConst& b) {
    if (!a || !b) return false;
    DisjointRangeSet both(false);
    both.Add(*a);
    both.Intersect(*b);
    return !both.Empty();
  };
  const auto conflict = [&](const Request& a, const Request& b) {
    return overlap(a.read, b.write) || overlap(a.write, b.read) || overlap(a.write, b.write);
  };
  // The fixed seed repeats the same sequence of requests and releases on each run, so a failing
  // index can be reproduced.
  std::mt19937 rng(7);
  const auto random_set = [&rng]() -> RangeSetPtrConst {
    // Gives 0, 1 or 2 ranges, so about a third of the sets are null. Positions stay below 46,
    // which makes conflicts frequent.
    const int n = rng() % 3;
    if (n == 0) return nullptr;
    auto set = std::make_shared<DisjointRangeSet>(false);
    for (int i = 0; i < n; ++i) set->Add(rng() % 40, 1 + rng() % 6);
    return set;
  };
  std::vector<Request> requests;
  std::vector<int> grants;
  std::vector<int> held;
  const auto release_one = [&](size_t pos) {
    const Request& r = requests[held[pos]];
    // Must come before RunReady: the callbacks of waiters granted by this release compare
    // themselves with `held`, and a stale entry would look like a conflict.
    held.erase(held.begin() + pos);
    locker_->Release(r.read);
    locker_->Release(r.write);
    runner_->RunReady();
  };
  for (int step = 0; step < 800; ++step) {
    if (held.empty() || rng() % 2 == 0) {
      const int index = requests.size();
      requests.push_back({random_set(), random_set()});
      grants.push_back(0);
      // `index` is captured by value and the request is looked up again when the callback runs,
      // because `requests` may have grown and moved its elements by then.
      locker_->Acquire(requests[index].read, requests[index].write, [&, index] {
        for (int h : held) EXPECT_FALSE(conflict(requests[index], requests[h])) << index << " " << h;
        held.push_back(index);
        ++grants[index];
      });
      runner_->RunReady();
    } else {
      release_one(rng() % held.size());
    }
  }
  while (!held.empty()) release_one(0);
  // Counts the entries equal to 1, so a request that was never granted and one granted twice both
  // make the numbers differ. The loop above also releases requests granted while it drains.
  EXPECT_EQ(std::count(grants.begin(), grants.end(), 1), static_cast<long>(grants.size()));
  EXPECT_TRUE(locker_->IsIdle());
}

// The order of grants against a plain model of the rules: held positions
// per mode, waiters by arrival, and on release a retry, range by range, of
// the waiters overlapping each released range, oldest first, each yielding
// only to held positions and earlier waiters. Requests read and write
// disjoint positions, so the mode a release takes away is never in doubt.
TEST_F(RangeSetLockerTest, GrantOrderMatchesAModelOfTheRules) {
  // Random ranges start at 41 at the latest and are at most 6 long, so the last position used is
  // 47.
  constexpr int kPositions = 48;
  using Bits = std::vector<bool>;
  struct Request {
    RangeSetPtrConst read, write;
    Bits read_bits, write_bits;
  };
  const auto bits_of = [](const RangeSetPtrConst& set) {
    Bits bits(kPositions, false);
    if (set) {
      // The map goes from the start of a range to a pair whose first element is its length.
      for (const auto& [start, entry] : set->range_start_map()) {
        for (int64_t p = start; p < start + entry.first; ++p) bits[p] = true;
      }
    }
    return bits;
  };
  const auto meet = [](const Bits& a, const Bits& b) {
    for (int p = 0; p < kPositions; ++p) {
      if (a[p] && b[p]) return true;
    }
    return false;
  };
  // Counts, because several requests may read a position at once. One flag per position is enough
  // for writes, which share with nobody.
  std::vector<int> shared_held(kPositions, 0);
  Bits exclusive_held(kPositions, false);
  std::vector<int> waiting;  // request indexes by arrival
  std::vector<Request> requests;
  std::vector<int> model_order;
  const auto conflicts_held = [&](const Request& r) {
    for (int p = 0; p < kPositions; ++p) {
      if (r.read_bits[p] && exclusive_held[p]) return true;
      if (r.write_bits[p] && (exclusive_held[p] || shared_held[p] > 0)) return true;
    }
    return false;
  };
  // Waiting requests before position `until` in `waiting` (all when -1).
  const auto conflicts_waiting = [&](const Request& r, int until) {
    // Stops at the request's own place, so only earlier arrivals count. With -1 the index never
    // matches and the whole queue is checked, as a new request requires.
    for (int i = 0; i < static_cast<int>(waiting.size()) && i != until; ++i) {
      const Request& w = requests[waiting[i]];
      if (meet(r.read_bits, w.write_bits) || meet(r.write_bits, w.read_bits) ||
          meet(r.write_bits, w.write_bits)) {
        return true;
      }
    }
    return false;
  };
  const auto hold = [&](int index) {
    const Request& r = requests[index];
    for (int p = 0; p < kPositions; ++p) {
      shared_held[p] += r.read_bits[p];
      if (r.write_bits[p]) exclusive_held[p] = true;
    }
    model_order.push_back(index);
  };
  // Releases `set` in the model as the locker does: all of it first, then
  // the waiters range by range.
  const auto model_release = [&](const RangeSetPtrConst& set, bool exclusive) {
    if (!set) return;
    // Takes the whole set away before retrying anyone. A waiter that needs two of the released
    // ranges can then be granted while the first of them is handled.
    for (int p = 0; p < kPositions; ++p) {
      if (!bits_of(set)[p]) continue;
      if (exclusive) exclusive_held[p] = false;
      else --shared_held[p];
    }
    for (const auto& [start, entry] : set->range_start_map()) {
      Bits range(kPositions, false);
      for (int64_t p = start; p < start + entry.first; ++p) range[p] = true;
      // The candidates are collected first because grants erase from `waiting` during the loop
      // below.
      std::vector<int> retry;
      for (int index : waiting) {
        if (meet(requests[index].read_bits, range) || meet(requests[index].write_bits, range)) {
          retry.push_back(index);
        }
      }
      for (int index : retry) {
        // Looked up afresh, since earlier grants in this loop shift the later entries. Waiters
        // granted just before are already held and can block this one.
        const int pos = std::find(waiting.begin(), waiting.end(), index) - waiting.begin();
        if (conflicts_held(requests[index]) || conflicts_waiting(requests[index], pos)) continue;
        waiting.erase(waiting.begin() + pos);
        hold(index);
      }
    }
  };

  std::mt19937 rng(11);
  const auto random_pair = [&rng](RangeSetPtrConst* read, RangeSetPtrConst* write) {
    // Shared by both sets, so the read and write positions of one request cannot overlap.
    Bits used(kPositions, false);
    for (RangeSetPtrConst* out : {read, write}) {
      const int n = rng() % 3;
      if (n == 0) continue;
      auto set = std::make_shared<DisjointRangeSet>(false);
      for (int i = 0; i < n; ++i) {
        const int start = rng() % (kPositions - 6);
        const int length = 1 + rng() % 6;
        // A range that touches a used position is dropped whole, not trimmed. A set can thus end
        // up without ranges, and then the output stays null.
        bool free = true;
        for (int p = start; p < start + length; ++p) free = free && !used[p];
        if (!free) continue;
        for (int p = start; p < start + length; ++p) used[p] = true;
        set->Add(start, length);
      }
      if (!set->Empty()) *out = set;
    }
  };
  std::vector<int> held;
  for (int step = 0; step < 1500; ++step) {
    if (held.empty() || rng() % 2 == 0) {
      const int index = requests.size();
      Request r;
      random_pair(&r.read, &r.write);
      r.read_bits = bits_of(r.read);
      r.write_bits = bits_of(r.write);
      requests.push_back(r);
      // The model decides before the locker is asked, and the new request is not in `waiting` yet,
      // so it yields to all waiters.
      if (conflicts_held(r) || conflicts_waiting(r, -1)) {
        waiting.push_back(index);
      } else {
        hold(index);
      }
      locker_->Acquire(r.read, r.write, [this, index, &held] {
        order_.push_back(index);
        // Filled by the locker's callbacks, not by the model, so releases below pick only requests
        // that the locker has really granted.
        held.push_back(index);
      });
    } else {
      const int index = held[rng() % held.size()];
      held.erase(std::find(held.begin(), held.end(), index));
      // Read first or write first, as callers may.
      const bool read_first = rng() % 2;
      for (int pass = 0; pass < 2; ++pass) {
        // With read_first, pass 0 gives true != true, so the read set goes first and the write set
        // second. Without it the order is reversed.
        const bool exclusive = (pass == 0) != read_first;
        const RangeSetPtrConst& set = exclusive ? requests[index].write : requests[index].read;
        locker_->Release(set);
        model_release(set, exclusive);
      }
    }
    runner_->RunReady();
    // Compares the complete history after each step and stops at the first difference, before
    // later steps build on it.
    ASSERT_EQ(order_, model_order) << "step " << step;
  }
}

TEST_F(RangeSetLockerTest, ThreadsNeverShareWrittenPositions) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  constexpr int kPositions = 64;
  // Raised only while the matching range is held, so they show whether two holders overlap in a
  // way the locker should prevent.
  std::atomic<int> writers[kPositions] = {};
  std::atomic<int> readers[kPositions] = {};
  std::atomic<bool> violation{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int r = 0; r < kRounds; ++r) {
        // Lengths are cut at the last position: a start of 62 with length 8 becomes 2 and covers
        // 62 and 63.
        const int64_t ws = rng() % kPositions, wl = 1 + rng() % 8;
        const int64_t rs = rng() % kPositions, rl = 1 + rng() % 8;
        auto write = Set({{ws, std::min<int64_t>(wl, kPositions - ws)}});
        auto read = (r % 2) ? Set({{rs, std::min<int64_t>(rl, kPositions - rs)}}) : nullptr;
        // Every third round tries without waiting and gives up on refusal. Anything such an
        // attempt left held would make the final idle check fail.
        if (r % 3 == 0 && !locker_->TryAcquire(read, write)) continue;
        if (r % 3 != 0) locker_->Acquire(read, write);
        for (const auto& [s, e] : write->range_start_map()) {
          for (int64_t p = s; p < s + e.first; ++p) {
            // This request has not raised its own reader counts yet, so any reader seen here
            // belongs to another request, even where its own read and write overlap.
            if (writers[p].fetch_add(1) != 0 || readers[p].load() != 0) violation = true;
          }
        }
        if (read) {
          for (const auto& [s, e] : read->range_start_map()) {
            for (int64_t p = s; p < s + e.first; ++p) {
              readers[p].fetch_add(1);
              // Positions read and written by this request itself are
              // allowed; any other writer is not.
              if (writers[p].load() > (write->HasRange(p, 1) ? 1 : 0)) violation = true;
            }
          }
          for (const auto& [s, e] : read->range_start_map()) {
            for (int64_t p = s; p < s + e.first; ++p) readers[p].fetch_sub(1);
          }
        }
        for (const auto& [s, e] : write->range_start_map()) {
          for (int64_t p = s; p < s + e.first; ++p) writers[p].fetch_sub(1);
        }
        // The counters are lowered before this point. If the ranges were released first, the next
        // holder could see leftover counts and report a false violation.
        locker_->Release(read);
        locker_->Release(write);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(violation);
  EXPECT_TRUE(locker_->IsIdle());
}

// Destroys a locker while another thread sleeps in the blocking Acquire.
void DestroyUnderBlockedThread() {
  auto locker = std::make_unique<RangeSetLocker>(std::make_shared<ManualRunner>(), false, nullptr);
  const RangeSetPtrConst range = Set({{0, 1}});
  CHECK(locker->TryAcquire(nullptr, range));
  std::thread t([&] { locker->Acquire(nullptr, range); });
  // Waits until the thread is queued, so the destructor meets a blocked caller and not one that
  // has yet to call Acquire.
  CHECK(WaitFor([&] { return !locker->GetAllLockedOrWaitingRanges(false).empty(); }));
  locker.reset();
  t.join();
}

TEST(RangeSetLockerDeathTest, MisuseIsFatal) {
  // Earlier tests may have left threads running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto runner = std::make_shared<ManualRunner>();
  RangeSetLocker locker(runner, false, nullptr);
  // The text is a regular expression, hence the escaped parentheses, and the two spaces before
  // "size" are part of the message.
  EXPECT_DEATH(locker.Release(3, 5),
               "Check failed: !overlap_list.empty\\(\\) Attempting to release a range "
               "starting at 3,  size 5 when it is not locked.");
  // The end, max - 1 + 5, does not fit into int64_t. Building the set works; it is the request
  // that must be refused.
  const RangeSetPtrConst wrapping = Set({{std::numeric_limits<int64_t>::max() - 1, 5}});
  EXPECT_DEATH(locker.TryAcquire(nullptr, wrapping), "ends past the largest position");
  RangeSetLocker tracked(runner, true, nullptr);
  // Without a clock, a tracking locker fails even on a request that asks for no ranges. The
  // untracked one above is built with a null clock too, and that is allowed.
  EXPECT_DEATH(tracked.TryAcquire(nullptr, nullptr), "needs a clock");
  EXPECT_DEATH(DestroyUnderBlockedThread(), "threads sleep in the blocking Acquire");
}

}  // namespace
}  // namespace velantra::thread
