/*
 * Exercises the muter from one thread and from several: what muted wrappers return, how nesting is
 * counted, early untracking, and waiting for a callback that is still running. The threaded tests
 * first wait for a flag set inside the callback, because a mute that came earlier would skip the
 * callback and leave nothing to wait for. The death tests cover empty callbacks and the
 * crash-on-spin flag.
 */
#include "open_util/thread/callback_muter.h"

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "open_util/base/bounded_wait_testing.h"

DECLARE_string(callback_muter_crash_on_spin_file_pattern);

namespace velantra::thread {
namespace {

TEST(CallbackMuterTest, MutedCallbacksDoNothing) {
  CallbackMuter muter;
  int calls = 0;
  std::function<void()> plain = [&] { ++calls; };
  std::function<void(int)> with_arg = [&](int n) { calls += n; };
  std::function<int(int)> with_result = [](int n) { return n * 2; };
  folly::Function<void()> move_only = [&] { ++calls; };
  muter.Wrap(&plain);
  muter.Wrap(&with_arg);
  muter.Wrap(&with_result, -1);
  muter.Wrap(&move_only);
  plain();
  with_arg(10);
  EXPECT_EQ(with_result(4), 8);
  // plain adds 1 and with_arg adds 10. move_only is first called after muting, so the total must
  // stay at 11.
  EXPECT_EQ(calls, 11);
  muter.MuteCallbacks();
  plain();
  with_arg(10);
  move_only();
  EXPECT_EQ(with_result(4), -1);
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(muter.TrackedThreads(), 0);
}

// The wrapper shares ownership of the state, so it can still read the muted flag after the muter
// is gone.
TEST(CallbackMuterTest, WrapperOutlivesMuter) {
  std::function<void()> cb;
  int calls = 0;
  {
    CallbackMuter muter;
    cb = [&] { ++calls; };
    muter.Wrap(&cb);
    muter.MuteCallbacks();
  }
  cb();
  EXPECT_EQ(calls, 0);
}

// Two wrappers are active on one thread, so its depth is 2 while the thread total is 1.
TEST(CallbackMuterTest, NestedCallbacksCountTheThreadOnce) {
  CallbackMuter muter;
  std::function<void()> inner = [&] {
    EXPECT_EQ(muter.TrackedThreads(), 1);
    EXPECT_EQ(muter.CurrentThreadTrackedExecutions(), 2);
    // Only this thread is inside: returns at once.
    muter.WaitForCompletion(__FILE__, __LINE__);
  };
  muter.Wrap(&inner);
  std::function<void()> outer = [&] { inner(); };
  muter.Wrap(&outer);
  outer();
  EXPECT_EQ(muter.TrackedThreads(), 0);
  EXPECT_EQ(muter.CurrentThreadTrackedExecutions(), 0);
}

TEST(CallbackMuterTest, UntrackOutermost) {
  CallbackMuter muter;
  std::function<void()> single = [&] {
    // Pops the tracker while its callback is still running. When the wrapper returns, the
    // tracker's destructor finds the stack empty and does not subtract again.
    muter.UntrackOutermost();
    EXPECT_EQ(muter.TrackedThreads(), 0);
  };
  muter.Wrap(&single);
  single();
  EXPECT_EQ(muter.TrackedThreads(), 0);

  std::function<void()> inner = [&] {
    // Takes the depth from 2 to 1, so the thread stays in the total. The inner destructor then
    // finds the outer tracker on top and leaves it alone.
    muter.UntrackOutermost();
    EXPECT_EQ(muter.TrackedThreads(), 1);  // the outer level still counts
  };
  muter.Wrap(&inner);
  std::function<void()> outer = [&] {
    inner();
    EXPECT_EQ(muter.TrackedThreads(), 1);
  };
  muter.Wrap(&outer);
  outer();
  EXPECT_EQ(muter.TrackedThreads(), 0);
}

TEST(CallbackMuterTest, WaitForCompletionWaitsForOtherThread) {
  CallbackMuter muter;
  std::atomic<bool> inside{false}, release{false}, finished{false};
  std::function<void()> cb = [&] {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
  };
  muter.Wrap(&cb);
  std::thread t([&] { cb(); });
  velantra::testing::ExpectHoldsWithin(std::chrono::seconds(60), "the callback running",
                                       [&] { return inside.load(); });
  // Muting does not interrupt a callback that has already begun; this one still runs to its end.
  muter.MuteCallbacks();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    release = true;
  });
  muter.WaitForCompletion(__FILE__, __LINE__);
  // Set as the callback's last step, so it proves that the wait did not return early.
  EXPECT_TRUE(finished.load());
  t.join();
  releaser.join();
}

TEST(CallbackMuterDeathTest, EmptyCallbacksAndSpinPattern) {
  // Earlier tests may have left threads running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CallbackMuter muter;
  std::function<void()> empty;
  // The pattern is a regular expression, so the star of the CHECK text is escaped.
  EXPECT_DEATH(muter.Wrap(&empty), "cb_ptr && \\*cb_ptr");
  folly::Function<void()> empty_unique;
  EXPECT_DEATH(muter.Wrap(&empty_unique), "cb && \\*cb");
  // The flag is set inside the statement, which runs in the child process, so the parent keeps its
  // own value. The pattern matches as a substring of the file name passed to the wait.
  EXPECT_DEATH(
      {
        FLAGS_callback_muter_crash_on_spin_file_pattern = "muter_owner";
        CallbackMuter m;
        std::atomic<bool> inside{false};
        std::function<void()> cb = [&] {
          // The five-second sleep keeps this thread counted well past the spin phase, so the
          // pattern check is reached.
          inside = true;
          std::this_thread::sleep_for(std::chrono::seconds(5));
        };
        m.Wrap(&cb);
        std::thread t([&] { cb(); });
        velantra::testing::ExpectHoldsWithin(std::chrono::seconds(60), "the callback running",
                                             [&] { return inside.load(); });
        m.WaitForCompletion("src/muter_owner.cc", 7);
        t.join();
      },
      "Waiting for completion of other threads in file=src/muter_owner.cc line=7");
}

}  // namespace
}  // namespace velantra::thread
