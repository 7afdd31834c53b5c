// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Three plain numbers that make up a job identifier. The keys match UniversalID, while
// UniversalIDProto calls the third one objectId.
constexpr Member kFileSearchResultJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
// The three copy flags are nullable, so a reported false differs from a flag that was not sent.
// This model holds a single snapshot, while FileVersion holds a list of them.
constexpr Member kFileSnapshotInformationMembers[] = {
    {.key = "hasArchivalCopy", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "hasLocalCopy", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "hasRemoteCopy", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "modifiedTimeUsecs", .type = TypeWord::kInt64},
    {.key = "sizeBytes", .type = TypeWord::kInt64},
    {.key = "snapshot", .type = TypeWord::kModel, .model = "SnapshotAttempt"},
};
// mtimeUsecs counts microseconds: 1700000000000000 stands for 1700000000 seconds. Even the value
// for one hour, 3600000000, exceeds the signed 32-bit limit of 2147483647. The type is a bare
// number without an allowed list.
constexpr Member kFileStatInfoMembers[] = {
    {.key = "mtimeUsecs", .type = TypeWord::kInt64},
    {.key = "size", .type = TypeWord::kInt64},
    {.key = "type", .type = TypeWord::kInt32},
};
// VMBrowsingCookie is registered as a stub without members, so only the error and the stat
// information have described contents here.
constexpr Member kFileStatResultMembers[] = {
    {.key = "browsingCookie", .type = TypeWord::kModel, .model = "VMBrowsingCookie"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "fstatInfo", .type = TypeWord::kModel, .model = "FileStatInfo"},
};
// Size and modification time belong to the version and are given once, next to the list of
// snapshots.
constexpr Member kFileVersionMembers[] = {
    {.key = "modifiedTimeUsecs", .type = TypeWord::kInt64},
    {.key = "sizeBytes", .type = TypeWord::kInt64},
    {.key = "snapshots", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotAttempt"},
};
// The error belongs to this one file, under the key fileError and not error. VolumeInfo is another
// model that is registered only as a stub.
constexpr Member kGetCrackedFileRestoreInfoResultFileInfoMembers[] = {
    {.key = "fileError", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "filename"},
    {.key = "isDirectory", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "volumeInfo", .type = TypeWord::kModel, .model = "VolumeInfo"},
};
// The versions member names its model by string, which is why that model's table can come after
// this one. Renaming it means changing this string and its row in the table at the end.
constexpr Member kGetCrackedFileVersionsResultMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "fromObjectSnapshots", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "instanceIds", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BrevastInstanceID"},
    {.key = "versions", .type = TypeWord::kModel, .shape = Shape::kList, .model = "GetCrackedFileVersionsResultVersionInfo"},
};
// Uses the Replica spelling for its flags and mtimeUsecs for the time, where
// FileSnapshotInformation has Copy and modifiedTimeUsecs. The two are not interchangeable on the
// wire despite similar contents.
constexpr Member kGetCrackedFileVersionsResultVersionInfoMembers[] = {
    {.key = "hasArchivalReplica", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "hasLocalReplica", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "hasRemoteReplica", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "instanceId", .type = TypeWord::kModel, .model = "BrevastInstanceID"},
    {.key = "mtimeUsecs", .type = TypeWord::kInt64},
    {.key = "replicaInfo", .type = TypeWord::kModel, .model = "SnapshotReplicas"},
    {.key = "sizeBytes", .type = TypeWord::kInt64},
};
// Shared by the two version models above, once as a list and once as a single member, so a change
// to these keys affects both.
constexpr Member kBrevastInstanceIDMembers[] = {
    {.key = "attemptNum", .type = TypeWord::kInt64},
    {.key = "jobInstanceId", .type = TypeWord::kInt64},
    {.key = "jobStartTimeUsecs", .type = TypeWord::kInt64},
};
// The entity is held as a whole message, while the job identifier is a model. That model is
// UniversalIDProto, whose last key is objectId, unlike the id used by FileSearchResultJobUID.
constexpr Member kBrevastObjectIDMembers[] = {
    {.key = "entity", .type = TypeWord::kMessage, .message = &kBrevastEntityProtoMessage},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
};

}  // namespace

std::span<const ModelDesc> FileVersionModels() {
  // A table declared above can be looked up by name only once it has a row here. The array is
  // static because the span returned below refers to it and does not copy it.
  static constexpr ModelDesc kModels[] = {
      {.name = "FileSearchResultJobUID", .members = kFileSearchResultJobUIDMembers, .topic = "file_version"},
      {.name = "FileSnapshotInformation", .members = kFileSnapshotInformationMembers, .topic = "file_version"},
      {.name = "FileStatInfo", .members = kFileStatInfoMembers, .topic = "file_version"},
      {.name = "FileStatResult", .members = kFileStatResultMembers, .topic = "file_version"},
      {.name = "FileVersion", .members = kFileVersionMembers, .topic = "file_version"},
      {.name = "GetCrackedFileRestoreInfoResultFileInfo", .members = kGetCrackedFileRestoreInfoResultFileInfoMembers, .topic = "file_version"},
      {.name = "GetCrackedFileVersionsResult", .members = kGetCrackedFileVersionsResultMembers, .topic = "file_version"},
      {.name = "GetCrackedFileVersionsResultVersionInfo", .members = kGetCrackedFileVersionsResultVersionInfoMembers, .topic = "file_version"},
      {.name = "BrevastInstanceID", .members = kBrevastInstanceIDMembers, .topic = "file_version"},
      {.name = "BrevastObjectID", .members = kBrevastObjectIDMembers, .topic = "file_version"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
