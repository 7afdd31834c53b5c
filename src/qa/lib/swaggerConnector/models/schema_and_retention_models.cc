// Generated from the model tables; edit the table, not the code.
#include "qa/lib/swaggerConnector/models/messages.h"
#include "qa/lib/swaggerConnector/models/registry.h"

namespace velantra::qa::swagger::models {
namespace {

// The words are matched by exact text, including case and the underscore.
constexpr std::string_view erasureCodingInfoAlgorithmPropEnumValues[] = {"REED_SOLOMON", "LRC"};
constexpr EnumList erasureCodingInfoAlgorithmPropEnum{"erasureCodingInfoAlgorithmPropEnum", erasureCodingInfoAlgorithmPropEnumValues};
// Singular units, unlike the scheduling policy's kDaily and kMonthly. The snapshot copy policies
// hold a separate list with the same six words, so a word added here is not accepted there.
constexpr std::string_view extendedRetentionPolicyPeriodicityPropEnumValues[] = {"kEvery", "kHour", "kDay", "kWeek", "kMonth", "kYear"};
constexpr EnumList extendedRetentionPolicyPeriodicityPropEnum{"extendedRetentionPolicyPeriodicityPropEnum", extendedRetentionPolicyPeriodicityPropEnumValues};

// The names differ by one letter: the response has Vaults, its list element has Vault.
constexpr Member kDataTransferToVaultsSummaryResponseMembers[] = {
    {.key = "dataTransferSummary", .type = TypeWord::kModel, .shape = Shape::kList, .model = "DataTransferToVaultSummary"},
};
// Attributes come as one nested descriptor, time series as a list of them. isInternalSchema is
// nullable so that an explicit false is written back, while a version of 0 is dropped as unset.
constexpr Member kEntitySchemaProtoMembers[] = {
    {.key = "attributesDescriptor", .type = TypeWord::kModel, .model = "EntitySchemaProtoAttributesDescriptor"},
    {.key = "isInternalSchema", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "name"},
    {.key = "schemaDescriptiveName"},
    {.key = "schemaHelpText"},
    {.key = "timeSeriesDescriptorVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntitySchemaProtoTimeSeriesDescriptor"},
    {.key = "version", .type = TypeWord::kInt64},
};
// An index of 0 is dropped on writing, so in the output it looks the same as no index. The table
// states no bound that ties the index to the length of attributeVec.
constexpr Member kEntitySchemaProtoAttributesDescriptorMembers[] = {
    {.key = "attributeVec", .type = TypeWord::kModel, .shape = Shape::kList, .model = "EntitySchemaProtoKeyValueDescriptor"},
    {.key = "keyAttributeNameIndex", .type = TypeWord::kInt32},
};
// valueType is a bare number with no allowed list, so validation accepts any value that can be
// read as 32 bits.
constexpr Member kEntitySchemaProtoKeyValueDescriptorMembers[] = {
    {.key = "keyName"},
    {.key = "valueType", .type = TypeWord::kInt32},
};
// The two durations differ in width: timeToLiveSecs can exceed 2147483647, the largest value the
// 32-bit publish interval can hold. As in the key-value descriptor, valueType is an unchecked
// number.
constexpr Member kEntitySchemaProtoTimeSeriesDescriptorMembers[] = {
    {.key = "metricDescriptiveName"},
    {.key = "metricName"},
    {.key = "metricUnit", .type = TypeWord::kModel, .model = "EntitySchemaProtoTimeSeriesDescriptorMetricUnit"},
    {.key = "rawMetricPublishIntervalHintSecs", .type = TypeWord::kInt32},
    {.key = "timeToLiveSecs", .type = TypeWord::kInt64},
    {.key = "valueType", .type = TypeWord::kInt32},
};
// With a type of 0 this record is written as {}, and the enclosing metricUnit key stays, since a
// nested record that is present is kept even when empty.
constexpr Member kEntitySchemaProtoTimeSeriesDescriptorMetricUnitMembers[] = {
    {.key = "type", .type = TypeWord::kInt32},
};
// One optional record per environment, with no rule here that exactly one be set; none or several
// may be present. The model names can't be derived from the keys: hypervBackupParams uses
// HyperVBackupEnvParams, with a capital V and an extra Env, while nasBackupParams uses
// NasBackupParams.
constexpr Member kEnvBackupParamsMembers[] = {
    {.key = "hypervBackupParams", .type = TypeWord::kModel, .model = "HyperVBackupEnvParams"},
    {.key = "nasBackupParams", .type = TypeWord::kModel, .model = "NasBackupParams"},
    {.key = "physicalBackupParams", .type = TypeWord::kModel, .model = "PhysicalBackupEnvParams"},
    {.key = "sqlBackupJobParams", .type = TypeWord::kModel, .model = "SqlBackupJobParams"},
    {.key = "vmwareBackupParams", .type = TypeWord::kModel, .model = "VmwareBackupEnvParams"},
};
// Same layout as EnvBackupParams but with different record types, and with a pure entry that the
// other lacks. The spelling here is Hyperv, not HyperV, and it matters because records are linked
// by name.
constexpr Member kEnvironmentTypeJobParametersMembers[] = {
    {.key = "hypervParameters", .type = TypeWord::kModel, .model = "HypervEnvJobParameters"},
    {.key = "nasParameters", .type = TypeWord::kModel, .model = "NasEnvJobParameters"},
    {.key = "physicalParameters", .type = TypeWord::kModel, .model = "PhysicalEnvJobParameters"},
    {.key = "pureParameters", .type = TypeWord::kModel, .model = "PureEnvJobParameters"},
    {.key = "sqlParameters", .type = TypeWord::kModel, .model = "SqlEnvJobParameters"},
    {.key = "vmwareParameters", .type = TypeWord::kModel, .model = "VmwareEnvJobParameters"},
};
// Both flags are nullable, so switched off stays distinct from not given. The stripe counts and
// the delay are plain numbers: 0 is dropped on writing. The members are checked one by one, so an
// algorithm is accepted even when erasureCodingEnabled is false.
constexpr Member kErasureCodingInfoMembers[] = {
    {.key = "algorithm", .allowed = &erasureCodingInfoAlgorithmPropEnum},
    {.key = "erasureCodeDelaySecs", .type = TypeWord::kInt32},
    {.key = "erasureCodingEnabled", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "inlineErasureCoding", .type = TypeWord::kBool, .presence = Presence::kNullable},
    {.key = "numCodedStripes", .type = TypeWord::kInt32},
    {.key = "numDataStripes", .type = TypeWord::kInt32},
};
// Only the periodicity is held to a list; an empty one passes as unset. A daysToKeep or multiplier
// of 0 has no form of its own in the output, because it is left out.
constexpr Member kExtendedRetentionPolicyMembers[] = {
    {.key = "daysToKeep", .type = TypeWord::kInt64},
    {.key = "multiplier", .type = TypeWord::kInt32},
    {.key = "periodicity", .allowed = &extendedRetentionPolicyPeriodicityPropEnum},
};

}  // namespace

// Gives the registry access to the tables above, which can't be named from other files. A record
// that has a member table but no row here stays out of reach.
std::span<const ModelDesc> SchemaAndRetentionModels() {
  // The rows are built at compile time and live for the whole program, so the span and the member
  // tables it leads to stay valid for the caller.
  static constexpr ModelDesc kModels[] = {
      {.name = "DataTransferToVaultsSummaryResponse", .members = kDataTransferToVaultsSummaryResponseMembers, .topic = "schema_and_retention"},
      {.name = "EntitySchemaProto", .members = kEntitySchemaProtoMembers, .topic = "schema_and_retention"},
      {.name = "EntitySchemaProtoAttributesDescriptor", .members = kEntitySchemaProtoAttributesDescriptorMembers, .topic = "schema_and_retention"},
      {.name = "EntitySchemaProtoKeyValueDescriptor", .members = kEntitySchemaProtoKeyValueDescriptorMembers, .topic = "schema_and_retention"},
      {.name = "EntitySchemaProtoTimeSeriesDescriptor", .members = kEntitySchemaProtoTimeSeriesDescriptorMembers, .topic = "schema_and_retention"},
      {.name = "EntitySchemaProtoTimeSeriesDescriptorMetricUnit", .members = kEntitySchemaProtoTimeSeriesDescriptorMetricUnitMembers, .topic = "schema_and_retention"},
      {.name = "EnvBackupParams", .members = kEnvBackupParamsMembers, .topic = "schema_and_retention"},
      {.name = "EnvironmentTypeJobParameters", .members = kEnvironmentTypeJobParametersMembers, .topic = "schema_and_retention"},
      {.name = "ErasureCodingInfo", .members = kErasureCodingInfoMembers, .topic = "schema_and_retention"},
      {.name = "ExtendedRetentionPolicy", .members = kExtendedRetentionPolicyMembers, .topic = "schema_and_retention"},
  };
  return kModels;
}

}  // namespace velantra::qa::swagger::models
