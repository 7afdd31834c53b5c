// Per-source job settings, a source's backup status, the sources of a SID
// and the databases of an SQL host in availability groups.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kSourceBackupStatusStatusValues[] = {"kAccepted", "kRunning", "kCanceling", "kCanceled", "kSuccess", "kFailure"};
constexpr EnumList kSourceBackupStatusStatusList{"sourceBackupStatusStatusEnum", kSourceBackupStatusStatusValues};

constexpr Member kSourceBackupStatusMembers[] = {
    {.key = "currentSnapshotInfo", .type = TypeWord::kModel, .model = "SnapshotInfo"},
    {.key = "error"},
    {.key = "isFullBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "numRestarts", .type = TypeWord::kInt32},
    {.key = "parentSourceId", .type = TypeWord::kInt64},
    {.key = "quiesced", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "slaViolated", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "source", .type = TypeWord::kModel, .model = "ProtectionSource"},
    {.key = "stats", .type = TypeWord::kModel, .model = "BackupSourceStats"},
    {.key = "status", .allowed = &kSourceBackupStatusStatusList},
    {.key = "warnings", .shape = Shape::kList},
};
constexpr Member kSourceSpecialParameterMembers[] = {
    {.key = "physicalSpecialParameters", .type = TypeWord::kModel, .model = "PhysicalSpecialParameters"},
    {.key = "skipIndexing", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "sourceId", .type = TypeWord::kInt64},
    {.key = "truncateExchangeLog", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "vmCredentials", .type = TypeWord::kModel, .model = "SourceSpecialParameterVMCredentials"},
    {.key = "vmwareSpecialParameters", .type = TypeWord::kModel, .model = "VmwareSpecialParameters"},
};
constexpr Member kSourceSpecialParameterVMCredentialsMembers[] = {
    {.key = "password", .flags = kSecret},
    {.key = "username"},
};
constexpr Member kSourcesForSidMembers[] = {
    {.key = "protectionSources", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ProtectionSource"},
    {.key = "sid"},
    {.key = "views", .type = TypeWord::kModel, .shape = Shape::kList, .model = "View"},
};
constexpr Member kSqlAagHostAndDatabasesMembers[] = {
    {.key = "aagDatabases", .type = TypeWord::kModel, .shape = Shape::kList, .model = "AagAndDatabases"},
    {.key = "applicationNode", .type = TypeWord::kModel, .model = "ProtectionSourceNode"},
    {.key = "databases", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ProtectionSource"},
    {.key = "errorMessage"},
    {.key = "unknownHostName"},
};
constexpr Member kSqlBackupJobParamsMembers[] = {
    {.key = "aagBackupPreferenceType", .type = TypeWord::kInt32},
    {.key = "backupDatabaseVolumesOnly", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "backupSystemDbs", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "useAagPreferencesFromSqlServer", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "userDbPreferenceType", .type = TypeWord::kInt32},
};

}  // namespace

std::span<const ModelDesc> SourceBackupAndSqlAagModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "SourceBackupStatus", .members = kSourceBackupStatusMembers, .topic = "source_backup_and_sql_aag"},
      {.name = "SourceSpecialParameter", .members = kSourceSpecialParameterMembers, .topic = "source_backup_and_sql_aag"},
      {.name = "SourceSpecialParameterVMCredentials", .members = kSourceSpecialParameterVMCredentialsMembers, .topic = "source_backup_and_sql_aag"},
      {.name = "SourcesForSid", .members = kSourcesForSidMembers, .topic = "source_backup_and_sql_aag"},
      {.name = "SqlAagHostAndDatabases", .members = kSqlAagHostAndDatabasesMembers, .topic = "source_backup_and_sql_aag"},
      {.name = "SqlBackupJobParams", .members = kSqlBackupJobParamsMembers, .topic = "source_backup_and_sql_aag"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

