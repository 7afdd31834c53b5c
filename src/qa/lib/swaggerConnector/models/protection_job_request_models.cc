// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view protectionJobRemoteScriptRemoteHostTypePropEnumValues[] = {"kLinux", "kWindows"};
constexpr EnumList protectionJobRemoteScriptRemoteHostTypePropEnum{"protectionJobRemoteScriptRemoteHostTypePropEnum", protectionJobRemoteScriptRemoteHostTypePropEnumValues};
constexpr std::string_view protectionJobRequestBodyAlertingPolicyItemsEnumValues[] = {"kSuccess", "kFailure", "kSlaViolation"};
constexpr EnumList protectionJobRequestBodyAlertingPolicyItemsEnum{"protectionJobRequestBodyAlertingPolicyItemsEnum", protectionJobRequestBodyAlertingPolicyItemsEnumValues};
constexpr std::string_view protectionJobRequestBodyPriorityPropEnumValues[] = {"kLow", "kMedium", "kHigh"};
constexpr EnumList protectionJobRequestBodyPriorityPropEnum{"protectionJobRequestBodyPriorityPropEnum", protectionJobRequestBodyPriorityPropEnumValues};
constexpr std::string_view protectionJobRequestBodyQosTypePropEnumValues[] = {"kBackupHDD", "kBackupSSD"};
constexpr EnumList protectionJobRequestBodyQosTypePropEnum{"protectionJobRequestBodyQosTypePropEnum", protectionJobRequestBodyQosTypePropEnumValues};
constexpr std::string_view protectionJobRequestBodyRemoteScriptRemoteHostTypePropEnumValues[] = {"kLinux", "kWindows"};
constexpr EnumList protectionJobRequestBodyRemoteScriptRemoteHostTypePropEnum{"protectionJobRequestBodyRemoteScriptRemoteHostTypePropEnum", protectionJobRequestBodyRemoteScriptRemoteHostTypePropEnumValues};

