// The by-name registry of every model descriptor; held models are found
// through it, which also closes the cycles between models.
#pragma once

#include <span>
#include <string_view>

#include "qa/lib/swaggerConnector/models/model.h"

namespace velantra::qa::swagger::models {

// nullptr when no model has the name.
const ModelDesc* FindModel(std::string_view name);
// Every registered model, in registration order.
std::span<const ModelDesc* const> AllModels();

// Topic tables.
std::span<const ModelDesc> AccessAndAlertModels();
std::span<const ModelDesc> BackupJobDefinitionModels();
std::span<const ModelDesc> SourceAgentRestoreModels();
std::span<const ModelDesc> BackupRunStateModels();
std::span<const ModelDesc> BackupPolicyModels();
std::span<const ModelDesc> CloneAndClusterInfoModels();
std::span<const ModelDesc> ClusterAuditAndStatsModels();
std::span<const ModelDesc> CopyRunAndCredentialsModels();
std::span<const ModelDesc> ViewAndVaultModels();
std::span<const ModelDesc> BackupEntityModels();
std::span<const ModelDesc> TeardownAndDeploymentModels();
std::span<const ModelDesc> DiskAndFileModels();
std::span<const ModelDesc> SchemaAndRetentionModels();
std::span<const ModelDesc> FileVersionModels();
std::span<const ModelDesc> VolumeMountModels();
std::span<const ModelDesc> AnalyticsAndProgressModels();
std::span<const ModelDesc> EnvironmentParameterModels();
std::span<const ModelDesc> GroupAndSettingModels();
std::span<const ModelDesc> RegistrationModels();
std::span<const ModelDesc> FileRestoreReplyModels();
std::span<const ModelDesc> BackupTaskStateModels();
std::span<const ModelDesc> BackupJobWrapperModels();
std::span<const ModelDesc> CloneArgModels();
std::span<const ModelDesc> NasAndNodeModels();
std::span<const ModelDesc> ObjectSnapshotModels();
std::span<const ModelDesc> PhysicalBackupModels();
std::span<const ModelDesc> ProtectionJobRequestModels();
std::span<const ModelDesc> ProtectionPolicyModels();
std::span<const ModelDesc> ProtectionRunModels();
std::span<const ModelDesc> ProtectionSourceModels();
std::span<const ModelDesc> ProtectionSourceFamilyModels();
std::span<const ModelDesc> ProtectionSourceNodeModels();
std::span<const ModelDesc> ProtectionSourceReportModels();
std::span<const ModelDesc> ProtectionJobModels();
std::span<const ModelDesc> StorageAndProxyModels();
std::span<const ModelDesc> RecoveryRequestModels();
std::span<const ModelDesc> SourceAndClusterRegistrationModels();
std::span<const ModelDesc> RemoteProtectionJobModels();
std::span<const ModelDesc> RemoteVaultModels();
std::span<const ModelDesc> RenameReplicationAndErrorModels();
std::span<const ModelDesc> AppRestoreParameterModels();
std::span<const ModelDesc> FileRestoreParameterModels();
std::span<const ModelDesc> FileRestoreTaskModels();
std::span<const ModelDesc> HypervisorRestoreModels();
std::span<const ModelDesc> RestoreObjectModels();
std::span<const ModelDesc> RestoreTaskModels();
std::span<const ModelDesc> RestoreWrapperModels();
std::span<const ModelDesc> ArchiveRetrievalModels();
std::span<const ModelDesc> RoleAndMapReduceModels();
std::span<const ModelDesc> SchedulerModels();
std::span<const ModelDesc> ScriptLockAndShareModels();
std::span<const ModelDesc> SmbModels();
std::span<const ModelDesc> SnapshotCopyPolicyModels();
std::span<const ModelDesc> SnapshotInfoModels();
std::span<const ModelDesc> SnmpModels();
std::span<const ModelDesc> SourceBackupAndSqlAagModels();
std::span<const ModelDesc> SqlCertRouteAndSyslogModels();
std::span<const ModelDesc> StoragePolicyModels();
std::span<const ModelDesc> TaskTagAndThrottlingModels();
std::span<const ModelDesc> IdentifierAndUpdateModels();
std::span<const ModelDesc> UserValueAndVaultModels();
std::span<const ModelDesc> ViewModels();
std::span<const ModelDesc> ViewPoolModels();
std::span<const ModelDesc> VlanAndVmSearchModels();
std::span<const ModelDesc> VmwareAndAppParamsModels();
std::span<const ModelDesc> VolumeAndFileSearchModels();

}  // namespace velantra::qa::swagger::models
