// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view protectionPolicyRequestIncrementalSchedulingPolicyPeriodicityPropEnumValues[] = {"kContinuous", "kDaily", "kMonthly", "kOneOff"};
constexpr EnumList protectionPolicyRequestIncrementalSchedulingPolicyPeriodicityPropEnum{"protectionPolicyRequestIncrementalSchedulingPolicyPeriodicityPropEnum", protectionPolicyRequestIncrementalSchedulingPolicyPeriodicityPropEnumValues};
constexpr std::string_view protectionPolicyRequestIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnumValues[] = {"kFirst", "kSecond", "kThird", "kFourth", "kLast"};
constexpr EnumList protectionPolicyRequestIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnum{"protectionPolicyRequestIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnum", protectionPolicyRequestIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnumValues};

constexpr Member kProtectionPolicyRequestIncrementalSchedulingPolicyMembers[] = {
    {.key = "continuousSchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyRequestIncrementalSchedulingPolicyContinuousSchedule"},
    {.key = "dailySchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyRequestIncrementalSchedulingPolicyDailySchedule"},
    {.key = "monthlySchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyRequestIncrementalSchedulingPolicyMonthlySchedule"},
    {.key = "periodicity", .allowed = &protectionPolicyRequestIncrementalSchedulingPolicyPeriodicityPropEnum, .error_name = "incrementalSchedulingPolicy.periodicity"},
};
constexpr Member kProtectionPolicyRequestIncrementalSchedulingPolicyContinuousScheduleMembers[] = {
    {.key = "backupIntervalMins", .type = TypeWord::kInt64},
};
constexpr Member kProtectionPolicyRequestIncrementalSchedulingPolicyDailyScheduleMembers[] = {
    {.key = "days", .shape = Shape::kList, .allowed = &kWeekdayList, .error_name = "incrementalSchedulingPolicy.dailySchedule.days"},
};
constexpr Member kProtectionPolicyRequestIncrementalSchedulingPolicyMonthlyScheduleMembers[] = {
    {.key = "day", .allowed = &kWeekdayList, .error_name = "incrementalSchedulingPolicy.monthlySchedule.day"},
    {.key = "dayCount", .allowed = &protectionPolicyRequestIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnum, .error_name = "incrementalSchedulingPolicy.monthlySchedule.dayCount"},
};
constexpr Member kProtectionRunInstanceMembers[] = {
    {.key = "backupRun", .type = TypeWord::kModel, .model = "BackupRun"},
    {.key = "copyRun", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CopyRun"},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobName"},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "ProtectionRunInstanceJobUID"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
};
constexpr Member kProtectionRunInstanceJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kProtectionRunStateProtoMembers[] = {
    {.key = "backupRun", .type = TypeWord::kModel, .model = "BackupJobRunStateProto"},
    {.key = "copyRun", .type = TypeWord::kModel, .model = "CopyBackupRunStateProto"},
};

}  // namespace

std::span<const ModelDesc> ProtectionRunModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "ProtectionPolicyRequestIncrementalSchedulingPolicy", .members = kProtectionPolicyRequestIncrementalSchedulingPolicyMembers, .topic = "protection_run"},
      {.name = "ProtectionPolicyRequestIncrementalSchedulingPolicyContinuousSchedule", .members = kProtectionPolicyRequestIncrementalSchedulingPolicyContinuousScheduleMembers, .topic = "protection_run"},
      {.name = "ProtectionPolicyRequestIncrementalSchedulingPolicyDailySchedule", .members = kProtectionPolicyRequestIncrementalSchedulingPolicyDailyScheduleMembers, .topic = "protection_run"},
      {.name = "ProtectionPolicyRequestIncrementalSchedulingPolicyMonthlySchedule", .members = kProtectionPolicyRequestIncrementalSchedulingPolicyMonthlyScheduleMembers, .topic = "protection_run"},
      {.name = "ProtectionRunInstance", .members = kProtectionRunInstanceMembers, .topic = "protection_run"},
      {.name = "ProtectionRunInstanceJobUID", .members = kProtectionRunInstanceJobUIDMembers, .topic = "protection_run"},
      {.name = "ProtectionRunStateProto", .members = kProtectionRunStateProtoMembers, .topic = "protection_run"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
