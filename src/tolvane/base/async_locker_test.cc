/*
 * Walks one locker through queued exclusive grants, refused tries and counted shared holds, with a
 * manual runner deciding when grants run.
 */
#include "tolvane/base/async_locker.h"

#include <gtest/gtest.h>

#include "open_util/thread/test_runner.h"

namespace velantra::tolvane {
namespace {

TEST(AsyncLockerTest, ExclusiveHoldsQueueAndShutOutTries) {
  auto runner = std::make_shared<thread::ManualRunner>();
  AsyncLocker locker(runner, 10, [] { return int64_t{0}; });
  int granted = 0;
  locker.ExclusiveAcquire([&] { ++granted; });
  runner->RunReady();
  EXPECT_EQ(granted, 1);
  EXPECT_FALSE(locker.TrySharedAcquire());
  EXPECT_FALSE(locker.TryExclusiveAcquire());
  // A second exclusive request waits for the release.
  locker.ExclusiveAcquire([&] { ++granted; });
  // The count stays at 1 even after the runner has run, so the second request is really queued and
  // not merely unscheduled.
  runner->RunReady();
  EXPECT_EQ(granted, 1);
  locker.Release();
  runner->RunReady();
  EXPECT_EQ(granted, 2);
  locker.Release();
  EXPECT_TRUE(locker.TrySharedAcquire());
  EXPECT_TRUE(locker.TrySharedAcquire());
  EXPECT_FALSE(locker.TryExclusiveAcquire());
  // Two shared holds need two releases before an exclusive try can succeed.
  locker.Release();
  locker.Release();
  EXPECT_TRUE(locker.TryExclusiveAcquire());
  locker.Release();
}

}  // namespace
}  // namespace velantra::tolvane
