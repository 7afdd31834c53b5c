// The protection jobs of a remote cluster with their runs, and a script to
// run on a remote host. The three universal ids share one layout but stay
// separate models.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kRemoteProtectionJobInformationMembers[] = {
    {.key = "clusterName"},
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "jobName"},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "RemoteProtectionJobInformationJobUID"},
};
constexpr Member kRemoteProtectionJobInformationJobUIDSharedMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kRemoteProtectionJobRunInformationMembers[] = {
    {.key = "clusterName"},
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "jobName"},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "RemoteProtectionJobRunInformationJobUID"},
    {.key = "protectionJobRuns", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RemoteProtectionJobRunInstance"},
};
constexpr Member kRemoteProtectionJobRunInstanceMembers[] = {
    {.key = "archiveTaskUid", .type = TypeWord::kModel, .model = "RemoteProtectionJobRunInstanceArchiveTaskUID"},
    {.key = "archiveVersion", .type = TypeWord::kInt32},
    {.key = "expiryTimeUsecs", .type = TypeWord::kInt64},
    {.key = "indexSizeBytes", .type = TypeWord::kInt64},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "metadataComplete", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "snapshotTimeUsecs", .type = TypeWord::kInt64},
};
constexpr Member kRemoteScriptProtoMembers[] = {
    {.key = "remoteHostParams", .type = TypeWord::kModel, .model = "RemoteHostConnectorParams"},
    {.key = "script", .type = TypeWord::kModel, .model = "ScriptPathAndParams"},
};

}  // namespace

std::span<const ModelDesc> RemoteProtectionJobModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RemoteProtectionJobInformation", .members = kRemoteProtectionJobInformationMembers, .topic = "remote_protection_job"},
      {.name = "RemoteProtectionJobInformationJobUID", .members = kRemoteProtectionJobInformationJobUIDSharedMembers, .topic = "remote_protection_job"},
      {.name = "RemoteProtectionJobRunInformationJobUID", .members = kRemoteProtectionJobInformationJobUIDSharedMembers, .topic = "remote_protection_job"},
      {.name = "RemoteProtectionJobRunInstanceArchiveTaskUID", .members = kRemoteProtectionJobInformationJobUIDSharedMembers, .topic = "remote_protection_job"},
      {.name = "RemoteProtectionJobRunInformation", .members = kRemoteProtectionJobRunInformationMembers, .topic = "remote_protection_job"},
      {.name = "RemoteProtectionJobRunInstance", .members = kRemoteProtectionJobRunInstanceMembers, .topic = "remote_protection_job"},
      {.name = "RemoteScriptProto", .members = kRemoteScriptProtoMembers, .topic = "remote_protection_job"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

