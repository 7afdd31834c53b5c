#include "open_util/thread/fault_injection_parser.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "open_util/base/log_capture_testing.h"
#include "open_util/thread/fault_site_testing.h"

namespace velantra::thread {
namespace {

using Type = FaultSiteType;

class FaultInjectionParserTest : public FaultSiteTest {
 protected:
  void SetUp() override {
    FaultSiteTest::SetUp();
    // Declared at 1%, so a reset is visible.
    FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "sub", "site", 0.01, 0, 0);
    FaultSiteRegistry::InsertFaultSiteToMap(Type::kErrorSite, "sub", "other", 0.02, 0, 0);
    FaultSiteRegistry::InsertFaultSiteToMap(Type::kCrashSite, "sub", "site", 0.03, 0, 0);
  }

  // Sets the error setting and makes one evaluation apply it.
  static void ApplyErrorSetting(const std::string& value) {
    SetSetting("error_injection_setting", value);
    FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "sub", "other");
  }
};

TEST(FaultInjectionParserSplitTest, EntriesAndFields) {
  struct Case {
    std::string text;
    std::vector<std::vector<std::string>> entries;
  } cases[] = {
      {"", {{""}}},
      {"a,,b", {{"a"}, {""}, {"b"}}},
      {"SET:s:t:1,", {{"SET", "s", "t", "1"}, {""}}},
      {"DISABLE::x", {{"DISABLE", "", "x"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::string>> got;
    FaultInjectionParser::ParseFaultInjectionsFromGflag(
        c.text, [&got](const std::vector<std::string>& fields) { got.push_back(fields); });
    EXPECT_EQ(got, c.entries) << c.text;
  }
}

TEST_F(FaultInjectionParserTest, EmptySettingDisablesAndResetKeepsDeclaredValues) {
  // "RESET" is never applied: the declared values stay.
  EXPECT_EQ(ErrorSite("sub", "site").probability(), 0.01f);
  FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "sub", "site");
  EXPECT_EQ(ErrorSite("sub", "site").probability(), 0.01f);

  ApplyErrorSetting("");
  EXPECT_EQ(ErrorSite("sub", "site").probability(), 0);
  EXPECT_EQ(ErrorSite("sub", "other").probability(), 0);
  // Another kind is applied only at its own evaluations.
  EXPECT_EQ(CrashSite("sub", "site").probability(), 0.03f);

  ApplyErrorSetting("RESET,SET:sub:site:0.5");
  EXPECT_EQ(ErrorSite("sub", "site").probability(), 0.5f);
  EXPECT_EQ(ErrorSite("sub", "other").probability(), 0.02f);
  const int fired = CountFires(Type::kErrorSite, "sub", "site", 4000);
  EXPECT_GT(fired, 1800);
  EXPECT_LT(fired, 2200);

  // Scoped disable inside one value.
  ApplyErrorSetting("RESET,DISABLE:sub:other");
  EXPECT_EQ(ErrorSite("sub", "site").probability(), 0.01f);
  EXPECT_EQ(ErrorSite("sub", "other").probability(), 0);
}

TEST_F(FaultInjectionParserTest, SetIntervalFiresInTheWindow) {
  ApplyErrorSetting("SET_INTERVAL:sub:site:100:1000");
  const ErrorInjectionSiteInfo rec = ErrorSite("sub", "site");
  EXPECT_EQ(rec.probability(), 0);
  EXPECT_EQ(rec.error_window_msec(), 100);
  EXPECT_EQ(rec.interval_window_msec(), 1000);
  // Windows are read like stol: sign, leading spaces, trailing text.
  ApplyErrorSetting("SET_INTERVAL:sub:site: +20:300ms");
  EXPECT_EQ(ErrorSite("sub", "site").error_window_msec(), 20);
  EXPECT_EQ(ErrorSite("sub", "site").interval_window_msec(), 300);
}

// Bad entries are logged and skipped; the process never stops, and the
// following entries still apply.
TEST_F(FaultInjectionParserTest, BadEntriesAreLoggedAndSkipped) {
  struct Case {
    std::string entry;
    std::string log;
  } cases[] = {
      {"SET:sub:site:abc", "Invalid fault injection probabilityabc"},
      {"SET:sub:site:1e99", "Invalid fault injection probability1e99"},
      {"SET:sub:site:2", "Invalid fault injection probability2 (must be between 0 and 1)"},
      {"SET:sub:site:-0.5", "Invalid fault injection probability-0.5"},
      {"SET:sub:site:nan", "Invalid fault injection probabilitynan"},
      {"SET_INTERVAL:sub:site:x:100", "Invalid fault injection interval windowsx 100"},
      {"SET_INTERVAL:sub:site:500:100", "Invalid fault injection interval windows500 100 (need"},
      {"SET_INTERVAL:sub:site:-1:100", "Invalid fault injection interval windows-1 100 (need"},
      {"SET::site:1", "Invalid fault injection entry: SET::site:1"},
      {"FOO:bar", "Invalid fault injection entry: FOO:bar"},
      {"SET:sub:site", "Invalid fault injection entry: SET:sub:site"},
      {"SET_INTERVAL:sub:site:100", "Invalid fault injection entry: SET_INTERVAL:sub:site:100"},
      {"SET:nosuch:site:1", "not registered"},
      {"DISABLE:nosuch", "No fault sites"},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    ApplyErrorSetting(c.entry + ",SET:sub:other:1");
    EXPECT_NE(logs.text().find(c.log), std::string::npos) << c.entry << "\n" << logs.text();
    EXPECT_EQ(ErrorSite("sub", "site").probability(), 0) << c.entry;
    EXPECT_EQ(ErrorSite("sub", "other").probability(), 1) << c.entry;
  }

  LogCapture logs;
  ApplyErrorSetting("SET:sub:site:1,");
  EXPECT_NE(logs.text().find("Invalid fault injection entry: \n"), std::string::npos);
  // Trailing characters after a number are ignored.
  ApplyErrorSetting("SET:sub:site:0.5x");
  EXPECT_EQ(ErrorSite("sub", "site").probability(), 0.5f);
}

TEST_F(FaultInjectionParserTest, IntervalWindowsAreRefusedForCrashSites) {
  LogCapture logs;
  SetSetting("crash_injection_setting", "SET_INTERVAL:sub:site:10:100");
  FaultInjectionParser::MaybeParseAndApplyCrashGflag();
  EXPECT_NE(logs.text().find("Interval windows apply only to error and cancel sites"),
            std::string::npos);
  EXPECT_EQ(CrashSite("sub", "site").probability(), 0);
}

TEST_F(FaultInjectionParserTest, OnlyAChangedValueIsApplied) {
  LogCapture logs;
  for (const char* value : {"SET:sub:site:1", "SET:sub:site:1", "DISABLE", "SET:sub:site:1"}) {
    ApplyErrorSetting(value);
  }
  EXPECT_EQ(logs.Count("Applying injection_setting: DISABLE,SET:sub:site:1 for site type 1"), 2);
  EXPECT_EQ(logs.Count("Applying injection_setting: "), 3);
  EXPECT_EQ(ErrorSite("sub", "site").probability(), 1);

  // The framework off: nothing is applied.
  FLAGS_crash_injector_enabled = false;
  SetSetting("error_injection_setting", "");
  FaultInjectionParser::MaybeParseAndApplyErrorGflag();
  FLAGS_crash_injector_enabled = true;
  EXPECT_EQ(ErrorSite("sub", "site").probability(), 1);
}

TEST_F(FaultInjectionParserTest, CancelSettingRegistersAndArmsCancelSites) {
  SetSetting("cancel_injection_setting", "SET:csub:csite:1");
  // Evaluating any cancel site applies the setting.
  EXPECT_FALSE(FaultSiteRegistry::ShouldInjectFault(Type::kCancelSite, "csub", "unrelated"));
  EXPECT_EQ(CountFires(Type::kCancelSite, "csub", "csite", 20), 20);
  SetSetting("cancel_injection_setting", "SET_INTERVAL:csub:timed:0:100");
  EXPECT_FALSE(FaultSiteRegistry::ShouldInjectFault(Type::kCancelSite, "csub", "csite"));
  EXPECT_EQ(FaultSiteRegistry::GetSiteFaultCount(Type::kCancelSite, "csub", "timed"), 0);
}

// The settings can change at run time (e.g. from /flagz) while other threads
// evaluate sites.
TEST_F(FaultInjectionParserTest, SettingsChangeSafelyWhileSitesAreEvaluated) {
  // Without TZ the C library re-reads the zone at every log time stamp,
  // under a lock the thread checker does not see. Name the same zone once.
  setenv("TZ", ":/etc/localtime", /*overwrite=*/0);
  tzset();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&stop] {
      while (!stop.load()) {
        FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "sub", "site");
        FaultSiteRegistry::ShouldInjectErrorForEntity("sub", "other", 42);
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    const std::string value = "SET:sub:site:" + std::to_string((i % 10) / 10.0) +
                              ",SET:sub:other:0.5," + std::string(i % 7, 'x');
    SetSetting("error_injection_setting", value);
  }
  stop = true;
  for (auto& t : threads) t.join();
  FaultSiteRegistry::ShouldInjectFault(Type::kErrorSite, "sub", "site");
  EXPECT_EQ(ErrorSite("sub", "other").probability(), 0.5f);
}

}  // namespace
}  // namespace velantra::thread
