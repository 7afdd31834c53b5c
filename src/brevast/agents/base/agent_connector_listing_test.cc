// Listing of the agent, connector and API schema files from the registry:
// every extension under the number its record's list gives, every
// enumeration of the lists under its joined name and no other, each file's
// in declaration order; a second extension on a taken number stops the
// process.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "brevast/base/schema_fill_testing.h"
#include "util/base/schema_codec/registry.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;
using schema_codec::SchemaRegistry;

const char* const kFiles[] = {
    "brevast/agents/base/error.proto",
    "brevast/agents/base/agent.proto",
    "brevast/agents/windows/base/vss.proto",
    "brevast/agents/windows/exchange/exchange.proto",
    "brevast/agents/windows/stub/exchange_param.proto",
    "brevast/agents/windows/stub/ad_param.proto",
    "brevast/agents/windows/o365spo/o365spo.proto",
    "brevast/agents/windows/stub/o365spo_action_executor.proto",
    "brevast/agents/windows/sql/base/sql_param.proto",
    "brevast/agents/stub/agent_base.proto",
    "brevast/agents/stub/agent_param.proto",
    "brevast/connectors/file/file.proto",
    "brevast/connectors/o365/o365_additional.proto",
    "brevast/connectors/o365/o365_error.proto",
    "brevast/connectors/kubernetes/kubernetes_api.proto",
    "brevast/connectors/vmware/vmware.proto",
    "brevast/connectors/vmware/vmware_setup_restore_disks.proto",
    "brevast/connectors/outlook/outlook.proto",
    "brevast/connectors/ms_graph/graph.proto",
    "brevast/api/common/stats.proto",
    "brevast/api/common/additional_entity_info.proto",
    "brevast/api/common/entity_operations.proto",
    "brevast/api/worm.proto",
    "brevast/api/brevast_external_base.proto",
    "brevast/api/enums.proto",
    "brevast/api/enum_wrappers.proto",
    "brevast/api/permissions_external.proto",
    "brevast/api/objects/vmware.proto",
    "brevast/object_graph/enums.proto",
};

std::vector<const pb::FileDescriptor*> Files() {
  std::vector<const pb::FileDescriptor*> files;
  for (const char* name : kFiles) files.push_back(pb::DescriptorPool::generated_pool()->FindFileByName(name));
  return files;
}

void CollectExtensions(const pb::Descriptor* m, std::vector<const pb::FieldDescriptor*>* out) {
  for (int i = 0; i < m->extension_count(); ++i) out->push_back(m->extension(i));
  for (int i = 0; i < m->nested_type_count(); ++i) CollectExtensions(m->nested_type(i), out);
}

void CollectEnums(const pb::Descriptor* m, std::vector<std::string>* out) {
  for (int i = 0; i < m->enum_type_count(); ++i) out->push_back(schema_codec::JoinedName(m->enum_type(i)));
  for (int i = 0; i < m->nested_type_count(); ++i) CollectEnums(m->nested_type(i), out);
}

