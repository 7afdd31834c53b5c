// Universal identifiers, and the update and upgrade bodies of clusters,
// views, protection runs, principals' sources, agents and map-reduce jars.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// These texts have no leading k, unlike the protocol access values below. "802_3ad" starts with a
// digit and could not be a C++ identifier, so the values are handled as strings.
constexpr std::string_view kUpdateClusterParamsBondingModeValues[] = {"ActiveBackup", "802_3ad", "BalanceAlb"};
constexpr EnumList kUpdateClusterParamsBondingModeList{"updateClusterParamsBondingModeEnum", kUpdateClusterParamsBondingModeValues};
// The list is closed: a new protocol value has to be added here before validation accepts it.
constexpr std::string_view kUpdateViewParamProtocolAccessValues[] = {"kAll", "kNFSOnly", "kSMBOnly", "kS3Only"};
constexpr EnumList kUpdateViewParamProtocolAccessList{"updateViewParamProtocolAccessEnum", kUpdateViewParamProtocolAccessValues};

// The third key is id. The Proto variant below calls it objectId, so JSON written for one does not
// fill the other completely.
constexpr Member kUniversalIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
// Used where a model refers to "UniversalIDProto", for example as jobUid in BrevastObjectID.
constexpr Member kUniversalIDProtoMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "objectId", .type = TypeWord::kInt64},
};
// Both authentication keys are kSecret, which keeps their values out of rendered text, while
// ToJson still sends them. The rotation period is in seconds, so 90 days is 90 * 86400 = 7776000.
// The switches are nullable, so an update can send an explicit false, which differs from leaving a
// setting out. A filerAuditLogConfig, if given, has two required members of its own.
constexpr Member kUpdateClusterParamsMembers[] = {
    {.key = "activeMonitoringAuthKey", .flags = kSecret},
    {.key = "authorizedSshPublicKeys", .shape = Shape::kList},
    {.key = "bondingMode", .allowed = &kUpdateClusterParamsBondingModeList},
    {.key = "clusterAuditLogConfig", .type = TypeWord::kModel, .model = "ClusterAuditLogConfiguration"},
    {.key = "dnsServerIps", .shape = Shape::kList},
    {.key = "domainNames", .shape = Shape::kList},
    {.key = "enableActiveMonitoring", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableUpgradePkgPolling", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "encryptionKeyRotationPeriodSecs", .type = TypeWord::kInt64},
    {.key = "filerAuditLogConfig", .type = TypeWord::kModel, .model = "FilerAuditLogConfiguration"},
    {.key = "gateway"},
    {.key = "isDocumentationLocal", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "languageLocale"},
    {.key = "mtu", .type = TypeWord::kInt32},
    {.key = "name"},
    {.key = "reverseTunnelEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "smbAdDisabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "syslogServers", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SyslogServer"},
    {.key = "timezone"},
    {.key = "upgradePkgPollingAuthKey", .flags = kSecret},
};
// The amount is in bytes: 1 GiB is written as 1073741824, and 64 bits leave room for sizes above 2
// GiB.
constexpr Member kUpdatePelvaneDiskReservationParamMembers[] = {
    {.key = "pelvaneDiskReservationBytes", .type = TypeWord::kInt64},
};
// The run is identified by its job and its start time, not by a run number. Both times are in
// microseconds, so a value in seconds would be a million times too small.
constexpr Member kUpdateProtectionJobRunMembers[] = {
    {.key = "expiryTimeUsecs", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UpdateProtectionJobRunJobUID"},
    {.key = "runStartTimeUsecs", .type = TypeWord::kInt64},
};
// A separate model with the keys of UniversalID. Code that fills one by name cannot assume that a
// key added to the other exists here.
constexpr Member kUpdateProtectionJobRunJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
// Wraps the runs in an object, so even a single run is sent as a list with one element under
// jobRuns.
constexpr Member kUpdateProtectionJobRunsParamMembers[] = {
    {.key = "jobRuns", .type = TypeWord::kModel, .shape = Shape::kList, .model = "UpdateProtectionJobRun"},
};
// The alert identifiers are text and the resolution identifier is a number, as in
// {"alertIdList":["a1"],"resolutionId":7}.
constexpr Member kUpdateResolutionParamsMembers[] = {
    {.key = "alertIdList", .shape = Shape::kList},
    {.key = "resolutionId", .type = TypeWord::kInt64},
};
// The outer list has one entry per principal, and the entry described below carries that
// principal's sid with its sources and views.
constexpr Member kUpdateSourcesForPrincipalsParamsMembers[] = {
    {.key = "sourcesForPrincipals", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SourceForPrincipalParam"},
};
// Sources are given by number and views by name, so the two lists cannot be swapped.
constexpr Member kSourceForPrincipalParamMembers[] = {
    {.key = "protectionSourceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "sid"},
    {.key = "viewNames", .shape = Shape::kList},
};
// The switches are nullable, so false is sent as a real value and differs from a switch that is
// not mentioned. protocolAccess is the one member checked against a fixed list. There is no name
// member here, so the body alone does not say which view is meant.
constexpr Member kUpdateViewParamMembers[] = {
    {.key = "accessSids", .shape = Shape::kList},
    {.key = "allowMountOnWindows", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "description"},
    {.key = "enableFilerAuditLogging", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMinion", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableMixedModePermissions", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbAccessBasedEnumeration", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableSmbViewDiscovery", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "fileExtensionFilter", .type = TypeWord::kModel, .model = "FileExtensionFilter"},
    {.key = "logicalQuota", .type = TypeWord::kModel, .model = "UpdateViewParamLogicalQuota"},
    {.key = "protocolAccess", .allowed = &kUpdateViewParamProtocolAccessList},
    {.key = "qos", .type = TypeWord::kModel, .model = "QoS"},
    {.key = "smbPermissionsInfo", .type = TypeWord::kModel, .model = "SmbPermissionsInfo"},
    {.key = "storagePolicyOverride", .type = TypeWord::kModel, .model = "StoragePolicyOverride"},
    {.key = "subnetWhitelist", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Subnet"},
};
// Two independent limits in bytes. The table does not compare them, so an alert limit above the
// hard limit is not caught here.
constexpr Member kUpdateViewParamLogicalQuotaMembers[] = {
    {.key = "alertLimitBytes", .type = TypeWord::kInt64},
    {.key = "hardLimitBytes", .type = TypeWord::kInt64},
};
// Holds only a text message, with no status or error code to test.
constexpr Member kUpgradePhysicalAgentsMessageMembers[] = {
    {.key = "message"},
};
// The only member is required, so a body without agentIds does not meet the description. The
// identifiers are numbers, as in {"agentIds":[3,4]}.
constexpr Member kUpgradePhysicalServerAgentsMembers[] = {
    {.key = "agentIds", .type = TypeWord::kInt64, .shape = Shape::kList, .presence = Presence::kRequired},
};
// The name and the path of the jar are separate texts, and neither is derived from the other.
constexpr Member kUploadMRJarViewPathWrapperMembers[] = {
    {.key = "jarName"},
    {.key = "jarPath"},
};

}  // namespace

std::span<const ModelDesc> IdentifierAndUpdateModels() {
  // The designated initializers must keep the order in which ModelDesc declares its members, as
  // C++20 requires. A wrong pairing of .name and .members would still compile, since the member
  // tables share one element type, so check both when adding a row.
  static constexpr ModelDesc kModels[] = {
      {.name = "UniversalID", .members = kUniversalIDMembers, .topic = "identifier_and_update"},
      {.name = "UniversalIDProto", .members = kUniversalIDProtoMembers, .topic = "identifier_and_update"},
      {.name = "UpdateClusterParams", .members = kUpdateClusterParamsMembers, .topic = "identifier_and_update"},
      {.name = "UpdatePelvaneDiskReservationParam", .members = kUpdatePelvaneDiskReservationParamMembers, .topic = "identifier_and_update"},
      {.name = "UpdateProtectionJobRun", .members = kUpdateProtectionJobRunMembers, .topic = "identifier_and_update"},
      {.name = "UpdateProtectionJobRunJobUID", .members = kUpdateProtectionJobRunJobUIDMembers, .topic = "identifier_and_update"},
      {.name = "UpdateProtectionJobRunsParam", .members = kUpdateProtectionJobRunsParamMembers, .topic = "identifier_and_update"},
      {.name = "UpdateResolutionParams", .members = kUpdateResolutionParamsMembers, .topic = "identifier_and_update"},
      {.name = "UpdateSourcesForPrincipalsParams", .members = kUpdateSourcesForPrincipalsParamsMembers, .topic = "identifier_and_update"},
      {.name = "SourceForPrincipalParam", .members = kSourceForPrincipalParamMembers, .topic = "identifier_and_update"},
      {.name = "UpdateViewParam", .members = kUpdateViewParamMembers, .topic = "identifier_and_update"},
      {.name = "UpdateViewParamLogicalQuota", .members = kUpdateViewParamLogicalQuotaMembers, .topic = "identifier_and_update"},
      {.name = "UpgradePhysicalAgentsMessage", .members = kUpgradePhysicalAgentsMessageMembers, .topic = "identifier_and_update"},
      {.name = "UpgradePhysicalServerAgents", .members = kUpgradePhysicalServerAgentsMembers, .topic = "identifier_and_update"},
      {.name = "UploadMRJarViewPathWrapper", .members = kUploadMRJarViewPathWrapperMembers, .topic = "identifier_and_update"},
  };
  // The span takes its length from the array, so adding a row needs no separate count.
  return kModels;
}

}  // namespace velantra::qa::swagger::models

