// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view protectionPolicyFullSchedulingPolicyPeriodicityPropEnumValues[] = {"kContinuous", "kDaily", "kMonthly", "kOneOff"};
constexpr EnumList protectionPolicyFullSchedulingPolicyPeriodicityPropEnum{"protectionPolicyFullSchedulingPolicyPeriodicityPropEnum", protectionPolicyFullSchedulingPolicyPeriodicityPropEnumValues};
constexpr std::string_view protectionPolicyFullSchedulingPolicyMonthlyScheduleDayCountPropEnumValues[] = {"kFirst", "kSecond", "kThird", "kFourth", "kLast"};
constexpr EnumList protectionPolicyFullSchedulingPolicyMonthlyScheduleDayCountPropEnum{"protectionPolicyFullSchedulingPolicyMonthlyScheduleDayCountPropEnum", protectionPolicyFullSchedulingPolicyMonthlyScheduleDayCountPropEnumValues};
constexpr std::string_view protectionPolicyIncrementalSchedulingPolicyPeriodicityPropEnumValues[] = {"kContinuous", "kDaily", "kMonthly", "kOneOff"};
constexpr EnumList protectionPolicyIncrementalSchedulingPolicyPeriodicityPropEnum{"protectionPolicyIncrementalSchedulingPolicyPeriodicityPropEnum", protectionPolicyIncrementalSchedulingPolicyPeriodicityPropEnumValues};
constexpr std::string_view protectionPolicyIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnumValues[] = {"kFirst", "kSecond", "kThird", "kFourth", "kLast"};
constexpr EnumList protectionPolicyIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnum{"protectionPolicyIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnum", protectionPolicyIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnumValues};
constexpr std::string_view protectionPolicyRequestFullSchedulingPolicyPeriodicityPropEnumValues[] = {"kContinuous", "kDaily", "kMonthly", "kOneOff"};
constexpr EnumList protectionPolicyRequestFullSchedulingPolicyPeriodicityPropEnum{"protectionPolicyRequestFullSchedulingPolicyPeriodicityPropEnum", protectionPolicyRequestFullSchedulingPolicyPeriodicityPropEnumValues};
constexpr std::string_view protectionPolicyRequestFullSchedulingPolicyMonthlyScheduleDayCountPropEnumValues[] = {"kFirst", "kSecond", "kThird", "kFourth", "kLast"};
constexpr EnumList protectionPolicyRequestFullSchedulingPolicyMonthlyScheduleDayCountPropEnum{"protectionPolicyRequestFullSchedulingPolicyMonthlyScheduleDayCountPropEnum", protectionPolicyRequestFullSchedulingPolicyMonthlyScheduleDayCountPropEnumValues};

