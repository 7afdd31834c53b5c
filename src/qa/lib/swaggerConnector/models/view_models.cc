// A view, its aliases, logical quota and protection, and the view part of a
// restore task's state.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Matching is by exact text, so ks3only fails where kS3Only passes. An empty protocolAccess counts
// as unset: it passes and is left out of the output.
constexpr std::string_view kViewProtocolAccessValues[] = {"kAll", "kNFSOnly", "kSMBOnly", "kS3Only"};
constexpr EnumList kViewProtocolAccessList{"viewProtocolAccessEnum", kViewProtocolAccessValues};

// Rows set the order of written keys, so viewPoolId and viewPoolName come before viewId; the
// fixture test compares whole strings and fails if those rows are re-sorted. No row is required,
// so {} is a valid view. The switches are nullable, which keeps a given false in the output, while
// null or a missing value is left out.
constexpr Member kViewMembers[] = {
    {.key = "accessSids", .shape = Shape::kList},
    {.key = "aliases", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ViewAliasInfo"},
    {.key = "allSmbMountPaths", .shape = Shape::kList},
    {.key = "allowMountOnWindows", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "basicMountPath"},
    {.key = "caseInsensitiveNamesEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "createTimeMsecs", .type = TypeWord::kInt64},
    {.key = "dataLockExpiryUsecs", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "enableFilerAuditLogging", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMinion", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMixedModePermissions", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbAccessBasedEnumeration", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbViewDiscovery", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "fileExtensionFilter", .type = TypeWord::kModel, .model = "FileExtensionFilter"},
    {.key = "logicalQuota", .type = TypeWord::kModel, .model = "ViewLogicalQuota"},
    {.key = "logicalUsageBytes", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "nfsMountPath"},
    {.key = "protocolAccess", .allowed = &kViewProtocolAccessList},
    {.key = "qos", .type = TypeWord::kModel, .model = "QoS"},
    {.key = "smbMountPath"},
    {.key = "smbPermissionsInfo", .type = TypeWord::kModel, .model = "SmbPermissionsInfo"},
    {.key = "storagePolicyOverride", .type = TypeWord::kModel, .model = "StoragePolicyOverride"},
    {.key = "subnetWhitelist", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewPoolName"},
    {.key = "viewId", .type = TypeWord::kInt64},
    {.key = "viewProtection", .type = TypeWord::kModel, .model = "ViewProtection"},
};
constexpr Member kViewLogicalQuotaMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
constexpr Member kViewAliasMembers[] = {
    {.key = "aliasName"},
    {.key = "viewName"},
    {.key = "viewPath"},
};
// The form held in the aliases of a View. It has no viewName, which the surrounding view can
// supply from its own name; ViewAlias carries both names and can stand alone.
constexpr Member kViewAliasInfoMembers[] = {
    {.key = "aliasName"},
    {.key = "viewPath"},
};
// Access is given here as one number for each protocol, with no allowed list on the rows, whereas
// View uses a single protocolAccess text checked against its list.
constexpr Member kViewIDMappingProtoProtocolAccessInfoMembers[] = {
    {.key = "nfsAccess", .type = TypeWord::kInt32},
    {.key = "s3Access", .type = TypeWord::kInt32},
    {.key = "smbAccess", .type = TypeWord::kInt32},
};
// Covers some of the same settings as View, but under other keys and with other nested models,
// such as viewDescription for description and ClusterConfigProtoSubnet for Subnet. JSON for one
// model has to be mapped before it can serve as the other.
constexpr Member kViewParamsMembers[] = {
    {.key = "clientSubnetWhitelistVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ClusterConfigProtoSubnet"},
    {.key = "disableNfsAccess", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "protocolAccessInfo", .type = TypeWord::kModel, .model = "ViewIDMappingProtoProtocolAccessInfo"},
    {.key = "qosMappingVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ClusterConfigProtoQoSMapping"},
    {.key = "storagePolicyOverride", .type = TypeWord::kModel, .model = "ClusterConfigProtoStoragePolicyOverride"},
    {.key = "viewDescription"},
    {.key = "wormLockExpiryUsecs", .type = TypeWord::kInt64},
};
// The nullable switch keeps a given false but the plain integer drops 0, so
// {"inactive":false,"brevastEntityId":0} is written as {"inactive":false}. In protectionJobs,
// validation reports the first failing job and not the later ones.
constexpr Member kViewProtectionMembers[] = {
    {.key = "inactive", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "brevastEntityId", .type = TypeWord::kInt64},
    {.key = "protectionJobs", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ProtectionJobInfo"},
};

}  // namespace

// The names listed here are what .model texts refer to and what the tests pass to Read, so
// renaming a model means changing those uses too. The span stays valid after the return because it
// points into a static array.
std::span<const ModelDesc> ViewModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "View", .members = kViewMembers, .topic = "view"},
      {.name = "ViewLogicalQuota", .members = kViewLogicalQuotaMembers, .topic = "view"},
      {.name = "ViewAlias", .members = kViewAliasMembers, .topic = "view"},
      {.name = "ViewAliasInfo", .members = kViewAliasInfoMembers, .topic = "view"},
      {.name = "ViewIDMappingProtoProtocolAccessInfo", .members = kViewIDMappingProtoProtocolAccessInfoMembers, .topic = "view"},
      {.name = "ViewParams", .members = kViewParamsMembers, .topic = "view"},
      {.name = "ViewProtection", .members = kViewProtectionMembers, .topic = "view"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

