/*
 * Exercises the locker through try, queued, timed and blocking acquisition, release, and progress
 * reports. Queued and timed callbacks are delivered by a manually driven runner, so a test calls
 * RunReady after Release before it looks at the flags those callbacks set. The blocking forms need
 * no such step and are tested with real threads. Time comes from a counter in the fixture, which a
 * test moves by hand. Releases name the same equivalence class as the grant they undo, and IsIdle
 * is the closing check that no hold or waiter was left behind.
 */
#include "open_util/thread/id_set_locker.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "open_util/thread/test_runner.h"

namespace velantra::thread {
namespace {

using Locker = IDSetLocker<long>;
constexpr auto kC0 = Locker::kEquivalenceClass0;
constexpr auto kC1 = Locker::kEquivalenceClass1;
constexpr auto kNone = Locker::kNoEquivalenceClass;

// Gives each test its own runner and locker. The locker shares ownership of the runner and reads
// the clock through a lambda that points back at the fixture.
class IDSetLockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::make_shared<ManualRunner>();
    // The lambda reads now_usecs_ at call time, so adding to the field moves the locker's clock.
    // The 0 is the smallest minimum interval between progress notifications that the constructor
    // accepts.
    locker_ = std::make_shared<Locker>(runner_, 0, [this] { return now_usecs_; });
  }
  void TearDown() override {
    // Flags are process-wide, so a value set in one test would carry over into the next without
    // this reset.
    FLAGS_id_set_locker_shared_lock_queue_look_ahead_limit = 0;
    FLAGS_id_set_locker_enable_progress_cb = true;
  }

  // Queues a callback request; *granted becomes true when its callback ran.
  void AcquireAsync(std::vector<long> shared, std::vector<long> exclusive, bool* granted,
                    Locker::EquivalenceClass cls = kNone, std::function<void()> progress = {}) {
    // The callback keeps the raw pointer, so the caller's bool has to outlive the RunReady call
    // that delivers the grant.
    locker_->Acquire(std::move(shared), std::move(exclusive), [granted] { *granted = true; },
                     false, cls, std::move(progress));
  }

  int64_t now_usecs_ = 1000000;
  std::shared_ptr<ManualRunner> runner_;
  std::shared_ptr<Locker> locker_;
};

TEST_F(IDSetLockerTest, TryAcquireConflictRules) {
  // An empty request is granted at once and leaves no state to release.
  EXPECT_TRUE(locker_->TryAcquire({}, {}, kNone));
  EXPECT_TRUE(locker_->IsIdle());

  // Builds three shared holds on 1. Requests without a class share with kC0 holders, while kC1 is
  // refused because two different real classes cannot share an id.
  ASSERT_TRUE(locker_->TryAcquire({1}, {}, kC0));
  EXPECT_TRUE(locker_->TryAcquire({1}, {}, kC0));
  EXPECT_TRUE(locker_->TryAcquire({1}, {}, kNone));
  EXPECT_FALSE(locker_->TryAcquire({1}, {}, kC1));
  EXPECT_FALSE(locker_->TryAcquire({}, {1}, kNone));

  ASSERT_TRUE(locker_->TryAcquire({}, {2}, kNone));
  EXPECT_FALSE(locker_->TryAcquire({2}, {}, kNone));
  EXPECT_FALSE(locker_->TryAcquire({}, {2}, kNone));
  // A refused request holds nothing, not even its free ids.
  EXPECT_FALSE(locker_->TryAcquire({3}, {2}, kNone));
  EXPECT_FALSE(locker_->HasWaiter(3, Locker::kAnyWaiter));
  auto ids = locker_->id_vec();
  // Only 1 and 2 have entries. The refused request for 3 created none.
  EXPECT_EQ(ids.size(), 2u);

  // Three shared grants on 1 need three releases, each with the class it was granted under.
  locker_->Release(1, kC0);
  locker_->Release(1, kC0);
  locker_->Release(1, kNone);
  locker_->Release(2, kNone);
  EXPECT_TRUE(locker_->IsIdle());
}

