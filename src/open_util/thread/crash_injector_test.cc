#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/fault_site_testing.h"
#include "open_util/thread/thread_id.h"
#include "open_util/thread/trigger.h"

namespace velantra::thread {
namespace {

class CrashInjectorTest : public FaultSiteTest {
 protected:
  void SetUp() override {
    FaultSiteTest::SetUp();
    FLAGS_crash_injector_min_crash_delay_secs = 0;
    FLAGS_crash_injector_max_crash_delay_secs = 0;
  }
  static void Declare(const char* subsystem, const char* site, float probability) {
    FaultSiteRegistry::InsertFaultSiteToMap(FaultSiteType::kCrashSite, subsystem, site,
                                            probability, 0, 0);
  }
};

TEST_F(CrashInjectorTest, OffOrWithoutDestroyFunctionNothingHappens) {
  Declare("ci_off", "s", 1.0);
  FLAGS_crash_injector_enabled = false;
  EXPECT_FALSE(FaultSiteRegistry::InjectCrash("ci_off", "s", [](int64_t) {}, true));
  FLAGS_crash_injector_enabled = true;
  EXPECT_FALSE(FaultSiteRegistry::InjectCrash("ci_off", "s", nullptr, true));
  EXPECT_EQ(CrashSite("ci_off", "s").crash_count(), 0);
}

TEST_F(CrashInjectorTest, InlineDestroyRunsOutsideTheRegistryLock) {
  Declare("ci_inline", "s", 1.0);
  FaultSiteRegistry::SetFaultSiteProperties(FaultSiteType::kCrashSite, "ci_inline", "s", 1.0, 42,
                                            0, 0);
  int64_t got_down_ms = -1;
  int64_t count_seen = -1;
  EXPECT_TRUE(FaultSiteRegistry::InjectCrash(
      "ci_inline", "s",
      [&](int64_t down_ms) {
        got_down_ms = down_ms;
        // Would deadlock if the destroy function ran under the registry lock.
        count_seen =
            FaultSiteRegistry::GetSiteFaultCount(FaultSiteType::kCrashSite, "ci_inline", "s");
      },
      true));
  EXPECT_EQ(got_down_ms, 42);
  EXPECT_EQ(count_seen, 1);
}

TEST_F(CrashInjectorTest, PostedDestroyRunsOnTheCrashDriver) {
  Declare("ci_posted", "s", 1.0);
  Trigger t;
  std::atomic<bool> other_thread{false};
  const ThreadId caller = ThreadId::Self();
  EXPECT_TRUE(FaultSiteRegistry::InjectCrash(
      "ci_posted", "s",
      [&](int64_t) {
        other_thread = !(ThreadId::Self() == caller);
        t.Invoke();
      },
      false));
  t.Wait();
  EXPECT_TRUE(other_thread.load());
  FaultSiteRegistry::WaitForCrashes(1);
  FaultSiteRegistry::WaitForCrashes("ci_posted", "s", 1);
}

TEST_F(CrashInjectorTest, DelayKeepsInjectionClosedAfterStart) {
  // The opening time is fixed once per process: check it in a fresh child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FLAGS_crash_injector_min_crash_delay_secs = 120;
        FLAGS_crash_injector_max_crash_delay_secs = 60;  // below the minimum: 120
        Declare("ci_delay", "s", 1.0);
        const bool crashed = FaultSiteRegistry::InjectCrash("ci_delay", "s", [](int64_t) {}, true);
        // Not exercised either: injection is still closed.
        FaultSiteRegistry::EnableCrashingForRandomSite("ci_delay");
        exit(crashed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "No crash site is executed yet");
}

TEST_F(CrashInjectorTest, RandomSiteIsChosenAmongExercisedOnes) {
  Declare("ci_random", "a", 0);
  Declare("ci_random", "b", 0);
  EXPECT_FALSE(FaultSiteRegistry::InjectCrash("ci_random", "a", [](int64_t) {}, true));
  FaultSiteRegistry::EnableCrashingForRandomSite("ci_random");
  EXPECT_DOUBLE_EQ(CrashSite("ci_random", "a").probability(), 1.0);
  EXPECT_DOUBLE_EQ(CrashSite("ci_random", "b").probability(), 0.0);
}

TEST_F(CrashInjectorTest, SpecifiedSitesByWeight) {
  Declare("ci_weights", "a", 0);
  Declare("ci_weights", "b", 0);
  bool enabled = true;
  FaultSiteRegistry::EnableCrashingForSpecifiedSites("ci_weights", "a:0,b:x,c", &enabled);
  EXPECT_FALSE(enabled);
  EXPECT_DOUBLE_EQ(CrashSite("ci_weights", "a").probability(), 0.0);
  FaultSiteRegistry::EnableCrashingForSpecifiedSites("ci_weights", "b:3,,a:", &enabled);
  EXPECT_TRUE(enabled);
  EXPECT_DOUBLE_EQ(CrashSite("ci_weights", "b").probability(), 1.0);
}

TEST_F(CrashInjectorTest, ExecutionCountsWaitAndReset) {
  Declare("ci_exec", "s", 0.5);
  std::thread recorder([] {
    for (int i = 0; i < 3; ++i) FaultSiteRegistry::RecordCrashSiteExecution("ci_exec", "s");
  });
  FaultSiteRegistry::WaitForCrashSiteExecutionCount("ci_exec", "s", 3);
  recorder.join();
  EXPECT_EQ(FaultSiteRegistry::CrashSiteExecutionCount("ci_exec", "s"), 3);
  FaultSiteRegistry::SetFaultSiteProperties(FaultSiteType::kCrashSite, "ci_exec", "s", 1.0, 7, 0,
                                            0);
  EXPECT_TRUE(FaultSiteRegistry::InjectCrash("ci_exec", "s", [](int64_t) {}, true));
  FaultSiteRegistry::ResetCrashSiteProperties();
  const CrashInjectionSiteInfo rec = CrashSite("ci_exec", "s");
  EXPECT_EQ(rec.crash_count(), 0);
  EXPECT_EQ(rec.execution_count(), 0);
  EXPECT_DOUBLE_EQ(rec.probability(), 0.5);
}

TEST_F(CrashInjectorTest, WithoutDestroyFunctionTheProcessIsKilled) {
  EXPECT_EXIT(
      {
        Declare("ci_kill", "s", 1.0);
        FaultSiteRegistry::AllowCrashSitesWithoutDestroyFunc(true);
        FaultSiteRegistry::InjectCrash("ci_kill", "s", nullptr, false);
      },
      ::testing::KilledBySignal(SIGKILL), "Gracefully exiting the process at crash site");
}

}  // namespace
}  // namespace velantra::thread
