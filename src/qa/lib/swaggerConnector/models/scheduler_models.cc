// The cluster scheduler's jobs with their report parameters, and the
// scheduling policy of a protection job with its daily, monthly and
// continuous schedules.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Matching is by exact text, and the failure message prints the allowed words in the order of this
// array: "type in body should be one of [kSCHEDULER_JOB_REPORT]".
constexpr std::string_view kSchedulerProtoSchedulerJobTypeValues[] = {"kSCHEDULER_JOB_REPORT"};
constexpr EnumList kSchedulerProtoSchedulerJobTypeList{"schedulerProtoSchedulerJobTypeEnum", kSchedulerProtoSchedulerJobTypeValues};
// Kept apart from the job types although both serve a key called "type": kUnprotectedVMsReport is
// valid on a report and fails on a job.
constexpr std::string_view kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportTypeValues[] = {"kUnprotectedVMsReport"};
constexpr EnumList kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportTypeList{"schedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportTypeEnum", kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportTypeValues};
// These words differ from the retention periodicities used elsewhere, so "kDaily" passes here and
// "kMonth" fails.
constexpr std::string_view kSchedulingPolicyPeriodicityValues[] = {"kContinuous", "kDaily", "kMonthly", "kOneOff"};
constexpr EnumList kSchedulingPolicyPeriodicityList{"schedulingPolicyPeriodicityEnum", kSchedulingPolicyPeriodicityValues};
constexpr std::string_view kSchedulingPolicyMonthlyScheduleDayCountValues[] = {"kFirst", "kSecond", "kThird", "kFourth", "kLast"};
constexpr EnumList kSchedulingPolicyMonthlyScheduleDayCountList{"schedulingPolicyMonthlyScheduleDayCountEnum", kSchedulingPolicyMonthlyScheduleDayCountValues};

