// The protection source description: one table, four sets of model names.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

#include <vector>

namespace velantra::qa::swagger::models {
namespace {

// Describes a protection source as twelve model tables and stamps them out for four families, so
// the member lists are written once while record names, topic and error paths differ. The value
// lists come first; SourceFamily then combines one SourceNames with one SourcePaths into constant
// tables, where a member points at its value list and names the model of its nested record. Nested
// records are linked by model name alone, so for the family's own records both the reference and
// the description take the name from the same N field. Two functions hand the tables out: one the
// top-level family, the other the three inline families joined.
constexpr std::string_view protectionSourceAcropolisProtectionSourceTypePropEnumValues[] = {"kPrismCentral", "kStandaloneCluster", "kCluster", "kHost", "kVirtualMachine", "kNetwork", "kStorageContainer"};
// The member tables take this list by address, which a constant table may do because the list is
// at namespace scope and has static storage. The array gives no size, so a value is added in its
// initializer alone.
constexpr EnumList protectionSourceAcropolisProtectionSourceTypePropEnum{"protectionSourceAcropolisProtectionSourceTypePropEnum", protectionSourceAcropolisProtectionSourceTypePropEnumValues};
// The same two values are listed again for the physical and the VMware hostType, each under an
// EnumList of its own. The lists are independent: a value added here is accepted for the Hyper-V
// record only.
constexpr std::string_view protectionSourceHypervProtectionSourceHostTypePropEnumValues[] = {"kLinux", "kWindows"};
constexpr EnumList protectionSourceHypervProtectionSourceHostTypePropEnum{"protectionSourceHypervProtectionSourceHostTypePropEnum", protectionSourceHypervProtectionSourceHostTypePropEnumValues};
constexpr std::string_view protectionSourceHypervProtectionSourceTypePropEnumValues[] = {"kSCVMMServer", "kStandaloneHost", "kStandaloneCluster", "kHostGroup", "kHost", "kHostCluster", "kVirtualMachine", "kNetwork", "kDatastore"};
constexpr EnumList protectionSourceHypervProtectionSourceTypePropEnum{"protectionSourceHypervProtectionSourceTypePropEnum", protectionSourceHypervProtectionSourceTypePropEnumValues};
constexpr std::string_view protectionSourceNasProtectionSourceProtocolPropEnumValues[] = {"kNfs3", "kCifs1"};
constexpr EnumList protectionSourceNasProtectionSourceProtocolPropEnum{"protectionSourceNasProtectionSourceProtocolPropEnum", protectionSourceNasProtectionSourceProtocolPropEnumValues};
// One value may stand in several lists: kHost is in the Acropolis, Hyper-V, NAS and physical ones.
// What counts is the list the member points at, so kGroup is a valid type for a NAS record and not
// for a NetApp one.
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
// Values are compared exactly as spelled here, including the three c's of kInacccessible: the
// family test expects this spelling to pass and kInaccessible to be reported as an error.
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

// One protection source description, with the names of its twelve records
// and the paths its errors use as parameters: the top-level ProtectionSource
// reports "environment", the descriptions held inline under the key
// protectionSource (by ProtectionSourceNode and the two report elements)
// report "protectionSource.environment".
struct SourceNames {
  // Filled by position in the four name constants, so this order is a contract. All fields are
  // string_views, and two swapped names would still compile but attach a member table to the wrong
  // model name. The seventh string, for example, is the physical identifier and the twelfth the
  // view identifier; a field inserted in the middle shifts all names after it.
  std::string_view top, acropolis, hyperv, nas, netapp, physical, physical_id, pure, sql, vmware, view, view_id;
  // Shared by all twelve models of a family. As the last field it also suffers when a name before
  // it is dropped: an aggregate accepts fewer values than it has fields, so the topic text would
  // land in view_id and topic would stay empty without a compile error.
  std::string_view topic;
};

// One path for each member that has a value list, eighteen in a family. A path is the complete
// error name, not a piece that validation extends with the keys of outer records:
// ProtectionSourceNodeProtectionSource read on its own already reports
// protectionSource.environment, because that prefix is part of the text given here.
struct SourcePaths {
  // Ordered by record and, within a record, by key, so hostType comes before type. The vmware
  // paths precede the view path as in SourceNames, although kTop has view first. A new path has to
  // go in at the same place here and in both path constants.
  std::string_view environment, acropolis_type, hyperv_host_type, hyperv_type, nas_protocol, nas_type, netapp_type,
      physical_host_type, physical_type, pure_type, sql_recovery_model, sql_type, vmware_connection_state,
      vmware_folder_type, vmware_host_type, vmware_tools_running_status, vmware_type, view_type;
};

// N and P are references to constants, so each pair of arguments makes a class with static tables
// of its own, computed at compile time. The arguments must be constexpr objects with static
// storage, because the tables read N.acropolis or P.environment as constants. Families may share
// one P, as the three inline ones do, and still differ through N. No object of this type is made;
// it only groups the tables.
template <const SourceNames& N, const SourcePaths& P>
struct SourceFamily {
  // Nothing ties these members together: environment is checked against its own list, and more
  // than one of the nine variant records may be set. The family test expects environment kVMware
  // beside a NAS record to pass. That test also compares JSON text and picks errors by position,
  // and expects both in the order of this table, with environment ahead of vmWareProtectionSource.
  static constexpr Member kTop[] = {
      {.key = "acropolisProtectionSource", .type = TypeWord::kModel, .model = N.acropolis},
      {.key = "environment", .allowed = &kEnvironmentList, .error_name = P.environment},
      {.key = "hypervProtectionSource", .type = TypeWord::kModel, .model = N.hyperv},
      {.key = "id", .type = TypeWord::kInt64},
      {.key = "name"},
      {.key = "nasProtectionSource", .type = TypeWord::kModel, .model = N.nas},
      {.key = "netappProtectionSource", .type = TypeWord::kModel, .model = N.netapp},
      {.key = "parentId", .type = TypeWord::kInt64},
      {.key = "physicalProtectionSource", .type = TypeWord::kModel, .model = N.physical},
      {.key = "pureProtectionSource", .type = TypeWord::kModel, .model = N.pure},
      {.key = "sqlProtectionSource", .type = TypeWord::kModel, .model = N.sql},
      {.key = "viewProtectionSource", .type = TypeWord::kModel, .model = N.view},
      {.key = "vmWareProtectionSource", .type = TypeWord::kModel, .model = N.vmware},
  };
  // The key mountPath is a nullable bool here but a string in the NAS table. A nullable bool is
  // written whenever it was set, so {"mountPath":false} survives reading and writing, while an
  // empty NAS mountPath is dropped and leaves {}.
  static constexpr Member kAcropolis[] = {
      {.key = "clusterUuid"},
      {.key = "description"},
      {.key = "mountPath", .type = TypeWord::kBool, .presence = Presence::kNullable},
      {.key = "name"},
      {.key = "type", .allowed = &protectionSourceAcropolisProtectionSourceTypePropEnum, .error_name = P.acropolis_type},
      {.key = "uuid"},
  };
  // A model name written as a literal is the same in all four families, unlike the names taken
  // from N. The nested agent, datastore and virtual machine records therefore carry no family
  // prefix, and one description of each serves all families.
  static constexpr Member kHyperv[] = {
      {.key = "agentInfo", .type = TypeWord::kModel, .model = "AgentInformation"},
      {.key = "clusterName"},
      {.key = "datastoreInfo", .type = TypeWord::kModel, .model = "HypervDatastore"},
      {.key = "description"},
      {.key = "hostType", .allowed = &protectionSourceHypervProtectionSourceHostTypePropEnum, .error_name = P.hyperv_host_type},
      {.key = "hypervUuid"},
      {.key = "name"},
      {.key = "type", .allowed = &protectionSourceHypervProtectionSourceTypePropEnum, .error_name = P.hyperv_type},
      {.key = "uuid"},
      {.key = "vmInfo", .type = TypeWord::kModel, .model = "HypervVirtualMachine"},
  };
  // A member without a type takes the default of Member, which the tests read and write as a
  // string. Members with a value list rely on that default too, since the listed values are
  // strings.
  static constexpr Member kNas[] = {
      {.key = "description"},
      {.key = "mountPath"},
      {.key = "name"},
      {.key = "protocol", .allowed = &protectionSourceNasProtectionSourceProtocolPropEnum, .error_name = P.nas_protocol},
      {.key = "type", .allowed = &protectionSourceNasProtectionSourceTypePropEnum, .error_name = P.nas_type},
  };
  // isTopLevel is nullable like the Acropolis mountPath, so that a false that was set is written
  // and not taken for an absent value.
  static constexpr Member kNetapp[] = {
      {.key = "clusterInfo", .type = TypeWord::kModel, .model = "NetappClusterInfo"},
      {.key = "isTopLevel", .type = TypeWord::kBool, .presence = Presence::kNullable},
      {.key = "name"},
      {.key = "type", .allowed = &protectionSourceNetappProtectionSourceTypePropEnum, .error_name = P.netapp_type},
      {.key = "uuid"},
      {.key = "volumeInfo", .type = TypeWord::kModel, .model = "NetappVolumeInfo"},
      {.key = "vserverInfo", .type = TypeWord::kModel, .model = "NetappVserverInfo"},
  };
  // With kList, agents and volumes are arrays of records. The id is a record here, not a number
  // like the id of kTop, and its model name differs by family. It stays set even when its numbers
  // are all zero: {"id":{"clusterId":0,"id":0}} is written back as {"id":{}}, with the zeros
  // dropped and the object kept.
  static constexpr Member kPhysical[] = {
      {.key = "agents", .type = TypeWord::kModel, .shape = Shape::kList, .model = "AgentInformation"},
      {.key = "hostType", .allowed = &protectionSourcePhysicalProtectionSourceHostTypePropEnum, .error_name = P.physical_host_type},
      {.key = "id", .type = TypeWord::kModel, .model = N.physical_id},
      {.key = "name"},
      {.key = "type", .allowed = &protectionSourcePhysicalProtectionSourceTypePropEnum, .error_name = P.physical_type},
      {.key = "volumes", .type = TypeWord::kModel, .shape = Shape::kList, .model = "PhysicalVolume"},
  };
  // The physical and the view identifier alike.
  static constexpr Member kId[] = {
      {.key = "clusterId", .type = TypeWord::kInt64},
      {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
      {.key = "id", .type = TypeWord::kInt64},
  };
  static constexpr Member kPure[] = {
      {.key = "name"},
      {.key = "storageArray", .type = TypeWord::kModel, .model = "PureStorageArray"},
      {.key = "type", .allowed = &protectionSourcePureProtectionSourceTypePropEnum, .error_name = P.pure_type},
      {.key = "volume", .type = TypeWord::kModel, .model = "PureVolume"},
  };
  // The id names SqlSourceID in every family, so unlike the physical and view identifiers it has
  // no field in SourceNames and no entry in kModels.
  static constexpr Member kSql[] = {
      {.key = "databaseName"},
      {.key = "id", .type = TypeWord::kModel, .model = "SqlSourceID"},
      {.key = "name"},
      {.key = "ownerId", .type = TypeWord::kInt64},
      {.key = "recoveryModel", .allowed = &protectionSourceSqlProtectionSourceRecoveryModelPropEnum, .error_name = P.sql_recovery_model},
      {.key = "type", .allowed = &protectionSourceSqlProtectionSourceTypePropEnum, .error_name = P.sql_type},
  };
  // Five of these members are checked, each against its own list. A bad connectionState becomes an
  // enum error inside a composite error for vmWareProtectionSource, so a top record that also has
  // a bad environment reports two errors: one plain and one composite with a single error in it.
  static constexpr Member kVmware[] = {
      {.key = "connectionState", .allowed = &protectionSourceVMWareProtectionSourceConnectionStatePropEnum, .error_name = P.vmware_connection_state},
      {.key = "folderType", .allowed = &protectionSourceVMWareProtectionSourceFolderTypePropEnum, .error_name = P.vmware_folder_type},
      {.key = "hostType", .allowed = &protectionSourceVMWareProtectionSourceHostTypePropEnum, .error_name = P.vmware_host_type},
      {.key = "id", .type = TypeWord::kModel, .model = "VmwareObjectID"},
      {.key = "name"},
      {.key = "tagAttributes", .type = TypeWord::kModel, .shape = Shape::kList, .model = "TagAttribute"},
      {.key = "toolsRunningStatus", .allowed = &protectionSourceVMWareProtectionSourceToolsRunningStatusPropEnum, .error_name = P.vmware_tools_running_status},
      {.key = "type", .allowed = &kVmwareObjectTypeList, .error_name = P.vmware_type},
  };
  // The id uses kId under a second model name, so a key added to kId appears in the physical and
  // the view identifier at once.
  static constexpr Member kView[] = {
      {.key = "id", .type = TypeWord::kModel, .model = N.view_id},
      {.key = "name"},
      {.key = "type", .allowed = &protectionSourceViewProtectionSourceTypePropEnum, .error_name = P.view_type},
  };

  // The entries follow the order of SourceNames, one for each of its twelve names, and kId serves
  // two of them. A new record needs a field in SourceNames, a name in each of the four constants
  // and an entry here. It also changes the total of the inline families, three times twelve, which
  // the test expects to be 36.
  static constexpr ModelDesc kModels[] = {
      {.name = N.top, .members = kTop, .topic = N.topic},
      {.name = N.acropolis, .members = kAcropolis, .topic = N.topic},
      {.name = N.hyperv, .members = kHyperv, .topic = N.topic},
      {.name = N.nas, .members = kNas, .topic = N.topic},
      {.name = N.netapp, .members = kNetapp, .topic = N.topic},
      {.name = N.physical, .members = kPhysical, .topic = N.topic},
      {.name = N.physical_id, .members = kId, .topic = N.topic},
      {.name = N.pure, .members = kPure, .topic = N.topic},
      {.name = N.sql, .members = kSql, .topic = N.topic},
      {.name = N.vmware, .members = kVmware, .topic = N.topic},
      {.name = N.view, .members = kView, .topic = N.topic},
      {.name = N.view_id, .members = kId, .topic = N.topic},
  };
};

// For the family whose record is itself the root, so a path starts at one of its own keys. The
// text repeats the keys of the tables by hand, capital W of vmWare included, and nothing at
// compile time compares the two.
constexpr SourcePaths kTopLevelPaths{
    "environment", "acropolisProtectionSource.type", "hypervProtectionSource.hostType", "hypervProtectionSource.type",
    "nasProtectionSource.protocol", "nasProtectionSource.type", "netappProtectionSource.type",
    "physicalProtectionSource.hostType", "physicalProtectionSource.type", "pureProtectionSource.type",
    "sqlProtectionSource.recoveryModel", "sqlProtectionSource.type", "vmWareProtectionSource.connectionState",
    "vmWareProtectionSource.folderType", "vmWareProtectionSource.hostType", "vmWareProtectionSource.toolsRunningStatus",
    "vmWareProtectionSource.type", "viewProtectionSource.type"};
// The same eighteen paths in the same order, each with the holder's key in front. A bad
// connectionState is reported as protectionSource.vmWareProtectionSource.connectionState here and
// as vmWareProtectionSource.connectionState in the top-level family.
constexpr SourcePaths kInlinePaths{
    "protectionSource.environment", "protectionSource.acropolisProtectionSource.type",
    "protectionSource.hypervProtectionSource.hostType", "protectionSource.hypervProtectionSource.type",
    "protectionSource.nasProtectionSource.protocol", "protectionSource.nasProtectionSource.type",
    "protectionSource.netappProtectionSource.type", "protectionSource.physicalProtectionSource.hostType",
    "protectionSource.physicalProtectionSource.type", "protectionSource.pureProtectionSource.type",
    "protectionSource.sqlProtectionSource.recoveryModel", "protectionSource.sqlProtectionSource.type",
    "protectionSource.vmWareProtectionSource.connectionState", "protectionSource.vmWareProtectionSource.folderType",
    "protectionSource.vmWareProtectionSource.hostType", "protectionSource.vmWareProtectionSource.toolsRunningStatus",
    "protectionSource.vmWareProtectionSource.type", "protectionSource.viewProtectionSource.type"};

// A name is the name of the family's top record followed by the variant, so
// ProtectionSourceNasProtectionSource here corresponds to
// ProtectionSourceNodeProtectionSourceNasProtectionSource in the node family. Models are found by
// name, so no two families may share one.
constexpr SourceNames kTopLevelNames{
    "ProtectionSource",
    "ProtectionSourceAcropolisProtectionSource",
    "ProtectionSourceHypervProtectionSource",
    "ProtectionSourceNasProtectionSource",
    "ProtectionSourceNetappProtectionSource",
    "ProtectionSourcePhysicalProtectionSource",
    "ProtectionSourcePhysicalProtectionSourceID",
    "ProtectionSourcePureProtectionSource",
    "ProtectionSourceSqlProtectionSource",
    "ProtectionSourceVMWareProtectionSource",
    "ProtectionSourceViewProtectionSource",
    "ProtectionSourceViewProtectionSourceID",
    "protection_source"};
// The first name is the one that the protectionSource member of ProtectionSourceNode refers to.
// The two must be spelled alike, or the node would name a model that this family does not
// describe.
constexpr SourceNames kNodeNames{
    "ProtectionSourceNodeProtectionSource",
    "ProtectionSourceNodeProtectionSourceAcropolisProtectionSource",
    "ProtectionSourceNodeProtectionSourceHypervProtectionSource",
    "ProtectionSourceNodeProtectionSourceNasProtectionSource",
    "ProtectionSourceNodeProtectionSourceNetappProtectionSource",
    "ProtectionSourceNodeProtectionSourcePhysicalProtectionSource",
    "ProtectionSourceNodeProtectionSourcePhysicalProtectionSourceID",
    "ProtectionSourceNodeProtectionSourcePureProtectionSource",
    "ProtectionSourceNodeProtectionSourceSqlProtectionSource",
    "ProtectionSourceNodeProtectionSourceVMWareProtectionSource",
    "ProtectionSourceNodeProtectionSourceViewProtectionSource",
    "ProtectionSourceNodeProtectionSourceViewProtectionSourceID",
    "protection_source_family"};
// This family has its topic and its paths in common with the node and summary families. Their
// errors therefore read alike, and only the model name tells them apart.
constexpr SourceNames kJobRunsNames{
    "ProtectionSourcesJobRunsReportElementProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourceAcropolisProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourceHypervProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourceNasProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourceNetappProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourcePhysicalProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourcePhysicalProtectionSourceID",
    "ProtectionSourcesJobRunsReportElementProtectionSourcePureProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourceSqlProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourceVMWareProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourceViewProtectionSource",
    "ProtectionSourcesJobRunsReportElementProtectionSourceViewProtectionSourceID",
    "protection_source_family"};
constexpr SourceNames kSummaryNames{
    "ProtectionSourcesSummaryStatsProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourceAcropolisProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourceHypervProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourceNasProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourceNetappProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourcePhysicalProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourcePhysicalProtectionSourceID",
    "ProtectionSourcesSummaryStatsProtectionSourcePureProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourceSqlProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourceVMWareProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourceViewProtectionSource",
    "ProtectionSourcesSummaryStatsProtectionSourceViewProtectionSourceID",
    "protection_source_family"};

}  // namespace

// The span refers to a static constexpr array, so it stays valid for the whole run and needs no
// setup.
std::span<const ModelDesc> ProtectionSourceModels() { return SourceFamily<kTopLevelNames, kTopLevelPaths>::kModels; }

// The three inline families are separate arrays, which one span cannot cover, so their
// descriptions are copied into a single vector in the order node, job runs, summary.
std::span<const ModelDesc> ProtectionSourceFamilyModels() {
  // Built on the first call; the language makes concurrent first callers wait for that one
  // initialization. The vector is const and never grows afterwards, so a span returned earlier is
  // not invalidated by later calls.
  static const std::vector<ModelDesc> all = [] {
    std::vector<ModelDesc> v;
    // The explicit spans keep the length of each array. Bare arrays in this braced list would be
    // deduced as pointers, which carry no length and cannot become spans.
    for (std::span<const ModelDesc> f : {std::span<const ModelDesc>(SourceFamily<kNodeNames, kInlinePaths>::kModels),
                                         std::span<const ModelDesc>(SourceFamily<kJobRunsNames, kInlinePaths>::kModels),
                                         std::span<const ModelDesc>(SourceFamily<kSummaryNames, kInlinePaths>::kModels)})
      v.insert(v.end(), f.begin(), f.end());
    return v;
  }();
  return all;
}

}  // namespace velantra::qa::swagger::models
