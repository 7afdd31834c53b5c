// The schema library's records in the codec's forms: what its start-up
// registers, the enumerations it writes to JSON by name, and the wire, JSON
// and text forms of filled records of every environment.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "brevast/base/credentials.pb.h"
#include "brevast/base/disk.pb.h"
#include "brevast/base/entity.pb.h"
#include "brevast/base/san.pb.h"
#include "brevast/base/schema_fill_testing.h"
#include "brevast/base/v2/internal_entity.pb.h"
#include "configs/redact.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/secret_fields_testing.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;
using schema_codec::SchemaRegistry;
using schema_testing::Filler;
using schema_testing::LibraryFiles;
using schema_testing::NewRecord;

// Checks the codec against the linked schema descriptors and against records filled through
// reflection. CollectFiles and CollectEnums work out from the descriptors what start-up should
// have registered, and the SchemaStartup tests compare that with the global registries. The
// SchemaForms tests build records by type name, mostly with Filler, and pass them through the
// wire, JSON and text forms, looking at what comes back and what must not show. The expectations
// come partly from descriptors and partly from literal tables, so a schema change can call for an
// edit here.
void CollectEnums(const pb::Descriptor* m, std::set<std::string>* out) {
  for (int i = 0; i < m->enum_type_count(); ++i) out->insert(schema_codec::JoinedName(m->enum_type(i)));
  for (int i = 0; i < m->nested_type_count(); ++i) CollectEnums(m->nested_type(i), out);
}

// Follows imports to any depth. The insert doubles as the visited check: a file that two others
// import is entered once, and its own imports aren't walked again. The result holds `f` itself and
// also imported files that LibraryFiles doesn't list.
void CollectFiles(const pb::FileDescriptor* f, std::set<const pb::FileDescriptor*>* out) {
  if (!out->insert(f).second) return;
  for (int i = 0; i < f->dependency_count(); ++i) CollectFiles(f->dependency(i), out);
}

TEST(SchemaStartup, RegistersEveryEnumOfTheFilesAndTheirImportsOnce) {
  std::set<const pb::FileDescriptor*> files;
  for (const auto* f : LibraryFiles()) {
    // FindFileByName gives null for a file that the generated pool doesn't hold, and CollectFiles
    // would dereference it.
    ASSERT_NE(f, nullptr);
    CollectFiles(f, &files);
  }
  std::set<std::string> expected;
  std::set<std::string> expected_proto3;
  for (const auto* f : files) {
    // proto3 files fill a registry of their own.
    auto* out = f->syntax() == pb::FileDescriptor::SYNTAX_PROTO3 ? &expected_proto3 : &expected;
    for (int i = 0; i < f->enum_type_count(); ++i) out->insert(schema_codec::JoinedName(f->enum_type(i)));
    for (int i = 0; i < f->message_type_count(); ++i) CollectEnums(f->message_type(i), out);
  }
  const auto& proto3 = schema_codec::Proto3Registry::Global().enum_names();
  // The comparison as sets shows that the names agree but would swallow a name registered twice.
  // The size check on the next line catches that, because `expected_proto3` holds each name once.
  // The proto2 registry gets the same pair of checks below.
  EXPECT_EQ(std::set<std::string>(proto3.begin(), proto3.end()), expected_proto3);
  EXPECT_EQ(proto3.size(), expected_proto3.size());
  // With no proto3 file among the imports, both checks above would hold for two empty lists and
  // show nothing.
  EXPECT_FALSE(expected_proto3.empty());
  const auto& registered = SchemaRegistry::Global().enum_names();
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), expected);
  EXPECT_EQ(registered.size(), expected.size());
  // Joined names with both of their tables.
  for (const char* name : {"velantra.brevast.ErrorProto_Type",
                           "velantra.brevast.FileStubbingParams_FileSelectPolicy",
                           "velantra.brevast.SchedulingPolicyProto_MonthlySchedule_DayCountInMonth",
                           "velantra.kavix.cloud.SubscriptionType"}) {
    EXPECT_TRUE(expected.contains(name)) << name;
    const auto* table = SchemaRegistry::Global().FindEnum(name);
    ASSERT_NE(table, nullptr) << name;
    EXPECT_FALSE(table->by_name.empty()) << name;
  }
  const auto* error_type = SchemaRegistry::Global().FindEnum("velantra.brevast.ErrorProto_Type");
  ASSERT_NE(error_type, nullptr);
  // One sample in each direction, name to number and number to name, as the two tables are
  // separate. `at` throws for a missing key, which fails the test.
  EXPECT_EQ(error_type->by_name.at("kTimeout"), 2);
  EXPECT_EQ(error_type->by_number.at(46), "kNotLeader");
}

