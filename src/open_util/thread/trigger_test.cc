/*
 * Tests Trigger's banking, ordering and lifetime, the scoped runner, and the closure helpers for
 * barriers, timeouts and limited concurrency. The helper tests mostly run on one thread, with
 * saved callbacks or a manual clock, so each step can be checked exactly.
 */
#include "open_util/thread/trigger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "open_util/thread/closure_util.h"
#include "open_util/thread/fast_scoped_runner.h"
#include "open_util/thread/test_runner.h"

namespace velantra::thread {
namespace {

TEST(TriggerTest, BankedInvocations) {
  Trigger t;
  t.Invoke(3);
  t.Wait(2);
  // Three were banked and two consumed, so a request for five gets the one left.
  EXPECT_EQ(t.TryWait(5), 1);
  EXPECT_TRUE(t.IsIdle());
  // Waiting for zero returns at once even with an empty bank.
  t.Wait(0);
}

TEST(TriggerTest, WaitersAreServedInArrivalOrder) {
  Trigger t;
  std::atomic<int> woke{0};
  std::thread first([&] {
    t.Wait(2);
    ++woke;
  });
  while (t.IsIdle()) std::this_thread::yield();
  std::thread second([&] {
    t.Wait(1);
    ++woke;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  t.Invoke(1);  // the first now needs one more; nobody wakes
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(woke.load(), 0);
  // One completes the first waiter and the other serves the second, leaving nothing banked.
  t.Invoke(2);
  first.join();
  second.join();
  EXPECT_EQ(woke.load(), 2);
  EXPECT_TRUE(t.IsIdle());
}

TEST(FastScopedRunnerTest, ResetReplacesAndRunsOnce) {
  int first = 0, second = 0;
  {
    FastScopedRunner<> r;
    r.Reset([&] { ++first; });
    // Replacing a pending closure drops it without running it.
    r.Reset([&] { ++second; });
  }
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  {
    FastScopedRunner<> r;
  }
}

TEST(ClosureUtilTest, BarrierRunsEachAndDoneOnce) {
  int each = 0, done = 0;
  auto barrier = ClosureUtil::CreateBarrierClosure(3, [&] { ++done; }, [&] { ++each; });
  barrier();
  barrier();
  EXPECT_EQ(done, 0);
  barrier();
  EXPECT_EQ(each, 3);
  EXPECT_EQ(done, 1);
  barrier();  // beyond the count: only each
  EXPECT_EQ(each, 4);
  EXPECT_EQ(done, 1);
}

TEST(ClosureUtilTest, TimedExpireRunsExactlyOneSide) {
  auto runner = std::make_shared<ManualRunner>();
  int cb = 0, expire = 0;
  auto early = ClosureUtil::CreateTimedExpireClosure([&] { ++cb; }, 100, [&] { ++expire; }, runner);
  // The first call runs the callback and cancels the timer; the second must have no effect.
  early();
  early();
  EXPECT_EQ(runner->num_timed(), 0u);  // the timer was cancelled
  runner->Advance(200);
  EXPECT_EQ(cb, 1);
  EXPECT_EQ(expire, 0);

  auto late = ClosureUtil::CreateTimedExpireClosure([&] { ++cb; }, 100, [&] { ++expire; }, runner);
  // Reaching the deadline exactly counts as expired, so the later call to late() is ignored.
  runner->Advance(100);
  late();
  EXPECT_EQ(cb, 1);
  EXPECT_EQ(expire, 1);
}

TEST(ClosureUtilTest, SpawnWorkersRespectsConcurrency) {
  std::vector<std::function<void()>> pending;
  std::vector<int> started;
  bool done = false;
  ClosureUtil::SpawnWorkersAndJoin(
      5, [&] { done = true; },
      [&](int i, std::function<void()> worker_done) {
        started.push_back(i);
        pending.push_back(worker_done);
      },
      2);
  // Only two workers may be unfinished at a time, so the third waits for a completion.
  EXPECT_EQ(started, (std::vector<int>{0, 1}));
  auto finish = [&](size_t k) {
    // Copied before the call, because finishing a worker can start another, which appends to
    // `pending` and may move its elements.
    auto cb = pending[k];
    cb();
  };
  finish(0);
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
  finish(1);
  finish(2);
  // All five have been started by now, but done must wait until the last one reports.
  finish(3);
  EXPECT_FALSE(done);
  finish(4);
  EXPECT_TRUE(done);
  EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ClosureUtilTest, SpawnWorkersZeroAndVector) {
  bool done = false;
  // With no workers the null worker function is not called and done runs at once.
  ClosureUtil::SpawnWorkersAndJoin(0, [&] { done = true; }, nullptr, 0);
  EXPECT_TRUE(done);
  std::vector<int> order;
  std::vector<std::function<void(std::function<void()>)>> workers;
  for (int i = 0; i < 3; ++i) {
    workers.push_back([&order, i](std::function<void()> worker_done) {
      order.push_back(i);
      worker_done();
    });
  }
  done = false;
  // A limit of 0 does not stop the workers: all three run, in order.
  ClosureUtil::SpawnWorkerVecAndJoin(std::move(workers), [&] { done = true; }, 0);
  EXPECT_TRUE(done);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A first worker that finishes later starts a chain of synchronous workers on
// its own thread; the chain must not nest one stack frame set per worker.
TEST(ClosureUtilTest, LongChainOfSynchronousWorkersUsesFlatStack) {
  constexpr int kWorkers = 50000;
  std::function<void()> first_done;
  bool done = false;
  int ran = 0;
  char* base = nullptr;
  size_t max_depth = 0;
  ClosureUtil::SpawnWorkersAndJoin(
      kWorkers, [&] { done = true; },
      [&](int i, std::function<void()> worker_done) {
        ++ran;
        char here;
        if (i == 0) {
          // Worker 0 holds back its completion, so the remaining 49999 start from the later
          // first_done() call.
          first_done = worker_done;
          return;
        }
        if (i == 1) base = &here;
        // Measures how far below worker 1's frame each later worker runs. One nested call per
        // worker would exceed the 4096-byte limit long before the end.
        max_depth = std::max<size_t>(max_depth, base - &here);
        worker_done();
      },
      1);
  EXPECT_EQ(ran, 1);
  first_done();
  EXPECT_TRUE(done);
  EXPECT_EQ(ran, kWorkers);
  EXPECT_LT(max_depth, 4096u);
}

}  // namespace
}  // namespace velantra::thread

namespace velantra::thread {
namespace {

// The usual pattern: a Trigger on the waiter's stack, invoked from another
// thread, destroyed as soon as Wait returns.
TEST(TriggerTest, WaiterMayDestroyTriggerRightAfterWait) {
  // Repeated many times to vary how Invoke and Wait interleave.
  for (int i = 0; i < 2000; ++i) {
    auto t = std::make_unique<Trigger>();
    Trigger* raw = t.get();
    std::thread invoker([raw] { raw->Invoke(); });
    t->Wait();
    // Destroyed before the join on purpose: Invoke may still be returning, and must not touch the
    // Trigger by then.
    t.reset();
    invoker.join();
  }
}

}  // namespace
}  // namespace velantra::thread