// The queue on 1 is exclusive, shared, exclusive, so no two neighbours are compatible and each
// release can grant exactly one of them.
TEST_F(IDSetLockerTest, QueuedRequestsAreGrantedInArrivalOrder) {
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  bool a = false, b = false, c = false;
  AcquireAsync({}, {1}, &a);
  AcquireAsync({1}, {}, &b);
  AcquireAsync({}, {1}, &c);
  EXPECT_TRUE(locker_->HasWaiter(1, Locker::kExclusiveWaiter));
  EXPECT_TRUE(locker_->HasWaiter(1, Locker::kSharedWaiter));
  // The value 3 does not act as a mask of both kinds: the answer is false although a shared and an
  // exclusive waiter are queued.
  EXPECT_FALSE(locker_->HasWaiter(1, static_cast<Locker::WaiterType>(3)));

  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
  // This gives back the hold that a received from the queue. The test never acquired it directly,
  // but still has to release it for b to move up.
  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_TRUE(b);
  EXPECT_FALSE(c);
  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_TRUE(c);
  locker_->Release(1, kNone);
  EXPECT_TRUE(locker_->IsIdle());
}

// The first and third waiters could share the id, yet the third must stay behind the second.
// Granting it early would let a stream of one class starve the other.
TEST_F(IDSetLockerTest, WalkGrantsOneClassBatch) {
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  bool s1 = false, s2 = false, s3 = false;
  AcquireAsync({1}, {}, &s1, kC0);
  AcquireAsync({1}, {}, &s2, kC1);
  AcquireAsync({1}, {}, &s3, kC0);
  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_TRUE(s1);
  EXPECT_FALSE(s2);  // the walk stops at the other class
  EXPECT_FALSE(s3);
  // With the kC0 hold gone the walk resumes at s2, then stops at s3 because that is again a
  // different class.
  locker_->Release(1, kC0);
  runner_->RunReady();
  EXPECT_TRUE(s2);
  EXPECT_FALSE(s3);
  locker_->Release(1, kC1);
  runner_->RunReady();
  EXPECT_TRUE(s3);
  locker_->Release(1, kC0);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(IDSetLockerTest, SharedWaitersBlockedElsewhereAreOvertakenWithinLookAhead) {
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  ASSERT_TRUE(locker_->TryAcquire({}, {2}, kNone));
  // Three shared waiters on 2 that also wait for 1.
  bool w[3] = {false, false, false};
  for (bool& g : w) AcquireAsync({2}, {1}, &g);
  // Nobody holds 2 now, but the three waiters stay queued on it because 1 is still held
  // exclusively.
  locker_->Release(2, kNone);

  struct Case {
    int64_t limit;
    bool granted;
  };
  // A new shared request on 2 has to pass three queued waiters. A limit of 2 is too small, 3 is
  // just enough, and zero or a negative limit means no bound.
  for (const Case& c : {Case{2, false}, Case{3, true}, Case{0, true}, Case{-5, true}}) {
    FLAGS_id_set_locker_shared_lock_queue_look_ahead_limit = c.limit;
    EXPECT_EQ(locker_->TryAcquire({2}, {}, kNone), c.granted) << "limit " << c.limit;
    // Restores the state before the next limit, so each case meets the same three waiters and no
    // extra hold.
    if (c.granted) locker_->Release(2, kNone);
  }
}

TEST_F(IDSetLockerTest, ExclusiveWaiterIsNotOvertakenOnAFreeId) {
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  bool queued = false;
  AcquireAsync({}, {1, 2}, &queued);  // holds nothing, waits on 1 and 2
  // Nobody holds 2, so only the queued exclusive waiter can cause these refusals. Letting requests
  // through here could keep it waiting forever.
  EXPECT_FALSE(locker_->TryAcquire({2}, {}, kNone));
  EXPECT_FALSE(locker_->TryAcquire({}, {2}, kNone));
  // Freeing 1 makes the whole set available, and the waiter gets both ids in one grant.
  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_TRUE(queued);
  locker_->Release({1, 2}, kNone);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(IDSetLockerTest, RepeatedIdsInOneRequestHoldTheIdOnce) {
  // An id in both lists is taken exclusively, repeats collapse.
  ASSERT_TRUE(locker_->TryAcquire({5, 5}, {5, 6, 6}, kC0));
  // Two shared holds would be compatible here, since kNone shares with kC0, so the refusal shows
  // that 5 was taken exclusively.
  EXPECT_FALSE(locker_->TryAcquire({5}, {}, kNone));
  locker_->Release({5, 6}, kC0);
  EXPECT_TRUE(locker_->IsIdle());

  ASSERT_TRUE(locker_->TryAcquire({}, {5}, kNone));
  bool granted = false;
  // Same rule on the queued path: the request must not wait on itself through its own repeated id.
  AcquireAsync({5, 5}, {5}, &granted);
  locker_->Release(5, kNone);
  runner_->RunReady();
  EXPECT_TRUE(granted);
  locker_->Release(5, kNone);
  EXPECT_TRUE(locker_->IsIdle());
}

// A set of ids is its distinct ids, in acquisition and release alike:
// releasing a set that names an id twice gives back the caller's one hold
// and leaves other holders' holds alone. Checked against a model of holds.
TEST_F(IDSetLockerTest, RepeatedIdsInReleasesGiveBackOneHoldEach) {
  // One action on the locker. The release list is read only when holder is negative, the other two
  // lists only when it is not.
  struct Step {
    int holder;  // 0 and 1 acquire (TryAcquire, granted), -1 releases `release`
    std::vector<long> shared, exclusive, release;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  std::vector<long> twenty, twenty_twice;
  for (long id = 0; id < 20; ++id) twenty.push_back(id);
  twenty_twice = twenty;
  // Forty entries in which each id from 0 to 19 appears twice, with the copies twenty places
  // apart.
  twenty_twice.insert(twenty_twice.end(), twenty.begin(), twenty.end());
  const std::vector<Case> cases = {
      {"shared set names 4 twice, another holder has 4",
       {{0, {4, 4}, {}, {}}, {1, {4}, {}, {}}, {-1, {}, {}, {4, 4}}}},
      {"two holds, one release naming 4 three times",
       {{0, {4}, {}, {}}, {1, {4}, {}, {}}, {-1, {}, {}, {4, 4, 4}}}},
      {"exclusive set names 4 twice", {{0, {}, {4, 4}, {}}, {-1, {}, {}, {4, 4}}}},
      {"4 in both lists is exclusive", {{0, {4}, {4}, {}}, {-1, {}, {}, {4, 4}}}},
      {"mixed modes with repeats, 5 also held elsewhere",
       {{0, {4, 5, 4}, {6, 6}, {}}, {1, {5}, {}, {}}, {-1, {}, {}, {6, 4, 5, 6, 4}}}},
      {"a long set named twice, 7 also held elsewhere",
       {{0, twenty_twice, {}, {}}, {1, {7}, {}, {}}, {-1, {}, {}, twenty_twice}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called again by hand so that every case starts with a fresh runner and locker.
    SetUp();
    std::map<long, int> shared_holds;  // the model: -1 exclusive
    for (const Step& step : c.steps) {
      const std::set<long> exclusive(step.exclusive.begin(), step.exclusive.end());
      if (step.holder >= 0) {
        ASSERT_TRUE(locker_->TryAcquire(step.shared, step.exclusive, kC0));
        for (long id : exclusive) shared_holds[id] = -1;
        for (long id : std::set<long>(step.shared.begin(), step.shared.end())) {
          // An id in both lists was already marked exclusive above and must not be counted as
          // shared too.
          if (!exclusive.count(id)) ++shared_holds[id];
        }
        continue;
      }
      locker_->Release(step.release, kC0);
      // The set drops repeats, as the locker should. In the mixed case 4 goes from 1 to 0, 5 from
      // 2 to 1 and 6 from -1 to 0, so only 5 stays held.
      for (long id : std::set<long>(step.release.begin(), step.release.end())) {
        int& holds = shared_holds[id];
        holds = holds == -1 ? 0 : holds - 1;
      }
    }
    // Covers ids 0 to 19 and five that no case uses. An exclusive request is the probe because a
    // hold of either mode refuses it.
    for (long id = 0; id < 25; ++id) {
      const bool held = shared_holds[id] != 0;
      const bool granted = locker_->TryAcquire({}, {id}, kNone);
      EXPECT_EQ(granted, !held) << "exclusive request on " << id;
      if (granted) locker_->Release(id, kNone);
    }
    // Gives back the shared holds the model still counts. No exclusive hold is left at this point,
    // since each case releases its exclusive ids in its steps.
    for (auto& [id, holds] : shared_holds) {
      for (; holds > 0; --holds) locker_->Release(id, kC0);
    }
    EXPECT_TRUE(locker_->IsIdle());
  }
}

TEST_F(IDSetLockerTest, QueuedExclusiveWaitsForTheOtherHolderOfARepeatedId) {
  // The repeated 4 counts once, so after the next line there are two holds on 4, not three.
  ASSERT_TRUE(locker_->TryAcquire({4, 4}, {}, kC0));
  ASSERT_TRUE(locker_->TryAcquire({4}, {}, kC0));
  bool granted = false;
  AcquireAsync({}, {4}, &granted);
  // Gives back one of the two holds. If each mention counted, 4 would become free and the
  // exclusive waiter would be granted too early.
  locker_->Release({4, 4}, kC0);
  runner_->RunReady();
  EXPECT_FALSE(granted);
  locker_->Release(4, kC0);
  runner_->RunReady();
  EXPECT_TRUE(granted);

  // Repeats among the ids of several holds: each distinct id once.
  ASSERT_TRUE(locker_->TryAcquire({2}, {3, 3}, kNone));
  bool second = false;
  AcquireAsync({}, {3}, &second);
  locker_->Release({3, 2, 3, 2}, kNone);
  runner_->RunReady();
  EXPECT_TRUE(second);
  // Returns the 3 granted to the second waiter and the 4 still held from the first half.
  locker_->Release({3, 4}, kNone);
  EXPECT_TRUE(locker_->IsIdle());
}

// The first waiter's callback re-enters the locker, so it cannot run under a non-recursive lock
// that Release also takes. Its release is what frees the id for the second waiter.
TEST_F(IDSetLockerTest, GrantCallbackMayReleaseIntoTheSameLocker) {
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  bool second = false;
  locker_->Acquire(std::vector<long>{}, std::vector<long>{1},
                   [this] { locker_->Release(1, kNone); }, false, kNone, {});
  AcquireAsync({}, {1}, &second);
  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_TRUE(second);
  locker_->Release(1, kNone);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(IDSetLockerTest, TimedAcquireAnswersOnceEitherWay) {
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  std::vector<bool> answers;
  locker_->TimedAcquire(std::vector<long>{}, std::vector<long>{1},
                        [&answers](bool ok) { answers.push_back(ok); }, 100, false, kNone);
  EXPECT_EQ(runner_->num_timed(), 1u);
  // Moves well past the time-out while 1 is still held, so the only possible answer is false.
  runner_->Advance(1000000);
  runner_->RunReady();
  ASSERT_EQ(answers, std::vector<bool>{false});

  // The expired waiter still counts until a release walk unlinks it.
  EXPECT_TRUE(locker_->HasWaiter(1, Locker::kAnyWaiter));
  // The walk meets the expired waiter and must drop it without granting. Otherwise 1 would stay
  // held and a second answer would arrive.
  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_TRUE(locker_->IsIdle());
  EXPECT_EQ(answers, std::vector<bool>{false});

  // Granted before the time-out: the timer is cancelled, the answer is true.
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  answers.clear();
  locker_->TimedAcquire(std::vector<long>{}, std::vector<long>{1},
                        [&answers](bool ok) { answers.push_back(ok); }, 100, false, kNone);
  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_EQ(answers, std::vector<bool>{true});
  // A timer left behind after the grant could later deliver a second answer.
  EXPECT_EQ(runner_->num_timed(), 0u);
  locker_->Release(1, kNone);
}

TEST_F(IDSetLockerTest, TimedOutWaiterOnTwoIdsLeavesNoTrace) {
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  // Starts as true so that a false afterwards proves the callback ran.
  bool answer = true;
  locker_->TimedAcquire(std::vector<long>{2}, std::vector<long>{1},
                        [&answer](bool ok) { answer = ok; }, 10, false, kNone);
  runner_->Advance(1000000);
  runner_->RunReady();
  EXPECT_FALSE(answer);
  // The waiter was queued on 2 as well, which nobody holds or releases. Releasing 1 alone must
  // unlink it from both ids.
  locker_->Release(1, kNone);
  EXPECT_TRUE(locker_->IsIdle());
}

TEST_F(IDSetLockerTest, BlockingFormsWaitForTheGrant) {
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  std::atomic<bool> acquired{false};
  std::thread t([&] {
    locker_->Acquire(std::vector<long>{}, std::vector<long>{1}, kNone);
    acquired = true;
  });
  while (!locker_->HasWaiter(1, Locker::kAnyWaiter)) std::this_thread::yield();
  // The waiter is registered but 1 is still held, so the other thread cannot have got past
  // Acquire.
  EXPECT_FALSE(acquired);
  locker_->Release(1, kNone);
  // No RunReady is needed: the blocking form is woken without the manual runner. Joining first
  // also makes sure the flag is set before it is read.
  t.join();
  EXPECT_TRUE(acquired);

  // Timed blocking form: times out while 1 is held, then is unlinked.
  EXPECT_FALSE(locker_->TimedAcquire(std::vector<long>{}, std::vector<long>{1}, 20, kNone));
  // This is the hold taken by the thread that has already ended. Holds are not tied to a thread,
  // so another one may release them.
  locker_->Release(1, kNone);
  EXPECT_TRUE(locker_->IsIdle());
  EXPECT_TRUE(locker_->TimedAcquire(std::vector<long>{}, std::vector<long>{1}, 20, kNone));
  locker_->Release(1, kNone);
}

TEST_F(IDSetLockerTest, ProgressReportsReachWaitersOfTheOldestBlocker) {
  locker_ = std::make_shared<Locker>(runner_, 0, [this] { return now_usecs_; });
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  ASSERT_TRUE(locker_->TryAcquire({}, {2}, kNone));
  int progress = 0;
  bool granted = false;
  // The waiter is blocked by both ids. Both were taken at the same clock value, and the checks
  // below expect 1 to count as the oldest blocker.
  AcquireAsync({}, {1, 2}, &granted, kNone, [&progress] { ++progress; });

  now_usecs_ += 10;
  locker_->ReportProgress({2});  // not the oldest blocker
  runner_->RunReady();
  EXPECT_EQ(progress, 0);
  now_usecs_ += 10;
  locker_->ReportProgress({1});
  runner_->RunReady();
  EXPECT_EQ(progress, 1);
  locker_->ReportProgress({99});  // unknown id: nothing
  locker_->Release({1, 2}, kNone);
  runner_->RunReady();
  EXPECT_TRUE(granted);
  locker_->Release({1, 2}, kNone);
  progress = 0;

  // With the feature off no waiter keeps a progress callback.
  FLAGS_id_set_locker_enable_progress_cb = false;
  ASSERT_TRUE(locker_->TryAcquire({}, {1}, kNone));
  // The granted flag is still true from the first half, so only the progress count tells anything
  // here.
  AcquireAsync({}, {1}, &granted, kNone, [&progress] { ++progress; });
  now_usecs_ += 10;
  locker_->ReportProgress({1});
  locker_->Release(1, kNone);
  runner_->RunReady();
  EXPECT_EQ(progress, 0);
  locker_->Release(1, kNone);
}

TEST_F(IDSetLockerTest, OtherKeyTypes) {
  auto runner = std::make_shared<ManualRunner>();
  IDSetLocker<std::string> strings(runner, 10, [] { return int64_t{1}; });
  EXPECT_TRUE(strings.TryAcquire({"a"}, {"b"}, IDSetLocker<std::string>::kNoEquivalenceClass));
  EXPECT_FALSE(strings.TryAcquire({}, {"a"}, IDSetLocker<std::string>::kNoEquivalenceClass));
  // The vector type is spelled out because a braced pair of literals could also be read as one
  // std::string built from two pointers, and Release takes single ids too.
  strings.Release(std::vector<std::string>{"a", "b"}, IDSetLocker<std::string>::kNoEquivalenceClass);
  EXPECT_TRUE(strings.IsIdle());

  IDSetLocker<__int128> wide(runner, 10, [] { return int64_t{1}; });
  // Bit 100 lies outside 64 bits, so a key cut down to a 64-bit integer would turn into 0.
  const __int128 big = static_cast<__int128>(1) << 100;
  EXPECT_TRUE(wide.TryAcquire({}, {big}, IDSetLocker<__int128>::kNoEquivalenceClass));
  EXPECT_FALSE(wide.TryAcquire({big}, {}, IDSetLocker<__int128>::kNoEquivalenceClass));
}

TEST_F(IDSetLockerTest, ThreadsContendingForIdsNeverOverlap) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> holders[4] = {};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Even threads get a equal to b, odd ones get two ids. In round 0 thread 1 asks for 1 then
        // 3 and thread 3 for 3 then 1, an order that could deadlock if ids were locked one by one
        // as listed.
        const long a = (t + r) % 4, b = (t * 3 + r) % 4;
        const bool shared = (r % 3) == 0;
        std::vector<long> ids = a == b ? std::vector<long>{a} : std::vector<long>{a, b};
        if (shared) {
          locker_->Acquire(ids, std::vector<long>{}, kNone);
        } else {
          locker_->Acquire(std::vector<long>{}, ids, kNone);
        }
        for (long id : ids) {
          // The old count must be zero, since an exclusive holder is alone on the id. Shared
          // rounds leave the counters untouched.
          if (!shared && holders[id].fetch_add(1) != 0) overlap = true;
        }
        // The counters go down before Release. Done afterwards, the next holder could see the old
        // count and report a false overlap.
        for (long id : ids) {
          if (!shared) holders[id].fetch_sub(1);
        }
        locker_->Release(ids, kNone);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap);
  EXPECT_TRUE(locker_->IsIdle());
}

// Each EXPECT_DEATH statement runs in a child process and its error output is matched against the
// given text, so rewording those checks in the locker breaks this test.
TEST(IDSetLockerDeathTest, MisuseIsFatal) {
  auto runner = std::make_shared<ManualRunner>();
  EXPECT_DEATH(Locker(runner, -1, [] { return int64_t{0}; }),
               "progress_notification_min_interval_usecs_ >= 0");
  EXPECT_DEATH(Locker(runner, 1, nullptr), "approx_now_usecs_getter_");
  Locker locker(runner, 1, [] { return int64_t{1}; });
  EXPECT_DEATH(locker.Release(7, kNone), "iter != id_map_.end()");
  ASSERT_TRUE(locker.TryAcquire({3}, {}, kC0));
  EXPECT_DEATH(locker.Release(3, kC1), "equivalence_class_lockers");
  // The mismatched release happened only in the child, so the kC0 hold on 3 still exists here and
  // can be released normally.
  locker.Release(3, kC0);
}

}  // namespace
}  // namespace velantra::thread
