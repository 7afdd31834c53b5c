// Listing of the core backup schema files from their descriptors: every file
// is linked in, and its messages, enums, field numbers and defaults are the
// ones the records are stored and exchanged with.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "brevast/base/brevast.pb.h"
#include "brevast/base/cloud_deploy.pb.h"
#include "brevast/base/common.pb.h"
#include "brevast/base/credentials.pb.h"
#include "brevast/base/disk.pb.h"
#include "brevast/base/entity.pb.h"
#include "brevast/base/enums.pb.h"
#include "brevast/base/env_params.pb.h"
#include "brevast/base/error.pb.h"
#include "brevast/base/nosql.pb.h"
#include "brevast/base/onprem_deploy.pb.h"
#include "brevast/base/permissions.pb.h"
#include "brevast/base/policy.pb.h"
#include "brevast/base/san.pb.h"
#include "brevast/base/sfdc.pb.h"
#include "brevast/base/source_throttling.pb.h"
#include "brevast/base/uda.pb.h"
#include "brevast/base/v2/internal_entity.pb.h"
#include "brevast/base/vmware_common.pb.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;

// Enums in registration order: the file's own, then each message's,
// depth first, with the names joined by "_".
void CollectEnums(const pb::Descriptor* m, std::vector<const pb::EnumDescriptor*>* out) {
  for (int i = 0; i < m->enum_type_count(); ++i) out->push_back(m->enum_type(i));
  for (int i = 0; i < m->nested_type_count(); ++i) CollectEnums(m->nested_type(i), out);
}

int CountMessages(const pb::Descriptor* m) {
  int n = 1;
  for (int i = 0; i < m->nested_type_count(); ++i) n += CountMessages(m->nested_type(i));
  return n;
}

struct FileListing {
  int messages = 0;
  std::vector<const pb::EnumDescriptor*> enum_types;
  std::vector<std::string> enums;  // joined names, without the package
};

FileListing List(const pb::FileDescriptor* f) {
  FileListing l;
  for (int i = 0; i < f->enum_type_count(); ++i) l.enum_types.push_back(f->enum_type(i));
  for (int i = 0; i < f->message_type_count(); ++i) {
    l.messages += CountMessages(f->message_type(i));
    CollectEnums(f->message_type(i), &l.enum_types);
  }
  for (const auto* e : l.enum_types) {
    std::string joined = e->full_name().substr(f->package().size() + 1);
    for (auto& c : joined) c = c == '.' ? '_' : c;
    l.enums.push_back(joined);
  }
  return l;
}

struct FileCase {
  const pb::FileDescriptor* file;  // taken from a generated type: links the file in
  const char* name;
  const char* package;
  int messages;
  int enums;
};

TEST(SchemaListing, EveryFileWithItsPackageAndCounts) {
  const FileCase kFiles[] = {
      {ErrorProto::descriptor()->file(), "brevast/base/error.proto", "velantra.brevast", 1, 1},
      {IPAddress::descriptor()->file(), "brevast/base/common.proto", "velantra.brevast", 6, 5},
      {Environment::descriptor()->file(), "brevast/base/enums.proto", "velantra.brevast", 14, 14},
      {Credentials::descriptor()->file(), "brevast/base/credentials.proto", "velantra.brevast", 8, 0},
      {DiskProto::descriptor()->file(), "brevast/base/disk.proto", "velantra.brevast", 3, 0},
      {san::SanPort::descriptor()->file(), "brevast/base/san.proto", "velantra.brevast.san", 3, 1},
      {entity::InternalEntityProto::descriptor()->file(), "brevast/base/v2/internal_entity.proto",
       "velantra.brevast.entity", 2, 0},
      {EntityProto::descriptor()->file(), "brevast/base/entity.proto", "velantra.brevast", 2, 0},
      {NoSqlLogData::descriptor()->file(), "brevast/base/nosql.proto", "velantra.brevast", 22, 7},
      {SfdcRestoreObject::descriptor()->file(), "brevast/base/sfdc.proto", "velantra.brevast", 10, 5},
      {UdaRestoreObject::descriptor()->file(), "brevast/base/uda.proto", "velantra.brevast", 7, 0},
      {DeployFleetParams::descriptor()->file(), "brevast/base/cloud_deploy.proto", "velantra.brevast", 11, 1},
      {DeployVMsToOnPremParams::descriptor()->file(), "brevast/base/onprem_deploy.proto", "velantra.brevast", 1, 0},
      {RestoreVMwareVMParams::descriptor()->file(), "brevast/base/vmware_common.proto", "velantra.brevast", 1, 1},
      {Time::descriptor()->file(), "brevast/base/policy.proto", "velantra.brevast", 20, 11},
      {UserInformation::descriptor()->file(), "brevast/base/permissions.proto", "velantra.brevast", 1, 0},
      {ThrottlingConfiguration::descriptor()->file(), "brevast/base/source_throttling.proto", "velantra.brevast", 1,
       1},
      // 79 records and the two messages that only scope an Oracle enum.
      {EnvBackupParams::descriptor()->file(), "brevast/base/env_params.proto", "velantra.brevast", 81, 12},
      // Only the holders of its 36 enums so far.
      {BackupJobProto::descriptor()->file(), "brevast/base/brevast.proto", "velantra.brevast", 39, 36},
  };
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.file->name(), c.name);
    EXPECT_EQ(pb::DescriptorPool::generated_pool()->FindFileByName(c.name), c.file);
    EXPECT_EQ(c.file->package(), c.package);
    EXPECT_EQ(c.file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
    const FileListing l = List(c.file);
    EXPECT_EQ(l.messages, c.messages);
    EXPECT_EQ(static_cast<int>(l.enums.size()), c.enums);
  }
}

