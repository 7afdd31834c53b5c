// Small stand-alone records: proxy servers, Pure arrays and volumes, the
// archive server's access, view QoS, directory reads, reducers and VMware
// object ids.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr Member kProxyServerMembers[] = {
    {.key = "address"},
    {.key = "name"},
    {.key = "password", .flags = kSecret},
    {.key = "port", .type = TypeWord::kInt32},
    {.key = "schemes"},
    {.key = "type"},
    {.key = "username"},
};
constexpr Member kPureEnvJobParametersMembers[] = {
    {.key = "maxSnapshotsOnPrimary", .type = TypeWord::kInt64},
};
constexpr Member kPureStorageArrayMembers[] = {
    {.key = "id"},
    {.key = "ports", .type = TypeWord::kModel, .shape = Shape::kList, .model = "IscsiSanPort"},
    {.key = "revision"},
    {.key = "version"},
};
constexpr Member kPureVolumeMembers[] = {
    {.key = "createdTime"},
    {.key = "parentVolume"},
    {.key = "serialNumber"},
    {.key = "sizeBytes", .type = TypeWord::kInt64},
    {.key = "usedBytes", .type = TypeWord::kInt64},
};
constexpr Member kQStarServerCredentialsMembers[] = {
    {.key = "host"},
    {.key = "integralVolumeNames", .shape = Shape::kList},
    {.key = "password", .flags = kSecret},
    {.key = "port", .type = TypeWord::kInt32},
    {.key = "shareType"},
    {.key = "useHttps", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "username"},
};
constexpr Member kQoSMembers[] = {
    {.key = "principalName"},
};
constexpr Member kReadDirResultMembers[] = {
    {.key = "cookie", .type = TypeWord::kUint64},
    {.key = "entries", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DirEntry"},
};
constexpr Member kReducerInfoMembers[] = {
    {.key = "code"},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "isSystemDefined", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "jarName"},
    {.key = "jarPath"},
    {.key = "language", .type = TypeWord::kInt32},
    {.key = "name"},
};
constexpr Member kReducersWrapperMembers[] = {
    {.key = "reducers", .type = TypeWord::kModel, .shape = Shape::kList, .model = "ReducerInfo"},
};
constexpr Member kVmwareObjectIDMembers[] = {
    {.key = "morItem"},
    {.key = "morType"},
    {.key = "uuid"},
};

}  // namespace

std::span<const ModelDesc> StorageAndProxyModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "ProxyServer", .members = kProxyServerMembers, .topic = "storage_and_proxy"},
      {.name = "PureEnvJobParameters", .members = kPureEnvJobParametersMembers, .topic = "storage_and_proxy"},
      {.name = "PureStorageArray", .members = kPureStorageArrayMembers, .topic = "storage_and_proxy"},
      {.name = "PureVolume", .members = kPureVolumeMembers, .topic = "storage_and_proxy"},
      {.name = "QStarServerCredentials", .members = kQStarServerCredentialsMembers, .topic = "storage_and_proxy"},
      {.name = "QoS", .members = kQoSMembers, .topic = "storage_and_proxy"},
      {.name = "ReadDirResult", .members = kReadDirResultMembers, .topic = "storage_and_proxy"},
      {.name = "ReducerInfo", .members = kReducerInfoMembers, .topic = "storage_and_proxy"},
      {.name = "ReducersWrapper", .members = kReducersWrapperMembers, .topic = "storage_and_proxy"},
      {.name = "VmwareObjectID", .members = kVmwareObjectIDMembers, .topic = "storage_and_proxy"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
