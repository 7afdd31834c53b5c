#include "open_util/thread/async_semaphore.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "open_util/thread/test_runner.h"

namespace velantra::thread {
namespace {

class AsyncSemaphoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<AsyncSemaphore> Fixed(int64_t capacity, int64_t used = 0) {
    return std::make_unique<AsyncSemaphore>(capacity, 10, [this] { return now_usecs_; }, used);
  }
  int64_t now_usecs_ = 1000;
};

TEST_F(AsyncSemaphoreTest, ReleaseGrantsOldestOnReleasingThread) {
  auto sem = Fixed(50, 50);
  std::vector<int> granted;
  for (int i = 0; i < 3; ++i) sem->Acquire([&, i] { granted.push_back(i); }, 1);
  EXPECT_TRUE(granted.empty());
  sem->Release(1);
  EXPECT_EQ(granted, (std::vector<int>{0}));
  sem->Release(3);  // leaves the semaphore back at its initial count
  EXPECT_EQ(granted, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sem->used_count(), 49);
  EXPECT_TRUE(sem->TryAcquire(1));
}

TEST_F(AsyncSemaphoreTest, FirstFitInArrivalOrder) {
  auto sem = Fixed(10, 9);
  std::vector<int> granted;
  sem->Acquire([&] { granted.push_back(5); }, 5);
  sem->Acquire([&] { granted.push_back(2); }, 2);
  sem->Release(2);
  EXPECT_EQ(granted, (std::vector<int>{2}));
  EXPECT_EQ(sem->used_count(), 9);
  // A new request sees only the free slots, not the older waiter.
  auto sem2 = Fixed(10, 8);
  sem2->Acquire([] {}, 5);
  bool at_once = false;
  sem2->Acquire([&] { at_once = true; }, 2);
  EXPECT_TRUE(at_once);
  sem->Release(9);
  EXPECT_EQ(granted, (std::vector<int>{2, 5}));
  sem->Release(5);
  sem2->Release(10);
}

TEST_F(AsyncSemaphoreTest, CancelableWithdrawAndRetiredIds) {
  auto sem = Fixed(1, 1);
  bool called = false;
  const int64_t id = sem->CancelableAcquire([&] { called = true; }, 1);
  EXPECT_EQ(id, 0);
  sem->Release(5, id);  // withdraws: no slots change hands
  EXPECT_EQ(sem->used_count(), 1);
  EXPECT_EQ(sem->num_waiters(), 0);
  // A second release with the withdrawn id must not return slots it never had.
  sem->Release(1, id);
  EXPECT_EQ(sem->used_count(), 1);
  EXPECT_FALSE(called);
  sem->Release(1);
  // Granted at once: still returns an id, and releasing by it returns slots.
  const int64_t id2 = sem->CancelableAcquire([&] { called = true; }, 1);
  EXPECT_TRUE(called);
  EXPECT_EQ(id2, 1);
  sem->Release(1, id2);
  EXPECT_EQ(sem->used_count(), 0);
}

TEST_F(AsyncSemaphoreTest, ZeroSlotRequests) {
  auto sem = Fixed(2, 2);
  bool zero = false;
  sem->Acquire([&] { zero = true; }, 0);
  EXPECT_TRUE(zero);  // used does not exceed capacity
  auto full = Fixed(2, 3);
  zero = false;
  full->Acquire([&] { zero = true; }, 0);
  EXPECT_FALSE(zero);
  full->Release(1);  // used 2 == capacity: the walk stops before it
  EXPECT_FALSE(zero);
  full->Release(1);
  EXPECT_TRUE(zero);
  sem->Release(2);
  full->Release(1);
}

TEST_F(AsyncSemaphoreTest, ProgressCallbacksAfterInterval) {
  auto sem = Fixed(1, 1);
  int progress = 0;
  sem->Acquire([] {}, 1, [&] { ++progress; });
  sem->ReportProgress();
  EXPECT_EQ(progress, 0);
  now_usecs_ += 10'000'000;
  sem->ReportProgress();
  sem->ReportProgress();
  EXPECT_EQ(progress, 1);
  now_usecs_ += 10'000'000;
  sem->Release(0);
  EXPECT_EQ(progress, 2);
  sem->Release(1);
  sem->Release(1);
}

TEST_F(AsyncSemaphoreTest, VariableCapacityTimedAcquireAndAlarm) {
  auto runner = std::make_shared<ManualRunner>();
  int64_t capacity = 2;
  AsyncSemaphore sem([&] { return capacity; }, runner, 10, [this] { return now_usecs_; }, 2);
  int done = 0, timed_out = 0;
  sem.TimedAcquire([&] { ++done; }, 50, [&] { ++timed_out; }, 1);
  sem.TimedAcquire([&] { ++done; }, 5000, [&] { ++timed_out; }, 1);
  runner->Advance(50);
  EXPECT_EQ(timed_out, 1);
  // Capacity grows by itself: the next alarm grants, through the runner.
  capacity = 3;
  runner->Advance(10000);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(timed_out, 1);
  runner->Advance(10000);
  EXPECT_EQ(timed_out, 1);  // the granted request's timer was cancelled
  sem.Release(3);
}

TEST_F(AsyncSemaphoreTest, ScopedHolderReturnsWhatItHolds) {
  std::shared_ptr<AsyncSemaphore> sem = Fixed(3);
  bool third = false;
  {
    ScopedAsyncSemaphore holder(sem);
    int granted = 0;
    holder.Acquire([&] { ++granted; }, 2);
    holder.Acquire([&] { ++granted; }, 2);  // waits
    EXPECT_EQ(granted, 1);
    EXPECT_EQ(holder.num_acquired_slots(), 2);
    sem->Acquire([&] { third = true; }, 1);
    EXPECT_TRUE(third);
  }
  // The waiting request was withdrawn and the 2 held slots returned.
  EXPECT_EQ(sem->used_count(), 1);
  EXPECT_EQ(sem->num_waiters(), 0);
  sem->Release(1);
}

TEST_F(AsyncSemaphoreTest, DeathOnNegativeCountsAndTimedWithoutRunner) {
  auto sem = Fixed(1);
  EXPECT_DEATH(sem->Acquire([] {}, -1), "num_slots >= 0");
  EXPECT_DEATH(sem->Release(-2), "num_slots >= 0");
  EXPECT_DEATH(sem->TimedAcquire([] {}, 10, nullptr, 1), "needs a semaphore with a runner");
}

}  // namespace
}  // namespace velantra::thread
