#include "qa/lib/swaggerConnector/models/registry.h"

#include <glog/logging.h>

#include <unordered_map>
#include <vector>

namespace velantra::qa::swagger::models {
namespace {

struct Registry {
  std::vector<const ModelDesc*> all;
  std::unordered_map<std::string_view, const ModelDesc*> by_name;

  Registry() {
    for (auto topic : {
             AccessAndAlertModels(),
             BackupJobDefinitionModels(),
             SourceAgentRestoreModels(),
             BackupRunStateModels(),
             BackupPolicyModels(),
             CloneAndClusterInfoModels(),
             ClusterAuditAndStatsModels(),
             CopyRunAndCredentialsModels(),
             ViewAndVaultModels(),
             BackupEntityModels(),
             TeardownAndDeploymentModels(),
             DiskAndFileModels(),
             SchemaAndRetentionModels(),
             FileVersionModels(),
             VolumeMountModels(),
             AnalyticsAndProgressModels(),
             EnvironmentParameterModels(),
             GroupAndSettingModels(),
             RegistrationModels(),
             FileRestoreReplyModels(),
             BackupTaskStateModels(),
             BackupJobWrapperModels(),
             CloneArgModels(),
             NasAndNodeModels(),
             ObjectSnapshotModels(),
             PhysicalBackupModels(),
             ProtectionJobRequestModels(),
             ProtectionPolicyModels(),
             ProtectionRunModels(),
             ProtectionSourceModels(),
             ProtectionSourceFamilyModels(),
             ProtectionSourceNodeModels(),
             ProtectionSourceReportModels(),
             ProtectionJobModels(),
             StorageAndProxyModels(),
             RecoveryRequestModels(),
             SourceAndClusterRegistrationModels(),
             RemoteProtectionJobModels(),
             RemoteVaultModels(),
             RenameReplicationAndErrorModels(),
             AppRestoreParameterModels(),
             FileRestoreParameterModels(),
             FileRestoreTaskModels(),
             HypervisorRestoreModels(),
             RestoreObjectModels(),
             RestoreTaskModels(),
             RestoreWrapperModels(),
             ArchiveRetrievalModels(),
             RoleAndMapReduceModels(),
             SchedulerModels(),
             ScriptLockAndShareModels(),
             SmbModels(),
             SnapshotCopyPolicyModels(),
             SnapshotInfoModels(),
             SnmpModels(),
             SourceBackupAndSqlAagModels(),
             SqlCertRouteAndSyslogModels(),
             StoragePolicyModels(),
             TaskTagAndThrottlingModels(),
             IdentifierAndUpdateModels(),
             UserValueAndVaultModels(),
             ViewModels(),
             ViewPoolModels(),
             VlanAndVmSearchModels(),
             VmwareAndAppParamsModels(),
             VolumeAndFileSearchModels(),
         }) {
      for (const ModelDesc& d : topic) {
        CHECK(by_name.emplace(d.name, &d).second) << "model registered twice: " << d.name;
        all.push_back(&d);
      }
    }
  }
};

const Registry& Get() {
  static const Registry registry;
  return registry;
}

}  // namespace

const ModelDesc* FindModel(std::string_view name) {
  const auto& by_name = Get().by_name;
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

std::span<const ModelDesc* const> AllModels() { return Get().all; }

}  // namespace velantra::qa::swagger::models
