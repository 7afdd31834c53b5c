// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Describes copy runs, their tasks and subtasks, and connection credentials as constant tables.
// The copy state appears in two families. The Proto models nest from run to task to subtask and
// hold status as an integer, while CopyRun and CopySnapshotTaskStatus hold it as one of a fixed
// set of strings. Nested models are linked by name, permitted strings and message descriptors by
// pointer. The accessor at the end returns a span over static data, so the result can be shared
// without copying.
constexpr std::string_view copyRunStatusPropEnumValues[] = {"kAccepted", "kRunning", "kCanceling", "kCanceled", "kSuccess", "kFailure"};
constexpr EnumList copyRunStatusPropEnum{"copyRunStatusPropEnum", copyRunStatusPropEnumValues};
// Equal to the list for CopyRun, value for value, but used for the single snapshot task. Keeping
// them equal lets a reader treat both levels alike, so extend the two together. The spellings
// kCanceling and kCanceled have one l and are matched as text.
constexpr std::string_view copySnapshotTaskStatusStatusPropEnumValues[] = {"kAccepted", "kRunning", "kCanceling", "kCanceled", "kSuccess", "kFailure"};
constexpr EnumList copySnapshotTaskStatusStatusPropEnum{"copySnapshotTaskStatusStatusPropEnum", copySnapshotTaskStatusStatusPropEnumValues};

