#include "open_util/thread/cq_tpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "open_util/thread/trigger.h"

namespace velantra::thread {
namespace {

std::unique_ptr<grpc::CompletionQueue> NewQueue() {
  return std::make_unique<grpc::CompletionQueue>();
}

TEST(CqThreadPoolTest, AlarmsFireOnPollingThreadsUnlessCancelled) {
  CqThreadPool pool(NewQueue(), 2, "cq_test");
  Trigger t;
  std::atomic<bool> on_caller{false};
  const auto caller = std::this_thread::get_id();
  auto fired = pool.Add(
      [&] {
        on_caller = std::this_thread::get_id() == caller;
        t.Invoke();
      },
      0);
  t.Wait();
  EXPECT_FALSE(on_caller.load());

  std::atomic<bool> cancelled_ran{false};
  auto alarm = pool.Add([&] { cancelled_ran = true; }, 60000);
  alarm->Cancel();
  // The cancelled completion is delivered; a later alarm shows the queue moved on.
  pool.Add([&] { t.Invoke(); }, 1);
  t.Wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(cancelled_ran.load());
}

TEST(CqThreadPoolTest, ExecuteAfterShutdownRefusesWithFalse) {
  auto pool = std::make_unique<CqThreadPool>(NewQueue(), 1, "cq_shutdown");
  std::atomic<bool> pending_ran{false};
  pool->Add([&] { pending_ran = true; }, 60000);
  pool->ShutDown();
  pool->ShutDown();  // only waits
  Trigger t;
  std::atomic<int> calls{0};
  std::atomic<bool> result{true};
  bool started = false;
  pool->Execute([&](void*) { started = true; },
                [&](bool ok) {
                  ++calls;
                  result = ok;
                  t.Invoke();
                });
  t.Wait();
  EXPECT_FALSE(started);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(result.load());
  pool.reset();
  EXPECT_FALSE(pending_ran.load());
}

TEST(CqThreadPoolTest, DestroyWithPendingAlarmsRunsNone) {
  std::atomic<int> ran{0};
  {
    CqThreadPool pool(NewQueue(), 2, "cq_destroy");
    for (int i = 0; i < 5; ++i) pool.Add([&] { ++ran; }, 60000);
  }
  EXPECT_EQ(ran.load(), 0);
}

TEST(CqThreadPoolDeathTest, MisuseIsFatal) {
  // Earlier tests may have left threads running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CqThreadPool pool(NewQueue(), 1, "cq_empty");
        pool.Execute([](void*) {}, nullptr);
      },
      "done_cb");
  EXPECT_DEATH(
      {
        auto cq = NewQueue();
        grpc::CompletionQueue* raw = cq.get();
        CqThreadPool first(std::move(cq), 1, "first");
        CqThreadPool second(std::unique_ptr<grpc::CompletionQueue>(raw), 1, "second");
      },
      "A single completion queue can be part of only on thread pool");
}

}  // namespace
}  // namespace velantra::thread
