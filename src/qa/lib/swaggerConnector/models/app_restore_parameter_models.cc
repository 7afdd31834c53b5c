// Application recover and clone requests with their objects and parameters,
// and the parameters of a VM restore into Acropolis.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kRestoreAcropolisVmsParamsMembers[] = {
    {.key = "powerStateConfig", .type = TypeWord::kModel, .model = "PowerStateConfigProto"},
    {.key = "renameRestoredObjectParam", .type = TypeWord::kModel, .model = "RenameObjectParamProto"},
    {.key = "restoredObjectsNetworkConfig", .type = TypeWord::kModel, .model = "RestoredObjectNetworkConfigProto"},
    {.key = "storageContainer", .type = TypeWord::kModel, .model = "EntityProto"},
};
constexpr Member kRestoreAppArgMembers[] = {
    {.key = "Action", .type = TypeWord::kInt32},
    {.key = "name"},
    {.key = "restoreAppParams", .type = TypeWord::kModel, .model = "RestoreAppParams"},
    {.key = "restoreVlanParams", .type = TypeWord::kModel, .model = "RestoreVlanParams"},
};
constexpr Member kRestoreAppObjectMembers[] = {
    {.key = "appEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "displayName"},
    {.key = "restoreParams", .type = TypeWord::kModel, .model = "RestoreAppObjectParams"},
};
constexpr Member kRestoreAppObjectParamsMembers[] = {
    {.key = "sqlRestoreParams", .type = TypeWord::kModel, .model = "RestoreSqlAppObjectParams"},
    {.key = "targetHost", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "targetHostParentSource", .type = TypeWord::kModel, .model = "EntityProto"},
};
constexpr Member kRestoreAppParamsMembers[] = {
    {.key = "credentials", .type = TypeWord::kModel, .model = "Credentials"},
    {.key = "ownerRestoreInfo", .type = TypeWord::kModel, .model = "AppOwnerRestoreInfo"},
    {.key = "restoreAppObjectVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreAppObject"},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kRestoreAppTaskStateProtoMembers[] = {
    {.key = "appRestoreProgressMonitorSubtaskPath"},
    {.key = "lastFinishedLogBackupStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "restoreAppParams", .type = TypeWord::kModel, .model = "RestoreAppParams"},
};

}  // namespace

std::span<const ModelDesc> AppRestoreParameterModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RestoreAcropolisVmsParams", .members = kRestoreAcropolisVmsParamsMembers, .topic = "app_restore_parameter"},
      {.name = "RestoreAppArg", .members = kRestoreAppArgMembers, .topic = "app_restore_parameter"},
      {.name = "RestoreAppObject", .members = kRestoreAppObjectMembers, .topic = "app_restore_parameter"},
      {.name = "RestoreAppObjectParams", .members = kRestoreAppObjectParamsMembers, .topic = "app_restore_parameter"},
      {.name = "RestoreAppParams", .members = kRestoreAppParamsMembers, .topic = "app_restore_parameter"},
      {.name = "RestoreAppTaskStateProto", .members = kRestoreAppTaskStateProtoMembers, .topic = "app_restore_parameter"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

