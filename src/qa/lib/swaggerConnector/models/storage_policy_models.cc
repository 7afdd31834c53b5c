// Storage policy, its override, and the stop of a remote vault search.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kStoragePolicyCompressionPolicyValues[] = {"kCompressionNone", "kCompressionLow"};
constexpr EnumList kStoragePolicyCompressionPolicyList{"storagePolicyCompressionPolicyEnum", kStoragePolicyCompressionPolicyValues};
constexpr std::string_view kStoragePolicyEncryptionPolicyValues[] = {"kEncryptionNone", "kEncryptionStrong"};
constexpr EnumList kStoragePolicyEncryptionPolicyList{"storagePolicyEncryptionPolicyEnum", kStoragePolicyEncryptionPolicyValues};

constexpr Member kStoragePolicyMembers[] = {
    {.key = "cloudSpillVaultId", .type = TypeWord::kInt64},
    {.key = "compressionPolicy", .allowed = &kStoragePolicyCompressionPolicyList},
    {.key = "deduplicateCompressDelaySecs", .type = TypeWord::kInt32},
    {.key = "deduplicationEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "downTierDelaySecsList", .type = TypeWord::kInt32, .shape = Shape::kList},
    {.key = "encryptionPolicy", .allowed = &kStoragePolicyEncryptionPolicyList},
    {.key = "erasureCodingInfo", .type = TypeWord::kModel, .model = "ErasureCodingInfo"},
    {.key = "inlineCompress", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "inlineDeduplicate", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "numFailuresTolerated", .type = TypeWord::kInt32},
};
constexpr Member kStoragePolicyOverrideMembers[] = {
    {.key = "disableInlineDedupAndCompression", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kStopRemoteVaultSearchJobParametersMembers[] = {
    {.key = "searchJobUid", .type = TypeWord::kModel, .model = "StopRemoteVaultSearchJobParametersSearchJobUID"},
};
constexpr Member kStopRemoteVaultSearchJobParametersSearchJobUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> StoragePolicyModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "StoragePolicy", .members = kStoragePolicyMembers, .topic = "storage_policy"},
      {.name = "StoragePolicyOverride", .members = kStoragePolicyOverrideMembers, .topic = "storage_policy"},
      {.name = "StopRemoteVaultSearchJobParameters", .members = kStopRemoteVaultSearchJobParametersMembers, .topic = "storage_policy"},
      {.name = "StopRemoteVaultSearchJobParametersSearchJobUID", .members = kStopRemoteVaultSearchJobParametersSearchJobUIDMembers, .topic = "storage_policy"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

