// The retrieval of archived data into a view: the task state, its transfer
// figures per entity and the file-download description.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kRetrieveArchiveInfoMembers[] = {
    {.key = "avgLogicalTransferRateBps", .type = TypeWord::kInt64},
    {.key = "bytesTransferred", .type = TypeWord::kInt64},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "logicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "logicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "progressMonitorTaskPath"},
    {.key = "retrievedEntityVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RetrieveArchiveInfoRetrievedEntity"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "targetViewName"},
    {.key = "userActionRequiredMsg"},
};
constexpr Member kRetrieveArchiveInfoRetrievedEntityMembers[] = {
    {.key = "bytesTransferred", .type = TypeWord::kInt64},
    {.key = "endTimestampUsecs", .type = TypeWord::kInt64},
    {.key = "entity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "logicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "logicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "progressMonitorTaskPath"},
    {.key = "relativeSnapshotDir"},
    {.key = "startTimestampUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
};
constexpr Member kRetrieveArchiveTaskStateProtoMembers[] = {
    {.key = "archivalTarget", .type = TypeWord::kModel, .model = "ArchivalTarget"},
    {.key = "archiveTaskUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "backupRunStartTimeUsecs", .type = TypeWord::kInt64},
    {.key = "cancellationRequested", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "downloadFilesInfo", .type = TypeWord::kModel, .model = "RetrieveArchiveTaskStateProtoDownloadFilesInfo"},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "entityVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "fullViewName_DEPRECATED"},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "name"},
    {.key = "progressMonitorTaskPath"},
    {.key = "restoreTaskId", .type = TypeWord::kInt64},
    {.key = "retrievalInfo", .type = TypeWord::kModel, .model = "RetrieveArchiveInfo"},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
    {.key = "taskUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "user"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName_DEPRECATED"},
};
constexpr Member kRetrieveArchiveTaskStateProtoDownloadFilesInfoMembers[] = {
    {.key = "filePath"},
    {.key = "brevastInstanceId", .type = TypeWord::kModel, .model = "BrevastInstanceID"},
    {.key = "objectId", .type = TypeWord::kModel, .model = "BrevastObjectID"},
    {.key = "targetDirPath"},
    {.key = "targetViewName"},
};

}  // namespace

std::span<const ModelDesc> ArchiveRetrievalModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RetrieveArchiveInfo", .members = kRetrieveArchiveInfoMembers, .topic = "archive_retrieval"},
      {.name = "RetrieveArchiveInfoRetrievedEntity", .members = kRetrieveArchiveInfoRetrievedEntityMembers, .topic = "archive_retrieval"},
      {.name = "RetrieveArchiveTaskStateProto", .members = kRetrieveArchiveTaskStateProtoMembers, .topic = "archive_retrieval"},
      {.name = "RetrieveArchiveTaskStateProtoDownloadFilesInfo", .members = kRetrieveArchiveTaskStateProtoDownloadFilesInfoMembers, .topic = "archive_retrieval"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

