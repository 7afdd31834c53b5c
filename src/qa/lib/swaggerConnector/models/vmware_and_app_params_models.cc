// VMware backup, restore and folder records, and source application
// parameters.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// isQuiesced is nullable so that a stated false differs from no answer at all. The list's entries
// follow the next table, which is found by its model name.
constexpr Member kVmwareAddSnapshotArgMembers[] = {
    {.key = "additionalFileInfoVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VmwareAddSnapshotArgAdditionalFileInfo"},
    {.key = "isQuiesced", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// A fileType of 0 is not written out, so a reader of the output cannot tell it from a missing one.
constexpr Member kVmwareAddSnapshotArgAdditionalFileInfoMembers[] = {
    {.key = "errorMsg"},
    {.key = "fileName"},
    {.key = "fileType", .type = TypeWord::kInt32},
};
// VmwareDiskExclusionProto is shared with VmwareBackupSourceParams, so a change to that table
// alters both records.
constexpr Member kVmwareBackupEnvParamsMembers[] = {
    {.key = "allowCrashConsistentSnapshot", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "allowVmsWithPhysicalRdmDisks", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "vmwareDiskExclusionInfo", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VmwareDiskExclusionProto"},
};
// With a single plain number, this record shrinks to {} when the size is 0.
constexpr Member kVmwareBackupParamsMembers[] = {
    {.key = "diskAreaAlignmentSizeKb", .type = TypeWord::kInt32},
};
// vmCredentials uses the Credentials model here, while the member of the same name in
// VmwareSpecialParameters has a table of its own. An edit to one does not reach the other.
constexpr Member kVmwareBackupSourceParamsMembers[] = {
    {.key = "sourceAppParams", .type = TypeWord::kModel, .model = "SourceAppParams"},
    {.key = "vmCredentials", .type = TypeWord::kModel, .model = "Credentials"},
    {.key = "vmwareDiskExclusionInfo", .type = TypeWord::kModel, .shape = Shape::kList, .model = "VmwareDiskExclusionProto"},
};
// Bus and unit numbers are plain integers, so a 0 is left out:
// {"controllerBusNumber":0,"controllerType":"x","unitNumber":1} is written as
// {"controllerType":"x","unitNumber":1}. An entry with nothing set still appears as {} in the
// lists that hold it, and a null entry stays null.
constexpr Member kVmwareDiskExclusionProtoMembers[] = {
    {.key = "controllerBusNumber", .type = TypeWord::kInt64},
    {.key = "controllerType"},
    {.key = "unitNumber", .type = TypeWord::kInt64},
};
// An empty excludedDisks is dropped, so {"excludedDisks":[]} becomes {} and cannot be told from a
// record that never mentioned disks. The two switches do keep an explicit false.
constexpr Member kVmwareEnvJobParametersMembers[] = {
    {.key = "excludedDisks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DiskUnit"},
    {.key = "fallbackToCrashConsistent", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "skipPhysicalRdmDisks", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// Both lists hold the same FolderResult model and are dropped separately when empty; with both
// empty the record is {}.
constexpr Member kVmwareFoldersResultMembers[] = {
    {.key = "datastoreFolders", .type = TypeWord::kModel, .shape = Shape::kList, .model = "FolderResult"},
    {.key = "vmFolders", .type = TypeWord::kModel, .shape = Shape::kList, .model = "FolderResult"},
};
// The two nullable switches are the members that can carry their zero value. From
// {"poweredOn":false,"datastoreId":0,"prefix":""} only {"poweredOn":false} is left, so an id of 0
// or a blank prefix amounts to not setting it.
constexpr Member kVmwareRestoreParametersMembers[] = {
    {.key = "datastoreId", .type = TypeWord::kInt64},
    {.key = "disableNetwork", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "networkId", .type = TypeWord::kInt64},
    {.key = "poweredOn", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "prefix"},
    {.key = "resourcePoolId", .type = TypeWord::kInt64},
    {.key = "suffix"},
};
// A nested record that is present but empty is kept, unlike an empty list: vmCredentials given as
// {} is written as {}. Keys come out in alphabetical order, which is also the order of this table,
// whatever order they arrived in.
constexpr Member kVmwareSpecialParametersMembers[] = {
    {.key = "applicationParameters", .type = TypeWord::kModel, .model = "ApplicationParameters"},
    {.key = "excludedDisks", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DiskUnit"},
    {.key = "vmCredentials", .type = TypeWord::kModel, .model = "VmwareSpecialParametersVMCredentials"},
};
// password carries the kSecret flag and username does not. The flag does not change the rule for
// blanks: an empty password is dropped like other empty text, so {"password":"","username":"u"}
// becomes {"username":"u"}.
constexpr Member kVmwareSpecialParametersVMCredentialsMembers[] = {
    {.key = "password", .flags = kSecret},
    {.key = "username"},
};
// Used by the sourceAppParams member of VmwareBackupSourceParams, which finds it by the name given
// in kModels.
constexpr Member kSourceAppParamsMembers[] = {
    {.key = "msExchangeParams", .type = TypeWord::kModel, .model = "MSExchangeParams"},
};

}  // namespace

// The topic text is repeated in each entry and has to stay the same across them for the models to
// remain one group.
std::span<const ModelDesc> VmwareAndAppParamsModels() {
  // The span returned below refers to this array without copying it, so the array must be static
  // to outlive the call.
  static constexpr ModelDesc kModels[] = {
      {.name = "VmwareAddSnapshotArg", .members = kVmwareAddSnapshotArgMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareAddSnapshotArgAdditionalFileInfo", .members = kVmwareAddSnapshotArgAdditionalFileInfoMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareBackupEnvParams", .members = kVmwareBackupEnvParamsMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareBackupParams", .members = kVmwareBackupParamsMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareBackupSourceParams", .members = kVmwareBackupSourceParamsMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareDiskExclusionProto", .members = kVmwareDiskExclusionProtoMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareEnvJobParameters", .members = kVmwareEnvJobParametersMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareFoldersResult", .members = kVmwareFoldersResultMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareRestoreParameters", .members = kVmwareRestoreParametersMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareSpecialParameters", .members = kVmwareSpecialParametersMembers, .topic = "vmware_and_app_params"},
      {.name = "VmwareSpecialParametersVMCredentials", .members = kVmwareSpecialParametersVMCredentialsMembers, .topic = "vmware_and_app_params"},
      {.name = "SourceAppParams", .members = kSourceAppParamsMembers, .topic = "vmware_and_app_params"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

