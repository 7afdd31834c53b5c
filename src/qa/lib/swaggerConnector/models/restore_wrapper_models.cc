// The restore wrapper chain the cluster reports for a restore, and the small
// VLAN, VMware folder, restored-file, network and retention records.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kRestoreTaskWrapperMembers[] = {
    {.key = "restoreTask", .type = TypeWord::kModel, .model = "RestoreWrapperProto"},
};
constexpr Member kRestoreVlanParamsMembers[] = {
    {.key = "disableVlan", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "vlanId", .type = TypeWord::kInt32},
};
constexpr Member kRestoreVmwareVMParamsMembers[] = {
    {.key = "targetDatastoreFolder", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "targetVmFolder", .type = TypeWord::kModel, .model = "EntityProto"},
};
constexpr Member kRestoreWrapperProtoMembers[] = {
    {.key = "destroyClonedTaskStateVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DestroyClonedTaskStateProto"},
    {.key = "ownerRestoreWrapperProto", .type = TypeWord::kModel, .model = "RestoreWrapperProto"},
    {.key = "performRestoreJobState", .type = TypeWord::kModel, .model = "PerformRestoreJobStateProto"},
    {.key = "performRestoreTaskState", .type = TypeWord::kModel, .model = "PerformRestoreTaskStateProto"},
};
constexpr Member kRestoredFileInfoMembers[] = {
    {.key = "absolutePath"},
    {.key = "attachedDiskId", .type = TypeWord::kInt32},
    {.key = "diskPartitionId", .type = TypeWord::kInt32},
    {.key = "isDirectory", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "restoreMountPoint"},
    {.key = "virtualDiskFile"},
    {.key = "volumeId"},
    {.key = "volumePath"},
};
constexpr Member kRestoredObjectNetworkConfigProtoMembers[] = {
    {.key = "detachNetwork", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "disableNetwork", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "networkEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "preserveMacAddressOnNewNetwork", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kRetentionPolicyProtoMembers[] = {
    {.key = "numDaysToKeep", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> RestoreWrapperModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RestoreTaskWrapper", .members = kRestoreTaskWrapperMembers, .topic = "restore_wrapper"},
      {.name = "RestoreVlanParams", .members = kRestoreVlanParamsMembers, .topic = "restore_wrapper"},
      {.name = "RestoreVmwareVMParams", .members = kRestoreVmwareVMParamsMembers, .topic = "restore_wrapper"},
      {.name = "RestoreWrapperProto", .members = kRestoreWrapperProtoMembers, .topic = "restore_wrapper"},
      {.name = "RestoredFileInfo", .members = kRestoredFileInfoMembers, .topic = "restore_wrapper"},
      {.name = "RestoredObjectNetworkConfigProto", .members = kRestoredObjectNetworkConfigProtoMembers, .topic = "restore_wrapper"},
      {.name = "RetentionPolicyProto", .members = kRetentionPolicyProtoMembers, .topic = "restore_wrapper"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

