// The request that creates a file restore task, with its inline source object,
// and the state of such a task.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Matching is case-sensitive: "kWindows" passes validation and "kwindows" is reported. An empty
// string also passes, as if the value were not set.
constexpr std::string_view kRestoreFilesTaskRequestTargetHostTypeValues[] = {"kLinux", "kWindows"};
constexpr EnumList kRestoreFilesTaskRequestTargetHostTypeList{"restoreFilesTaskRequestTargetHostTypeEnum", kRestoreFilesTaskRequestTargetHostTypeValues};
// The vault type has its own list, so a value outside it, such as "kNas", is reported by Validate
// and not by the JSON reader.
constexpr std::string_view kRestoreFilesTaskRequestSourceObjectInfoArchivalTargetVaultTypeValues[] = {"kCloud", "kTape"};
constexpr EnumList kRestoreFilesTaskRequestSourceObjectInfoArchivalTargetVaultTypeList{"restoreFilesTaskRequestSourceObjectInfoArchivalTargetVaultTypeEnum", kRestoreFilesTaskRequestSourceObjectInfoArchivalTargetVaultTypeValues};

// kSecret keeps the password out of Render, but ToJson still writes it, because the request has to
// carry it. An empty password is left out of the JSON, whereas "overwrite":false is kept since
// that member is nullable.
constexpr Member kRestoreFilesTaskRequestMembers[] = {
    {.key = "continueOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "filenames", .shape = Shape::kList},
    {.key = "name"},
    {.key = "newBaseDirectory"},
    {.key = "overwrite", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "password", .flags = kSecret},
    {.key = "preserveAttributes", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "sourceObjectInfo", .type = TypeWord::kModel, .model = "RestoreFilesTaskRequestSourceObjectInfo"},
    {.key = "targetHostType", .allowed = &kRestoreFilesTaskRequestTargetHostTypeList},
    {.key = "targetParentSourceId", .type = TypeWord::kInt64},
    {.key = "targetSourceId", .type = TypeWord::kInt64},
    {.key = "username"},
};
// The source object is an inline model here, not the whole message that RestoreFileParams holds.
// startedTimeUsecs counts microseconds, so 1700000000000000 is 1700000000 seconds, and such values
// need 64 bits.
constexpr Member kRestoreFilesTaskRequestSourceObjectInfoMembers[] = {
    {.key = "archivalTarget", .type = TypeWord::kModel, .model = "RestoreFilesTaskRequestSourceObjectInfoArchivalTarget"},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "RestoreFilesTaskRequestSourceObjectInfoJobUID"},
    {.key = "protectionSourceId", .type = TypeWord::kInt64},
    {.key = "startedTimeUsecs", .type = TypeWord::kInt64},
};
// error_name gives the full path from the request down, since the key alone would say only
// "vaultType". It is fixed text, so renaming sourceObjectInfo or archivalTarget in the tables
// above means changing it here as well.
constexpr Member kRestoreFilesTaskRequestSourceObjectInfoArchivalTargetMembers[] = {
    {.key = "vaultId", .type = TypeWord::kInt64},
    {.key = "vaultName"},
    {.key = "vaultType", .allowed = &kRestoreFilesTaskRequestSourceObjectInfoArchivalTargetVaultTypeList, .error_name = "sourceObjectInfo.archivalTarget.vaultType"},
};
// Has the same three keys as UniversalID, but is registered under its own name. A change to one
// does not reach the other.
constexpr Member kRestoreFilesTaskRequestSourceObjectInfoJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
// Both members refer to models described in the file restore parameter table, so the state needs
// that table registered too.
constexpr Member kRestoreFilesTaskStateProtoMembers[] = {
    {.key = "restoreFilesInfo", .type = TypeWord::kModel, .model = "RestoreFilesInfoProto"},
    {.key = "restoreParams", .type = TypeWord::kModel, .model = "RestoreFilesParams"},
};

}  // namespace

std::span<const ModelDesc> FileRestoreTaskModels() {
  // The nested models need rows of their own next to the request, because the request refers to
  // them by name and not by pointer. Rows may stand in any order for the same reason.
  static constexpr ModelDesc kModels[] = {
      {.name = "RestoreFilesTaskRequest", .members = kRestoreFilesTaskRequestMembers, .topic = "file_restore_task"},
      {.name = "RestoreFilesTaskRequestSourceObjectInfo", .members = kRestoreFilesTaskRequestSourceObjectInfoMembers, .topic = "file_restore_task"},
      {.name = "RestoreFilesTaskRequestSourceObjectInfoArchivalTarget", .members = kRestoreFilesTaskRequestSourceObjectInfoArchivalTargetMembers, .topic = "file_restore_task"},
      {.name = "RestoreFilesTaskRequestSourceObjectInfoJobUID", .members = kRestoreFilesTaskRequestSourceObjectInfoJobUIDMembers, .topic = "file_restore_task"},
      {.name = "RestoreFilesTaskStateProto", .members = kRestoreFilesTaskStateProtoMembers, .topic = "file_restore_task"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