TEST(AgentConnectorListing, EveryExtensionUnderItsListedNumber) {
  using Row = std::tuple<std::string, int, std::string>;  // extended, number, full name
  const std::vector<Row> kListed = {
      {"velantra.brevast.agents.HostSettingsCheckParams", 100, "velantra.brevast.agents.IsAgentPortAccessibleParams.is_agent_port_accessible_param"},
      {"velantra.brevast.agents.HostSettingsCheckParams", 101, "velantra.brevast.agents.CheckServiceLoginsConfigParams.check_service_logins_config_params"},
      {"velantra.brevast.agents.HostSettingsCheckParams", 102, "velantra.brevast.agents.CheckSQLFCIVIPParams.check_sql_fci_vip_params"},
      {"velantra.brevast.agents.HostSettingsCheckResult", 100, "velantra.brevast.agents.CheckServiceLoginsConfigResultData.check_service_logins_config_result_data"},
      {"velantra.brevast.agents.HostInfo", 100, "velantra.brevast.agents.windows.VSSWriterMetadataProto.vss_writer_metadata"},
      {"velantra.brevast.agents.HostInfoSummary", 101, "velantra.brevast.agents.windows.VSSWriterMetadataProto.vss_writer_metadata_summary"},
      {"velantra.brevast.agents.VolumeSnapshotInfoProto", 100, "velantra.brevast.agents.windows.VSSSnapshotMetadataProto.vss_snapshot_metadata"},
      {"velantra.brevast.agents.ServerSnapshotInfo", 100, "velantra.brevast.agents.windows.VSSSnapshotSetMetadataProto.vss_snapshot_set_metadata"},
      {"velantra.brevast.agents.windows.VSSSnapshotSetMetadataProto", 102, "velantra.brevast.agents.windows.exchange.ExchangeVSSBackupInfo.exchange_backup_info"},
      {"velantra.brevast.agents.AppFileInfo", 103, "velantra.brevast.agents.windows.exchange.ExchangeAppFileInfo.app_file_info"},
      {"velantra.brevast.RestoreInfoProto", 104, "velantra.brevast.file.RestoreInfo.file_restore_info"},
      {"velantra.brevast.RestoreFilesInfoProto", 102, "velantra.brevast.file.RestoreFilesInfo.restore_files_info"},
      {"velantra.brevast.RestoreVendrelInfoProto", 100, "velantra.brevast.file.RestoreVendrelInfo.file_restore_vendrel_info"},
      {"velantra.brevast.SnapshotInfoProto", 105, "velantra.brevast.file.SnapshotInfo.file_snapshot_info"},
      {"velantra.brevast.SnapshotVendrelInfoProto", 104, "velantra.brevast.file.SnapshotVendrelInfo.file_snapshot_vendrel_info"},
      {"velantra.brevast.SubTaskInfo", 101, "velantra.brevast.file.FileSubTaskInfo.file_sub_task_info"},
      {"velantra.brevast.SubTaskVendrelInfo", 101, "velantra.brevast.file.FileSubTaskVendrelInfo.file_sub_task_vendrel_info"},
      {"velantra.brevast.DiskProto", 100, "velantra.brevast.vmware.VirtualDisk.vmware_virtual_disk"},
      {"velantra.brevast.SnapshotInfoProto", 100, "velantra.brevast.vmware.SnapshotInfo.vmware_snapshot_info"},
      {"velantra.brevast.StorageDeviceProto", 100, "velantra.brevast.vmware.StorageDevice.vmware_storage_device"},
      {"velantra.brevast.EntityStorageMetadataProto", 100, "velantra.brevast.vmware.EntityStorageMetadata.vmware_entity_storage_metadata"},
      {"velantra.brevast.EntitySnapshotInfoProto", 100, "velantra.brevast.vmware.EntitySnapshotInfo.vmware_entity_snapshot_info"},
      {"velantra.brevast.EntitiesGroupSnapshotInfoProto", 100, "velantra.brevast.vmware.EntitiesGroupSnapshotInfo.vmware_group_snapshot_info"},
      {"velantra.brevast.RestoreInfoProto", 100, "velantra.brevast.vmware.RestoreInfo.vmware_restore_info"},
      {"velantra.brevast.RestoreVendrelInfoProto", 101, "velantra.brevast.vmware.RestoreVendrelInfo.vmware_restore_vendrel_info"},
      {"velantra.brevast.SetupRestoreDiskTaskInfoProto", 100, "velantra.brevast.vmware.SetupRestoreDiskTaskInfo.vmware_setup_restore_disk_task_info"},
      {"velantra.brevast.RestoreInfoProto.RestoreEntity", 100, "velantra.brevast.vmware.RestoreEntityInfo.vmware_restore_entity_info"},
      {"velantra.brevast.CloudDeployInfoProto.CloudDeployEntity", 101, "velantra.brevast.vmware.RestoreEntityInfo.vmware_cloud_deploy_entity_info"},
      {"velantra.brevast.DestroyClonedVMTaskInfoProto", 100, "velantra.brevast.vmware.DestroyClonedTaskInfo.vmware_destroy_cloned_vm_task_info"},
      {"velantra.brevast.RestoreFilesInfoProto", 100, "velantra.brevast.vmware.RestoreFilesInfo.vmware_restore_files_info"},
      {"velantra.brevast.MountVolumesInfoProto", 100, "velantra.brevast.vmware.MountVolumesInfo.vmware_mount_volumes_info"},
      {"velantra.brevast.file.RestoreFilesInfo", 101, "velantra.brevast.vmware.RestoreEnvironmentInfo.restore_env_info"},
      {"velantra.brevast.EntityConnectivityProto", 100, "velantra.brevast.vmware.VMwareEntityConnectivityInfo.vmware_entity_connectivity_info"},
      {"velantra.brevast.SnapshotVendrelInfoProto", 106, "velantra.brevast.vmware.SnapshotVendrelInfo.vmware_snapshot_vendrel_info"},
      {"velantra.brevast.outlook.Attachment", 100, "velantra.brevast.outlook.FileAttachment.file_attachment"},
      {"velantra.brevast.outlook.Attachment", 101, "velantra.brevast.outlook.ItemAttachment.item_attachment"},
      {"velantra.brevast.outlook.Attachment", 102, "velantra.brevast.outlook.ReferenceAttachment.reference_attachment"},
      {"velantra.brevast.SnapshotInfoProto", 112, "velantra.brevast.outlook.SnapshotInfo.outlook_snapshot_info"},
      {"velantra.brevast.SubTaskInfo", 109, "velantra.brevast.outlook.OutlookSubTaskInfo.outlook_sub_task_info"},
      {"velantra.brevast.SnapshotVendrelInfoProto", 103, "velantra.brevast.outlook.SnapshotVendrelInfo.outlook_snapshot_vendrel_info"},
      {"velantra.brevast.SubTaskVendrelInfo", 102, "velantra.brevast.outlook.OutlookSubTaskVendrelInfo.outlook_sub_task_vendrel_info"},
      {"velantra.brevast.RestoreInfoProto", 111, "velantra.brevast.outlook.RestoreInfo.outlook_restore_info"},
      {"velantra.brevast.RestoreInfoProto.RestoreEntity", 106, "velantra.brevast.outlook.RestoreEntityInfo.outlook_restore_entity_info"},
      {"velantra.brevast.RestoreInfoProto", 123, "velantra.brevast.outlook.PstConvertInfo.pst_convert_info"},
      {"velantra.brevast.SnapshotInfoProto", 116, "velantra.brevast.MSGraph.SnapshotInfo.one_drive_snapshot_info"},
      {"velantra.brevast.SnapshotInfoProto", 122, "velantra.brevast.MSGraph.SharepointListSnapshotInfo.sharepoint_list_snapshot_info"},
      {"velantra.brevast.SnapshotVendrelInfoProto", 105, "velantra.brevast.MSGraph.SnapshotVendrelInfo.one_drive_snapshot_vendrel_info"},
      {"velantra.brevast.SubTaskInfo", 112, "velantra.brevast.MSGraph.OneDriveSubTaskInfo.one_drive_sub_task_info"},
      {"velantra.brevast.SubTaskInfo", 113, "velantra.brevast.MSGraph.SharepointListSubTaskInfo.sharepoint_list_sub_task_info"},
      {"velantra.brevast.SubTaskVendrelInfo", 103, "velantra.brevast.MSGraph.OneDriveSubTaskVendrelInfo.one_drive_sub_task_vendrel_info"},
      {"velantra.brevast.SubTaskVendrelInfo", 107, "velantra.brevast.MSGraph.OneDriveSubTaskProgressVendrelInfo.one_drive_sub_task_mutable_vendrel_info"},
      {"velantra.brevast.SubTaskVendrelInfo", 104, "velantra.brevast.MSGraph.SharepointListSubTaskVendrelInfo.sharepoint_list_sub_task_vendrel_info"},
      {"velantra.brevast.RestoreInfoProto", 115, "velantra.brevast.MSGraph.RestoreInfo.one_drive_restore_info"},
      {"velantra.brevast.RestoreInfoProto.RestoreEntity", 109, "velantra.brevast.MSGraph.RestoreEntityInfo.one_drive_restore_entity_info"},
  };
  std::vector<Row> declared;
  for (const auto* file : Files()) {
    ASSERT_NE(file, nullptr);
    std::vector<const pb::FieldDescriptor*> extensions;
    for (int i = 0; i < file->extension_count(); ++i) extensions.push_back(file->extension(i));
    for (int i = 0; i < file->message_type_count(); ++i) CollectExtensions(file->message_type(i), &extensions);
    for (const auto* e : extensions) {
      // Declared inside the extension type's own message.
      EXPECT_EQ(e->extension_scope(), e->message_type()) << e->full_name();
      declared.emplace_back(e->containing_type()->full_name(), e->number(), e->full_name());
      const std::string* registered =
          SchemaRegistry::Global().FindExtension(e->containing_type()->full_name(), e->number());
      ASSERT_NE(registered, nullptr) << e->full_name();
      EXPECT_EQ(*registered, e->full_name());
    }
  }
  std::sort(declared.begin(), declared.end());
  std::vector<Row> listed = kListed;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(declared, listed);
}

