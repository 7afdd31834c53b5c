// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Describes cluster identity, restore check and clone request messages as constant tables,
// together with the closed sets of strings that some keys accept. Three layers build on one
// another: an array of spellings, an EnumList that pairs the array with its own name, and a Member
// row that points at the EnumList through .allowed. That fixes the order of declaration, since
// each layer uses the one before it. Nested models are linked by name instead, so their tables may
// come in any order. The accessor at the end gathers the tables into one span.
constexpr std::string_view basicClusterInfoClusterTypePropEnumValues[] = {"kPhysical", "kVerovodIrid", "kMicrosoftCloud", "kAmazonCloud"};
constexpr EnumList basicClusterInfoClusterTypePropEnum{"basicClusterInfoClusterTypePropEnum", basicClusterInfoClusterTypePropEnumValues};
// These spellings are data that is matched as text, so a change of case or prefix changes which
// values the table admits, and the compiler can't notice it.
constexpr std::string_view cloneTaskRequestTypePropEnumValues[] = {"kCloneVMs", "kCloneView"};
constexpr EnumList cloneTaskRequestTypePropEnum{"cloneTaskRequestTypePropEnum", cloneTaskRequestTypePropEnumValues};
// The same four values appear again for cloneViewRequestProtocolAccessPropEnum. The two lists are
// separate objects with separate names, so a value added to one isn't accepted by the other until
// it is added there too.
constexpr std::string_view cloneTaskRequestCloneViewParametersProtocolAccessPropEnumValues[] = {"kAll", "kNFSOnly", "kSMBOnly", "kS3Only"};
constexpr EnumList cloneTaskRequestCloneViewParametersProtocolAccessPropEnum{"cloneTaskRequestCloneViewParametersProtocolAccessPropEnum", cloneTaskRequestCloneViewParametersProtocolAccessPropEnumValues};
constexpr std::string_view cloneViewRequestProtocolAccessPropEnumValues[] = {"kAll", "kNFSOnly", "kSMBOnly", "kS3Only"};
constexpr EnumList cloneViewRequestProtocolAccessPropEnum{"cloneViewRequestProtocolAccessPropEnum", cloneViewRequestProtocolAccessPropEnumValues};

