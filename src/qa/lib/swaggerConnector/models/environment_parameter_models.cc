// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view hypervDatastoreTypePropEnumValues[] = {"kFileShare", "kVolume"};
constexpr EnumList hypervDatastoreTypePropEnum{"hypervDatastoreTypePropEnum", hypervDatastoreTypePropEnumValues};
constexpr std::string_view hypervVirtualMachineVmBackupStatusPropEnumValues[] = {"kSupported", "kUnsupportedConfig", "kMissing"};
constexpr EnumList hypervVirtualMachineVmBackupStatusPropEnum{"hypervVirtualMachineVmBackupStatusPropEnum", hypervVirtualMachineVmBackupStatusPropEnumValues};
constexpr std::string_view hypervVirtualMachineVmBackupTypePropEnumValues[] = {"kRctBackup", "kVssBackup"};
constexpr EnumList hypervVirtualMachineVmBackupTypePropEnum{"hypervVirtualMachineVmBackupTypePropEnum", hypervVirtualMachineVmBackupTypePropEnumValues};

constexpr Member kFilteringPolicyProtoMembers[] = {
    {.key = "allowFilters", .shape = Shape::kList},
    {.key = "denyFilters", .shape = Shape::kList},
};
constexpr Member kFolderResultMembers[] = {
    {.key = "displayName"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "level", .type = TypeWord::kInt32},
};
constexpr Member kGoogleCloudCredentialsMembers[] = {
    {.key = "clientEmailAddress"},
    {.key = "clientPrivateKey", .flags = kSecret},
    {.key = "projectId"},
};
constexpr Member kGranularityBucketMembers[] = {
    {.key = "granularity", .type = TypeWord::kInt32},
    {.key = "multiplier", .type = TypeWord::kInt32},
};
constexpr Member kHyperVBackupEnvParamsMembers[] = {
    {.key = "allowCrashConsistentSnapshot", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kHypervDatastoreMembers[] = {
    {.key = "capacity", .type = TypeWord::kUint64},
    {.key = "freeSpace", .type = TypeWord::kUint64},
    {.key = "mountPoints", .shape = Shape::kList},
    {.key = "type", .allowed = &hypervDatastoreTypePropEnum},
};
constexpr Member kHypervEnvJobParametersMembers[] = {
    {.key = "fallbackToCrashConsistent", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kHypervRestoreParametersMembers[] = {
    {.key = "datastoreId", .type = TypeWord::kInt64},
    {.key = "disableNetwork", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "networkId", .type = TypeWord::kInt64},
    {.key = "poweredOn", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "prefix"},
    {.key = "resourceId", .type = TypeWord::kInt64},
    {.key = "suffix"},
};
constexpr Member kHypervVirtualMachineMembers[] = {
    {.key = "isHighlyAvailable", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "version"},
    {.key = "vmBackupStatus", .allowed = &hypervVirtualMachineVmBackupStatusPropEnum},
    {.key = "vmBackupType", .allowed = &hypervVirtualMachineVmBackupTypePropEnum},
};
constexpr Member kIndexingPolicyMembers[] = {
    {.key = "allowPrefixes", .shape = Shape::kList},
    {.key = "denyPrefixes", .shape = Shape::kList},
    {.key = "disableIndexing", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kIndexingPolicyProtoMembers[] = {
    {.key = "allowPrefixes", .shape = Shape::kList},
    {.key = "denyPrefixes", .shape = Shape::kList},
    {.key = "disableIndexing", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kIscsiSanPortMembers[] = {
    {.key = "ipAddress"},
    {.key = "iqn"},
    {.key = "tcpPort", .type = TypeWord::kInt32},
};
constexpr Member kJobPolicyProtoMembers[] = {
    {.key = "backupPolicy", .type = TypeWord::kModel, .model = "BackupPolicyProto"},
    {.key = "snapshotTargetPolicyVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotTargetPolicyProto"},
};
constexpr Member kLatencyThresholdsMembers[] = {
    {.key = "activeTaskMsecs", .type = TypeWord::kInt64},
    {.key = "newTaskMsecs", .type = TypeWord::kInt64},
};
constexpr Member kMSExchangeParamsMembers[] = {
    {.key = "performLogTruncation", .type = TypeWord::kBool, .presence = Presence::kNullable},
};

}  // namespace

std::span<const ModelDesc> EnvironmentParameterModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "FilteringPolicyProto", .members = kFilteringPolicyProtoMembers, .topic = "environment_parameter"},
      {.name = "FolderResult", .members = kFolderResultMembers, .topic = "environment_parameter"},
      {.name = "GoogleCloudCredentials", .members = kGoogleCloudCredentialsMembers, .topic = "environment_parameter"},
      {.name = "GranularityBucket", .members = kGranularityBucketMembers, .topic = "environment_parameter"},
      {.name = "HyperVBackupEnvParams", .members = kHyperVBackupEnvParamsMembers, .topic = "environment_parameter"},
      {.name = "HypervDatastore", .members = kHypervDatastoreMembers, .topic = "environment_parameter"},
      {.name = "HypervEnvJobParameters", .members = kHypervEnvJobParametersMembers, .topic = "environment_parameter"},
      {.name = "HypervRestoreParameters", .members = kHypervRestoreParametersMembers, .topic = "environment_parameter"},
      {.name = "HypervVirtualMachine", .members = kHypervVirtualMachineMembers, .topic = "environment_parameter"},
      {.name = "IndexingPolicy", .members = kIndexingPolicyMembers, .topic = "environment_parameter"},
      {.name = "IndexingPolicyProto", .members = kIndexingPolicyProtoMembers, .topic = "environment_parameter"},
      {.name = "IscsiSanPort", .members = kIscsiSanPortMembers, .topic = "environment_parameter"},
      {.name = "JobPolicyProto", .members = kJobPolicyProtoMembers, .topic = "environment_parameter"},
      {.name = "LatencyThresholds", .members = kLatencyThresholdsMembers, .topic = "environment_parameter"},
      {.name = "MSExchangeParams", .members = kMSExchangeParamsMembers, .topic = "environment_parameter"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
