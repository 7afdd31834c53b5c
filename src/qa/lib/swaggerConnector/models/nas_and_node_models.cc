// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Each value array is paired with an EnumList, and a member row points at that list through
// .allowed. The order is fixed by the language: array first, then the list built from it, then the
// row that takes the list's address. The strings here are upper case after the k, so "kNfs" from
// the data protocol lists below is not one of them.
constexpr std::string_view nasCredentialsShareTypePropEnumValues[] = {"kNFS", "kCIFS"};
// The quoted name repeats the variable's own identifier. Nothing ties the two together, so a
// rename on one side alone still compiles and leaves the list carrying the old name.
constexpr EnumList nasCredentialsShareTypePropEnum{"nasCredentialsShareTypePropEnum", nasCredentialsShareTypePropEnumValues};
// These strings end in a digit. "kNfs3" is listed but "kNfs" and "kNFS" are not, so this list
// can't stand in for the share type or data protocol lists.
constexpr std::string_view nasEnvJobParametersNasProtocolPropEnumValues[] = {"kNfs3", "kCifs1"};
constexpr EnumList nasEnvJobParametersNasProtocolPropEnum{"nasEnvJobParametersNasProtocolPropEnum", nasEnvJobParametersNasProtocolPropEnumValues};
// Describes single elements, because the row that uses it is a list: for ["kNfs", "kCifs"] it is
// each of the two strings that appears here, not the array as a whole.
constexpr std::string_view netappVolumeInfoDataProtocolsItemsEnumValues[] = {"kNfs", "kCifs", "kIscsi", "kFc", "kFcache", "kHttp", "kNdmp", "kManagement"};
constexpr EnumList netappVolumeInfoDataProtocolsItemsEnum{"netappVolumeInfoDataProtocolsItemsEnum", netappVolumeInfoDataProtocolsItemsEnumValues};
constexpr std::string_view netappVolumeInfoStatePropEnumValues[] = {"kReadWrite", "kLoadSharing", "kDataProtection", "kDataCache", "kTmp", "kUnknownType"};
constexpr EnumList netappVolumeInfoStatePropEnum{"netappVolumeInfoStatePropEnum", netappVolumeInfoStatePropEnumValues};
constexpr std::string_view netappVolumeInfoTypePropEnumValues[] = {"kReadWrite", "kLoadSharing", "kDataProtection", "kDataCache", "kTmp", "kUnknownType"};
constexpr EnumList netappVolumeInfoTypePropEnum{"netappVolumeInfoTypePropEnum", netappVolumeInfoTypePropEnumValues};
// Holds the same eight strings as the volume list but in its own array, so a protocol added to one
// does not appear in the other.
constexpr std::string_view netappVserverInfoDataProtocolsItemsEnumValues[] = {"kNfs", "kCifs", "kIscsi", "kFc", "kFcache", "kHttp", "kNdmp", "kManagement"};
constexpr EnumList netappVserverInfoDataProtocolsItemsEnum{"netappVserverInfoDataProtocolsItemsEnum", netappVserverInfoDataProtocolsItemsEnumValues};
// The fallback is spelled "kUnknown" here and "kUnknownType" in the volume lists; the two are
// different strings.
constexpr std::string_view netappVserverInfoTypePropEnumValues[] = {"kData", "kAdmin", "kSystem", "kNode", "kUnknown"};
constexpr EnumList netappVserverInfoTypePropEnum{"netappVserverInfoTypePropEnum", netappVserverInfoTypePropEnumValues};
constexpr std::string_view nodeRemovalStatePropEnumValues[] = {"kDontRemove", "kMarkedForRemoval", "kOkToRemove"};
constexpr EnumList nodeRemovalStatePropEnum{"nodeRemovalStatePropEnum", nodeRemovalStatePropEnumValues};
constexpr std::string_view principalObjectClassPropEnumValues[] = {"kUser", "kGroup"};
constexpr EnumList principalObjectClassPropEnum{"principalObjectClassPropEnum", principalObjectClassPropEnumValues};

