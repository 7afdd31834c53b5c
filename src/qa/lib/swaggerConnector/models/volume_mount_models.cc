// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Both members are plain text, so a blank pattern or directory is left out instead of being sent
// as "".
constexpr Member kFilesToDirectoryMappingMembers[] = {
    {.key = "filePattern"},
    {.key = "targetDirectory"},
};
// type is a plain integer: a type of 0 is not written, and the receiver sees the same JSON as when
// it was never set.
constexpr Member kGetRestoreAppTimeRangesArgMembers[] = {
    {.key = "apiVersion", .type = TypeWord::kModel, .model = "APIVersion"},
    {.key = "ownerObjectVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreObject"},
    {.key = "restoreAppObjectVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreAppObject"},
    {.key = "type", .type = TypeWord::kInt32},
};
// Errors can appear at two levels, here for the result and again inside each entry of
// ownerObjectTimeRangeInfoVec. A caller that looks only at the outer error misses the one recorded
// for a single owner object.
constexpr Member kGetRestoreAppTimeRangesResultMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "ownerObjectTimeRangeInfoVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "GetRestoreAppTimeRangesResultTimeRangeInfo"},
};
// The entry's own error and userMessage sit beside its time ranges. An empty timeRangeVec is
// dropped on output, so its absence alone does not show that something failed.
constexpr Member kGetRestoreAppTimeRangesResultTimeRangeInfoMembers[] = {
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "timeRangeVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "TimeRange"},
    {.key = "userMessage"},
};
// The two ids refer to separately named models although their members match, so each can change
// without affecting the other. Start and end times are plain integers, and a time of 0 counts as
// unset on output.
constexpr Member kIndexAndSnapshotsMembers[] = {
    {.key = "archiveTaskUid", .type = TypeWord::kModel, .model = "IndexAndSnapshotsArchiveTaskUID"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "remoteProtectionJobUid", .type = TypeWord::kModel, .model = "IndexAndSnapshotsRemoteProtectionJobUID"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
};
// Has the same three members as the remote protection job table below. A change meant for both has
// to be made twice, because no definition is shared.
constexpr Member kIndexAndSnapshotsArchiveTaskUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kIndexAndSnapshotsRemoteProtectionJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
// The two members differ in kind: appEntity is an EntityHierarchyProto, while rootEntity is an
// EntityProto, the model that also serves as targetEntity in MountVolumesParams.
constexpr Member kListAppEntitiesResultMembers[] = {
    {.key = "appEntity", .type = TypeWord::kModel, .model = "EntityHierarchyProto"},
    {.key = "rootEntity", .type = TypeWord::kModel, .model = "EntityProto"},
};
// Used for the entries of mountVolumeResultVec in MountVolumesInfoProto and of mountVolumeResults
// in MountVolumesState, so a new member here appears in both. mountError has a model of its own
// and is not an ErrorProto.
constexpr Member kMountVolumeResultMembers[] = {
    {.key = "mountError", .type = TypeWord::kModel, .model = "MountVolumeResultMountError"},
    {.key = "mountPoint"},
    {.key = "volumeName"},
};
// An errorCode of 0 and a blank message are both dropped, so {"errorCode":0,"message":""} is
// written as {}. An empty error record is still written, which means that the presence of
// mountError alone does not prove a non-zero code.
constexpr Member kMountVolumeResultMountErrorMembers[] = {
    {.key = "errorCode", .type = TypeWord::kInt64},
    {.key = "message"},
};
// Three members share the ErrorProto model but report on different things, so they have to be read
// separately, along with the mountError inside each volume result. finished is nullable, which
// keeps a stated false apart from no information.
constexpr Member kMountVolumesInfoProtoMembers[] = {
    {.key = "cleanupError", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "finished", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "mountVolumeResultVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "MountVolumeResult"},
    {.key = "restoreDisksTaskInfoProto", .type = TypeWord::kModel, .model = "SetupRestoreDiskTaskInfoProto"},
    {.key = "slaveTaskStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "vmOnlineDisksError", .type = TypeWord::kModel, .model = "ErrorProto"},
};
// Not interchangeable with MountVolumesParams below: this one is flat, with a numeric
// targetSourceId, its own username and password, and volumeNames, while the other nests an entity
// and VMware parameters. password carries kSecret, a mark to preserve when members are moved or
// copied.
constexpr Member kMountVolumesParametersMembers[] = {
    {.key = "bringDisksOnline", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "password", .flags = kSecret},
    {.key = "targetSourceId", .type = TypeWord::kInt64},
    {.key = "username"},
    {.key = "volumeNames", .shape = Shape::kList},
};
// The target is a whole EntityProto here, and the credentials sit one level down in vmwareParams.
// The list key is volumeNameVec, not the volumeNames of MountVolumesParameters; a key under the
// wrong name is ignored on reading.
constexpr Member kMountVolumesParamsMembers[] = {
    {.key = "targetEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "vmwareParams", .type = TypeWord::kModel, .model = "MountVolumesVmwareParams"},
    {.key = "volumeNameVec", .shape = Shape::kList},
};
// Repeats bringDisksOnline, targetSourceId and username from MountVolumesParameters but has no
// password member, so the secret has no place in the reported state.
constexpr Member kMountVolumesStateMembers[] = {
    {.key = "bringDisksOnline", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "mountVolumeResults", .type = TypeWord::kModel, .shape = Shape::kList, .model = "MountVolumeResult"},
    {.key = "otherError", .type = TypeWord::kModel, .model = "MountVolumesStateOtherError"},
    {.key = "targetSourceId", .type = TypeWord::kInt64},
    {.key = "username"},
};
// Matches the members of MountVolumeResultMountError but is a model of its own; a change to one
// error record leaves the other as it was.
constexpr Member kMountVolumesStateOtherErrorMembers[] = {
    {.key = "errorCode", .type = TypeWord::kInt64},
    {.key = "message"},
};
// Joins what was asked for, in mountParams, with what came of it, in mountInfo. Both are nested
// records, so each can be absent, or present and empty, independently of the other.
constexpr Member kMountVolumesTaskStateProtoMembers[] = {
    {.key = "fullNasPath"},
    {.key = "mountInfo", .type = TypeWord::kModel, .model = "MountVolumesInfoProto"},
    {.key = "mountParams", .type = TypeWord::kModel, .model = "MountVolumesParams"},
};
// bringDisksOnline is nullable here as in the flat parameters, so a request can state false and
// have it sent. The login is a nested Credentials record instead of separate username and password
// members.
constexpr Member kMountVolumesVmwareParamsMembers[] = {
    {.key = "bringDisksOnline", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "targetEntityCredentials", .type = TypeWord::kModel, .model = "Credentials"},
};

}  // namespace

// Names must match the .model strings letter for letter, which is easy to get wrong with pairs
// such as MountVolumesParameters and MountVolumesParams; swapping them would attach the wrong
// members.
std::span<const ModelDesc> VolumeMountModels() {
  // Static, since the returned span keeps pointing here after the function has ended.
  static constexpr ModelDesc kModels[] = {
      {.name = "FilesToDirectoryMapping", .members = kFilesToDirectoryMappingMembers, .topic = "volume_mount"},
      {.name = "GetRestoreAppTimeRangesArg", .members = kGetRestoreAppTimeRangesArgMembers, .topic = "volume_mount"},
      {.name = "GetRestoreAppTimeRangesResult", .members = kGetRestoreAppTimeRangesResultMembers, .topic = "volume_mount"},
      {.name = "GetRestoreAppTimeRangesResultTimeRangeInfo", .members = kGetRestoreAppTimeRangesResultTimeRangeInfoMembers, .topic = "volume_mount"},
      {.name = "IndexAndSnapshots", .members = kIndexAndSnapshotsMembers, .topic = "volume_mount"},
      {.name = "IndexAndSnapshotsArchiveTaskUID", .members = kIndexAndSnapshotsArchiveTaskUIDMembers, .topic = "volume_mount"},
      {.name = "IndexAndSnapshotsRemoteProtectionJobUID", .members = kIndexAndSnapshotsRemoteProtectionJobUIDMembers, .topic = "volume_mount"},
      {.name = "ListAppEntitiesResult", .members = kListAppEntitiesResultMembers, .topic = "volume_mount"},
      {.name = "MountVolumeResult", .members = kMountVolumeResultMembers, .topic = "volume_mount"},
      {.name = "MountVolumeResultMountError", .members = kMountVolumeResultMountErrorMembers, .topic = "volume_mount"},
      {.name = "MountVolumesInfoProto", .members = kMountVolumesInfoProtoMembers, .topic = "volume_mount"},
      {.name = "MountVolumesParameters", .members = kMountVolumesParametersMembers, .topic = "volume_mount"},
      {.name = "MountVolumesParams", .members = kMountVolumesParamsMembers, .topic = "volume_mount"},
      {.name = "MountVolumesState", .members = kMountVolumesStateMembers, .topic = "volume_mount"},
      {.name = "MountVolumesStateOtherError", .members = kMountVolumesStateOtherErrorMembers, .topic = "volume_mount"},
      {.name = "MountVolumesTaskStateProto", .members = kMountVolumesTaskStateProtoMembers, .topic = "volume_mount"},
      {.name = "MountVolumesVmwareParams", .members = kMountVolumesVmwareParamsMembers, .topic = "volume_mount"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
