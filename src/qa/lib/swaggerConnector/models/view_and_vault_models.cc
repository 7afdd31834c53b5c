// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Values a creation request may carry in protocolAccess. The View model keeps a separate list with
// the same four values, so a protocol added here alone would pass in a request but fail validation
// in a View.
constexpr std::string_view createViewRequestProtocolAccessPropEnumValues[] = {"kAll", "kNFSOnly", "kSMBOnly", "kS3Only"};
constexpr EnumList createViewRequestProtocolAccessPropEnum{"createViewRequestProtocolAccessPropEnum", createViewRequestProtocolAccessPropEnumValues};
// A vault type must be listed here to pass validation in a DataTransferToVaultSummary. The empty
// string needs no entry, since an optional text member that is empty counts as unset.
constexpr std::string_view dataTransferToVaultSummaryVaultTypePropEnumValues[] = {"kNearline", "kGlacier", "kS3", "kAzureStandard", "kS3Compatible", "kQStarTape", "kGoogleStandard", "kGoogleDRA", "kAWSGovCloud", "kNAS", "kAzureGovCloud"};
constexpr EnumList dataTransferToVaultSummaryVaultTypePropEnum{"dataTransferToVaultSummaryVaultTypePropEnum", dataTransferToVaultSummaryVaultTypePropEnumValues};

