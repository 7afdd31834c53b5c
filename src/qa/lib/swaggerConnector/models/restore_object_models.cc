// The objects a restore works on, their per-object parameters and state, the
// restore summary element and the SQL database restore parameters.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kRestoreObjectArchivalTargetVaultTypeValues[] = {"kCloud", "kTape"};
constexpr EnumList kRestoreObjectArchivalTargetVaultTypeList{"restoreObjectArchivalTargetVaultTypeEnum", kRestoreObjectArchivalTargetVaultTypeValues};
constexpr std::string_view kRestoreObjectStateObjectStatusValues[] = {"kFilesCloned", "kFetchedEntityInfo", "kVMCreated", "kRelocationStarted", "kFinished", "kAborted"};
constexpr EnumList kRestoreObjectStateObjectStatusList{"restoreObjectStateObjectStatusEnum", kRestoreObjectStateObjectStatusValues};

constexpr Member kRestoreObjectMembers[] = {
    {.key = "archivalTarget", .type = TypeWord::kModel, .model = "RestoreObjectArchivalTarget"},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "RestoreObjectJobUID"},
    {.key = "protectionSourceId", .type = TypeWord::kInt64},
    {.key = "startedTimeUsecs", .type = TypeWord::kInt64},
};
constexpr Member kRestoreObjectArchivalTargetMembers[] = {
    {.key = "vaultId", .type = TypeWord::kInt64},
    {.key = "vaultName"},
    {.key = "vaultType", .allowed = &kRestoreObjectArchivalTargetVaultTypeList, .error_name = "archivalTarget.vaultType"},
};
constexpr Member kRestoreObjectJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kRestoreObjectParamsMembers[] = {
    {.key = "action", .type = TypeWord::kInt32},
    {.key = "datastoreEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "powerStateConfig", .type = TypeWord::kModel, .model = "PowerStateConfigProto"},
    {.key = "renameRestoredObjectParam", .type = TypeWord::kModel, .model = "RenameObjectParamProto"},
    {.key = "resourcePoolEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreParentSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoredObjectsNetworkConfig", .type = TypeWord::kModel, .model = "RestoredObjectNetworkConfigProto"},
    {.key = "viewName"},
};
constexpr Member kRestoreObjectStateMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "RequestError"},
    {.key = "objectStatus", .allowed = &kRestoreObjectStateObjectStatusList},
    {.key = "resourcePoolId", .type = TypeWord::kInt64},
    {.key = "restoredObjectId", .type = TypeWord::kInt64},
    {.key = "sourceObjectId", .type = TypeWord::kInt64},
};
constexpr Member kRestoreSourceSummaryByObjectTypeElementMembers[] = {
    {.key = "datastoreId", .type = TypeWord::kInt64},
    {.key = "fileRestoreInfo", .type = TypeWord::kModel, .shape = Shape::kList, .model = "FileRestoreInfo"},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "objects", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreObject"},
    {.key = "protectionSourceName"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "type", .allowed = &kRestoreTaskTypeList},
    {.key = "username"},
};
constexpr Member kRestoreSqlAppObjectParamsMembers[] = {
    {.key = "captureTailLogs", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "dataFileDestination"},
    {.key = "instanceName"},
    {.key = "logFileDestination"},
    {.key = "newDatabaseName"},
    {.key = "restoreTimeSecs", .type = TypeWord::kInt64},
    {.key = "secondaryDataFileDestination"},
    {.key = "secondaryDataFileDestinationVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "FilesToDirectoryMapping"},
    {.key = "withNoRecovery", .type = TypeWord::kBool, .presence = Presence::kNullable},
};

}  // namespace

std::span<const ModelDesc> RestoreObjectModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RestoreObject", .members = kRestoreObjectMembers, .topic = "restore_object"},
      {.name = "RestoreObjectArchivalTarget", .members = kRestoreObjectArchivalTargetMembers, .topic = "restore_object"},
      {.name = "RestoreObjectJobUID", .members = kRestoreObjectJobUIDMembers, .topic = "restore_object"},
      {.name = "RestoreObjectParams", .members = kRestoreObjectParamsMembers, .topic = "restore_object"},
      {.name = "RestoreObjectState", .members = kRestoreObjectStateMembers, .topic = "restore_object"},
      {.name = "RestoreSourceSummaryByObjectTypeElement", .members = kRestoreSourceSummaryByObjectTypeElementMembers, .topic = "restore_object"},
      {.name = "RestoreSqlAppObjectParams", .members = kRestoreSqlAppObjectParamsMembers, .topic = "restore_object"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

