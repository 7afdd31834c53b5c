#include "open_util/thread/spin_wait.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velantra::thread {
namespace {

TEST(SpinWaitTest, SpinningThreadsAllowedStaysWithinTheCpus) {
  const int cpus = get_nprocs();
  for (int spinning : {0, 1, cpus, 4 * cpus}) {
    const int allowed = SpinningThreadsAllowed(spinning);
    EXPECT_GE(allowed, 1);
    EXPECT_LE(allowed, std::max(1, cpus));
  }
}

// A grant that comes at once is seen while spinning: the waiter never
// parks, so the granter makes no wake-up call. One that comes long after
// the spin gave up finds the waiter parked and wakes it. Either way Wait
// returns only once the word is set.
TEST(SpinWaitTest, WaitReturnsAfterTheGrantWhetherItSpunOrSlept) {
  for (const int delay_usecs : {0, 20 * BlockingWaitGate::kMaxSpinUsecs}) {
    BlockingWaitGate gate;
    int32_t word = 0;
    int32_t parked = 0;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      gate.Wait(&word, &parked);
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delay_usecs));
    EXPECT_FALSE(returned.load());
    __atomic_exchange_n(&word, 1, __ATOMIC_SEQ_CST);
    gate.Wake(&word, &parked);
    waiter.join();
    EXPECT_TRUE(returned.load());
    if (delay_usecs > 0) {
      EXPECT_EQ(__atomic_load_n(&parked, __ATOMIC_SEQ_CST), 1);
    }
  }
}

// Many waiters handed the word one after another: each gets exactly its
// own grant, spinning or parked.
TEST(SpinWaitTest, ChainOfGrantsReachesEveryWaiter) {
  constexpr int kWaiters = 16;
  BlockingWaitGate gate;
  std::vector<int32_t> words(kWaiters, 0), parked(kWaiters, 0);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      gate.Wait(&words[i], &parked[i]);
      EXPECT_EQ(done.fetch_add(1), i);
      if (i + 1 < kWaiters) {
        __atomic_exchange_n(&words[i + 1], 1, __ATOMIC_SEQ_CST);
        gate.Wake(&words[i + 1], &parked[i + 1]);
      }
    });
  }
  __atomic_exchange_n(&words[0], 1, __ATOMIC_SEQ_CST);
  gate.Wake(&words[0], &parked[0]);
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), kWaiters);
}

}  // namespace
}  // namespace velantra::thread
