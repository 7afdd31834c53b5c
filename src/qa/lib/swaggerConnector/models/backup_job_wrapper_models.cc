// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Both sides of the audit are full BackupJobWrapper objects, not differences, so the job name is
// found at after.backupJob.name and before.backupJob.name. The changes list holds only int64
// values, and this table gives no mapping from them to member keys.
constexpr Member kBackupJobAuditMembers[] = {
    {.key = "after", .type = TypeWord::kModel, .model = "BackupJobWrapper"},
    {.key = "before", .type = TypeWord::kModel, .model = "BackupJobWrapper"},
    {.key = "changes", .type = TypeWord::kInt64, .shape = Shape::kList},
};
// The job is described once and shared by the whole list of runs, so the runs are read together
// with the jobDescription beside them.
constexpr Member kBackupJobRunsProtoMembers[] = {
    {.key = "jobDescription", .type = TypeWord::kModel, .model = "BackupJobProto"},
    {.key = "protectionRuns", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ProtectionRunStateProto"},
};
constexpr Member kBackupJobRunsWrapperMembers[] = {
    {.key = "backupJobRuns", .type = TypeWord::kModel, .model = "BackupJobRunsProto"},
};
// Only the latest run is embedded; the remaining runs are represented by int64 counters and
// totals. The active and the finished mode change use the same model, so the key alone tells them
// apart. None of the counters is nullable, unlike the bools in these tables.
constexpr Member kBackupJobSummaryProtoMembers[] = {
    {.key = "activeChangeModeState", .type = TypeWord::kModel, .model = "ChangeBackupJobModeProto"},
    {.key = "avgRunTimeUsecs", .type = TypeWord::kInt64},
    {.key = "finishedChangeModeState", .type = TypeWord::kModel, .model = "ChangeBackupJobModeProto"},
    {.key = "jobDescription", .type = TypeWord::kModel, .model = "BackupJobProto"},
    {.key = "lastProtectionRun", .type = TypeWord::kModel, .model = "ProtectionRunStateProto"},
    {.key = "maxRunTimeUsecs", .type = TypeWord::kInt64},
    {.key = "minRunTimeUsecs", .type = TypeWord::kInt64},
    {.key = "numCancelledJobRuns", .type = TypeWord::kInt64},
    {.key = "numFailedJobRuns", .type = TypeWord::kInt64},
    {.key = "numObjectsBackedUp", .type = TypeWord::kInt64},
    {.key = "numSlaViolations", .type = TypeWord::kInt64},
    {.key = "numSuccessfulJobRuns", .type = TypeWord::kInt64},
    {.key = "totalBytesReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalLogicalBackupSizeBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalBackupSizeBytes", .type = TypeWord::kInt64},
};
constexpr Member kBackupJobSummaryWrapperMembers[] = {
    {.key = "backupJobSummary", .type = TypeWord::kModel, .model = "BackupJobSummaryProto"},
};
constexpr Member kBackupJobWrapperMembers[] = {
    {.key = "backupJob", .type = TypeWord::kModel, .model = "BackupJobProto"},
};
// The key backupJob appears at two levels, because its value is a BackupJobWrapper that has a
// backupJob key of its own. A request therefore looks like
// {"backupJob":{"backupJob":{"name":"a"}},"runOnceImmediately":true}; putting name directly under
// the outer key would place it in the wrapper, which has no such member.
constexpr Member kCreateBackupJobArgMembers[] = {
    {.key = "backupJob", .type = TypeWord::kModel, .model = "BackupJobWrapper"},
    {.key = "runOnceImmediately", .type = TypeWord::kBool, .presence = Presence::kNullable},
};

}  // namespace

// The span refers to a static array and outlives the call. Entries may refer to models listed
// later, as BackupJobAudit does with BackupJobWrapper, because the link is a name and not an
// object.
std::span<const ModelDesc> BackupJobWrapperModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "BackupJobAudit", .members = kBackupJobAuditMembers, .topic = "backup_job_wrapper"},
      {.name = "BackupJobRunsProto", .members = kBackupJobRunsProtoMembers, .topic = "backup_job_wrapper"},
      {.name = "BackupJobRunsWrapper", .members = kBackupJobRunsWrapperMembers, .topic = "backup_job_wrapper"},
      {.name = "BackupJobSummaryProto", .members = kBackupJobSummaryProtoMembers, .topic = "backup_job_wrapper"},
      {.name = "BackupJobSummaryWrapper", .members = kBackupJobSummaryWrapperMembers, .topic = "backup_job_wrapper"},
      {.name = "BackupJobWrapper", .members = kBackupJobWrapperMembers, .topic = "backup_job_wrapper"},
      {.name = "CreateBackupJobArg", .members = kCreateBackupJobArgMembers, .topic = "backup_job_wrapper"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
