#include <gtest/gtest.h>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::Read;

TEST(ProtectionSourceReports, ChecksAndPaths) {
  struct Case {
    const char* model;
    const char* json;
    const char* path;  // nullptr: passes
    int levels;        // composites above the failing check
    const char* value;
  };
  Case cases[] = {
      {"ProtectionSourcesJobRunsReportElement",
       R"({"snapshotsInfo":[{"runStatus":"kError"},{"runStatus":"kBad"},{"runStatus":"kWorse"}]})", "runStatus", 2, "kBad"},
      {"ProtectionSourcesJobRunsReportElement", R"({"snapshotsInfo":[{"runType":"kLog"},null,{}]})", nullptr, 0, ""},
      {"ProtectionSourcesSummaryStats", R"({"lastRunStatus":"kCancelled","lastRunType":"kLog"})", nullptr, 0, ""},
      {"ProtectionSourcesSummaryStats", R"({"lastRunType":"kfull"})", "lastRunType", 1, "kfull"},
      {"ProtectionSourcesSummaryStats", R"({"protectionSource":{"vmWareProtectionSource":{"type":"kVApp"}}})",
       "protectionSource.vmWareProtectionSource.type", 3, "kVApp"},
  };
  for (const auto& c : cases) {
    auto err = Read(c.model, c.json).Validate();
    EXPECT_EQ(err.has_value(), c.path != nullptr) << c.json;
    if (!err || !c.path) continue;
    const ValidationError* e = &*err;
    int levels = 0;
    while (e->code == kCompositeCode) {
      ASSERT_EQ(e->errors.size(), 1u) << c.json;
      e = &e->errors[0];
      ++levels;
    }
    EXPECT_EQ(e->name, c.path) << c.json;
    EXPECT_EQ(e->value, c.value);
    EXPECT_EQ(levels, c.levels) << c.json;
  }
}

TEST(ProtectionSourceReports, ZeroCountersAndWideCookies) {
  struct Case { const char* model; const char* in; const char* out; };
  Case cases[] = {
      {"ProtectionSourcesSummaryStats", R"({"numErrors":0,"lastRunEndTimeUsecs":0,"numDataReadBytes":0})", "{}"},
      {"ProtectionSourcesSummaryStats", R"({"numWarnings":1})", R"({"numWarnings":1})"},
      {"ProtectionSourceSnapshotInformation", R"({"paginationCookie":18446744073709551615})",
       R"({"paginationCookie":18446744073709551615})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.model, c.in).ToJson().value(), c.out) << c.in;
}

}  // namespace
}  // namespace velantra::qa::swagger::models