constexpr Member kProtectionPolicyMembers[] = {
    {.key = "blackoutPeriods", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BlackoutPeriod"},
    {.key = "daysToKeep", .type = TypeWord::kInt64},
    {.key = "daysToKeepLog", .type = TypeWord::kInt64},
    {.key = "daysToKeepSystem", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "extendedRetentionPolicies", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ExtendedRetentionPolicy"},
    {.key = "fullSchedulingPolicy", .type = TypeWord::kModel, .model = "ProtectionPolicyFullSchedulingPolicy"},
    {.key = "id"},
    {.key = "incrementalSchedulingPolicy", .type = TypeWord::kModel, .model = "ProtectionPolicyIncrementalSchedulingPolicy"},
    {.key = "lastModifiedTimeMsecs", .type = TypeWord::kInt64},
    {.key = "logSchedulingPolicy", .type = TypeWord::kModel, .model = "SchedulingPolicy"},
    {.key = "name"},
    {.key = "retries", .type = TypeWord::kInt32},
    {.key = "retryIntervalMins", .type = TypeWord::kInt32},
    {.key = "skipIntervalMins", .type = TypeWord::kInt32},
    {.key = "snapshotArchivalCopyPolicies", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotArchivalCopyPolicy"},
    {.key = "snapshotReplicationCopyPolicies", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotReplicationCopyPolicy"},
    {.key = "systemSchedulingPolicy", .type = TypeWord::kModel, .model = "SchedulingPolicy"},
};
constexpr Member kProtectionPolicyFullSchedulingPolicyMembers[] = {
    {.key = "continuousSchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyFullSchedulingPolicyContinuousSchedule"},
    {.key = "dailySchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyFullSchedulingPolicyDailySchedule"},
    {.key = "monthlySchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyFullSchedulingPolicyMonthlySchedule"},
    {.key = "periodicity", .allowed = &protectionPolicyFullSchedulingPolicyPeriodicityPropEnum, .error_name = "fullSchedulingPolicy.periodicity"},
};
constexpr Member kProtectionPolicyFullSchedulingPolicyContinuousScheduleMembers[] = {
    {.key = "backupIntervalMins", .type = TypeWord::kInt64},
};
constexpr Member kProtectionPolicyFullSchedulingPolicyDailyScheduleMembers[] = {
    {.key = "days", .shape = Shape::kList, .allowed = &kWeekdayList, .error_name = "fullSchedulingPolicy.dailySchedule.days"},
};
constexpr Member kProtectionPolicyFullSchedulingPolicyMonthlyScheduleMembers[] = {
    {.key = "day", .allowed = &kWeekdayList, .error_name = "fullSchedulingPolicy.monthlySchedule.day"},
    {.key = "dayCount", .allowed = &protectionPolicyFullSchedulingPolicyMonthlyScheduleDayCountPropEnum, .error_name = "fullSchedulingPolicy.monthlySchedule.dayCount"},
};
constexpr Member kProtectionPolicyIncrementalSchedulingPolicyMembers[] = {
    {.key = "continuousSchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyIncrementalSchedulingPolicyContinuousSchedule"},
    {.key = "dailySchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyIncrementalSchedulingPolicyDailySchedule"},
    {.key = "monthlySchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyIncrementalSchedulingPolicyMonthlySchedule"},
    {.key = "periodicity", .allowed = &protectionPolicyIncrementalSchedulingPolicyPeriodicityPropEnum, .error_name = "incrementalSchedulingPolicy.periodicity"},
};
constexpr Member kProtectionPolicyIncrementalSchedulingPolicyContinuousScheduleMembers[] = {
    {.key = "backupIntervalMins", .type = TypeWord::kInt64},
};
constexpr Member kProtectionPolicyIncrementalSchedulingPolicyDailyScheduleMembers[] = {
    {.key = "days", .shape = Shape::kList, .allowed = &kWeekdayList, .error_name = "incrementalSchedulingPolicy.dailySchedule.days"},
};
constexpr Member kProtectionPolicyIncrementalSchedulingPolicyMonthlyScheduleMembers[] = {
    {.key = "day", .allowed = &kWeekdayList, .error_name = "incrementalSchedulingPolicy.monthlySchedule.day"},
    {.key = "dayCount", .allowed = &protectionPolicyIncrementalSchedulingPolicyMonthlyScheduleDayCountPropEnum, .error_name = "incrementalSchedulingPolicy.monthlySchedule.dayCount"},
};
constexpr Member kProtectionPolicyRequestMembers[] = {
    {.key = "blackoutPeriods", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BlackoutPeriod"},
    {.key = "daysToKeep", .type = TypeWord::kInt64},
    {.key = "daysToKeepLog", .type = TypeWord::kInt64},
    {.key = "daysToKeepSystem", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "extendedRetentionPolicies", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ExtendedRetentionPolicy"},
    {.key = "fullSchedulingPolicy", .type = TypeWord::kModel, .model = "ProtectionPolicyRequestFullSchedulingPolicy"},
    {.key = "incrementalSchedulingPolicy", .type = TypeWord::kModel, .model = "ProtectionPolicyRequestIncrementalSchedulingPolicy"},
    {.key = "logSchedulingPolicy", .type = TypeWord::kModel, .model = "SchedulingPolicy"},
    {.key = "name"},
    {.key = "retries", .type = TypeWord::kInt32},
    {.key = "retryIntervalMins", .type = TypeWord::kInt32},
    {.key = "skipIntervalMins", .type = TypeWord::kInt32},
    {.key = "snapshotArchivalCopyPolicies", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotArchivalCopyPolicy"},
    {.key = "snapshotReplicationCopyPolicies", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotReplicationCopyPolicy"},
    {.key = "systemSchedulingPolicy", .type = TypeWord::kModel, .model = "SchedulingPolicy"},
};
constexpr Member kProtectionPolicyRequestFullSchedulingPolicyMembers[] = {
    {.key = "continuousSchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyRequestFullSchedulingPolicyContinuousSchedule"},
    {.key = "dailySchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyRequestFullSchedulingPolicyDailySchedule"},
    {.key = "monthlySchedule", .type = TypeWord::kModel, .model = "ProtectionPolicyRequestFullSchedulingPolicyMonthlySchedule"},
    {.key = "periodicity", .allowed = &protectionPolicyRequestFullSchedulingPolicyPeriodicityPropEnum, .error_name = "fullSchedulingPolicy.periodicity"},
};
constexpr Member kProtectionPolicyRequestFullSchedulingPolicyContinuousScheduleMembers[] = {
    {.key = "backupIntervalMins", .type = TypeWord::kInt64},
};
constexpr Member kProtectionPolicyRequestFullSchedulingPolicyDailyScheduleMembers[] = {
    {.key = "days", .shape = Shape::kList, .allowed = &kWeekdayList, .error_name = "fullSchedulingPolicy.dailySchedule.days"},
};
constexpr Member kProtectionPolicyRequestFullSchedulingPolicyMonthlyScheduleMembers[] = {
    {.key = "day", .allowed = &kWeekdayList, .error_name = "fullSchedulingPolicy.monthlySchedule.day"},
    {.key = "dayCount", .allowed = &protectionPolicyRequestFullSchedulingPolicyMonthlyScheduleDayCountPropEnum, .error_name = "fullSchedulingPolicy.monthlySchedule.dayCount"},
};

}  // namespace

std::span<const ModelDesc> ProtectionPolicyModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "ProtectionPolicy", .members = kProtectionPolicyMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyFullSchedulingPolicy", .members = kProtectionPolicyFullSchedulingPolicyMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyFullSchedulingPolicyContinuousSchedule", .members = kProtectionPolicyFullSchedulingPolicyContinuousScheduleMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyFullSchedulingPolicyDailySchedule", .members = kProtectionPolicyFullSchedulingPolicyDailyScheduleMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyFullSchedulingPolicyMonthlySchedule", .members = kProtectionPolicyFullSchedulingPolicyMonthlyScheduleMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyIncrementalSchedulingPolicy", .members = kProtectionPolicyIncrementalSchedulingPolicyMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyIncrementalSchedulingPolicyContinuousSchedule", .members = kProtectionPolicyIncrementalSchedulingPolicyContinuousScheduleMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyIncrementalSchedulingPolicyDailySchedule", .members = kProtectionPolicyIncrementalSchedulingPolicyDailyScheduleMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyIncrementalSchedulingPolicyMonthlySchedule", .members = kProtectionPolicyIncrementalSchedulingPolicyMonthlyScheduleMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyRequest", .members = kProtectionPolicyRequestMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyRequestFullSchedulingPolicy", .members = kProtectionPolicyRequestFullSchedulingPolicyMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyRequestFullSchedulingPolicyContinuousSchedule", .members = kProtectionPolicyRequestFullSchedulingPolicyContinuousScheduleMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyRequestFullSchedulingPolicyDailySchedule", .members = kProtectionPolicyRequestFullSchedulingPolicyDailyScheduleMembers, .topic = "protection_policy"},
      {.name = "ProtectionPolicyRequestFullSchedulingPolicyMonthlySchedule", .members = kProtectionPolicyRequestFullSchedulingPolicyMonthlyScheduleMembers, .topic = "protection_policy"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
