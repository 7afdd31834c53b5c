// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// These are the exact texts of the JSON values, including the leading k.
constexpr std::string_view filesystemVolumeLogicalVolumeTypePropEnumValues[] = {"kSimpleVolume", "kLVM", "kLDM"};
// Kept at namespace scope so that its address is a constant expression, which the constexpr member
// table below needs for .allowed.
constexpr EnumList filesystemVolumeLogicalVolumeTypePropEnum{"filesystemVolumeLogicalVolumeTypePropEnum", filesystemVolumeLogicalVolumeTypePropEnumValues};

// The error is a RequestError here, not the ErrorProto used by the restore task results. isFolder
// is nullable, so false and unknown stay apart.
constexpr Member kFileRestoreInfoMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "RequestError"},
    {.key = "filename"},
    {.key = "filesystemVolume", .type = TypeWord::kModel, .model = "FilesystemVolume"},
    {.key = "isFolder", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// totalCount is a member of its own and is not computed from the length of files, so the two can
// differ.
constexpr Member kFileSearchResultsMembers[] = {
    {.key = "files", .type = TypeWord::kModel, .shape = Shape::kList, .model = "FileSearchResult"},
    {.key = "totalCount", .type = TypeWord::kInt64},
};
// logicalVolumeType limits its text to the list above, while filesystemType is free text. The
// nested logicalVolume is found by its model name, so renaming that model means changing this
// string too.
constexpr Member kFilesystemVolumeMembers[] = {
    {.key = "disks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Disk"},
    {.key = "displayName"},
    {.key = "filesystemType"},
    {.key = "filesystemUuid"},
    {.key = "isSupported", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "logicalVolume", .type = TypeWord::kModel, .model = "FilesystemVolumeLogicalVolume"},
    {.key = "logicalVolumeType", .allowed = &filesystemVolumeLogicalVolumeTypePropEnum},
    {.key = "name"},
};
constexpr Member kFilesystemVolumeLogicalVolumeMembers[] = {
    {.key = "deviceRootNode", .type = TypeWord::kModel, .model = "DeviceTree"},
    {.key = "groupName"},
    {.key = "groupUuid"},
    {.key = "name"},
    {.key = "uuid"},
};

}  // namespace

std::span<const ModelDesc> FileRestoreReplyModels() {
  // Static storage keeps the returned span valid after the call. The rows carry the names that
  // .model strings refer to, such as "FilesystemVolume" in FileRestoreInfo.
  static constexpr ModelDesc kModels[] = {
      {.name = "FileRestoreInfo", .members = kFileRestoreInfoMembers, .topic = "file_restore_reply"},
      {.name = "FileSearchResults", .members = kFileSearchResultsMembers, .topic = "file_restore_reply"},
      {.name = "FilesystemVolume", .members = kFilesystemVolumeMembers, .topic = "file_restore_reply"},
      {.name = "FilesystemVolumeLogicalVolume", .members = kFilesystemVolumeLogicalVolumeMembers, .topic = "file_restore_reply"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
