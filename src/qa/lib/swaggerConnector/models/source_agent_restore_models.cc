// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view agentInformationStatusPropEnumValues[] = {"kUnknown", "kUnreachable", "kHealthy", "kDegraded"};
constexpr EnumList agentInformationStatusPropEnum{"agentInformationStatusPropEnum", agentInformationStatusPropEnumValues};
constexpr std::string_view agentInformationUpgradabilityPropEnumValues[] = {"kUpgradable", "kCurrent", "kUnknown", "kNonUpgradableInvalidVersion", "kNonUpgradableAgentIsNewer", "kNonUpgradableAgentIsOld"};
constexpr EnumList agentInformationUpgradabilityPropEnum{"agentInformationUpgradabilityPropEnum", agentInformationUpgradabilityPropEnumValues};
constexpr std::string_view agentInformationUpgradeStatusPropEnumValues[] = {"kIdle", "kAccepted", "kStarted", "kFinished"};
constexpr EnumList agentInformationUpgradeStatusPropEnum{"agentInformationUpgradeStatusPropEnum", agentInformationUpgradeStatusPropEnumValues};
constexpr std::string_view archivalTargetVaultTypePropEnumValues[] = {"kCloud", "kTape"};
constexpr EnumList archivalTargetVaultTypePropEnum{"archivalTargetVaultTypePropEnum", archivalTargetVaultTypePropEnumValues};

constexpr Member kAcropolisRestoreParametersMembers[] = {
    {.key = "disableNetwork", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "networkId", .type = TypeWord::kInt64},
    {.key = "poweredOn", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "prefix"},
    {.key = "storageContainerId", .type = TypeWord::kInt64},
    {.key = "suffix"},
};
constexpr Member kAddSnapshotArgExtendedInformationMembers[] = {
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "vmwareAddSnapshotArg", .type = TypeWord::kModel, .model = "VmwareAddSnapshotArg"},
};
constexpr Member kAddSnapshotArgKeyValuePairMembers[] = {
    {.key = "xKey"},
    {.key = "xValue"},
};
constexpr Member kAgentInformationMembers[] = {
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "status", .allowed = &agentInformationStatusPropEnum},
    {.key = "statusMessage"},
    {.key = "upgradability", .allowed = &agentInformationUpgradabilityPropEnum},
    {.key = "upgradeStatus", .allowed = &agentInformationUpgradeStatusPropEnum},
    {.key = "upgradeStatusMessage"},
    {.key = "version"},
};
constexpr Member kAggregatedSubtreeInfoMembers[] = {
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "leavesCount", .type = TypeWord::kInt64},
    {.key = "totalLogicalSize", .type = TypeWord::kInt64},
};
constexpr Member kAmazonCloudCredentialsMembers[] = {
    {.key = "accessKeyId"},
    {.key = "region"},
    {.key = "secretAccessKey", .flags = kSecret},
    {.key = "serviceUrl"},
    {.key = "signatureVersion", .type = TypeWord::kInt32},
    {.key = "useHttps", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kAnalyseJarArgMembers[] = {
    {.key = "jarName"},
    {.key = "jarPath"},
    {.key = "saveEntities", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kAnalyseJarResultMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "mappers", .shape = Shape::kList},
    {.key = "reducers", .shape = Shape::kList},
};
constexpr Member kAPIVersionMembers[] = {
    {.key = "replicationVersion", .type = TypeWord::kInt32},
    {.key = "version", .type = TypeWord::kInt32},
};
constexpr Member kAppOwnerRestoreInfoMembers[] = {
    {.key = "ownerObject", .type = TypeWord::kModel, .model = "RestoreObject"},
    {.key = "ownerRestoreParams", .type = TypeWord::kModel, .model = "RestoreObjectParams"},
    {.key = "performRestore", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kApplicationParametersMembers[] = {
    {.key = "truncateExchangeLog", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kApplicationsWrapperMembers[] = {
    {.key = "applications", .type = TypeWord::kModel, .shape = Shape::kList, .model = "MapReduceInfo"},
};
constexpr Member kArchivalInfoBaseMembers[] = {
    {.key = "avgLogicalTransferRateBps", .type = TypeWord::kInt64},
    {.key = "bytesTransferred", .type = TypeWord::kInt64},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "isIncrementalArchive", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "logicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "logicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "progressMonitorTaskPath"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "userActionRequiredMsg"},
};
constexpr Member kArchivalTargetMembers[] = {
    {.key = "vaultId", .type = TypeWord::kInt64},
    {.key = "vaultName"},
    {.key = "vaultType", .allowed = &archivalTargetVaultTypePropEnum},
};
constexpr Member kAzureCloudCredentialsMembers[] = {
    {.key = "storageAccessKey", .flags = kSecret},
    {.key = "storageAccountName"},
};

}  // namespace

std::span<const ModelDesc> SourceAgentRestoreModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "AcropolisRestoreParameters", .members = kAcropolisRestoreParametersMembers, .topic = "source_agent_restore"},
      {.name = "AddSnapshotArgExtendedInformation", .members = kAddSnapshotArgExtendedInformationMembers, .topic = "source_agent_restore"},
      {.name = "AddSnapshotArgKeyValuePair", .members = kAddSnapshotArgKeyValuePairMembers, .topic = "source_agent_restore"},
      {.name = "AgentInformation", .members = kAgentInformationMembers, .topic = "source_agent_restore"},
      {.name = "AggregatedSubtreeInfo", .members = kAggregatedSubtreeInfoMembers, .topic = "source_agent_restore"},
      {.name = "AmazonCloudCredentials", .members = kAmazonCloudCredentialsMembers, .topic = "source_agent_restore"},
      {.name = "AnalyseJarArg", .members = kAnalyseJarArgMembers, .topic = "source_agent_restore"},
      {.name = "AnalyseJarResult", .members = kAnalyseJarResultMembers, .topic = "source_agent_restore"},
      {.name = "APIVersion", .members = kAPIVersionMembers, .topic = "source_agent_restore"},
      {.name = "AppOwnerRestoreInfo", .members = kAppOwnerRestoreInfoMembers, .topic = "source_agent_restore"},
      {.name = "ApplicationParameters", .members = kApplicationParametersMembers, .topic = "source_agent_restore"},
      {.name = "ApplicationsWrapper", .members = kApplicationsWrapperMembers, .topic = "source_agent_restore"},
      {.name = "ArchivalInfoBase", .members = kArchivalInfoBaseMembers, .topic = "source_agent_restore"},
      {.name = "ArchivalTarget", .members = kArchivalTargetMembers, .topic = "source_agent_restore"},
      {.name = "AzureCloudCredentials", .members = kAzureCloudCredentialsMembers, .topic = "source_agent_restore"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
