/*
 * Reads JSON into a named scheduler or scheduling-policy model, then compares either the paths of
 * the failures that Validate reports or the text that ToJson writes. Most checks are tables of
 * cases run in a loop. The nested failures are also walked by hand, since a list of paths shows
 * the failing leaves but not the composites that enclose them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"
#include "qa/lib/swaggerConnector/models/registry.h"
#include "qa/lib/swaggerConnector/models/testing/read.h"

namespace velantra::qa::swagger::models {
namespace {

using testing::ErrorPaths;
using testing::Leaf;
using testing::Read;

// Swaps the job word and the report word to show that the two "type" members use different lists.
// An expected path list of {} means that the record passes.
TEST(Scheduler, JobAndReportTypes) {
  struct Case { const char* model; const char* json; std::vector<std::string> paths; };
  Case cases[] = {
      {"SchedulerProtoSchedulerJob", R"({"type":"kSCHEDULER_JOB_REPORT"})", {}},
      {"SchedulerProtoSchedulerJob", R"({"type":""})", {}},
      {"SchedulerProtoSchedulerJob", R"({"type":"kUnprotectedVMsReport"})", {"type"}},
      {"SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReport", R"({"type":"kSCHEDULER_JOB_REPORT"})", {"type"}},
      {"SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReport",
       R"({"type":"kUnprotectedVMsReport","outputFormat":"any <text>"})", {}},
      {"SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameter", R"({"receiverEmails":["","not an address"]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorPaths(Read(c.model, c.json).Validate()), c.paths) << c.json;
  auto err = Read("SchedulerProtoSchedulerJob", R"({"type":"kUnprotectedVMsReport"})").Validate();
  EXPECT_EQ(err->errors.at(0).message, "type in body should be one of [kSCHEDULER_JOB_REPORT]");
  // An empty type is accepted above and then vanishes on writing, as do a zero day and hour.
  EXPECT_EQ(Read("SchedulerProtoSchedulerJob", R"({"type":""})").ToJson().value(), "{}");
  EXPECT_EQ(Read("SchedulerProtoSchedulerJobSchedule", R"({"day":0,"hour":0})").ToJson().value(), "{}");
  // The hour has no upper bound in its table, so 99 is no failure.
  EXPECT_FALSE(Read("SchedulerProtoSchedulerJobSchedule", R"({"hour":99})").Validate());
}

// A bad report type in the second job: one composite per enclosing record,
// the third job never looked at.
TEST(Scheduler, DeepReportFailureNestsOncePerRecord) {
  // This job carries no type of its own, so its one failure is the report type four records
  // further down.
  const char* bad = R"({"scheduleJobParameters":{"reportJobParameter":{"reports":[{"type":"kNope"}]}}})";
  std::string json = std::string(R"({"schedulerJobs":[{"type":"kSCHEDULER_JOB_REPORT"},)") + bad + R"(,{"type":"kWorse"}]})";
  auto err = Read("SchedulerProto", json).Validate();
  ASSERT_TRUE(err);
  const ValidationError* e = &*err;
  // The five levels are the SchedulerProto, the job, its scheduleJobParameters, the
  // reportJobParameter and the report. A size of 1 at level 0 also shows that the third job's
  // kWorse was not collected.
  for (int level = 0; level < 5; ++level) {
    ASSERT_EQ(e->code, kCompositeCode) << level;
    ASSERT_EQ(e->errors.size(), 1u) << level;
    e = &e->errors[0];
  }
  EXPECT_EQ(e->code, kEnumCode);
  EXPECT_EQ(e->name, "type");
  EXPECT_EQ(e->value, "kNope");
}

// The paths start with the sub-schedule's name even when the sub-schedule is validated alone,
// because the prefix comes from error_name and not from the enclosing record. Two bad days give
// one path, the first, while two bad members give two.
TEST(SchedulingPolicy, SubSchedulePaths) {
  struct Case { const char* model; const char* json; std::vector<std::string> paths; };
  Case cases[] = {
      {"SchedulingPolicy", R"({"dailySchedule":{"days":["kMonday","kMonthly","kSunday"]}})", {"dailySchedule.days.1"}},
      {"SchedulingPolicy", R"({"dailySchedule":{"days":["kMonday",""]}})", {"dailySchedule.days.1"}},
      {"SchedulingPolicyDailySchedule", R"({"days":["x","y"]})", {"dailySchedule.days.0"}},
      {"SchedulingPolicy", R"({"dailySchedule":{"days":[]}})", {}},
      {"SchedulingPolicyMonthlySchedule", R"({"day":"kFriday","dayCount":"kLast"})", {}},
      {"SchedulingPolicyMonthlySchedule", R"({"dayCount":"kMonday"})", {"monthlySchedule.dayCount"}},
      {"SchedulingPolicyMonthlySchedule", R"({"day":"kFirst"})", {"monthlySchedule.day"}},
      {"SchedulingPolicyMonthlySchedule", R"({"day":"kFirst","dayCount":"kMonday"})",
       {"monthlySchedule.day", "monthlySchedule.dayCount"}},
      {"SchedulingPolicy", R"({"periodicity":"kDaily","monthlySchedule":{"day":"kSunday"}})", {}},
      {"SchedulingPolicy", R"({"periodicity":"kMonth"})", {"periodicity"}},
      // Table order: the sub-schedules before the periodicity.
      {"SchedulingPolicy", R"({"periodicity":"x","monthlySchedule":{"day":"y"},"dailySchedule":{"days":["z"]}})",
       {"dailySchedule.days.0", "monthlySchedule.day", "periodicity"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorPaths(Read(c.model, c.json).Validate()), c.paths) << c.json;
  // The empty list is dropped but the record around it stays, as {}.
  EXPECT_EQ(Read("SchedulingPolicy", R"({"dailySchedule":{"days":[]}})").ToJson().value(), R"({"dailySchedule":{}})");
  // The policy's composite holds one entry, the monthly schedule's composite, and that one holds
  // both member errors.
  auto both = Read("SchedulingPolicy", R"({"monthlySchedule":{"day":"kFirst","dayCount":"kMonday"}})").Validate();
  ASSERT_TRUE(both);
  ASSERT_EQ(both->errors.size(), 1u);
  EXPECT_EQ(both->errors[0].errors.size(), 2u);
  // The weekday checks hold the one shared list.
  for (const char* model : {"SchedulingPolicyDailySchedule", "SchedulingPolicyMonthlySchedule"}) {
    // Compares addresses, so a second list with the same weekdays would fail here.
    for (const Member& m : FindModel(model)->members) {
      if (m.key == "days" || m.key == "day") EXPECT_EQ(m.allowed, &kWeekdayList) << model;
    }
  }
}

// The fixtures spell their keys in table order and hold no zero, false or empty value, which would
// be lost or ambiguous in an exact text comparison. The null report must survive the round trip
// and must not fail validation.
TEST(Scheduler, JobFixtures) {
  struct Case { const char* model; const char* json; };
  Case cases[] = {
      {"SchedulerProtoSchedulerJob",
       R"({"enableRecurringEmail":true,"id":12,"name":"weekly report",)"
       R"("scheduleJobParameters":{"reportJobParameter":{"receiverEmails":["ops@example.com"],)"
       R"("reports":[{"outputFormat":"csv","parameters":{"jobId":3,"lastNDays":7,"objectIds":[1,2],"runStatus":["kSuccess"]},)"
       R"("type":"kUnprotectedVMsReport"}]}},"schedules":[{"day":1,"hour":6},{"day":5,"hour":18}],"type":"kSCHEDULER_JOB_REPORT"})"},
      {"SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameter",
       R"({"receiverEmails":["a@example.com","b@example.com"],"reports":[null,{"outputFormat":"pdf","type":"kUnprotectedVMsReport"}]})"},
  };
  for (const auto& c : cases) {
    Record r = Read(c.model, c.json);
    // If writing fails, the "?" differs from each fixture, so the case fails with a plain
    // mismatch.
    EXPECT_EQ(r.ToJson().value_or("?"), c.json);
    EXPECT_FALSE(r.Validate()) << c.model;
  }
}

}  // namespace
}  // namespace velantra::qa::swagger::models
