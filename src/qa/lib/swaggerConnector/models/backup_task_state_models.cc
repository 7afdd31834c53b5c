// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Describes the backup run, attempt and task messages as constant tables, which one accessor hands
// out as a single span. A row gives a key, the type of its value and, for a nested value, the name
// of another model. The nesting runs downwards: a run holds attempts, an attempt holds tasks, and
// all three embed BackupJobTaskStateBaseProto under base. These links are plain strings, so a
// misspelled model name still compiles. The tables are compile-time constants that nothing here
// modifies, so the accessor needs no setup call first.
constexpr Member kBackupJobAttemptStateProtoMembers[] = {
    {.key = "activeTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupTaskStateProto"},
    {.key = "base", .type = TypeWord::kModel, .model = "BackupJobTaskStateBaseProto"},
    {.key = "excludeSources", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupJobProtoExcludeSource"},
    {.key = "excludeSources_DEPRECATED", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
    {.key = "failedToSchedule", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "finishedTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupTaskStateProto"},
    {.key = "firstAttemptStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "maxAttempts", .type = TypeWord::kInt32},
    {.key = "numCancelledTasks", .type = TypeWord::kInt64},
    {.key = "numFailedTasks", .type = TypeWord::kInt64},
    {.key = "numSuccessfulTasks", .type = TypeWord::kInt64},
    {.key = "snapshotsDeleted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "statsContainersCreated", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "storageSnapshotTaskId", .type = TypeWord::kInt64},
};
// Attempts hang off a run in two places: activeAttempt is a single model, while finishedAttempts
// is a list of the same model. Tasks are reached through an attempt, but latestFinishedTasks also
// lists them directly on the run, so code that walks both paths can meet the same kind of task
// twice. Integer rows such as originatorType and sourceEnvType have no allowed list, so the table
// puts no limit on their values.
constexpr Member kBackupJobRunStateProtoMembers[] = {
    {.key = "activeAttempt", .type = TypeWord::kModel, .model = "BackupJobAttemptStateProto"},
    {.key = "additionalParamVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupTaskAdditionalParams"},
    {.key = "base", .type = TypeWord::kModel, .model = "BackupJobTaskStateBaseProto"},
    {.key = "copySnapshotParamsVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CopySnapshotParams"},
    {.key = "deadlineTimeUsecs", .type = TypeWord::kInt64},
    {.key = "drToCloudParams", .type = TypeWord::kModel, .model = "BackupJobProtoDRToCloudParams"},
    {.key = "envBackupParams", .type = TypeWord::kModel, .model = "EnvBackupParams"},
    {.key = "finishedAttempts", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupJobAttemptStateProto"},
    {.key = "isOutOfBandRun", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "latestFinishedTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupTaskStateProto"},
    {.key = "leverageStorageSnapshots", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "metadataDeleted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "numAppInstances", .type = TypeWord::kInt32},
    {.key = "numAppObjects", .type = TypeWord::kInt32},
    {.key = "numCancelledTasks", .type = TypeWord::kInt64},
    {.key = "numFailedTasks", .type = TypeWord::kInt64},
    {.key = "numSuccessfulTasks", .type = TypeWord::kInt64},
    {.key = "originClusterName"},
    {.key = "originatorType", .type = TypeWord::kInt32},
    {.key = "rxReplicationError", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "snapshotTargets_DEPRECATED", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotTarget"},
    {.key = "snapshotsDeleted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "snapshotsDeletedTimestampUsecs", .type = TypeWord::kInt64},
    {.key = "sourceEnvType", .type = TypeWord::kInt32},
    {.key = "zoltProgressMonitorRootPath"},
};
// Tasks are the lowest of the three levels, as no row here refers back to an attempt or a run.
// Three keys, datacenterEntity, hostEntity and parentSource, share the model EntityProto, so the
// key alone tells the roles apart. Time keys in microseconds use kInt64 because a signed 32-bit
// count would run out after about 2147 seconds, roughly 36 minutes. The booleans are nullable,
// which keeps an unset value distinct from false.
constexpr Member kBackupTaskStateProtoMembers[] = {
    {.key = "additionalParams", .type = TypeWord::kModel, .model = "BackupTaskAdditionalParams"},
    {.key = "agentIncarnationId", .type = TypeWord::kInt64},
    {.key = "backupVerified", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "base", .type = TypeWord::kModel, .model = "BackupJobTaskStateBaseProto"},
    {.key = "currentSnapshotInfo", .type = TypeWord::kModel, .model = "SnapshotInfoProto"},
    {.key = "datacenterEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "hostEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "parentSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "parentSourceConnectionParams", .type = TypeWord::kModel, .model = "ConnectorParams"},
    {.key = "previousRunStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "previousSnapshotInfo", .type = TypeWord::kModel, .model = "SnapshotInfoProto"},
    {.key = "qosPrincipalName"},
    {.key = "queryChangedBlocksError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "rxReplicationError", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "scheduledConstituentId", .type = TypeWord::kInt64},
    {.key = "scheduledTolvaneSessionId", .type = TypeWord::kInt64},
    {.key = "statsContainerId", .type = TypeWord::kInt64},
    {.key = "storageSnapshotInfo", .type = TypeWord::kModel, .model = "EntitySnapshotInfoProto"},
    {.key = "taskId", .type = TypeWord::kInt64},
    {.key = "taskVersion", .type = TypeWord::kInt32},
    {.key = "useUuidForEncodedFilename", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "useUuidToMatchPreviousVmdk", .type = TypeWord::kBool, .presence = Presence::kNullable},
};

}  // namespace

// Returns a view, not a copy, of the three descriptors. A member table reaches callers through its
// row in kModels, so a table without a row would compile and yet stay out of the result.
std::span<const ModelDesc> BackupTaskStateModels() {
  // Static storage is what keeps the returned span valid. Without it the array would end with the
  // call and the span would point at dead memory.
  static constexpr ModelDesc kModels[] = {
      {.name = "BackupJobAttemptStateProto", .members = kBackupJobAttemptStateProtoMembers, .topic = "backup_task_state"},
      {.name = "BackupJobRunStateProto", .members = kBackupJobRunStateProtoMembers, .topic = "backup_task_state"},
      {.name = "BackupTaskStateProto", .members = kBackupTaskStateProtoMembers, .topic = "backup_task_state"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
