// Listing of the core backup schema files from their descriptors: every file
// is linked in, and its messages, enums, field numbers and defaults are the
// ones the records are stored and exchanged with.

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "brevast/base/api_version.pb.h"
#include "brevast/base/brevast.pb.h"
#include "brevast/base/cdp.pb.h"
#include "brevast/base/changelog.pb.h"
#include "brevast/base/cloud.pb.h"
#include "brevast/base/cloud_deploy.pb.h"
#include "brevast/base/common.pb.h"
#include "brevast/base/credentials.pb.h"
#include "brevast/base/disk.pb.h"
#include "brevast/base/entity.pb.h"
#include "brevast/base/enums.pb.h"
#include "brevast/base/env_params.pb.h"
#include "brevast/base/error.pb.h"
#include "brevast/base/gatekeeper.pb.h"
#include "brevast/base/nas.pb.h"
#include "brevast/base/nosql.pb.h"
#include "brevast/base/onprem_deploy.pb.h"
#include "brevast/base/permissions.pb.h"
#include "brevast/base/policy.pb.h"
#include "brevast/base/proxy.pb.h"
#include "brevast/base/san.pb.h"
#include "brevast/base/sfdc.pb.h"
#include "brevast/base/source_throttling.pb.h"
#include "brevast/base/standby.pb.h"
#include "brevast/base/storage.pb.h"
#include "brevast/base/sub_task.pb.h"
#include "brevast/base/uda.pb.h"
#include "brevast/base/v2/internal_entity.pb.h"
#include "brevast/base/vmware_common.pb.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;

// Enums in registration order: the file's own, then each message's,
// depth first, with the names joined by "_".
void CollectEnums(const pb::Descriptor* m, std::vector<const pb::EnumDescriptor*>* out) {
  // A message's own enums go in before those of its nested messages, and the order tests compare
  // whole vectors, so swapping the two loops would break them. For example,
  // SchedulingPolicyProto_Periodicity comes before
  // SchedulingPolicyProto_MonthlySchedule_DayCountInMonth.
  for (int i = 0; i < m->enum_type_count(); ++i) out->push_back(m->enum_type(i));
  for (int i = 0; i < m->nested_type_count(); ++i) CollectEnums(m->nested_type(i), out);
}

// Counts the message itself and what is nested in it at any depth. The entry types that protobuf
// generates for map fields are nested types too, so adding a map field raises the count by one.
int CountMessages(const pb::Descriptor* m) {
  int n = 1;
  for (int i = 0; i < m->nested_type_count(); ++i) n += CountMessages(m->nested_type(i));
  return n;
}

// enum_types and enums run in parallel: entry i of one is the descriptor of the name at entry i of
// the other. EnumValueTables relies on this when it tests the descriptor and reports the name.
struct FileListing {
  int messages = 0;
  std::vector<const pb::EnumDescriptor*> enum_types;
  std::vector<std::string> enums;  // joined names, without the package
};

// Builds the listing from descriptors alone, in two steps: first the enum descriptors in
// registration order, then their names from that finished list. An enum added to enum_types after
// the second loop would have no name and break the pairing.
FileListing List(const pb::FileDescriptor* f) {
  FileListing l;
  // The file's top-level enums come first, wherever they stand among the messages in the schema
  // text, because the descriptor keeps the two kinds in separate lists. That is why Priority leads
  // the list of the core file.
  for (int i = 0; i < f->enum_type_count(); ++i) l.enum_types.push_back(f->enum_type(i));
  for (int i = 0; i < f->message_type_count(); ++i) {
    l.messages += CountMessages(f->message_type(i));
    CollectEnums(f->message_type(i), &l.enum_types);
  }
  for (const auto* e : l.enum_types) {
    // The package is cut off before the dots are replaced, as it has dots of its own.
    // `velantra.brevast` has 16 characters, so `velantra.brevast.Environment.Type` is cut at 17 to
    // `Environment.Type` and ends as `Environment_Type`. The cut needs a file with a non-empty
    // package.
    std::string joined = e->full_name().substr(f->package().size() + 1);
    for (auto& c : joined) c = c == '.' ? '_' : c;
    l.enums.push_back(joined);
  }
  return l;
}

// A file that declares no type: its descriptor table links it in.
const pb::FileDescriptor* LinkedFile(const pb::internal::DescriptorTable& table) {
  // The name comes from the table itself, so the lookup can't drift from the symbol that is
  // linked. The descriptor that comes back belongs to the pool and must not be deleted.
  return pb::DescriptorPool::generated_pool()->FindFileByName(table.filename);
}

// One expected file. The two counts are totals over all nesting levels, as List computes them, and
// not the number of top-level declarations.
struct FileCase {
  const pb::FileDescriptor* file;  // taken from a generated type: links the file in
  const char* name;
  const char* package;
  int messages;
  int enums;
};

// Each row reaches its file through a generated type or table and then has to find the same file
// by name. The counts are literals on purpose: adding or removing a message or an enum in a schema
// file fails here until the row is changed with it.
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
      // 75 records, and 27 fieldless messages that scope its 36 enums.
      {BackupJobProto::descriptor()->file(), "brevast/base/brevast.proto", "velantra.brevast", 102, 36},
      {ProxyInfo::descriptor()->file(), "brevast/base/proxy.proto", "velantra.brevast", 9, 3},
      {nas::NasPathProto::descriptor()->file(), "brevast/base/nas.proto", "velantra.brevast.nas", 2, 0},
      {StorageDeviceProto::descriptor()->file(), "brevast/base/storage.proto", "velantra.brevast", 9, 3},
      {SubTaskInfo::descriptor()->file(), "brevast/base/sub_task.proto", "velantra.brevast", 2, 1},
      {cdp::SnapshotInfo::descriptor()->file(), "brevast/base/cdp.proto", "velantra.brevast.cdp", 6, 3},
      {standby::LogApplyRestoreParams::descriptor()->file(), "brevast/base/standby.proto", "velantra.brevast.standby", 5,
       0},
      {cloud::DRToCloudVMInfo::descriptor()->file(), "brevast/base/cloud.proto", "velantra.brevast.cloud", 1, 0},
      {gatekeeper::TaskState::descriptor()->file(), "brevast/base/gatekeeper.proto", "velantra.brevast.gatekeeper", 4,
       4},
      {changelog::BrevastObjectType::descriptor()->file(), "brevast/base/changelog.proto",
       "velantra.brevast.changelog", 1, 1},
      {LinkedFile(descriptor_table_brevast_2fbase_2fapi_5fversion_2eproto), "brevast/base/api_version.proto",
       "velantra.brevast", 0, 0},
  };
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.name);
    // Fatal, because the checks that follow would otherwise compare one file's contents with
    // another file's row.
    ASSERT_EQ(c.file->name(), c.name);
    // Compares pointers: the descriptor behind the generated type and the one found by name must
    // be the same object, so that there is a single definition of the file in the pool.
    EXPECT_EQ(pb::DescriptorPool::generated_pool()->FindFileByName(c.name), c.file);
    EXPECT_EQ(c.file->package(), c.package);
    // proto2 is part of the format: required fields, declared defaults, extension ranges and the
    // setting aside of undeclared enum numbers depend on it, and other tests here check the first
    // three.
    EXPECT_EQ(c.file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
    const FileListing l = List(c.file);
    // For env_params.proto this is 79 + 2 = 81 and for brevast.proto 75 + 27 = 102, as messages
    // that only give an enum its scope are counted like the rest.
    EXPECT_EQ(l.messages, c.messages);
    EXPECT_EQ(static_cast<int>(l.enums.size()), c.enums);
  }
}

