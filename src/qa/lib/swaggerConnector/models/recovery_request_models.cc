// The two bodies that start a recovery: the VM recovery argument, holding
// backup-service restore objects as messages, and the recover-task request,
// holding REST restore objects.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Only these two; the wider restore task type list does not apply here.
constexpr std::string_view kRecoverTaskTypeValues[] = {"kRecoverVMs", "kMountVolumes"};
constexpr EnumList kRecoverTaskTypeList{"recoverTaskRequestTypeEnum", kRecoverTaskTypeValues};

constexpr Member kRecoverArgMembers[] = {
    {.key = "acropolisParams", .type = TypeWord::kModel, .model = "RestoreAcropolisVmsParams"},
    {.key = "action", .type = TypeWord::kInt32},
    {.key = "continueRestoreOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "datastoreEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "hypervParams", .type = TypeWord::kModel, .model = "RestoreHyperVVMParams"},
    {.key = "mountVolumesParams", .type = TypeWord::kModel, .model = "MountVolumesParams"},
    {.key = "name"},
    {.key = "objects", .type = TypeWord::kMessage, .shape = Shape::kList, .message = &kBrevastRestoreObjectMessage},
    {.key = "powerStateConfig", .type = TypeWord::kModel, .model = "PowerStateConfigProto"},
    {.key = "renameRestoredObjectParam", .type = TypeWord::kModel, .model = "RenameObjectParamProto"},
    {.key = "resourcePoolEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreParentSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreVlanParams", .type = TypeWord::kModel, .model = "RestoreVlanParams"},
    {.key = "restoredObjectsNetworkConfig", .type = TypeWord::kModel, .model = "RestoredObjectNetworkConfigProto"},
    {.key = "viewName"},
    {.key = "viewParams", .type = TypeWord::kModel, .model = "UpdateViewParam"},
    {.key = "vmwareParams", .type = TypeWord::kModel, .model = "RestoreVmwareVMParams"},
};
constexpr Member kRecoverTaskRequestMembers[] = {
    {.key = "acropolisParameters", .type = TypeWord::kModel, .model = "AcropolisRestoreParameters"},
    {.key = "continueOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "datastoreId", .type = TypeWord::kInt64},
    {.key = "hypervParameters", .type = TypeWord::kModel, .model = "HypervRestoreParameters"},
    {.key = "mountParameters", .type = TypeWord::kModel, .model = "MountVolumesParameters"},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "networkId", .type = TypeWord::kInt64},
    {.key = "newParentId", .type = TypeWord::kInt64},
    {.key = "objects", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreObject"},
    {.key = "poweredOn", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "prefix"},
    {.key = "resourcePoolId", .type = TypeWord::kInt64},
    {.key = "suffix"},
    {.key = "type", .presence = Presence::kRequired, .allowed = &kRecoverTaskTypeList},
    {.key = "vlanParameters", .type = TypeWord::kModel, .model = "VlanParameters"},
    {.key = "vmwareParameters", .type = TypeWord::kModel, .model = "VmwareRestoreParameters"},
};

}  // namespace

std::span<const ModelDesc> RecoveryRequestModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RecoverArg", .members = kRecoverArgMembers, .topic = "recovery_request"},
      {.name = "RecoverTaskRequest", .members = kRecoverTaskRequestMembers, .topic = "recovery_request"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