TEST(SchemaStartup, RegistersEachFileAfterItsImports) {
  const auto& order = SchemaRegistry::Global().file_names();
  // Gives the position in registration order, or order.size() for a name that isn't there. The
  // ASSERT_LT below turns that into a failure for the file itself, and an unregistered import
  // can't be less than `at` either.
  auto index = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  for (const auto* f : LibraryFiles()) {
    const auto at = index(f->name());
    ASSERT_LT(at, static_cast<long>(order.size())) << f->name();
    // Direct imports are enough here: when each listed file comes after its own imports, the order
    // along a chain of listed files follows.
    for (int i = 0; i < f->dependency_count(); ++i) {
      EXPECT_LT(index(f->dependency(i)->name()), at) << f->name() << " imports " << f->dependency(i)->name();
    }
  }
}

TEST(SchemaStartup, RegistersExtensionsByExtendedRecordAndNumber) {
  std::set<const pb::FileDescriptor*> files;
  for (const auto* f : LibraryFiles()) CollectFiles(f, &files);
  int count = 0;
  for (const auto* f : files) {
    std::vector<const pb::FieldDescriptor*> extensions;
    // A file's extension_count covers the extensions declared at its top level. Those declared
    // inside a message belong to that message's descriptor, so the messages are gathered next and
    // asked for theirs.
    for (int i = 0; i < f->extension_count(); ++i) extensions.push_back(f->extension(i));
    std::vector<const pb::Descriptor*> types;
    for (int i = 0; i < f->message_type_count(); ++i) schema_codec::secret_fields_testing::CollectMessages(f->message_type(i), &types);
    for (const auto* t : types) {
      for (int i = 0; i < t->extension_count(); ++i) extensions.push_back(t->extension(i));
    }
    for (const auto* e : extensions) {
      // The key is the extended record together with the number, since a number is unique only
      // within one extended record. Two records may each have an extension with the same number.
      const std::string* name =
          SchemaRegistry::Global().FindExtension(e->containing_type()->full_name(), e->number());
      ASSERT_NE(name, nullptr) << e->full_name();
      EXPECT_EQ(*name, e->full_name());
      ++count;
    }
  }
  // Guards the loop above, which would pass without a single lookup if no extension were found.
  EXPECT_GT(count, 0);
  const std::string* v1 =
      SchemaRegistry::Global().FindExtension("velantra.brevast.entity.InternalEntityProto", 100);
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(*v1, "velantra.brevast.EntityProto.v1_entity_proto");
  const std::string* san = SchemaRegistry::Global().FindExtension("velantra.brevast.DiskProto", 102);
  ASSERT_NE(san, nullptr);
  EXPECT_EQ(*san, "velantra.brevast.san.SanLogicalUnit.san_logical_unit");
}