// The registration orders that the files' start-up promises.
TEST(SchemaListing, EnumsInRegistrationOrder) {
  // The expected lists are in the order of List: top-level enums, then those of each message,
  // depth first. Moving a declaration within a schema file changes the list even when no name
  // changes.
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
      {ProxyInfo::descriptor()->file(), {"TaskType", "ProxyInfo_Type", "ProxyInfo_Status"}},
      {StorageDeviceProto::descriptor()->file(),
       {"StorageSnapshotEligibilityStatusProto_Type", "EntitiesStorageInfoProto_Status",
        "TeardownEntitySnapshotInfoProto_Status"}},
      {SubTaskInfo::descriptor()->file(), {"SubTaskInfo_Status"}},
      {cdp::SnapshotInfo::descriptor()->file(),
       {"RestoreInfo_Status", "HydrationInfo_TaskStatus", "SnapshotInfo_HydrationStatus"}},
      {gatekeeper::TaskState::descriptor()->file(),
       {"ResourceProto_Type", "ResourceProperty_Type", "O365Resource_Type", "TaskState_Status"}},
      {changelog::BrevastObjectType::descriptor()->file(), {"BrevastObjectType_Type"}},
      {nas::NasPathProto::descriptor()->file(), {}},
      {standby::LogApplyRestoreParams::descriptor()->file(), {}},
      {cloud::DRToCloudVMInfo::descriptor()->file(), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file->name());
    // Compares whole vectors, so a missing, an added and a moved enum all fail. The rows with an
    // empty list state that the file declares no enum at all.
    EXPECT_EQ(List(c.file).enums, c.enums);
  }
}

// Pairs of name and number by position in the declaration. For NasProtocol the fourth pair is
// kNfs4_1 with 6 and the fifth kCifs1 with 2, so sorting by number would lose what the callers
// compare.
std::vector<std::pair<std::string, int>> Values(const pb::EnumDescriptor* e) {
  std::vector<std::pair<std::string, int>> v;
  for (int i = 0; i < e->value_count(); ++i) v.emplace_back(e->value(i)->name(), e->value(i)->number());
  return v;
}

TEST(SchemaListing, EnumValueTables) {
  const auto* error_type = ErrorProto::Type_descriptor();
  // The numbers run from 0 to 128, which makes 129, and the five gaps listed below leave the 124
  // values counted here.
  EXPECT_EQ(error_type->value_count(), 124);
  std::set<int> numbers;
  for (int i = 0; i < error_type->value_count(); ++i) numbers.insert(error_type->value(i)->number());
  // The gaps are checked one by one, so a new error code that takes one of these numbers is
  // noticed even if another value is removed and the count stays the same.
  for (int gap : {89, 123, 124, 126, 127}) EXPECT_FALSE(numbers.count(gap)) << gap;
  // The set is ordered, so its last element is the highest number in use. A code appended after it
  // changes this line and the count above.
  EXPECT_EQ(*numbers.rbegin(), 128);
  EXPECT_EQ(error_type->FindValueByNumber(13)->name(), "kMarvendError");
  EXPECT_EQ(error_type->FindValueByNumber(128)->name(), "kOracleRestoreV2NotSupported");

  const auto* env = Environment::Type_descriptor();
  EXPECT_EQ(env->value_count(), 52);
  EXPECT_EQ(env->value(0)->name(), "kVMware");
  // FindValueByNumber gives null for a number that isn't declared. The calls below that
  // dereference its result use numbers that the enum has to declare.
  EXPECT_EQ(env->FindValueByNumber(33), nullptr);
  EXPECT_EQ(env->FindValueByNumber(5)->name(), "kFaldrem");
  EXPECT_EQ(env->FindValueByNumber(53)->name(), "kAwsS3");
  // index() is the position in the declaration and need not equal the number. Inserting a value
  // ahead of this one would move the index while the number stayed the same.
  EXPECT_EQ(env->FindValueByName("kAzureSnapshotManager")->index(), 28);  // 36 declared between 28 and 29

  // Declaration order, not number order.
  using V = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(Values(NasProtocol::Type_descriptor()),
            (V{{"kNoProtocol", 0}, {"kNfs3", 1}, {"kNfs4", 5}, {"kNfs4_1", 6}, {"kCifs1", 2}, {"kCifs2", 3}, {"kCifs3", 4}}));
  EXPECT_EQ(Values(RestoreFileStatus::Type_descriptor()),
            (V{{"kNotStarted", 0}, {"kEstimationInProgress", 4}, {"kEstimationDone", 3}, {"kCopyInProgress", 1},
               {"kFinished", 2}}));
  // value(i) goes by position and FindValueByNumber by number, and the two can differ once values
  // are declared out of order. Here the third declared value is meant, whatever its number.
  EXPECT_EQ(RestoreEntityStatus::Type_descriptor()->value(2)->name(), "kDataCopyStarted");
  EXPECT_EQ(RestoreType::Type_descriptor()->value(4)->name(), "kCloneApp");
  EXPECT_EQ(RestoreType::Type_descriptor()->value_count(), 39);
  EXPECT_EQ(ScheduledBackupType::Type_descriptor()->FindValueByNumber(5)->name(), "zErivoteCDP");
  EXPECT_EQ(Values(ProtectionPolicyProto::PolicyProvenance_descriptor()),
            (V{{"kUnassigned", 0}, {"kLocal", 1}, {"kGlobal", 2}, {"kReplicated", 3}}));
  // Two separate enum types that must keep the same names, numbers and order. Comparing one with
  // the other, and not with a literal table, lets both change together but not apart.
  EXPECT_EQ(Values(HdfsConnectParams::HdfsAuthType_descriptor()), Values(HiveConnectParams::HiveAuthType_descriptor()));

  // The thirteen core enums without a value 0.
  std::vector<std::string> without_zero;
  const auto* core = BackupJobProto::descriptor()->file();
  // The listing gives the core file's enums in registration order, so `without_zero` is filled in
  // that order too, which the checks of its first and last entries depend on.
  const FileListing listing = List(core);
  for (size_t i = 0; i < listing.enum_types.size(); ++i) {
    // A proto2 enum need not declare 0, and an unset field reads as the first declared value.
    // ScriptExecutionStatus.state, for instance, reads as kNotStarted although its enum has no 0,
    // so a reader must not take 0 as the meaning of an unset field.
    if (listing.enum_types[i]->FindValueByNumber(0) == nullptr) without_zero.push_back(listing.enums[i]);
  }
  // The count with the first and last names pins the list loosely: giving one of these enums a 0,
  // or adding a further enum without one, changes the count.
  EXPECT_EQ(without_zero.size(), 13u);
  EXPECT_EQ(without_zero.front(), "ScriptExecutionStatus_State");
  EXPECT_EQ(without_zero.back(), "RestoreO365TeamsParams_TargetChannel_ChannelType");
}

