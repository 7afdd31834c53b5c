// Hyper-V and KVM VM restore parameters, and the restore information of a
// task with its restored entities.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// The datastore and resource entities use the EntityProto model. copyRecovery is nullable: false
// is written back, while null leaves the key out.
constexpr Member kRestoreHyperVVMParamsMembers[] = {
    {.key = "copyRecovery", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "datastoreEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "powerStateConfig", .type = TypeWord::kModel, .model = "PowerStateConfigProto"},
    {.key = "renameRestoredObjectParam", .type = TypeWord::kModel, .model = "RenameObjectParamProto"},
    {.key = "resourceEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoredObjectsNetworkConfig", .type = TypeWord::kModel, .model = "RestoredObjectNetworkConfigProto"},
    {.key = "uuidConfig", .type = TypeWord::kModel, .model = "UUIDConfigProto"},
};
// The type is an unchecked number, so even -9 is read and written back unchanged. Null entries in
// the entity list keep their places.
constexpr Member kRestoreInfoProtoMembers[] = {
    {.key = "restoreEntityVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreInfoProtoRestoreEntity"},
    {.key = "type", .type = TypeWord::kInt32},
};
// status and publicStatus are independent numbers: 77 and -1 are both kept in one entry. The error
// belongs to this entity and not to the whole task. An empty relativeRestorePaths list is left out
// of the output, so it cannot be told from a missing one.
constexpr Member kRestoreInfoProtoRestoreEntityMembers[] = {
    {.key = "entity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "progressMonitorTaskPath"},
    {.key = "publicStatus", .type = TypeWord::kInt32},
    {.key = "relativeRestorePaths", .shape = Shape::kList},
    {.key = "resourcePoolEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoredEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "status", .type = TypeWord::kInt32},
};
// Shares the network configuration model with the Hyper-V parameters, so a change to that model
// reaches both. An empty object is a valid value.
constexpr Member kRestoreKVMVmsParamsMembers[] = {
    {.key = "restoredObjectsNetworkConfig", .type = TypeWord::kModel, .model = "RestoredObjectNetworkConfigProto"},
};

}  // namespace

std::span<const ModelDesc> HypervisorRestoreModels() {
  // RestoreInfoProtoRestoreEntity needs its own row, because RestoreInfoProto finds it by name.
  // Static storage keeps the array alive for the returned span.
  static constexpr ModelDesc kModels[] = {
      {.name = "RestoreHyperVVMParams", .members = kRestoreHyperVVMParamsMembers, .topic = "hypervisor_restore"},
      {.name = "RestoreInfoProto", .members = kRestoreInfoProtoMembers, .topic = "hypervisor_restore"},
      {.name = "RestoreInfoProtoRestoreEntity", .members = kRestoreInfoProtoRestoreEntityMembers, .topic = "hypervisor_restore"},
      {.name = "RestoreKVMVmsParams", .members = kRestoreKVMVmsParamsMembers, .topic = "hypervisor_restore"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

