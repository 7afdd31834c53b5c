#include "util/hal/hal_startup.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "util/hal/chassis_models.h"
#include "util/hal/disk_apis.h"

namespace velantra::hal {
namespace {

using State = StartupMarker::State;

// The steps run once, in dependency order; a second caller changes nothing.
TEST(HalStartupTest, RunsOnceInOrder) {
  InitHal();
  const std::vector<std::string> want = {"protobuf",        "ulvane", "cluster_config",
                                         "node_config",     "services_gflags", "tables",
                                         "chassis_index",   "flags"};
  EXPECT_EQ(HalStartupTrace(), want);
  EXPECT_EQ(HalStartupState(), State::kDone);
  EXPECT_EQ(KChassisModelInfoDefMap.size(), 65u);
  InitHal();
  EXPECT_EQ(HalStartupTrace(), want);
}

// In a fresh process nothing runs at load; the first question to the
// chassis index starts the layer.
TEST(HalStartupDeathTest, FirstChassisQueryStartsTheLayer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (HalStartupState() != State::kNotStarted || !KChassisModelInfoDefMap.empty()) {
          std::exit(2);
        }
        if (GetMaxNodeSlotsForChassis("UCSX210CM6SN") != 8u) std::exit(3);
        std::exit(HalStartupState() == State::kDone && HalStartupTrace().size() == 8 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A program that links the layer without forcing in every file still gets
// all of its flags and the full chassis index.
TEST(HalStartupTest, PlainLinkStartsWithEveryFlag) {
  FILE* p = ::popen(HAL_STARTUP_PROBE_BIN " 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_EQ(out, "65\n");
}

TEST(HalStartupTest, MarkerStates) {
  StartupMarker m("test");
  EXPECT_EQ(m.state(), State::kNotStarted);
  int runs = 0;
  m.Request([&] {
    EXPECT_EQ(m.state(), State::kStarting);
    ++runs;
  });
  m.Request([&] { ++runs; });
  EXPECT_EQ(m.state(), State::kDone);
  EXPECT_EQ(runs, 1);
}

// Callers on other threads wait for the running start-up instead of
// returning before the tables exist or running it twice.
TEST(HalStartupTest, ConcurrentCallersSeeOneRun) {
  StartupMarker m("test");
  std::atomic<int> runs{0}, returned_early{0};
  std::atomic<bool> done{false};
  auto steps = [&] {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      m.Request(steps);
      if (!done) ++returned_early;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(returned_early, 0);
}

TEST(HalStartupDeathTest, ReEntryEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StartupMarker m("the loop");
  EXPECT_DEATH(m.Request([&] { m.Request([] {}); }), "Start-up of the loop re-entered itself");
}

}  // namespace
}  // namespace velantra::hal
