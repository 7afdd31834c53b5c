// Users and their parameters, typed values, and vaults with their
// encryption keys.
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

constexpr std::string_view kVaultCompressionPolicyValues[] = {"kCompressionNone", "kCompressionLow"};
constexpr EnumList kVaultCompressionPolicyList{"vaultCompressionPolicyEnum", kVaultCompressionPolicyValues};
constexpr std::string_view kVaultEncryptionPolicyValues[] = {"kEncryptionNone", "kEncryptionStrong"};
constexpr EnumList kVaultEncryptionPolicyList{"vaultEncryptionPolicyEnum", kVaultEncryptionPolicyValues};
constexpr std::string_view kVaultTypeValues[] = {"kNearline", "kGlacier", "kS3", "kAzureStandard", "kS3Compatible", "kQStarTape", "kGoogleStandard", "kGoogleDRA", "kAWSGovCloud", "kNAS", "kAzureGovCloud"};
constexpr EnumList kVaultTypeList{"vaultTypeEnum", kVaultTypeValues};
constexpr std::string_view kVaultUsageTypeValues[] = {"kArchival", "kCloudSpill"};
constexpr EnumList kVaultUsageTypeList{"vaultUsageTypeEnum", kVaultUsageTypeValues};

constexpr Member kUsageAndPerformanceStatsMembers[] = {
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
constexpr Member kUserMembers[] = {
    {.key = "createdTimeMsecs", .type = TypeWord::kInt64},
    {.key = "description"},
    {.key = "domain"},
    {.key = "effectiveTimeMsecs", .type = TypeWord::kInt64},
    {.key = "emailAddress"},
    {.key = "firstName"},
    {.key = "lastName"},
    {.key = "lastUpdatedTimeMsecs", .type = TypeWord::kInt64},
    {.key = "password", .flags = kSecret},
    {.key = "restricted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "roles", .shape = Shape::kList},
    {.key = "s3AccessKeyId"},
    {.key = "s3AccountId"},
    {.key = "s3SecretKey", .flags = kSecret},
    {.key = "sid"},
    {.key = "username"},
};
constexpr Member kUserDeleteParametersMembers[] = {
    {.key = "domain"},
    {.key = "users", .shape = Shape::kList},
};
constexpr Member kUserParametersMembers[] = {
    {.key = "description"},
    {.key = "domain"},
    {.key = "effectiveTimeMsecs", .type = TypeWord::kInt64},
    {.key = "emailAddress"},
    {.key = "firstName"},
    {.key = "lastName"},
    {.key = "password", .flags = kSecret},
    {.key = "restricted", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "roles", .shape = Shape::kList},
    {.key = "username"},
};
constexpr Member kUUIDConfigProtoMembers[] = {
    {.key = "preserveUuid", .type = TypeWord::kBool, .presence = Presence::kNullable},
};
constexpr Member kValueMembers[] = {
    {.key = "data", .type = TypeWord::kModel, .model = "ValueData"},
    {.key = "type", .type = TypeWord::kInt32},
};
constexpr Member kValueDataMembers[] = {
    {.key = "bytesValue", .type = TypeWord::kBytes},
    {.key = "doubleValue", .type = TypeWord::kDouble},
    {.key = "int64Value", .type = TypeWord::kInt64},
    {.key = "stringValue"},
};
constexpr Member kVaultMembers[] = {
    {.key = "compressionPolicy", .allowed = &kVaultCompressionPolicyList},
    {.key = "config", .type = TypeWord::kModel, .model = "VaultConfig"},
    {.key = "customerManagingEncryptionKeys", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "dedupEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "description"},
    {.key = "encryptionKeyFileDownloaded", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "encryptionPolicy", .allowed = &kVaultEncryptionPolicyList},
    {.key = "fullArchiveIntervalDays", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
    {.key = "incrementalArchivesEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "keyFileDownloadTimeUsecs", .type = TypeWord::kInt64},
    {.key = "keyFileDownloadUser"},
    {.key = "name"},
    {.key = "type", .allowed = &kVaultTypeList},
    {.key = "usageType", .allowed = &kVaultUsageTypeList},
};
constexpr Member kVaultConfigMembers[] = {
    {.key = "amazon", .type = TypeWord::kModel, .model = "AmazonCloudCredentials"},
    {.key = "azure", .type = TypeWord::kModel, .model = "AzureCloudCredentials"},
    {.key = "bucketName"},
    {.key = "google", .type = TypeWord::kModel, .model = "GoogleCloudCredentials"},
    {.key = "nas", .type = TypeWord::kModel, .model = "NasCredentials"},
    {.key = "qstar", .type = TypeWord::kModel, .model = "QStarServerCredentials"},
};
constexpr Member kVaultEncryptionKeyMembers[] = {
    {.key = "clusterName"},
    {.key = "encryptionKeyData", .flags = kSecret},
    {.key = "keyUid", .type = TypeWord::kModel, .model = "VaultEncryptionKeyKeyUID"},
    {.key = "vaultId", .type = TypeWord::kInt64},
    {.key = "vaultName"},
};
constexpr Member kVaultEncryptionKeyKeyUIDMembers[] = {
    {.key = "clusterId", .type = TypeWord::kInt64},
    {.key = "clusterIncarnationId", .type = TypeWord::kInt64},
    {.key = "id", .type = TypeWord::kInt64},
};

}  // namespace

std::span<const ModelDesc> UserValueAndVaultModels() {
  static constexpr ModelDesc kModels[] = {
      {.name = "UsageAndPerformanceStats", .members = kUsageAndPerformanceStatsMembers, .topic = "user_value_and_vault"},
      {.name = "User", .members = kUserMembers, .topic = "user_value_and_vault"},
      {.name = "UserDeleteParameters", .members = kUserDeleteParametersMembers, .topic = "user_value_and_vault"},
      {.name = "UserParameters", .members = kUserParametersMembers, .topic = "user_value_and_vault"},
      {.name = "UUIDConfigProto", .members = kUUIDConfigProtoMembers, .topic = "user_value_and_vault"},
      {.name = "Value", .members = kValueMembers, .topic = "user_value_and_vault"},
      {.name = "ValueData", .members = kValueDataMembers, .topic = "user_value_and_vault"},
      {.name = "Vault", .members = kVaultMembers, .topic = "user_value_and_vault"},
      {.name = "VaultConfig", .members = kVaultConfigMembers, .topic = "user_value_and_vault"},
      {.name = "VaultEncryptionKey", .members = kVaultEncryptionKeyMembers, .topic = "user_value_and_vault"},
      {.name = "VaultEncryptionKeyKeyUID", .members = kVaultEncryptionKeyKeyUIDMembers, .topic = "user_value_and_vault"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models

