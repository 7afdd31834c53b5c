// File restore requests, their target, preferences and outcome per item; the
// restore objects and target entities stay whole messages.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Byte counters are kInt64 and item counters kInt32. A signed 32-bit value ends at 2147483647,
// just under 2 GiB, so narrowing a byte counter would cut off larger copies.
constexpr Member kRestoreFileCopyStatsMembers[] = {
    {.key = "numBytesCopied", .type = TypeWord::kInt64},
    {.key = "numDirectoriesCopied", .type = TypeWord::kInt32},
    {.key = "numFilesCopied", .type = TypeWord::kInt32},
    {.key = "totalBytesToCopy", .type = TypeWord::kInt64},
    {.key = "totalDirectoriesToCopy", .type = TypeWord::kInt32},
    {.key = "totalFilesToCopy", .type = TypeWord::kInt32},
};
// "Params" keeps its capital in the output. Input spelled "params" is matched as well, and it is
// written back as "Params" ahead of "name". The source object is a whole message with a JSON form
// of its own, where jobInstanceId is the quoted "4".
constexpr Member kRestoreFileParamsMembers[] = {
    {.key = "Params", .type = TypeWord::kModel, .model = "RestoreFilesParams"},
    {.key = "filenames", .shape = Shape::kList},
    {.key = "name"},
    {.key = "restoreVlanParams", .type = TypeWord::kModel, .model = "RestoreVlanParams"},
    {.key = "sourceObjectInfo", .type = TypeWord::kMessage, .message = &kBrevastRestoreObjectMessage},
};
// Element type of restoreFilesResultVec. The status is a bare number with no list of allowed
// values, so its meaning has to come from the reader.
constexpr Member kRestoreFileResultInfoMembers[] = {
    {.key = "copyStats", .type = TypeWord::kModel, .model = "RestoreFileCopyStats"},
    {.key = "destinationDir"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "restoredFileInfo", .type = TypeWord::kModel, .model = "RestoredFileInfo"},
    {.key = "status", .type = TypeWord::kInt32},
};
// Null elements in restoreFilesResultVec are kept: [null,{"status":2},null] comes back with three
// entries, so positions in the list hold.
constexpr Member kRestoreFilesInfoProtoMembers[] = {
    {.key = "downloadFilesPath"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "restoreFilesResultVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreFileResultInfo"},
    {.key = "slaveTaskStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "teardownError", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "type", .type = TypeWord::kInt32},
};
// The two entities are whole messages, and an empty one survives: "targetEntity":{} is written
// back as {} and not dropped. The host type is a number here, while RestoreFilesTaskRequest takes
// it as text such as "kLinux".
constexpr Member kRestoreFilesParamsMembers[] = {
    {.key = "restoreFilesPreferences", .type = TypeWord::kModel, .model = "RestoreFilesPreferences"},
    {.key = "restoredFileInfoVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoredFileInfo"},
    {.key = "targetEntity", .type = TypeWord::kMessage, .message = &kBrevastEntityProtoMessage},
    {.key = "targetEntityCredentials", .type = TypeWord::kModel, .model = "Credentials"},
    {.key = "targetEntityParentSource", .type = TypeWord::kMessage, .message = &kBrevastEntityProtoMessage},
    {.key = "targetHostType", .type = TypeWord::kInt32},
};
// kNullable tells an explicit false from no answer: "preserveAcls":false is written back, while
// null leaves the key out and gives {}.
constexpr Member kRestoreFilesPreferencesMembers[] = {
    {.key = "alternateRestoreBaseDirectory"},
    {.key = "continueOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "overrideOriginals", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "preserveAcls", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "preserveAttributes", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "preserveTimestamps", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "restoreToOriginalPaths", .type = TypeWord::kBool, .presence = Presence::kNullable},
};

}  // namespace

std::span<const ModelDesc> FileRestoreParameterModels() {
  // The table must be static, since the function returns a span over it and a plain local array
  // would be gone by then. A member table takes effect only through its row here.
  static constexpr ModelDesc kModels[] = {
      {.name = "RestoreFileCopyStats", .members = kRestoreFileCopyStatsMembers, .topic = "file_restore_parameter"},
      {.name = "RestoreFileParams", .members = kRestoreFileParamsMembers, .topic = "file_restore_parameter"},
      {.name = "RestoreFileResultInfo", .members = kRestoreFileResultInfoMembers, .topic = "file_restore_parameter"},
      {.name = "RestoreFilesInfoProto", .members = kRestoreFilesInfoProtoMembers, .topic = "file_restore_parameter"},
      {.name = "RestoreFilesParams", .members = kRestoreFilesParamsMembers, .topic = "file_restore_parameter"},
      {.name = "RestoreFilesPreferences", .members = kRestoreFilesPreferencesMembers, .topic = "file_restore_parameter"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

