// Snapshot information of a source, its attempts, replicas and versions.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kSnapshotAttemptMembers[] = {
    {.key = "attemptNumber", .type = TypeWord::kInt64},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "startedTimeUsecs", .type = TypeWord::kInt64},
};
constexpr Member kSnapshotInfoMembers[] = {
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "numAppInstances", .type = TypeWord::kInt32},
    {.key = "relativeSnapshotDirectory"},
    {.key = "rootPath"},
    {.key = "totalBytesReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalBytesToReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalPrimaryPhysicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "viewName"},
};
constexpr Member kSnapshotInfoProtoMembers[] = {
    {.key = "numAppInstances", .type = TypeWord::kInt32},
    {.key = "numAppObjects", .type = TypeWord::kInt32},
    {.key = "relativeSnapshotDir"},
    {.key = "rootPath"},
    {.key = "vendrelTableColumn"},
    {.key = "vendrelTableRow"},
    {.key = "slaveTaskStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "snapshotType", .type = TypeWord::kModel, .model = "ObjectSnapshotType"},
    {.key = "totalBytesReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalBytesToReadFromSource", .type = TypeWord::kInt64},
    {.key = "totalLogicalBackupSizeBytes", .type = TypeWord::kInt64},
    {.key = "totalPrimaryPhysicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "viewName"},
};
constexpr Member kSnapshotReplicasMembers[] = {
    {.key = "replicaVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotReplicasReplica"},
};
constexpr Member kSnapshotReplicasReplicaMembers[] = {
    {.key = "archiveUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "expiryTimeUsecs", .type = TypeWord::kInt64},
    {.key = "target", .type = TypeWord::kModel, .model = "SnapshotTarget"},
};
constexpr Member kSnapshotVersionMembers[] = {
    {.key = "attemptNumber", .type = TypeWord::kInt64},
    {.key = "deltaSizeBytes", .type = TypeWord::kInt64},
    {.key = "isAppConsistent", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isFullBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "localMountPath"},
    {.key = "logicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "physicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "primaryPhysicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "startedTimeUsecs", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> SnapshotInfoModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "SnapshotAttempt", .members = kSnapshotAttemptMembers, .topic = "snapshot_info"},
      {.name = "SnapshotInfo", .members = kSnapshotInfoMembers, .topic = "snapshot_info"},
      {.name = "SnapshotInfoProto", .members = kSnapshotInfoProtoMembers, .topic = "snapshot_info"},
      {.name = "SnapshotReplicas", .members = kSnapshotReplicasMembers, .topic = "snapshot_info"},
      {.name = "SnapshotReplicasReplica", .members = kSnapshotReplicasReplicaMembers, .topic = "snapshot_info"},
      {.name = "SnapshotVersion", .members = kSnapshotVersionMembers, .topic = "snapshot_info"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