// The element type is given by name, and the name has to match the .name of a row in kModels
// below.
constexpr Member kSchedulerProtoMembers[] = {
    {.key = "schedulerJobs", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SchedulerProtoSchedulerJob"},
};
// A member without .type is a string. The nullable flag keeps false apart from absent, whereas an
// id of 0 or an empty name is dropped on writing. An empty type passes validation and is dropped
// as well.
constexpr Member kSchedulerProtoSchedulerJobMembers[] = {
    {.key = "enableRecurringEmail", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "scheduleJobParameters", .type = TypeWord::kModel, .model = "SchedulerProtoSchedulerJobScheduleJobParameters"},
    {.key = "schedules", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SchedulerProtoSchedulerJobSchedule"},
    {.key = "type", .allowed = &kSchedulerProtoSchedulerJobTypeList},
};
// Neither number has a range, so an hour of 99 passes. Zero counts as unset on writing:
// {"day":0,"hour":0} comes back as {}.
constexpr Member kSchedulerProtoSchedulerJobScheduleMembers[] = {
    {.key = "day", .type = TypeWord::kInt32},
    {.key = "hour", .type = TypeWord::kInt32},
};
// A wrapper around one record, which still adds its own composite level to any failure found below
// it.
constexpr Member kSchedulerProtoSchedulerJobScheduleJobParametersMembers[] = {
    {.key = "reportJobParameter", .type = TypeWord::kModel, .model = "SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameter"},
};
// Addresses are plain strings with no format check; an empty one or "not an address" passes.
constexpr Member kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterMembers[] = {
    {.key = "receiverEmails", .shape = Shape::kList},
    {.key = "reports", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReport"},
};
// outputFormat takes any text, while type is held to the report list.
constexpr Member kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportMembers[] = {
    {.key = "outputFormat"},
    {.key = "parameters", .type = TypeWord::kModel, .model = "SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportParameters"},
    {.key = "type", .allowed = &kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportTypeList},
};
// No member here has an allowed list, so runStatus and objectType accept any word. The id lists
// hold 64-bit numbers, while lastNDays is a 32-bit count.
constexpr Member kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportParametersMembers[] = {
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobName"},
    {.key = "lastNDays", .type = TypeWord::kInt32},
    {.key = "objectIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "objectType"},
    {.key = "registeredSourceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "runStatus", .shape = Shape::kList},
    {.key = "vaultIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "vmName"},
};
// Failures are reported in the order of these rows, so moving one changes the result: with all
// three bad, dailySchedule.days.0 comes first, then monthlySchedule.day, then periodicity. The
// periodicity is not matched against the schedule supplied; kDaily with a monthlySchedule passes.
constexpr Member kSchedulingPolicyMembers[] = {
    {.key = "continuousSchedule", .type = TypeWord::kModel, .model = "SchedulingPolicyContinuousSchedule"},
    {.key = "dailySchedule", .type = TypeWord::kModel, .model = "SchedulingPolicyDailySchedule"},
    {.key = "monthlySchedule", .type = TypeWord::kModel, .model = "SchedulingPolicyMonthlySchedule"},
    {.key = "periodicity", .allowed = &kSchedulingPolicyPeriodicityList},
};
constexpr Member kSchedulingPolicyContinuousScheduleMembers[] = {
    {.key = "backupIntervalMins", .type = TypeWord::kInt64},
};
// error_name replaces the key in the failure path, because an enclosing record adds no prefix of
// its own. The list index follows it, so a bad second day gives "dailySchedule.days.1" whether the
// policy or this record alone is validated. Checking stops at the first bad day, and an empty
// string counts as bad inside a list.
constexpr Member kSchedulingPolicyDailyScheduleMembers[] = {
    {.key = "days", .shape = Shape::kList, .allowed = &kWeekdayList, .error_name = "dailySchedule.days"},
};
// Both members are checked even when the first fails, so a bad day and a bad dayCount give two
// errors. The two lists don't overlap: kFirst is no weekday and kMonday is no dayCount.
constexpr Member kSchedulingPolicyMonthlyScheduleMembers[] = {
    {.key = "day", .allowed = &kWeekdayList, .error_name = "monthlySchedule.day"},
    {.key = "dayCount", .allowed = &kSchedulingPolicyMonthlyScheduleDayCountList, .error_name = "monthlySchedule.dayCount"},
};

}  // namespace

// The one way out of this file for the tables above, which have internal linkage; a new record
// needs a row here as well as its member table.
std::span<const ModelDesc> SchedulerModels() {
  // Static storage is required because the returned span refers to this array after the call has
  // ended.
  static constexpr ModelDesc kModels[] = {
      {.name = "SchedulerProto", .members = kSchedulerProtoMembers, .topic = "scheduler"},
      {.name = "SchedulerProtoSchedulerJob", .members = kSchedulerProtoSchedulerJobMembers, .topic = "scheduler"},
      {.name = "SchedulerProtoSchedulerJobSchedule", .members = kSchedulerProtoSchedulerJobScheduleMembers, .topic = "scheduler"},
      {.name = "SchedulerProtoSchedulerJobScheduleJobParameters", .members = kSchedulerProtoSchedulerJobScheduleJobParametersMembers, .topic = "scheduler"},
      {.name = "SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameter", .members = kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterMembers, .topic = "scheduler"},
      {.name = "SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReport", .members = kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportMembers, .topic = "scheduler"},
      {.name = "SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportParameters", .members = kSchedulerProtoSchedulerJobScheduleJobParametersReportJobParameterReportParametersMembers, .topic = "scheduler"},
      {.name = "SchedulingPolicy", .members = kSchedulingPolicyMembers, .topic = "scheduler"},
      {.name = "SchedulingPolicyContinuousSchedule", .members = kSchedulingPolicyContinuousScheduleMembers, .topic = "scheduler"},
      {.name = "SchedulingPolicyDailySchedule", .members = kSchedulingPolicyDailyScheduleMembers, .topic = "scheduler"},
      {.name = "SchedulingPolicyMonthlySchedule", .members = kSchedulingPolicyMonthlyScheduleMembers, .topic = "scheduler"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

