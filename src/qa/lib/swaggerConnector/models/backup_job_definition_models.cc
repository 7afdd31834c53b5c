// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Here emails is a list of the default member type, while policy is a bare int32 with no allowed
// list attached, so this table does not say which numbers are meaningful.
constexpr Member kAlertingPolicyProtoMembers[] = {
    {.key = "emails", .shape = Shape::kList},
    {.key = "policy", .type = TypeWord::kInt32},
    {.key = "raiseObjectLevelFailureAlert", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// The three script slots share one model and differ only by key, so a change to
// ScriptPathAndParams affects all of them. The remote host is given once, beside the scripts, and
// not separately for each script.
constexpr Member kBackupJobPreOrPostScriptMembers[] = {
    {.key = "backupScript", .type = TypeWord::kModel, .model = "ScriptPathAndParams"},
    {.key = "fullBackupScript", .type = TypeWord::kModel, .model = "ScriptPathAndParams"},
    {.key = "logBackupScript", .type = TypeWord::kModel, .model = "ScriptPathAndParams"},
    {.key = "remoteHostParams", .type = TypeWord::kModel, .model = "RemoteHostConnectorParams"},
};
// Time units differ between members and are carried only by the key suffix: endTimeUsecs is in
// microseconds, policyAppliedTimeMsecs in milliseconds and slaTimeMins in minutes, so one hour is
// 3600000000, 3600000 or 60. The start is not a number at all but a Time model. The two exclusion
// lists also differ in depth: excludeSources_DEPRECATED holds entities directly, as in [{"id":1}],
// while excludeSources wraps them in groups, as in [{"entities":[{"id":1}]}]. Each bool is
// nullable, which leaves room for an absent value besides true and false.
constexpr Member kBackupJobProtoMembers[] = {
    {.key = "abortInExclusionWindow", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "alertingPolicy", .type = TypeWord::kModel, .model = "AlertingPolicyProto"},
    {.key = "backupQosPrincipal", .type = TypeWord::kInt32},
    {.key = "backupSourceParams", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupSourceParams"},
    {.key = "deletionStatus", .type = TypeWord::kInt32},
    {.key = "description"},
    {.key = "drToCloudParams", .type = TypeWord::kModel, .model = "BackupJobProtoDRToCloudParams"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "envBackupParams", .type = TypeWord::kModel, .model = "EnvBackupParams"},
    {.key = "excludeSources", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupJobProtoExcludeSource"},
    {.key = "excludeSources_DEPRECATED", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
    {.key = "exclusionRanges", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupJobProtoExclusionTimeRange"},
    {.key = "fullBackupJobPolicy", .type = TypeWord::kModel, .model = "JobPolicyProto"},
    {.key = "fullBackupSlaTimeMins", .type = TypeWord::kInt64},
    {.key = "indexingPolicy", .type = TypeWord::kModel, .model = "IndexingPolicyProto"},
    {.key = "isActive", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isDeleted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isPaused", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jobCreationTimeUsecs", .type = TypeWord::kInt64},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobPolicy", .type = TypeWord::kModel, .model = "JobPolicyProto"},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "lastModificationTimeUsecs", .type = TypeWord::kInt64},
    {.key = "lastPauseModificationTimeUsecs", .type = TypeWord::kInt64},
    {.key = "lastUpdatedUsername"},
    {.key = "leverageStorageSnapshots", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "logBackupJobPolicy", .type = TypeWord::kModel, .model = "JobPolicyProto"},
    {.key = "name"},
    {.key = "numSnapshotsToKeepOnPrimary", .type = TypeWord::kInt64},
    {.key = "parentSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "policyAppliedTimeMsecs", .type = TypeWord::kInt64},
    {.key = "policyId"},
    {.key = "policyName"},
    {.key = "preScript", .type = TypeWord::kModel, .model = "BackupJobPreOrPostScript"},
    {.key = "primaryJobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "priority", .type = TypeWord::kInt32},
    {.key = "quiesce", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "remoteJobUids", .type = TypeWord::kModel, .shape = Shape::kList, .model = "UniversalIDProto"},
    {.key = "requiredFeatureVec", .shape = Shape::kList},
    {.key = "slaTimeMins", .type = TypeWord::kInt64},
    {.key = "sources", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BackupJobProtoBackupSource"},
    {.key = "startTime", .type = TypeWord::kModel, .model = "Time"},
    {.key = "tagVec", .shape = Shape::kList},
    {.key = "timezone"},
    {.key = "truncateLogs", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
};
// One element of the sources list in BackupJobProto. It groups several entities, so the number of
// sources is not the number of entities: two sources with three entities each describe six.
constexpr Member kBackupJobProtoBackupSourceMembers[] = {
    {.key = "entities", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
};
// The only member is a nullable bool, so an object without needToFailOver can be told apart from
// one that sets it to false.
constexpr Member kBackupJobProtoDRToCloudParamsMembers[] = {
    {.key = "needToFailOver", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// This has the same shape as BackupJobProtoBackupSource but is registered under its own name, so a
// member added to one does not appear in the other.
constexpr Member kBackupJobProtoExcludeSourceMembers[] = {
    {.key = "entities", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
};
// The range has one day and two Time models, so a single element covers one day value; several
// days take several elements in exclusionRanges. The day is an int32 here, not a weekday name as
// in BlackoutPeriod.
constexpr Member kBackupJobProtoExclusionTimeRangeMembers[] = {
    {.key = "day", .type = TypeWord::kInt32},
    {.key = "endTime", .type = TypeWord::kModel, .model = "Time"},
    {.key = "startTime", .type = TypeWord::kModel, .model = "Time"},
};

}  // namespace

// Static storage keeps the span usable for the life of the program, so callers need not copy the
// descriptors. The nested models BackupJobProto uses come partly from this list and partly from
// others: EntityProto, for example, is supplied by BackupEntityModels. Resolving every name
// therefore takes more than this one list.
std::span<const ModelDesc> BackupJobDefinitionModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "AlertingPolicyProto", .members = kAlertingPolicyProtoMembers, .topic = "backup_job_definition"},
      {.name = "BackupJobPreOrPostScript", .members = kBackupJobPreOrPostScriptMembers, .topic = "backup_job_definition"},
      {.name = "BackupJobProto", .members = kBackupJobProtoMembers, .topic = "backup_job_definition"},
      {.name = "BackupJobProtoBackupSource", .members = kBackupJobProtoBackupSourceMembers, .topic = "backup_job_definition"},
      {.name = "BackupJobProtoDRToCloudParams", .members = kBackupJobProtoDRToCloudParamsMembers, .topic = "backup_job_definition"},
      {.name = "BackupJobProtoExcludeSource", .members = kBackupJobProtoExcludeSourceMembers, .topic = "backup_job_definition"},
      {.name = "BackupJobProtoExclusionTimeRange", .members = kBackupJobProtoExclusionTimeRangeMembers, .topic = "backup_job_definition"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
