// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// These spellings are the accepted values of runType in BackupRun. The array sits at namespace
// scope because the EnumList built from it is in turn attached to a member by address, and both
// must exist for as long as the tables do.
constexpr std::string_view backupRunRunTypePropEnumValues[] = {"kRegular", "kFull", "kLog", "kSystem"};
constexpr EnumList backupRunRunTypePropEnum{"backupRunRunTypePropEnum", backupRunRunTypePropEnumValues};
// A run status is text drawn from these six values. The status and publicStatus of
// BackupJobTaskStateBaseProto are int32 members instead, so the two forms cannot be compared
// without a conversion. The spelling is kCanceled with one l, while other keys in these models,
// such as numCancelledJobRuns, use two.
constexpr std::string_view backupRunStatusPropEnumValues[] = {"kAccepted", "kRunning", "kCanceling", "kCanceled", "kSuccess", "kFailure"};
constexpr EnumList backupRunStatusPropEnum{"backupRunStatusPropEnum", backupRunStatusPropEnumValues};

// A task has at most one error but a list of warnings, and both use ErrorProto, so each warning
// carries a type number as well as its text. The members status and publicStatus are separate
// int32 values and neither is derived from the other here. The job is identified twice, by the
// int64 jobId and by the structured jobUid, with primaryJobUid as a further member of the same
// model.
constexpr Member kBackupJobTaskStateBaseProtoMembers[] = {
    {.key = "admittedTimeUsecs", .type = TypeWord::kInt64},
    {.key = "attemptNum", .type = TypeWord::kInt32},
    {.key = "backupType", .type = TypeWord::kInt32},
    {.key = "cancellationReason", .type = TypeWord::kInt32},
    {.key = "cancellationRequested", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "inodeIdFloor", .type = TypeWord::kInt64},
    {.key = "isFullBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobInstanceId", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "primaryJobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "progressMonitorTaskPath"},
    {.key = "publicStatus", .type = TypeWord::kInt32},
    {.key = "quiesce", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "slaViolated", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "sources", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupJobTaskStateBaseProtoSourceState"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "statsCounterId"},
    {.key = "status", .type = TypeWord::kInt32},
    {.key = "totalBytesReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalBytesToReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalLogicalBackupSizeBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalBackupSizeBytes", .type = TypeWord::kInt64},
    {.key = "totalSourceSizeBytes", .type = TypeWord::kInt64},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "userMessage"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName"},
    {.key = "warnings", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ErrorProto"},
};
// The single source and the attemptSourceVec list both use EntityProto, so one state can hold
// several attempted entities besides its source. The parameters are one BackupSourceParams object,
// whereas BackupJobProto keeps a list of them.
constexpr Member kBackupJobTaskStateBaseProtoSourceStateMembers[] = {
    {.key = "attemptSourceVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
    {.key = "backupSourceParams", .type = TypeWord::kModel, .model = "BackupSourceParams"},
    {.key = "scheduledTimeUsecs", .type = TypeWord::kInt64},
    {.key = "source", .type = TypeWord::kModel, .model = "EntityProto"},
};
// This model carries its outcome as text: error is a single value of the default member type and
// warnings a list of the same, where BackupJobTaskStateBaseProto uses ErrorProto for both. The
// three members with an allowed list are environment, runType and status; the first shares
// kEnvironmentList, while the other two use the lists defined above. An extra run type or status
// has to be added to those lists before it counts as allowed.
constexpr Member kBackupRunMembers[] = {
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "error"},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "message"},
    {.key = "metadataDeleted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "quiesced", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "runType", .allowed = &backupRunRunTypePropEnum},
    {.key = "slaViolated", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "snapshotsDeleted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "snapshotsDeletedTimeUsecs", .type = TypeWord::kInt64},
    {.key = "sourceBackupStatus", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SourceBackupStatus"},
    {.key = "stats", .type = TypeWord::kModel, .model = "ProtectionJobRunStats"},
    {.key = "status", .allowed = &backupRunStatusPropEnum},
    {.key = "warnings", .shape = Shape::kList},
};
// Parameters for physical and VMware sources have separate slots, and sourceId is the only member
// that identifies the source. This model is used both as a list in BackupJobProto and as a single
// object in the source state above.
constexpr Member kBackupSourceParamsMembers[] = {
    {.key = "physicalParams", .type = TypeWord::kModel, .model = "PhysicalBackupSourceParams"},
    {.key = "skipIndexing", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "sourceId", .type = TypeWord::kInt64},
    {.key = "vmwareParams", .type = TypeWord::kModel, .model = "VmwareBackupSourceParams"},
};
// All of these members except timeTakenUsecs also appear in BackupJobTaskStateBaseProto under the
// same keys. The duration is stored and not computed: with a start of 1000000 and an end of
// 4000000, nothing in this table forces it to be 3000000.
constexpr Member kBackupSourceStatsMembers[] = {
    {.key = "admittedTimeUsecs", .type = TypeWord::kInt64},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "timeTakenUsecs", .type = TypeWord::kInt64},
    {.key = "totalBytesReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalBytesToReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalLogicalBackupSizeBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalBackupSizeBytes", .type = TypeWord::kInt64},
    {.key = "totalSourceSizeBytes", .type = TypeWord::kInt64},
};
// The keys physicalParams and vmwareParams also occur in BackupSourceParams but lead to different
// models here, PhysicalBackupParams and VmwareBackupParams, so an object taken from one place does
// not fit the other.
constexpr Member kBackupTaskAdditionalParamsMembers[] = {
    {.key = "physicalParams", .type = TypeWord::kModel, .model = "PhysicalBackupParams"},
    {.key = "preBackupTaskScript", .type = TypeWord::kModel, .model = "RemoteScriptProto"},
    {.key = "sourceEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "sqlParams", .type = TypeWord::kModel, .model = "SqlBackupParams"},
    {.key = "vmwareParams", .type = TypeWord::kModel, .model = "VmwareBackupParams"},
};
// The task identifiers use UniversalID, not the UniversalIDProto that jobUid uses elsewhere, so a
// value copied from a task state has to be converted and not passed through. The job and its run
// are plain int64 numbers.
constexpr Member kCancelProtectionJobRunParamMembers[] = {
    {.key = "copyTaskUid", .type = TypeWord::kModel, .model = "UniversalID"},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "rxTaskUid", .type = TypeWord::kModel, .model = "UniversalID"},
};
// The direction of the change is a nullable bool, so true, false and absent are three distinct
// inputs; the same holds for powerOff.
constexpr Member kChangeBackupJobActivationParamMembers[] = {
    {.key = "backupJobId", .type = TypeWord::kInt64},
    {.key = "isOperationActivate", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "parentEntityId", .type = TypeWord::kInt64},
    {.key = "policyId"},
    {.key = "powerOff", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// BackupJobSummaryProto uses this wrapper for both its active and its finished mode change, so a
// member added here shows up in both.
constexpr Member kChangeBackupJobModeProtoMembers[] = {
    {.key = "deactivateJobState", .type = TypeWord::kModel, .model = "DeactivateJobStateProto"},
};
// Since pause is nullable, {"pause":false} and {} are different requests: the first gives an
// explicit value and the second gives none.
constexpr Member kChangeProtectionJobStateParamMembers[] = {
    {.key = "pause", .type = TypeWord::kBool, .presence = Presence::kNullable},
};

}  // namespace

// The descriptors live in a static array, so the span can be kept after the call. Several of these
// models are used from other lists, for example BackupSourceParams by BackupJobProto and
// ChangeBackupJobModeProto by BackupJobSummaryProto, so dropping an entry here leaves names
// unresolved there.
std::span<const ModelDesc> BackupRunStateModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "BackupJobTaskStateBaseProto", .members = kBackupJobTaskStateBaseProtoMembers, .topic = "backup_run_state"},
      {.name = "BackupJobTaskStateBaseProtoSourceState", .members = kBackupJobTaskStateBaseProtoSourceStateMembers, .topic = "backup_run_state"},
      {.name = "BackupRun", .members = kBackupRunMembers, .topic = "backup_run_state"},
      {.name = "BackupSourceParams", .members = kBackupSourceParamsMembers, .topic = "backup_run_state"},
      {.name = "BackupSourceStats", .members = kBackupSourceStatsMembers, .topic = "backup_run_state"},
      {.name = "BackupTaskAdditionalParams", .members = kBackupTaskAdditionalParamsMembers, .topic = "backup_run_state"},
      {.name = "CancelProtectionJobRunParam", .members = kCancelProtectionJobRunParamMembers, .topic = "backup_run_state"},
      {.name = "ChangeBackupJobActivationParam", .members = kChangeBackupJobActivationParamMembers, .topic = "backup_run_state"},
      {.name = "ChangeBackupJobModeProto", .members = kChangeBackupJobModeProtoMembers, .topic = "backup_run_state"},
      {.name = "ChangeProtectionJobStateParam", .members = kChangeProtectionJobStateParamMembers, .topic = "backup_run_state"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