// Extension data travels in the wire form and is read back; JSON leaves it
// out. Numbers of the range without a declaration are held raw.
TEST(SchemaForms, ExtensionsReadBackAndStayOutOfJson) {
  entity::InternalEntityProto internal;
  internal.set_primary_key("pk");
  auto* v1 = internal.MutableExtension(EntityProto::v1_entity_proto);
  v1->set_id(7);
  v1->set_display_name("vm");
  DiskProto disk;
  disk.MutableExtension(san::SanLogicalUnit::san_logical_unit)->set_serial_number("sn");

  // An undeclared number of the range (150, varint 9) is held and written
  // back among the extension data, by ascending number, before the fields.
  const std::string kRaw("\xb0\x09\x09", 3);
  // The plain field and the extension are encoded from two separate records, so the expected bytes
  // can be put together piece by piece, without relying on the order in which Encode writes them
  // for the full record.
  entity::InternalEntityProto internal_fields;
  internal_fields.set_primary_key("pk");
  entity::InternalEntityProto internal_extension;
  *internal_extension.MutableExtension(EntityProto::v1_entity_proto) = *v1;
  std::string fields_wire, extension_wire;
  ASSERT_TRUE(schema_codec::Encode(internal_fields, &fields_wire).ok());
  ASSERT_TRUE(schema_codec::Encode(internal_extension, &extension_wire).ok());
  std::string disk_wire;
  ASSERT_TRUE(schema_codec::Encode(disk, &disk_wire).ok());
  const struct {
    const pb::Message* record;
    std::string expected;
  } kCases[] = {
      {&internal, extension_wire + kRaw + fields_wire},
      {&disk, disk_wire + kRaw},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record->GetTypeName());
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*c.record, &wire).ok());
    std::unique_ptr<pb::Message> back(c.record->New());
    // The raw field is added at the end of the input, after the plain fields. Its tag is 150 * 8 +
    // 0 = 1200, which as a varint is b0 09, and the last byte is the value 9.
    ASSERT_TRUE(schema_codec::Decode(wire + kRaw, back.get()).ok());
    // One unknown field means that the declared extension (100 or 102) was recognised and parsed,
    // and that the undeclared 150 alone was set aside.
    EXPECT_EQ(back->GetReflection()->GetUnknownFields(*back).field_count(), 1);
    std::string again;
    ASSERT_TRUE(schema_codec::Encode(*back, &again).ok());
    // Encoding again moves the raw field from the end of the input to its place by number:
    // extension 100, then 150, then primary_key. For the disk record it is 102, then 150, with no
    // plain field after them.
    EXPECT_EQ(again, c.expected);
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*back, &json).ok());
    EXPECT_EQ(json.find("vm"), std::string::npos) << json;
    EXPECT_EQ(json.find("sn"), std::string::npos) << json;
  }
  // Decoded once more into the concrete type, because the typed GetExtension calls can't be made
  // through the pb::Message pointer used in the loop.
  entity::InternalEntityProto back;
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(internal, &wire).ok());
  ASSERT_TRUE(schema_codec::Decode(wire, &back).ok());
  EXPECT_EQ(back.GetExtension(EntityProto::v1_entity_proto).display_name(), "vm");
  EXPECT_EQ(back.GetExtension(EntityProto::v1_entity_proto).id(), 7);
}

