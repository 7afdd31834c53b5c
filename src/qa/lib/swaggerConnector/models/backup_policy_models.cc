// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Each kind of schedule has its own key, and periodicity is a separate int32. Nothing in this
// table links the two or makes the schedules exclusive, so code that builds a policy has to keep
// them consistent itself. Retention is counted in days, while the retry delay and the start window
// are in minutes.
constexpr Member kBackupPolicyProtoMembers[] = {
    {.key = "continuousSchedule", .type = TypeWord::kModel, .model = "BackupPolicyProtoContinuousSchedule"},
    {.key = "dailySchedule", .type = TypeWord::kModel, .model = "BackupPolicyProtoDailySchedule"},
    {.key = "monthlySchedule", .type = TypeWord::kModel, .model = "BackupPolicyProtoMonthlySchedule"},
    {.key = "name"},
    {.key = "numDaysToKeep", .type = TypeWord::kInt64},
    {.key = "numRetries", .type = TypeWord::kInt32},
    {.key = "oneOffSchedule", .type = TypeWord::kModel, .model = "BackupPolicyProtoOneOffSchedule"},
    {.key = "periodicity", .type = TypeWord::kInt32},
    {.key = "retryDelayMins", .type = TypeWord::kInt32},
    {.key = "scheduleEnd", .type = TypeWord::kModel, .model = "BackupPolicyProtoScheduleEnd"},
    {.key = "startWindowIntervalMins", .type = TypeWord::kInt32},
    {.key = "truncateLogs", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// The interval is in minutes, so a backup every four hours is 240. The exclusion ranges use the
// policy's own range model, not the one that belongs to BackupJobProto.
constexpr Member kBackupPolicyProtoContinuousScheduleMembers[] = {
    {.key = "backupIntervalMins", .type = TypeWord::kInt64},
    {.key = "exclusionRanges", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupPolicyProtoExclusionTimeRange"},
};
// One time applies to the whole list of days; different times on different days cannot be
// expressed in a single daily schedule.
constexpr Member kBackupPolicyProtoDailyScheduleMembers[] = {
    {.key = "days", .type = TypeWord::kInt32, .shape = Shape::kList},
    {.key = "time", .type = TypeWord::kModel, .model = "Time"},
};
// The members match BackupJobProtoExclusionTimeRange, but the two are separate models, so a change
// meant for both has to be made in each.
constexpr Member kBackupPolicyProtoExclusionTimeRangeMembers[] = {
    {.key = "day", .type = TypeWord::kInt32},
    {.key = "endTime", .type = TypeWord::kModel, .model = "Time"},
    {.key = "startTime", .type = TypeWord::kModel, .model = "Time"},
};
constexpr Member kBackupPolicyProtoMonthlyScheduleMembers[] = {
    {.key = "count", .type = TypeWord::kInt32},
    {.key = "day", .type = TypeWord::kInt32},
    {.key = "time", .type = TypeWord::kModel, .model = "Time"},
};
constexpr Member kBackupPolicyProtoOneOffScheduleMembers[] = {
    {.key = "time", .type = TypeWord::kModel, .model = "Time"},
};
// The end can be given as a number of backups or as a time in microseconds. These are two
// independent members, and the table does not state which one wins when both are set.
constexpr Member kBackupPolicyProtoScheduleEndMembers[] = {
    {.key = "endAfterNumBackups", .type = TypeWord::kInt64},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
};
// The general rate and the rate in an override use different keys, rateLimitBytesPerSec here and
// bytesPerSecond there, though both count bytes and not bits. A limit of 8 megabits per second is
// thus 1000000 in either.
constexpr Member kBandwidthLimitMembers[] = {
    {.key = "bandwidthLimitOverrides", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BandwidthLimitOverride"},
    {.key = "rateLimitBytesPerSec", .type = TypeWord::kInt64},
    {.key = "timezone"},
};
// Despite its plural key, timePeriods is a single TimeOfAWeek and not a list, so several periods
// with the same rate need several overrides unless that model can hold them itself.
constexpr Member kBandwidthLimitOverrideMembers[] = {
    {.key = "bytesPerSecond", .type = TypeWord::kInt64},
    {.key = "timePeriods", .type = TypeWord::kModel, .model = "TimeOfAWeek"},
};
// Here day is text restricted to kWeekdayList, in contrast to the int32 day of the exclusion
// ranges. The list is shared and attached by address, so it must have static storage.
constexpr Member kBlackoutPeriodMembers[] = {
    {.key = "day", .allowed = &kWeekdayList},
    {.key = "endTime", .type = TypeWord::kModel, .model = "BlackoutPeriodEndTime"},
    {.key = "startTime", .type = TypeWord::kModel, .model = "BlackoutPeriodStartTime"},
};
// Start and end have identical members but are registered as two models, so an added member has to
// go into both. The table declares only int32 for hour and minute and attaches no range to them.
constexpr Member kBlackoutPeriodEndTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};
constexpr Member kBlackoutPeriodStartTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};

}  // namespace

// The static array backs the returned span, so no caller owns or frees it. The time members refer
// to Time and the overrides to TimeOfAWeek, neither of which is in this list, so these descriptors
// must be combined with others before such names can be resolved.
std::span<const ModelDesc> BackupPolicyModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "BackupPolicyProto", .members = kBackupPolicyProtoMembers, .topic = "backup_policy"},
      {.name = "BackupPolicyProtoContinuousSchedule", .members = kBackupPolicyProtoContinuousScheduleMembers, .topic = "backup_policy"},
      {.name = "BackupPolicyProtoDailySchedule", .members = kBackupPolicyProtoDailyScheduleMembers, .topic = "backup_policy"},
      {.name = "BackupPolicyProtoExclusionTimeRange", .members = kBackupPolicyProtoExclusionTimeRangeMembers, .topic = "backup_policy"},
      {.name = "BackupPolicyProtoMonthlySchedule", .members = kBackupPolicyProtoMonthlyScheduleMembers, .topic = "backup_policy"},
      {.name = "BackupPolicyProtoOneOffSchedule", .members = kBackupPolicyProtoOneOffScheduleMembers, .topic = "backup_policy"},
      {.name = "BackupPolicyProtoScheduleEnd", .members = kBackupPolicyProtoScheduleEndMembers, .topic = "backup_policy"},
      {.name = "BandwidthLimit", .members = kBandwidthLimitMembers, .topic = "backup_policy"},
      {.name = "BandwidthLimitOverride", .members = kBandwidthLimitOverrideMembers, .topic = "backup_policy"},
      {.name = "BlackoutPeriod", .members = kBlackoutPeriodMembers, .topic = "backup_policy"},
      {.name = "BlackoutPeriodEndTime", .members = kBlackoutPeriodEndTimeMembers, .topic = "backup_policy"},
      {.name = "BlackoutPeriodStartTime", .members = kBlackoutPeriodStartTimeMembers, .topic = "backup_policy"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
