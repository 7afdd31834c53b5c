// Open SMB files with their sessions and opens, and the permissions of an SMB
// share.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// The words are case-sensitive, so "kfilewritedata" fails. A failure carries all 20 of them and
// prints them in this order, from kFileReadData to kGenericRead, so reordering the array changes
// the message.
constexpr std::string_view kSmbActiveOpenAccessInfoListValues[] = {"kFileReadData", "kFileWriteData", "kFileAppendData", "kFileReadEa", "kFileWriteEa", "kFileExecute", "kFileDeleteChild", "kFileReadAttributes", "kFileWriteAttributes", "kDelete", "kReadControl", "kWriteDac", "kWriteOwner", "kSynchronize", "kAccessSystemSecurity", "kMaximumAllowed", "kGenericAll", "kGenericExecute", "kGenericWrite", "kGenericRead"};
constexpr EnumList kSmbActiveOpenAccessInfoListList{"smbActiveOpenAccessInfoListEnum", kSmbActiveOpenAccessInfoListValues};
constexpr std::string_view kSmbPermissionAccessValues[] = {"kReadOnly", "kReadWrite", "kModify", "kFullControl", "kSpecialAccess"};
constexpr EnumList kSmbPermissionAccessList{"smbPermissionAccessEnum", kSmbPermissionAccessValues};
// Applies to "mode" alone; kFolderOnly and kFilesOnly are valid, a shorter word such as "kAll" is
// not.
constexpr std::string_view kSmbPermissionModeValues[] = {"kFolderSubFoldersAndFiles", "kFolderAndSubFolders", "kFolderAndFiles", "kFolderOnly", "kSubFoldersAndFilesOnly", "kSubFoldersOnly", "kFilesOnly"};
constexpr EnumList kSmbPermissionModeList{"smbPermissionModeEnum", kSmbPermissionModeValues};
constexpr std::string_view kSmbPermissionTypeValues[] = {"kAllow", "kDeny", "kSpecialType"};
constexpr EnumList kSmbPermissionTypeList{"smbPermissionTypeEnum", kSmbPermissionTypeValues};

// Top of a four-level chain: response, file path, session, open. Each level adds one composite
// around a failure found further down.
constexpr Member kSmbActiveFileOpensResponseMembers[] = {
    {.key = "activeFilePaths", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SmbActiveFilePath"},
    {.key = "cookie"},
};
// Null entries in activeSessions are kept on writing and skipped by validation, so a later session
// is still checked.
constexpr Member kSmbActiveFilePathMembers[] = {
    {.key = "activeSessions", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SmbActiveSession"},
    {.key = "filePath"},
    {.key = "viewId", .type = TypeWord::kInt64},
    {.key = "viewName"},
};
// The access list stops at its first bad entry and reports its index, as in "accessInfoList.1"; an
// empty string in it is bad too. The three flags are nullable, so false (others may not) stays
// distinct from unknown.
constexpr Member kSmbActiveOpenMembers[] = {
    {.key = "accessInfoList", .shape = Shape::kList, .allowed = &kSmbActiveOpenAccessInfoListList},
    {.key = "openId", .type = TypeWord::kInt64},
    {.key = "othersCanDelete", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "othersCanRead", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "othersCanWrite", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kSmbActiveSessionMembers[] = {
    {.key = "activeOpens", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SmbActiveOpen"},
    {.key = "clientIp"},
    {.key = "domain"},
    {.key = "serverIp"},
    {.key = "sessionId", .type = TypeWord::kInt64},
    {.key = "username"},
};
// access, mode and type are checked independently and reported in row order, so one record can
// give three errors. kSpecialAccess doesn't require a mask: with a mask of 0 it passes and the
// mask is dropped on writing. The mask is unsigned, so a value with the top bit set, such as
// 2147483648, fits.
constexpr Member kSmbPermissionMembers[] = {
    {.key = "access", .allowed = &kSmbPermissionAccessList},
    {.key = "mode", .allowed = &kSmbPermissionModeList},
    {.key = "sid"},
    {.key = "specialAccessMask", .type = TypeWord::kUint32},
    {.key = "specialType", .type = TypeWord::kInt32},
    {.key = "type", .allowed = &kSmbPermissionTypeList},
};
// A null permission between two valid ones keeps its place in the output.
constexpr Member kSmbPermissionsInfoMembers[] = {
    {.key = "ownerSid"},
    {.key = "permissions", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SmbPermission"},
};

}  // namespace

std::span<const ModelDesc> SmbModels() {
  // Needs static storage, since callers read the rows through the returned span. Each of the six
  // member tables is reachable through its row here.
  static constexpr ModelDesc kModels[] = {
      {.name = "SmbActiveFileOpensResponse", .members = kSmbActiveFileOpensResponseMembers, .topic = "smb"},
      {.name = "SmbActiveFilePath", .members = kSmbActiveFilePathMembers, .topic = "smb"},
      {.name = "SmbActiveOpen", .members = kSmbActiveOpenMembers, .topic = "smb"},
      {.name = "SmbActiveSession", .members = kSmbActiveSessionMembers, .topic = "smb"},
      {.name = "SmbPermission", .members = kSmbPermissionMembers, .topic = "smb"},
      {.name = "SmbPermissionsInfo", .members = kSmbPermissionsInfoMembers, .topic = "smb"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

