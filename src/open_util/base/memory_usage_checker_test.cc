/*
 * Exercises the limit arithmetic with fixed numbers and the rest against the live test process.
 * Limits are set on the process itself through a scoped guard, and flags are put back by
 * FlagSaver, so one test's settings do not leak into the next. A 1 MiB soft limit is the usual
 * trick for being over: a running test binary uses more than that. Paths that end the process run
 * inside EXPECT_DEATH, whose child prints the callback's text for the parent to match.
 */
#include "open_util/base/memory_usage_checker.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

DECLARE_string(log_dir);

namespace velantra {
namespace {

constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// Sets the soft RLIMIT_RSS for the test's duration.
class ScopedRssLimit {
 public:
  // Changes only the soft limit and keeps the hard one, so the destructor can restore the saved
  // pair. A refusal by the kernel shows in ok().
  explicit ScopedRssLimit(rlim_t soft) {
    getrlimit(RLIMIT_RSS, &saved_);
    struct rlimit rl = saved_;
    rl.rlim_cur = soft;
    ok_ = setrlimit(RLIMIT_RSS, &rl) == 0;
  }
  ~ScopedRssLimit() { setrlimit(RLIMIT_RSS, &saved_); }
  bool ok() const { return ok_; }

 private:
  struct rlimit saved_;
  bool ok_ = false;
};

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// must leave the test body. The guard it declares lasts until the end of the enclosing scope.
#define SET_RSS_LIMIT(var, soft)                                    \
  ScopedRssLimit var(soft);                                         \
  if (!var.ok()) GTEST_SKIP() << "cannot set RLIMIT_RSS here"

TEST(MemoryUsageCheckerTest, OverLimitBoundaries) {
  gflags::FlagSaver saver;
  FLAGS_memory_usage_checker_additional_allowance_MB = 0;
  struct Case {
    uint64_t usage, soft;
    bool over;
  };
  // Usage equal to the threshold is not over; the next byte is. The last row shows that even the
  // largest usage cannot exceed an unlimited limit.
  const Case cases[] = {
      {kGiB, kGiB, false},
      {kGiB + 4096, kGiB, true},
      {500 * kMiB, 0, false},  // a soft limit of 0 means the 500 MiB minimum
      {500 * kMiB + 1, 0, true},
      {~uint64_t{0}, RLIM_INFINITY, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MemoryUsageChecker::IsOverLimit(c.usage, c.soft), c.over)
        << c.usage << " vs " << c.soft;
  }
  FLAGS_memory_usage_checker_additional_allowance_MB = 10;
  EXPECT_FALSE(MemoryUsageChecker::IsOverLimit(kGiB + 10 * kMiB, kGiB));
  EXPECT_TRUE(MemoryUsageChecker::IsOverLimit(kGiB + 10 * kMiB + 1, kGiB));
  // Usage below the allowance must not wrap around in the unsigned subtraction and look enormous.
  EXPECT_FALSE(MemoryUsageChecker::IsOverLimit(5 * kMiB, kGiB));
}

TEST(MemoryUsageCheckerTest, MemoryPressure) {
  const int64_t total = 100 * kGiB;
  // Exactly 5 GiB left is not yet pressure: 5 + 95 used equals the total of 100 and does not
  // exceed it.
  EXPECT_FALSE(MemoryUsageChecker::UnderMemoryPressure(5 * kGiB, total));
  EXPECT_TRUE(MemoryUsageChecker::UnderMemoryPressure(4 * kGiB, total));
  EXPECT_FALSE(MemoryUsageChecker::UnderMemoryPressure(50 * kGiB, total));
  // Small machine: over 90 % used, and less than 5 GiB left.
  EXPECT_TRUE(MemoryUsageChecker::UnderMemoryPressure(kGiB / 2, 8 * kGiB));
  // 7 of 8 GiB used is 87.5 %, below the 90 % mark, although less than 5 GiB is left; one
  // condition alone is not enough.
  EXPECT_FALSE(MemoryUsageChecker::UnderMemoryPressure(kGiB, 8 * kGiB));
}

TEST(MemoryUsageCheckerTest, ProcessFigures) {
  EXPECT_GT(MemoryUsageChecker::GetCurrentResidentMemory(), 0);
  const auto [found, peak] = MemoryUsageChecker::GetProcessMemoryMaxUsed();
  EXPECT_TRUE(found);
  // Compared with half of the current figure for leeway, since the two values come from different
  // kernel interfaces and are read at different moments.
  EXPECT_GE(peak, MemoryUsageChecker::GetCurrentResidentMemory() / 2);
}

TEST(MemoryUsageCheckerTest, UnlimitedOrZeroLimitIsNotALimit) {
  struct rlimit rl;
  getrlimit(RLIMIT_RSS, &rl);
  // The soft limit cannot be raised above the hard one, so a finite hard limit rules out the
  // unlimited case.
  if (rl.rlim_max != RLIM_INFINITY) GTEST_SKIP() << "hard RLIMIT_RSS is set";
  {
    SET_RSS_LIMIT(unlimited, RLIM_INFINITY);
    EXPECT_FALSE(MemoryUsageChecker::GetProcessMemoryLimit().first);
    for (int percent : {0, 1, 50, 90, 100}) {
      EXPECT_FALSE(MemoryUsageChecker::IsUsageCritical(percent, false).first);
    }
    MemoryUsageChecker::ReleaseFreeMemory();
  }
  {
    SET_RSS_LIMIT(zero, 0);
    EXPECT_FALSE(MemoryUsageChecker::GetProcessMemoryLimit().first);
    // Zero percent would make any usage critical if a limit of 0 were measured against; it is
    // reported as not found instead.
    EXPECT_FALSE(MemoryUsageChecker::IsUsageCritical(0, true).first);
  }
  {
    gflags::FlagSaver saver;
    FLAGS_memory_usage_checker_additional_allowance_MB = 2;
    SET_RSS_LIMIT(small, kMiB);
    const auto [found, limit] = MemoryUsageChecker::GetProcessMemoryLimit();
    EXPECT_TRUE(found);
    EXPECT_EQ(limit, static_cast<int64_t>(3 * kMiB));
    // The limit is 3 MiB, so critical starts above 2.7 MiB, which the process exceeds even after
    // releasing free memory.
    const auto [critical, usage] = MemoryUsageChecker::IsUsageCritical(90, true);
    EXPECT_TRUE(critical);
    EXPECT_GT(usage, 0);
  }
}

TEST(MemoryUsageCheckerTest, RunRespectsDisableAndPressure) {
  gflags::FlagSaver saver;
  SET_RSS_LIMIT(small, kMiB);
  // Without this the 500 MiB minimum would replace the 1 MiB soft limit and the process would not
  // count as over.
  FLAGS_memory_limit_checker_minimum_threshold_bytes = 0;
  int calls = 0;
  const auto count = [&](const std::string&) { ++calls; };
  FLAGS_memory_usage_checker_disable = true;
  FLAGS_memory_usage_checker_enforce_only_during_memory_pressure = false;
  MemoryUsageChecker::Run(count);  // over the limit, but disabled
  FLAGS_memory_usage_checker_disable = false;
  FLAGS_memory_usage_checker_enforce_only_during_memory_pressure = true;
  // At 100 the used bytes would have to exceed the total, which cannot happen while some memory is
  // available.
  FLAGS_memory_usage_checker_pressure_threshold_percentage = 100;
  MemoryUsageChecker::Run(count);  // no machine is 100 % used
  EXPECT_EQ(calls, 0);
  // The same pass stops the process once neither holds it back.
  FLAGS_memory_usage_checker_enforce_only_during_memory_pressure = false;
  EXPECT_DEATH(MemoryUsageChecker::Run([](const std::string& text) {
                 fprintf(stderr, "callback: %s\n", text.c_str());
               }),
               "callback: Memory usage exceeds limit");
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  while (const dirent* e = readdir(d)) {
    // Leaves out "." and "..", along with other names that begin with a dot.
    if (e->d_name[0] != '.') out.push_back(e->d_name);
  }
  closedir(d);
  return out;
}

TEST(MemoryUsageCheckerDeathTest, OverLimitDumpsCallsBackAndStops) {
  gflags::FlagSaver saver;
  // A death-test child may run this body again from the start (re-executed):
  // it dumps into the folder the parent made, found through the environment.
  constexpr char kDirVar[] = "VELANTRA_MEMORY_CHECKER_TEST_DIR";
  std::string dir;
  if (const char* inherited = getenv(kDirVar)) {
    dir = inherited;
  } else {
    // A writable array, because mkdtemp replaces the X characters in place.
    char made[] = "/tmp/memory_checker_test.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    dir = made;
    // Set before the death test so that a re-executed child inherits it and writes where the
    // parent will look.
    setenv(kDirVar, made, 1);
  }
  FLAGS_log_dir = dir;
  FLAGS_memory_limit_checker_minimum_threshold_bytes = 0;
  SET_RSS_LIMIT(small, kMiB);
  EXPECT_DEATH(
      MemoryUsageChecker::CrashIfOOM([](const std::string& text) {
        fprintf(stderr, "callback: %s\n", text.c_str());
      }),
      "callback: Memory usage exceeds limit 1MB \\(extra allowance: 0MB\\)");
  // Removed once the child is done, so that a repeated run in this process makes a directory of
  // its own.
  unsetenv(kDirVar);
  bool heap = false, growth = false;
  for (const auto& name : ListDir(dir)) {
    // The prefix is the program name, so this expects the test binary to be called
    // open_util_base_test.
    heap |= name.starts_with("open_util_base_test.heap_sample.");
    growth |= name.starts_with("open_util_base_test.growth_sample.");
    const std::string path = dir + "/" + name;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;  // dumps are the operator's only
    unlink(path.c_str());
  }
  // rmdir needs an empty directory, hence the unlink of each file in the loop.
  rmdir(dir.c_str());
  EXPECT_TRUE(heap);
  EXPECT_TRUE(growth);
}

}  // namespace
}  // namespace velantra
