#include "open_util/thread/module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace velantra::thread {

int first_runs = 0;
int second_runs = 0;

VELANTRA_MODULE_INITIALIZER(open_util_thread_module_test_first) { ++first_runs; }

VELANTRA_MODULE_INITIALIZER(open_util_thread_module_test_second) {
  // Makes sure the first module is set up before this one.
  ModuleInitializer_open_util_thread_module_test_first();
  ++second_runs;
}

namespace {

// Running the initializers is once per process: the run happens in a child,
// so the test process stays as it was and the test can run again.
TEST(ModuleRegistryTest, EachInitializerRunsOnce) {
  EXPECT_TRUE(GetModuleInitializeropen_util_thread_module_test_first());
  EXPECT_FALSE(ModuleRegistry::HaveAllInitializersRun());
  EXPECT_EXIT(
      {
        ModuleRegistry::RunAllInitializers();
        fprintf(stderr, "run=%d first=%d second=%d\n", ModuleRegistry::HaveAllInitializersRun(),
                first_runs, second_runs);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "run=1 first=1 second=1");
  EXPECT_FALSE(ModuleRegistry::HaveAllInitializersRun());
}

TEST(ModuleRegistryDeathTest, SecondRunAndDuplicateRegistration) {
  EXPECT_DEATH(
      {
        ModuleRegistry::RunAllInitializers();
        ModuleRegistry::RunAllInitializers();
      },
      "initializers_run_");
  static const char kName[] = "dup_module";
  EXPECT_DEATH(
      {
        ModuleRegistry::Register(kName, [] {});
        ModuleRegistry::Register(kName, [] {});
      },
      "Module dup_module already registered");
}

}  // namespace
}  // namespace velantra::thread