// Looks the names up in the pool, so the tables can list records by text without a generated
// header for each. Gives null when either the message or the field is unknown. The table loop in
// FieldNumbersTypesAndDefaults asserts on that, so a misspelt row fails by name.
const pb::FieldDescriptor* Field(const std::string& message, const std::string& field) {
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(message);
  if (d == nullptr) return nullptr;
  return d->FindFieldByName(field);
}

// What an unset singular field reads as, through reflection of an empty record.
std::string ReadsAs(const pb::FieldDescriptor* f) {
  // The prototype is the factory's own default instance, with no field set. It is shared and must
  // be neither changed nor deleted. Reading through it gives the same values that a decoded record
  // gives for fields missing from its bytes.
  const pb::Message* empty = pb::MessageFactory::generated_factory()->GetPrototype(f->containing_type());
  const pb::Reflection* r = empty->GetReflection();
  // Has to come before the switch, as the singular getters of Reflection abort the program when
  // they are called on a repeated field.
  if (f->is_repeated()) return "[]";
  switch (f->cpp_type()) {
    // Gives the explicit default if the schema declares one, and otherwise the first declared
    // value. That need not be the value numbered 0.
    case pb::FieldDescriptor::CPPTYPE_ENUM: return r->GetEnum(*empty, f)->name();
    case pb::FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(*empty, f) ? "true" : "false";
    case pb::FieldDescriptor::CPPTYPE_INT32: return std::to_string(r->GetInt32(*empty, f));
    case pb::FieldDescriptor::CPPTYPE_INT64: return std::to_string(r->GetInt64(*empty, f));
    case pb::FieldDescriptor::CPPTYPE_UINT32: return std::to_string(r->GetUInt32(*empty, f));
    case pb::FieldDescriptor::CPPTYPE_UINT64: return std::to_string(r->GetUInt64(*empty, f));
    // Covers bytes as well as string fields, which share this C++ type. The quotes make an empty
    // default visible as `""` and keep a text default such as `"data"` apart from an enum's name.
    case pb::FieldDescriptor::CPPTYPE_STRING: return "\"" + r->GetString(*empty, f) + "\"";
    // A record field has no default value of its own: the getter would hand out an empty instance,
    // so presence is reported in its place. On the empty prototype this is `absent`.
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: return r->HasField(*empty, f) ? "set" : "absent";
    // Reached by float and double fields, which have no case above. A row for one of them would
    // need its own case to compare a value.
    default: return "?";
  }
}

// The record and enum cases must come first. For those fields type_name() gives just the words
// `message` and `enum`, while the full name shows which type is meant. Scalars end up as the
// schema's own words, such as `int64` or `bytes`, which keeps a bytes field apart from a string
// field.
std::string TypeName(const pb::FieldDescriptor* f) {
  if (f->message_type()) return f->message_type()->full_name();
  if (f->enum_type()) return f->enum_type()->full_name();
  return f->type_name();
}