TEST(AgentConnectorListing, EveryListedEnumRegisteredAndNoOther) {
  const std::vector<std::string> kListed = {
      "velantra.brevast.agents.stub.VolumeSelection_Type",
      "velantra.brevast.agents.stub.GCTypeGcAction",
      "velantra.brevast.agents.stub.AgentRestoreType_Type",
      "velantra.brevast.agents.stub.RestoreAppFilesArg_MultiStageRestoreAction",
      "velantra.brevast.agents.stub.ParallelRestoreInfo_RestoreStep",
      "velantra.brevast.agents.stub.ExportedFileInfo_Type",
      "velantra.brevast.agents.stub.ControlServiceArg_ServiceInfo_Action",
      "velantra.brevast.agents.stub.AgentActionAdapterServiceType_Type",
      "velantra.brevast.agents.ErrorProto_Type",
      "velantra.brevast.agents.ClusterNetworkingInfo_Resource_Type",
      "velantra.brevast.agents.AgentInfoProto_State",
      "velantra.brevast.agents.AgentInfoProto_AgentStartMethod",
      "velantra.brevast.agents.AgentInfoProto_LinuxAgentPackageType",
      "velantra.brevast.agents.AgentInfoProto_AgentType",
      "velantra.brevast.agents.AgentInfoProto_MultipleClusterRegistrationPolicy",
      "velantra.brevast.agents.AgentInfoProto_InstalledSubcomponent_InstalledSubcomponentType",
      "velantra.brevast.agents.ServiceState_State",
      "velantra.brevast.agents.ServiceState_StartType",
      "velantra.brevast.agents.HostSettingsCheck_CheckType",
      "velantra.brevast.agents.HostSettingsCheckResult_CheckResultType",
      "velantra.brevast.agents.CbtInfo_RebootStatus",
      "velantra.brevast.agents.ApplyChangedAreasBatch_ChangedArea_State",
      "velantra.brevast.agents.windows.VSSBackupType_Type",
      "velantra.brevast.agents.windows.WriterDescription_State",
      "velantra.brevast.agents.windows.VSSProviderPropertiesProto_ProviderType",
      "velantra.brevast.agents.windows.exchange.ExchangeDBVerifyArg_ExchangeDBVerificationOptionFlags",
      "velantra.brevast.agents.windows.stub.GetExchangeHierarchyArg_GetExchangeHierarchyOptionFlags",
      "velantra.brevast.agents.windows.stub.ValidateExchangeDatabaseRestoreArg_ValidateExchangeDBOptionFlags",
      "velantra.brevast.agents.windows.stub.CreateExchangeDatabaseArg_CreateExchangeDBOptionFlags",
      "velantra.brevast.agents.windows.stub.MountOrUnmountExchangeDatabaseArg_MountUnmountOptionFlags",
      "velantra.brevast.agents.windows.stub.DeleteExchangeDatabaseArg_DeleteExchangeDBOptionFlags",
      "velantra.brevast.agents.windows.stub.PlayLogsOnExchangeEDBArg_PlayLogsOnExchangeEDBOptionFlags",
      "velantra.brevast.agents.windows.stub.PrepareExchangeDBRestoreArg_PrepareActionType",
      "velantra.brevast.agents.windows.stub.PrepareExchangeDBRestoreArg_PrepareOptionFlags",
      "velantra.brevast.agents.windows.stub.GetJobProgressResult_ProgressState_Type",
      "velantra.brevast.agents.windows.stub.FolderType_Type",
      "velantra.brevast.agents.windows.stub.EwsToPstConversionParams_ConvertEwsToPSTOptionFlags",
      "velantra.brevast.agents.windows.stub.GetPstConversionProgressResult_TaskProgressState_Type",
      "velantra.brevast.agents.windows.stub.ExchangeActionType_Type",
      "velantra.brevast.agents.windows.stub.GetADDomainRootTopologyArg_ADGetTopologyOptionFlags",
      "velantra.brevast.agents.windows.stub.GetADDomainRootTopologyResult_ADRootTopologyObject_ADTopologyResultFlags",
      "velantra.brevast.agents.windows.stub.SearchADObjectsArg_ADSearchOptionFlags",
      "velantra.brevast.agents.windows.stub.SearchADObjectsArg_SearchScope_Type",
      "velantra.brevast.agents.windows.stub.SearchADObjectsResult_ADObject_ADSearchResultFlags",
      "velantra.brevast.agents.windows.stub.CompareADObjectsArg_ADCompareOptionFlags",
      "velantra.brevast.agents.windows.stub.CompareADObjectsResult_ADAttributeValue_ADAttributeValueFlags",
      "velantra.brevast.agents.windows.stub.CompareADObjectsResult_ADAttribute_ADAttributeFlags",
      "velantra.brevast.agents.windows.stub.CompareADObjectsResult_ADObject_ADObjectFlags",
      "velantra.brevast.agents.windows.stub.ADObjectRestoreStatus_ADObjectFlags",
      "velantra.brevast.agents.windows.stub.ADAttributeRestoreParam_ADAttributeOptionFlags",
      "velantra.brevast.agents.windows.stub.ADObjectRestoreParam_ADObjectRestoreOptionFlags",
      "velantra.brevast.agents.windows.stub.ValidateADCredentialArg_ADCredentialOptionFlags",
      "velantra.brevast.agents.windows.stub.ValidateADCredentialResult_Flags",
      "velantra.brevast.agents.windows.stub.ADActionType_Type",
      "velantra.brevast.agents.windows.o365spo.VerifyConnectivityArg_VerifyOptionFlags",
      "velantra.brevast.agents.windows.o365spo.BackupSiteArg_BackupSiteParam_BackupSiteOptionFlags",
      "velantra.brevast.agents.windows.o365spo.SiteBackupFile_SiteBackupFileType_Type",
      "velantra.brevast.agents.windows.o365spo.RestoreSiteArg_RestoreSiteParam_RestoreSiteOptionFlags",
      "velantra.brevast.agents.windows.o365spo.GetProgressResult_TaskProgressState_Type",
      "velantra.brevast.agents.windows.stub.O365SPOActionType_Type",
      "velantra.brevast.agents.windows.sql.SQLActionType",
      "velantra.brevast.agents.windows.sql.SQLCell_Type",
      "velantra.brevast.file.RestoreInfo_Status",
      "velantra.brevast.file.RestoreFileCheckpoint_Entity_Status",
      "velantra.brevast.file.RestoreFilesInfo_Status",
      "velantra.brevast.file.SnapshotInfo_Status",
      "velantra.brevast.file.SnapshotInfo_SnapChangeStatus_SnapChangeState",
      "velantra.brevast.file.SourceInitiatedBackupStatus_Status",
      "velantra.brevast.file.FileSubTaskInfo_SubTaskType",
      "velantra.brevast.o365.O365RegionProto_Country",
      "velantra.brevast.o365.O365ErrorProto_Type",
      "velantra.brevast.vmware.DiskRestoreType",
      "velantra.brevast.vmware.FileType",
      "velantra.brevast.vmware.VirtualMachinePowerState",
      "velantra.brevast.vmware.NbdsslCompressionScheme",
      "velantra.brevast.vmware.AdditionalVMDKInformation_SharesInfo_Level",
      "velantra.brevast.vmware.NetworkConfigInfo_NetworkStateChange",
      "velantra.brevast.vmware.DatastoreType_Type",
      "velantra.brevast.vmware.TaskDescriptionId_Type",
      "velantra.brevast.vmware.TaskInfo_State",
      "velantra.brevast.vmware.VSSSnapshotInfoProto_State",
      "velantra.brevast.vmware.SnapshotInfo_Status",
      "velantra.brevast.vmware.EntitiesGroupSnapshotInfo_Status",
      "velantra.brevast.vmware.RestoreInfo_RestoreTaskState",
      "velantra.brevast.vmware.RestoreInfo_OptimizationMethod",
      "velantra.brevast.vmware.RestoreInfo_LogApplyRestoreInfo_TaskStatus",
      "velantra.brevast.vmware.RestoreInfo_ReHydrateVMRestoreInfo_TaskStatus",
      "velantra.brevast.vmware.VirtualDiskControllerInfo_Type",
      "velantra.brevast.vmware.SetupRestoreDiskTaskInfo_SetupState",
      "velantra.brevast.vmware.SetupRestoreDiskTaskInfo_TeardownState",
      "velantra.brevast.vmware.RestoreFilesInfo_RestoreFilesTaskState",
      "velantra.brevast.vmware.RestoreFilesInfo_ProcessLaunchAPI",
      "velantra.brevast.outlook.PermissionActionType",
      "velantra.brevast.outlook.PermissionLevelType",
      "velantra.brevast.outlook.PermissionReadAccessType",
      "velantra.brevast.outlook.DistinguishedUserType",
      "velantra.brevast.outlook.FolderHierarchyChangeType_Type",
      "velantra.brevast.outlook.FolderItemChangeType_Type",
      "velantra.brevast.outlook.FolderType_Type",
      "velantra.brevast.outlook.FolderRootType_Type",
      "velantra.brevast.outlook.ItemType_Type",
      "velantra.brevast.outlook.AttachmentType_Type",
      "velantra.brevast.outlook.ItemMetaData_Sensitivity",
      "velantra.brevast.outlook.ItemMetaData_Importance",
      "velantra.brevast.outlook.ItemMetaData_RecurrencePattern",
      "velantra.brevast.outlook.ItemMetaData_TaskStatus",
      "velantra.brevast.outlook.FolderTraversalType_Type",
      "velantra.brevast.outlook.FieldUriType_Type",
      "velantra.brevast.outlook.BaseShapeType_Type",
      "velantra.brevast.outlook.DistinguishedFolderIdIdType_Type",
      "velantra.brevast.outlook.PropertyType_Type",
      "velantra.brevast.outlook.IndexedPageFolderView_IndexBasePointType",
      "velantra.brevast.outlook.SnapshotInfo_Status",
      "velantra.brevast.outlook.SnapshotInfo_BackupStatsDetail_OpName",
      "velantra.brevast.outlook.RestoreInfo_Status",
      "velantra.brevast.outlook.PstConvertInfo_Status",
      "velantra.brevast.MSGraph.EntityType_Type",
      "velantra.brevast.MSGraph.UserRoleInGroup_Type",
      "velantra.brevast.MSGraph.DriveItemType_Type",
      "velantra.brevast.MSGraph.ExclusionInfo_Type",
      "velantra.brevast.MSGraph.Channel_ChannelType",
      "velantra.brevast.MSGraph.Team_TeamSpecialization",
      "velantra.brevast.MSGraph.Team_TeamVisibility",
      "velantra.brevast.MSGraph.SnapshotInfo_Status",
      "velantra.brevast.MSGraph.SnapshotInfo_BackupStatsDetail_OpName",
      "velantra.brevast.MSGraph.SharepointListSnapshotInfo_Status",
      "velantra.brevast.MSGraph.DeadTimeInfo_Reason",
      "velantra.brevast.MSGraph.IncrementalDriveItemChange_DriveItemType",
      "velantra.brevast.MSGraph.IncrementalDriveItemChange_ChangeType",
      "velantra.brevast.MSGraph.OneDriveSubTaskChangeQueueEntry_CreateInfo",
      "velantra.brevast.MSGraph.RestoreInfo_Status",
      "velantra.brevast.api.common.SizeInfo_ComputationMethod",
      "velantra.brevast.api.WormRetentionProto_WormPolicyType",
      "velantra.brevast.api.QuasselTargetProto_Type",
      "velantra.brevast.api.SnapshotTargetProto_Type",
      "velantra.brevast.api.EntityBackupStats_ComputationMethod",
      "velantra.brevast.api.BackupAlertingPolicyProto_Policy",
      "velantra.brevast.api.GrpcAPIRequestAttr_Type",
      "velantra.brevast.api.ArchivalTargetType_Type",
      "velantra.brevast.api.RunInfoType_Type",
      "velantra.brevast.api.PriorityProto_Type",
      "velantra.brevast.api.ObjectBackupActionType_Type",
      "velantra.brevast.api.vmware.Object_Type",
      "velantra.brevast.object_graph.OperationProto_Type",
  };
  const auto& registered = SchemaRegistry::Global().enum_names();
  std::vector<std::string> declared;
  for (const auto* file : Files()) {
    ASSERT_NE(file, nullptr);
    std::vector<std::string> own;
    for (int i = 0; i < file->enum_type_count(); ++i) own.push_back(schema_codec::JoinedName(file->enum_type(i)));
    for (int i = 0; i < file->message_type_count(); ++i) CollectEnums(file->message_type(i), &own);
    // Registered in declaration order, one after the other.
    if (!own.empty()) {
      const auto first = std::find(registered.begin(), registered.end(), own.front());
      ASSERT_NE(first, registered.end()) << own.front();
      ASSERT_LE(own.size(), static_cast<size_t>(registered.end() - first));
      EXPECT_EQ(std::vector<std::string>(first, first + own.size()), own) << file->name();
    }
    for (const auto& name : own) EXPECT_EQ(std::count(registered.begin(), registered.end(), name), 1) << name;
    // And in the order the lists give them, but for the registry's rule
    // that a file's top-level enumerations come before its records' ones.
    std::vector<std::string> listed_order;
    for (const auto& name : kListed) {
      if (std::find(own.begin(), own.end(), name) != own.end()) listed_order.push_back(name);
    }
    std::stable_partition(listed_order.begin(), listed_order.end(), [&](const std::string& name) {
      const auto* type = pb::DescriptorPool::generated_pool()->FindEnumTypeByName(name);
      return type != nullptr && type->containing_type() == nullptr;
    });
    EXPECT_EQ(listed_order, own) << file->name();
    declared.insert(declared.end(), own.begin(), own.end());
  }
  EXPECT_EQ(std::set<std::string>(declared.begin(), declared.end()), std::set<std::string>(kListed.begin(), kListed.end()));
  EXPECT_EQ(declared.size(), kListed.size());
}

