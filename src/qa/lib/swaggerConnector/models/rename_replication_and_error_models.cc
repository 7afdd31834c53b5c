// Rename, replication, S3 key reset, source reconciliation and resource-pool
// records, and the error body of every management operation.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kRenameObjectParamProtoMembers[] = {
    {.key = "prefix"},
    {.key = "suffix"},
};
constexpr Member kRenameViewParamMembers[] = {
    {.key = "newViewName", .presence = Presence::kRequired},
};
constexpr Member kReplicationEncryptionKeyReponseMembers[] = {
    {.key = "encryptionKey", .flags = kSecret},
};
constexpr Member kReplicationInfoBaseMembers[] = {
    {.key = "bytesTransferred", .type = TypeWord::kInt64},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "logicalBytesTransferred", .type = TypeWord::kInt64},
    {.key = "logicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "pctCompleted", .type = TypeWord::kInt32},
    {.key = "remoteClusterName"},
    {.key = "rxClusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "viewName"},
};
constexpr Member kReplicationTargetMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterName"},
};
constexpr Member kRequestErrorMembers[] = {
    {.key = "errorCode"},
    {.key = "message"},
};
constexpr Member kResetS3SecretKeyParametersMembers[] = {
    {.key = "domain"},
    {.key = "username"},
};
constexpr Member kResolvedImportedSourcesMembers[] = {
    {.key = "backupSources", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
    {.key = "parentEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "parentNode", .type = TypeWord::kModel, .model = "ProtectionSourceNode"},
    {.key = "protectionSources", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ProtectionSource"},
    {.key = "resolvedList", .type = TypeWord::kBool, .shape = Shape::kList},
    {.key = "unresolvedCount", .type = TypeWord::kUint32},
};
constexpr Member kResourcePoolResultMembers[] = {
    {.key = "cluster", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "dataCenter", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "resourcePool", .type = TypeWord::kModel, .model = "EntityProto"},
};

}  // namespace

std::span<const ModelDesc> RenameReplicationAndErrorModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RenameObjectParamProto", .members = kRenameObjectParamProtoMembers, .topic = "rename_replication_and_error"},
      {.name = "RenameViewParam", .members = kRenameViewParamMembers, .topic = "rename_replication_and_error"},
      {.name = "ReplicationEncryptionKeyReponse", .members = kReplicationEncryptionKeyReponseMembers, .topic = "rename_replication_and_error"},
      {.name = "ReplicationInfoBase", .members = kReplicationInfoBaseMembers, .topic = "rename_replication_and_error"},
      {.name = "ReplicationTarget", .members = kReplicationTargetMembers, .topic = "rename_replication_and_error"},
      {.name = "RequestError", .members = kRequestErrorMembers, .topic = "rename_replication_and_error"},
      {.name = "ResetS3SecretKeyParameters", .members = kResetS3SecretKeyParametersMembers, .topic = "rename_replication_and_error"},
      {.name = "ResolvedImportedSources", .members = kResolvedImportedSourcesMembers, .topic = "rename_replication_and_error"},
      {.name = "ResourcePoolResult", .members = kResourcePoolResultMembers, .topic = "rename_replication_and_error"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