// Rows that leave out .type, such as name, rely on the default that Member declares. Leaving out
// .shape works in the same way, which is why domains has to state kList. Designated initializers
// must follow the declaration order of the fields, so a new attribute can't be put at an arbitrary
// place in a row.
constexpr Member kBasicClusterInfoMembers[] = {
    {.key = "clusterSoftwareVersion"},
    {.key = "clusterType", .allowed = &basicClusterInfoClusterTypePropEnum},
    {.key = "domains", .shape = Shape::kList},
    {.key = "languageLocale"},
    {.key = "name"},
};
// Capacity is in bytes and needs kInt64: a signed 32-bit value stops at 2147483647, just under 2
// GiB.
constexpr Member kCapacityByTierMembers[] = {
    {.key = "storageTier"},
    {.key = "tierMaxPhysicalCapacityBytes", .type = TypeWord::kInt64},
};
constexpr Member kChassisInfoMembers[] = {
    {.key = "chassisId", .type = TypeWord::kInt64},
    {.key = "chassisName"},
    {.key = "location"},
    {.key = "rackId", .type = TypeWord::kInt64},
};
// The argument and result of the restore check are two separate models, and no row links them. A
// caller has to pair them itself.
constexpr Member kCheckRestoreAppTaskArgMembers[] = {
    {.key = "apiVersion", .type = TypeWord::kModel, .model = "APIVersion"},
    {.key = "restoreAppParams", .type = TypeWord::kModel, .model = "RestoreAppParams"},
};
constexpr Member kCheckRestoreAppTaskResultMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "userMessage"},
};
constexpr Member kCifsShareInfoMembers[] = {
    {.key = "acls", .shape = Shape::kList},
    {.key = "name"},
    {.key = "path"},
    {.key = "serverName"},
};
// Wraps the list in a model whose single key repeats the model's name. The clone tables below put
// their Subnet list directly under subnetWhitelist, so the two layouts aren't interchangeable.
constexpr Member kClientSubnetWhitelistMembers[] = {
    {.key = "clientSubnetWhitelist", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
};
// Just name and type are marked required. Presence is set key by key, so the table can't say that
// a type of kCloneView goes with cloneViewParameters or that kCloneVMs goes with objects. A
// request with a name, the type kCloneView and no cloneViewParameters therefore satisfies the
// presence marks in these rows.
constexpr Member kCloneTaskRequestMembers[] = {
    {.key = "cloneViewParameters", .type = TypeWord::kModel, .model = "CloneTaskRequestCloneViewParameters"},
    {.key = "continueOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "hypervParameters", .type = TypeWord::kModel, .model = "HypervRestoreParameters"},
    {.key = "name", .presence = Presence::kRequired},
    {.key = "networkId", .type = TypeWord::kInt64},
    {.key = "newParentId", .type = TypeWord::kInt64},
    {.key = "objects", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreObject"},
    {.key = "poweredOn", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "prefix"},
    {.key = "resourcePoolId", .type = TypeWord::kInt64},
    {.key = "suffix"},
    {.key = "targetViewName"},
    {.key = "type", .presence = Presence::kRequired, .allowed = &cloneTaskRequestTypePropEnum},
    {.key = "vlanParameters", .type = TypeWord::kModel, .model = "VlanParameters"},
    {.key = "vmwareParameters", .type = TypeWord::kModel, .model = "VmwareRestoreParameters"},
};
// Has the same 18 keys as kCloneViewRequestMembers, in the same order. The two tables differ in
// two rows: logicalQuota names a different model and protocolAccess points at a different
// EnumList. A key added to one table usually needs a matching decision for the other.
constexpr Member kCloneTaskRequestCloneViewParametersMembers[] = {
    {.key = "accessSids", .shape = Shape::kList},
    {.key = "allowMountOnWindows", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "cloneViewName"},
    {.key = "dataLockExpiryUsecs", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "enableFilerAuditLogging", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMinion", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMixedModePermissions", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbAccessBasedEnumeration", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbViewDiscovery", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "fileExtensionFilter", .type = TypeWord::kModel, .model = "FileExtensionFilter"},
    {.key = "logicalQuota", .type = TypeWord::kModel, .model = "CloneTaskRequestCloneViewParametersLogicalQuota"},
    {.key = "protocolAccess", .allowed = &cloneTaskRequestCloneViewParametersProtocolAccessPropEnum},
    {.key = "qos", .type = TypeWord::kModel, .model = "QoS"},
    {.key = "smbPermissionsInfo", .type = TypeWord::kModel, .model = "SmbPermissionsInfo"},
    {.key = "sourceViewName"},
    {.key = "storagePolicyOverride", .type = TypeWord::kModel, .model = "StoragePolicyOverride"},
    {.key = "subnetWhitelist", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
};
// Neither limit is marked required and the table sets no relation between them, so it doesn't
// express that an alert limit should lie below the hard one.
constexpr Member kCloneTaskRequestCloneViewParametersLogicalQuotaMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
// This is the standalone form of the view parameters. CloneArg also nests it by name under
// viewParams, so a change to these rows reaches that message as well as direct users of
// CloneViewRequest.
constexpr Member kCloneViewRequestMembers[] = {
    {.key = "accessSids", .shape = Shape::kList},
    {.key = "allowMountOnWindows", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "cloneViewName"},
    {.key = "dataLockExpiryUsecs", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "enableFilerAuditLogging", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMinion", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMixedModePermissions", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbAccessBasedEnumeration", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbViewDiscovery", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "fileExtensionFilter", .type = TypeWord::kModel, .model = "FileExtensionFilter"},
    {.key = "logicalQuota", .type = TypeWord::kModel, .model = "CloneViewRequestLogicalQuota"},
    {.key = "protocolAccess", .allowed = &cloneViewRequestProtocolAccessPropEnum},
    {.key = "qos", .type = TypeWord::kModel, .model = "QoS"},
    {.key = "smbPermissionsInfo", .type = TypeWord::kModel, .model = "SmbPermissionsInfo"},
    {.key = "sourceViewName"},
    {.key = "storagePolicyOverride", .type = TypeWord::kModel, .model = "StoragePolicyOverride"},
    {.key = "subnetWhitelist", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
};
// Matches the quota table of the clone task row for row, but is registered under its own name
// because a .model link resolves by name.
constexpr Member kCloneViewRequestLogicalQuotaMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
// The open file is described by three independent keys, a path, a numeric openId and a view name.
// None is marked required, so the table accepts any subset of them.
constexpr Member kCloseSmbFileOpenParametersMembers[] = {
    {.key = "filePath"},
    {.key = "openId", .type = TypeWord::kInt64},
    {.key = "viewName"},
};

}  // namespace

std::span<const ModelDesc> CloneAndClusterInfoModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "BasicClusterInfo", .members = kBasicClusterInfoMembers, .topic = "clone_and_cluster_info"},
      {.name = "CapacityByTier", .members = kCapacityByTierMembers, .topic = "clone_and_cluster_info"},
      {.name = "ChassisInfo", .members = kChassisInfoMembers, .topic = "clone_and_cluster_info"},
      {.name = "CheckRestoreAppTaskArg", .members = kCheckRestoreAppTaskArgMembers, .topic = "clone_and_cluster_info"},
      {.name = "CheckRestoreAppTaskResult", .members = kCheckRestoreAppTaskResultMembers, .topic = "clone_and_cluster_info"},
      {.name = "CifsShareInfo", .members = kCifsShareInfoMembers, .topic = "clone_and_cluster_info"},
      {.name = "ClientSubnetWhitelist", .members = kClientSubnetWhitelistMembers, .topic = "clone_and_cluster_info"},
      {.name = "CloneTaskRequest", .members = kCloneTaskRequestMembers, .topic = "clone_and_cluster_info"},
      {.name = "CloneTaskRequestCloneViewParameters", .members = kCloneTaskRequestCloneViewParametersMembers, .topic = "clone_and_cluster_info"},
      {.name = "CloneTaskRequestCloneViewParametersLogicalQuota", .members = kCloneTaskRequestCloneViewParametersLogicalQuotaMembers, .topic = "clone_and_cluster_info"},
      {.name = "CloneViewRequest", .members = kCloneViewRequestMembers, .topic = "clone_and_cluster_info"},
      {.name = "CloneViewRequestLogicalQuota", .members = kCloneViewRequestLogicalQuotaMembers, .topic = "clone_and_cluster_info"},
      {.name = "CloseSmbFileOpenParameters", .members = kCloseSmbFileOpenParametersMembers, .topic = "clone_and_cluster_info"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
