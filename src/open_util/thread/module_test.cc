#include "open_util/thread/module.h"

#include <gtest/gtest.h>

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

TEST(ModuleRegistryTest, EachInitializerRunsOnce) {
  EXPECT_TRUE(GetModuleInitializeropen_util_thread_module_test_first());
  EXPECT_FALSE(ModuleRegistry::HaveAllInitializersRun());
  ModuleRegistry::RunAllInitializers();
  EXPECT_TRUE(ModuleRegistry::HaveAllInitializersRun());
  EXPECT_EQ(first_runs, 1);
  EXPECT_EQ(second_runs, 1);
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
