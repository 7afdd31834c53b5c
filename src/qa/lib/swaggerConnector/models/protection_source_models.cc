// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view protectionSourceAcropolisProtectionSourceTypePropEnumValues[] = {"kPrismCentral", "kStandaloneCluster", "kCluster", "kHost", "kVirtualMachine", "kNetwork", "kStorageContainer"};
constexpr EnumList protectionSourceAcropolisProtectionSourceTypePropEnum{"protectionSourceAcropolisProtectionSourceTypePropEnum", protectionSourceAcropolisProtectionSourceTypePropEnumValues};
constexpr std::string_view protectionSourceHypervProtectionSourceHostTypePropEnumValues[] = {"kLinux", "kWindows"};
constexpr EnumList protectionSourceHypervProtectionSourceHostTypePropEnum{"protectionSourceHypervProtectionSourceHostTypePropEnum", protectionSourceHypervProtectionSourceHostTypePropEnumValues};
constexpr std::string_view protectionSourceHypervProtectionSourceTypePropEnumValues[] = {"kSCVMMServer", "kStandaloneHost", "kStandaloneCluster", "kHostGroup", "kHost", "kHostCluster", "kVirtualMachine", "kNetwork", "kDatastore"};
constexpr EnumList protectionSourceHypervProtectionSourceTypePropEnum{"protectionSourceHypervProtectionSourceTypePropEnum", protectionSourceHypervProtectionSourceTypePropEnumValues};
constexpr std::string_view protectionSourceNasProtectionSourceProtocolPropEnumValues[] = {"kNfs3", "kCifs1"};
constexpr EnumList protectionSourceNasProtectionSourceProtocolPropEnum{"protectionSourceNasProtectionSourceProtocolPropEnum", protectionSourceNasProtectionSourceProtocolPropEnumValues};
constexpr std::string_view protectionSourceNasProtectionSourceTypePropEnumValues[] = {"kGroup", "kHost"};
constexpr EnumList protectionSourceNasProtectionSourceTypePropEnum{"protectionSourceNasProtectionSourceTypePropEnum", protectionSourceNasProtectionSourceTypePropEnumValues};
constexpr std::string_view protectionSourceNetappProtectionSourceTypePropEnumValues[] = {"kCluster", "kVserver", "kVolume"};
constexpr EnumList protectionSourceNetappProtectionSourceTypePropEnum{"protectionSourceNetappProtectionSourceTypePropEnum", protectionSourceNetappProtectionSourceTypePropEnumValues};
constexpr std::string_view protectionSourcePhysicalProtectionSourceHostTypePropEnumValues[] = {"kLinux", "kWindows"};
constexpr EnumList protectionSourcePhysicalProtectionSourceHostTypePropEnum{"protectionSourcePhysicalProtectionSourceHostTypePropEnum", protectionSourcePhysicalProtectionSourceHostTypePropEnumValues};
constexpr std::string_view protectionSourcePhysicalProtectionSourceTypePropEnumValues[] = {"kHost", "kWindowsCluster"};
constexpr EnumList protectionSourcePhysicalProtectionSourceTypePropEnum{"protectionSourcePhysicalProtectionSourceTypePropEnum", protectionSourcePhysicalProtectionSourceTypePropEnumValues};
constexpr std::string_view protectionSourcePureProtectionSourceTypePropEnumValues[] = {"kStorageArray", "kVolume"};
constexpr EnumList protectionSourcePureProtectionSourceTypePropEnum{"protectionSourcePureProtectionSourceTypePropEnum", protectionSourcePureProtectionSourceTypePropEnumValues};
constexpr std::string_view protectionSourceSqlProtectionSourceRecoveryModelPropEnumValues[] = {"kSimpleRecoveryModel", "kFullRecoveryModel", "kBulkLoggedRecoveryModel"};
constexpr EnumList protectionSourceSqlProtectionSourceRecoveryModelPropEnum{"protectionSourceSqlProtectionSourceRecoveryModelPropEnum", protectionSourceSqlProtectionSourceRecoveryModelPropEnumValues};
constexpr std::string_view protectionSourceSqlProtectionSourceTypePropEnumValues[] = {"kInstance", "kDatabase"};
constexpr EnumList protectionSourceSqlProtectionSourceTypePropEnum{"protectionSourceSqlProtectionSourceTypePropEnum", protectionSourceSqlProtectionSourceTypePropEnumValues};
constexpr std::string_view protectionSourceVMWareProtectionSourceConnectionStatePropEnumValues[] = {"kConnected", "kDisconnected", "kInacccessible", "kInvalid", "kOrphaned", "kNotResponding"};
constexpr EnumList protectionSourceVMWareProtectionSourceConnectionStatePropEnum{"protectionSourceVMWareProtectionSourceConnectionStatePropEnum", protectionSourceVMWareProtectionSourceConnectionStatePropEnumValues};
constexpr std::string_view protectionSourceVMWareProtectionSourceFolderTypePropEnumValues[] = {"kVMFolder", "kHostFolder", "kDatastoreFolder", "kNetworkFolder", "kRootFolder"};
constexpr EnumList protectionSourceVMWareProtectionSourceFolderTypePropEnum{"protectionSourceVMWareProtectionSourceFolderTypePropEnum", protectionSourceVMWareProtectionSourceFolderTypePropEnumValues};
constexpr std::string_view protectionSourceVMWareProtectionSourceHostTypePropEnumValues[] = {"kLinux", "kWindows"};
constexpr EnumList protectionSourceVMWareProtectionSourceHostTypePropEnum{"protectionSourceVMWareProtectionSourceHostTypePropEnum", protectionSourceVMWareProtectionSourceHostTypePropEnumValues};
constexpr std::string_view protectionSourceVMWareProtectionSourceToolsRunningStatusPropEnumValues[] = {"kUnknown", "kGuestToolsExecutingScripts", "kGuestToolsNotRunning", "kGuestToolsRunning"};
constexpr EnumList protectionSourceVMWareProtectionSourceToolsRunningStatusPropEnum{"protectionSourceVMWareProtectionSourceToolsRunningStatusPropEnum", protectionSourceVMWareProtectionSourceToolsRunningStatusPropEnumValues};
constexpr std::string_view protectionSourceViewProtectionSourceTypePropEnumValues[] = {"kViewPool", "kView"};
constexpr EnumList protectionSourceViewProtectionSourceTypePropEnum{"protectionSourceViewProtectionSourceTypePropEnum", protectionSourceViewProtectionSourceTypePropEnumValues};