// The registration orders that the files' start-up promises.
TEST(SchemaListing, EnumsInRegistrationOrder) {
  const struct {
    const pb::FileDescriptor* file;
    std::vector<std::string> enums;
  } kCases[] = {
      {ErrorProto::descriptor()->file(), {"ErrorProto_Type"}},
      {IPAddress::descriptor()->file(),
       {"CDPVersion", "CDPHydrationVersion", "UpgradeStatus_State", "Upgradability_State", "IPAddress_Type"}},
      {Environment::descriptor()->file(),
       {"Environment_Type", "HostEnv_Type", "Day_Type", "BackupQoSPrincipal_Type", "ScheduledBackupType_Type",
        "ExternalSnapshotDeletionType_Type", "VerificationStatus_Type", "ConversionStatus_Type",
        "ConversionCleanupStatus_Type", "StorageProtocol_Type", "NasProtocol_Type", "PublicTaskStatus_Type",
        "TargetType_Type", "JobPauseReason_Type"}},
      {san::SanPort::descriptor()->file(), {"SanLogicalUnit_ProtocolType"}},
      {SfdcRestoreObject::descriptor()->file(),
       {"RegisteredEntitySfdcParams_EndpointType", "Field_Type", "SfdcQuery_OperationType",
        "SfdcRestoreObjectParams_RestoreType", "SfdcRestoreObjectParams_MutationType"}},
      {DeployFleetParams::descriptor()->file(), {"AzureManagedDiskParams_SKUType"}},
      {RestoreVMwareVMParams::descriptor()->file(), {"RestoreVMwareVMParams_DiskProvisionType"}},
      {Time::descriptor()->file(),
       {"ArchivalTarget_Type", "ArchivalTarget_UsageType", "CloudDeployTarget_Type", "SnapshotTarget_Type",
        "GranularityBucket_Granularity", "SchedulingPolicyProto_Periodicity",
        "SchedulingPolicyProto_MonthlySchedule_DayCountInMonth", "SchedulingPolicyProto_YearlySchedule_DayOfTheYear",
        "ProtectionPolicyProto_PolicyType", "ProtectionPolicyProto_Status", "ProtectionPolicyProto_PolicyProvenance"}},
      {ThrottlingConfiguration::descriptor()->file(), {"ThrottlingConfiguration_PatternType"}},
      {EnvBackupParams::descriptor()->file(),
       {"AlertingPolicyProto_Policy", "OracleRmanBackupType_Type", "OracleArchiveLogRetentionType_Type",
        "SqlBackupJobParams_UserDatabaseBackupPreferenceType", "SqlBackupJobParams_FullBackupType",
        "ExternallyTriggeredJobParams_ClientType", "HyperVBackupEnvParams_BackupType",
        "FileUptieringParams_FileSelectPolicy", "FileUptieringParams_FileSizePolicy",
        "FileStubbingParams_FileSelectPolicy", "FileStubbingParams_FileSizePolicy", "S3BackupJobParams_StorageClass"}},
      {BackupJobProto::descriptor()->file(),
       {"Priority",
        "ObjectSnapshotType_Type",
        "SnapshotInfoProto_SourceSnapshotState_Status",
        "ScriptExecutionStatus_State",
        "RestoreEntityStatus_Type",
        "DestroyClonedEntityInfoProto_DestroyClonedEntityState",
        "RestoreFileStatus_Type",
        "RecoverVirtualDiskInfoProto_State",
        "DeactivateEntityStatus_Type",
        "EntityConnectivityProto_ConnectionState",
        "BackupPolicyProto_Periodicity",
        "BackupPolicyProto_Day",
        "BackupPolicyProto_MonthlySchedule_DayCountInMonth",
        "BackupJobProto_DeletionStatus",
        "EntityUpgradeStatus_UpgradeStatus",
        "UpgradeTaskStateProto_Status",
        "AgentConfigVendrelStateProto_Type",
        "AgentConfigVendrelStateProto_ConfigFileFormat",
        "RestoreAcropolisVMParam_NetworkConfigInfo_NetworkStateChange",
        "RestoreKVMVMParam_NetworkConfigInfo_NetworkStateChange",
        "RestoreType_Type",
        "SqlMultiStageRestoreAction_Type",
        "GranularRestoreInfo_GranularityType",
        "OracleArchiveLogInfo_OracleArchiveLogRange_RangeType",
        "ADUpdateRestoreAction_Type",
        "ExchangeRestoreType_Type",
        "RestoreFilesPreferences_RestoreEntityType",
        "RestoreFilesParams_RestoreMethod",
        "RestoreFilesParams_GlacierFLRRestoreOption",
        "RestoreSiteParams_SiteRestoreVersion",
        "RestoreO365TeamsParams_TargetChannel_ChannelType",
        "RestoreO365GroupsParams_MSGroupInfo_RestoreType",
        "DatastoreSpaceCheckProto_DatastoreSpaceCheckState",
        "CloudDeployInfoProto_CloudDeployEntity_Status",
        "DataProtectionEventProto_EventType",
        "MultiStageRestoreAction_Type"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file->name());
    EXPECT_EQ(List(c.file).enums, c.enums);
  }
}

std::vector<std::pair<std::string, int>> Values(const pb::EnumDescriptor* e) {
  std::vector<std::pair<std::string, int>> v;
  for (int i = 0; i < e->value_count(); ++i) v.emplace_back(e->value(i)->name(), e->value(i)->number());
  return v;
}

TEST(SchemaListing, EnumValueTables) {
  const auto* error_type = ErrorProto::Type_descriptor();
  EXPECT_EQ(error_type->value_count(), 124);
  std::set<int> numbers;
  for (int i = 0; i < error_type->value_count(); ++i) numbers.insert(error_type->value(i)->number());
  for (int gap : {89, 123, 124, 126, 127}) EXPECT_FALSE(numbers.count(gap)) << gap;
  EXPECT_EQ(*numbers.rbegin(), 128);
  EXPECT_EQ(error_type->FindValueByNumber(13)->name(), "kMarvendError");
  EXPECT_EQ(error_type->FindValueByNumber(128)->name(), "kOracleRestoreV2NotSupported");

  const auto* env = Environment::Type_descriptor();
  EXPECT_EQ(env->value_count(), 52);
  EXPECT_EQ(env->value(0)->name(), "kVMware");
  EXPECT_EQ(env->FindValueByNumber(33), nullptr);
  EXPECT_EQ(env->FindValueByNumber(5)->name(), "kFaldrem");
  EXPECT_EQ(env->FindValueByNumber(53)->name(), "kAwsS3");
  EXPECT_EQ(env->FindValueByName("kAzureSnapshotManager")->index(), 28);  // 36 declared between 28 and 29

  // Declaration order, not number order.
  using V = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(Values(NasProtocol::Type_descriptor()),
            (V{{"kNoProtocol", 0}, {"kNfs3", 1}, {"kNfs4", 5}, {"kNfs4_1", 6}, {"kCifs1", 2}, {"kCifs2", 3}, {"kCifs3", 4}}));
  EXPECT_EQ(Values(RestoreFileStatus::Type_descriptor()),
            (V{{"kNotStarted", 0}, {"kEstimationInProgress", 4}, {"kEstimationDone", 3}, {"kCopyInProgress", 1},
               {"kFinished", 2}}));
  EXPECT_EQ(RestoreEntityStatus::Type_descriptor()->value(2)->name(), "kDataCopyStarted");
  EXPECT_EQ(RestoreType::Type_descriptor()->value(4)->name(), "kCloneApp");
  EXPECT_EQ(RestoreType::Type_descriptor()->value_count(), 39);
  EXPECT_EQ(ScheduledBackupType::Type_descriptor()->FindValueByNumber(5)->name(), "zErivoteCDP");
  EXPECT_EQ(Values(ProtectionPolicyProto::PolicyProvenance_descriptor()),
            (V{{"kUnassigned", 0}, {"kLocal", 1}, {"kGlobal", 2}, {"kReplicated", 3}}));
  EXPECT_EQ(Values(HdfsConnectParams::HdfsAuthType_descriptor()), Values(HiveConnectParams::HiveAuthType_descriptor()));

  // The thirteen core enums without a value 0.
  std::vector<std::string> without_zero;
  const auto* core = BackupJobProto::descriptor()->file();
  const FileListing listing = List(core);
  for (size_t i = 0; i < listing.enum_types.size(); ++i) {
    if (listing.enum_types[i]->FindValueByNumber(0) == nullptr) without_zero.push_back(listing.enums[i]);
  }
  EXPECT_EQ(without_zero.size(), 13u);
  EXPECT_EQ(without_zero.front(), "ScriptExecutionStatus_State");
  EXPECT_EQ(without_zero.back(), "RestoreO365TeamsParams_TargetChannel_ChannelType");
}

const pb::FieldDescriptor* Field(const std::string& message, const std::string& field) {
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(message);
  if (d == nullptr) return nullptr;
  return d->FindFieldByName(field);
}

// What an unset singular field reads as, through reflection of an empty record.
std::string ReadsAs(const pb::FieldDescriptor* f) {
  const pb::Message* empty = pb::MessageFactory::generated_factory()->GetPrototype(f->containing_type());
  const pb::Reflection* r = empty->GetReflection();
  if (f->is_repeated()) return "[]";
  switch (f->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_ENUM: return r->GetEnum(*empty, f)->name();
    case pb::FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(*empty, f) ? "true" : "false";
    case pb::FieldDescriptor::CPPTYPE_INT32: return std::to_string(r->GetInt32(*empty, f));
    case pb::FieldDescriptor::CPPTYPE_INT64: return std::to_string(r->GetInt64(*empty, f));
    case pb::FieldDescriptor::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(*empty, f));
    case pb::FieldDescriptor::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(*empty, f));
    case pb::FieldDescriptor::CPPTYPE_STRING: return "\"" + r->GetString(*empty, f) + "\"";
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: return r->HasField(*empty, f) ? "set" : "absent";
    default: return "?";
  }
}

