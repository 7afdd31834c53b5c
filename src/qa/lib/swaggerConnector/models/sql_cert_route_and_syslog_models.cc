// SQL job and source records, certificates, static routes, subnets and
// syslog servers.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kSyslogServerProtocolValues[] = {"kUDP", "kTCP"};
constexpr EnumList kSyslogServerProtocolList{"syslogServerProtocolEnum", kSyslogServerProtocolValues};

constexpr Member kSqlBackupParamsMembers[] = {
    {.key = "appEntityVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntityProto"},
    {.key = "isSqlTailLogBackup", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "progressMonitorRootPathPrefix"},
    {.key = "relatedRestoreTaskId", .type = TypeWord::kInt64},
};
constexpr Member kSqlEnvJobParametersMembers[] = {
    {.key = "aagPreference", .type = TypeWord::kInt32},
    {.key = "aagPreferenceFromSqlServer", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "backupSystemDatabases", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "backupVolumesOnly", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "userDatabasePreference", .type = TypeWord::kInt32},
};
constexpr Member kSqlSourceIDMembers[] = {
    {.key = "createdDateMsecs", .type = TypeWord::kInt64},
    {.key = "databaseId", .type = TypeWord::kInt64},
    {.key = "instanceId", .type = TypeWord::kBytes},
};
constexpr Member kSslCertificateConfigMembers[] = {
    {.key = "certificate"},
    {.key = "lastUpdateTimeMsecs", .type = TypeWord::kInt64},
    {.key = "privateKey", .flags = kSecret},
};
constexpr Member kStaticRouteMembers[] = {
    {.key = "description"},
    {.key = "isUpdate", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "networkInterfaceGroup"},
    {.key = "networkInterfaceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "subnet", .type = TypeWord::kModel, .model = "StaticRouteSubnet"},
    {.key = "vlanId", .type = TypeWord::kInt32},
};
constexpr Member kStaticRouteSubnetMembers[] = {
    {.key = "description"},
    {.key = "ip"},
    {.key = "netmaskBits", .type = TypeWord::kInt32},
    {.key = "netmaskIp4"},
};
constexpr Member kSubnetMembers[] = {
    {.key = "description"},
    {.key = "ip"},
    {.key = "netmaskBits", .type = TypeWord::kInt32},
    {.key = "netmaskIp4"},
};
constexpr Member kSupportedConfigMembers[] = {
    {.key = "minNodesAllowed", .type = TypeWord::kInt32},
    {.key = "supportedErasureCoding", .shape = Shape::kList},
};
constexpr Member kSyslogServerMembers[] = {
    {.key = "address", .presence = Presence::kRequiredNonZero},
    {.key = "isClusterAuditingEnabled", .type = TypeWord::kBool, .presence = Presence::kRequired},
    {.key = "isFilerAuditingEnabled", .type = TypeWord::kBool, .presence = Presence::kRequired},
    {.key = "name"},
    {.key = "port", .type = TypeWord::kInt32, .presence = Presence::kRequiredNonZero},
    {.key = "protocol", .presence = Presence::kRequiredNonZero, .allowed = &kSyslogServerProtocolList},
};

}  // namespace

std::span<const ModelDesc> SqlCertRouteAndSyslogModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "SqlBackupParams", .members = kSqlBackupParamsMembers, .topic = "sql_cert_route_and_syslog"},
      {.name = "SqlEnvJobParameters", .members = kSqlEnvJobParametersMembers, .topic = "sql_cert_route_and_syslog"},
      {.name = "SqlSourceID", .members = kSqlSourceIDMembers, .topic = "sql_cert_route_and_syslog"},
      {.name = "SslCertificateConfig", .members = kSslCertificateConfigMembers, .topic = "sql_cert_route_and_syslog"},
      {.name = "StaticRoute", .members = kStaticRouteMembers, .topic = "sql_cert_route_and_syslog"},
      {.name = "StaticRouteSubnet", .members = kStaticRouteSubnetMembers, .topic = "sql_cert_route_and_syslog"},
      {.name = "Subnet", .members = kSubnetMembers, .topic = "sql_cert_route_and_syslog"},
      {.name = "SupportedConfig", .members = kSupportedConfigMembers, .topic = "sql_cert_route_and_syslog"},
      {.name = "SyslogServer", .members = kSyslogServerMembers, .topic = "sql_cert_route_and_syslog"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