// The enumerations the start-up writes to JSON by name; the others by number.
TEST(SchemaForms, EnumerationsWrittenByName) {
  const struct {
    const char* record;
    const char* field;
    // A negative number stands for the last declared value of the enumeration, which is looked up
    // in the loop.
    int named;
    // The exact key and value expected in the JSON. Null means that the text is built from the
    // descriptor, as a quoted key and a quoted value name.
    const char* json;
    // A number the enumeration doesn't declare. For AzureCredentials this is 0, so a zero value
    // gets no special treatment there.
    int unnamed;
    // The whole status text expected for the unnamed number, or null where the write must succeed
    // because the field goes out as a number.
    const char* error;
  } kCases[] = {
      {"velantra.brevast.SchedulingPolicyProto", "periodicity", 5, R"("periodicity":"kCDP")", 9,
       "Unknown SchedulingPolicyProto_Periodicity Type 9"},
      {"velantra.brevast.FileUptieringParams", "file_select_policy", -1, nullptr, 77,
       "Unknown FileUptieringParams_FileSelectPolicy Type 77"},
      {"velantra.brevast.FileUptieringParams", "file_size_policy", -1, nullptr, 77,
       "Unknown FileUptieringParams_FileSizePolicy Type 77"},
      {"velantra.brevast.FileStubbingParams", "file_select_policy", -1, nullptr, 77,
       "Unknown FileStubbingParams_FileSelectPolicy Type 77"},
      {"velantra.brevast.FileStubbingParams", "file_size_policy", -1, nullptr, 77,
       "Unknown FileStubbingParams_FileSizePolicy Type 77"},
      {"velantra.kavix.cloud.AzureCredentials", "subscription_type", 2,
       R"("subscriptionType":"kAzureGovCloud")", 0, "Unknown SubscriptionType Type 0"},
      // Written as numbers.
      {"velantra.brevast.ErrorProto", "type", 2, R"("type":2)", 89, nullptr},
      {"velantra.brevast.HyperVBackupEnvParams", "backup_job_type", 1, R"("backupJobType":1)", 99, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.record) + "." + c.field);
    auto m = NewRecord(c.record);
    ASSERT_NE(m, nullptr);
    const auto* f = m->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    // Required fields of the record set, so only the enumeration decides.
    schema_testing::Filler(1).Fill(m.get());
    const int named = c.named >= 0 ? c.named : f->enum_type()->value(f->enum_type()->value_count() - 1)->number();
    // Set after the filling, as Filler has already put some declared value into this field.
    m->GetReflection()->SetEnumValue(m.get(), f, named);
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*m, &json).ok());
    // For subscription_type with value 2 the text is `"subscriptionType":"kAzureGovCloud"`. It is
    // searched for within the JSON, because Filler has set the record's other fields too.
    const std::string expected =
        c.json != nullptr ? std::string(c.json)
                          : "\"" + schema_codec::JsonKey(f) + "\":\"" + f->enum_type()->FindValueByNumber(named)->name() + "\"";
    EXPECT_NE(json.find(expected), std::string::npos) << json;
    // Read back by name and by number alike.
    auto back = NewRecord(c.record);
    ASSERT_TRUE(schema_codec::ReadJson(json, back.get()).ok());
    EXPECT_EQ(back->GetReflection()->GetEnumValue(*back, f), named);
    const std::string by_number = "{\"" + schema_codec::JsonKey(f) + "\":" + std::to_string(named) + "}";
    ASSERT_TRUE(schema_codec::ReadJson(by_number, back.get()).ok());
    EXPECT_EQ(back->GetReflection()->GetEnumValue(*back, f), named);

    // As decoding leaves an unnamed value: kept beside the cleared field.
    m->GetReflection()->ClearField(m.get(), f);
    m->GetReflection()->SetEnumValue(m.get(), f, c.unnamed);
    json.clear();
    const auto status = schema_codec::WriteJson(*m, &json);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << status.text();
    } else {
      // Compared in full, so the message must carry the joined name without its package and the
      // number, as in `Unknown SubscriptionType Type 0`.
      EXPECT_EQ(status.text(), c.error);
    }
  }
}

