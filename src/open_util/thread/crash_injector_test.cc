/*
 * Drives crash injection through the static FaultSiteRegistry calls and checks what a site does
 * when it fires, is refused, is picked by weight or is waited for. Tests declare sites under a
 * subsystem name of their own, since the registry is shared by the whole process, and then read
 * counts and probabilities back. Where the start-up delay or the death of the process is under
 * test, the work runs in a child process, because the opening time is fixed once and a kill cannot
 * be undone. Waits that could hang run under a time bound.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "open_util/base/bounded_wait_testing.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/fault_site_testing.h"
#include "open_util/thread/thread_id.h"
#include "open_util/thread/trigger.h"

namespace velantra::thread {
namespace {

// The fixture sets both delay flags to zero before any site is hit, so injection is open from the
// first call. Tests about the delay set the flags again inside their child process.
class CrashInjectorTest : public FaultSiteTest {
 protected:
  void SetUp() override {
    FaultSiteTest::SetUp();
    FLAGS_crash_injector_min_crash_delay_secs = 0;
    FLAGS_crash_injector_max_crash_delay_secs = 0;
  }
  // Sites are declared with a starting probability: 1.0 makes a hit certain, while 0 lets a test
  // exercise the site without a crash.
  static void Declare(const char* subsystem, const char* site, float probability) {
    FaultSiteRegistry::InsertFaultSiteToMap(FaultSiteType::kCrashSite, subsystem, site,
                                            probability, 0, 0);
  }
};

// With probability 1.0 a refusal can only come from the flag or from the null destroy function.
// The final count of 0 shows that neither refused attempt was recorded as a crash.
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
  // Both start at -1, a value the registry would not report, so a destroy function that never ran
  // cannot pass for one that saw 0.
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
  // A count of 1 seen from inside the destroy function means the crash is recorded before the
  // function is called.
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
        // Stored before the trigger fires, so the value is settled by the time Wait returns. The
        // wait also keeps the captured locals alive until the posted function has used them.
        other_thread = !(ThreadId::Self() == caller);
        t.Invoke();
      },
      false));
  t.Wait();
  EXPECT_TRUE(other_thread.load());
  // The crash has to be visible both to the wait over all sites and to the wait for this one.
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

// Probability 0 makes the call on "a" return false, yet it still counts as exercising the site.
// "b" was never reached, so "a" is the only candidate and its probability goes from 0 to 1.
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
  // None of the three entries is usable: weight 0, a weight that is no number, and no weight at
  // all. With nothing to choose from, the call must set the flag to false.
  FaultSiteRegistry::EnableCrashingForSpecifiedSites("ci_weights", "a:0,b:x,c", &enabled);
  EXPECT_FALSE(enabled);
  EXPECT_DOUBLE_EQ(CrashSite("ci_weights", "a").probability(), 0.0);
  // Only "b:3" carries a weight; the empty entry and "a:" are passed over. A lone candidate is
  // chosen with certainty whatever its weight, so the result does not depend on chance.
  FaultSiteRegistry::EnableCrashingForSpecifiedSites("ci_weights", "b:3,,a:", &enabled);
  EXPECT_TRUE(enabled);
  EXPECT_DOUBLE_EQ(CrashSite("ci_weights", "b").probability(), 1.0);
}

// The crash is made after the probability was changed to 1.0, so the reset has something to undo
// in each field: both counts return to 0 and the probability to the declared 0.5.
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

// Runs in a child because SIGKILL cannot be caught; the permission to crash without a destroy
// function is set there too and does not leak into later tests.
TEST_F(CrashInjectorTest, WithoutDestroyFunctionTheProcessIsKilled) {
  EXPECT_EXIT(
      {
        Declare("ci_kill", "s", 1.0);
        FaultSiteRegistry::AllowCrashSitesWithoutDestroyFunc(true);
        FaultSiteRegistry::InjectCrash("ci_kill", "s", nullptr, false);
      },
      ::testing::KilledBySignal(SIGKILL), "Gracefully exiting the process at crash site");
}

// The opening time is fixed once per process, so each case runs in a fresh
// child.
TEST_F(CrashInjectorTest, StartUpDelayBounds) {
  // In this style the child starts the test binary afresh, so it has not yet fixed an opening
  // time, whatever earlier tests did.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The regex covers exactly 120 to 600: 120-199, then 200-599, then 600. The text printed around
  // it pins both ends, so a value such as 1200 does not match. In the second case a delay of 0
  // opens injection at once and the crash goes through.
  struct Case {
    int32_t min_secs;
    int32_t max_secs;
    std::string delay_regex;
    bool opens_at_once;
  } cases[] = {
      {120, 600, "(1[2-9][0-9]|[2-5][0-9][0-9]|600)", false},
      {-5, -10, "0", true},  // A negative minimum counts as 0.
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          FLAGS_crash_injector_min_crash_delay_secs = c.min_secs;
          FLAGS_crash_injector_max_crash_delay_secs = c.max_secs;
          Declare("ci_bounds", "s", 1.0);
          LogCapture logs;
          const bool crashed =
              FaultSiteRegistry::InjectCrash("ci_bounds", "s", [](int64_t) {}, true);
          const std::string text = logs.text();
          std::smatch m;
          std::regex_search(text, m, std::regex("Setting crash injection delay to (-?[0-9]+) secs"));
          fprintf(stderr, "delay=%s crashed=%d\n", m.size() > 1 ? m[1].str().c_str() : "none",
                  crashed);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        "delay=" + c.delay_regex + " crashed=" + (c.opens_at_once ? "1" : "0"))
        << c.min_secs << " " << c.max_secs;
  }
}

// One choice is random, so the proportion is judged over 400 rounds. Weights 1 and 3 give "b" 300
// on average with a standard deviation of about 9, which puts the limits of 240 and 360 far
// outside normal scatter.
TEST_F(CrashInjectorTest, WeightsChooseInProportionAndBadEntriesAreLogged) {
  Declare("ci_share", "a", 0);
  Declare("ci_share", "b", 0);
  const int kRounds = 400;
  int chose_b = 0;
  for (int i = 0; i < kRounds; ++i) {
    // Clears the site picked in the round before; otherwise both could end up at probability 1 and
    // the check that exactly one is set would fail.
    FaultSiteRegistry::DisableFaultSites(FaultSiteType::kCrashSite, "ci_share", "");
    bool enabled = false;
    FaultSiteRegistry::EnableCrashingForSpecifiedSites("ci_share", "a:1,b:3", &enabled);
    ASSERT_TRUE(enabled);
    const bool a = CrashSite("ci_share", "a").probability() == 1;
    const bool b = CrashSite("ci_share", "b").probability() == 1;
    ASSERT_NE(a, b);
    chose_b += b;
  }
  EXPECT_GT(chose_b, kRounds * 60 / 100);  // Expected 75%.
  EXPECT_LT(chose_b, kRounds * 90 / 100);

  FaultSiteRegistry::DisableFaultSites(FaultSiteType::kCrashSite, "ci_share", "");
  LogCapture logs;
  bool enabled = true;
  // Six entries are rejected: zero weight, a word, no weight, a number beyond 32 bits, no site
  // name, and the empty piece after the last comma.
  FaultSiteRegistry::EnableCrashingForSpecifiedSites("ci_share", "a:0,b:x,a,a:99999999999,:2,",
                                                     &enabled);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(logs.Count("Invalid crash probability entry: "), 6);
  EXPECT_EQ(CrashSite("ci_share", "a").probability(), 0);
  EXPECT_EQ(CrashSite("ci_share", "b").probability(), 0);
}

TEST_F(CrashInjectorTest, UnregisteredSitesAreNeverChosen) {
  Declare("ci_unreg", "known", 0);
  // The call on an undeclared name must leave no trace as an exercised site, so the random choice
  // that follows finds nothing to pick.
  EXPECT_FALSE(FaultSiteRegistry::InjectCrash("ci_unreg", "unknown", [](int64_t) {}, true));
  LogCapture logs;
  FaultSiteRegistry::EnableCrashingForRandomSite("ci_unreg");
  EXPECT_NE(logs.text().find("No crash site is executed yet."), std::string::npos);
}

TEST_F(CrashInjectorTest, WaitsCountCrashesOfAnySiteAndAfterDisarming) {
  Declare("ci_wait", "a", 1.0);
  Declare("ci_wait", "b", 1.0);
  std::thread crasher([] {
    // The pause makes it likely that the waiter is already blocked when the crashes come, so the
    // wake-up is exercised and not just the first check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FaultSiteRegistry::InjectCrash("ci_wait", "a", [](int64_t) {}, true);
    FaultSiteRegistry::InjectCrash("ci_wait", "b", [](int64_t) {}, true);
  });
  testing::ExpectReturnsWithin(std::chrono::seconds(10), "WaitForCrashes(2) after two crashes",
                               [] { FaultSiteRegistry::WaitForCrashes(2); });
  crasher.join();
  // Tests disarm a site once it fired; its crashes still count.
  FaultSiteRegistry::DisableFaultSites(FaultSiteType::kCrashSite, "ci_wait", "a");
  // A wait on a site with probability 0 that never fired is fatal, so this passes only because the
  // earlier crash is looked at as well.
  testing::ExpectReturnsWithin(std::chrono::seconds(10),
                               "WaitForCrashes of a disarmed site that fired",
                               [] { FaultSiteRegistry::WaitForCrashes("ci_wait", "a", 1); });
}

// CPU time of the calling thread in milliseconds: 1 s and 500000000 ns give 1500. Time spent
// asleep does not add to it, which is what separates blocking from polling.
double ThreadCpuMsecs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

TEST_F(CrashInjectorTest, ExecutionCountWaitDoesNotSpin) {
  Declare("ci_spin", "s", 0);
  std::thread recorder([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    FaultSiteRegistry::RecordCrashSiteExecution("ci_spin", "s");
  });
  double cpu_msecs = 0;
  testing::ExpectReturnsWithin(std::chrono::seconds(10), "WaitForCrashSiteExecutionCount", [&] {
    // Both readings are taken inside the lambda, on the thread that does the waiting; readings
    // outside could belong to another thread.
    const double cpu_before = ThreadCpuMsecs();
    FaultSiteRegistry::WaitForCrashSiteExecutionCount("ci_spin", "s", 1);
    cpu_msecs = ThreadCpuMsecs() - cpu_before;
  });
  recorder.join();
  // A busy poll would burn the whole 400 ms.
  EXPECT_LT(cpu_msecs, 150);
}

using CrashInjectorDeathTest = CrashInjectorTest;

// Probability 0 and no crash so far means the wait could never end, so it must stop the process
// with a message. Googletest runs suites whose names end in DeathTest before the others.
TEST_F(CrashInjectorDeathTest, WaitingForAnUnarmedSiteIsFatal) {
  Declare("ci_unarmed", "s", 0);
  EXPECT_DEATH(FaultSiteRegistry::WaitForCrashes("ci_unarmed", "s", 1),
               "site_properties->probability > 0.*Waiting for crashes without setting "
               "properties for crash site.");
}

}  // namespace
}  // namespace velantra::thread
