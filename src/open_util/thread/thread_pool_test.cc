/*
 * Exercises the pool through real threads: running and inlining closures, the queue bound,
 * draining on destruction and the fatal checks. It also uses a pool to test stats and callback
 * wrapping from the ClosureRunner base. Triggers order the steps between the test thread and the
 * workers, and short sleeps are used where a test must show that something has not happened.
 */
#include "open_util/thread/thread_pool.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "open_util/thread/trigger.h"

DECLARE_bool(closure_runner_enable_stats_tracking);
DECLARE_int32(closure_runner_stats_event_sample_one_in);
DECLARE_int32(closure_runner_stats_sliding_window_secs);

namespace velantra::thread {
namespace {

TEST(ThreadPoolTest, RunsClosuresAndReportsItself) {
  ThreadPool::Params params;
  params.name = "tp_test";
  ThreadPool pool(4, params);
  EXPECT_EQ(pool.MaxConcurrency(), std::make_pair(4, false));
  const long page = sysconf(_SC_PAGESIZE);
  // Four stacks are fenced by five guard pages, since the last stack has one on each side as well.
  EXPECT_EQ(pool.stack_storage_bytes(), 4 * params.stack_bytes + 5 * page);
  Trigger t;
  std::atomic<int> n{0};
  for (int i = 0; i < 100; ++i) {
    pool.Add([&] {
      ++n;
      t.Invoke();
    });
  }
  // Each closure increments n before invoking, so n is complete once 100 invocations have been
  // consumed.
  t.Wait(100);
  EXPECT_EQ(n.load(), 100);
  int found = 0;
  // Matched by address, so other pools alive in the process do not affect the count.
  ThreadPoolRegistry::Singleton()->Visit([&](const ThreadPool* tp) { found += tp == &pool; });
  EXPECT_EQ(found, 1);
}

TEST(ThreadPoolTest, ExecuteOrAddInlineOnWorkerOnly) {
  // With a single worker, a nested closure that was queued could not start until the outer one
  // returned, so the flag tells inline from queued.
  ThreadPool pool(1);
  std::thread::id outer_id, inner_id;
  bool inner_before_return = false;
  Trigger t;
  pool.Add([&] {
    outer_id = std::this_thread::get_id();
    bool returned = false;
    pool.ExecuteOrAdd([&] {
      inner_id = std::this_thread::get_id();
      inner_before_return = !returned;
    });
    returned = true;
    t.Invoke();
  });
  t.Wait();
  EXPECT_TRUE(inner_before_return);
  EXPECT_EQ(outer_id, inner_id);
  // A default ThreadId holds a zero handle, which matches no worker.
  EXPECT_TRUE(pool.IsWorkerThread(ThreadId()) == false);
  // From outside the pool it queues.
  std::atomic<bool> ran{false};
  pool.ExecuteOrAdd([&] {
    ran = true;
    t.Invoke();
  });
  t.Wait();
  EXPECT_TRUE(ran.load());
}

// Each level uses at least the 256-byte pad, so 2000 nested levels would need over 512000 bytes.
// ExecuteOrAdd nests only up to the threshold, then queues the next level, which starts again from
// a shallow stack.
TEST(ThreadPoolTest, DeepStackQueuesInsteadOfNesting) {
  ThreadPool pool(1);
  Trigger t;
  std::atomic<int> depth_reached{0};
  std::function<void(int)> recurse = [&](int depth) {
    depth_reached = std::max(depth_reached.load(), depth);
    if (depth == 2000) {
      t.Invoke();
      return;
    }
    volatile char pad[256];
    pad[0] = 1;
    (void)pad[0];
    pool.ExecuteOrAdd([&, depth] { recurse(depth + 1); });
  };
  pool.Add([&] { recurse(0); });
  t.Wait();  // would have overflowed the 144 KiB stack if it kept nesting
  EXPECT_EQ(depth_reached.load(), 2000);
}

TEST(ThreadPoolTest, BoundedQueueBlocksProducer) {
  ThreadPool::Params params;
  params.max_queue_size = 2;
  ThreadPool pool(1, params);
  Trigger started, release;
  pool.Add([&] {
    started.Invoke();
    release.Wait();
  });
  // Once the first closure is running it has given up its queue slot, so exactly two more fit
  // before the bound is reached.
  started.Wait();
  std::atomic<int> ran{0};
  pool.Add([&] { ++ran; });
  pool.Add([&] { ++ran; });
  // With block false the call returns at once and the closure is dropped without running.
  EXPECT_FALSE(pool.QueueWork([&] { ++ran; }, false));
  std::atomic<bool> third_queued{false};
  std::thread producer([&] {
    pool.Add([&] { ++ran; });
    third_queued = true;
  });
  // Gives the producer time to reach the full queue; it should then be asleep in QueueWork.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(third_queued.load());
  // The worker can now finish and pop the next closure, which frees a slot and wakes the producer.
  release.Invoke();
  producer.join();
  EXPECT_TRUE(third_queued.load());
}

// Leaving the inner scope destroys the pool with most likely many closures still waiting; the
// termination markers queue behind them, so all 50 run before the join finishes.
TEST(ThreadPoolTest, DestructionRunsQueuedClosures) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(2);
    for (int i = 0; i < 50; ++i) {
      pool.Add([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPoolDeathTest, BadParamsAndEmptyClosure) {
  // Earlier tests may have left threads running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadPool::Params small;
  // A whole number of 4096-byte pages, but below the minimum of 16384.
  small.stack_bytes = 8192;
  EXPECT_DEATH(ThreadPool(1, small), "16384 <= stack_bytes_");
  ThreadPool::Params odd;
  // Above the minimum, but 20000 % 4096 is 3616, so the page multiple check fails.
  odd.stack_bytes = 20000;
  EXPECT_DEATH(ThreadPool(1, odd), "stack_bytes_ % page_size == 0");
  EXPECT_DEATH(ThreadPool(0), "worker_count_ > 0");
  EXPECT_DEATH(
      {
        ThreadPool pool(1);
        pool.Add(std::function<void()>());
      },
      "Empty closure");
}

// The worker that deletes the pool would have to join itself, and the check at the start of
// TerminateWorkers stops it. The sleep keeps the child process alive until the worker gets there.
TEST(ThreadPoolDeathTest, DestroyFromOwnWorker) {
  // Earlier tests may have left threads running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* pool = new ThreadPool(1);
        pool->Add([pool] { delete pool; });
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      "IsWorkerThread");
}

TEST(ClosureRunnerTest, StatsOverWindowAndNames) {
  FLAGS_closure_runner_enable_stats_tracking = true;
  // Samples every event, so the exact count of 5 can be expected below.
  FLAGS_closure_runner_stats_event_sample_one_in = 1;
  FLAGS_closure_runner_stats_sliding_window_secs = 0;  // becomes one second
  ThreadPool pool(1);
  auto empty = pool.GetStats(0);
  EXPECT_EQ(empty.num_events, 0);
  EXPECT_EQ(empty.events_per_sec, 0);
  EXPECT_EQ(empty.avg_exec_time_usecs, 0);
  // A pool without a name reports a generated one with this prefix.
  EXPECT_EQ(empty.name.rfind("unknown_0x", 0), 0u) << empty.name;
  EXPECT_EQ(empty.max_threads, 1);
  Trigger t;
  for (int i = 0; i < 5; ++i) pool.Add([&] { t.Invoke(); });
  t.Wait(5);
  // The last event is recorded after its closure returns: wait for it, well
  // inside the one-second window.
  auto stats = pool.GetStats(-5);
  for (int i = 0; i < 250 && stats.num_events < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stats = pool.GetStats(-5);
  }
  EXPECT_EQ(stats.num_events, 5);
  // Five events over the one-second window give a rate of 5.0.
  EXPECT_DOUBLE_EQ(stats.events_per_sec, 5.0);
  // Flags are global to the process, so tracking is switched off again for later tests.
  FLAGS_closure_runner_enable_stats_tracking = false;
}

TEST(ClosureRunnerTest, WrapDeliversOntoRunnerAndMutes) {
  auto pool = std::make_unique<ThreadPool>(1);
  Trigger t;
  std::thread::id ran_on;
  std::function<void(int, std::string)> cb = [&](int n, std::string s) {
    EXPECT_EQ(n, 3);
    EXPECT_EQ(s, "x");
    ran_on = std::this_thread::get_id();
    t.Invoke();
  };
  // Replaces cb in place: calling it now posts the original and its arguments to the pool.
  pool->Wrap(&cb, false, false, true);
  cb(3, "x");
  t.Wait();
  EXPECT_NE(ran_on, std::this_thread::get_id());

  // Inline on a worker when execute_or_add is set.
  bool inline_ran = false;
  std::function<void()> inner = [&] { inline_ran = true; };
  pool->Wrap(&inner, true, true, true);
  pool->Add([&] {
    inner();
    EXPECT_TRUE(inline_ran);
    t.Invoke();
  });
  t.Wait();

  std::function<void()> late = [] { ADD_FAILURE() << "ran after destruction began"; };
  pool->Wrap(&late, false, false, true);
  pool->muter()->MuteCallbacks();
  // The muter is already muted, so this call must be dropped; if it still ran, the closure would
  // report a failure.
  late();
  pool.reset();
}

// The pool inherits the delayed Add and Cancel without overriding them, and both end the process.
TEST(ClosureRunnerDeathTest, UnimplementedOperations) {
  ThreadPool pool(1);
  EXPECT_DEATH(pool.Add([] {}, 5), "Method not implemented");
  EXPECT_DEATH(pool.Cancel(1), "Method not implemented");
}

}  // namespace
}  // namespace velantra::thread
