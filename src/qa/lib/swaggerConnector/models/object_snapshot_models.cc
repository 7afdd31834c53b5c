// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// A result page is a count plus a list of ObjectSnapshotInfo, linked by name to the table further
// down. totalCount is a separate number, and nothing in the table requires it to equal the length
// of the list.
constexpr Member kObjectSearchResultsMembers[] = {
    {.key = "objectSnapshotInfo", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ObjectSnapshotInfo"},
    {.key = "totalCount", .type = TypeWord::kInt64},
};
// Key text is data, so odd spellings such as dEPRECATEDSnapshotType must stay exactly as they are.
// Units differ between tables, going by the suffixes: lastVerificationTimeSecs is in seconds,
// while snapshotTimestampUsecs in the version table is in microseconds, so 1500000000 in the first
// corresponds to 1500000000000000 in the second. registeredSourceHash is kUint64 because a hash
// may use the top bit: 9223372036854775808 fits there but is one more than kInt64 can hold.
// attributeMap is a list of pair models, so the table itself does not rule out repeated keys.
constexpr Member kObjectSnapshotDocumentMembers[] = {
    {.key = "attributeMap", .type = TypeWord::kModel, .shape = Shape::kList, .model = "AddSnapshotArgKeyValuePair"},
    {.key = "backupType", .type = TypeWord::kInt32},
    {.key = "clusterPartitionId", .type = TypeWord::kInt64},
    {.key = "dEPRECATEDSnapshotType", .type = TypeWord::kInt32},
    {.key = "deprecatedSnapshotDir"},
    {.key = "elasticsearchDocType"},
    {.key = "elasticsearchIndexName"},
    {.key = "jobName"},
    {.key = "lastVerificationTimeSecs", .type = TypeWord::kInt64},
    {.key = "objectAliases", .shape = Shape::kList},
    {.key = "objectId", .type = TypeWord::kModel, .model = "BrevastObjectID"},
    {.key = "objectName"},
    {.key = "osType"},
    {.key = "preferredReadNodeId", .type = TypeWord::kInt64},
    {.key = "registeredSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "registeredSourceHash", .type = TypeWord::kUint64},
    {.key = "versions", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ObjectSnapshotDocumentVersionInfo"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName"},
    {.key = "volumeVersionVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ObjectSnapshotDocumentVolumeMapVersion"},
};
// One element of the versions list in ObjectSnapshotDocument. The kInt32 rows indexingStatus,
// scheduledBackupType and snapshotType have no .allowed list, so the table accepts any code and
// does not say which ones have a meaning. isAppConsistent and isFullBackup are nullable, so code
// reading them has three cases to handle: true, false and null.
constexpr Member kObjectSnapshotDocumentVersionInfoMembers[] = {
    {.key = "deltaSizeBytes", .type = TypeWord::kInt64},
    {.key = "extendedInfo", .type = TypeWord::kModel, .model = "AddSnapshotArgExtendedInformation"},
    {.key = "indexingStatus", .type = TypeWord::kInt32},
    {.key = "instanceId", .type = TypeWord::kModel, .model = "BrevastInstanceID"},
    {.key = "isAppConsistent", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isFullBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "localSnapshotDir"},
    {.key = "logicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "numFilesIndexed", .type = TypeWord::kInt64},
    {.key = "numUndetectedPartitions", .type = TypeWord::kInt32},
    {.key = "physicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "primaryPhysicalSizeBytes", .type = TypeWord::kInt64},
    {.key = "replicaInfo", .type = TypeWord::kModel, .model = "SnapshotReplicas"},
    {.key = "scheduledBackupType", .type = TypeWord::kInt32},
    {.key = "snapshotTimestampUsecs", .type = TypeWord::kInt64},
    {.key = "snapshotType", .type = TypeWord::kInt32},
    {.key = "timeTakenInIndexingUsecs", .type = TypeWord::kInt64},
    {.key = "viewName"},
};
// Relates several instances to one volume map: instanceIdVec is a list of BrevastInstanceID, while
// volumeMap is a single model. The version table uses the same BrevastInstanceID for its single
// instanceId, so a change to that model reaches both.
constexpr Member kObjectSnapshotDocumentVolumeMapVersionMembers[] = {
    {.key = "instanceIdVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "BrevastInstanceID"},
    {.key = "volumeMap", .type = TypeWord::kModel, .model = "VolumeNameMap"},
};
// Shares key names with ObjectSnapshotDocument but not their models: registeredSource is a
// ProtectionSource here and an EntityProto there, and versions holds SnapshotVersion instead of
// ObjectSnapshotDocumentVersionInfo. Rows can't be copied between the two on the key alone.
// viewPoolId stands before viewName, which is not alphabetical, so a binary search by key over
// these rows would be wrong.
constexpr Member kObjectSnapshotInfoMembers[] = {
    {.key = "clusterPartitionId", .type = TypeWord::kInt64},
    {.key = "jobId", .type = TypeWord::kInt64},
    {.key = "jobName"},
    {.key = "jobUid", .type = TypeWord::kModel, .model = "ObjectSnapshotInfoJobUID"},
    {.key = "objectName"},
    {.key = "osType"},
    {.key = "registeredSource", .type = TypeWord::kModel, .model = "ProtectionSource"},
    {.key = "snapshottedSource", .type = TypeWord::kModel, .model = "ProtectionSource"},
    {.key = "versions", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SnapshotVersion"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName"},
};
// The identifier is made of three numbers, so two jobs with id 7 on clusters 1 and 2 are different
// jobs. The plain jobId in ObjectSnapshotInfo has no cluster part and can't tell them apart. None
// of the three rows is marked required.
constexpr Member kObjectSnapshotInfoJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
// Pairs a numeric type with a text msg. The table does not tie the two together, so it can't
// detect a message that disagrees with its code.
constexpr Member kObjectSnapshotTypeMembers[] = {
    {.key = "msg"},
    {.key = "type", .type = TypeWord::kInt32},
};
// Shard count is kInt32 while both ids are kInt64; narrowing the ids to match would cut off any
// value above 2147483647.
constexpr Member kOutputSpecMembers[] = {
    {.key = "numReduceShards", .type = TypeWord::kInt32},
    {.key = "outputDir"},
    {.key = "partitionId", .type = TypeWord::kInt64},
    {.key = "reduceOutputPrefix"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName"},
};
// These are the only kRequired rows in this file. An overwrite needs both ends named, and leaving
// out either view makes the message incomplete. The table does not say that the two names must
// differ.
constexpr Member kOverwriteViewParamMembers[] = {
    {.key = "sourceViewName", .presence = Presence::kRequired},
    {.key = "targetViewName", .presence = Presence::kRequired},
};
// Describes the job as a whole, with its per-object work held in restoreTaskVec, a list of the
// RestoreTask model defined next. Job-level status and type are bare kInt32 codes without an
// .allowed list. cancellationRequested is separate from status, so a job can be described as
// having a pending request whatever its status code is.
constexpr Member kPerformRestoreJobStateProtoMembers[] = {
    {.key = "admittedTimeUsecs", .type = TypeWord::kInt64},
    {.key = "cancellationRequested", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "continueRestoreOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "endTimeUsecs", .type = TypeWord::kInt64},
    {.key = "error", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "name"},
    {.key = "parentSourceConnectionParams", .type = TypeWord::kModel, .model = "ConnectorParams"},
    {.key = "progressMonitorTaskPath"},
    {.key = "restoreAcropolisVmsParams", .type = TypeWord::kModel, .model = "RestoreAcropolisVmsParams"},
    {.key = "restoreJobId", .type = TypeWord::kInt64},
    {.key = "restoreParentSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreTaskVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "PerformRestoreJobStateProtoRestoreTask"},
    {.key = "restoredToDifferentSource", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "startTimeUsecs", .type = TypeWord::kInt64},
    {.key = "status", .type = TypeWord::kInt32},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "user"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
};
// Each element ties one RestoreObject to a taskId and its own progress path. The path here is per
// object; progressMonitorTaskPath in the job table is a separate field for the whole job.
constexpr Member kPerformRestoreJobStateProtoRestoreTaskMembers[] = {
    {.key = "object", .type = TypeWord::kModel, .model = "RestoreObject"},
    {.key = "objectProgressMonitorTaskPath"},
    {.key = "taskId", .type = TypeWord::kInt64},
};
// Gathers state for many kinds of restore in one flat model. The environment-specific rows, such
// as restoreVmwareVmParams, restoreKvmVmsParams and restoreHypervVmParams, are all declared side
// by side, and no row says that only one may be set. Five rows share the EntityProto model, so
// only the key tells a datastore from a folder or a resource pool. parentRestoreJobId and
// relatedRestoreTaskId are plain numbers, not links to the other models. Keys ending in
// _DEPRECATED are literal text, and dropping the suffix would describe a different field.
constexpr Member kPerformRestoreTaskStateProtoMembers[] = {
    {.key = "base", .type = TypeWord::kModel, .model = "RestoreTaskStateBaseProto"},
    {.key = "canTeardown", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "continueRestoreOnError", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "createView", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "datastoreEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "deployVmsToCloudTaskState", .type = TypeWord::kModel, .model = "DeployVmsToCloudTaskStateProto"},
    {.key = "folderEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "fullViewName"},
    {.key = "mountVolumesTaskState", .type = TypeWord::kModel, .model = "MountVolumesTaskStateProto"},
    {.key = "objectName_DEPRECATED"},
    {.key = "objects", .type = TypeWord::kModel, .shape = Shape::kList, .model = "RestoreObject"},
    {.key = "objectsProgressMonitorTaskPaths", .shape = Shape::kList},
    {.key = "parentRestoreJobId", .type = TypeWord::kInt64},
    {.key = "pathPrefix_DEPRECATED"},
    {.key = "powerStateConfig", .type = TypeWord::kModel, .model = "PowerStateConfigProto"},
    {.key = "progressMonitorTaskPath"},
    {.key = "relatedRestoreTaskId", .type = TypeWord::kInt64},
    {.key = "renameRestoredObjectParam", .type = TypeWord::kModel, .model = "RenameObjectParamProto"},
    {.key = "resourcePoolEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreAcropolisVmsParams", .type = TypeWord::kModel, .model = "RestoreAcropolisVmsParams"},
    {.key = "restoreAppTaskState", .type = TypeWord::kModel, .model = "RestoreAppTaskStateProto"},
    {.key = "restoreFilesTaskState", .type = TypeWord::kModel, .model = "RestoreFilesTaskStateProto"},
    {.key = "restoreHypervVmParams", .type = TypeWord::kModel, .model = "RestoreHyperVVMParams"},
    {.key = "restoreInfo", .type = TypeWord::kModel, .model = "RestoreInfoProto"},
    {.key = "restoreKvmVmsParams", .type = TypeWord::kModel, .model = "RestoreKVMVmsParams"},
    {.key = "restoreParentSource", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreTaskPurged", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "restoreViewDatastoreEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "restoreVmwareVmParams", .type = TypeWord::kModel, .model = "RestoreVmwareVMParams"},
    {.key = "restoredObjectsNetworkConfig", .type = TypeWord::kModel, .model = "RestoredObjectNetworkConfigProto"},
    {.key = "restoredToDifferentSource", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "retrieveArchiveProgressMonitorTaskPath"},
    {.key = "retrieveArchiveTask", .type = TypeWord::kModel, .model = "RetrieveArchiveTaskStateProto"},
    {.key = "retrieveArchiveTaskUid", .type = TypeWord::kModel, .model = "UniversalIDProto"},
    {.key = "retrieveArchiveViewName"},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewName_DEPRECATED"},
    {.key = "viewParams", .type = TypeWord::kModel, .model = "ViewParams"},
    {.key = "volumeInfoVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VolumeInfo"},
};
// With powerOn nullable, a null value stays distinct from false, so "not stated" need not be read
// as "leave it off".
constexpr Member kPowerStateConfigProtoMembers[] = {
    {.key = "powerOn", .type = TypeWord::kBool, .presence = Presence::kNullable},
};

}  // namespace

// Entries join a model name to its member table and a topic. The name is what .model strings
// elsewhere refer to, so renaming an entry means changing those strings too, for example
// "ObjectSnapshotInfoJobUID" in the jobUid row. The compiler does not check this.
std::span<const ModelDesc> ObjectSnapshotModels() {
  // Must stay static, because the span returned below refers to this storage after the call ends.
  // Each call returns a view of the same array, so entry addresses stay valid for the life of the
  // program.
  static constexpr ModelDesc kModels[] = {
      {.name = "ObjectSearchResults", .members = kObjectSearchResultsMembers, .topic = "object_snapshot"},
      {.name = "ObjectSnapshotDocument", .members = kObjectSnapshotDocumentMembers, .topic = "object_snapshot"},
      {.name = "ObjectSnapshotDocumentVersionInfo", .members = kObjectSnapshotDocumentVersionInfoMembers, .topic = "object_snapshot"},
      {.name = "ObjectSnapshotDocumentVolumeMapVersion", .members = kObjectSnapshotDocumentVolumeMapVersionMembers, .topic = "object_snapshot"},
      {.name = "ObjectSnapshotInfo", .members = kObjectSnapshotInfoMembers, .topic = "object_snapshot"},
      {.name = "ObjectSnapshotInfoJobUID", .members = kObjectSnapshotInfoJobUIDMembers, .topic = "object_snapshot"},
      {.name = "ObjectSnapshotType", .members = kObjectSnapshotTypeMembers, .topic = "object_snapshot"},
      {.name = "OutputSpec", .members = kOutputSpecMembers, .topic = "object_snapshot"},
      {.name = "OverwriteViewParam", .members = kOverwriteViewParamMembers, .topic = "object_snapshot"},
      {.name = "PerformRestoreJobStateProto", .members = kPerformRestoreJobStateProtoMembers, .topic = "object_snapshot"},
      {.name = "PerformRestoreJobStateProtoRestoreTask", .members = kPerformRestoreJobStateProtoRestoreTaskMembers, .topic = "object_snapshot"},
      {.name = "PerformRestoreTaskStateProto", .members = kPerformRestoreTaskStateProtoMembers, .topic = "object_snapshot"},
      {.name = "PowerStateConfigProto", .members = kPowerStateConfigProtoMembers, .topic = "object_snapshot"},
  };
  // The span's length, 13 here, follows from the array bound, so a new entry is picked up without
  // another edit.
  return kModels;
}

}  // namespace velantra::qa::swagger::models
