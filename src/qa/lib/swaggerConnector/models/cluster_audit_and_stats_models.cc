// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// Describes cluster configuration, audit log, usage statistics, upgrade and partition messages as
// constant tables with their permitted string values. Cluster is the widest of them and reaches
// others by name: its stats key leads to ClusterStats, which in turn leads to four further
// statistics models. Counter forms a separate chain of three levels. String sets are attached by
// pointer, so they are declared ahead of the tables that use them. The accessor at the end returns
// the descriptors as a span over static data, with no state to prepare.
constexpr std::string_view clusterBondingModePropEnumValues[] = {"ActiveBackup", "802_3ad", "BalanceAlb"};
constexpr EnumList clusterBondingModePropEnum{"clusterBondingModePropEnum", clusterBondingModePropEnumValues};
// Holds the same four values as the cluster type list for BasicClusterInfo, but as a separate
// object. A new cluster type has to be added to both if both messages are to accept it.
constexpr std::string_view clusterClusterTypePropEnumValues[] = {"kPhysical", "kVerovodIrid", "kMicrosoftCloud", "kAmazonCloud"};
constexpr EnumList clusterClusterTypePropEnum{"clusterClusterTypePropEnum", clusterClusterTypePropEnumValues};
// The idle state is the explicit value kNone. It is a string like the others and isn't the same as
// leaving currentOperation out.
constexpr std::string_view clusterCurrentOperationPropEnumValues[] = {"kRemoveNode", "kUpgrade", "kNone"};
constexpr EnumList clusterCurrentOperationPropEnum{"clusterCurrentOperationPropEnum", clusterCurrentOperationPropEnumValues};
// Removal has a state between keeping a partition and being able to remove it, so code that reads
// removalState shouldn't treat it as a yes or no value.
constexpr std::string_view clusterPartitionRemovalStatePropEnumValues[] = {"kDontRemove", "kMarkedForRemoval", "kOkToRemove"};
constexpr EnumList clusterPartitionRemovalStatePropEnum{"clusterPartitionRemovalStatePropEnum", clusterPartitionRemovalStatePropEnumValues};

