// Volume information, NetApp volume and interface records, and file search
// results.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Values are matched exactly, including case and the leading k: "kNtfs" passes, while "ntfs" is
// reported as a failure of style. A blank style passes and is then dropped from the output.
constexpr std::string_view kVolumeSecurityInfoStyleValues[] = {"kUnix", "kNtfs", "kMixed", "kUnified"};
// Members point at this list by address through .allowed, so it has to be a namespace-scope object
// declared ahead of the table that uses it.
constexpr EnumList kVolumeSecurityInfoStyleList{"volumeSecurityInfoStyleEnum", kVolumeSecurityInfoStyleValues};
// Checked against each entry of a list, not the list as a whole. For ["kNfs","nfs","kBad"] the
// failure reported is dataProtocols.1, the first bad position. A blank entry fails too, so
// ["","kNfs"] is reported at dataProtocols.0, although a blank single value such as style is
// accepted.
constexpr std::string_view kVserverNetworkInterfaceDataProtocolsValues[] = {"kNfs", "kCifs", "kIscsi", "kFc", "kFcache", "kHttp", "kNdmp", "kManagement"};
constexpr EnumList kVserverNetworkInterfaceDataProtocolsList{"vserverNetworkInterfaceDataProtocolsEnum", kVserverNetworkInterfaceDataProtocolsValues};