// A row that gives only its key takes the defaults of Member: one optional text value. Row order
// is also the order of keys in written JSON and of reported failures, so moving a row changes the
// output. Within a row, the designators must follow the order in which Member declares its fields,
// or the row won't compile.
constexpr Member kCrackedFileDocumentMembers[] = {
    {.key = "documentType"},
    {.key = "elasticsearchDocType"},
    {.key = "elasticsearchIndexName"},
    {.key = "fileVersions", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CrackedFileDocumentFileVersion"},
    {.key = "filename"},
    {.key = "isDirectory", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "objectId", .type = TypeWord::kModel, .model = "BrevastObjectID"},
    {.key = "registeredSourceHash", .type = TypeWord::kUint64},
    {.key = "versions", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CrackedFileDocumentVersionInfo"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
};
// mtimeUsecs is unsigned here but signed in CrackedFileDocumentVersionInfo, so 9223372036854775808
// fits this model and not the other. Code that moves times between the two has to mind the range.
constexpr Member kCrackedFileDocumentFileVersionMembers[] = {
    {.key = "instanceIds", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BrevastInstanceID"},
    {.key = "jobInstanceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "mtimeUsecs", .type = TypeWord::kUint64},
    {.key = "sizeBytes", .type = TypeWord::kInt64},
};
constexpr Member kCrackedFileDocumentVersionInfoMembers[] = {
    {.key = "contentAnalysisTags", .shape = Shape::kList},
    {.key = "instanceId", .type = TypeWord::kModel, .model = "BrevastInstanceID"},
    {.key = "mtimeUsecs", .type = TypeWord::kInt64},
    {.key = "sizeBytes", .type = TypeWord::kInt64},
    {.key = "snapshotTimestampUsecs", .type = TypeWord::kInt64},
};
// Leave out vaultId or taskName and it is written as null and fails validation, while a vaultId of
// 0 or an empty taskName that is present passes. Requiring searchJobUid says nothing about the ids
// inside it, which are optional in their own table.
constexpr Member kCreateRemoteVaultRestoreTaskParametersMembers[] = {
    {.key = "restoreObjects", .type = TypeWord::kModel, .shape = Shape::kList, .model = "IndexAndSnapshots"},
    {.key = "searchJobUid", .type = TypeWord::kModel, .presence = Presence::kRequired, .model = "CreateRemoteVaultRestoreTaskParametersSearchJobUID"},
    {.key = "taskName", .presence = Presence::kRequired},
    {.key = "vaultId", .type = TypeWord::kInt64, .presence = Presence::kRequired},
};
// Zero counts as unset for these optional integers, so {"clusterId":5,"id":0} is written as
// {"clusterId":5}.
constexpr Member kCreateRemoteVaultRestoreTaskParametersSearchJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
// kSecret sits on the encryptionKeys list as a whole, the one flagged row in this group of tables.
// Keep it when editing the row, since no other field of the row marks its content as secret.
constexpr Member kCreateRemoteVaultSearchJobParametersMembers[] = {
    {.key = "clusterMatchString"},
    {.key = "encryptionKeys", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VaultEncryptionKey", .flags = kSecret},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "jobMatchString"},
    {.key = "searchJobName", .presence = Presence::kRequired},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "vaultId", .type = TypeWord::kInt64, .presence = Presence::kRequired},
};
// The required rows are the same two as in ViewPool, but the quota members refer to models of
// their own. s3BucketsAllowed is nullable so that a given false is written out, while null or a
// missing value is left out.
constexpr Member kCreateViewPoolParamsMembers[] = {
    {.key = "clientSubnetWhiteList", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
    {.key = "clusterPartitionId", .type = TypeWord::kInt64, .presence = Presence::kRequired},
    {.key = "defaultViewQuotaPolicy", .type = TypeWord::kModel, .model = "CreateViewPoolParamsDefaultViewQuotaPolicy"},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "physicalQuota", .type = TypeWord::kModel, .model = "CreateViewPoolParamsPhysicalQuota"},
    {.key = "s3BucketsAllowed", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "storagePolicy", .type = TypeWord::kModel, .model = "StoragePolicy"},
};
// Has the same two rows as the other quota models, including those of View and ViewPool. Each
// model owns its table, so a limit added to one must be repeated in every other that needs it.
constexpr Member kCreateViewPoolParamsDefaultViewQuotaPolicyMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
constexpr Member kCreateViewPoolParamsPhysicalQuotaMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
// name and viewPoolId are required here but optional in View, so a body that passes as a View can
// fail as a creation request: {"name":"v"} lacks viewPoolId, which is then written as null and
// reported.
constexpr Member kCreateViewRequestMembers[] = {
    {.key = "accessSids", .shape = Shape::kList},
    {.key = "allowMountOnWindows", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "caseInsensitiveNamesEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "description"},
    {.key = "enableFilerAuditLogging", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMinion", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMixedModePermissions", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbAccessBasedEnumeration", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbViewDiscovery", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "fileExtensionFilter", .type = TypeWord::kModel, .model = "FileExtensionFilter"},
    {.key = "logicalQuota", .type = TypeWord::kModel, .model = "CreateViewRequestLogicalQuota"},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "protocolAccess", .allowed = &createViewRequestProtocolAccessPropEnum},
    {.key = "qos", .type = TypeWord::kModel, .model = "QoS"},
    {.key = "smbPermissionsInfo", .type = TypeWord::kModel, .model = "SmbPermissionsInfo"},
    {.key = "storagePolicyOverride", .type = TypeWord::kModel, .model = "StoragePolicyOverride"},
    {.key = "subnetWhitelist", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
    {.key = "viewPoolId", .type = TypeWord::kInt64, .presence = Presence::kRequired},
};
// A limit of 0 is dropped on writing, because a plain optional kInt64 treats 0 as unset:
// {"alertLimitBytes":0,"hardLimitBytes":20} becomes {"hardLimitBytes":20}.
constexpr Member kCreateViewRequestLogicalQuotaMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
constexpr Member kCreatedRemoteVaultSearchJobUIDMembers[] = {
    {.key = "searchJobUid", .type = TypeWord::kModel, .model = "CreatedRemoteVaultSearchJobUIDSearchJobUID"},
};
// Matches CreateRemoteVaultRestoreTaskParametersSearchJobUID key for key, so the id of a created
// search job can be carried into a restore request member by member. They remain two models with
// separate tables, and a key added to one doesn't reach the other.
constexpr Member kCreatedRemoteVaultSearchJobUIDSearchJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kDataTransferFromVaultPerTaskMembers[] = {
    {.key = "numLogicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "numPhysicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "taskName"},
    {.key = "taskType"},
};
// The two byte counts appear here and again in each DataTransferFromVaultPerTask entry. No row
// ties the totals to the entries, so code that needs them to agree must compare them itself.
constexpr Member kDataTransferFromVaultSummaryMembers[] = {
    {.key = "dataTransferPerTask", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DataTransferFromVaultPerTask"},
    {.key = "numLogicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "numPhysicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "numTasks", .type = TypeWord::kInt64},
    {.key = "physicalDataTransferredBytesDuringTimeRange", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "vaultName"},
};
constexpr Member kDataTransferFromVaultsSummaryResponseMembers[] = {
    {.key = "dataTransferSummary", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DataTransferFromVaultSummary"},
};
constexpr Member kDataTransferToVaultPerProtectionJobMembers[] = {
    {.key = "numLogicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "numPhysicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "protectionJobName"},
};
// Unlike DataTransferFromVaultSummary, this model also carries vaultId and vaultType, and
// vaultType is its one row with a list of allowed values.
constexpr Member kDataTransferToVaultSummaryMembers[] = {
    {.key = "dataTransferPerProtectionJob", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DataTransferToVaultPerProtectionJob"},
    {.key = "logicalDataTransferredBytesDuringTimeRange", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "numLogicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "numPhysicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "numProtectionJobs", .type = TypeWord::kInt64},
    {.key = "physicalDataTransferredBytesDuringTimeRange", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "storageConsumedBytes", .type = TypeWord::kInt64},
    {.key = "vaultId", .type = TypeWord::kInt64},
    {.key = "vaultName"},
    {.key = "vaultType", .allowed = &dataTransferToVaultSummaryVaultTypePropEnum},
};

}  // namespace

// Returns one descriptor for each member table above. A new model needs both its table and an
// entry here, and a .model text that refers to it must match .name letter for letter, since the
// compiler doesn't compare those strings. A .model may also refer to a model outside this group,
// as Subnet and QoS do.
std::span<const ModelDesc> ViewAndVaultModels() {
  // The returned span points into this array without copying it, so the array must be static; an
  // automatic one would be gone once the function returned.
  static constexpr ModelDesc kModels[] = {
      {.name = "CrackedFileDocument", .members = kCrackedFileDocumentMembers, .topic = "view_and_vault"},
      {.name = "CrackedFileDocumentFileVersion", .members = kCrackedFileDocumentFileVersionMembers, .topic = "view_and_vault"},
      {.name = "CrackedFileDocumentVersionInfo", .members = kCrackedFileDocumentVersionInfoMembers, .topic = "view_and_vault"},
      {.name = "CreateRemoteVaultRestoreTaskParameters", .members = kCreateRemoteVaultRestoreTaskParametersMembers, .topic = "view_and_vault"},
      {.name = "CreateRemoteVaultRestoreTaskParametersSearchJobUID", .members = kCreateRemoteVaultRestoreTaskParametersSearchJobUIDMembers, .topic = "view_and_vault"},
      {.name = "CreateRemoteVaultSearchJobParameters", .members = kCreateRemoteVaultSearchJobParametersMembers, .topic = "view_and_vault"},
      {.name = "CreateViewPoolParams", .members = kCreateViewPoolParamsMembers, .topic = "view_and_vault"},
      {.name = "CreateViewPoolParamsDefaultViewQuotaPolicy", .members = kCreateViewPoolParamsDefaultViewQuotaPolicyMembers, .topic = "view_and_vault"},
      {.name = "CreateViewPoolParamsPhysicalQuota", .members = kCreateViewPoolParamsPhysicalQuotaMembers, .topic = "view_and_vault"},
      {.name = "CreateViewRequest", .members = kCreateViewRequestMembers, .topic = "view_and_vault"},
      {.name = "CreateViewRequestLogicalQuota", .members = kCreateViewRequestLogicalQuotaMembers, .topic = "view_and_vault"},
      {.name = "CreatedRemoteVaultSearchJobUID", .members = kCreatedRemoteVaultSearchJobUIDMembers, .topic = "view_and_vault"},
      {.name = "CreatedRemoteVaultSearchJobUIDSearchJobUID", .members = kCreatedRemoteVaultSearchJobUIDSearchJobUIDMembers, .topic = "view_and_vault"},
      {.name = "DataTransferFromVaultPerTask", .members = kDataTransferFromVaultPerTaskMembers, .topic = "view_and_vault"},
      {.name = "DataTransferFromVaultSummary", .members = kDataTransferFromVaultSummaryMembers, .topic = "view_and_vault"},
      {.name = "DataTransferFromVaultsSummaryResponse", .members = kDataTransferFromVaultsSummaryResponseMembers, .topic = "view_and_vault"},
      {.name = "DataTransferToVaultPerProtectionJob", .members = kDataTransferToVaultPerProtectionJobMembers, .topic = "view_and_vault"},
      {.name = "DataTransferToVaultSummary", .members = kDataTransferToVaultSummaryMembers, .topic = "view_and_vault"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
