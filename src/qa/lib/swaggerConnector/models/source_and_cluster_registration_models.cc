// Registration of protection sources, application owners and remote clusters,
// and what the cluster reports of what is registered.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kRegisterProtectionSourceParametersHostTypeValues[] = {"kLinux", "kWindows"};
constexpr EnumList kRegisterProtectionSourceParametersHostTypeList{"registerProtectionSourceParametersHostTypeEnum", kRegisterProtectionSourceParametersHostTypeValues};
constexpr std::string_view kRegisterProtectionSourceParametersNetappTypeValues[] = {"kCluster", "kVserver", "kVolume"};
constexpr EnumList kRegisterProtectionSourceParametersNetappTypeList{"registerProtectionSourceParametersNetappTypeEnum", kRegisterProtectionSourceParametersNetappTypeValues};
constexpr std::string_view kRegisterProtectionSourceParametersPhysicalTypeValues[] = {"kHost", "kWindowsCluster"};
constexpr EnumList kRegisterProtectionSourceParametersPhysicalTypeList{"registerProtectionSourceParametersPhysicalTypeEnum", kRegisterProtectionSourceParametersPhysicalTypeValues};
constexpr std::string_view kRegisterProtectionSourceParametersPureTypeValues[] = {"kStorageArray", "kVolume"};
constexpr EnumList kRegisterProtectionSourceParametersPureTypeList{"registerProtectionSourceParametersPureTypeEnum", kRegisterProtectionSourceParametersPureTypeValues};
constexpr std::string_view kRegisterProtectionSourceParametersNasMountCredentialsNasProtocolValues[] = {"kNfs3", "kCifs1"};
constexpr EnumList kRegisterProtectionSourceParametersNasMountCredentialsNasProtocolList{"registerProtectionSourceParametersNasMountCredentialsNasProtocolEnum", kRegisterProtectionSourceParametersNasMountCredentialsNasProtocolValues};

