// Remote vault search jobs, their results, and restore tasks from a vault
// with their indexing and snapshot steps. The eight identifier records share
// one layout but stay separate models.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kJobStatusValues[] = {"kJobRunning", "kJobFinished", "kJobFailed", "kJobCanceled", "kJobPaused"};
constexpr EnumList kJobStatusList{"jobStatusEnum", kJobStatusValues};

constexpr Member kRemoteVaultRestoreTaskStatusMembers[] = {
    {.key = "currentIndexingStatus", .type = TypeWord::kModel, .model = "RemoteVaultRestoreTaskStatusCurrentIndexingStatus"},
    {.key = "currentSnapshotStatus", .type = TypeWord::kModel, .model = "RemoteVaultRestoreTaskStatusCurrentSnapshotStatus"},
    {.key = "localProtectionJobUid", .type = TypeWord::kModel, .model = "RemoteVaultRestoreTaskStatusLocalProtectionJobUID"},
    {.key = "parentJobUid", .type = TypeWord::kModel, .model = "RemoteVaultRestoreTaskStatusParentJobUID"},
    {.key = "remoteProtectionJobInformation", .type = TypeWord::kModel, .model = "RemoteProtectionJobInformation"},
    {.key = "searchJobUid", .type = TypeWord::kModel, .model = "RemoteVaultRestoreTaskStatusSearchJobUID"},
};
constexpr Member kRemoteVaultRestoreTaskStatusCurrentIndexingStatusMembers[] = {
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error"},
    {.key = "indexingTaskEndTimeUsecs", .type = TypeWord::kInt64},
    {.key = "indexingTaskStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "indexingTaskStatus", .allowed = &kJobStatusList, .error_name = "currentIndexingStatus.indexingTaskStatus"},
    {.key = "indexingTaskUid", .type = TypeWord::kModel, .model = "RemoteVaultRestoreTaskStatusCurrentIndexingStatusIndexingTaskUID"},
    {.key = "latestExpiryTimeUsecs", .type = TypeWord::kInt64},
    {.key = "progressMonitorTask"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
};
constexpr Member kRemoteVaultRestoreTaskStatusCurrentSnapshotStatusMembers[] = {
    {.key = "archiveTaskUid", .type = TypeWord::kModel, .model = "RemoteVaultRestoreTaskStatusCurrentSnapshotStatusArchiveTaskUID"},
    {.key = "error"},
    {.key = "expiryTimeUsecs", .type = TypeWord::kInt64},
    {.key = "jobRunId", .type = TypeWord::kInt64},
    {.key = "progressMonitorTask"},
    {.key = "snapshotTaskStatus", .allowed = &kJobStatusList, .error_name = "currentSnapshotStatus.snapshotTaskStatus"},
    {.key = "snapshotTaskUid", .type = TypeWord::kModel, .model = "RemoteVaultRestoreTaskStatusCurrentSnapshotStatusSnapshotTaskUID"},
    {.key = "snapshotTimeUsecs", .type = TypeWord::kInt64},
};
constexpr Member kIdentifierMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kRemoteVaultSearchJobInformationMembers[] = {
    {.key = "clusterCount", .type = TypeWord::kInt32},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error"},
    {.key = "jobCount", .type = TypeWord::kInt32},
    {.key = "name"},
    {.key = "searchJobStatus", .allowed = &kJobStatusList},
    {.key = "searchJobUid", .type = TypeWord::kModel, .model = "RemoteVaultSearchJobInformationSearchJobUID"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "vaultId", .type = TypeWord::kInt64},
    {.key = "vaultName"},
};
constexpr Member kRemoteVaultSearchJobResultsMembers[] = {
    {.key = "clusterCount", .type = TypeWord::kInt32},
    {.key = "clusterMatchString"},
    {.key = "cookie"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error"},
    {.key = "jobCount", .type = TypeWord::kInt32},
    {.key = "jobMatchString"},
    {.key = "protectionJobs", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RemoteProtectionJobRunInformation"},
    {.key = "searchJobStatus", .allowed = &kJobStatusList},
    {.key = "searchJobUid", .type = TypeWord::kModel, .model = "RemoteVaultSearchJobResultsSearchJobUID"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "vaultId", .type = TypeWord::kInt64},
    {.key = "vaultName"},
};

}  // namespace

std::span<const ModelDesc> RemoteVaultModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RemoteVaultRestoreTaskStatus", .members = kRemoteVaultRestoreTaskStatusMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultRestoreTaskStatusCurrentIndexingStatus", .members = kRemoteVaultRestoreTaskStatusCurrentIndexingStatusMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultRestoreTaskStatusCurrentSnapshotStatus", .members = kRemoteVaultRestoreTaskStatusCurrentSnapshotStatusMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultRestoreTaskStatusCurrentIndexingStatusIndexingTaskUID", .members = kIdentifierMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultRestoreTaskStatusCurrentSnapshotStatusArchiveTaskUID", .members = kIdentifierMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultRestoreTaskStatusCurrentSnapshotStatusSnapshotTaskUID", .members = kIdentifierMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultRestoreTaskStatusLocalProtectionJobUID", .members = kIdentifierMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultRestoreTaskStatusParentJobUID", .members = kIdentifierMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultRestoreTaskStatusSearchJobUID", .members = kIdentifierMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultSearchJobInformationSearchJobUID", .members = kIdentifierMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultSearchJobResultsSearchJobUID", .members = kIdentifierMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultSearchJobInformation", .members = kRemoteVaultSearchJobInformationMembers, .topic = "remote_vault"},
      {.name = "RemoteVaultSearchJobResults", .members = kRemoteVaultSearchJobResultsMembers, .topic = "remote_vault"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

