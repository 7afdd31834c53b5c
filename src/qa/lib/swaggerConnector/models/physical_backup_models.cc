// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {


// Close in wording to incrementalSnapshotUponRestart in PhysicalEnvJobParameters, but a separate
// key in a separate model; setting one does not set the other.
constexpr Member kPhysicalBackupEnvParamsMembers[] = {
    {.key = "enableIncrementalBackupAfterRestart", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// The device key map is a list of entry models, not an object keyed by GUID. Two volumes become
// two elements, such as {key: "a", value: 1} and {key: "b", value: 2}, and nothing here forbids
// repeating a key.
constexpr Member kPhysicalBackupParamsMembers[] = {
    {.key = "diskAreaAlignEndOffsetEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "diskAreaAlignmentForIncBackupEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "includeSystemBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "volumeGuidDeviceKeyMap", .type = TypeWord::kModel, .shape = Shape::kList, .model = "PhysicalBackupParamsVolumeGUIDDeviceKeyMapEntry"},
};
constexpr Member kPhysicalBackupParamsVolumeGUIDDeviceKeyMapEntryMembers[] = {
    {.key = "key"},
    {.key = "value", .type = TypeWord::kInt64},
};
// File and snapshot settings are two separate nested models, and the table allows both, one or
// neither to be present. The system backup switch is enableSystemBackup here but
// includeSystemBackup in PhysicalBackupParams.
constexpr Member kPhysicalBackupSourceParamsMembers[] = {
    {.key = "enableSystemBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "fileBackupParams", .type = TypeWord::kModel, .model = "PhysicalFileBackupParams"},
    {.key = "snapshotParams", .type = TypeWord::kModel, .model = "PhysicalSnapshotParams"},
    {.key = "sourceAppParams", .type = TypeWord::kModel, .model = "SourceAppParams"},
    {.key = "volumeGuidVec", .shape = Shape::kList},
};
constexpr Member kPhysicalEnvJobParametersMembers[] = {
    {.key = "incrementalSnapshotUponRestart", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// Wraps a list of path entries, so each included path brings its own excludes and nested volume
// setting.
constexpr Member kPhysicalFileBackupParamsMembers[] = {
    {.key = "backupPathInfoVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "PhysicalFileBackupParamsBackupPathInfo"},
};
// One includePath goes with many excludePaths: the first is a single value and the second a list,
// so including two roots takes two entries.
constexpr Member kPhysicalFileBackupParamsBackupPathInfoMembers[] = {
    {.key = "excludePaths", .shape = Shape::kList},
    {.key = "includePath"},
    {.key = "skipNestedVolumes", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// The two keys ending in Disabled are inverted: true turns the step off. As they are also
// nullable, null must not be mistaken for true.
constexpr Member kPhysicalSnapshotParamsMembers[] = {
    {.key = "fetchSnapshotMetadataDisabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "notifyBackupCompleteDisabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "vssCopyOnlyBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "vssExcludedWriters", .shape = Shape::kList},
};
// volumeGuid is singular but is a list, like volumeGuidVec in PhysicalBackupSourceParams.
constexpr Member kPhysicalSpecialParametersMembers[] = {
    {.key = "applicationParameters", .type = TypeWord::kModel, .model = "ApplicationParameters"},
    {.key = "enableSystemBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "filePaths", .type = TypeWord::kModel, .shape = Shape::kList, .model = "FilePathParameters"},
    {.key = "volumeGuid", .shape = Shape::kList},
    {.key = "windowsParameters", .type = TypeWord::kModel, .model = "WindowsHostSnapshotParameters"},
};
// Both sizes are kUint64, unlike the kInt64 byte counts in the snapshot and NAS tables, so code
// that handles them together must convert between signed and unsigned.
constexpr Member kPhysicalVolumeMembers[] = {
    {.key = "devicePath"},
    {.key = "guid"},
    {.key = "isExtendedAttributesSupported", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "isProtected", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "label"},
    {.key = "logicalSizeBytes", .type = TypeWord::kUint64},
    {.key = "mountPoints", .shape = Shape::kList},
    {.key = "networkPath"},
    {.key = "usedSizeBytes", .type = TypeWord::kUint64},
};

}  // namespace

// Publishes the tables above, which have internal linkage and can't be named from other source
// files.
std::span<const ModelDesc> PhysicalBackupModels() {
  // static keeps the array alive after the return; a plain local would leave the span dangling.
  static constexpr ModelDesc kModels[] = {
      {.name = "PhysicalBackupEnvParams", .members = kPhysicalBackupEnvParamsMembers, .topic = "physical_backup"},
      {.name = "PhysicalBackupParams", .members = kPhysicalBackupParamsMembers, .topic = "physical_backup"},
      {.name = "PhysicalBackupParamsVolumeGUIDDeviceKeyMapEntry", .members = kPhysicalBackupParamsVolumeGUIDDeviceKeyMapEntryMembers, .topic = "physical_backup"},
      {.name = "PhysicalBackupSourceParams", .members = kPhysicalBackupSourceParamsMembers, .topic = "physical_backup"},
      {.name = "PhysicalEnvJobParameters", .members = kPhysicalEnvJobParametersMembers, .topic = "physical_backup"},
      {.name = "PhysicalFileBackupParams", .members = kPhysicalFileBackupParamsMembers, .topic = "physical_backup"},
      {.name = "PhysicalFileBackupParamsBackupPathInfo", .members = kPhysicalFileBackupParamsBackupPathInfoMembers, .topic = "physical_backup"},
      {.name = "PhysicalSnapshotParams", .members = kPhysicalSnapshotParamsMembers, .topic = "physical_backup"},
      {.name = "PhysicalSpecialParameters", .members = kPhysicalSpecialParametersMembers, .topic = "physical_backup"},
      {.name = "PhysicalVolume", .members = kPhysicalVolumeMembers, .topic = "physical_backup"},
  };
  // Yields a read-only view of 10 entries, the length being taken from the array itself.
  return kModels;
}

}  // namespace velantra::qa::swagger::models
