// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


constexpr Member kDeactivateJobEntitiesInfoProtoMembers[] = {
    {.key = "deactivatedEntityVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DeactivateJobEntitiesInfoProtoDeactivatedEntity"},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kDeactivateJobEntitiesInfoProtoDeactivatedEntityMembers[] = {
    {.key = "entity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "status", .type = TypeWord::kInt32},
};
constexpr Member kDeactivateJobStateProtoMembers[] = {
    {.key = "deactivateEntities", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "deactivateInfo", .type = TypeWord::kModel, .model = "DeactivateJobEntitiesInfoProto"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "parentSourceConnectionParams", .type = TypeWord::kModel, .model = "ConnectorParams"},
    {.key = "scheduledConstituentId", .type = TypeWord::kInt64},
    {.key = "scheduledTolvaneSessionId", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
    {.key = "taskId", .type = TypeWord::kInt64},
    {.key = "user"},
};
constexpr Member kDeleteBackupJobRunsParamMembers[] = {
    {.key = "jobRuns", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DeleteJobRun"},
};
constexpr Member kDeleteJobRunMembers[] = {
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "runStartTimeUsecs", .type = TypeWord::kInt64},
};
constexpr Member kDeployVmsToAWSParamsMembers[] = {
    {.key = "instanceType", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "networkSecurityGroups", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
    {.key = "region", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "subnet", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "vpc", .type = TypeWord::kModel, .model = "EntityProto"},
};
constexpr Member kDeployVmsToAzureParamsMembers[] = {
    {.key = "computeOptions", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "resourceGroup", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "storageAccount", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "storageContainer", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "storageKey", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "subnet", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "virtualNetwork", .type = TypeWord::kModel, .model = "EntityProto"},
};
constexpr Member kDeployVmsToCloudParamsMembers[] = {
    {.key = "deployVmsToAwsParams", .type = TypeWord::kModel, .model = "DeployVmsToAWSParams"},
    {.key = "deployVmsToAzureParams", .type = TypeWord::kModel, .model = "DeployVmsToAzureParams"},
};
constexpr Member kDeployVmsToCloudTaskStateProtoMembers[] = {
    {.key = "deployVmsToCloudParams", .type = TypeWord::kModel, .model = "DeployVmsToCloudParams"},
};
constexpr Member kDestroyCloneAppTaskInfoProtoMembers[] = {
    {.key = "appEnv", .type = TypeWord::kInt32},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "finished", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "targetEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "targetEntityCredentials", .type = TypeWord::kModel, .model = "Credentials"},
};
constexpr Member kDestroyClonedEntityInfoProtoMembers[] = {
    {.key = "clonedEntity", .type = TypeWord::kModel, .model = "DestroyClonedEntityInfoProtoClonedEntity"},
    {.key = "destroyClonedEntityState", .type = TypeWord::kInt32},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kDestroyClonedEntityInfoProtoClonedEntityMembers[] = {
    {.key = "entity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "relativeRestorePathVec", .shape = Shape::kList},
};
constexpr Member kDestroyClonedTaskStateProtoMembers[] = {
    {.key = "cloneTaskName"},
    {.key = "datastoreEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "deployVmsToCloudTaskState", .type = TypeWord::kModel, .model = "DeployVmsToCloudTaskStateProto"},
    {.key = "destroyCloneAppTaskInfo", .type = TypeWord::kModel, .model = "DestroyCloneAppTaskInfoProto"},
    {.key = "destroyCloneVmTaskInfo", .type = TypeWord::kModel, .model = "DestroyClonedVMTaskInfoProto"},
    {.key = "destroyMountVolumesTaskInfo", .type = TypeWord::kModel, .model = "DestroyMountVolumesTaskInfoProto"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "folderEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "fullViewName"},
    {.key = "parentSourceConnectionParams", .type = TypeWord::kModel, .model = "ConnectorParams"},
    {.key = "performCloneTaskId", .type = TypeWord::kInt64},
    {.key = "restoreType", .type = TypeWord::kInt32},
    {.key = "scheduledConstituentId", .type = TypeWord::kInt64},
    {.key = "scheduledTolvaneSessionId", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
    {.key = "taskId", .type = TypeWord::kInt64},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "user"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName_DEPRECATED"},
};
constexpr Member kDestroyClonedVMTaskInfoProtoMembers[] = {
    {.key = "datastoreNotUnmountedReason"},
    {.key = "datastoreUnmounted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "destroyClonedEntityInfoVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DestroyClonedEntityInfoProto"},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "viewDeleted", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kDestroyMountVolumesTaskInfoProtoMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "finished", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "mountVolumesInfoProto", .type = TypeWord::kModel, .model = "MountVolumesInfoProto"},
    {.key = "slaveTaskStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "targetEntity", .type = TypeWord::kModel, .model = "EntityProto"},
};

}  // namespace

std::span<const ModelDesc> TeardownAndDeploymentModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "DeactivateJobEntitiesInfoProto", .members = kDeactivateJobEntitiesInfoProtoMembers, .topic = "teardown_and_deployment"},
      {.name = "DeactivateJobEntitiesInfoProtoDeactivatedEntity", .members = kDeactivateJobEntitiesInfoProtoDeactivatedEntityMembers, .topic = "teardown_and_deployment"},
      {.name = "DeactivateJobStateProto", .members = kDeactivateJobStateProtoMembers, .topic = "teardown_and_deployment"},
      {.name = "DeleteBackupJobRunsParam", .members = kDeleteBackupJobRunsParamMembers, .topic = "teardown_and_deployment"},
      {.name = "DeleteJobRun", .members = kDeleteJobRunMembers, .topic = "teardown_and_deployment"},
      {.name = "DeployVmsToAWSParams", .members = kDeployVmsToAWSParamsMembers, .topic = "teardown_and_deployment"},
      {.name = "DeployVmsToAzureParams", .members = kDeployVmsToAzureParamsMembers, .topic = "teardown_and_deployment"},
      {.name = "DeployVmsToCloudParams", .members = kDeployVmsToCloudParamsMembers, .topic = "teardown_and_deployment"},
      {.name = "DeployVmsToCloudTaskStateProto", .members = kDeployVmsToCloudTaskStateProtoMembers, .topic = "teardown_and_deployment"},
      {.name = "DestroyCloneAppTaskInfoProto", .members = kDestroyCloneAppTaskInfoProtoMembers, .topic = "teardown_and_deployment"},
      {.name = "DestroyClonedEntityInfoProto", .members = kDestroyClonedEntityInfoProtoMembers, .topic = "teardown_and_deployment"},
      {.name = "DestroyClonedEntityInfoProtoClonedEntity", .members = kDestroyClonedEntityInfoProtoClonedEntityMembers, .topic = "teardown_and_deployment"},
      {.name = "DestroyClonedTaskStateProto", .members = kDestroyClonedTaskStateProtoMembers, .topic = "teardown_and_deployment"},
      {.name = "DestroyClonedVMTaskInfoProto", .members = kDestroyClonedVMTaskInfoProtoMembers, .topic = "teardown_and_deployment"},
      {.name = "DestroyMountVolumesTaskInfoProto", .members = kDestroyMountVolumesTaskInfoProtoMembers, .topic = "teardown_and_deployment"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
