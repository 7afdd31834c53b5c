// The administration, backup-job and backup-source operations as the
// service takes them. Written from the API's tag tables on their own, not
// from the client's rows, so that a slip in either shows when they are
// compared.

#include "qa/lib/swaggerConnector/testing/wire_table.h"

namespace velantra::qa::swagger::testing {

namespace {

// Shared by GetDisks and GetDiskStats. Each space-separated word is a parameter name, a colon and
// a type; [] marks a list, and the single values here end in ?. So ids:i64[] is a list of 64-bit
// integers and fetchStats:bool? is one flag. The names run in alphabetical order. An edit changes
// what is expected of both operations at once, so if the API gives one of them a filter that the
// other lacks, that row needs its own text, as GetClusterPartitions has.
constexpr char kDiskFilters[] = "fetchStats:bool? ids:i64[] includeMarkedForRemoval:bool? nodeIds:i64[]";
// Serves GetDatastores, GetNetworkEntities and GetVmwareFolders, which take the same two ids.
// GetResourcePools takes vCenterId alone and therefore spells out its own text; using this
// constant there would expect a resourcePoolId that the operation does not have. Both ids are i64,
// and the width is part of the expectation: static routes and VLANs use i32 in their paths, so do
// not assume one integer type for ids across the table.
constexpr char kPoolAndCenter[] = "resourcePoolId:i64? vCenterId:i64?";
// Used by two operations under different tags, SearchActiveDirectoryPrincipals and
// SearchPrincipals. They take the same search parameters but differ in path and in result, a list
// of ActiveDirectoryPrincipal against a list of Principal, so only this text can be shared and not
// the row. The first three filters are single texts, while sids is a list.
// ListSourcesForPrincipals accepts sids alone and writes it out in its row.
constexpr char kPrincipalSearch[] = "domain:text? objectClass:text? search:text? sids:text[]";

// Fields are positional: tag, operation, method, path, parameters, body, responses. All are text,
// so swapped parameters and body still compile. A path placeholder is declared again among the
// parameters: /public/roles/{name} goes with {name}:text. Responses pair a status with a model,
// [X] being a list; several are separated by spaces, as in 200:ClusterPartition 404!, and a bare
// 204 names no model. Long texts are joined from adjacent literals, so each piece but the last
// needs its trailing space, or two parameters merge into one word. Keep irregular paths as they
// are: /clusterPartitions/{id} is deleted, but /clusterPartition/{id} is updated.
constexpr WireRowText kRows[] = {
    // access_tokens
    {"access_tokens", "GenerateAccessToken", "POST", "/public/accessTokens", "",
     "AccessTokenCredential", "201:AccessToken"},
    // active_directory
    {"active_directory", "AddActiveDirectoryPrincipals", "POST", "/public/activeDirectory/principals",
     "", "[ActiveDirectoryPrincipalsAddParameters]", "201:[AddedActiveDirectoryPrincipal]"},
    {"active_directory", "CreateActiveDirectoryEntry", "POST", "/public/activeDirectory", "",
     "ActiveDirectoryEntry", "201:ActiveDirectoryEntry"},
    {"active_directory", "DeleteActiveDirectoryEntry", "DELETE", "/public/activeDirectory", "",
     "ActiveDirectoryEntry", "204"},
    {"active_directory", "GetActiveDirectoryEntry", "GET", "/public/activeDirectory", "", "",
     "200:[ActiveDirectoryEntry]"},
    {"active_directory", "SearchActiveDirectoryPrincipals", "GET", "/public/activeDirectory/principals",
     kPrincipalSearch, "", "200:[ActiveDirectoryPrincipal]"},
    // groups
    {"groups", "CreateGroup", "POST", "/public/groups", "", "GroupParameters", "201:Group"},
    {"groups", "DeleteGroups", "DELETE", "/public/groups", "", "GroupDeleteParameters", "204"},
    {"groups", "GetGroups", "GET", "/public/groups", "domain:text? name:text?", "", "200:[Group]"},
    {"groups", "UpdateGroup", "PUT", "/public/groups", "", "GroupParameters", "200:Group"},
    // principals
    {"principals", "CreateUser", "POST", "/public/users", "", "UserParameters", "201:User"},
    {"principals", "DeleteUsers", "DELETE", "/public/users", "", "UserDeleteParameters", "204"},
    {"principals", "GetUsers", "GET", "/public/users",
     "domain:text? emailAddresses:text[] usernames:text[]", "", "200:[User]"},
    {"principals", "ListSourcesForPrincipals", "GET", "/public/principals/protectionSources",
     "sids:text[]", "", "200:[SourcesForSid]"},
    {"principals", "ResetS3SecretKey", "POST", "/public/users/s3SecretKey", "",
     "ResetS3SecretKeyParameters", "200:NewS3SecretAccessKey"},
    {"principals", "SearchPrincipals", "GET", "/public/principals/searchPrincipals", kPrincipalSearch,
     "", "200:[Principal]"},
    {"principals", "UpdateSourcesForPrincipals", "PUT", "/public/principals/protectionSources", "",
     "UpdateSourcesForPrincipalsParams", "204"},
    {"principals", "UpdateUser", "PUT", "/public/users", "", "UserParameters", "200:User"},
    // privileges
    {"privileges", "GetPrivileges", "GET", "/public/privileges", "name:text?", "",
     "200:[PrivilegeInfo]"},
    // roles
    {"roles", "CreateRole", "POST", "/public/roles", "", "RoleCreateParameters", "201:Role"},
    {"roles", "DeleteRoles", "DELETE", "/public/roles", "", "RoleDeleteParameters", "204"},
    {"roles", "GetRoles", "GET", "/public/roles", "name:text?", "", "200:[Role]"},
    {"roles", "UpdateRole", "PUT", "/public/roles/{name}", "{name}:text", "RoleUpdateParameters",
     "200:Role"},
    // alert_delivery_rules
    {"alert_delivery_rules", "GetAlertDeliveryRules", "GET", "/alertDeliveryRules", "", "",
     "200:[AlertDeliveryRule]"},
    {"alert_delivery_rules", "UpdateAlertDeliveryRules", "PUT", "/alertDeliveryRules", "", "",
     "200:AlertDeliveryRule"},
    // alerts
    {"alerts", "CreateResolution", "POST", "/public/alertResolutions", "", "AlertResolutionRequest",
     "201:AlertResolution"},
    {"alerts", "GetAlertById", "GET", "/public/alerts/{id}", "{id}:text", "", "200:Alert"},
    {"alerts", "GetAlerts", "GET", "/public/alerts",
     "alertCategoryList:text[] alertIdList:text[] alertSeverityList:text[] alertStateList:text[] "
     "alertTypeList:i32[] endDateUsecs:i64? maxAlerts:i32 resolutionIdList:i64[] "
     "startDateUsecs:i64?",
     "", "200:[Alert]"},
    {"alerts", "GetResolutionById", "GET", "/public/alertResolutions/{id}", "{id}:i64", "",
     "200:AlertResolution"},
    {"alerts", "GetResolutions", "GET", "/public/alertResolutions",
     "alertIdList:text[] endDateUsecs:i64? maxResolutions:i32 resolutionIdList:i64[] "
     "startDateUsecs:i64?",
     "", "200:[AlertResolution]"},
    {"alerts", "UpdateResolution", "PUT", "/public/alertResolutions/{id}", "{id}:i64",
     "UpdateResolutionParams", "200:AlertResolution"},
    // audit
    {"audit", "SearchClusterAuditLogs", "GET", "/public/auditLogs/cluster",
     "actions:text[] domains:text[] endTimeUsecs:i64? entityTypes:text[] outputFormat:text? "
     "pageCount:i64? search:text? startIndex:i64? startTimeUsecs:i64? userNames:text[]",
     "", "200:ClusterAuditLogsSearchResult"},
    // disks
    {"disks", "GetDiskById", "GET", "/disks/{id}", "{id}:i64", "", "200:[Disk]"},
    {"disks", "GetDiskStats", "GET", "/diskStats", kDiskFilters, "", "200:[DiskStats]"},
    {"disks", "GetDisks", "GET", "/disks", kDiskFilters, "", "200:[Disk]"},
    {"disks", "MarkDiskForRemoval", "DELETE", "/disks/{id}", "{id}:i64", "", "202"},
    {"disks", "UpdateDisk", "PUT", "/disks/{id}", "{id}:i64", "Disk", "200:Disk"},
    {"disks", "UpdatePelvaneDiskReservation", "PUT", "/updatePelvaneDiskReservation", "",
     "UpdatePelvaneDiskReservationParam", "200:[Disk]"},
    // cluster
    {"cluster", "GetBasicClusterInfo", "GET", "/public/basicClusterInfo", "", "",
     "200:BasicClusterInfo"},
    {"cluster", "GetCluster", "GET", "/public/cluster", "fetchStats:bool?", "", "200:Cluster"},
    {"cluster", "UpdateClusterParams", "PUT", "/public/cluster", "", "UpdateClusterParams",
     "200:Cluster"},
    // cluster_partitions
    {"cluster_partitions", "CreateClusterPartition", "POST", "/clusterPartitions", "",
     "CreateClusterPartitionRequest", "201:ClusterPartition"},
    {"cluster_partitions", "GetClusterPartitionById", "GET", "/public/clusterPartitions/{id}",
     "{id}:i64", "", "200:ClusterPartition 404!"},
    {"cluster_partitions", "GetClusterPartitions", "GET", "/public/clusterPartitions",
     "ids:i64[] includeMarkedForRemoval:bool? names:text[]", "", "200:[ClusterPartition]"},
    {"cluster_partitions", "MarkClusterPartitionForRemoval", "DELETE", "/clusterPartitions/{id}",
     "{id}:i64", "", "202"},
    {"cluster_partitions", "UpdateClusterPartition", "PUT", "/clusterPartition/{id}", "{id}:i64",
     "ClusterPartition", "200:ClusterPartition"},
    // nodes
    {"nodes", "GetNodeById", "GET", "/public/nodes/{id}", "{id}:i64", "", "200:[Node]"},
    {"nodes", "GetNodeStats", "GET", "/nodeStats", "", "", "200:[NodeStats]"},
    {"nodes", "GetNodes", "GET", "/public/nodes", "", "", "200:[Node]"},
    {"nodes", "MarkNodeForRemoval", "DELETE", "/nodes/{id}", "{id}:i64", "", "202"},
    {"nodes", "UpdateNode", "PUT", "/nodes/{id}", "{id}:i64", "Node", "200:Node"},
    // clusters
    {"clusters", "ClusterListMasters", "GET", "/tolvane/listMasters", "", "",
     "200:ClusterListMasterResp"},
    {"clusters", "DownloadSnmpMibs", "GET", "/snmp/mibsFile", "", "", "200"},
    {"clusters", "GetClientSubnetWhitelist", "GET", "/clientSubnetWhitelist", "", "",
     "200:ClientSubnetWhitelist"},
    {"clusters", "GetClusterPublicKey", "GET", "/clusterPublicKey", "", "", "200"},
    {"clusters", "GetClusterStats", "GET", "/clusterStats", "", "", "200:ClusterStats"},
    {"clusters", "GetClusterSubnet", "GET", "/clusterSubnet", "", "", "200:Subnet"},
    {"clusters", "GetClusterUpgradeStatus", "GET", "/clusterUpgradeStatus", "", "",
     "200:ClusterUpgradeStatus"},
    {"clusters", "GetIoPreferentialTier", "GET", "/ioPreferentialTier", "", "",
     "200:IoPreferentialTier"},
    {"clusters", "GetNFSExportPaths", "GET", "/nfsExportPaths", "", "", "200:NFSExportPaths"},
    {"clusters", "GetNtpServers", "GET", "/ntpServers", "", "", "200:NtpServers"},
    {"clusters", "GetProxyServers", "GET", "/proxyServers", "", "", "200:[ProxyServer]"},
    {"clusters", "RemoveProxyServer", "DELETE", "/proxyServers/{name}", "{name}:text", "", "204"},
    {"clusters", "UpdateClientSubnetWhitelist", "PUT", "/clientSubnetWhitelist", "",
     "ClientSubnetWhitelist", "200:ClientSubnetWhitelist"},
    {"clusters", "UpdateCluster", "PUT", "/cluster", "", "", "200:Cluster"},
    {"clusters", "UpdateClusterSubnet", "PUT", "/clusterSubnet", "", "Subnet", "200:Subnet"},
    {"clusters", "UpdateIoPreferentialTier", "PUT", "/ioPreferentialTier", "", "IoPreferentialTier",
     "200:IoPreferentialTier"},
    {"clusters", "UpdateNtpServers", "PUT", "/ntpServers", "", "NtpServers", "200:NtpServers"},
    {"clusters", "UpdateProxyServer", "POST", "/proxyServers/{name}", "{name}:text", "ProxyServer",
     "200:ProxyServer"},
    {"clusters", "UpdateServiceFlag", "POST", "/flagz", "", "ServiceFlagRequest", "200:[text]"},
    // static_route
    {"static_route", "GetStaticRoutes", "GET", "/public/staticRoutes", "", "",
     "200:[StaticRoute]"},
    {"static_route", "RemoveStaticRoute", "DELETE", "/public/staticRoutes/{ip}", "{ip}:i32", "",
     "204"},
    {"static_route", "UpdateStaticRoute", "POST", "/public/staticRoutes/{ip}", "{ip}:i32",
     "StaticRoute", "200:StaticRoute"},
    // vlan
    {"vlan", "GetVlans", "GET", "/public/vlans", "", "", "200:[Vlan]"},
    {"vlan", "RemoveVlan", "DELETE", "/public/vlans/{id}", "{id}:i32", "", "204"},
    {"vlan", "UpdateVlan", "POST", "/public/vlans/{id}", "{id}:i32", "Vlan", "200:Vlan"},
    // snmp
    {"snmp", "GetSnmpConfig", "GET", "/snmp/config", "", "", "200:SnmpConfig"},
    {"snmp", "UpdateSnmpConfig", "PUT", "/snmp/config", "", "SnmpConfig", "200:SnmpConfig"},
    // certificates
    {"certificates", "DeleteWebServerCertificate", "DELETE", "/public/certificates/webServer", "",
     "", "204"},
    {"certificates", "GetWebServerCertificate", "GET", "/public/certificates/webServer", "", "",
     "200:SslCertificateConfig"},
    {"certificates", "UpdateWebServerCertificate", "PUT", "/public/certificates/webServer", "",
     "SslCertificateConfig", "200:SslCertificateConfig"},
    // scheduler
    {"scheduler", "CreateSchedulerJob", "POST", "/public/scheduler", "", "SchedulerProtoSchedulerJob",
     "200:SchedulerProtoSchedulerJobScheduleJobParametersReportJobParameter "
     "201:SchedulerProtoSchedulerJob"},
    {"scheduler", "DeleteSchedulerJobs", "DELETE", "/public/scheduler", "", "[i64]", "204"},
    {"scheduler", "GetSchedulerJobs", "GET", "/public/scheduler", "", "", "200:SchedulerProto"},
    {"scheduler", "UpdateSchedulerJob", "PUT", "/public/scheduler", "", "SchedulerProtoSchedulerJob",
     "200:SchedulerProtoSchedulerJob"},
    // s_m_b_file_opens
    {"s_m_b_file_opens", "CloseSmbFileOpen", "POST", "/public/smbFileOpens", "",
     "CloseSmbFileOpenParameters", "204"},
    {"s_m_b_file_opens", "GetSmbFileOpens", "GET", "/public/smbFileOpens",
     "cookie:text? filePath:text? pageCount:i32? viewName:text?", "",
     "200:SmbActiveFileOpensResponse"},
    // backup_jobs
    {"backup_jobs", "ActivateBackupJob", "POST", "/activateBackupJob/{id}", "{id}:i64",
     "ChangeBackupJobActivationParam", "200:BackupJobWrapper"},
    {"backup_jobs", "CreateBackupJob", "POST", "/backupjobs", "", "CreateBackupJobArg",
     "201:BackupJobWrapper"},
    {"backup_jobs", "DeactivateBackupJob", "POST", "/deactivateBackupJob/{id}", "{id}:i64",
     "ChangeBackupJobActivationParam", "200:BackupJobWrapper"},
    {"backup_jobs", "DeleteBackupJob", "DELETE", "/backupjobs/{id}", "{id}:i64", "bool", "200"},
    {"backup_jobs", "DeleteBackupJobRun", "DELETE", "/backupjobruns", "", "DeleteBackupJobRunsParam",
     "200"},
    {"backup_jobs", "GetBackupJobAudit", "GET", "/backupjobaudit/{id}", "{id}:i64", "",
     "200:[BackupJobAudit]"},
    {"backup_jobs", "GetBackupJobById", "GET", "/backupjobs/{id}", "{id}:i64", "",
     "200:[BackupJobWrapper]"},
    {"backup_jobs", "GetBackupJobHistory", "GET", "/backupjobhistory/{id}", "{id}:i64", "",
     "200:[BackupJobWrapper]"},
    {"backup_jobs", "GetBackupJobRuns", "GET", "/backupjobruns",
     "endTimeUsecs:i64? entityId:i64? exactMatchStartTimeUsecs:i64? excludeErrorRuns:bool? "
     "excludeNonRestoreableRuns:bool? excludeTasks:bool? id:i64? numRuns:i64? runTypes:text[] "
     "startTimeUsecs:i64?",
     "", "200:[BackupJobRunsWrapper]"},
    {"backup_jobs", "GetBackupJobs", "GET", "/backupjobs",
     "envTypes:i64[] ids:i64[] isActive:bool? isDeleted:bool? names:text[] policyIds:text[]", "",
     "200:[BackupJobWrapper]"},
    {"backup_jobs", "GetBackupJobsSummary", "GET", "/backupjobssummary",
     "endTimeUsecs:i64? envTypes:i64[] excludeTasks:bool? ids:i64[] includeJobsWithoutRun:bool? "
     "isActive:bool? isDeleted:bool? maxRuns:i64? minRuns:i64? names:text[] "
     "onlyReturnBasicSummary:bool? outputFormat:text? policyIds:text[] sourceIds:i64[] "
     "startTimeUsecs:i64? statuses:text[] viewPoolIds:i64[]",
     "", "200:BackupJobSummaryWrapper"},
    {"backup_jobs", "UpdateBackupJob", "PUT", "/backupjobs/{id}", "{id}:i64", "BackupJobWrapper",
     "200:BackupJobWrapper"},
    // backup_sources
    {"backup_sources", "DeleteAppOwnerRegistration", "DELETE", "/applicationSourceRegistration", "",
     "RegisterOrUpdateAppOwnerArg", "200"},
    {"backup_sources", "DeleteBackupSource", "DELETE", "/backupsources/{id}", "{id}:i64", "", "200"},
    {"backup_sources", "GetBackupEntities", "GET", "/backupEntities", "", "", "200:[EntityProto]"},
    {"backup_sources", "GetBackupEntityById", "GET", "/backupEntities/{id}", "{id}:i64", "",
     "200:EntityProto"},
    {"backup_sources", "GetDatastores", "GET", "/datastores", kPoolAndCenter, "",
     "200:[EntityProto]"},
    {"backup_sources", "GetNetworkEntities", "GET", "/networkEntities", kPoolAndCenter, "",
     "200:[EntityProto]"},
    {"backup_sources", "GetResourcePools", "GET", "/resourcePools", "vCenterId:i64?", "",
     "200:[ResourcePoolResult]"},
    {"backup_sources", "GetVirtualMachines", "GET", "/virtualMachines",
     "names:text[] protected:bool? uuids:text[] vCenterId:i64?", "", "200:[EntityProto]"},
    {"backup_sources", "GetVmwareFolders", "GET", "/vmwareFolders", kPoolAndCenter, "",
     "200:VmwareFoldersResult"},
    {"backup_sources", "ListAppEntities", "GET", "/appEntities",
     "appEnvType:i32? envType:i32? rootEntityId:i64?", "", "200:[ListAppEntitiesResult]"},
    {"backup_sources", "ListBackupSources", "GET", "/backupsources",
     "appEnvironmentType:i64? entityId:i64? envTypes:i64[] excludeTypes:i32[] "
     "includeDatastores:bool? includeNetworkEntities:bool? includeVMFolders:bool? "
     "onlyReturnOneLevel:bool? refreshEntityHierarchy:bool?",
     "", "200:EntityHierarchyWrapper"},
    {"backup_sources", "ListEntitiesOfType", "GET", "/entitiesOfType",
     "acropolisEntityTypes:text[] awsEntityTypes:text[] azureEntityTypes:text[] "
     "environmentTypes:text[] genericNasEntityTypes:text[] hypervEntityTypes:text[] "
     "isProtected:bool? netappEntityTypes:text[] parentEntityId:i64? physicalEntityTypes:text[] "
     "pureEntityTypes:text[] rootEntityId:i64? viewEntityTypes:text[] vmwareEntityTypes:text[]",
     "", "200:[EntityProto]"},
    {"backup_sources", "ListRegisteredSourcesReport", "GET", "/reports/backupsources",
     "refreshDateEndUsecs:i64? refreshDateStartUsecs:i64? registrationDateEndUsecs:i64? "
     "registrationDateStartUsecs:i64? sourceIds:i64[]",
     "", "200:RegisteredEntityReport"},
    {"backup_sources", "RegisterAppOwner", "POST", "/applicationSourceRegistration", "",
     "RegisterOrUpdateAppOwnerArg", "200"},
    {"backup_sources", "RegisterBackupSource", "POST", "/backupsources", "", "EntityArgWrapper",
     "200"},
    {"backup_sources", "ResolveImportedBackupSources", "POST",
     "/backupsources/reconcileImportedBackupSources", "", "ImportedBackupSourcesParameters",
     "200:ResolvedImportedSources"},
    {"backup_sources", "UpdateAppOwnerRegistration", "PUT", "/applicationSourceRegistration", "",
     "RegisterOrUpdateAppOwnerArg", "200"},
    {"backup_sources", "UpdateBackupSourceAccessInfo", "PUT", "/backupsources/{id}", "{id}:i64",
     "EntityArgWrapper", "200"},
};

}  // namespace

// Returns a view of kRows without copying. The array is constexpr at namespace scope, so the view
// stays valid for the whole run and may be requested even while other globals are being
// initialised. Its length is taken from the array, so adding or removing a row needs no count to
// be kept in step. Rows arrive in table order, grouped by tag, and the tag is repeated in each row
// because the group headings above are only comments and do not reach the caller.
std::span<const WireRowText> AdministrationWireRows() { return kRows; }

}  // namespace velantra::qa::swagger::testing