constexpr Member kProtectionSourceMembers[] = {
    {.key = "acropolisProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourceAcropolisProtectionSource"},
    {.key = "environment", .allowed = &kEnvironmentList, .error_name = "environment"},
    {.key = "hypervProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourceHypervProtectionSource"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "nasProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourceNasProtectionSource"},
    {.key = "netappProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourceNetappProtectionSource"},
    {.key = "parentId", .type = TypeWord::kInt64},
    {.key = "physicalProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourcePhysicalProtectionSource"},
    {.key = "pureProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourcePureProtectionSource"},
    {.key = "sqlProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourceSqlProtectionSource"},
    {.key = "viewProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourceViewProtectionSource"},
    {.key = "vmWareProtectionSource", .type = TypeWord::kModel, .model = "ProtectionSourceVMWareProtectionSource"},
};
constexpr Member kProtectionSourceAcropolisProtectionSourceMembers[] = {
    {.key = "clusterUuid"},
    {.key = "description"},
    {.key = "mountPath", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "name"},
    {.key = "type", .allowed = &protectionSourceAcropolisProtectionSourceTypePropEnum, .error_name = "acropolisProtectionSource.type"},
    {.key = "uuid"},
};
constexpr Member kProtectionSourceHypervProtectionSourceMembers[] = {
    {.key = "agentInfo", .type = TypeWord::kModel, .model = "AgentInformation"},
    {.key = "clusterName"},
    {.key = "datastoreInfo", .type = TypeWord::kModel, .model = "HypervDatastore"},
    {.key = "description"},
    {.key = "hostType", .allowed = &protectionSourceHypervProtectionSourceHostTypePropEnum, .error_name = "hypervProtectionSource.hostType"},
    {.key = "hypervUuid"},
    {.key = "name"},
    {.key = "type", .allowed = &protectionSourceHypervProtectionSourceTypePropEnum, .error_name = "hypervProtectionSource.type"},
    {.key = "uuid"},
    {.key = "vmInfo", .type = TypeWord::kModel, .model = "HypervVirtualMachine"},
};
constexpr Member kProtectionSourceNasProtectionSourceMembers[] = {
    {.key = "description"},
    {.key = "mountPath"},
    {.key = "name"},
    {.key = "protocol", .allowed = &protectionSourceNasProtectionSourceProtocolPropEnum, .error_name = "nasProtectionSource.protocol"},
    {.key = "type", .allowed = &protectionSourceNasProtectionSourceTypePropEnum, .error_name = "nasProtectionSource.type"},
};
constexpr Member kProtectionSourceNetappProtectionSourceMembers[] = {
    {.key = "clusterInfo", .type = TypeWord::kModel, .model = "NetappClusterInfo"},
    {.key = "isTopLevel", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "name"},
    {.key = "type", .allowed = &protectionSourceNetappProtectionSourceTypePropEnum, .error_name = "netappProtectionSource.type"},
    {.key = "uuid"},
    {.key = "volumeInfo", .type = TypeWord::kModel, .model = "NetappVolumeInfo"},
    {.key = "vserverInfo", .type = TypeWord::kModel, .model = "NetappVserverInfo"},
};
constexpr Member kProtectionSourcePhysicalProtectionSourceMembers[] = {
    {.key = "agents", .type = TypeWord::kModel, .shape = Shape::kList, .model = "AgentInformation"},
    {.key = "hostType", .allowed = &protectionSourcePhysicalProtectionSourceHostTypePropEnum, .error_name = "physicalProtectionSource.hostType"},
    {.key = "id", .type = TypeWord::kModel, .model = "ProtectionSourcePhysicalProtectionSourceID"},
    {.key = "name"},
    {.key = "type", .allowed = &protectionSourcePhysicalProtectionSourceTypePropEnum, .error_name = "physicalProtectionSource.type"},
    {.key = "volumes", .type = TypeWord::kModel, .shape = Shape::kList, .model = "PhysicalVolume"},
};
constexpr Member kProtectionSourcePhysicalProtectionSourceIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};
constexpr Member kProtectionSourcePureProtectionSourceMembers[] = {
    {.key = "name"},
    {.key = "storageArray", .type = TypeWord::kModel, .model = "PureStorageArray"},
    {.key = "type", .allowed = &protectionSourcePureProtectionSourceTypePropEnum, .error_name = "pureProtectionSource.type"},
    {.key = "volume", .type = TypeWord::kModel, .model = "PureVolume"},
};
constexpr Member kProtectionSourceSqlProtectionSourceMembers[] = {
    {.key = "databaseName"},
    {.key = "id", .type = TypeWord::kModel, .model = "SqlSourceID"},
    {.key = "name"},
    {.key = "ownerId", .type = TypeWord::kInt64},
    {.key = "recoveryModel", .allowed = &protectionSourceSqlProtectionSourceRecoveryModelPropEnum, .error_name = "sqlProtectionSource.recoveryModel"},
    {.key = "type", .allowed = &protectionSourceSqlProtectionSourceTypePropEnum, .error_name = "sqlProtectionSource.type"},
};
constexpr Member kProtectionSourceVMWareProtectionSourceMembers[] = {
    {.key = "connectionState", .allowed = &protectionSourceVMWareProtectionSourceConnectionStatePropEnum, .error_name = "vmWareProtectionSource.connectionState"},
    {.key = "folderType", .allowed = &protectionSourceVMWareProtectionSourceFolderTypePropEnum, .error_name = "vmWareProtectionSource.folderType"},
    {.key = "hostType", .allowed = &protectionSourceVMWareProtectionSourceHostTypePropEnum, .error_name = "vmWareProtectionSource.hostType"},
    {.key = "id", .type = TypeWord::kModel, .model = "VmwareObjectID"},
    {.key = "name"},
    {.key = "tagAttributes", .type = TypeWord::kModel, .shape = Shape::kList, .model = "TagAttribute"},
    {.key = "toolsRunningStatus", .allowed = &protectionSourceVMWareProtectionSourceToolsRunningStatusPropEnum, .error_name = "vmWareProtectionSource.toolsRunningStatus"},
    {.key = "type", .allowed = &kVmwareObjectTypeList, .error_name = "vmWareProtectionSource.type"},
};
constexpr Member kProtectionSourceViewProtectionSourceMembers[] = {
    {.key = "id", .type = TypeWord::kModel, .model = "ProtectionSourceViewProtectionSourceID"},
    {.key = "name"},
    {.key = "type", .allowed = &protectionSourceViewProtectionSourceTypePropEnum, .error_name = "viewProtectionSource.type"},
};
constexpr Member kProtectionSourceViewProtectionSourceIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> ProtectionSourceModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "ProtectionSource", .members = kProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourceAcropolisProtectionSource", .members = kProtectionSourceAcropolisProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourceHypervProtectionSource", .members = kProtectionSourceHypervProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourceNasProtectionSource", .members = kProtectionSourceNasProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourceNetappProtectionSource", .members = kProtectionSourceNetappProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourcePhysicalProtectionSource", .members = kProtectionSourcePhysicalProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourcePhysicalProtectionSourceID", .members = kProtectionSourcePhysicalProtectionSourceIDMembers, .topic = "protection_source"},
      {.name = "ProtectionSourcePureProtectionSource", .members = kProtectionSourcePureProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourceSqlProtectionSource", .members = kProtectionSourceSqlProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourceVMWareProtectionSource", .members = kProtectionSourceVMWareProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourceViewProtectionSource", .members = kProtectionSourceViewProtectionSourceMembers, .topic = "protection_source"},
      {.name = "ProtectionSourceViewProtectionSourceID", .members = kProtectionSourceViewProtectionSourceIDMembers, .topic = "protection_source"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