constexpr Member kRegisterProtectionSourceParametersMembers[] = {
    {.key = "endpoint"},
    {.key = "environment", .allowed = &kEnvironmentList},
    {.key = "forceRegister", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "hostType", .allowed = &kRegisterProtectionSourceParametersHostTypeList},
    {.key = "nasMountCredentials", .type = TypeWord::kModel, .model = "RegisterProtectionSourceParametersNasMountCredentials"},
    {.key = "netappType", .allowed = &kRegisterProtectionSourceParametersNetappTypeList},
    {.key = "password", .flags = kSecret},
    {.key = "physicalType", .allowed = &kRegisterProtectionSourceParametersPhysicalTypeList},
    {.key = "pureType", .allowed = &kRegisterProtectionSourceParametersPureTypeList},
    {.key = "sourceSideDedupEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "throttlingPolicy", .type = TypeWord::kModel, .model = "RegisterProtectionSourceParametersThrottlingPolicy"},
    {.key = "username"},
    {.key = "vmwareType", .allowed = &kVmwareObjectTypeList},
};
constexpr Member kRegisterProtectionSourceParametersNasMountCredentialsMembers[] = {
    {.key = "domain"},
    {.key = "nasProtocol", .allowed = &kRegisterProtectionSourceParametersNasMountCredentialsNasProtocolList, .error_name = "nasMountCredentials.nasProtocol"},
    {.key = "password", .flags = kSecret},
    {.key = "username"},
};
constexpr Member kRegisterProtectionSourceParametersThrottlingPolicyMembers[] = {
    {.key = "isEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "latencyThresholds", .type = TypeWord::kModel, .model = "LatencyThresholds"},
};
constexpr Member kRegisterOrUpdateAppOwnerArgMembers[] = {
    {.key = "apiVersion", .type = TypeWord::kModel, .model = "APIVersion"},
    {.key = "appEnvVec", .type = TypeWord::kInt32, .shape = Shape::kList},
    {.key = "credentials", .type = TypeWord::kModel, .model = "Credentials"},
    {.key = "ownerEntity", .type = TypeWord::kModel, .model = "EntityProto"},
    {.key = "unregisterOwner", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "usesPersistentAgent", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kRegisteredEntityInfoMembers[] = {
    {.key = "appEnvVec", .type = TypeWord::kInt32, .shape = Shape::kList},
    {.key = "connectorParams", .type = TypeWord::kModel, .model = "ConnectorParams"},
    {.key = "lastRefreshTimeUsecs", .type = TypeWord::kInt64},
    {.key = "refreshError", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "registrationTimeUsecs", .type = TypeWord::kInt64},
    {.key = "sourceSideDedupEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "throttlingPolicy", .type = TypeWord::kModel, .model = "ThrottlingPolicy"},
    {.key = "userMessages", .shape = Shape::kList},
    {.key = "verificationError", .type = TypeWord::kModel, .model = "ErrorProto"},
    {.key = "verificationStatus", .type = TypeWord::kInt32},
    {.key = "verificationWarningVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ErrorProto"},
};
constexpr Member kRegisteredEntityReportMembers[] = {
    {.key = "entityHierarchy", .type = TypeWord::kModel, .model = "EntityHierarchyProto"},
    {.key = "jobIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "numJobs", .type = TypeWord::kInt64},
};
constexpr Member kRegisterRemoteClusterMembers[] = {
    {.key = "allEndpointsReachable", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "bandwidthLimit", .type = TypeWord::kModel, .model = "BandwidthLimit"},
    {.key = "clearInterfaces", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "clearVlanId", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "compressionEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "encryptionKey", .flags = kSecret},
    {.key = "networkInterfaceGroup"},
    {.key = "networkInterfaceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "password", .flags = kSecret},
    {.key = "remoteIps", .shape = Shape::kList},
    {.key = "remoteIvraPorts", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "userName"},
    {.key = "viewPoolPairInfo", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ViewPoolPairInfo"},
    {.key = "vlanId", .type = TypeWord::kInt32},
};
constexpr Member kRemoteClusterMembers[] = {
    {.key = "allEndpointsReachable", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "bandwidthLimit", .type = TypeWord::kModel, .model = "BandwidthLimit"},
    {.key = "clearInterfaces", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "clearVlanId", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "compressionEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "encryptionKey", .flags = kSecret},
    {.key = "isStale", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "localIps", .shape = Shape::kList},
    {.key = "name"},
    {.key = "networkInterfaceGroup"},
    {.key = "networkInterfaceIds", .type = TypeWord::kInt64, .shape = Shape::kList},
    {.key = "remoteIps", .shape = Shape::kList},
    {.key = "userName"},
    {.key = "viewPoolPairInfo", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ViewPoolPairInfo"},
    {.key = "vlanId", .type = TypeWord::kInt32},
};
constexpr Member kRemoteHostConnectorParamsMembers[] = {
    {.key = "credentials", .type = TypeWord::kModel, .model = "Credentials"},
    {.key = "hostAddress"},
    {.key = "hostType", .type = TypeWord::kInt32},
};

}  // namespace

std::span<const ModelDesc> SourceAndClusterRegistrationModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "RegisterProtectionSourceParameters", .members = kRegisterProtectionSourceParametersMembers, .topic = "source_and_cluster_registration"},
      {.name = "RegisterProtectionSourceParametersNasMountCredentials", .members = kRegisterProtectionSourceParametersNasMountCredentialsMembers, .topic = "source_and_cluster_registration"},
      {.name = "RegisterProtectionSourceParametersThrottlingPolicy", .members = kRegisterProtectionSourceParametersThrottlingPolicyMembers, .topic = "source_and_cluster_registration"},
      {.name = "RegisterOrUpdateAppOwnerArg", .members = kRegisterOrUpdateAppOwnerArgMembers, .topic = "source_and_cluster_registration"},
      {.name = "RegisteredEntityInfo", .members = kRegisteredEntityInfoMembers, .topic = "source_and_cluster_registration"},
      {.name = "RegisteredEntityReport", .members = kRegisteredEntityReportMembers, .topic = "source_and_cluster_registration"},
      {.name = "RegisterRemoteCluster", .members = kRegisterRemoteClusterMembers, .topic = "source_and_cluster_registration"},
      {.name = "RemoteCluster", .members = kRemoteClusterMembers, .topic = "source_and_cluster_registration"},
      {.name = "RemoteHostConnectorParams", .members = kRemoteHostConnectorParamsMembers, .topic = "source_and_cluster_registration"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