// The array bound is deduced from the rows, so adding one needs no count elsewhere. The last row
// can't simply be deleted, since C++ has no zero-length arrays.
constexpr Member kNFSExportPathsMembers[] = {
    {.key = "nfsExportPaths", .shape = Shape::kList},
};
// Designated initializers must follow the declaration order of Member's fields, so .type comes
// before .presence and .model in a row. Swapping them is a compile error. Fields left out take
// Member's defaults.
constexpr Member kNasBackupParamsMembers[] = {
    {.key = "continueOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "filteringPolicy", .type = TypeWord::kModel, .model = "FilteringPolicyProto"},
    {.key = "mixedModePreference", .type = TypeWord::kInt32},
};
// kSecret is set per row, not per model: only password carries it, while host and username do not.
// A further credential field needs the flag on its own row.
constexpr Member kNasCredentialsMembers[] = {
    {.key = "host"},
    {.key = "mountPath"},
    {.key = "password", .flags = kSecret},
    {.key = "shareType", .allowed = &nasCredentialsShareTypePropEnum},
    {.key = "username"},
};
// filePathFilters is plural but has no Shape::kList, so it describes one FilePathFilter model
// rather than an array of them.
constexpr Member kNasEnvJobParametersMembers[] = {
    {.key = "continueOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "filePathFilters", .type = TypeWord::kModel, .model = "FilePathFilter"},
    {.key = "nasProtocol", .allowed = &nasEnvJobParametersNasProtocolPropEnum},
};
constexpr Member kNetappClusterInfoMembers[] = {
    {.key = "contactInfo"},
    {.key = "location"},
    {.key = "serialNumber"},
};
// Byte counts and microsecond times need kInt64. A 4 TiB volume is 4398046511104 bytes, far above
// the 32-bit limit of 2147483647, and the same limit in microseconds is reached after about 36
// minutes.
constexpr Member kNetappVolumeInfoMembers[] = {
    {.key = "aggregateName"},
    {.key = "capacityBytes", .type = TypeWord::kInt64},
    {.key = "cifsShares", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CifsShareInfo"},
    {.key = "creationTimeUsecs", .type = TypeWord::kInt64},
    {.key = "dataProtocols", .shape = Shape::kList, .allowed = &netappVolumeInfoDataProtocolsItemsEnum},
    {.key = "exportPolicyName"},
    {.key = "junctionPath"},
    {.key = "name"},
    {.key = "securityInfo", .type = TypeWord::kModel, .model = "VolumeSecurityInfo"},
    {.key = "state", .allowed = &netappVolumeInfoStatePropEnum},
    {.key = "type", .allowed = &netappVolumeInfoTypePropEnum},
    {.key = "usedBytes", .type = TypeWord::kInt64},
};
// rootCifsShare is a single CifsShareInfo, while cifsShares in the volume table is a list of the
// same model. A change to CifsShareInfo therefore affects both.
constexpr Member kNetappVserverInfoMembers[] = {
    {.key = "dataProtocols", .shape = Shape::kList, .allowed = &netappVserverInfoDataProtocolsItemsEnum},
    {.key = "interfaces", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VserverNetworkInterface"},
    {.key = "rootCifsShare", .type = TypeWord::kModel, .model = "CifsShareInfo"},
    {.key = "type", .allowed = &netappVserverInfoTypePropEnum},
};
// The one field is a key value, so it carries kSecret just as the NAS password does.
constexpr Member kNewS3SecretAccessKeyMembers[] = {
    {.key = "newKey", .flags = kSecret},
};
// Nested models are linked by name string, not by pointer, so NodeHardwareInfo, NodeStats and
// NodeSystemDiskInfo can be defined further down. The price is that a misspelled name still
// compiles. isMarkedForRemoval and removalState are independent rows: the first is a nullable
// bool, the second one of three strings, and no rule here keeps them in agreement.
constexpr Member kNodeMembers[] = {
    {.key = "capacityByTier", .type = TypeWord::kModel, .shape = Shape::kList, .model = "CapacityByTier"},
    {.key = "chassisInfo", .type = TypeWord::kModel, .model = "ChassisInfo"},
    {.key = "clusterPartitionId", .type = TypeWord::kInt64},
    {.key = "clusterPartitionName"},
    {.key = "diskCount", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "ip"},
    {.key = "isMarkedForRemoval", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "maxPhysicalCapacityBytes", .type = TypeWord::kInt64},
    {.key = "nodeHardwareInfo", .type = TypeWord::kModel, .model = "NodeHardwareInfo"},
    {.key = "nodeIncarnationId", .type = TypeWord::kInt64},
    {.key = "nodeSoftwareVersion"},
    {.key = "offlineMountPathsOfDisks", .shape = Shape::kList},
    {.key = "removalState", .allowed = &nodeRemovalStatePropEnum},
    {.key = "stats", .type = TypeWord::kModel, .model = "NodeStats"},
    {.key = "systemDisks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "NodeSystemDiskInfo"},
};
constexpr Member kNodeHardwareInfoMembers[] = {
    {.key = "cpu"},
    {.key = "memorySizeBytes", .type = TypeWord::kInt64},
    {.key = "network"},
};
constexpr Member kNodeStatsMembers[] = {
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "usagePerfStats", .type = TypeWord::kModel, .model = "UsageAndPerformanceStats"},
};
// Every kBool row in this file is kNullable, so a null offline can be described separately from
// false.
constexpr Member kNodeSystemDiskInfoMembers[] = {
    {.key = "devicePath"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "offline", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kNodeUpgradeStatusMembers[] = {
    {.key = "currentSwVersion"},
    {.key = "hasUpgraded", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "nodeId", .type = TypeWord::kInt64},
    {.key = "nodeIp"},
};
constexpr Member kNtpServersMembers[] = {
    {.key = "ntpServers", .shape = Shape::kList},
};
// objectClass is limited to "kUser" and "kGroup"; the other rows have no .allowed list, so this
// table puts no limit on their values.
constexpr Member kPrincipalMembers[] = {
    {.key = "domain"},
    {.key = "fullName"},
    {.key = "objectClass", .allowed = &principalObjectClassPropEnum},
    {.key = "principalName"},
    {.key = "sid"},
};
constexpr Member kPrivilegeInfoMembers[] = {
    {.key = "category"},
    {.key = "description"},
    {.key = "isCustomRoleDefault", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isSpecial", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isViewOnly", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "label"},
    {.key = "name"},
};

}  // namespace

// The member tables have internal linkage, so the entries returned here are their only way out of
// this file. A table without an entry below is not reachable by callers.
std::span<const ModelDesc> NasAndNodeModels() {
  // static is essential: the returned span only points at this array, and an automatic array would
  // be gone once the function returned. Being constexpr, it is built at compile time, so calls
  // made during static initialization also see complete data.
  static constexpr ModelDesc kModels[] = {
      {.name = "NFSExportPaths", .members = kNFSExportPathsMembers, .topic = "nas_and_node"},
      {.name = "NasBackupParams", .members = kNasBackupParamsMembers, .topic = "nas_and_node"},
      {.name = "NasCredentials", .members = kNasCredentialsMembers, .topic = "nas_and_node"},
      {.name = "NasEnvJobParameters", .members = kNasEnvJobParametersMembers, .topic = "nas_and_node"},
      {.name = "NetappClusterInfo", .members = kNetappClusterInfoMembers, .topic = "nas_and_node"},
      {.name = "NetappVolumeInfo", .members = kNetappVolumeInfoMembers, .topic = "nas_and_node"},
      {.name = "NetappVserverInfo", .members = kNetappVserverInfoMembers, .topic = "nas_and_node"},
      {.name = "NewS3SecretAccessKey", .members = kNewS3SecretAccessKeyMembers, .topic = "nas_and_node"},
      {.name = "Node", .members = kNodeMembers, .topic = "nas_and_node"},
      {.name = "NodeHardwareInfo", .members = kNodeHardwareInfoMembers, .topic = "nas_and_node"},
      {.name = "NodeStats", .members = kNodeStatsMembers, .topic = "nas_and_node"},
      {.name = "NodeSystemDiskInfo", .members = kNodeSystemDiskInfoMembers, .topic = "nas_and_node"},
      {.name = "NodeUpgradeStatus", .members = kNodeUpgradeStatusMembers, .topic = "nas_and_node"},
      {.name = "NtpServers", .members = kNtpServersMembers, .topic = "nas_and_node"},
      {.name = "Principal", .members = kPrincipalMembers, .topic = "nas_and_node"},
      {.name = "PrivilegeInfo", .members = kPrivilegeInfoMembers, .topic = "nas_and_node"},
  };
  // The array converts to a span whose length comes from its bound, 16 entries here. Callers get a
  // view and have nothing to free.
  return kModels;
}

}  // namespace velantra::qa::swagger::models
