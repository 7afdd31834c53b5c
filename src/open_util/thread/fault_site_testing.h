// Test helpers for the fault-site registry.
#pragma once

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "open_util/thread/fault_injection_parser.h"
#include "open_util/thread/fault_injector.pb.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/fault_site_registry_internal.h"

namespace velantra::thread {

// Runs each test with the framework on, an empty registry and the settings
// flags at "RESET" (declared values in force); restores every flag and
// empties the registry afterwards, so tests run in any order.
class FaultSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRegistry();
    saver_ = std::make_unique<gflags::FlagSaver>();
    FLAGS_crash_injector_enabled = true;
    ModuleInitializer_open_util_thread_crash_injector();
    ModuleInitializer_open_util_thread_fault_injection_parser();
    SetSetting("crash_injection_setting", "RESET");
    SetSetting("error_injection_setting", "RESET");
    SetSetting("cancel_injection_setting", "RESET");
    // The parser applies only a changed setting: make "RESET" the one it saw
    // last, so a test's own setting applies even if an earlier test (or an
    // earlier run of this one) ended on the same text.
    for (FaultSiteType type :
         {FaultSiteType::kCrashSite, FaultSiteType::kErrorSite, FaultSiteType::kCancelSite}) {
      FaultInjectionParser::MaybeParseAndApplyGflag(type);
    }
  }
  void TearDown() override {
    ClearRegistry();
    saver_.reset();
  }

  static void ClearRegistry() {
    fault_internal::RegistryState* state = fault_internal::State();
    ScopedSpinLocker ssl(&state->fault_site_map_sl);
    state->crash_subsystems_map.clear();
    state->error_subsystems_map.clear();
    state->cancel_subsystems_map.clear();
    state->exercised_crash_subsystems_map.clear();
    state->crash_injection_start_time_msecs = 0;
    state->allow_crash_sites_without_destroy_func = false;
  }

  static void SetSetting(const char* flag, const std::string& value) {
    ASSERT_FALSE(gflags::SetCommandLineOption(flag, value.c_str()).empty()) << flag;
  }

  // The exported record of a site, or a record with an empty name.
  static ErrorInjectionSiteInfo ErrorSite(std::string_view subsystem, std::string_view site) {
    FaultInjectionSitesInfo info;
    FaultSiteRegistry::ExportToProto(&info);
    for (const auto& rec : info.error_vec()) {
      if (rec.subsystem_name() == subsystem && rec.site_name() == site) return rec;
    }
    return ErrorInjectionSiteInfo();
  }
  static CrashInjectionSiteInfo CrashSite(std::string_view subsystem, std::string_view site) {
    FaultInjectionSitesInfo info;
    FaultSiteRegistry::ExportToProto(&info);
    for (const auto& rec : info.crash_vec()) {
      if (rec.subsystem_name() == subsystem && rec.site_name() == site) return rec;
    }
    return CrashInjectionSiteInfo();
  }

  // Fires out of n evaluations.
  static int CountFires(FaultSiteType type, std::string_view subsystem, std::string_view site,
                        int n) {
    int fired = 0;
    for (int i = 0; i < n; ++i) fired += FaultSiteRegistry::ShouldInjectFault(type, subsystem, site);
    return fired;
  }

 private:
  std::unique_ptr<gflags::FlagSaver> saver_;
};

}  // namespace velantra::thread