// Each row states what a stored or exchanged record depends on: the number and type that identify
// the bytes, and the value a reader gets when the field was never written. The rows are a
// selection of fields, so one that isn't listed here can change without failing this test.
TEST(SchemaListing, FieldNumbersTypesAndDefaults) {
  const struct {
    const char* message;
    const char* field;
    // Zero can serve as the mark for `not checked` because protobuf doesn't allow it as a field
    // number.
    int number;
    // Tells required, optional and repeated apart. A change to or from required matters for data
    // already stored: a record without a required field doesn't count as complete when it is
    // parsed.
    pb::FieldDescriptor::Label label;
    // In the form of TypeName: the full name of a record or an enum, with dots even between nested
    // types, or the schema's word for a scalar.
    const char* type;
    // In the form of ReadsAs: a number, a value name, a quoted text, `absent` for a record field
    // or `[]` for a repeated one.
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
      {"velantra.brevast.ConnectorParams", "type", 2, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.Environment.Type", "kVMware"},
      {"velantra.brevast.ConnectorParams", "host_type", 6, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.HostEnv.Type", "kLinux"},
      {"velantra.brevast.ConnectorParams", "network_realm_id", 16, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.ConnectorParams", "populate_subnet_for_all_cluster_nodes", 14, pb::FieldDescriptor::LABEL_OPTIONAL, "bool", "false"},
      {"velantra.brevast.AdditionalConnectorParams", "use_get_searchable_mailboxes_api", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "bool", "true"},
      {"velantra.brevast.AdditionalConnectorParams", "o365_region", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.o365.O365RegionProto", "absent"},
      {"velantra.brevast.NetworkRealmInfo", "connector_group_id", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.BrevastObjectId", "job_id", 1, pb::FieldDescriptor::LABEL_REQUIRED, "int64", "0"},
      {"velantra.brevast.BrevastObjectId", "entity", 2, pb::FieldDescriptor::LABEL_REQUIRED, "velantra.brevast.EntityProto", "absent"},
      {"velantra.brevast.BrevastObjectId", "job_uid", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.UniversalIdProto", "absent"},
      {"velantra.brevast.SnapshotInfoProto", "vendrel_table_column", 14, pb::FieldDescriptor::LABEL_OPTIONAL, "string", "\"data\""},
      {"velantra.brevast.SnapshotInfoProto", "source_snapshot_status", 28, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.SnapshotInfoProto.SourceSnapshotState.Status", "kNotSupported"},
      {"velantra.brevast.SnapshotInfoProto", "snapshot_expiry_time", 34, pb::FieldDescriptor::LABEL_OPTIONAL, "uint64", "0"},
      {"velantra.brevast.SnapshotInfoProto", "zero_fill_task_weight_scale_down_factor", 36, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "1"},
      {"velantra.brevast.SnapshotInfoProto", "front_end_size_info", 29, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.api.common.SizeInfo", "absent"},
      {"velantra.brevast.ScriptExecutionStatus", "state", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ScriptExecutionStatus.State", "kNotStarted"},
      {"velantra.brevast.RestoreInfoProto.RestoreEntity", "status", 5, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.RestoreEntityStatus.Type", "kFilesCloned"},
      {"velantra.brevast.RestoreInfoProto.RestoreEntity", "public_status", 8, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.PublicTaskStatus.Type", "kAccepted"},
      {"velantra.brevast.RestoreFileCopyStats", "num_files_copied", 4, pb::FieldDescriptor::LABEL_OPTIONAL, "int32", "0"},
      {"velantra.brevast.EntityConnectivityProto", "connection_state", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.EntityConnectivityProto.ConnectionState", "kUnknown"},
      {"velantra.brevast.CloudDeployInfoProto.CloudDeployEntity", "public_status", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.PublicTaskStatus.Type", "kAccepted"},
      {"velantra.brevast.CDPRestoreParams", "restore_time_usecs", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.CDPRestoreParams", "restore_type", 9, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.RestoreType.Type", "kRecoverVMs"},
      {"velantra.brevast.CDPRestoreParams", "hydration_version", 7, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.CDPHydrationVersion", "kCDPHydrationV1"},
      {"velantra.brevast.VirtualDiszErivotionInfo", "log_data_vec", 5, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.VirtualDiszErivotionInfo.LogData", "[]"},
      {"velantra.brevast.BackupPolicyProto", "periodicity", 2, pb::FieldDescriptor::LABEL_REQUIRED, "velantra.brevast.BackupPolicyProto.Periodicity", "kContinuous"},
      {"velantra.brevast.BackupPolicyProto", "num_retries", 8, pb::FieldDescriptor::LABEL_OPTIONAL, "int32", "2"},
      {"velantra.brevast.BackupPolicyProto.DailySchedule", "days", 2, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.BackupPolicyProto.Day", "[]"},
      {"velantra.brevast.BackupJobProto", "type", 30, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.Environment.Type", "kVMware"},
      {"velantra.brevast.BackupJobProto", "job_id", 18, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.BackupJobProto", "is_active", 27, pb::FieldDescriptor::LABEL_OPTIONAL, "bool", "true"},
      {"velantra.brevast.BackupJobProto", "timezone", 35, pb::FieldDescriptor::LABEL_OPTIONAL, "string", "\"America/Los_Angeles\""},
      {"velantra.brevast.BackupJobProto", "exclude_sources_DEPRECATED", 8, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.EntityProto", "[]"},
      {"velantra.brevast.BackupJobProto", "is_source_paused_map", 83, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.BackupJobProto.IsSourcePausedMapEntry", "[]"},
      {"velantra.brevast.BackupJobProto", "env_backup_params", 41, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.EnvBackupParams", "absent"},
      {"velantra.brevast.BackupJobProto.ExclusionTimeRange", "day", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.Day.Type", "kSunday"},
      {"velantra.brevast.BackupJobProto.ExclusionTimeRange", "start_time", 2, pb::FieldDescriptor::LABEL_REQUIRED, "velantra.brevast.Time", "absent"},
      {"velantra.brevast.RestoreObject", "job_id", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.RestoreObject", "job_instance_id", 2, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.RestoreObject", "point_in_time_restore_time_usecs", 16, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "0"},
      {"velantra.brevast.RestoreObject", "backup_type", 22, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ScheduledBackupType.Type", "kRegular"},
      {"velantra.brevast.RestoreExchangeParams", "type", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ExchangeRestoreType.Type", "kNone"},
      {"velantra.brevast.RestoreAcropolisVMParam.NetworkConfigInfo", "network_state_change", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.RestoreAcropolisVMParam.NetworkConfigInfo.NetworkStateChange", "kKeepOriginal"},
      {"velantra.brevast.ProxyInfo", "type", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ProxyInfo.Type", "kAWS"},
      {"velantra.brevast.ProxyInfo", "status", 6, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ProxyInfo.Status", "kLaunchIntentLogged"},
      {"velantra.brevast.ProxyInfo", "task_type", 9, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.TaskType", "kBackup"},
      {"velantra.brevast.StrelonProxyInfo", "constituent_id", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.AWSProxyInfo", "custom_tag_vec", 13, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.aws.AWSFleetParams.Tag", "[]"},
      {"velantra.brevast.AWSProxyInfo", "disk_to_device_name_map", 12, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.AWSProxyInfo.DiskToDeviceNameMapEntry", "[]"},
      {"velantra.brevast.GCPProxyInfo", "network_params_vec", 16, pb::FieldDescriptor::LABEL_REPEATED, "velantra.brevast.gcp.FleetNetworkParams.NetworkParams", "[]"},
      {"velantra.brevast.nas.NasPathProto", "protocol", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.NasProtocol.Type", "kNfs3"},
      {"velantra.brevast.StorageDeviceProto", "type", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.StorageProtocol.Type", "kNas"},
      {"velantra.brevast.StorageDeviceProto", "san_logical_unit", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.san.SanLogicalUnit", "absent"},
      {"velantra.brevast.EntitySnapshotInfoProto", "snapshot_type", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.ObjectSnapshotType", "absent"},
      {"velantra.brevast.SubTaskInfo", "strelon_constituent_id", 16, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.SubTaskInfo", "vendrel_table_column", 15, pb::FieldDescriptor::LABEL_OPTIONAL, "string", "\"data\""},
      {"velantra.brevast.SubTaskInfo", "status", 9, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.SubTaskInfo.Status", "kStarted"},
      {"velantra.brevast.cdp.SnapshotInfo.VirtualDisk", "data_events_vec", 6, pb::FieldDescriptor::LABEL_REPEATED, "velantra.pexor.DataEvent", "[]"},
      {"velantra.brevast.cdp.SnapshotInfo", "epoch_vec", 5, pb::FieldDescriptor::LABEL_REPEATED, "velantra.pexor.EpochProto", "[]"},
      {"velantra.brevast.cdp.HydrationInfo", "status", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.cdp.HydrationInfo.TaskStatus", "kStarted"},
      {"velantra.brevast.standby.LogApplyRestoreParams", "restore_time_usecs", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "int64", "-1"},
      {"velantra.brevast.standby.ReHydrateVMRestoreParams", "is_cdp_rehydration", 4, pb::FieldDescriptor::LABEL_OPTIONAL, "bool", "true"},
      {"velantra.brevast.standby.ReHydrateVMRestoreParams", "rehydrate_full_backup", 3, pb::FieldDescriptor::LABEL_OPTIONAL, "bool", "false"},
      {"velantra.brevast.cloud.DRToCloudVMInfo", "host_info", 1, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.brevast.agents.HostInfo", "absent"},
      {"velantra.brevast.cloud.DRToCloudVMInfo", "volume_name_map", 2, pb::FieldDescriptor::LABEL_OPTIONAL, "velantra.zolt.volumeutil.VolumeNameMap", "absent"},
  };
  for (const auto& c : kFields) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    const pb::FieldDescriptor* f = Field(c.message, c.field);
    // Fatal for this test, since the checks that follow dereference the field.
    ASSERT_NE(f, nullptr);
    if (c.number != 0) {  // 0: number not checked here
      EXPECT_EQ(f->number(), c.number);
    }
    EXPECT_EQ(f->label(), c.label);
    EXPECT_EQ(TypeName(f), c.type);
    // An unset field isn't on the wire, so its default comes from the schema of whoever reads it.
    // If the -1 of BackupJobProto.job_id were changed, records already stored without the field
    // would start to read differently.
    EXPECT_EQ(ReadsAs(f), c.reads_as);
    // In a packed field the elements share one tag and a length, while an unpacked one repeats the
    // tag for each element. Switching a listed repeated field to packed would change the bytes
    // that are written for it.
    EXPECT_FALSE(f->is_packed());
  }
}

// Positions are pinned here apart from numbers, because a reordering in the schema text leaves the
// wire numbers alone and would pass the field table above.
TEST(SchemaListing, DeclarationOrderDiffersFromNumberOrder) {
  // Text and JSON follow declaration order, so the index is part of the form.
  EXPECT_EQ(Field("velantra.brevast.BackupSourceParams", "source_id")->index(), 0);
  EXPECT_EQ(Field("velantra.brevast.BackupSourceParams", "physical_params")->index(), 1);
  EXPECT_EQ(Field("velantra.brevast.san.SanPort", "wwn")->index(), 4);
  // encrypted_password has number 7 but is the third field declared, so its index is 2. Sorting
  // the declarations by number would move it.
  EXPECT_EQ(Field("velantra.brevast.Credentials", "encrypted_password")->index(), 2);
  EXPECT_EQ(Field("velantra.brevast.SnapshotTargetPolicyProto", "num_days_to_keep")->index(), 7);
  // Numbers that no field uses.
  EXPECT_EQ(EnvBackupParams::descriptor()->FindFieldByNumber(16), nullptr);
  // Putting a new field on a number that older data may carry would make that data read as the new
  // field. The null results here keep these numbers from being taken unnoticed.
  EXPECT_EQ(BackupSourceParams::descriptor()->FindFieldByNumber(7), nullptr);
  EXPECT_EQ(Time::descriptor()->FindFieldByNumber(1), nullptr);
  EXPECT_EQ(RestoreVMwareVMParams::descriptor()->FindFieldByNumber(18), nullptr);
  EXPECT_EQ(Credentials::descriptor()->FindFieldByNumber(4), nullptr);
}

// Gives the field numbers in the order of the schema text. An unknown message gives an empty list,
// so the comparison with a literal list fails in the ordinary way without dereferencing null.
std::vector<int> NumbersInDeclarationOrder(const std::string& message) {
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(message);
  std::vector<int> numbers;
  if (d == nullptr) return numbers;
  for (int i = 0; i < d->field_count(); ++i) numbers.push_back(d->field(i)->number());
  return numbers;
}

// Records whose declaration order is not ascending, and the numbers that
// they leave free: data under a free number is carried as unrecognised.
TEST(SchemaListing, TaskRecordsOrderAndFreeNumbers) {
  using N = std::vector<int>;
  EXPECT_EQ(NumbersInDeclarationOrder("velantra.brevast.RestoreInfoProto.RestoreEntity"),
            (N{1, 5, 8, 3, 2, 4, 6, 7, 9, 10, 11}));
  EXPECT_EQ(NumbersInDeclarationOrder("velantra.brevast.VirtualDiszErivotionInfo"), (N{1, 8, 2, 3, 4, 6, 7, 9, 5}));
  EXPECT_EQ(NumbersInDeclarationOrder("velantra.brevast.standby.ReHydrateVMRestoreParams"), (N{3, 4, 5, 1, 2}));
  // Only the first declared field is pinned here, where the records above have their whole order
  // compared.
  EXPECT_EQ(NumbersInDeclarationOrder("velantra.brevast.RestoreFileCopyStats").front(), 8);
  EXPECT_EQ(Field("velantra.brevast.RestoredObjectNetworkConfigProto", "detach_network")->index(), 0);
  // Checks that the two fields are neighbours and not their absolute places, so fields may be
  // added ahead of both without breaking it.
  EXPECT_EQ(Field("velantra.brevast.BackupPolicyProto", "one_off_schedule")->index(),
            Field("velantra.brevast.BackupPolicyProto", "monthly_schedule")->index() + 1);
  // kRestarting has the number 4 but stands second, right after kStarted. The pairs show a change
  // of position and a change of number alike.
  EXPECT_EQ(Values(SubTaskInfo::Status_descriptor()),
            (std::vector<std::pair<std::string, int>>{
                {"kStarted", 0}, {"kRestarting", 4}, {"kFinishing", 1}, {"kFinished", 2}, {"kCancelled", 3}}));

  const pb::Descriptor* restore = RestoreObject::descriptor();
  EXPECT_EQ(restore->field(0)->name(), "job_uid");
  // job_id has the number 1 and is still the last field declared, so a form that follows
  // declaration order ends with it.
  EXPECT_EQ(restore->field(restore->field_count() - 1)->name(), "job_id");

  const pb::Descriptor* job = BackupJobProto::descriptor();
  // The 87 fields, with 95 as the highest number found below, leave 95 - 87 = 8 numbers without a
  // field. Those are the eight listed for BackupJobProto in kFree, so the three places have to
  // change together.
  EXPECT_EQ(job->field_count(), 87);
  EXPECT_EQ(job->field(0)->name(), "type");
  EXPECT_EQ(job->field(job->field_count() - 1)->name(), "exclusion_ranges");
  int highest = 0;
  // The highest number is searched for, as the last declared field isn't bound to have it in a
  // record that isn't declared in number order.
  for (int i = 0; i < job->field_count(); ++i) highest = std::max(highest, job->field(i)->number());
  EXPECT_EQ(highest, 95);

  // Numbers without a field, for each record. A row needn't name all of a record's free numbers,
  // and numbers above its highest field aren't listed.
  const struct {
    const pb::Descriptor* message;
    std::vector<int> free;
  } kFree[] = {
      {ConnectorParams::descriptor(), {10, 11}},
      {BackupJobProto::descriptor(), {4, 9, 17, 20, 67, 72, 90, 93}},
      {CDPRestoreParams::descriptor(), {8}},
      {RestoreFileCopyStats::descriptor(), {7}},
      {RestoreObject::descriptor(), {12}},
      {VMOrgVDCNetwork::descriptor(), {7}},
      {cdp::RestoreInfo::descriptor(), {3}},
  };
  for (const auto& c : kFree) {
    // FindFieldByNumber looks at the record's own fields and not at extensions, so a null says
    // nothing about an extension that might use the number.
    for (int n : c.free) EXPECT_EQ(c.message->FindFieldByNumber(n), nullptr) << c.message->full_name() << " " << n;
  }
}

TEST(SchemaListing, ExtensionRangesAndExtensions) {
  // Gives the ranges as first and last number, both included. The descriptor's `end` is one past
  // the last, so a range stored as 100 to 536870912 becomes {100, 536870911}. Ranges that touch
  // aren't merged.
  auto range = [](const pb::Descriptor* d) {
    std::vector<std::pair<int, int>> r;
    for (int i = 0; i < d->extension_range_count(); ++i) {
      r.emplace_back(d->extension_range(i)->start, d->extension_range(i)->end - 1);
    }
    return r;
  };
  using R = std::vector<std::pair<int, int>>;
  // 536870911 is 2^29 - 1, the highest field number protobuf allows, so the range is open to the
  // top.
  const R kFull{{100, 536870911}};
  EXPECT_EQ(range(DiskProto::descriptor()), kFull);
  EXPECT_EQ(range(DiskAreaProto::descriptor()), kFull);
  EXPECT_EQ(range(san::SanLogicalUnit::descriptor()), kFull);
  // Two ranges that touch: 100 on its own, which EntityProto's extension takes, and the rest from
  // 101. Joining them in the schema would admit the same numbers but fail here, as the declared
  // split is what is compared.
  EXPECT_EQ(range(entity::InternalEntityProto::descriptor()), (R{{100, 100}, {101, 536870911}}));
  // A record without a range can't be extended at all, and the empty list shows that the helper
  // doesn't make one up.
  EXPECT_TRUE(range(ErrorProto::descriptor()).empty());

  // The task records' extensions are declared inside their own type; 116 is
  // taken on two different messages.
  const struct {
    // For an extension declared inside a message the full name includes that message, as in
    // `velantra.brevast.AWSProxyInfo.aws_proxy_info`. One declared at the top of a file has just
    // the package before it.
    const char* full_name;
    // The record that carries the extension. It decides whether two equal numbers clash: 116
    // extends RestoreInfoProto in one row and SubTaskInfo in another, which is allowed.
    const char* extends;
    int number;
    const char* type;  // nullptr: a scalar option
  } kExtensions[] = {
      {"velantra.brevast.san.SanLogicalUnit.san_logical_unit", "velantra.brevast.DiskProto", 102,
       "velantra.brevast.san.SanLogicalUnit"},
      {"velantra.brevast.EntityProto.v1_entity_proto", "velantra.brevast.entity.InternalEntityProto", 100,
       "velantra.brevast.EntityProto"},
      {"velantra.brevast.skip_outgoing_rewrite", "google.protobuf.FieldOptions", 50001, nullptr},
      {"velantra.brevast.skip_incoming_rewrite", "google.protobuf.FieldOptions", 50010, nullptr},
      {"velantra.brevast.AWSProxyInfo.aws_proxy_info", "velantra.brevast.ProxyInfo", 100, "velantra.brevast.AWSProxyInfo"},
      {"velantra.brevast.GCPProxyInfo.gcp_proxy_info", "velantra.brevast.ProxyInfo", 101, "velantra.brevast.GCPProxyInfo"},
      {"velantra.brevast.StrelonProxyInfo.strelon_proxy_info", "velantra.brevast.ProxyInfo", 102,
       "velantra.brevast.StrelonProxyInfo"},
      {"velantra.brevast.AssignAWSProxyArg.assign_aws_proxy_arg", "velantra.brevast.AssignProxyArg", 100,
       "velantra.brevast.AssignAWSProxyArg"},
      {"velantra.brevast.AssignGCPProxyArg.assign_gcp_proxy_arg", "velantra.brevast.AssignProxyArg", 101,
       "velantra.brevast.AssignGCPProxyArg"},
      {"velantra.brevast.AssignStrelonProxyArg.assign_strelon_proxy_arg", "velantra.brevast.AssignProxyArg", 102,
       "velantra.brevast.AssignStrelonProxyArg"},
      {"velantra.brevast.cdp.RestoreInfo.cdp_restore_info", "velantra.brevast.RestoreInfoProto", 116,
       "velantra.brevast.cdp.RestoreInfo"},
      {"velantra.brevast.cdp.CDPSubTaskInfo.cdp_sub_task_info", "velantra.brevast.SubTaskInfo", 117,
       "velantra.brevast.cdp.CDPSubTaskInfo"},
      {"velantra.brevast.cdp.SnapshotInfo.cdp_snapshot_info", "velantra.brevast.SnapshotInfoProto", 123,
       "velantra.brevast.cdp.SnapshotInfo"},
      {"velantra.brevast.cdp.SnapshotInfo.VirtualDisk.cdp_virtual_disk", "velantra.brevast.DiskProto", 110,
       "velantra.brevast.cdp.SnapshotInfo.VirtualDisk"},
      {"velantra.brevast.standby.LogApplyRestoreSubTaskInfo.log_apply_restore_sub_task_info",
       "velantra.brevast.SubTaskInfo", 116, "velantra.brevast.standby.LogApplyRestoreSubTaskInfo"},
  };
  // Those of the proxy, CDP and standby files, in table order.
  const std::vector<const pb::FileDescriptor*> task_files{ProxyInfo::descriptor()->file(),
                                                          cdp::SnapshotInfo::descriptor()->file(),
                                                          standby::LogApplyRestoreParams::descriptor()->file()};
  // Filled in table order and compared at the end with the order found in the schema files. The
  // rows for the proxy, CDP and standby files therefore have to stay in declaration order among
  // themselves.
  std::vector<std::string> task_extensions;
  for (const auto& c : kExtensions) {
    SCOPED_TRACE(c.full_name);
    const pb::FieldDescriptor* ext = pb::DescriptorPool::generated_pool()->FindExtensionByName(c.full_name);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->containing_type()->full_name(), c.extends);
    EXPECT_EQ(ext->number(), c.number);
    // Rules out a repeated extension, for which the singular calls used further down, such as
    // MutableExtension without an index, wouldn't compile.
    EXPECT_TRUE(ext->is_optional());
    if (c.type == nullptr) {
      EXPECT_EQ(ext->message_type(), nullptr);
      // The two field options end here. They carry a bool and are declared at the top of their
      // file, so the checks of record type and scope don't apply to them.
      continue;
    }
    ASSERT_NE(ext->message_type(), nullptr);
    EXPECT_EQ(ext->message_type()->full_name(), c.type);
    // The scope is the message whose body holds the declaration, or null at the top of a file. Its
    // being the carried type is what lets callers write `cdp::RestoreInfo::cdp_restore_info`, with
    // the part's own type in front.
    EXPECT_EQ(ext->extension_scope(), ext->message_type());
    // Extensions from other files, such as disk.proto's san_logical_unit from san.proto, are
    // checked above but kept out of the order comparison, which covers the three task files.
    if (std::find(task_files.begin(), task_files.end(), ext->file()) != task_files.end()) {
      task_extensions.push_back(c.full_name);
    }
  }
  // Start-up registers them in declaration order: the declaring messages, depth first.
  std::vector<std::string> declared;
  // A std::function, because the lambda has to call itself by name. A message's own extensions are
  // taken before those of its nested messages, so cdp_snapshot_info of cdp.SnapshotInfo comes
  // before cdp_virtual_disk of its nested VirtualDisk.
  std::function<void(const pb::Descriptor*)> walk = [&](const pb::Descriptor* m) {
    for (int i = 0; i < m->extension_count(); ++i) declared.push_back(m->extension(i)->full_name());
    for (int i = 0; i < m->nested_type_count(); ++i) walk(m->nested_type(i));
  };
  // Goes through the files in the order of `task_files`, which has to match the order of their
  // rows in the table.
  for (const pb::FileDescriptor* f : task_files) {
    for (int i = 0; i < f->message_type_count(); ++i) walk(f->message_type(i));
  }
  // Works in both directions: an extension added to one of the three files without a row fails
  // here, and so does a row placed out of order. The loop over the table alone would miss both.
  EXPECT_EQ(declared, task_extensions);
  // Generated identifiers exist for the callers that set them.
  DiskProto disk;
  // Setting a field through the generated identifier and reading it back shows that its type and
  // the extended record fit together at compile time, which lookups by name can't show.
  disk.MutableExtension(san::SanLogicalUnit::san_logical_unit)->set_lun(7);
  EXPECT_EQ(disk.GetExtension(san::SanLogicalUnit::san_logical_unit).lun(), 7);
  entity::InternalEntityProto internal;
  internal.MutableExtension(EntityProto::v1_entity_proto)->set_id(9);
  EXPECT_EQ(internal.GetExtension(EntityProto::v1_entity_proto).id(), 9);
  // An extension that was never set reads as its default, so a field without this option isn't
  // skipped.
  EXPECT_FALSE(pb::FieldOptions().GetExtension(skip_outgoing_rewrite));
  // Options come out of the core file first: outgoing before incoming.
  EXPECT_EQ(BackupJobProto::descriptor()->file()->extension(0)->name(), "skip_outgoing_rewrite");
}

// Checks and collects in one walk. Each message that has an extension range must have exactly one,
// from 100 up to the highest number allowed, and its name goes into `out`. Messages without a
// range are passed over, but their nested ones are still visited. The checks are non-fatal, so one
// odd message doesn't hide the rest.
void CollectRanged(const pb::Descriptor* m, std::set<std::string>* out) {
  if (m->extension_range_count() > 0) {
    EXPECT_EQ(m->extension_range_count(), 1) << m->full_name();
    EXPECT_EQ(m->extension_range(0)->start, 100) << m->full_name();
    // The raw `end` is used here, which is one past the last number: 2^29 = 536870912. The helper
    // in the test above subtracts one and therefore shows 536870911 for the same range.
    EXPECT_EQ(m->extension_range(0)->end, 536870912) << m->full_name();
    out->insert(m->full_name());
  }
  for (int i = 0; i < m->nested_type_count(); ++i) CollectRanged(m->nested_type(i), out);
}

// The records that other schemas attach their parts to, and no more.
TEST(SchemaListing, ExtensibleTaskRecords) {
  // Full names, so nested messages such as RestoreInfoProto.RestoreEntity can't be confused with
  // others, and a set, so the order of files and messages doesn't matter.
  std::set<std::string> ranged;
  // Files such as internal_entity.proto stay out of this list: InternalEntityProto has two ranges
  // and would fail the check for a single one in CollectRanged. Its ranges are compared in the
  // test before this.
  for (const pb::FileDescriptor* f :
       {BackupJobProto::descriptor()->file(), ProxyInfo::descriptor()->file(), nas::NasPathProto::descriptor()->file(),
        StorageDeviceProto::descriptor()->file(), SubTaskInfo::descriptor()->file(),
        cdp::SnapshotInfo::descriptor()->file(), standby::LogApplyRestoreParams::descriptor()->file(),
        cloud::DRToCloudVMInfo::descriptor()->file()}) {
    for (int i = 0; i < f->message_type_count(); ++i) CollectRanged(f->message_type(i), &ranged);
  }
  const std::set<std::string> kRanged{
      "velantra.brevast.SnapshotInfoProto",
      "velantra.brevast.SnapshotVendrelInfoProto",
      "velantra.brevast.RestoreVendrelInfoProto",
      "velantra.brevast.RestoreInfoProto",
      "velantra.brevast.RestoreInfoProto.RestoreEntity",
      "velantra.brevast.DestroyClonedEntityInfoProto.ClonedEntity",
      "velantra.brevast.DestroyClonedVMTaskInfoProto",
      "velantra.brevast.SetupRestoreDiskTaskInfoProto",
      "velantra.brevast.RestoreFilesInfoProto",
      "velantra.brevast.MountVolumesInfoProto",
      "velantra.brevast.EntityConnectivityProto",
      "velantra.brevast.CloudDeployInfoProto.CloudDeployEntity",
      "velantra.brevast.ProxyInfo",
      "velantra.brevast.AssignProxyArg",
      "velantra.brevast.StorageDeviceProto",
      "velantra.brevast.EntityStorageMetadataProto",
      "velantra.brevast.EntitySnapshotInfoProto",
      "velantra.brevast.EntitiesGroupSnapshotInfoProto",
      "velantra.brevast.SubTaskInfo",
      "velantra.brevast.SubTaskVendrelInfo",
  };
  // Equality fails in both directions: when a listed record loses its range, and when another
  // record in these files is opened to extensions without being entered here.
  EXPECT_EQ(ranged, kRanged);

  // The generated identifiers set and read the parts; 116 on both messages.
  RestoreInfoProto restore;
  // The part is created inside `restore` on first access and owned by it, so nothing has to be
  // freed here.
  restore.MutableExtension(cdp::RestoreInfo::cdp_restore_info)->set_status(cdp::RestoreInfo::kViewCreated);
  SubTaskInfo sub_task;
  sub_task.MutableExtension(standby::LogApplyRestoreSubTaskInfo::log_apply_restore_sub_task_info)
      ->set_applied_log_index(3);
  // Asking for the mutable part is enough to make it present, even with no field set in it. That
  // is what HasExtension checks below. Both parts stay on the same record, as extensions don't
  // replace one another the way the members of a oneof do.
  sub_task.MutableExtension(cdp::CDPSubTaskInfo::cdp_sub_task_info);
  EXPECT_EQ(restore.GetExtension(cdp::RestoreInfo::cdp_restore_info).status(), cdp::RestoreInfo::kViewCreated);
  // Read back after the second part was added, so it also shows that extension 117 leaves the data
  // of 116 on the same record untouched.
  EXPECT_EQ(sub_task.GetExtension(standby::LogApplyRestoreSubTaskInfo::log_apply_restore_sub_task_info)
                .applied_log_index(),
            3);
  EXPECT_TRUE(sub_task.HasExtension(cdp::CDPSubTaskInfo::cdp_sub_task_info));
  ProxyInfo proxy;
  proxy.set_type(ProxyInfo::kGCP);  // nothing ties the part present to the kind
  proxy.MutableExtension(AWSProxyInfo::aws_proxy_info);
  // The AWS part is present on a proxy whose type is kGCP. Code that reads a ProxyInfo therefore
  // can't infer from the type which part is there and has to ask for it.
  EXPECT_TRUE(proxy.HasExtension(AWSProxyInfo::aws_proxy_info));
}

// A public import passes the imported names on to whoever imports the importing file. Turning it
// into a plain import would break schema files that use the parameter records while importing the
// core or the deploy file alone.
TEST(SchemaListing, PublicImportOfTheParameterFile) {
  // Lists just the imports marked public, in their declared order. Plain imports aren't in this
  // list, so adding one leaves the test as it is.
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
  // Also serves as the visited check of the walk, and it is keyed by file name because the
  // expectations at the end are names.
  std::set<std::string> seen;  // every file the core file reaches
  // A worklist in place of recursion. Files are taken from the back, so the walk goes depth first,
  // but the order has no influence on the result.
  std::vector<const pb::FileDescriptor*> todo{BackupJobProto::descriptor()->file()};
  while (!todo.empty()) {
    const pb::FileDescriptor* f = todo.back();
    todo.pop_back();
    // A file reached along several import paths is expanded the first time and skipped afterwards.
    // Without this, shared imports would be walked once for each path that leads to them.
    if (!seen.insert(f->name()).second) continue;
    for (int i = 0; i < f->dependency_count(); ++i) {
      // Asked of each import of every other file reached, before the visited check could drop it.
      // The core file is exempt as the starting point, and the message names the file that would
      // close the cycle.
      if (f != BackupJobProto::descriptor()->file()) {
        EXPECT_NE(f->dependency(i)->name(), "brevast/base/brevast.proto") << f->name();
      }
      todo.push_back(f->dependency(i));
    }
  }
  // A choice of files, some of them outside this folder, that the core file must reach directly or
  // through others. Files that it reaches beyond these aren't reported.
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

// The task records' own files: those that extend or hold the core records
// import the core file, and the core file reaches none of them.
TEST(SchemaListing, TaskRecordFilesSitAboveOrBesideTheCore) {
  // Gives the names of the files reachable from `from` through imports at any depth, with `from`
  // itself included. The same walk as in the test above, made reusable because it runs once for
  // the core and once for each row.
  auto reach = [](const pb::FileDescriptor* from) {
    std::set<std::string> seen;
    std::vector<const pb::FileDescriptor*> todo{from};
    while (!todo.empty()) {
      const pb::FileDescriptor* f = todo.back();
      todo.pop_back();
      if (!seen.insert(f->name()).second) continue;
      for (int i = 0; i < f->dependency_count(); ++i) todo.push_back(f->dependency(i));
    }
    return seen;
  };
  // Computed once, outside the loop, as it is the same for each row.
  const std::set<std::string> core = reach(BackupJobProto::descriptor()->file());
  const struct {
    const pb::FileDescriptor* file;
    // True when the core file is reached directly or through other files. The CDP and standby
    // files need it because they extend or hold core records. SubTaskInfo and ProxyInfo, which are
    // extended themselves, do without it.
    bool imports_core;
  } kFiles[] = {
      {cdp::SnapshotInfo::descriptor()->file(), true},
      {standby::LogApplyRestoreParams::descriptor()->file(), true},
      {StorageDeviceProto::descriptor()->file(), true},
      {SubTaskInfo::descriptor()->file(), false},
      {nas::NasPathProto::descriptor()->file(), false},
      {ProxyInfo::descriptor()->file(), false},
      {cloud::DRToCloudVMInfo::descriptor()->file(), false},
      {gatekeeper::TaskState::descriptor()->file(), false},
      {changelog::BrevastObjectType::descriptor()->file(), false},
      {LinkedFile(descriptor_table_brevast_2fbase_2fapi_5fversion_2eproto), false},
  };
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.file->name());
    // Holds for each row, whichever way the other flag goes: if the core file imported one of
    // these, that file would become a dependency of everything built on the core.
    EXPECT_FALSE(core.count(c.file->name()));
    // count gives 0 or 1 on a set, and the comparison turns it into the bool in the row. A file
    // marked false fails as soon as any of its imports leads to the core file, even several steps
    // away.
    EXPECT_EQ(reach(c.file).count("brevast/base/brevast.proto") == 1, c.imports_core);
  }
  // The small packages stand alone.
  for (const auto* f : {gatekeeper::TaskState::descriptor()->file(), changelog::BrevastObjectType::descriptor()->file(),
                        LinkedFile(descriptor_table_brevast_2fbase_2fapi_5fversion_2eproto)}) {
    // Stricter than the `false` in the table above, which still allows imports that don't lead to
    // the core file. These three may import nothing, so they can be used without pulling in other
    // schemas.
    EXPECT_EQ(f->dependency_count(), 0) << f->name();
  }
}

}  // namespace
}  // namespace velantra::brevast