// The value after a "limit" value is an ordinary one.
TEST(AgentConnectorListing, ExportedFileKindAfterItsLimit) {
  const auto* table = SchemaRegistry::Global().FindEnum("velantra.brevast.agents.stub.ExportedFileInfo_Type");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->by_number.size(), 6u);
  EXPECT_EQ(table->by_number.at(4), "kTypeLimit");
  EXPECT_EQ(table->by_number.at(5), "kOracleRmanLogs");
  EXPECT_EQ(table->by_name.at("kOracleRmanLogs"), 5);
}

using AgentConnectorListingDeathTest = ::testing::Test;

TEST(AgentConnectorListingDeathTest, SecondExtensionOnATakenNumberStops) {
  EXPECT_DEATH(SchemaRegistry::Global().RegisterExtension("velantra.brevast.agents.HostInfo", 100,
                                                           "velantra.x.Other.vss_writer_metadata"),
               "proto: duplicate extension registered: velantra\\.brevast\\.agents\\.HostInfo 100");
  // The same number on another record is no duplicate.
  EXPECT_NE(SchemaRegistry::Global().FindExtension("velantra.brevast.agents.HostInfoSummary", 101), nullptr);
  EXPECT_EQ(SchemaRegistry::Global().FindExtension("velantra.brevast.agents.HostInfoSummary", 100), nullptr);
}

}  // namespace
}  // namespace velantra::brevast
