#include "open_util/thread/folly_tpool.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace velantra::thread {
namespace {

TEST(FollyThreadPoolTest, EachEventBaseRunsOnItsOwnThread) {
  FollyThreadPool pool(4);
  ASSERT_EQ(pool.event_base_vec_.size(), 4u);
  std::set<std::thread::id> threads;
  for (auto& base : pool.event_base_vec_) {
    std::thread::id id;
    base->runInEventBaseThreadAndWait([&] { id = std::this_thread::get_id(); });
    EXPECT_NE(id, std::this_thread::get_id());
    threads.insert(id);
  }
  EXPECT_EQ(threads.size(), 4u);

  FollyThreadPool single(1);
  for (int i = 0; i < 5; ++i) {
    const int32_t draw = single.random_.Next();
    EXPECT_EQ(single.event_base_vec_[draw % single.event_base_vec_.size()].get(),
              single.event_base_vec_[0].get());
  }
}

TEST(FollyThreadPoolTest, DestructionWithQueuedWorkEndsEveryLoop) {
  std::atomic<int> ran{0};
  {
    FollyThreadPool pool(3);
    for (auto& base : pool.event_base_vec_) {
      for (int i = 0; i < 50; ++i) base->runInEventBaseThread([&ran] { ++ran; });
    }
  }
  // Every queued closure ran, on the loop or when its event base went away.
  EXPECT_EQ(ran.load(), 150);
}

TEST(FollyThreadPoolDeathTest, NeedsAtLeastOneThread) {
  // Earlier tests may have left threads running: the child starts afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(FollyThreadPool(0), "num_threads > 0");
}

}  // namespace
}  // namespace velantra::thread