// Keep filesytemUuid exactly as it is, even though filesystemType beside it is spelt differently:
// keys are matched letter for letter, and a key that is not in the table is ignored. Changing it
// would silently lose the value on reading and send a key that the API does not use.
constexpr Member kVolumeInfoMembers[] = {
    {.key = "diskVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VolumeInfoDiskInfo"},
    {.key = "displayName"},
    {.key = "filesystemType"},
    {.key = "filesytemUuid"},
    {.key = "isSupported", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "logicalVolumeInfo", .type = TypeWord::kModel, .model = "VolumeInfoLogicalVolumeInfo"},
    {.key = "name"},
    {.key = "volumeType"},
};
// Sits one level below VolumeInfo and opens two further lists, so a disk's partitions and physical
// ranges are reached through diskVec and then partitionVec or physicalRangeVec.
constexpr Member kVolumeInfoDiskInfoMembers[] = {
    {.key = "diskFileName"},
    {.key = "diskFormat", .type = TypeWord::kInt32},
    {.key = "diskUuid"},
    {.key = "partitionType", .type = TypeWord::kInt32},
    {.key = "partitionVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VolumeInfoDiskInfoPartitionInfo"},
    {.key = "physicalRangeVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VolumeInfoDiskInfoPhysicalRange"},
    {.key = "sectorSize", .type = TypeWord::kInt64},
    {.key = "vmdkSize", .type = TypeWord::kInt64},
};
// A startOffset or partitionNumber of 0 is not written, so take a missing number in the output as
// 0.
constexpr Member kVolumeInfoDiskInfoPartitionInfoMembers[] = {
    {.key = "length", .type = TypeWord::kInt64},
    {.key = "partitionNumber", .type = TypeWord::kInt64},
    {.key = "partitionTypeUuid"},
    {.key = "partitionUuid"},
    {.key = "startOffset", .type = TypeWord::kInt64},
};
// A range that begins at the start of the disk loses its offset on output:
// {"length":512,"offset":0} is written as {"length":512}.
constexpr Member kVolumeInfoDiskInfoPhysicalRangeMembers[] = {
    {.key = "length", .type = TypeWord::kInt64},
    {.key = "offset", .type = TypeWord::kInt64},
};
// deviceTree is checked along with the record that contains it, so an unknown combineMethod in the
// tree makes a volume fail even when the fields listed here are fine.
constexpr Member kVolumeInfoLogicalVolumeInfoMembers[] = {
    {.key = "deviceTree", .type = TypeWord::kModel, .model = "DeviceTree"},
    {.key = "logicalVolumeName"},
    {.key = "logicalVolumeUuid"},
    {.key = "volumeGroupName"},
    {.key = "volumeGroupUuid"},
};
// A volumeInfoCookie of 0 is dropped but list entries are not:
// {"volumeInfoCookie":0,"volumeInfos":[null,{}]} becomes {"volumeInfos":[null,{}]}. The cookie is
// unsigned so that its full 64-bit range is carried.
constexpr Member kVolumeInfoResultMembers[] = {
    {.key = "volumeInfoCookie", .type = TypeWord::kUint64},
    {.key = "volumeInfos", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VolumeInfo"},
};
// The map travels as a list of key and value entries, not as a JSON object. Nothing in this table
// makes the keys unique, so code that builds a lookup from it must decide what a repeated key
// means.
constexpr Member kVolumeNameMapMembers[] = {
    {.key = "volumeNameMap", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VolumeNameMapVolumeNameMapEntry"},
};
// value is the same VolumeInfo model that VolumeInfoResult lists, so a change to that table shows
// in both records, and a failure inside it surfaces through the map.
constexpr Member kVolumeNameMapVolumeNameMapEntryMembers[] = {
    {.key = "key"},
    {.key = "value", .type = TypeWord::kModel, .model = "VolumeInfo"},
};
// style stays a text member and .allowed only restricts its values; an unlisted one is still
// written out as given and is reported by validation. A groupId or userId of 0 is dropped.
constexpr Member kVolumeSecurityInfoMembers[] = {
    {.key = "groupId", .type = TypeWord::kInt32},
    {.key = "permissions"},
    {.key = "style", .allowed = &kVolumeSecurityInfoStyleList},
    {.key = "userId", .type = TypeWord::kInt32},
};
// The list shape together with .allowed makes the check run entry by entry. An empty dataProtocols
// passes and disappears from the output.
constexpr Member kVserverNetworkInterfaceMembers[] = {
    {.key = "dataProtocols", .shape = Shape::kList, .allowed = &kVserverNetworkInterfaceDataProtocolsList},
    {.key = "ipAddress"},
    {.key = "name"},
};
// The three switches are nullable so that a caller can state false: {"copyOnlyBackup":false} is
// written unchanged, where a plain member would be left out.
constexpr Member kWindowsHostSnapshotParametersMembers[] = {
    {.key = "copyOnlyBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "disableMetadata", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "disableNotification", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "excludedVssWriters", .shape = Shape::kList},
};
constexpr Member kZoltFileSearchResultMembers[] = {
    {.key = "fileDocument", .type = TypeWord::kModel, .model = "CrackedFileDocument"},
    {.key = "registeredSource", .type = TypeWord::kModel, .model = "EntityProto"},
};

}  // namespace

// The entries for nested models are needed as well as the outer ones, since diskVec, partitionVec
// and the like refer to their models by these names.
std::span<const ModelDesc> VolumeAndFileSearchModels() {
  // Kept static because the caller receives a span over it, not a copy.
  static constexpr ModelDesc kModels[] = {
      {.name = "VolumeInfo", .members = kVolumeInfoMembers, .topic = "volume_and_file_search"},
      {.name = "VolumeInfoDiskInfo", .members = kVolumeInfoDiskInfoMembers, .topic = "volume_and_file_search"},
      {.name = "VolumeInfoDiskInfoPartitionInfo", .members = kVolumeInfoDiskInfoPartitionInfoMembers, .topic = "volume_and_file_search"},
      {.name = "VolumeInfoDiskInfoPhysicalRange", .members = kVolumeInfoDiskInfoPhysicalRangeMembers, .topic = "volume_and_file_search"},
      {.name = "VolumeInfoLogicalVolumeInfo", .members = kVolumeInfoLogicalVolumeInfoMembers, .topic = "volume_and_file_search"},
      {.name = "VolumeInfoResult", .members = kVolumeInfoResultMembers, .topic = "volume_and_file_search"},
      {.name = "VolumeNameMap", .members = kVolumeNameMapMembers, .topic = "volume_and_file_search"},
      {.name = "VolumeNameMapVolumeNameMapEntry", .members = kVolumeNameMapVolumeNameMapEntryMembers, .topic = "volume_and_file_search"},
      {.name = "VolumeSecurityInfo", .members = kVolumeSecurityInfoMembers, .topic = "volume_and_file_search"},
      {.name = "VserverNetworkInterface", .members = kVserverNetworkInterfaceMembers, .topic = "volume_and_file_search"},
      {.name = "WindowsHostSnapshotParameters", .members = kWindowsHostSnapshotParametersMembers, .topic = "volume_and_file_search"},
      {.name = "ZoltFileSearchResult", .members = kZoltFileSearchResultMembers, .topic = "volume_and_file_search"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