// Time keys mix units, and the suffix is the one guide: createdTimeMsecs and currentTimeMsecs
// count milliseconds, while currentOpScheduledTimeSecs counts seconds. Comparing them needs a
// factor of 1000, so 5 seconds equals 5000 in the other unit. The two authentication keys carry
// kSecret, and that mark must move with them if a row is renamed or copied. The allowed value
// 802_3ad starts with a digit and so can't serve directly as a C++ identifier, which is one reason
// to keep these values as text.
constexpr Member kClusterMembers[] = {
    {.key = "activeMonitoringAuthKey", .flags = kSecret},
    {.key = "authorizedSshPublicKeys", .shape = Shape::kList},
    {.key = "bondingMode", .allowed = &clusterBondingModePropEnum},
    {.key = "clusterAuditLogConfig", .type = TypeWord::kModel, .model = "ClusterAuditLogConfiguration"},
    {.key = "clusterSoftwareVersion"},
    {.key = "clusterType", .allowed = &clusterClusterTypePropEnum},
    {.key = "createdTimeMsecs", .type = TypeWord::kInt64},
    {.key = "currentOpScheduledTimeSecs", .type = TypeWord::kInt64},
    {.key = "currentOperation", .allowed = &clusterCurrentOperationPropEnum},
    {.key = "currentTimeMsecs", .type = TypeWord::kInt64},
    {.key = "dnsServerIps", .shape = Shape::kList},
    {.key = "domainNames", .shape = Shape::kList},
    {.key = "enableActiveMonitoring", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "enableUpgradePkgPolling", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "encryptionEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "encryptionKeyRotationPeriodSecs", .type = TypeWord::kInt64},
    {.key = "filerAuditLogConfig", .type = TypeWord::kModel, .model = "FilerAuditLogConfiguration"},
    {.key = "fipsModeEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "gateway"},
    {.key = "hardwareInfo", .type = TypeWord::kModel, .model = "ClusterHardwareInfo"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "incarnationId", .type = TypeWord::kInt64},
    {.key = "isDocumentationLocal", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "languageLocale"},
    {.key = "mtu", .type = TypeWord::kInt32},
    {.key = "name"},
    {.key = "nodeCount", .type = TypeWord::kInt64},
    {.key = "reverseTunnelEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "smbAdDisabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "stats", .type = TypeWord::kModel, .model = "ClusterStats"},
    {.key = "supportedConfig", .type = TypeWord::kModel, .model = "SupportedConfig"},
    {.key = "syslogServers", .type = TypeWord::kModel, .shape = Shape::kList, .model = "SyslogServer"},
    {.key = "targetSoftwareVersion"},
    {.key = "timezone"},
    {.key = "upgradePkgPollingAuthKey", .flags = kSecret},
};
// One change is recorded as a pair, previousRecord and newRecord. Both use the default type and
// not a nested model, so the table says nothing about what is inside them. For ordering entries,
// timestampUsecs is the numeric key, while humanTimestamp is left with the default type.
constexpr Member kClusterAuditLogMembers[] = {
    {.key = "action"},
    {.key = "details"},
    {.key = "domain"},
    {.key = "entityId"},
    {.key = "entityName"},
    {.key = "entityType"},
    {.key = "humanTimestamp"},
    {.key = "newRecord"},
    {.key = "previousRecord"},
    {.key = "timestampUsecs", .type = TypeWord::kInt64},
    {.key = "userName"},
};
// Both keys are required. That makes enabled the one boolean among these tables that isn't
// nullable, so a configuration has to state true or false and can't leave the choice open.
constexpr Member kClusterAuditLogConfigurationMembers[] = {
    {.key = "enabled", .type = TypeWord::kBool, .presence = Presence::kRequired},
    {.key = "retentionPeriodDays", .type = TypeWord::kInt32, .presence = Presence::kRequired},
};
// The list and totalCount are independent rows. Nothing in the table says that the count equals
// the length of the list, so a reader shouldn't use one in place of the other.
constexpr Member kClusterAuditLogsSearchResultMembers[] = {
    {.key = "clusterAuditLogs", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ClusterAuditLog"},
    {.key = "totalCount", .type = TypeWord::kInt64},
};
// Splits a mapping into the principal and its context, which is a model of its own. The context is
// found through the long name ClusterConfigProtoQoSMappingQoSContext, so both tables must agree on
// that spelling.
constexpr Member kClusterConfigProtoQoSMappingMembers[] = {
    {.key = "principalId", .type = TypeWord::kInt64},
    {.key = "qosContext", .type = TypeWord::kModel, .model = "ClusterConfigProtoQoSMappingQoSContext"},
};
// The row viewPoolId comes before viewId, so keys aren't in strict alphabetical order. Look a key
// up by scanning, because a binary search would rely on an order the tables don't keep.
constexpr Member kClusterConfigProtoQoSMappingQoSContextMembers[] = {
    {.key = "priority", .type = TypeWord::kInt32},
    {.key = "type", .type = TypeWord::kInt32},
    {.key = "viewPoolId", .type = TypeWord::kInt64},
    {.key = "viewId", .type = TypeWord::kInt64},
};
// Registered under its full prefixed name, so it is a different model from the
// StoragePolicyOverride that the clone tables refer to. The same holds for
// ClusterConfigProtoSubnet and Subnet.
constexpr Member kClusterConfigProtoStoragePolicyOverrideMembers[] = {
    {.key = "disableInlineDedupAndCompression", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
// The mask can be given as a bit count or in netmaskIp4. For example, 24 bits correspond to
// 255.255.255.0. The table doesn't tie the two keys together, so it can't rule out values that
// disagree.
constexpr Member kClusterConfigProtoSubnetMembers[] = {
    {.key = "description"},
    {.key = "ip"},
    {.key = "netmaskBits", .type = TypeWord::kInt32},
    {.key = "netmaskIp4"},
};
constexpr Member kClusterHardwareInfoMembers[] = {
    {.key = "hardwareModels", .shape = Shape::kList},
};
// The key is written with underscores, unlike the camel case of its neighbours. It is data and not
// a C++ name, so changing it to fit the style would describe a different key.
constexpr Member kClusterListMasterRespMembers[] = {
    {.key = "services_lock_info_vec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ServicesLockInfo"},
};
// Lists differ in their element type: nodeIds states kInt64, vips and vlanIps fall back to the
// default type, and vlans holds models. The shape and the type are independent, so a new list of
// numbers needs both attributes.
constexpr Member kClusterPartitionMembers[] = {
    {.key = "hostName"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "name"},
    {.key = "nodeIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "removalState", .allowed = &clusterPartitionRemovalStatePropEnum},
    {.key = "vips", .shape = Shape::kList},
    {.key = "vlanIps", .shape = Shape::kList},
    {.key = "vlans", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Vlan"},
};
// The three usage keys each name a model of their own, although the tables behind them have equal
// rows. Code that reads one kind can therefore read the others by the same keys, but must look up
// the model by its own name.
constexpr Member kClusterStatsMembers[] = {
    {.key = "cloudUsagePerfStats", .type = TypeWord::kModel, .model = "ClusterStatsCloudUsagePerfStats"},
    {.key = "dataReductionRatio", .type = TypeWord::kDouble},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "localUsagePerfStats", .type = TypeWord::kModel, .model = "ClusterStatsLocalUsagePerfStats"},
    {.key = "logicalStats", .type = TypeWord::kModel, .model = "ClusterStatsLogicalStats"},
    {.key = "usagePerfStats", .type = TypeWord::kModel, .model = "ClusterStatsUsagePerfStats"},
};
// These 14 rows are repeated in the local and the overall usage tables below. A counter added here
// appears in those only if it is added there too. Latencies use kDouble because an average in
// milliseconds can be a fraction such as 0.4, which an integer would turn into 0.
constexpr Member kClusterStatsCloudUsagePerfStatsMembers[] = {
    {.key = "dataInBytes", .type = TypeWord::kInt64},
    {.key = "dataInBytesAfterReduction", .type = TypeWord::kInt64},
    {.key = "minUsablePhysicalCapacityBytes", .type = TypeWord::kInt64},
    {.key = "numBytesRead", .type = TypeWord::kInt64},
    {.key = "numBytesWritten", .type = TypeWord::kInt64},
    {.key = "physicalCapacityBytes", .type = TypeWord::kInt64},
    {.key = "readIos", .type = TypeWord::kInt64},
    {.key = "readLatencyMsecs", .type = TypeWord::kDouble},
    {.key = "systemCapacityBytes", .type = TypeWord::kInt64},
    {.key = "systemUsageBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalRawUsageBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalUsageBytes", .type = TypeWord::kInt64},
    {.key = "writeIos", .type = TypeWord::kInt64},
    {.key = "writeLatencyMsecs", .type = TypeWord::kDouble},
};
constexpr Member kClusterStatsLocalUsagePerfStatsMembers[] = {
    {.key = "dataInBytes", .type = TypeWord::kInt64},
    {.key = "dataInBytesAfterReduction", .type = TypeWord::kInt64},
    {.key = "minUsablePhysicalCapacityBytes", .type = TypeWord::kInt64},
    {.key = "numBytesRead", .type = TypeWord::kInt64},
    {.key = "numBytesWritten", .type = TypeWord::kInt64},
    {.key = "physicalCapacityBytes", .type = TypeWord::kInt64},
    {.key = "readIos", .type = TypeWord::kInt64},
    {.key = "readLatencyMsecs", .type = TypeWord::kDouble},
    {.key = "systemCapacityBytes", .type = TypeWord::kInt64},
    {.key = "systemUsageBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalRawUsageBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalUsageBytes", .type = TypeWord::kInt64},
    {.key = "writeIos", .type = TypeWord::kInt64},
    {.key = "writeLatencyMsecs", .type = TypeWord::kDouble},
};
// Logical usage sits in its own model, so it isn't among the physical counters of the usage tables
// and has to be fetched through logicalStats.
constexpr Member kClusterStatsLogicalStatsMembers[] = {
    {.key = "totalLogicalUsageBytes", .type = TypeWord::kInt64},
};
constexpr Member kClusterStatsUsagePerfStatsMembers[] = {
    {.key = "dataInBytes", .type = TypeWord::kInt64},
    {.key = "dataInBytesAfterReduction", .type = TypeWord::kInt64},
    {.key = "minUsablePhysicalCapacityBytes", .type = TypeWord::kInt64},
    {.key = "numBytesRead", .type = TypeWord::kInt64},
    {.key = "numBytesWritten", .type = TypeWord::kInt64},
    {.key = "physicalCapacityBytes", .type = TypeWord::kInt64},
    {.key = "readIos", .type = TypeWord::kInt64},
    {.key = "readLatencyMsecs", .type = TypeWord::kDouble},
    {.key = "systemCapacityBytes", .type = TypeWord::kInt64},
    {.key = "systemUsageBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalRawUsageBytes", .type = TypeWord::kInt64},
    {.key = "totalPhysicalUsageBytes", .type = TypeWord::kInt64},
    {.key = "writeIos", .type = TypeWord::kInt64},
    {.key = "writeLatencyMsecs", .type = TypeWord::kDouble},
};
// The target version is called targetSwVersion here but targetSoftwareVersion in Cluster, so a key
// can't be carried over from one message to the other. Progress for single nodes is a list of
// models, next to the one upgradeInProgress value for the whole cluster.
constexpr Member kClusterUpgradeStatusMembers[] = {
    {.key = "nodesUpgradeStatus", .type = TypeWord::kModel, .shape = Shape::kList, .model = "NodeUpgradeStatus"},
    {.key = "targetSwVersion"},
    {.key = "upgradeInProgress", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "upgradeStartTimeSecs", .type = TypeWord::kInt64},
};
// The id of a counter is a model and not a number, unlike the id rows of Cluster and ClusterStats.
// To identify a counter, follow id to its name and ns, and then ns to its type.
constexpr Member kCounterMembers[] = {
    {.key = "id", .type = TypeWord::kModel, .model = "CounterIdentifier"},
    {.key = "value", .type = TypeWord::kInt64},
};
constexpr Member kCounterIdentifierMembers[] = {
    {.key = "name"},
    {.key = "ns", .type = TypeWord::kModel, .model = "CounterNamespace"},
};
constexpr Member kCounterNamespaceMembers[] = {
    {.key = "type", .type = TypeWord::kInt32},
};
// Repeats the keys of ClusterPartition that a creator can supply, with equal types and shapes, and
// leaves out id and removalState. The extra key addAllFreeNodes stands beside nodeIds. No row is
// required and none excludes another, so the table accepts both together.
constexpr Member kCreateClusterPartitionRequestMembers[] = {
    {.key = "addAllFreeNodes", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "hostName"},
    {.key = "name"},
    {.key = "nodeIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "vips", .shape = Shape::kList},
    {.key = "vlanIps", .shape = Shape::kList},
    {.key = "vlans", .type = TypeWord::kModel, .shape = Shape::kList, .model = "Vlan"},
};

}  // namespace

// Returns 21 descriptors in a fixed order, one per member table. Use the name to find a model
// instead of its position, since inserting a row shifts the later ones.
std::span<const ModelDesc> ClusterAuditAndStatsModels() {
  // The array size is deduced from its rows, so adding a descriptor needs no count to be changed
  // elsewhere in the function.
  static constexpr ModelDesc kModels[] = {
      {.name = "Cluster", .members = kClusterMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterAuditLog", .members = kClusterAuditLogMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterAuditLogConfiguration", .members = kClusterAuditLogConfigurationMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterAuditLogsSearchResult", .members = kClusterAuditLogsSearchResultMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterConfigProtoQoSMapping", .members = kClusterConfigProtoQoSMappingMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterConfigProtoQoSMappingQoSContext", .members = kClusterConfigProtoQoSMappingQoSContextMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterConfigProtoStoragePolicyOverride", .members = kClusterConfigProtoStoragePolicyOverrideMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterConfigProtoSubnet", .members = kClusterConfigProtoSubnetMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterHardwareInfo", .members = kClusterHardwareInfoMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterListMasterResp", .members = kClusterListMasterRespMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterPartition", .members = kClusterPartitionMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterStats", .members = kClusterStatsMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterStatsCloudUsagePerfStats", .members = kClusterStatsCloudUsagePerfStatsMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterStatsLocalUsagePerfStats", .members = kClusterStatsLocalUsagePerfStatsMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterStatsLogicalStats", .members = kClusterStatsLogicalStatsMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterStatsUsagePerfStats", .members = kClusterStatsUsagePerfStatsMembers, .topic = "cluster_audit_and_stats"},
      {.name = "ClusterUpgradeStatus", .members = kClusterUpgradeStatusMembers, .topic = "cluster_audit_and_stats"},
      {.name = "Counter", .members = kCounterMembers, .topic = "cluster_audit_and_stats"},
      {.name = "CounterIdentifier", .members = kCounterIdentifierMembers, .topic = "cluster_audit_and_stats"},
      {.name = "CounterNamespace", .members = kCounterNamespaceMembers, .topic = "cluster_audit_and_stats"},
      {.name = "CreateClusterPartitionRequest", .members = kCreateClusterPartitionRequestMembers, .topic = "cluster_audit_and_stats"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