// One filled record per environment: wire -> JSON -> wire gives the same
// bytes; the text form of what the wire form gives back is the original's.
TEST(SchemaForms, FilledRecordsOfEveryEnvironmentRoundTrip) {
  // The types are looked up by name in the generated pool, so a record that is renamed or no
  // longer linked fails at the ASSERT_NE below instead of dropping out of the test.
  const char* kRecords[] = {
      "velantra.brevast.VMwareBackupEnvParams",       "velantra.brevast.VMwareBackupSourceParams",
      "velantra.brevast.HyperVBackupEnvParams",       "velantra.brevast.HyperVBackupSourceParams",
      "velantra.brevast.PhysicalBackupEnvParams",     "velantra.brevast.PhysicalBackupSourceParams",
      "velantra.brevast.SqlBackupJobParams",          "velantra.brevast.OracleBackupJobParams",
      "velantra.brevast.OracleSourceParams",          "velantra.brevast.ExchangeBackupJobParams",
      "velantra.brevast.NasBackupParams",             "velantra.brevast.IsilonEnvParams",
      "velantra.brevast.NasAnalysisJobParams",        "velantra.brevast.FileUptieringParams",
      "velantra.brevast.FileStubbingParams",          "velantra.brevast.AWSNativeEnvParams",
      "velantra.brevast.AWSSnapshotManagerParams",    "velantra.brevast.GCPNativeJobParams",
      "velantra.brevast.S3BackupJobParams",           "velantra.brevast.KubernetesEnvParams",
      "velantra.brevast.O365BackupEnvParams",         "velantra.brevast.SharepointBackupSourceParams",
      "velantra.brevast.EnvBackupParams",             "velantra.brevast.BackupSourceParams",
      "velantra.brevast.ProtectionPolicyProto",       "velantra.brevast.SchedulingPolicyProto",
      "velantra.brevast.RetentionPolicyProto",        "velantra.brevast.ExtendedRetentionPolicyProto",
      "velantra.brevast.SnapshotTargetPolicyProto",   "velantra.brevast.EntityProto",
      "velantra.brevast.Credentials",                 "velantra.brevast.BackupJobProto",
  };
  for (const char* name : kRecords) {
    SCOPED_TRACE(name);
    auto m = NewRecord(name);
    ASSERT_NE(m, nullptr);
    // With depth 4 the levels 0 to 3 get their fields: an optional record is entered while level +
    // 1 < 4. At level 3 optional records stay absent, which also ends the recursion for types that
    // contain themselves. Required records are filled even there, as encoding needs them.
    Filler(4).Fill(m.get());
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
    std::string json;
    const auto written = schema_codec::WriteJson(*m, &json);
    ASSERT_TRUE(written.ok()) << written.text();
    auto from_json = NewRecord(name);
    const auto read = schema_codec::ReadJson(json, from_json.get());
    ASSERT_TRUE(read.ok()) << read.text();
    std::string again;
    ASSERT_TRUE(schema_codec::Encode(*from_json, &again).ok());
    // Byte equality can hold because Filler walks the declared fields alone. It sets no extension,
    // and extensions are what the JSON form leaves out.
    EXPECT_EQ(again, wire);

    auto from_wire = NewRecord(name);
    ASSERT_TRUE(schema_codec::Decode(wire, from_wire.get()).ok());
    // Comparing the records as well shows that the wire bytes carry the values, where equal bytes
    // alone could come from a loss in both encodings.
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*from_wire, *m));
    const std::string text = schema_codec::TextForm(*from_wire);
    EXPECT_EQ(text, schema_codec::TextForm(*m));
    // Every field but the secrets shows in the text form.
    const auto* type = m->GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
      const auto* f = type->field(i);
      if (configs::IsSecretField(f)) continue;
      // A oneof keeps the member that was set last, and Filler's setting of each later member
      // clears the one before it. Repeated fields have no presence, so HasField must not be called
      // on them.
      if (!f->is_repeated() && !m->GetReflection()->HasField(*m, f)) continue;  // a oneof's others
      EXPECT_NE(text.find(f->name() + ":"), std::string::npos) << f->name();
    }
  }
}

