// A restore task as the cluster reports it, its inline archive id, clone-view
// settings and error, and the common state of a restore task.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kRestoreTaskStatusValues[] = {"kReadyToSchedule", "kProgressMonitorCreated", "kRetrievedFromArchive", "kAdmitted", "kInProgress", "kFinishingProgressMonitor", "kFinished"};
constexpr EnumList kRestoreTaskStatusList{"restoreTaskStatusEnum", kRestoreTaskStatusValues};
constexpr std::string_view kRestoreTaskCloneViewParametersProtocolAccessValues[] = {"kAll", "kNFSOnly", "kSMBOnly", "kS3Only"};
constexpr EnumList kRestoreTaskCloneViewParametersProtocolAccessList{"restoreTaskCloneViewParametersProtocolAccessEnum", kRestoreTaskCloneViewParametersProtocolAccessValues};

constexpr Member kRestoreTaskMembers[] = {
    {.key = "acropolisParameters", .type = TypeWord::kModel, .model = "AcropolisRestoreParameters"},
    {.key = "archiveTaskUid", .type = TypeWord::kModel, .model = "RestoreTaskArchiveTaskUID"},
    {.key = "cloneViewParameters", .type = TypeWord::kModel, .model = "RestoreTaskCloneViewParameters"},
    {.key = "continueOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "datastoreId", .type = TypeWord::kInt64},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "RestoreTaskError"},
    {.key = "fullViewName"},
    {.key = "hypervParameters", .type = TypeWord::kModel, .model = "HypervRestoreParameters"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "mountVolumesState", .type = TypeWord::kModel, .model = "MountVolumesState"},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "networkId", .type = TypeWord::kInt64},
    {.key = "newParentId", .type = TypeWord::kInt64},
    {.key = "objects", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreObject"},
    {.key = "poweredOn", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "prefix"},
    {.key = "resourcePoolId", .type = TypeWord::kInt64},
    {.key = "restoreObjectState", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreObjectState"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .allowed = &kRestoreTaskStatusList},
    {.key = "suffix"},
    {.key = "targetViewCreated", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "type", .allowed = &kRestoreTaskTypeList},
    {.key = "username"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "vlanParameters", .type = TypeWord::kModel, .model = "VlanParameters"},
    {.key = "vmwareParameters", .type = TypeWord::kModel, .model = "VmwareRestoreParameters"},
};
constexpr Member kRestoreTaskArchiveTaskUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kRestoreTaskCloneViewParametersMembers[] = {
    {.key = "accessSids", .shape = Shape::kList},
    {.key = "allowMountOnWindows", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "description"},
    {.key = "enableFilerAuditLogging", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMinion", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMixedModePermissions", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbAccessBasedEnumeration", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbViewDiscovery", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "fileExtensionFilter", .type = TypeWord::kModel, .model = "FileExtensionFilter"},
    {.key = "logicalQuota", .type = TypeWord::kModel, .model = "RestoreTaskCloneViewParametersLogicalQuota"},
    {.key = "protocolAccess", .allowed = &kRestoreTaskCloneViewParametersProtocolAccessList, .error_name = "cloneViewParameters.protocolAccess"},
    {.key = "qos", .type = TypeWord::kModel, .model = "QoS"},
    {.key = "smbPermissionsInfo", .type = TypeWord::kModel, .model = "SmbPermissionsInfo"},
    {.key = "storagePolicyOverride", .type = TypeWord::kModel, .model = "StoragePolicyOverride"},
    {.key = "subnetWhitelist", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
};
constexpr Member kRestoreTaskCloneViewParametersLogicalQuotaMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
constexpr Member kRestoreTaskErrorMembers[] = {
    {.key = "errorCode", .type = TypeWord::kInt64},
    {.key = "message"},
};
constexpr Member kRestoreTaskStateBaseProtoMembers[] = {
    {.key = "cancellationRequested", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "name"},
    {.key = "parentSourceConnectionParams", .type = TypeWord::kModel, .model = "ConnectorParams"},
    {.key = "publicStatus", .type = TypeWord::kInt32},
    {.key = "restoreVlanParams", .type = TypeWord::kModel, .model = "RestoreVlanParams"},
    {.key = "scheduledConstituentId", .type = TypeWord::kInt64},
    {.key = "scheduledTolvaneSessionId", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
    {.key = "taskId", .type = TypeWord::kInt64},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "user"},
    {.key = "userMessages", .shape = Shape::kList},
};

}  // namespace

std::span<const ModelDesc> RestoreTaskModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RestoreTask", .members = kRestoreTaskMembers, .topic = "restore_task"},
      {.name = "RestoreTaskArchiveTaskUID", .members = kRestoreTaskArchiveTaskUIDMembers, .topic = "restore_task"},
      {.name = "RestoreTaskCloneViewParameters", .members = kRestoreTaskCloneViewParametersMembers, .topic = "restore_task"},
      {.name = "RestoreTaskCloneViewParametersLogicalQuota", .members = kRestoreTaskCloneViewParametersLogicalQuotaMembers, .topic = "restore_task"},
      {.name = "RestoreTaskError", .members = kRestoreTaskErrorMembers, .topic = "restore_task"},
      {.name = "RestoreTaskStateBaseProto", .members = kRestoreTaskStateBaseProtoMembers, .topic = "restore_task"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

