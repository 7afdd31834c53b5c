/*
 * Exercises the spin lock, its scope guard, the condition variable used with it and the atomic
 * helpers, in part by running threads against each other and checking the state afterwards. The
 * sleeps make it likely that another thread has reached its wait, but no expected result depends
 * on that. Death tests run their statement in a child process and match its error output.
 */
#include "open_util/thread/spin_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "open_util/thread/atomic.h"
#include "open_util/thread/condition_variable.h"

namespace velantra::thread {
namespace {

TEST(SpinLockTest, IsAcquiredReportsMode) {
  SpinLock lock;
  // Starts at the opposite of the expected result, so the check fails if IsAcquired leaves it
  // unset.
  bool exclusive = true;
  EXPECT_FALSE(lock.IsAcquired(&exclusive));
  lock.SharedAcquire();
  lock.SharedAcquire();
  EXPECT_TRUE(lock.IsAcquired(&exclusive));
  EXPECT_FALSE(exclusive);
  lock.Release();
  lock.Release();
  lock.ExclusiveAcquire();
  EXPECT_TRUE(lock.IsAcquired(&exclusive));
  EXPECT_TRUE(exclusive);
  lock.Release();
  EXPECT_FALSE(lock.IsAcquired());
}

TEST(SpinLockTest, SpinCountIsCalibrated) {
  const int32_t n = SpinLock::PauseSpinCount();
  // 1000 / 8 = 125 is the count on processors that get the shorter spin.
  EXPECT_TRUE(n == 1000 || n == 125) << n;
}

TEST(SpinLockTest, ExclusiveHoldersAreMutuallyExclusive) {
  SpinLock lock;
  // A plain integer: without mutual exclusion, increments could be lost and the total fall short
  // of 160000.
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ScopedSpinLocker sl(&lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(SpinLockTest, ReleaseOfLastReaderWakesSleepingWriter) {
  SpinLock lock;
  lock.SharedAcquire();
  std::atomic<bool> got{false};
  std::thread writer([&] {
    lock.ExclusiveAcquire();
    got = true;
    lock.Release();
  });
  // A second reader still gets in while the writer waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lock.SharedAcquire();
  lock.Release();
  // The first shared hold is still there: value went 1, 2 and back to 1, so the writer's swap from
  // 0 cannot succeed.
  EXPECT_FALSE(got.load());
  lock.Release();
  writer.join();
  EXPECT_TRUE(got.load());
}

TEST(SpinLockTest, ReaderAndWriterAsleepAreBothWoken) {
  SpinLock lock;
  lock.ExclusiveAcquire();
  std::atomic<int> done{0};
  std::thread reader([&] {
    ScopedSpinLocker sl(&lock, false);
    ++done;
  });
  std::thread writer([&] {
    ScopedSpinLocker sl(&lock, true);
    ++done;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // With both asleep the word counts one writer and one reader, so Release wakes all. Whoever
  // loses the race may go back to sleep and is then woken by the winner's own Release.
  lock.Release();
  reader.join();
  writer.join();
  EXPECT_EQ(done.load(), 2);
}

TEST(ScopedSpinLockerTest, CallbacksRunAfterReleaseInOrder) {
  SpinLock lock;
  std::vector<int> order;
  {
    ScopedSpinLocker sl(&lock);
    sl.RegisterReleaseOrDestructionCallback([&] {
      EXPECT_FALSE(lock.IsAcquired());
      order.push_back(1);
    });
    std::list<std::function<void()>> more{[&] { order.push_back(2); }};
    sl.RegisterReleaseOrDestructionCallbacks(&more);
    EXPECT_TRUE(more.empty());
    sl.Unlock();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // Registered after the early unlock: runs at destruction.
    sl.RegisterReleaseOrDestructionCallback([&] { order.push_back(3); });
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ScopedSpinLockerTest, UpgradeInPlaceAndWithOtherReaders) {
  SpinLock lock;
  {
    ScopedSpinLocker sl(&lock, false);
    sl.UpgradeToExclusive();
    bool exclusive = false;
    EXPECT_TRUE(lock.IsAcquired(&exclusive));
    EXPECT_TRUE(exclusive);
  }
  // A hold has no owning thread, so the other thread may release the one taken here.
  lock.SharedAcquire();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.Release();
  });
  {
    ScopedSpinLocker sl(&lock, false);
    // While both holds exist value is 2 and TryUpgrade, which needs 1, fails; the locker then
    // drops its own hold and waits for value to reach 0.
    sl.UpgradeToExclusive();  // waits for the other reader
    bool exclusive = false;
    EXPECT_TRUE(lock.IsAcquired(&exclusive));
    EXPECT_TRUE(exclusive);
  }
  other.join();
  EXPECT_FALSE(lock.IsAcquired());
}

TEST(SpinLockDeathTest, DestroyWhileHeldAndNullCallbackList) {
  EXPECT_DEATH(
      {
        SpinLock lock("held_lock");
        lock.ExclusiveAcquire();
      },
      "held_lock");
  EXPECT_DEATH(
      {
        SpinLock lock;
        ScopedSpinLocker sl(&lock);
        sl.RegisterReleaseOrDestructionCallbacks(nullptr);
      },
      "cb_list");
}

TEST(ConditionVariableTest, TimedWaitTimesOutAndKeepsMode) {
  SpinLock lock;
  ConditionVariable<SpinLock> cv;
  lock.SharedAcquire();
  // Nobody signals, so a zero timeout returns false, and the lock must come back in shared mode.
  EXPECT_FALSE(cv.TimedWait(&lock, 0));
  bool exclusive = true;
  EXPECT_TRUE(lock.IsAcquired(&exclusive));
  EXPECT_FALSE(exclusive);
  lock.Release();
}

TEST(ConditionVariableTest, SignalWakesWaiter) {
  SpinLock lock;
  ConditionVariable<SpinLock> cv;
  bool ready = false;
  std::atomic<bool> waiting{false};
  std::thread waiter([&] {
    ScopedSpinLocker sl(&lock);
    // Set under the lock, so once the main thread sees it, it can take the lock only after
    // TimedWait has let go of it.
    waiting = true;
    // Bounded waits: a lost signal would show as a slow test, not a hang.
    while (!ready) cv.TimedWait(&lock, 1000);
  });
  while (!waiting) std::this_thread::yield();
  {
    ScopedSpinLocker sl(&lock);
    ready = true;
  }
  cv.Signal(true);
  waiter.join();
  EXPECT_TRUE(ready);
}

TEST(ConditionVariableDeathTest, WaitWithoutLock) {
  SpinLock lock;
  ConditionVariable<SpinLock> cv;
  EXPECT_DEATH(cv.Wait(&lock), "IsAcquired");
}

TEST(AtomicTest, BasicOperations) {
  volatile int64_t v = 5;
  EXPECT_EQ(Atomic::Read(&v), 5);
  EXPECT_EQ(Atomic::Increment(&v, 3), 8);
  EXPECT_EQ(Atomic::CompareAndSwap(&v, int64_t{8}, int64_t{1}), 8);
  // The old value comes back either way: the call above returned the expected 8 and swapped, while
  // this one finds 1 and writes nothing.
  EXPECT_EQ(Atomic::CompareAndSwap(&v, int64_t{8}, int64_t{2}), 1);
  EXPECT_EQ(Atomic::Exchange(&v, int64_t{9}), 1);
  EXPECT_EQ(Atomic::Read(&v), 9);
}

TEST(AtomicTest, SixteenByteWordsStayConsistentUnderContention) {
  alignas(16) volatile uint128 word = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50000; ++i) {
        uint128 cur = Atomic::Read(&word);
        // Both halves always move together.
        if (static_cast<uint64_t>(cur) != static_cast<uint64_t>(cur >> 64)) torn = true;
        const uint64_t n = static_cast<uint64_t>(cur) + 1;
        uint128 next = (static_cast<uint128>(n) << 64) | n;
        // A failed swap loads the current word into cur, so next is rebuilt from it before
        // retrying; each iteration thus adds exactly one to both halves.
        while (!Cas128(&word, &cur, next)) {
          const uint64_t m = static_cast<uint64_t>(cur) + 1;
          next = (static_cast<uint128>(m) << 64) | m;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(static_cast<uint64_t>(Atomic::Read(&word)), 4u * 50000u);
}

}  // namespace
}  // namespace velantra::thread