constexpr Member kProtectionJobFullProtectionStartTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};
constexpr Member kProtectionJobIncrementalProtectionStartTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};
constexpr Member kProtectionJobRemoteScriptMembers[] = {
    {.key = "fullBackupScript", .type = TypeWord::kModel, .model = "ProtectionJobRemoteScriptFullBackupScript"},
    {.key = "incrementalBackupScript", .type = TypeWord::kModel, .model = "ProtectionJobRemoteScriptIncrementalBackupScript"},
    {.key = "logBackupScript", .type = TypeWord::kModel, .model = "ProtectionJobRemoteScriptLogBackupScript"},
    {.key = "remoteHost", .type = TypeWord::kModel, .model = "ProtectionJobRemoteScriptRemoteHost"},
};
constexpr Member kProtectionJobRemoteScriptFullBackupScriptMembers[] = {
    {.key = "scriptParams"},
    {.key = "scriptPath"},
};
constexpr Member kProtectionJobRemoteScriptIncrementalBackupScriptMembers[] = {
    {.key = "scriptParams"},
    {.key = "scriptPath"},
};
constexpr Member kProtectionJobRemoteScriptLogBackupScriptMembers[] = {
    {.key = "scriptParams"},
    {.key = "scriptPath"},
};
constexpr Member kProtectionJobRemoteScriptRemoteHostMembers[] = {
    {.key = "address"},
    {.key = "type", .allowed = &protectionJobRemoteScriptRemoteHostTypePropEnum, .error_name = "remoteScript.remoteHost.type"},
};
constexpr Member kProtectionJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kProtectionJobInfoMembers[] = {
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobName"},
    {.key = "type", .allowed = &kEnvironmentList},
};
constexpr Member kProtectionJobRequestBodyMembers[] = {
    {.key = "abortInBlackoutPeriod", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "alertingPolicy", .shape = Shape::kList, .allowed = &protectionJobRequestBodyAlertingPolicyItemsEnum},
    {.key = "description"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "environmentParameters", .type = TypeWord::kModel, .model = "EnvironmentTypeJobParameters"},
    {.key = "excludeSourceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "excludeVmTagIds", .type = TypeWord::kInt64, .shape = Shape::kListOfLists},
    {.key = "fullProtectionSlaTimeMins", .type = TypeWord::kInt64},
    {.key = "fullProtectionStartTime", .type = TypeWord::kModel, .model = "ProtectionJobRequestBodyFullProtectionStartTime"},
    {.key = "incrementalProtectionSlaTimeMins", .type = TypeWord::kInt64},
    {.key = "incrementalProtectionStartTime", .type = TypeWord::kModel, .model = "ProtectionJobRequestBodyIncrementalProtectionStartTime"},
    {.key = "indexingPolicy", .type = TypeWord::kModel, .model = "IndexingPolicy"},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "parentSourceId", .type = TypeWord::kInt64},
    {.key = "policyId", .presence = Presence::kRequired},
    {.key = "priority", .allowed = &protectionJobRequestBodyPriorityPropEnum},
    {.key = "qosType", .allowed = &protectionJobRequestBodyQosTypePropEnum},
    {.key = "remoteScript", .type = TypeWord::kModel, .model = "ProtectionJobRequestBodyRemoteScript"},
    {.key = "sourceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "sourceSpecialParameters", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SourceSpecialParameter"},
    {.key = "timezone"},
    {.key = "viewPoolId", .type = TypeWord::kInt64, .presence = Presence::kRequired},
    {.key = "viewName"},
    {.key = "vmTagIds", .type = TypeWord::kInt64, .shape = Shape::kListOfLists},
};
constexpr Member kProtectionJobRequestBodyFullProtectionStartTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};
constexpr Member kProtectionJobRequestBodyIncrementalProtectionStartTimeMembers[] = {
    {.key = "hour", .type = TypeWord::kInt32},
    {.key = "minute", .type = TypeWord::kInt32},
};
constexpr Member kProtectionJobRequestBodyRemoteScriptMembers[] = {
    {.key = "fullBackupScript", .type = TypeWord::kModel, .model = "ProtectionJobRequestBodyRemoteScriptFullBackupScript"},
    {.key = "incrementalBackupScript", .type = TypeWord::kModel, .model = "ProtectionJobRequestBodyRemoteScriptIncrementalBackupScript"},
    {.key = "logBackupScript", .type = TypeWord::kModel, .model = "ProtectionJobRequestBodyRemoteScriptLogBackupScript"},
    {.key = "remoteHost", .type = TypeWord::kModel, .model = "ProtectionJobRequestBodyRemoteScriptRemoteHost"},
};
constexpr Member kProtectionJobRequestBodyRemoteScriptFullBackupScriptMembers[] = {
    {.key = "scriptParams"},
    {.key = "scriptPath"},
};
constexpr Member kProtectionJobRequestBodyRemoteScriptIncrementalBackupScriptMembers[] = {
    {.key = "scriptParams"},
    {.key = "scriptPath"},
};
constexpr Member kProtectionJobRequestBodyRemoteScriptLogBackupScriptMembers[] = {
    {.key = "scriptParams"},
    {.key = "scriptPath"},
};
constexpr Member kProtectionJobRequestBodyRemoteScriptRemoteHostMembers[] = {
    {.key = "address"},
    {.key = "type", .allowed = &protectionJobRequestBodyRemoteScriptRemoteHostTypePropEnum, .error_name = "remoteScript.remoteHost.type"},
};
constexpr Member kProtectionJobRunStatsMembers[] = {
    {.key = "admittedTimeUsecs", .type = TypeWord::kInt64},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "numAppInstances", .type = TypeWord::kInt32},
    {.key = "numAppObjects", .type = TypeWord::kInt32},
    {.key = "numCanceledTasks", .type = TypeWord::kInt64},
    {.key = "numFailedTasks", .type = TypeWord::kInt64},
    {.key = "numSuccessfulTasks", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "timeTakenUsecs", .type = TypeWord::kInt64},
    {.key = "totalBytesReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalBytesToReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalLogicalBackupSizeBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalBackupSizeBytes", .type = TypeWord::kInt64},
    {.key = "totalSourceSizeBytes", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> ProtectionJobRequestModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "ProtectionJobFullProtectionStartTime", .members = kProtectionJobFullProtectionStartTimeMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobIncrementalProtectionStartTime", .members = kProtectionJobIncrementalProtectionStartTimeMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRemoteScript", .members = kProtectionJobRemoteScriptMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRemoteScriptFullBackupScript", .members = kProtectionJobRemoteScriptFullBackupScriptMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRemoteScriptIncrementalBackupScript", .members = kProtectionJobRemoteScriptIncrementalBackupScriptMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRemoteScriptLogBackupScript", .members = kProtectionJobRemoteScriptLogBackupScriptMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRemoteScriptRemoteHost", .members = kProtectionJobRemoteScriptRemoteHostMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobUID", .members = kProtectionJobUIDMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobInfo", .members = kProtectionJobInfoMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRequestBody", .members = kProtectionJobRequestBodyMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRequestBodyFullProtectionStartTime", .members = kProtectionJobRequestBodyFullProtectionStartTimeMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRequestBodyIncrementalProtectionStartTime", .members = kProtectionJobRequestBodyIncrementalProtectionStartTimeMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRequestBodyRemoteScript", .members = kProtectionJobRequestBodyRemoteScriptMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRequestBodyRemoteScriptFullBackupScript", .members = kProtectionJobRequestBodyRemoteScriptFullBackupScriptMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRequestBodyRemoteScriptIncrementalBackupScript", .members = kProtectionJobRequestBodyRemoteScriptIncrementalBackupScriptMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRequestBodyRemoteScriptLogBackupScript", .members = kProtectionJobRequestBodyRemoteScriptLogBackupScriptMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRequestBodyRemoteScriptRemoteHost", .members = kProtectionJobRequestBodyRemoteScriptRemoteHostMembers, .topic = "protection_job_request"},
      {.name = "ProtectionJobRunStats", .members = kProtectionJobRunStatsMembers, .topic = "protection_job_request"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