std::string TypeName(const pb::FieldDescriptor* f) {
  if (f->message_type()) return f->message_type()->full_name();
  if (f->enum_type()) return f->enum_type()->full_name();
  return f->type_name();
}

TEST(SchemaListing, FieldNumbersTypesAndDefaults) {
  const struct {
    const char* message;
    const char* field;
    int number;
    pb::FieldDescriptor::Label label;
    const char* type;
    const char* reads_as;
  } kFields[] = {
      {"velantra.brevast.ErrorProto", "type", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ErrorProto.Type", "kNoError"},
      {"velantra.brevast.ErrorProto", "detailed_error_msg", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.util.MessageProto", "absent"},
      {"velantra.brevast.IPAddress", "type", 2, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.IPAddress.Type", "IPV4"},
      {"velantra.brevast.SystemResourceInfo", "total_physical_memory_in_bytes", 2, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "0"},
      {"velantra.brevast.NasMountCredentials", "protocol", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.NasProtocol.Type", "kNoProtocol"},
      {"velantra.brevast.NasMountCredentials", "kdc", 8, pb::FieldDescriptor::LABEL_OPTIONAL, "string", "\"\""},
      {"velantra.brevast.Credentials", "encrypted_password", 7, pb::FieldDescriptor::LABEL_OPTIONAL, "bytes", "\"\""},
      {"velantra.brevast.Credentials", "encrypted_token", 12, pb::FieldDescriptor::LABEL_OPTIONAL, "bytes", "\"\""},
      {"velantra.brevast.Credentials", "cloud_credentials", 5, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.kavix.cloud.Credentials", "absent"},
      {"velantra.brevast.Credentials", "service_account_credentials_vec", 13, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.ServiceAccountCredentials", "[]"},
      {"velantra.brevast.DiskAreaListProto", "max_disk_area_size", 4, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.DiskAreaProto", "is_disk_area_zero_filled", 8, pb::FieldDescriptor::LABEL_OPTIONAL, "bool", "false"},
      {"velantra.brevast.san.SanLogicalUnit", "protocol", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.san.SanLogicalUnit.ProtocolType", "ISCSI"},
      {"velantra.brevast.san.SanPort", "wwn", 4, pb::FieldDescriptor::LABEL_OPTIONAL, "string", "\"\""},
      {"velantra.brevast.entity.InternalEntityProto", "environment", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.Environment.Type", "kVMware"},
      {"velantra.brevast.EntityProto", "type", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.Environment.Type", "kVMware"},
      {"velantra.brevast.EntityProto", "pure_entity", 8, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.san.Entity", "absent"},
      {"velantra.brevast.EntityProto", "generic_nas_entity", 15, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.nas.Entity", "absent"},
      {"velantra.brevast.EntityProto", "sfdc_entity", 41, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.sfdc.Entity", "absent"},
      {"velantra.brevast.EntityProto", "additional_entity_info_vec", 43, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.api.common.AdditionalEntityInfo", "[]"},
      {"velantra.brevast.EntityProto.SizeInfoEntry", "value", 2, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.api.EntitySizeInfo", "absent"},
      {"velantra.brevast.HdfsConnectParams", "hadoop_distribution", 4, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.HdfsConnectParams.HadoopDistribution", "CDH"},
      {"velantra.brevast.NoSqlBackupJobParams", "couchbase_backup_job_params", 10, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.CouchbaseBackupJobParams", "absent"},
      {"velantra.brevast.NoSqlLogData", "start_seq_number", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.pexor.Sequencer", "absent"},
      {"velantra.brevast.RegisteredEntitySfdcParams", "endpoint_type", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.RegisteredEntitySfdcParams.EndpointType", "PROD"},
      {"velantra.brevast.RegisteredEntitySfdcParams", "api_limit", 7, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.UdaS3ViewBackupProperties", "s3_config", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.marvend.s3.S3BucketConfigProto", "absent"},
      {"velantra.brevast.DeployFleetParams", "aws_fleet_params", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.aws.AWSFleetParams", "absent"},
      {"velantra.brevast.DeployVMsToAzureParams", "data_transfer_info", 19, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.DataTransferInfo", "absent"},
      {"velantra.brevast.RestoreVMwareVMParams", "disk_provision_type", 0, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.RestoreVMwareVMParams.DiskProvisionType", "kBackedUpDiskType"},
      {"velantra.brevast.SchedulingPolicyProto", "periodicity", 1, pb::FieldDescriptor::LABEL_REQUIRED, "velantra.brevast.SchedulingPolicyProto.Periodicity", "kContinuous"},
      {"velantra.brevast.GranularityBucket", "multiplier", 2, pb::FieldDescriptor::LABEL_OPTIONAL, "int32", "1"},
      {"velantra.brevast.ArchivalTarget", "ownership_context", 6, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.configs.ClusterConfigProto.OwnershipContext", "kOwnershipContextLocal"},
      {"velantra.brevast.RetentionPolicyProto", "worm_retention", 2, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.api.WormRetentionProto", "absent"},
      {"velantra.brevast.SnapshotTargetPolicyProto", "backup_type", 9, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ScheduledBackupType.Type", "kRegular"},
      {"velantra.brevast.UserInformation", "include_subtenant_objects", 4, pb::FieldDescriptor::LABEL_OPTIONAL, "bool", "true"},
      {"velantra.brevast.UserInformation", "tervox_attribute_vec", 1, pb::FieldDescriptor::LABEL_REPEATED, "velantra.stats.KeyValuePair", "[]"},
      {"velantra.brevast.UserInformation", "sid_vec", 2, pb::FieldDescriptor::LABEL_REPEATED, "velantra.configs.ClusterConfigProto.SID", "[]"},
      {"velantra.brevast.EnvBackupParams", "acropolis_backup_job_params", 24, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.AcropolisBackupJobParams", "absent"},
      {"velantra.brevast.BackupSourceParams", "app_entity_id_vec", 5, pb::FieldDescriptor::LABEL_REPEATED, "int64", "[]"},
      {"velantra.brevast.ExternallyTriggeredJobParams", "client_type", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ExternallyTriggeredJobParams.ClientType", "kGeneric"},
      {"velantra.brevast.SqlBackupJobParams", "aag_backup_preference_type", 4, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.sql.AAGBackupPreference.Type", "kPrimaryReplicaOnly"},
      {"velantra.brevast.SqlBackupJobParams", "advanced_settings", 17, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.sql.AdvancedSettings", "absent"},
      {"velantra.brevast.NasBackupParams", "s3viewbackupproperties", 0, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.S3ViewBackupProperties", "absent"},
      {"velantra.brevast.NasBackupParams", "fld_config", 0, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.marvend.view.ViewIdMappingProto.FileLevelDataLockConfig", "absent"},
      {"velantra.brevast.IsilonEnvParams", "zone_config_map", 0, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.IsilonEnvParams.ZoneConfigMapEntry", "[]"},
      {"velantra.brevast.AlertingPolicyProto", "delivery_target_vec", 0, pb::FieldDescriptor::LABEL_REPEATED, "velantra.alerts.DeliveryRuleProto.DeliveryTarget", "[]"},
      {"velantra.brevast.K8SFilterParams", "entity_vec", 2, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.kubernetes.Entity", "[]"},
      {"velantra.brevast.O365BackupEnvParams", "teams_backup_params", 7, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.TeamsBackupEnvParams", "absent"},
      {"velantra.brevast.IndexingPolicyProto", "disable_indexing", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "bool", "false"},
  };
  for (const auto& c : kFields) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const pb::FieldDescriptor* f = Field(c.message, c.field);
    ASSERT_NE(f, nullptr);
    if (c.number != 0) EXPECT_EQ(f->number(), c.number);  // 0: the Part gives no number to check here
    EXPECT_EQ(f->label(), c.label);
    EXPECT_EQ(TypeName(f), c.type);
    EXPECT_EQ(ReadsAs(f), c.reads_as);
    EXPECT_FALSE(f->is_packed());
  }
}

TEST(SchemaListing, DeclarationOrderDiffersFromNumberOrder) {
  // Text and JSON follow declaration order, so the index is part of the form.
  EXPECT_EQ(Field("velantra.brevast.BackupSourceParams", "source_id")->index(), 0);
  EXPECT_EQ(Field("velantra.brevast.BackupSourceParams", "physical_params")->index(), 1);
  EXPECT_EQ(Field("velantra.brevast.san.SanPort", "wwn")->index(), 4);
  EXPECT_EQ(Field("velantra.brevast.Credentials", "encrypted_password")->index(), 2);
  EXPECT_EQ(Field("velantra.brevast.SnapshotTargetPolicyProto", "num_days_to_keep")->index(), 7);
  // Numbers that no field uses.
  EXPECT_EQ(EnvBackupParams::descriptor()->FindFieldByNumber(16), nullptr);
  EXPECT_EQ(BackupSourceParams::descriptor()->FindFieldByNumber(7), nullptr);
  EXPECT_EQ(Time::descriptor()->FindFieldByNumber(1), nullptr);
  EXPECT_EQ(RestoreVMwareVMParams::descriptor()->FindFieldByNumber(18), nullptr);
  EXPECT_EQ(Credentials::descriptor()->FindFieldByNumber(4), nullptr);
}

TEST(SchemaListing, ExtensionRangesAndExtensions) {
  auto range = [](const pb::Descriptor* d) {
    std::vector<std::pair<int, int>> r;
    for (int i = 0; i < d->extension_range_count(); ++i) {
      r.emplace_back(d->extension_range(i)->start, d->extension_range(i)->end - 1);
    }
    return r;
  };
  using R = std::vector<std::pair<int, int>>;
  const R kFull{{100, 536870911}};
  EXPECT_EQ(range(DiskProto::descriptor()), kFull);
  EXPECT_EQ(range(DiskAreaProto::descriptor()), kFull);
  EXPECT_EQ(range(san::SanLogicalUnit::descriptor()), kFull);
  EXPECT_EQ(range(entity::InternalEntityProto::descriptor()), (R{{100, 100}, {101, 536870911}}));
  EXPECT_TRUE(range(ErrorProto::descriptor()).empty());

  const struct {
    const char* full_name;
    const char* extends;
    int number;
  } kExtensions[] = {
      {"velantra.brevast.san.SanLogicalUnit.san_logical_unit", "velantra.brevast.DiskProto", 102},
      {"velantra.brevast.EntityProto.v1_entity_proto", "velantra.brevast.entity.InternalEntityProto", 100},
      {"velantra.brevast.skip_outgoing_rewrite", "google.protobuf.FieldOptions", 50001},
      {"velantra.brevast.skip_incoming_rewrite", "google.protobuf.FieldOptions", 50010},
  };
  for (const auto& c : kExtensions) {
    SCOPED_TRACE(c.full_name);
    const pb::FieldDescriptor* ext = pb::DescriptorPool::generated_pool()->FindExtensionByName(c.full_name);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->containing_type()->full_name(), c.extends);
    EXPECT_EQ(ext->number(), c.number);
    EXPECT_TRUE(ext->is_optional());
  }
  // Generated identifiers exist for the callers that set them.
  DiskProto disk;
  disk.MutableExtension(san::SanLogicalUnit::san_logical_unit)->set_lun(7);
  EXPECT_EQ(disk.GetExtension(san::SanLogicalUnit::san_logical_unit).lun(), 7);
  entity::InternalEntityProto internal;
  internal.MutableExtension(EntityProto::v1_entity_proto)->set_id(9);
  EXPECT_EQ(internal.GetExtension(EntityProto::v1_entity_proto).id(), 9);
  EXPECT_FALSE(pb::FieldOptions().GetExtension(skip_outgoing_rewrite));
  // Options come out of the core file first: outgoing before incoming.
  EXPECT_EQ(BackupJobProto::descriptor()->file()->extension(0)->name(), "skip_outgoing_rewrite");
}

TEST(SchemaListing, PublicImportOfTheParameterFile) {
  auto public_deps = [](const pb::FileDescriptor* f) {
    std::vector<std::string> names;
    for (int i = 0; i < f->public_dependency_count(); ++i) names.push_back(f->public_dependency(i)->name());
    return names;
  };
  const std::vector<std::string> kEnvParams{"brevast/base/env_params.proto"};
  EXPECT_EQ(public_deps(BackupJobProto::descriptor()->file()), kEnvParams);
  EXPECT_EQ(public_deps(DeployFleetParams::descriptor()->file()), kEnvParams);
  // The same table through the core file, not a copy.
  EXPECT_EQ(pb::DescriptorPool::generated_pool()->FindEnumTypeByName("velantra.brevast.S3BackupJobParams.StorageClass"),
            S3BackupJobParams::StorageClass_descriptor());
}

// The import graph is a DAG with the core file on top: every file of the
// folder is reachable from it, and none imports it back.
TEST(SchemaListing, CoreFileReachesTheFolderAndNothingImportsIt) {
  std::set<std::string> seen;
  std::vector<const pb::FileDescriptor*> todo{BackupJobProto::descriptor()->file()};
  while (!todo.empty()) {
    const pb::FileDescriptor* f = todo.back();
    todo.pop_back();
    if (!seen.insert(f->name()).second) continue;
    for (int i = 0; i < f->dependency_count(); ++i) {
      if (f != BackupJobProto::descriptor()->file()) {
        EXPECT_NE(f->dependency(i)->name(), "brevast/base/brevast.proto") << f->name();
      }
      todo.push_back(f->dependency(i));
    }
  }
  for (const char* name : {"brevast/base/error.proto", "brevast/base/common.proto", "brevast/base/entity.proto",
                           "brevast/base/env_params.proto", "brevast/base/policy.proto", "brevast/base/sfdc.proto",
                           "brevast/base/uda.proto", "brevast/base/nosql.proto", "brevast/base/permissions.proto",
                           "brevast/base/cloud_deploy.proto", "brevast/base/onprem_deploy.proto",
                           "brevast/base/vmware_common.proto", "util/base/universal_id.proto",
                           "pexor/base/event.proto", "brevast/api/common/stats.proto",
                           "brevast/connectors/o365/o365_additional.proto"}) {
    EXPECT_TRUE(seen.count(name)) << name;
  }
}

}  // namespace
}  // namespace velantra::brevast