// The environment row points at kEnvironmentList, which isn't one of the lists declared above. It
// is therefore a shared list, and changing it affects its other users too. BackupTaskStateProto
// refers to this model by name for its parent source connection.
constexpr Member kConnectorParamsMembers[] = {
    {.key = "endpoint"},
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "version", .type = TypeWord::kInt64},
};
// Active and finished tasks are two lists of the same model, so a full view of the run needs both.
// The row runStartTimeUsecs is separate from startTimeUsecs, and a duration should be taken from
// startTimeUsecs and endTimeUsecs: 3000000 to 8000000 gives 5 seconds.
constexpr Member kCopyBackupRunStateProtoMembers[] = {
    {.key = "activeTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CopyBackupRunTaskStateProto"},
    {.key = "copySnapshotParamsVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CopySnapshotParams"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "finishedTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CopyBackupRunTaskStateProto"},
    {.key = "isOutOfBandRun", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jobInstanceId", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "runStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
};
// The middle level of the nesting: it is listed by the run and lists its own subtasks, again as an
// active and a finished list. Both status and publicStatus are plain integers without an allowed
// list, so the strings of copyRunStatusPropEnum don't apply to either. A task can carry
// archivalInfo and replicationInfo, and no row says that one excludes the other.
constexpr Member kCopyBackupRunTaskStateProtoMembers[] = {
    {.key = "activeCopySubTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CopyBackupSubTaskStateProto"},
    {.key = "archivalInfo", .type = TypeWord::kModel, .model = "ArchivalInfoBase"},
    {.key = "backupType", .type = TypeWord::kInt32},
    {.key = "marvendConstituentId", .type = TypeWord::kInt64},
    {.key = "cancellationRequested", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "copyFailedBackupTasks", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "copyPartiallySuccessfulRun", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "disableRxJumbofile", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "expiryTimeUsecs", .type = TypeWord::kInt64},
    {.key = "finishedCopySubTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CopyBackupSubTaskStateProto"},
    {.key = "granularityBucketVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "GranularityBucket"},
    {.key = "isOutOfBandTask", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jobInstanceId", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "objectLevelCopy", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "progressMonitorTaskPath"},
    {.key = "publicStatus", .type = TypeWord::kInt32},
    {.key = "replicationInfo", .type = TypeWord::kModel, .model = "ReplicationInfoBase"},
    {.key = "retentionPolicy", .type = TypeWord::kModel, .model = "RetentionPolicyProto"},
    {.key = "runStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "snapshotTarget", .type = TypeWord::kModel, .model = "SnapshotTarget"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
    {.key = "taskUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
};
// Subtasks point upwards through parentTaskUid, which holds an identifier and not the parent task
// itself. That keeps the nesting free of a cycle, because the task already contains its subtasks.
// Many keys repeat those of the task, but the flag for failed backups is singular here,
// copyFailedBackupTask, against copyFailedBackupTasks there.
constexpr Member kCopyBackupSubTaskStateProtoMembers[] = {
    {.key = "ancestorReplicationUidHint", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "backupTaskId", .type = TypeWord::kInt32},
    {.key = "marvendConstituentId", .type = TypeWord::kInt64},
    {.key = "cancellationRequested", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "conversionTaskId", .type = TypeWord::kInt64},
    {.key = "copyFailedBackupTask", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "disableRxJumbofile", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "entity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "isOutOfBandSubTask", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jobInstanceId", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "parentTaskUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "progressMonitorTaskPath"},
    {.key = "publicStatus", .type = TypeWord::kInt32},
    {.key = "replicationInfo", .type = TypeWord::kModel, .model = "ReplicationInfoBase"},
    {.key = "runStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "snapshotTarget", .type = TypeWord::kModel, .model = "SnapshotTarget"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
    {.key = "taskUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
};
// The error key has the default type, while the Proto tables use the model ErrorProto under the
// same key. Code that handles both families has to branch on the model before it reads an error.
// The status must be one of the six strings in copyRunStatusPropEnum.
constexpr Member kCopyRunMembers[] = {
    {.key = "copySnapshotTasks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CopySnapshotTaskStatus"},
    {.key = "error"},
    {.key = "expiryTimeUsecs", .type = TypeWord::kInt64},
    {.key = "runStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "stats", .type = TypeWord::kModel, .model = "CopyRunStats"},
    {.key = "status", .allowed = &copyRunStatusPropEnum},
    {.key = "target", .type = TypeWord::kModel, .model = "SnapshotTarget"},
    {.key = "taskUid", .type = TypeWord::kModel, .model = "CopyRunTaskUID"},
    {.key = "userActionMessage"},
};
// Three integers together form the identifier. Comparing id alone could confuse tasks of different
// clusters, so a lookup should use clusterId and clusterIncarnationId as well.
constexpr Member kCopyRunTaskUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
// CopyRun and CopySnapshotTaskStatus both name this model under stats, so a change to a row alters
// both messages. Logical and physical bytes are separate rows and may differ. A rate can be
// checked against the times only after conversion: 2000000 microseconds are 2 seconds.
constexpr Member kCopyRunStatsMembers[] = {
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "isIncremental", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "logicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "logicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "logicalTransferRateBps", .type = TypeWord::kInt64},
    {.key = "physicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
};
// Pairs a target with the retention to apply there. Lists of this model appear in both the backup
// run and the copy run, so one run can have several targets with different retention.
constexpr Member kCopySnapshotParamsMembers[] = {
    {.key = "retentionPolicy", .type = TypeWord::kModel, .model = "RetentionPolicyProto"},
    {.key = "snapshotTarget", .type = TypeWord::kModel, .model = "SnapshotTarget"},
};
// Times are called taskStartTimeUsecs and taskEndTimeUsecs here, while the nested stats model has
// startTimeUsecs and endTimeUsecs. The table doesn't say that the two pairs agree.
constexpr Member kCopySnapshotTaskStatusMembers[] = {
    {.key = "error"},
    {.key = "source", .type = TypeWord::kModel, .model = "ProtectionSource"},
    {.key = "stats", .type = TypeWord::kModel, .model = "CopyRunStats"},
    {.key = "status", .allowed = &copySnapshotTaskStatusStatusPropEnum},
    {.key = "taskEndTimeUsecs", .type = TypeWord::kInt64},
    {.key = "taskStartTimeUsecs", .type = TypeWord::kInt64},
};
// Three rows carry kSecret: encryptedPassword, password and token. The encrypted form is marked
// too, so encryption doesn't exempt a value from the flag. A new key that holds a credential needs
// the flag in its own row, since nothing is inherited from the table. The two nested credentials
// use different type words, kMessageValue and kMessage, so they shouldn't be swapped when a row is
// copied.
constexpr Member kCredentialsMembers[] = {
    {.key = "cloudCredentials", .type = TypeWord::kMessageValue, .message = &kKavixCloudCredentialsMessage},
    {.key = "encryptedPassword", .type = TypeWord::kBytes, .flags = kSecret},
    {.key = "nasMountCredentials", .type = TypeWord::kMessage, .message = &kBrevastNasMountCredentialsMessage},
    {.key = "password", .flags = kSecret},
    {.key = "token", .flags = kSecret},
    {.key = "username"},
};

}  // namespace

// The ten descriptors are available from the first call and the function changes nothing, so
// repeated calls return the same view.
std::span<const ModelDesc> CopyRunAndCredentialsModels() {
  // The row for CopyRunTaskUID comes before CopyRunStats, so names aren't sorted here either. The
  // order has no effect on .model links, which go by name.
  static constexpr ModelDesc kModels[] = {
      {.name = "ConnectorParams", .members = kConnectorParamsMembers, .topic = "copy_run_and_credentials"},
      {.name = "CopyBackupRunStateProto", .members = kCopyBackupRunStateProtoMembers, .topic = "copy_run_and_credentials"},
      {.name = "CopyBackupRunTaskStateProto", .members = kCopyBackupRunTaskStateProtoMembers, .topic = "copy_run_and_credentials"},
      {.name = "CopyBackupSubTaskStateProto", .members = kCopyBackupSubTaskStateProtoMembers, .topic = "copy_run_and_credentials"},
      {.name = "CopyRun", .members = kCopyRunMembers, .topic = "copy_run_and_credentials"},
      {.name = "CopyRunTaskUID", .members = kCopyRunTaskUIDMembers, .topic = "copy_run_and_credentials"},
      {.name = "CopyRunStats", .members = kCopyRunStatsMembers, .topic = "copy_run_and_credentials"},
      {.name = "CopySnapshotParams", .members = kCopySnapshotParamsMembers, .topic = "copy_run_and_credentials"},
      {.name = "CopySnapshotTaskStatus", .members = kCopySnapshotTaskStatusMembers, .topic = "copy_run_and_credentials"},
      {.name = "Credentials", .members = kCredentialsMembers, .topic = "copy_run_and_credentials"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
