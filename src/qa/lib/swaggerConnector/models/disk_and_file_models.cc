// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view deviceTreeCombineMethodPropEnumValues[] = {"LINEAR", "STRIPE", "MIRROR", "RAID5", "RAID6", "ZERO", "THIN", "THINPOOL", "SNAPSHOT", "CACHE", "CACHEPOOL"};
constexpr EnumList deviceTreeCombineMethodPropEnum{"deviceTreeCombineMethodPropEnum", deviceTreeCombineMethodPropEnumValues};
constexpr std::string_view diskRemovalStatePropEnumValues[] = {"kDontRemove", "kMarkedForRemoval", "kOkToRemove"};
constexpr EnumList diskRemovalStatePropEnum{"diskRemovalStatePropEnum", diskRemovalStatePropEnumValues};
constexpr std::string_view fileExtensionFilterModePropEnumValues[] = {"kAllow", "kDeny", "kSpecialType"};
constexpr EnumList fileExtensionFilterModePropEnum{"fileExtensionFilterModePropEnum", fileExtensionFilterModePropEnumValues};

constexpr Member kDeviceNodeMembers[] = {
    {.key = "intermediateNode", .type = TypeWord::kModel, .model = "DeviceTree"},
    {.key = "leafNode", .type = TypeWord::kModel, .model = "FilePartitionBlock"},
};
constexpr Member kDeviceTreeMembers[] = {
    {.key = "combineMethod", .allowed = &deviceTreeCombineMethodPropEnum},
    {.key = "deviceLength", .type = TypeWord::kInt64},
    {.key = "deviceNodes", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DeviceNode"},
    {.key = "stripeSize", .type = TypeWord::kInt32},
};
constexpr Member kDirEntryMembers[] = {
    {.key = "fstatInfo", .type = TypeWord::kModel, .model = "FileStatInfo"},
    {.key = "fullPath"},
    {.key = "name"},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kDiskMembers[] = {
    {.key = "cancelRemoval", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "currentNodeId", .type = TypeWord::kInt64},
    {.key = "currentNodeIp"},
    {.key = "hardwareInfo", .type = TypeWord::kModel, .model = "DiskHardwareInfo"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "lastNodeId", .type = TypeWord::kInt64},
    {.key = "locationInChassis"},
    {.key = "maxPhysicalCapacityBytes", .type = TypeWord::kInt64},
    {.key = "maxUsableCapacityBytes", .type = TypeWord::kInt64},
    {.key = "mountPath"},
    {.key = "offline", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "removalState", .allowed = &diskRemovalStatePropEnum},
    {.key = "reservations", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DiskReservation"},
    {.key = "stats", .type = TypeWord::kModel, .model = "DiskStats"},
    {.key = "storageTier"},
};
constexpr Member kDiskHardwareInfoMembers[] = {
    {.key = "description"},
    {.key = "make"},
};
constexpr Member kDiskReservationMembers[] = {
    {.key = "component"},
    {.key = "reservedBytes", .type = TypeWord::kInt64},
};
constexpr Member kDiskStatsMembers[] = {
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "usagePerfStats", .type = TypeWord::kModel, .model = "UsageAndPerformanceStats"},
};
constexpr Member kDiskUnitMembers[] = {
    {.key = "busNumber", .type = TypeWord::kInt64},
    {.key = "controllerType"},
    {.key = "unitNumber", .type = TypeWord::kInt64},
};
constexpr Member kExportParametersMembers[] = {
    {.key = "path"},
};
constexpr Member kExtractFileRangeResultMembers[] = {
    {.key = "data", .type = TypeWord::kBytes},
    {.key = "eof", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "fileLength", .type = TypeWord::kInt64},
    {.key = "startOffset", .type = TypeWord::kInt64},
};
constexpr Member kFileExtensionFilterMembers[] = {
    {.key = "fileExtensionsList", .shape = Shape::kList},
    {.key = "isEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "mode", .allowed = &fileExtensionFilterModePropEnum},
};
constexpr Member kFilePartitionBlockMembers[] = {
    {.key = "diskFileName"},
    {.key = "lengthBytes", .type = TypeWord::kInt64},
    {.key = "number", .type = TypeWord::kInt64},
    {.key = "offsetBytes", .type = TypeWord::kInt64},
};
constexpr Member kFilePathFilterMembers[] = {
    {.key = "excludedFilePaths", .shape = Shape::kList},
};
constexpr Member kFilePathParametersMembers[] = {
    {.key = "backupFilePath"},
    {.key = "excludedFilePaths", .shape = Shape::kList},
    {.key = "skipNestedVolumes", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kFileResultsMembers[] = {
    {.key = "count", .type = TypeWord::kInt64},
    {.key = "files", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ZoltFileSearchResult"},
};
constexpr Member kFileSearchResultMembers[] = {
    {.key = "documentType"},
    {.key = "fileVersions", .type = TypeWord::kModel, .shape = Shape::kList, .model = "FileVersion"},
    {.key = "filename"},
    {.key = "isFolder", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "FileSearchResultJobUID"},
    {.key = "registeredSourceId", .type = TypeWord::kInt64},
    {.key = "sourceId", .type = TypeWord::kInt64},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> DiskAndFileModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "DeviceNode", .members = kDeviceNodeMembers, .topic = "disk_and_file"},
      {.name = "DeviceTree", .members = kDeviceTreeMembers, .topic = "disk_and_file"},
      {.name = "DirEntry", .members = kDirEntryMembers, .topic = "disk_and_file"},
      {.name = "Disk", .members = kDiskMembers, .topic = "disk_and_file"},
      {.name = "DiskHardwareInfo", .members = kDiskHardwareInfoMembers, .topic = "disk_and_file"},
      {.name = "DiskReservation", .members = kDiskReservationMembers, .topic = "disk_and_file"},
      {.name = "DiskStats", .members = kDiskStatsMembers, .topic = "disk_and_file"},
      {.name = "DiskUnit", .members = kDiskUnitMembers, .topic = "disk_and_file"},
      {.name = "ExportParameters", .members = kExportParametersMembers, .topic = "disk_and_file"},
      {.name = "ExtractFileRangeResult", .members = kExtractFileRangeResultMembers, .topic = "disk_and_file"},
      {.name = "FileExtensionFilter", .members = kFileExtensionFilterMembers, .topic = "disk_and_file"},
      {.name = "FilePartitionBlock", .members = kFilePartitionBlockMembers, .topic = "disk_and_file"},
      {.name = "FilePathFilter", .members = kFilePathFilterMembers, .topic = "disk_and_file"},
      {.name = "FilePathParameters", .members = kFilePathParametersMembers, .topic = "disk_and_file"},
      {.name = "FileResults", .members = kFileResultsMembers, .topic = "disk_and_file"},
      {.name = "FileSearchResult", .members = kFileSearchResultMembers, .topic = "disk_and_file"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