// Every secret of the library's files stays out of the text form. The
// fields of the core files and of the cloud account credentials whose names
// hold "key" and that the text form shows: reviewed, none holds a secret.
TEST(SchemaForms, TextFormHidesTheSecretsOfEveryFile) {
  auto files = LibraryFiles();
  const auto* cloud = pb::DescriptorPool::generated_pool()->FindFileByName("kavix/cloud/base/credentials.proto");
  ASSERT_NE(cloud, nullptr);
  files.push_back(cloud);
  // Limits the comparison below to these files. The check itself runs over all of `files`, and
  // shown fields declared elsewhere aren't held against the list.
  const std::set<std::string> kCore = {
      "brevast/base/common.proto",     "brevast/base/credentials.proto",  "brevast/base/disk.proto",
      "brevast/base/entity.proto",     "brevast/base/enums.proto",        "brevast/base/env_params.proto",
      "brevast/base/error.proto",      "brevast/base/nosql.proto",        "brevast/base/onprem_deploy.proto",
      "brevast/base/permissions.proto", "brevast/base/policy.proto",      "brevast/base/san.proto",
      "brevast/base/sfdc.proto",       "brevast/base/source_throttling.proto", "brevast/base/uda.proto",
      "brevast/base/vmware_common.proto", "brevast/base/cloud_deploy.proto",
      "brevast/base/v2/internal_entity.proto", "kavix/cloud/base/credentials.proto",
  };
  std::vector<std::string> shown;
  // The names that come back are resolved to their field descriptors to learn which file declares
  // each one. A name that resolves to no field is left out of `shown`.
  for (const auto& name : schema_codec::ExpectTextFormHidesSecrets(files)) {
    const auto* f = pb::DescriptorPool::generated_pool()->FindFieldByName(name);
    if (f != nullptr && kCore.contains(f->file()->name())) shown.push_back(name);
  }
  // A vector comparison, so order counts as well as content. A newly shown field in one of these
  // files fails the test until it has been looked at and entered here with the others. The `key`
  // fields of map entries appear because an entry is a message type with fields of its own.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "velantra.brevast.AuroraClusterInfo.kms_key_arn",  // names the key, holds none
                       "velantra.brevast.CustomTag.key",
                       "velantra.brevast.EBSVolumeExclusionParams.Tag.key",
                       "velantra.brevast.GCPJobDiskExclusionRule.Label.key",
                       "velantra.brevast.HdfsConnectParams.ConfigurationEntry.key",
                       "velantra.brevast.IsilonEnvParams.ZoneConfigMapEntry.key",
                       "velantra.brevast.MSGraphAppCredentials.ScopeClientIdMapEntry.key",
                       "velantra.brevast.MSGraphAppCredentials.ScopeTokenMapEntry.key",
                       "velantra.brevast.NoSqlRestoreObject.ObjectRestorePropertiesMapEntry.key",
                       // The OAuth client's public identifier; its secret is consumer_secret.
                       "velantra.brevast.RegisteredEntitySfdcParams.consumer_key",
                       "velantra.brevast.S3BucketInfo.key_prefix",
                       // Access key ids; the secret keys beside them are hidden.
                       "velantra.brevast.S3ViewBackupProperties.access_key",
                       "velantra.brevast.SSLVerification.server_sha256_key",
                       "velantra.brevast.UdaBackupJobParams.BackupJobArgumentsMapEntry.key",
                       "velantra.brevast.UdaS3ViewBackupProperties.access_key",
                       "velantra.brevast.entity.InternalEntityProto.SearchableAttr.key",
                       "velantra.brevast.entity.InternalEntityProto.primary_key",
                       "velantra.kavix.cloud.AwsCredentials.access_key_id",
                   }));
}

// Secrets whose names the rule misses: the access token of each scope, the
// pass phrase of a private key, the cloud account's application secret.
TEST(SchemaForms, TextFormHidesSecretsTheNameRuleMisses) {
  Credentials c;
  auto* graph = c.add_ms_graph_credentials_vec();
  graph->set_client_id("app");
  // The map is declared as a repeated record of key and value, so an entry is added like any other
  // element and its value sits in a field named just `value`.
  auto* scope = graph->add_scope_token_map();
  scope->set_key("mail");
  scope->set_value("TOKEN-VALUE");
  c.mutable_cert_credentials()->set_username("u");
  c.mutable_cert_credentials()->set_private_key("PRIVATE-KEY");
  c.mutable_cert_credentials()->set_passphrase("PASS-PHRASE");
  c.mutable_cloud_credentials()->mutable_azure_credentials()->set_application_key("APP-SECRET");
  // Each secret is a distinct marker, so a failure names the field that leaked. The search is
  // case-sensitive, which keeps `app` below apart from `APP-SECRET`.
  const std::string text = schema_codec::TextForm(c);
  for (const char* secret : {"TOKEN-VALUE", "PRIVATE-KEY", "PASS-PHRASE", "APP-SECRET"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  // The client id, the scope's name and the user name sit beside the secrets and have to stay
  // readable.
  for (const char* shown : {"app", "mail", "u"}) EXPECT_NE(text.find(shown), std::string::npos) << text;
}

}  // namespace
}  // namespace velantra::brevast
