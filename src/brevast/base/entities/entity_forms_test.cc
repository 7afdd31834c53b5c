// The entity files in the codec's forms: one filled entity record per file
// through the wire, text and JSON forms, each file's enumerations in the
// registry in declaration order, and the defaults and presence rules the
// entity records call out.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "brevast/base/cloud_deploy.pb.h"
#include "brevast/base/entities/acropolis.pb.h"
#include "brevast/base/entities/ad.pb.h"
#include "brevast/base/entities/agent.pb.h"
#include "brevast/base/entities/aws.pb.h"
#include "brevast/base/entities/azure.pb.h"
#include "brevast/base/entities/cassandra.pb.h"
#include "brevast/base/entities/cloud.pb.h"
#include "brevast/base/entities/couchbase.pb.h"
#include "brevast/base/entities/elastifile.pb.h"
#include "brevast/base/entities/exchange.pb.h"
#include "brevast/base/entities/flashblade.pb.h"
#include "brevast/base/entities/gcp.pb.h"
#include "brevast/base/entities/generic_nas.pb.h"
#include "brevast/base/entities/gpfs.pb.h"
#include "brevast/base/entities/hbase.pb.h"
#include "brevast/base/entities/hdfs.pb.h"
#include "brevast/base/entities/hive.pb.h"
#include "brevast/base/entities/hyperflex.pb.h"
#include "brevast/base/entities/hyperv.pb.h"
#include "brevast/base/entities/isilon.pb.h"
#include "brevast/base/entities/kubernetes.pb.h"
#include "brevast/base/entities/kvm.pb.h"
#include "brevast/base/entities/mongodb.pb.h"
#include "brevast/base/entities/netapp.pb.h"
#include "brevast/base/entities/o365.pb.h"
#include "brevast/base/entities/oracle.pb.h"
#include "brevast/base/entities/physical.pb.h"
#include "brevast/base/entities/s3.pb.h"
#include "brevast/base/entities/san_entity.pb.h"
#include "brevast/base/entities/sfdc.pb.h"
#include "brevast/base/entities/sql.pb.h"
#include "brevast/base/entities/uda.pb.h"
#include "brevast/base/entities/view.pb.h"
#include "brevast/base/entities/vmware.pb.h"
#include "brevast/base/entity.pb.h"
#include "brevast/base/schema_fill_testing.h"
#include "util/base/schema_codec/hex_testing.h"
#include "util/base/schema_codec/json_form.h"
#include "util/base/schema_codec/registry.h"
#include "util/base/schema_codec/text_form.h"
#include "util/base/schema_codec/wire.h"

namespace velantra::brevast {
namespace {

namespace pb = google::protobuf;
using schema_codec::FromHex;
using schema_codec::SchemaRegistry;
using schema_codec::ToHex;

// Ties a schema file to its entity record and its enumerations, for a sweep that fills the record,
// sends it through wire, text and JSON, and compares the enumeration names with both the codec's
// registry and the file's descriptor. The tests after it narrow down to single rules: a large
// table pins exact bytes, text and JSON for chosen records, and the per-product tests pin
// defaults, name lookup and undeclared numbers. Most of them work directly on the generated types,
// while a few wrap an entity in EntityProto to see how a failure deep inside affects the whole
// write.
struct EntityFile {
  const char* file;
  const char* record;  // the file's entity record
  std::vector<std::string> enums;  // registered names, in declaration order
};

TEST(EntityFiles, FilledEntityThroughEveryFormAndEnumsInOrder) {
  // The package does not always follow the file name: generic_nas.proto uses nas and
  // san_entity.proto uses san. cloud.proto has no record called Entity, so its common record
  // stands in with an empty list of enumerations. Nested names are joined with underscores, as in
  // Properties_Status_Type for Type inside Status inside Properties.
  const EntityFile kFiles[] = {
      {"brevast/base/entities/agent.proto",
       "velantra.brevast.agent.Entity",
       {"velantra.brevast.agent.Properties_UpgradeStatus", "velantra.brevast.agent.Properties_Upgradability",
        "velantra.brevast.agent.Properties_Status_Type", "velantra.brevast.agent.Entity_Type"}},
      {"brevast/base/entities/vmware.proto",
       "velantra.brevast.vmware.Entity",
       {"velantra.brevast.vmware.VMwareToolsVersionStatus_Type", "velantra.brevast.vmware.VMwareToolsRunningStatus_Type",
        "velantra.brevast.vmware.VirtualDiskMode_Type", "velantra.brevast.vmware.FolderType_Type",
        "velantra.brevast.vmware.DatastoreInfo_Status", "velantra.brevast.vmware.IOFilterState_FilterStatus_State",
        "velantra.brevast.vmware.Entity_Type", "velantra.brevast.vmware.Entity_ConnectionState"}},
      {"brevast/base/entities/sql.proto",
       "velantra.brevast.sql.Entity",
       {"velantra.brevast.sql.SQLInstanceInfo_Edition", "velantra.brevast.sql.SQLInstanceInfo_ProductLevel",
        "velantra.brevast.sql.SQLInstanceInfo_ProductUpdateLevel", "velantra.brevast.sql.SQLInstanceInfo_ProductBuildType",
        "velantra.brevast.sql.RecoveryModel_Type", "velantra.brevast.sql.SQLDatabaseState_Type",
        "velantra.brevast.sql.AAGReplicaInfo_Mode", "velantra.brevast.sql.AAGReplicaInfo_AllowedConnectionType",
        "velantra.brevast.sql.AAGReplicaInfo_Role", "velantra.brevast.sql.AAGReplicaInfo_OperationalState",
        "velantra.brevast.sql.AAGReplicaInfo_SynchronizationHealth", "velantra.brevast.sql.AAGBackupPreference_Type",
        "velantra.brevast.sql.Entity_Type", "velantra.brevast.sql.DBRestoreOverwritePolicy_Type",
        "velantra.brevast.sql.FileInfo_Type", "velantra.brevast.sql.AdvancedSettings_ErrorType"}},
      {"brevast/base/entities/hyperv.proto",
       "velantra.brevast.hyperv.Entity",
       {"velantra.brevast.hyperv.SupportedBackupType", "velantra.brevast.hyperv.DatastoreInfo_DatastoreType",
        "velantra.brevast.hyperv.VirtualMachineInfo_VMBackupStatus", "velantra.brevast.hyperv.Entity_Type",
        "velantra.brevast.hyperv.Entity_WindowsVersion"}},
      {"brevast/base/entities/physical.proto", "velantra.brevast.physical.Entity", {"velantra.brevast.physical.Entity_Type"}},
      {"brevast/base/entities/acropolis.proto",
       "velantra.brevast.acropolis.Entity",
       {"velantra.brevast.acropolis.NGTEnableStatus_Type", "velantra.brevast.acropolis.NGTInstallStatus_Type",
        "velantra.brevast.acropolis.NGTCapability_Type", "velantra.brevast.acropolis.Entity_Type",
        "velantra.brevast.acropolis.ManagementServer_Type"}},
      {"brevast/base/entities/kvm.proto", "velantra.brevast.kvm.Entity", {"velantra.brevast.kvm.Entity_Type"}},
      {"brevast/base/entities/hyperflex.proto", "velantra.brevast.hyperflex.Entity",
       {"velantra.brevast.hyperflex.Entity_Type"}},
      {"brevast/base/entities/oracle.proto",
       "velantra.brevast.oracle.Entity",
       {"velantra.brevast.oracle.DGEntityInfo_Role", "velantra.brevast.oracle.DGEntityInfo_Type",
        "velantra.brevast.oracle.PDBEntityInfo_OpenMode", "velantra.brevast.oracle.DBEntityInfo_Type",
        "velantra.brevast.oracle.DBEntityInfo_OpenMode", "velantra.brevast.oracle.DBEntityInfo_Edition",
        "velantra.brevast.oracle.DBEntityInfo_TempfileInfoRow_Status", "velantra.brevast.oracle.Entity_Type"}},
      {"brevast/base/entities/exchange.proto",
       "velantra.brevast.exchange.Entity",
       {"velantra.brevast.exchange.ExchangeServerInfo_ExchangeServerRole_Type",
        "velantra.brevast.exchange.ExchangeDatabase_ExchangeDatabaseType_Type",
        "velantra.brevast.exchange.ExchangeDatabase_ExchangeDatabaseState_Type",
        "velantra.brevast.exchange.ExchangeDatabase_DatabaseMasterType_Type",
        "velantra.brevast.exchange.ExchangeDatabase_DatabaseContentIndexState_Type",
        "velantra.brevast.exchange.ExchangeDAGDatabaseCopy_DatabaseCopyStatus_Type",
        "velantra.brevast.exchange.ExchangeServerNode_ExchangeServerNodeType_Type",
        "velantra.brevast.exchange.ExchangeServer_Type",
        "velantra.brevast.exchange.ExchangeServer_AgentSupportedStatus_Type",
        "velantra.brevast.exchange.ExchangeDAGBackupPreference_DAGBackupPreference",
        "velantra.brevast.exchange.ExchangeDAGBackupPreference_PassivePreference",
        "velantra.brevast.exchange.Entity_Type",
        "velantra.brevast.exchange.ExchangeDatabaseMailboxManifest_ExchangeManifestType_Type"}},
      {"brevast/base/entities/ad.proto",
       "velantra.brevast.ad.Entity",
       {"velantra.brevast.ad.ADDomainMode_Type", "velantra.brevast.ad.ADForestMode_Type",
        "velantra.brevast.ad.Entity_Type"}},
      {"brevast/base/entities/o365.proto",
       "velantra.brevast.o365.Entity",
       {"velantra.brevast.o365.Entity_Type", "velantra.brevast.o365.Entity_MailBoxType_Type"}},
      {"brevast/base/entities/kubernetes.proto",
       "velantra.brevast.kubernetes.Entity",
       {"velantra.brevast.kubernetes.Entity_Type", "velantra.brevast.kubernetes.Entity_Distribution"}},
      {"brevast/base/entities/sfdc.proto",
       "velantra.brevast.sfdc.Entity",
       {"velantra.brevast.sfdc.ObjectInfo_ObjectType", "velantra.brevast.sfdc.FieldInfo_FieldType",
        "velantra.brevast.sfdc.Entity_Type"}},
      {"brevast/base/entities/uda.proto", "velantra.brevast.uda.Entity", {"velantra.brevast.uda.Entity_Type"}},
      {"brevast/base/entities/netapp.proto",
       "velantra.brevast.netapp.Entity",
       {"velantra.brevast.netapp.DataProtocol_Type", "velantra.brevast.netapp.VserverInfo_Type",
        "velantra.brevast.netapp.VserverInfo_NetworkInterfaceInfo_OperationalStatus",
        "velantra.brevast.netapp.VolumeInfo_Type", "velantra.brevast.netapp.VolumeInfo_State",
        "velantra.brevast.netapp.VolumeInfo_ExtendedStyle", "velantra.brevast.netapp.VolumeInfo_SecurityInfo_Style",
        "velantra.brevast.netapp.Entity_Type", "velantra.brevast.netapp.Entity_LicenseType"}},
      {"brevast/base/entities/isilon.proto",
       "velantra.brevast.isilon.Entity",
       {"velantra.brevast.isilon.ZoneInfo_NetworkPool_AddressFamily",
        "velantra.brevast.isilon.ZoneInfo_NetworkPool_AllocMethod", "velantra.brevast.isilon.MountPointInfo_Type",
        "velantra.brevast.isilon.Entity_Type"}},
      {"brevast/base/entities/gpfs.proto",
       "velantra.brevast.gpfs.Entity",
       {"velantra.brevast.gpfs.ClusterInfo_NodeInfo_OperationalStatus", "velantra.brevast.gpfs.Entity_Type"}},
      {"brevast/base/entities/elastifile.proto", "velantra.brevast.elastifile.Entity",
       {"velantra.brevast.elastifile.Entity_Type"}},
      {"brevast/base/entities/flashblade.proto",
       "velantra.brevast.flashblade.Entity",
       {"velantra.brevast.flashblade.FileSystemInfo_Protocol", "velantra.brevast.flashblade.Entity_Type"}},
      {"brevast/base/entities/generic_nas.proto", "velantra.brevast.nas.Entity", {"velantra.brevast.nas.Entity_Type"}},
      {"brevast/base/entities/san_entity.proto", "velantra.brevast.san.Entity", {"velantra.brevast.san.Entity_Type"}},
      {"brevast/base/entities/view.proto", "velantra.brevast.view.Entity", {"velantra.brevast.view.Entity_Type"}},
      {"brevast/base/entities/s3.proto",
       "velantra.brevast.s3.Entity",
       {"velantra.brevast.s3.Versioning", "velantra.brevast.s3.Entity_Type"}},
      {"brevast/base/entities/cloud.proto", "velantra.brevast.cloud.EntityCommonInfo", {}},
      {"brevast/base/entities/azure.proto", "velantra.brevast.azure.Entity", {"velantra.brevast.azure.Entity_Type"}},
      {"brevast/base/entities/aws.proto",
       "velantra.brevast.aws.Entity",
       {"velantra.brevast.aws.Entity_Type", "velantra.brevast.aws.Entity_UseCase",
        "velantra.brevast.aws.AWSFleetParams_FleetSubnetType"}},
      {"brevast/base/entities/gcp.proto",
       "velantra.brevast.gcp.Entity",
       {"velantra.brevast.gcp.GCPAttributes_TagType", "velantra.brevast.gcp.Entity_Type",
        "velantra.brevast.gcp.FleetNetworkParams_FleetSubnetType",
        "velantra.brevast.gcp.FleetNetworkParams_FleetSubnetPriority"}},
      {"brevast/base/entities/cassandra.proto",
       "velantra.brevast.cassandra.Entity",
       {"velantra.brevast.cassandra.KeyspaceInfo_ReplicationStrategy", "velantra.brevast.cassandra.KeyspaceInfo_Type",
        "velantra.brevast.cassandra.Entity_Type"}},
      {"brevast/base/entities/mongodb.proto", "velantra.brevast.mongodb.Entity", {"velantra.brevast.mongodb.Entity_Type"}},
      {"brevast/base/entities/couchbase.proto", "velantra.brevast.couchbase.Entity",
       {"velantra.brevast.couchbase.Entity_Type"}},
      {"brevast/base/entities/hbase.proto", "velantra.brevast.hbase.Entity", {"velantra.brevast.hbase.Entity_Type"}},
      {"brevast/base/entities/hdfs.proto", "velantra.brevast.hdfs.Entity", {"velantra.brevast.hdfs.Entity_Type"}},
      {"brevast/base/entities/hive.proto",
       "velantra.brevast.hive.Entity",
       {"velantra.brevast.hive.TableInfo_TableType", "velantra.brevast.hive.Entity_Type"}},
  };
  const auto& registered = SchemaRegistry::Global().enum_names();
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.file);
    auto m = schema_testing::NewRecord(f.record);
    ASSERT_NE(m, nullptr);
    // Many records here are called Entity, so this makes sure that the name in the row leads to a
    // type declared in the row's own file before anything else is checked.
    ASSERT_EQ(m->GetDescriptor()->file()->name(), f.file);
    // Filling by descriptor means that a field added to a schema later is picked up here without a
    // change to this test.
    schema_testing::Filler(4).Fill(m.get());
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
    auto from_wire = schema_testing::NewRecord(f.record);
    ASSERT_TRUE(schema_codec::Decode(wire, from_wire.get()).ok());
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*from_wire, *m));
    // Comparing text as well as fields catches a difference in order or printing between the
    // original and its decoded copy, which a comparison of field values would not report.
    EXPECT_EQ(schema_codec::TextForm(*from_wire), schema_codec::TextForm(*m));
    std::string json;
    // The JSON is written from the decoded copy and compared with the original at the end, so an
    // error in either step of the chain shows up.
    const auto written = schema_codec::WriteJson(*from_wire, &json);
    ASSERT_TRUE(written.ok()) << written.text();
    auto from_json = schema_testing::NewRecord(f.record);
    const auto read = schema_codec::ReadJson(json, from_json.get());
    ASSERT_TRUE(read.ok()) << read.text();
    EXPECT_TRUE(pb::util::MessageDifferencer::Equals(*from_json, *m)) << json;

    // The guard is needed because front() on an empty vector is undefined, and the cloud file has
    // no enumerations.
    if (!f.enums.empty()) {
      const auto first = std::find(registered.begin(), registered.end(), f.enums.front());
      ASSERT_NE(first, registered.end());
      // Checks that enough names remain after the first match, since the next line builds a vector
      // from that many elements and would otherwise read past the end of the registry's list.
      ASSERT_LE(f.enums.size(), static_cast<size_t>(registered.end() - first));
      // The names must form one unbroken run in the registry. A missing, swapped or interleaved
      // enumeration breaks the run, but extra ones before the first or after the last go unseen;
      // the descriptor walk below covers those.
      EXPECT_EQ(std::vector<std::string>(first, first + f.enums.size()), f.enums);
    }
    std::vector<std::string> declared;
    const auto* file = pb::DescriptorPool::generated_pool()->FindFileByName(f.file);
    // Enumerations at file level come first, then those of each top-level message. For S3 this
    // puts Versioning ahead of Entity_Type.
    for (int i = 0; i < file->enum_type_count(); ++i) declared.push_back(schema_codec::JoinedName(file->enum_type(i)));
    for (int i = 0; i < file->message_type_count(); ++i) {
      // The walk is held in a std::function because it calls itself by name, which a lambda stored
      // in an auto variable cannot do. It lists a message's own enumerations before going into
      // nested messages, so ExchangeServer_Type comes ahead of
      // ExchangeServer_AgentSupportedStatus_Type.
      std::function<void(const pb::Descriptor*)> walk = [&](const pb::Descriptor* d) {
        for (int k = 0; k < d->enum_type_count(); ++k) declared.push_back(schema_codec::JoinedName(d->enum_type(k)));
        for (int k = 0; k < d->nested_type_count(); ++k) walk(d->nested_type(k));
      };
      walk(file->message_type(i));
    }
    // The two lists must be equal in full, so adding an enumeration to a schema file without
    // adding it to the table fails here even if the registry is right.
    EXPECT_EQ(declared, f.enums) << "the file declares enumerations the table leaves out";
  }
}

// The generic entity record holds each kind under its number and the key
// the management REST models read.
TEST(EntityFiles, GenericRecordCarriesEachKind) {
  // The rows are not in number order, and the field name does not always match the type:
  // pure_entity holds a san.Entity and generic_nas_entity holds a nas.Entity. Changing a number
  // breaks records already encoded, and changing a key breaks readers of the JSON.
  const struct {
    const char* field;
    int number;
    const char* key;
    const char* type;
  } kKinds[] = {
      {"vmware_entity", 2, "vmwareEntity", "velantra.brevast.vmware.Entity"},
      {"sql_entity", 3, "sqlEntity", "velantra.brevast.sql.Entity"},
      {"physical_entity", 5, "physicalEntity", "velantra.brevast.physical.Entity"},
      {"agent_entity", 11, "agentEntity", "velantra.brevast.agent.Entity"},
      {"hyperv_entity", 14, "hypervEntity", "velantra.brevast.hyperv.Entity"},
      {"acropolis_entity", 16, "acropolisEntity", "velantra.brevast.acropolis.Entity"},
      {"kvm_entity", 17, "kvmEntity", "velantra.brevast.kvm.Entity"},
      {"oracle_entity", 20, "oracleEntity", "velantra.brevast.oracle.Entity"},
      {"hyperflex_entity", 24, "hyperflexEntity", "velantra.brevast.hyperflex.Entity"},
      {"ad_entity", 25, "adEntity", "velantra.brevast.ad.Entity"},
      {"exchange_entity", 28, "exchangeEntity", "velantra.brevast.exchange.Entity"},
      {"o365_entity", 23, "o365Entity", "velantra.brevast.o365.Entity"},
      {"kubernetes_entity", 27, "kubernetesEntity", "velantra.brevast.kubernetes.Entity"},
      {"uda_entity", 39, "udaEntity", "velantra.brevast.uda.Entity"},
      {"sfdc_entity", 41, "sfdcEntity", "velantra.brevast.sfdc.Entity"},
      {"view_entity", 4, "viewEntity", "velantra.brevast.view.Entity"},
      {"pure_entity", 8, "pureEntity", "velantra.brevast.san.Entity"},
      {"netapp_entity", 10, "netappEntity", "velantra.brevast.netapp.Entity"},
      {"generic_nas_entity", 15, "genericNasEntity", "velantra.brevast.nas.Entity"},
      {"isilon_entity", 18, "isilonEntity", "velantra.brevast.isilon.Entity"},
      {"flashblade_entity", 22, "flashbladeEntity", "velantra.brevast.flashblade.Entity"},
      {"gpfs_entity", 26, "gpfsEntity", "velantra.brevast.gpfs.Entity"},
      {"elastifile_entity", 30, "elastifileEntity", "velantra.brevast.elastifile.Entity"},
      {"azure_entity", 9, "azureEntity", "velantra.brevast.azure.Entity"},
      {"aws_entity", 19, "awsEntity", "velantra.brevast.aws.Entity"},
      {"gcp_entity", 21, "gcpEntity", "velantra.brevast.gcp.Entity"},
      {"cassandra_entity", 31, "cassandraEntity", "velantra.brevast.cassandra.Entity"},
      {"mongodb_entity", 32, "mongodbEntity", "velantra.brevast.mongodb.Entity"},
      {"couchbase_entity", 33, "couchbaseEntity", "velantra.brevast.couchbase.Entity"},
      {"hbase_entity", 34, "hbaseEntity", "velantra.brevast.hbase.Entity"},
      {"hdfs_entity", 35, "hdfsEntity", "velantra.brevast.hdfs.Entity"},
      {"hive_entity", 36, "hiveEntity", "velantra.brevast.hive.Entity"},
  };
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.field);
    const auto* f = EntityProto::descriptor()->FindFieldByName(k.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number(), k.number);
    EXPECT_EQ(schema_codec::JsonKey(f), k.key);
    // message_type() is null for a field that is not a message, so this has to come before the
    // full name is read.
    ASSERT_NE(f->message_type(), nullptr);
    EXPECT_EQ(f->message_type()->full_name(), k.type);
  }
}

// Holds a function that makes the record instead of the record itself, so building happens inside
// the loop under the case's trace. Since make returns the base Message, one loop can serve many
// record types; the codec finds the fields through the descriptor. The three strings are exact
// expectations, with spaces in wire_hex for reading only.
struct PresenceCase {
  const char* name;
  std::function<std::unique_ptr<pb::Message>()> make;
  const char* wire_hex;
  const char* text;
  const char* json;
};

// Wraps a fill function into a maker of fresh T records. T has to be written out at each use,
// because a generic lambda taking auto* gives the compiler nothing to deduce it from.
template <typename T>
std::function<std::unique_ptr<pb::Message>()> Built(std::function<void(T*)> fill) {
  // Captures fill by value, as the returned function is called long after the parameter is gone.
  return [fill] {
    auto m = std::make_unique<T>();
    fill(m.get());
    return m;
  };
}

// Makes a record from wire bytes instead of setters, for cases whose point is what arrives off the
// wire, such as a number without a name or a count at the top of its range.
template <typename T>
std::function<std::unique_ptr<pb::Message>()> Decoded(const char* hex) {
  return [hex] {
    auto m = std::make_unique<T>();
    // This must be EXPECT and not ASSERT, since ASSERT returns nothing and cannot stand in a
    // function that returns a value. After a failure the partly filled record is still returned
    // and the case goes on.
    EXPECT_TRUE(schema_codec::Decode(FromHex(hex), m.get()).ok()) << hex;
    return m;
  };
}

// Defaulted fields are written only when set; the forms keep their orders.
TEST(EntityFiles, PresenceAndOrder) {
  // The texts and JSON strings follow the order of declaration, while the hex follows field
  // numbers. Most fill functions therefore set fields in yet another order, so that an encoder
  // that merely repeated the order of the calls would fail.
  const PresenceCase kCases[] = {
      {"agent entity with nothing set", Built<agent::Entity>([](auto*) {}), "", "", "{}"},
      {"installer arguments set to the empty string",
       Built<agent::Entity>([](auto* e) { e->set_linux_installer_args(""); }), "3a00", R"(linux_installer_args: "" )",
       R"({"linuxInstallerArgs":""})"},
      {"owner ids unpacked, after the properties in text and JSON",
       Built<agent::Entity>([](auto* e) {
         // Equal ids are added twice to show that repeats stay. Unpacked means one tag per
         // element, 4803 4803; the packed form would have been 4a02 0303.
         e->add_owner_entity_id_vec(3);
         e->add_owner_entity_id_vec(3);
         e->mutable_properties()->set_upgradability(agent::Properties::kUnknown);
         e->set_aix_installer_args("a");
         // Calling the mutable getter is enough to mark the record as present. It then costs two
         // bytes, 5200, and appears as <> in text and {} in JSON.
         e->mutable_refresh_error();
       }),
       "2a021802 4803 4803 5200 5a0161",
       R"(properties: <upgradability: kUnknown > owner_entity_id_vec: 3 owner_entity_id_vec: 3 aix_installer_args: "a" refresh_error: <> )",
       R"({"properties":{"upgradability":2},"ownerEntityIdVec":[3,3],"aixInstallerArgs":"a","refreshError":{}})"},
      {"VMware agent entity id set to its default",
       Built<vmware::Entity>([](auto* e) { e->set_agent_entity_id(-1); }), "58ffffffffffffffffff01",
       "agent_entity_id: -1 ", R"({"agentEntityId":-1})"},
      {"VMware type declared out of numeric order",
       Built<vmware::Entity>([](auto* e) { e->set_type(vmware::Entity::kStandaloneHost); }), "080a",
       "type: kStandaloneHost ", R"({"type":10})"},
      {"custom attribute pairs with one key twice keep both, in order",
       Built<vmware::Entity>([](auto* e) {
         // Both entries use key 1. Each is written as field 34 with length 07: two bytes for the
         // key and five for the value record holding the name.
         for (const char* name : {"a", "b"}) {
           auto* entry = e->add_vmware_custom_attributes_map();
           entry->set_key(1);
           entry->mutable_value()->set_name(name);
         }
       }),
       "9202 07 0801 1203 0a0161 9202 07 0801 1203 0a0162",
       R"(vmware_custom_attributes_map: <key: 1 value: <name: "a" > > )"
       R"(vmware_custom_attributes_map: <key: 1 value: <name: "b" > > )",
       R"({"vmwareCustomAttributesMap":[{"key":1,"value":{"name":"a"}},{"key":1,"value":{"name":"b"}}]})"},
      {"Hyper-V version set to the value 0, not what unset reads",
       Built<hyperv::Entity>([](auto* e) { e->set_version(hyperv::Entity::kWindows2016); }), "6800",
       "version: kWindows2016 ", R"({"version":0})"},
      {"physical VHDX recovery set to false",
       Built<physical::Entity>([](auto* e) { e->set_vhdx_recovery_supported(false); }), "5000",
       "vhdx_recovery_supported: false ", R"({"vhdxRecoverySupported":false})"},
      {"physical deprecated agent id and the mount volume flag keep their keys",
       Built<physical::Entity>([](auto* e) {
         // Only the setter is in lower case: the text and JSON names both end in _DEPRECATED with
         // its capitals, so the usual camel-case conversion must leave that suffix alone.
         e->add_volume_info_vec()->set_is_velantra_mount_volume(true);
         e->set_agent_entity_id_deprecated(4);
       }),
       "2a026801 4004", "volume_info_vec: <is_velantra_mount_volume: true > agent_entity_id_DEPRECATED: 4 ",
       R"({"volumeInfoVec":[{"isVelantraMountVolume":true}],"agentEntityId_DEPRECATED":4})"},
      {"Acropolis type declared out of numeric order",
       Built<acropolis::Entity>([](auto* e) { e->set_type(acropolis::Entity::kOtherHypervisorCluster); }), "0808",
       "type: kOtherHypervisorCluster ", R"({"type":8})"},
      {"guest tool capabilities repeated, unpacked",
       Built<acropolis::NGTInfo>([](auto* n) {
         // The same capability is added twice and both are kept, as 1802 1802. In JSON the list
         // holds numbers, because this enumeration is not one of those written by name.
         n->add_enabled_capability_vec(acropolis::NGTCapability::kVssSnapshot);
         n->add_enabled_capability_vec(acropolis::NGTCapability::kVssSnapshot);
       }),
       "1802 1802", "enabled_capability_vec: kVssSnapshot enabled_capability_vec: kVssSnapshot ",
       R"({"enabledCapabilityVec":[2,2]})"},
      {"guest tools with nothing set", Built<acropolis::NGTInfo>([](auto*) {}), "", "", "{}"},
      {"HyperFlex type set to the value unset reads",
       Built<hyperflex::Entity>([](auto* e) { e->set_type(hyperflex::Entity::kServer); }), "0800", "type: kServer ",
       R"({"type":0})"},
      {"HyperFlex type unset", Built<hyperflex::Entity>([](auto*) {}), "", "", "{}"},
      {"Oracle entity with nothing set", Built<oracle::Entity>([](auto*) {}), "", "", "{}"},
      {"Oracle owner id set to 0", Built<oracle::Entity>([](auto* e) { e->set_owner_id(0); }), "3000", "owner_id: 0 ",
       R"({"ownerId":0})"},
      {"Oracle PDB record declared between 14 and 15",
       Built<oracle::DBEntityInfo>([](auto* d) {
         // The PDB record has field number 18 and so comes last on the wire, behind 15, 16 and 17.
         // In text and JSON it leads, because it is declared ahead of them.
         d->set_compatibility("c");
         d->mutable_pdb_entity_info()->set_open_mode(oracle::PDBEntityInfo::kMounted);
         d->set_tde_encrypted_ts_count(2);
         d->set_open_mode(oracle::DBEntityInfo::kReadWrite);
       }),
       "7802 8001 01 8a0101 63 9201 02 2001",
       R"(pdb_entity_info: <open_mode: kMounted > tde_encrypted_ts_count: 2 open_mode: kReadWrite compatibility: "c" )",
       R"({"pdbEntityInfo":{"openMode":1},"tdeEncryptedTsCount":2,"openMode":1,"compatibility":"c"})"},
      {"Oracle ports unpacked, addresses with repeats",
       Built<oracle::Host>([](auto* h) {
         h->add_ip_address_vec("a");
         h->add_ip_address_vec("a");
         // 1521 needs two varint bytes: the low seven bits are 113, giving f1 with the
         // continuation bit, and the rest is 11, or 0b. 22 fits in the one byte 16.
         h->add_portnum_vec(1521);
         h->add_portnum_vec(22);
       }),
       "120161 120161 20f10b 2016", R"(ip_address_vec: "a" ip_address_vec: "a" portnum_vec: 1521 portnum_vec: 22 )",
       R"({"ipAddressVec":["a","a"],"portnumVec":[1521,22]})"},
      {"Exchange server fields in declaration order, not number order",
       Built<exchange::ExchangeServer>([](auto* s) {
         // The owner id is set first, has number 4 and is declared last of the five. On the wire
         // it therefore sits between the id and the agent fields, while the text and JSON forms
         // end with it.
         s->set_owner_id(7);
         s->mutable_id()->set_name("a");
         s->set_last_agent_info_time_usecs(1);
         s->set_agent_supported_status(exchange::ExchangeServer::AgentSupportedStatus::kUpgrade);
         s->set_status(exchange::ExchangeServer::kUnHealthy);
       }),
       "0804 1203120161 2007 2801 3001",
       R"(status: kUnHealthy agent_supported_status: kUpgrade last_agent_info_time_usecs: 1 id: <name: "a" > owner_id: 7 )",
       R"({"status":"kUnHealthy","agentSupportedStatus":"kUpgrade","lastAgentInfoTimeUsecs":1,"id":{"name":"a"},"ownerId":7})"},
      {"Exchange database type by number beside its state by name",
       Built<exchange::ExchangeDatabase>([](auto* d) {
         // Whether an enumeration appears by name or by number in JSON belongs to the enumeration,
         // not to the record: here the type is written as 2 and the state beside it as "kUnknown".
         d->set_type(exchange::ExchangeDatabase::ExchangeDatabaseType::kPublicFolder);
         d->set_state(exchange::ExchangeDatabase::ExchangeDatabaseState::kUnknown);
       }),
       "1002 1800", "type: kPublicFolder state: kUnknown ", R"({"type":2,"state":"kUnknown"})"},
      {"DAG copy status without a name written as its number",
       Decoded<exchange::ExchangeDAGDatabaseCopy>("380a"), "380a", "copy_status: 10 ", R"({"copyStatus":10})"},
      {"AD unknown domain mode: the ten-byte varint of -1, a number in JSON",
       Built<ad::ADDomain>([](auto* d) { d->set_domain_mode(ad::ADDomainMode::kUnknownDomain); }),
       "10ffffffffffffffffff01", "domain_mode: kUnknownDomain ", R"({"domainMode":-1})"},
      {"AD entity fields in declaration order, type by name",
       Built<ad::Entity>([](auto* e) {
         // Setting the owner to 0 has to be written as 2800, because an unset owner reads -1.
         // Leaving the zero out would turn it into -1 for the reader.
         e->set_owner_id(0);
         e->mutable_dc()->set_is_read_only(true);
         e->set_domain_name("d");
         e->set_type(ad::Entity::kDomainController);
       }),
       "0802 22023801 2800 320164", R"(type: kDomainController domain_name: "d" dc: <is_read_only: true > owner_id: 0 )",
       R"({"type":"kDomainController","domainName":"d","dc":{"isReadOnly":true},"ownerId":0})"},
      {"SQL entity with nothing set", Built<sql::Entity>([](auto*) {}), "", "", "{}"},
      {"replica connections declared between priority and locality",
       Built<sql::AAGReplicaInfo>([](auto* r) {
         r->set_backup_priority(1);
         // kNone is 0 here while the unset field reads 2, so the explicit zero must reach the wire
         // as 7800. Its field number is 15, which places it after is_local there but ahead of it
         // in text.
         r->set_primary_role_allow_connections(sql::AAGReplicaInfo::kNone);
         r->set_is_local(true);
       }),
       "4801 5001 7800", "backup_priority: 1 primary_role_allow_connections: kNone is_local: true ",
       R"({"backupPriority":1,"primaryRoleAllowConnections":0,"isLocal":true})"},
      // Held beside the declared fields, so written after them.
      {"edition without a name", Decoded<sql::SQLInstanceInfo::EditionInfo>("0809 1001"), "1001 0809",
       "edition: 9 is_64_bit: true ", R"({"edition":9,"is_64Bit":true})"},
      {"empty bytes in text and wire, not in JSON",
       Built<sql::SqlId>([](auto* id) { id->set_instance_id(""); }), "0a00", R"(instance_id: "" )", "{}"},
      {"bytes in Base64", Built<sql::SQLInstanceInfo>([](auto* i) { i->set_instance_name("\xff\x01"); }),
       "0a02ff01", R"(instance_name: "\377\001" )", R"({"instanceName":"/wE="})"},
      {"Office 365 type without a name written as its number",
       Built<o365::Entity>([](auto* e) { e->set_type(static_cast<o365::Entity::Type>(20)); }), "0814", "type: 20 ",
       R"({"type":20})"},
      {"Office 365 fields in declaration order, proxy ids unpacked",
       Built<o365::Entity>([](auto* e) {
         // The size record is left empty and still counts as set. Its number, 26, is the highest
         // used here, so d20100 closes the wire form, and the two proxy ids before it each repeat
         // the tag 9801.
         e->mutable_front_end_size_info();
         e->add_proxy_entity_id_vec(5);
         e->add_proxy_entity_id_vec(7);
         e->set_entity_mailbox_enabled(false);
         e->set_graph_uuid("g");
         e->set_uuid("u");
       }),
       "120175 320167 7000 9801 05 9801 07 d20100",
       R"(uuid: "u" graph_uuid: "g" entity_mailbox_enabled: false proxy_entity_id_vec: 5 proxy_entity_id_vec: 7 )"
       R"(front_end_size_info: <> )",
       R"({"uuid":"u","graphUuid":"g","entityMailboxEnabled":false,"proxyEntityIdVec":[5,7],"frontEndSizeInfo":{}})"},
      {"Kubernetes entity with nothing set", Built<kubernetes::Entity>([](auto*) {}), "", "", "{}"},
      {"Kubernetes upgradability set to the value 0, not what unset reads",
       Built<kubernetes::Entity>([](auto* e) { e->set_velero_upgradability(Upgradability::kUpgradable); }), "a00100",
       "velero_upgradability: kUpgradable ", R"({"veleroUpgradability":0})"},
      {"service pairs with one key twice keep both, in order",
       Built<kubernetes::Entity>([](auto* e) {
         // The key "s" appears with 1 and then with 2, and both pairs must come through. A reader
         // that wants a single value per key has to choose one itself.
         for (int id : {1, 2}) {
           auto* entry = e->add_services_to_connector_ids_map();
           entry->set_key("s");
           entry->set_value(id);
         }
       }),
       "5a05 0a0173 1001 5a05 0a0173 1002",
       R"(services_to_connector_ids_map: <key: "s" value: 1 > services_to_connector_ids_map: <key: "s" value: 2 > )",
       R"({"servicesToConnectorIdsMap":[{"key":"s","value":1},{"key":"s","value":2}]})"},
      {"Salesforce field name set to the empty string",
       Built<sfdc::FieldInfo>([](auto* f) { f->set_name(""); }), "4200", R"(name: "" )", R"({"name":""})"},
      {"UDA entity with nothing set", Built<uda::Entity>([](auto*) {}), "", "", "{}"},
      {"UDA free-text kinds set to the empty string",
       Built<uda::Entity>([](auto* e) {
         // An empty string that was set differs from an unset one: the nested type costs 1200
         // inside the object record and the outer one 3a00, and both show up as "" in text and
         // JSON.
         e->mutable_object_info()->set_object_type("");
         e->set_source_type("");
       }),
       "2a02 1200 3a00", R"(object_info: <object_type: "" > source_type: "" )",
       R"({"objectInfo":{"objectType":""},"sourceType":""})"},
      {"UDA hosts keep order and repeats",
       Built<uda::ClusterInfo>([](auto* c) {
         // The list is neither sorted nor cleared of repeats, so b, a, b must come out as b, a, b.
         for (const char* h : {"b", "a", "b"}) c->add_hosts(h);
       }),
       "0a0162 0a0161 0a0162", R"(hosts: "b" hosts: "a" hosts: "b" )", R"({"hosts":["b","a","b"]})"},
      {"NetApp version before licences in text and JSON, after them on the wire",
       Built<netapp::Entity>([](auto* e) {
         e->mutable_version_tuple()->set_generation(1);
         // This licence has the number 0. An element of a repeated field is written whatever its
         // value, so it gives 5800 on the wire and [0] in JSON.
         e->add_license_vec(netapp::Entity::kSnapmirrorCloud);
       }),
       "5800 62020801", "version_tuple: <generation: 1 > license_vec: kSnapmirrorCloud ",
       R"({"versionTuple":{"generation":1},"licenseVec":[0]})"},
      {"NetApp extended style after the shares in text and JSON, last on the wire",
       Built<netapp::VolumeInfo>([](auto* v) {
         // The node name has number 18 and the extended style 19, so the style ends the wire form
         // although text prints it ahead of the name.
         v->set_node_name("n");
         v->set_extended_style(netapp::VolumeInfo::kFlexGroup);
         v->add_cifs_share_info_vec()->set_name("c");
       }),
       "5a030a0163 9201016e 980102", R"(cifs_share_info_vec: <name: "c" > extended_style: kFlexGroup node_name: "n" )",
       R"({"cifsShareInfoVec":[{"name":"c"}],"extendedStyle":2,"nodeName":"n"})"},
      {"qtree pairs with one key twice keep both, in order",
       Built<netapp::VolumeInfo>([](auto* v) {
         for (const char* value : {"a", "b"}) {
           auto* entry = v->add_qtree_info_map();
           entry->set_key("q");
           entry->set_value(value);
         }
       }),
       "8201060a0171120161 8201060a0171120162",
       R"(qtree_info_map: <key: "q" value: "a" > qtree_info_map: <key: "q" value: "b" > )",
       R"({"qtreeInfoMap":[{"key":"q","value":"a"},{"key":"q","value":"b"}]})"},
      {"Isilon pool fields in declaration order, alloc method and name last on the wire",
       Built<isilon::ZoneInfo::NetworkPool>([](auto* p) {
         // The calls follow the declaration order, which text and JSON repeat. Only the allocation
         // method and the name differ on the wire, where their numbers 8 and 9 put them last.
         p->set_access_zone("a");
         p->set_addr_family(isilon::ZoneInfo::NetworkPool::kIPv4);
         p->set_alloc_method(isilon::ZoneInfo::NetworkPool::kStaticAllocMethod);
         p->set_groupnet("g");
         p->set_id("i");
         p->set_name("n");
         p->add_ranges()->set_low("l");
         p->set_sc_dns_zone("z");
         p->set_subnet("s");
       }),
       "0a0161 1001 1a0167 220169 2a030a016c 32017a 3a0173 4001 4a016e",
       R"(access_zone: "a" addr_family: kIPv4 alloc_method: kStaticAllocMethod groupnet: "g" id: "i" name: "n" )"
       R"(ranges: <low: "l" > sc_dns_zone: "z" subnet: "s" )",
       R"({"accessZone":"a","addrFamily":1,"allocMethod":1,"groupnet":"g","id":"i","name":"n","ranges":[{"low":"l"}],)"
       R"("scDnsZone":"z","subnet":"s"})"},
      {"Isilon identifiers numbers or strings as each record types them",
       Built<isilon::MountPointInfo>([](auto* m) {
         // The field zone_id is number 3 in both nested records but has a different type in each:
         // 1803 is the varint 3 in the SMB record and 1a0179 the string "y" in the NFS one. The id
         // fields differ the other way round, so neither record's types can be assumed for the
         // other.
         m->set_zone_id("z");
         auto* smb = m->add_smb_info_vec();
         smb->set_id("i");
         smb->set_zone_id(3);
         m->mutable_nfs_info()->set_id(4);
         m->mutable_nfs_info()->set_zone_id("y");
       }),
       "1a050a01691803 220508041a0179 2a017a",
       R"(smb_info_vec: <id: "i" zone_id: 3 > nfs_info: <id: 4 zone_id: "y" > zone_id: "z" )",
       R"({"smbInfoVec":[{"id":"i","zoneId":3}],"nfsInfo":{"id":4,"zoneId":"y"},"zoneId":"z"})"},
      {"GPFS fileset set independent false, not what unset reads",
       Built<gpfs::FilesetInfo>([](auto* f) { f->set_is_independent_fileset(false); }), "2800",
       "is_independent_fileset: false ", R"({"isIndependentFileset":false})"},
      {"generic NAS fields in declaration order, not number order",
       Built<nas::Entity>([](auto* e) {
         // The fields are set in the reverse of their declaration order. The wire starts with the
         // protocol, number 1, which the text form prints only after the type, the uid and the
         // name.
         e->set_skip_validation(true);
         e->set_description("d");
         e->set_path("p");
         e->set_protocol(NasProtocol::kNfs4);
         e->set_name("n");
         // All three parts of the uid are filled in; elsewhere a job uid without its object id
         // makes Encode report an error.
         auto* uid = e->mutable_uid();
         uid->set_cluster_id(1);
         uid->set_cluster_incarnation_id(2);
         uid->set_object_id(3);
         e->set_type(nas::Entity::kHost);
       }),
       "0805 120170 1a0164 2001 2a016e 3206080110021803 3801",
       R"(type: kHost uid: <cluster_id: 1 cluster_incarnation_id: 2 object_id: 3 > name: "n" protocol: kNfs4 )"
       R"(path: "p" description: "d" skip_validation: true )",
       R"({"type":1,"uid":{"clusterId":1,"clusterIncarnationId":2,"objectId":3},"name":"n","protocol":5,"path":"p",)"
       R"("description":"d","skipValidation":true})"},
      {"SAN space used before the source in text and JSON, after it on the wire",
       Built<san::Entity>([](auto* e) {
         e->set_volume_source("s");
         e->set_volume_total_space_used(4);
       }),
       "520173 5804", R"(volume_total_space_used: 4 volume_source: "s" )",
       R"({"volumeTotalSpaceUsed":4,"volumeSource":"s"})"},
      {"S3 versioning unset", Built<s3::Entity>([](auto*) {}), "", "", "{}"},
      {"S3 versioning written by name",
       Built<s3::Entity>([](auto* e) { e->set_versioning(s3::kEnabled); }), "3002", "versioning: kEnabled ",
       R"({"versioning":"kEnabled"})"},
      {"AWS fleet with nothing set", Built<aws::AWSFleetParams>([](auto*) {}), "", "", "{}"},
      {"AWS fleet subnet type written by name",
       Built<aws::AWSFleetParams>([](auto* p) { p->set_fleet_subnet_type(aws::AWSFleetParams::kSourceVM); }), "1002",
       "fleet_subnet_type: kSourceVM ", R"({"fleetSubnetType":"kSourceVM"})"},
      {"AWS network pairs with one key twice keep both, in order",
       Built<aws::AWSFleetParams>([](auto* p) {
         // Each pair is field 4 with length 08: three bytes for the key "k" and five for the value
         // record. The equal keys must not be merged.
         for (const char* vpc : {"a", "b"}) {
           auto* entry = p->add_network_params_map();
           entry->set_key("k");
           entry->mutable_value()->set_vpc(vpc);
         }
       }),
       "22080a016b12030a0161 22080a016b12030a0162",
       R"(network_params_map: <key: "k" value: <vpc: "a" > > network_params_map: <key: "k" value: <vpc: "b" > > )",
       R"({"networkParamsMap":[{"key":"k","value":{"vpc":"a"}},{"key":"k","value":{"vpc":"b"}}]})"},
      {"AWS use cases unpacked, numbers in JSON",
       Built<aws::Entity>([](auto* e) {
         // The tag for number 17 takes two bytes, 8801, and is repeated for each use case. JSON
         // gives the plain numbers 1 and 3.
         e->add_use_case(aws::Entity::kEC2);
         e->add_use_case(aws::Entity::kPellwyn);
       }),
       "880101 880103", "use_case: kEC2 use_case: kPellwyn ", R"({"useCase":[1,3]})"},
      {"AWS type declared out of numeric order",
       Built<aws::Entity>([](auto* e) { e->set_type(aws::Entity::kAuroraTag); }), "0812", "type: kAuroraTag ",
       R"({"type":18})"},
      {"cloud subscription type written by name",
       Built<cloud::EntityCommonInfo>([](auto* c) { c->set_subscription_type(kavix::cloud::kAWSGovCloud); }), "2804",
       "subscription_type: kAWSGovCloud ", R"({"subscriptionType":"kAWSGovCloud"})"},
      {"cloud common fields with nothing set", Built<cloud::EntityCommonInfo>([](auto*) {}), "", "", "{}"},
      {"Azure name and id after the tags, managed last, in text and JSON",
       Built<azure::Entity>([](auto* e) {
         // The managed flag, the id and the name are set first but print last. On the wire the
         // tags come last, because their number, 13, is the highest used here.
         e->set_is_managed_vm(true);
         e->set_id("i");
         e->set_name("n");
         e->add_tag_attributes_vec()->set_name("t");
         e->mutable_common_info();
         e->set_type(azure::Entity::kStorageKey);
       }),
       "0808 12016e 1a0169 5200 6001 6a031a0174",
       R"(type: kStorageKey common_info: <> tag_attributes_vec: <name: "t" > name: "n" id: "i" is_managed_vm: true )",
       R"({"type":8,"commonInfo":{},"tagAttributesVec":[{"name":"t"}],"name":"n","id":"i","isManagedVm":true})"},
      {"GCP attribute kind set to the value unset reads, by name",
       Built<gcp::GCPAttributes>([](auto* a) { a->set_type(gcp::GCPAttributes::kNetworkTag); }), "3000",
       "type: kNetworkTag ", R"({"type":"kNetworkTag"})"},
      {"GCP attribute name and kind before the deprecated pair",
       Built<gcp::GCPAttributes>([](auto* a) {
         // The deprecated key and value have numbers 3 and 4, ahead of the name (5) and the kind
         // (6) on the wire. Text and JSON turn that around, since the current fields are declared
         // first.
         a->set_value_deprecated("v");
         a->set_key_deprecated("k");
         a->set_type(gcp::GCPAttributes::kLabel);
         a->set_name("n");
       }),
       "1a016b 220176 2a016e 3001", R"(name: "n" type: kLabel key_DEPRECATED: "k" value_DEPRECATED: "v" )",
       R"({"name":"n","type":"kLabel","key_DEPRECATED":"k","value_DEPRECATED":"v"})"},
      {"GCP deprecated lists last in text and JSON",
       Built<gcp::Entity>([](auto* e) {
         // Adds an element and sets nothing in it. The empty element still counts, giving 820100
         // on the wire and [{}] in JSON.
         e->add_network_tag_vec_deprecated();
         e->add_metadata_vec_deprecated()->set_name("m");
         e->add_disk_info_vec()->set_id(1);
       }),
       "7a032a016d 820100 ba01025001",
       R"(disk_info_vec: <id: 1 > metadata_vec_DEPRECATED: <name: "m" > network_tag_vec_DEPRECATED: <> )",
       R"({"diskInfoVec":[{"id":1}],"metadataVec_DEPRECATED":[{"name":"m"}],"networkTagVec_DEPRECATED":[{}]})"},
      {"GCP fleet network with nothing set", Built<gcp::FleetNetworkParams>([](auto*) {}), "", "", "{}"},
      {"HBase cluster record set but empty",
       Built<hbase::Entity>([](auto* e) { e->mutable_cluster_info(); }), "2200", "cluster_info: <> ",
       R"({"clusterInfo":{}})"},
      {"HBase cluster record unset", Built<hbase::Entity>([](auto*) {}), "", "", "{}"},
      {"Hive table kinds by their upper-case names in text, numbers in JSON",
       Built<hive::TableInfo>([](auto* t) { t->set_table_type(hive::TableInfo::EXTERNAL_TABLE); }), "1002",
       "table_type: EXTERNAL_TABLE ", R"({"tableType":2})"},
      {"Cassandra children count at the top of 32 bits",
       Decoded<cassandra::KeyspaceInfo>("08ffffffff0f"), "08ffffffff0f", "children_count: 4294967295 ",
       R"({"childrenCount":4294967295})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The record is made after the trace is set, so a failure to decode inside Decoded is reported
    // under the name of its case.
    const auto m = c.make();
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(*m, &wire).ok());
    // The expected hex goes through FromHex and ToHex to drop its spaces, and both sides stay
    // readable in a failure message.
    EXPECT_EQ(ToHex(wire), ToHex(FromHex(c.wire_hex)));
    EXPECT_EQ(schema_codec::TextForm(*m), c.text);
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(*m, &json).ok());
    EXPECT_EQ(json, c.json);
  }
}

TEST(EntityFiles, AgentDefaultsAndEnumNamesFromJson) {
  agent::Entity entity;
  // These two defaults are not empty, which is why an installer argument set to "" has to be
  // written: dropping it would bring the default arguments back for the reader.
  EXPECT_EQ(entity.linux_installer_args(), "-- -i -y");
  EXPECT_EQ(entity.windows_installer_args(), "/verysilent /suppressmsgboxes /norestart");
  EXPECT_EQ(entity.aix_installer_args(), "");
  EXPECT_EQ(entity.type(), agent::Entity::kGroup);
  // The properties were never set, so this refers to the default instance, and the values below
  // are what a reader of an empty agent record would see.
  const agent::Properties& p = entity.properties();
  EXPECT_EQ(p.upgradability(), agent::Properties::kUnknown);
  // Checks the number as well as the name, since kUnknown is 2 in this enumeration and 1 in the
  // status enumeration below. Renumbering either would change what stored records mean.
  EXPECT_EQ(p.upgradability(), 2);
  EXPECT_EQ(p.upgrade_status(), agent::Properties::kIdle);
  EXPECT_EQ(p.host_type(), HostEnv::kLinux);
  EXPECT_EQ(p.linux_pkg_type(), agents::AgentInfoProto::kScript);
  EXPECT_EQ(p.agent_type(), 0);
  EXPECT_EQ(p.status().type(), agent::Properties::Status::kUnknown);
  EXPECT_EQ(p.status().type(), 1);
  EXPECT_EQ(agent::HostAgentStatus().verification_status(), VerificationStatus::kPending);

  // The same name reads as each enumeration's own number.
  agent::Properties read;
  // The name is looked up in the enumeration of the field being read, so one word gives 2 for the
  // upgradability and 1 for the status type.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"status":{"type":"kUnknown"},"upgradability":"kUnknown"})", &read).ok());
  EXPECT_EQ(read.upgradability(), 2);
  EXPECT_EQ(read.status().type(), 1);
  EXPECT_TRUE(read.has_upgradability());
}

TEST(EntityFiles, SqlDefaultsAndUnnamedNumbers) {
  const sql::Entity entity;
  EXPECT_EQ(entity.type(), sql::Entity::kInstance);
  EXPECT_EQ(entity.recovery_model(), sql::RecoveryModel::kSimpleRecoveryModel);
  EXPECT_EQ(entity.sql_server_db_state(), sql::SQLDatabaseState::kOnline);
  EXPECT_TRUE(entity.is_available_for_vss_backup());
  EXPECT_FALSE(entity.is_encrypted());
  const sql::AdvancedSettings settings;
  // The six settings split into two groups when unset: three read kError and three read kIgnore.
  // Because a default is not written, changing one here would silently change the meaning of
  // records already stored.
  EXPECT_EQ(settings.missing_db_backup_status(), sql::AdvancedSettings::kError);
  EXPECT_EQ(settings.report_all_non_autoprotect_db_errors(), sql::AdvancedSettings::kError);
  EXPECT_EQ(settings.offline_restoring_db_backup_status(), sql::AdvancedSettings::kError);
  EXPECT_EQ(settings.cloned_db_backup_status(), sql::AdvancedSettings::kIgnore);
  EXPECT_EQ(settings.db_backup_if_not_online_status(), sql::AdvancedSettings::kIgnore);
  EXPECT_EQ(settings.read_only_db_backup_status(), sql::AdvancedSettings::kIgnore);
  const sql::AAGReplicaInfo replica;
  // Compared as a plain number, to pin the stored value behind the default and not just its name.
  EXPECT_EQ(replica.primary_role_allow_connections(), 2);
  EXPECT_EQ(replica.secondary_role_allow_connections(), 2);
  EXPECT_EQ(replica.availability_mode(), sql::AAGReplicaInfo::kAsync);
  EXPECT_EQ(replica.role(), sql::AAGReplicaInfo::kResolving);
  EXPECT_EQ(replica.operational_state(), sql::AAGReplicaInfo::kPendingFailover);
  EXPECT_EQ(replica.synchronization_health(), sql::AAGReplicaInfo::kNotHealthy);
  EXPECT_EQ(sql::AAGInfo().automated_backup_preference(), sql::AAGBackupPreference::kPrimaryReplicaOnly);
  EXPECT_EQ(sql::FileInfo().type(), sql::FileInfo::kRows);
  // Enumerations that start at 1.
  const sql::SQLInstanceInfo instance;
  // These enumerations have no value 0, so their unset fields read 1. Code that treats 0 as unset
  // would not recognise them.
  EXPECT_EQ(instance.edition_info().edition(), 1);
  EXPECT_EQ(instance.level_info().level(), 1);
  EXPECT_EQ(instance.update_level_info().update_level(), 1);
  EXPECT_EQ(instance.build_type_info().build_type(), 1);

  sql::SQLInstanceInfo::EditionInfo edition;
  // 9 has no name in this enumeration, yet reading it as a number succeeds and the wire form keeps
  // it as 0809. The later read by name replaces it with 10.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"edition":9})", &edition).ok());
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(edition, &wire).ok());
  EXPECT_EQ(ToHex(wire), "0809");
  ASSERT_TRUE(schema_codec::ReadJson(R"({"edition":"kWebEdition"})", &edition).ok());
  EXPECT_EQ(edition.edition(), 10);
}

TEST(EntityFiles, HyperVDefaultsNamesAndFreeNumbers) {
  hyperv::Entity entity;
  // The unset version reads as number 1, kWindows2012R2, although kWindows2016 holds 0. This is
  // why the table above expects an explicit zero to be written.
  EXPECT_EQ(entity.version(), hyperv::Entity::kWindows2012R2);
  EXPECT_EQ(entity.version(), 1);
  EXPECT_EQ(entity.datastore_info().datastore_type(), hyperv::DatastoreInfo::kFileShare);
  EXPECT_EQ(entity.vm_info().checkpoints(), 0);
  ASSERT_TRUE(schema_codec::ReadJson(R"({"version":"kUnsupported","vmInfo":{"backupStatus":"kUnsupportedConfig"}})",
                                     &entity)
                  .ok());
  EXPECT_EQ(entity.version(), 101);
  EXPECT_EQ(entity.vm_info().backup_status(), 2);
  EXPECT_EQ(schema_codec::TextForm(entity.vm_info()), "backup_status: kUnsupportedConfig ");

  // 4, 6 and 7 are free: kept and written back after the declared fields.
  const std::string kFree = FromHex("2001 3202 6869 3803");
  // The entity still holds the version and backup status read from JSON above. The exact bytes
  // expected below contain neither, so Decode has to clear the record before it fills it.
  ASSERT_TRUE(schema_codec::Decode(kFree + FromHex("1a0176"), &entity).ok());
  EXPECT_EQ(entity.name(), "v");
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(entity, &wire).ok());
  EXPECT_EQ(ToHex(wire), ToHex(FromHex("1a0176") + kFree));
}

TEST(EntityFiles, PhysicalDefaultsAndFreeNumbers) {
  physical::Entity entity;
  EXPECT_TRUE(entity.vhdx_recovery_supported());
  EXPECT_EQ(entity.cluster_source_type(), agents::ClusterNetworkingInfo::Resource::kServer);
  EXPECT_EQ(entity.type(), physical::Entity::kGroup);
  // The JSON reader has to know the key with its capital suffix, the same key that the writer uses
  // in the table above.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"agentEntityId_DEPRECATED":4})", &entity).ok());
  EXPECT_EQ(entity.agent_entity_id_deprecated(), 4);

  // A volume leaves 14 to 21 free.
  physical::Entity::VolumeInfo volume;
  // 7001 is number 14 and a80102 is number 21, the two ends of the free range. The declared field
  // that follows, b00103, is number 22, just past it.
  const std::string kFree = FromHex("7001 a80102");
  ASSERT_TRUE(schema_codec::Decode(kFree + FromHex("b00103"), &volume).ok());
  EXPECT_EQ(volume.volume_count(), 3);
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(volume, &wire).ok());
  EXPECT_EQ(ToHex(wire), ToHex(FromHex("b00103") + kFree));
}

TEST(EntityFiles, SmallHypervisorFiles) {
  EXPECT_EQ(acropolis::ManagementServer().type(), acropolis::ManagementServer::kVCenter);
  EXPECT_EQ(acropolis::Entity().type(), acropolis::Entity::kPrismCentral);
  EXPECT_EQ(kvm::Entity().agent_entity_id(), 0);
  acropolis::Entity entity;
  ASSERT_TRUE(schema_codec::ReadJson(R"({"type":"kOtherHypervisorCluster"})", &entity).ok());
  EXPECT_EQ(entity.type(), 8);

  // An empty error marks a read that must succeed. 2147483647 is the largest 32-bit signed value,
  // so the second row shows that a number without a name is accepted up to that limit, while an
  // unknown name is refused.
  const struct {
    const char* json;
    const char* error;
    int type;
  } kReads[] = {
      {R"({"type":"kServer"})", "", 0},
      {R"({"type":2147483647})", "", 2147483647},
      {R"({"type":"kClient"})", R"(unrecognized enum Entity_Type value "kClient")", 0},
  };
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.json);
    hyperflex::Entity server;
    EXPECT_EQ(schema_codec::ReadJson(c.json, &server).text(), c.error);
    // After a refused read there is no value to send round, so the rest of the loop is only for
    // the rows that succeed. Those go through wire and back before JSON is compared.
    if (*c.error != '\0') continue;
    std::string wire;
    ASSERT_TRUE(schema_codec::Encode(server, &wire).ok());
    hyperflex::Entity back;
    ASSERT_TRUE(schema_codec::Decode(wire, &back).ok());
    std::string json;
    ASSERT_TRUE(schema_codec::WriteJson(back, &json).ok());
    EXPECT_EQ(json, R"({"type":)" + std::to_string(c.type) + "}");
  }
}

TEST(EntityFiles, OracleDefaultsAndOpenModeNames) {
  const oracle::Entity entity;
  EXPECT_EQ(entity.type(), oracle::Entity::kRACRootContainer);
  // An unset owner reads -1 and not 0, so the owner id 0 is a value of its own and is written when
  // it is set.
  EXPECT_EQ(entity.owner_id(), -1);
  const oracle::DBEntityInfo& db = entity.db_entity_info();
  EXPECT_EQ(db.db_type(), 1);
  EXPECT_EQ(db.open_mode(), 1);
  EXPECT_EQ(db.db_edition(), 1);
  EXPECT_EQ(db.dg_entity_info().role(), oracle::DGEntityInfo::kPrimary);
  EXPECT_EQ(db.dg_entity_info().type(), oracle::DGEntityInfo::kPhysical);
  EXPECT_EQ(db.pdb_entity_info().open_mode(), 1);
  EXPECT_EQ(oracle::DBEntityInfo::TempfileInfoRow().status(), oracle::DBEntityInfo::TempfileInfoRow::kOffline);

  // One name, each enumeration's own number.
  oracle::DBEntityInfo read;
  // kMounted is 4 for the database and 1 for the pluggable database nested in it. Both are read
  // from one JSON text, so a lookup shared between the two enumerations would fail here.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"openMode":"kMounted","pdbEntityInfo":{"openMode":"kMounted"}})", &read).ok());
  EXPECT_EQ(read.open_mode(), 4);
  EXPECT_EQ(read.pdb_entity_info().open_mode(), 1);
}

TEST(EntityFiles, VMwareDefaultsNamesAndFreeNumbers) {
  vmware::Entity entity;
  EXPECT_EQ(entity.agent_entity_id(), -1);
  EXPECT_EQ(entity.type(), vmware::Entity::kVCenter);
  EXPECT_EQ(entity.filter_state().upgradability(), Upgradability::kUnknown);
  // The shared upgradability enumeration gives kUnknown the number 2. The unset field reads that
  // value because its default says so, not because it is zero.
  EXPECT_EQ(entity.filter_state().upgradability(), 2);
  EXPECT_EQ(entity.filter_state().filter_status().state(), vmware::IOFilterState::FilterStatus::kFilterInstalled);

  ASSERT_TRUE(schema_codec::ReadJson(R"({"type":"kStandaloneHost"})", &entity).ok());
  EXPECT_EQ(entity.type(), 10);
  ASSERT_TRUE(schema_codec::ReadJson(R"({"type":"kUnknown"})", &entity).ok());
  EXPECT_EQ(entity.type(), 100);

  // The filter state leaves 2, 3, 5 and 6 free: kept and written back.
  vmware::IOFilterState filter;
  // Numbers 2, 3, 5 and 6 lie on both sides of the declared number 4, the version. The declared
  // field comes first in the input and in the output, so here the free ones must simply keep their
  // order.
  const std::string kFree = FromHex("1001 1a0178 2802 3003");
  ASSERT_TRUE(schema_codec::Decode(FromHex("2201 76") + kFree, &filter).ok());
  EXPECT_EQ(filter.version(), "v");
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(filter, &wire).ok());
  EXPECT_EQ(ToHex(wire), ToHex(FromHex("2201 76") + kFree));

  // Looks the enumeration up by its joined name and checks its size along with one entry, so that
  // adding or dropping a disk mode is noticed. The pointer is tested first because the next lines
  // dereference it.
  const auto* modes = SchemaRegistry::Global().FindEnum("velantra.brevast.vmware.VirtualDiskMode_Type");
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(modes->by_number.size(), 7u);
  EXPECT_EQ(modes->by_name.at("kUndoable"), 6);
}

TEST(EntityFiles, ExchangeDefaultsAndNamesPerEnumeration) {
  const exchange::Entity entity;
  EXPECT_EQ(entity.type(), exchange::Entity::kRootContainer);
  EXPECT_EQ(entity.owner_id(), -1);
  const exchange::ExchangeServer server;
  // This record reads 0 for its ids while unset, but the copy info below reads -1 for fields of
  // the same names. A check for unset ids therefore depends on the record it is applied to.
  EXPECT_EQ(server.exchange_id(), 0);
  EXPECT_EQ(server.owner_id(), 0);
  EXPECT_EQ(server.agent_supported_status(), 2);
  const exchange::ExchangeDatabaseCopyInfo copy_info;
  EXPECT_EQ(copy_info.entity_id(), -1);
  EXPECT_EQ(copy_info.exchange_id(), -1);
  EXPECT_EQ(copy_info.owner_id(), -1);
  EXPECT_EQ(copy_info.total_size_in_bytes(), -1);
  EXPECT_TRUE(copy_info.is_backup_supported());
  EXPECT_TRUE(copy_info.is_dag_db_copy());
  const exchange::ExchangeDatabase db;
  EXPECT_EQ(db.master_type(), 2);
  EXPECT_TRUE(db.backup_supported());
  EXPECT_EQ(db.edb().db_size_bytes(), -1);
  // 1048576 is 1024 * 1024, one mebibyte. The u suffix matches the unsigned field and avoids a
  // comparison of signed with unsigned.
  EXPECT_EQ(db.log().single_log_size(), 1048576u);
  EXPECT_EQ(db.log().total_size(), -1);
  const exchange::ExchangeDAGDatabaseCopy copy;
  EXPECT_TRUE(copy.active_copy());
  EXPECT_EQ(copy.max_log_to_replay(), -1);
  EXPECT_EQ(copy.max_log_to_copy(), -1);
  EXPECT_TRUE(exchange::ExchangeServerDAGNode().operational());
  EXPECT_EQ(exchange::ExchangeServerInfo().version().revision_num(), -1);
  const exchange::ExchangeDAGBackupPreference preference;
  EXPECT_EQ(preference.preference(), exchange::ExchangeDAGBackupPreference::kActivePassive);
  EXPECT_EQ(preference.passive_preference(), exchange::ExchangeDAGBackupPreference::kReverseActivationOrder);

  // One name, each enumeration's own number; names are matched exactly.
  exchange::ExchangeDatabase read;
  // kUnknown is 2 as a master type and 0 as a database type. The state is given as the number 2 to
  // show that an enumeration written by name also reads numbers.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"masterType":"kUnknown","type":"kUnknown","state":2})", &read).ok());
  EXPECT_EQ(read.master_type(), 2);
  EXPECT_EQ(read.type(), 0);
  EXPECT_EQ(read.state(), exchange::ExchangeDatabase::ExchangeDatabaseState::kError);
  exchange::ExchangeServerInfo info;
  EXPECT_EQ(schema_codec::ReadJson(R"({"role":"kMailbox"})", &info).text(),
            R"(unrecognized enum ExchangeServerInfo_ExchangeServerRole_Type value "kMailbox")");
  exchange::ExchangeServerNode node;
  ASSERT_TRUE(schema_codec::ReadJson(R"({"type":"kDAG"})", &node).ok());
  EXPECT_EQ(node.type(), 2);
}

TEST(EntityFiles, AdDefaultsAndUnnamedType) {
  const ad::Entity entity;
  EXPECT_EQ(entity.type(), ad::Entity::kRootContainer);
  EXPECT_EQ(entity.owner_id(), -1);
  const ad::ADDomainController& dc = entity.dc();
  EXPECT_TRUE(dc.backup_supported());
  // The unset modes read -1, and that value has a name. Setting it explicitly makes the field
  // present and costs a ten-byte varint, because negative enumeration values are extended to 64
  // bits.
  EXPECT_EQ(dc.domain().domain_mode(), -1);
  EXPECT_EQ(dc.domain().forest_mode(), -1);
  EXPECT_EQ(dc.domain().tombstone_days(), 180u);
  EXPECT_EQ(dc.ntds_db().db_file_size_bytes(), -1);
  // 389 and 636 are the standard ports for LDAP and for LDAP over TLS.
  EXPECT_EQ(dc.ntds_db().ldap_port(), 389u);
  EXPECT_EQ(dc.ntds_db().ldap_ssl_port(), 636u);

  // The name and the number must give the same value and must both leave the field set, although
  // that value equals what the unset field reads.
  for (const char* json : {R"({"domainMode":"kUnknownDomain"})", R"({"domainMode":-1})"}) {
    ad::ADDomain domain;
    ASSERT_TRUE(schema_codec::ReadJson(json, &domain).ok()) << json;
    EXPECT_TRUE(domain.has_domain_mode());
    EXPECT_EQ(domain.domain_mode(), -1);
  }

  // Type 3 has no name: the text form still works, JSON fails whole.
  EntityProto record;
  // The cast is needed because 3 has no constant in this enumeration. The entity sits inside the
  // generic record to show that the failure reaches the outermost write.
  record.mutable_ad_entity()->set_type(static_cast<ad::Entity::Type>(3));
  EXPECT_EQ(schema_codec::TextForm(record.ad_entity()), "type: 3 ");
  std::string json;
  EXPECT_EQ(schema_codec::WriteJson(record, &json).text(), "Unknown Entity_Type Type 3");
  // After a failure the output is empty, not cut off in the middle, so no half-written JSON can be
  // mistaken for a result.
  EXPECT_EQ(json, "");
}

// A value without a name in an enumeration written by name fails the whole
// write of the generic record; the same value elsewhere is a number.
TEST(EntityFiles, ExchangeUnnamedValuesThroughTheGenericRecord) {
  // The errors name the enumeration and the number but not the path, so a bad server status deep
  // in the DAG record reads the same as one at the top. The last row has an empty error: its
  // enumeration is written by number, where 3 needs no name.
  const struct {
    const char* name;
    std::function<void(exchange::Entity*)> fill;
    const char* error;
  } kCases[] = {
      {"entity type 9", [](auto* e) { e->set_type(static_cast<exchange::Entity::Type>(9)); },
       "Unknown Entity_Type Type 9"},
      {"server status deep in the DAG",
       [](auto* e) {
         e->mutable_dag_info()->add_server_vec()->set_status(static_cast<exchange::ExchangeServer::Type>(6));
       },
       "Unknown ExchangeServer_Type Type 6"},
      {"agent support status",
       [](auto* e) {
         e->mutable_dag_info()->add_server_vec()->set_agent_supported_status(
             static_cast<exchange::ExchangeServer::AgentSupportedStatus::Type>(3));
       },
       "Unknown ExchangeServer_AgentSupportedStatus_Type Type 3"},
      {"copy info status",
       [](auto* e) {
         e->mutable_dag_database()->add_db_copy_info_vec()->set_status(
             static_cast<exchange::ExchangeDatabase::ExchangeDatabaseState::Type>(3));
       },
       "Unknown ExchangeDatabase_ExchangeDatabaseState_Type Type 3"},
      {"database type 3 is a number",
       [](auto* e) {
         e->mutable_standalone_database()->set_type(static_cast<exchange::ExchangeDatabase::ExchangeDatabaseType::Type>(3));
       },
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EntityProto record;
    c.fill(record.mutable_exchange_entity());
    std::string json;
    const auto written = schema_codec::WriteJson(record, &json);
    EXPECT_EQ(written.text(), c.error);
    if (*c.error != '\0') {
      EXPECT_EQ(json, "");
      continue;
    }
    EXPECT_EQ(json, R"({"exchangeEntity":{"standaloneDatabase":{"type":3}}})");
    EntityProto back;
    ASSERT_TRUE(schema_codec::ReadJson(json, &back).ok());
    // The unnamed number is kept and written back as it came.
    std::string wire, back_wire;
    // Compares bytes and not fields, which shows that the unnamed number ends up under the same
    // field number and in the same place whether it was set by code or read from JSON.
    ASSERT_TRUE(schema_codec::Encode(record, &wire).ok());
    ASSERT_TRUE(schema_codec::Encode(back, &back_wire).ok());
    EXPECT_EQ(ToHex(back_wire), ToHex(wire));
  }
}

TEST(EntityFiles, Office365KubernetesAndUdaDefaults) {
  const o365::Entity o365;
  EXPECT_EQ(o365.type(), o365::Entity::kDomain);
  EXPECT_EQ(o365.entity_mailbox_type(), o365::Entity::MailBoxType::kUserMailbox);
  // 259200 seconds is three days (3 * 86400).
  EXPECT_EQ(o365.pst_download_option_expiry_time_secs(), 259200);
  EXPECT_EQ(o365.front_end_size_info().computation_method(), api::common::SizeInfo::kProvisionedLogicalSize);

  kubernetes::Entity k8s;
  EXPECT_EQ(k8s.type(), kubernetes::Entity::kCluster);
  EXPECT_EQ(k8s.distribution(), kubernetes::Entity::kMainline);
  // The unset value is kCurrent, while kUpgradable holds the number 0. A reader that took 0 for
  // unset would report an upgrade as available.
  EXPECT_EQ(k8s.velero_upgradability(), Upgradability::kCurrent);
  EXPECT_EQ(k8s.datamover_upgradability(), Upgradability::kCurrent);
  ASSERT_TRUE(schema_codec::ReadJson(R"({"distribution":"kVMwareTanzu"})", &k8s).ok());
  EXPECT_EQ(k8s.distribution(), 6);
  k8s.set_distribution(kubernetes::Entity::kEKS);
  EXPECT_EQ(schema_codec::TextForm(k8s), "distribution: kEKS ");

  // 3, 6 and 8 are free: kept and written back after the declared fields.
  const std::string kFree = FromHex("1801 3202 6869 4003");
  // The distribution set just above must be gone afterwards: the bytes expected below hold nothing
  // but the name and the free fields, so decoding starts from an empty record.
  ASSERT_TRUE(schema_codec::Decode(kFree + FromHex("220176"), &k8s).ok());
  EXPECT_EQ(k8s.name(), "v");
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(k8s, &wire).ok());
  EXPECT_EQ(ToHex(wire), ToHex(FromHex("220176") + kFree));

  EXPECT_EQ(uda::Entity().type(), uda::Entity::kCluster);
}

TEST(EntityFiles, SalesforceNamesPerEnumerationAndRequiredName) {
  EXPECT_EQ(sfdc::Entity().type(), sfdc::Entity::kOrg);
  EXPECT_EQ(sfdc::ObjectInfo().object_type(), sfdc::ObjectInfo::kStandard);
  EXPECT_EQ(sfdc::FieldInfo().field_type(), sfdc::FieldInfo::kInvalid);
  sfdc::ObjectInfo object;
  // kCustom is 1 for an object and 2 for a field. The field also carries a name because that one
  // is required in a field description.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"objectType":"kCustom","fieldInfo":[{"fieldType":"kCustom","name":"n"}]})",
                                     &object)
                  .ok());
  EXPECT_EQ(object.object_type(), 1);
  EXPECT_EQ(object.field_info(0).field_type(), 2);

  // The whole record is written; the first missing name is reported by its path.
  const struct {
    const char* name;
    std::function<std::unique_ptr<pb::Message>()> make;
    const char* wire_hex;
    const char* error;
  } kCases[] = {
      {"field description alone", Built<sfdc::FieldInfo>([](auto* f) { f->set_length(3); }), "2803",
       R"(proto: required field "Name" not set)"},
      {"the entity's field", Built<sfdc::Entity>([](auto* e) { e->mutable_field_info(); }), "2a00",
       R"(proto: required field "FieldInfo.Name" not set)"},
      {"the second of an object's fields",
       Built<sfdc::Entity>([](auto* e) {
         // Three fields are added: one with a name, one with only a scale and one that is empty.
         // The reported path, ObjectInfo.FieldInfo.Name, has no index, so it does not tell which
         // element lacks the name. All three are still written, 5 + 4 + 2 = 11 bytes, which is the
         // length 0b.
         e->mutable_object_info()->add_field_info()->set_name("a");
         e->mutable_object_info()->add_field_info()->set_scale(1);
         e->mutable_object_info()->add_field_info();
       }),
       "220b 2203420161 22023801 2200", R"(proto: required field "ObjectInfo.FieldInfo.Name" not set)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto m = c.make();
    std::string wire;
    // The error and the bytes are both checked, so a caller that ignores the status would still
    // send a complete but invalid record.
    EXPECT_EQ(schema_codec::Encode(*m, &wire).text(), c.error);
    EXPECT_EQ(ToHex(wire), ToHex(FromHex(c.wire_hex)));
  }
  sfdc::FieldInfo decoded;
  // Decode cannot name the field that is missing and puts {Unknown} in its place. The type and the
  // length that did arrive are kept, as the next two checks show.
  EXPECT_EQ(schema_codec::Decode(FromHex("0a0174 2803"), &decoded).text(),
            R"(proto: required field "{Unknown}" not set)");
  EXPECT_EQ(decoded.data_type(), "t");
  EXPECT_EQ(decoded.length(), 3u);
}

TEST(EntityFiles, NasFileDefaultsAndProtocolNames) {
  const netapp::VolumeInfo volume;
  EXPECT_EQ(volume.extended_style(), netapp::VolumeInfo::kFlexVol);
  EXPECT_EQ(volume.security_info().style(), netapp::VolumeInfo::SecurityInfo::kUnix);
  EXPECT_EQ(volume.type(), netapp::VolumeInfo::kReadWrite);
  EXPECT_EQ(volume.state(), netapp::VolumeInfo::kOnline);
  EXPECT_EQ(netapp::Entity().type(), netapp::Entity::kCluster);
  EXPECT_EQ(netapp::VserverInfo().type(), netapp::VserverInfo::kData);
  EXPECT_EQ(netapp::VserverInfo::NetworkInterfaceInfo().operational_status(),
            netapp::VserverInfo::NetworkInterfaceInfo::kUp);
  const isilon::ZoneInfo::NetworkPool pool;
  EXPECT_EQ(pool.addr_family(), isilon::ZoneInfo::NetworkPool::kUnknownAddressFamily);
  EXPECT_EQ(pool.alloc_method(), isilon::ZoneInfo::NetworkPool::kUnknownAllocMethod);
  EXPECT_EQ(isilon::Entity().type(), isilon::Entity::kCluster);
  EXPECT_TRUE(gpfs::ClusterInfo().use_path_entity_hash_comparator());
  gpfs::FilesetInfo fileset;
  EXPECT_TRUE(fileset.is_independent_fileset());
  EXPECT_TRUE(fileset.use_path_entity_hash_comparator());
  EXPECT_FALSE(fileset.use_fsid_as_hash_comparator());
  // Goes through the three states of a flag whose default is true: unset reads true, set to false
  // reads false, and clearing it gives true again and not false.
  fileset.set_is_independent_fileset(false);
  EXPECT_FALSE(fileset.is_independent_fileset());
  fileset.clear_is_independent_fileset();
  EXPECT_TRUE(fileset.is_independent_fileset());
  EXPECT_EQ(gpfs::ClusterInfo::NodeInfo().operational_status(), gpfs::ClusterInfo::NodeInfo::kUp);
  EXPECT_EQ(gpfs::Entity().type(), gpfs::Entity::kCluster);
  EXPECT_EQ(elastifile::Entity().type(), elastifile::Entity::kCluster);
  EXPECT_EQ(flashblade::Entity().type(), flashblade::Entity::kStorageArray);
  const nas::Entity nas_entity;
  EXPECT_EQ(nas_entity.type(), nas::Entity::kGroup);
  EXPECT_EQ(nas_entity.protocol(), NasProtocol::kNoProtocol);
  EXPECT_FALSE(nas_entity.has_uid());
  EXPECT_EQ(san::Entity().type(), san::Entity::kStorageArray);
  EXPECT_EQ(view::Entity().type(), view::Entity::kViewPool);
  const s3::Entity bucket;
  EXPECT_EQ(bucket.type(), s3::Entity::kS3Account);
  EXPECT_EQ(bucket.versioning(), s3::kUnversioned);
  EXPECT_FALSE(bucket.object_level_acls_enabled());

  // One name, each protocol enumeration's own number.
  netapp::VolumeInfo read_volume;
  // kNfs comes last here but has the number 0, and kNfs4_1 is 10. The repeated field keeps the
  // order of the JSON list and does not sort by number.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"dataProtocolVec":["kNfs3","kNfs4_1","kNfs"]})", &read_volume).ok());
  EXPECT_THAT(read_volume.data_protocol_vec(), testing::ElementsAre(9, 10, 0));
  flashblade::FileSystemInfo fs;
  ASSERT_TRUE(schema_codec::ReadJson(R"({"supportedProtocolVec":["kCifs2"]})", &fs).ok());
  // kCifs2 is 2 in the FlashBlade enumeration and 3 in the two read below. Copying such numbers
  // from one product's record to another would change the protocol.
  EXPECT_EQ(fs.supported_protocol_vec(0), 2);
  gpfs::FilesetInfo read_fileset;
  ASSERT_TRUE(schema_codec::ReadJson(R"({"supportedProtocolVec":["kCifs2"]})", &read_fileset).ok());
  EXPECT_EQ(read_fileset.supported_protocol_vec(0), NasProtocol::kCifs2);
  EXPECT_EQ(read_fileset.supported_protocol_vec(0), 3);
  elastifile::ContainerInfo container;
  ASSERT_TRUE(schema_codec::ReadJson(R"({"supportedProtocolVec":["kCifs2"]})", &container).ok());
  EXPECT_EQ(container.supported_protocol_vec(0), 3);

  // A vserver holding whole volume entities reads back the same.
  netapp::Entity vserver;
  // The entity type contains itself: a vserver lists its volumes as whole entities, each with its
  // own type and volume record. Reading the second volume's path after the round trip shows that
  // the nesting and the order both survive.
  vserver.set_type(netapp::Entity::kVserver);
  for (const char* name : {"v1", "v2"}) {
    auto* v = vserver.mutable_vserver_info()->add_volume_info_vec();
    v->set_type(netapp::Entity::kVolume);
    v->mutable_volume_info()->set_junction_path(name);
  }
  std::string wire;
  ASSERT_TRUE(schema_codec::Encode(vserver, &wire).ok());
  netapp::Entity back;
  ASSERT_TRUE(schema_codec::Decode(wire, &back).ok());
  EXPECT_TRUE(pb::util::MessageDifferencer::Equals(back, vserver));
  EXPECT_EQ(back.vserver_info().volume_info_vec(1).volume_info().junction_path(), "v2");

  // A number of the SAN entity's extension range stays, ahead of the fields.
  san::Entity array;
  // a00601 is number 100 as a varint (100 << 3 = 800) with the value 1. Unlike the free numbers in
  // other records, it is written ahead of the declared name on the wire, although the text form
  // still prints it last.
  ASSERT_TRUE(schema_codec::Decode(FromHex("120161 a00601"), &array).ok());
  ASSERT_TRUE(schema_codec::Encode(array, &wire).ok());
  EXPECT_EQ(ToHex(wire), ToHex(FromHex("a00601 120161")));
  EXPECT_EQ(schema_codec::TextForm(array), R"(name: "a" 100: 1 )");
}

// Versioning is written by name: a value without one fails the whole write,
// while the wire and text forms go on.
TEST(EntityFiles, S3VersioningWithoutAName) {
  // 0 and 4 lie just outside the named values, as 2 is kEnabled and 3 is kSuspended. Even 0 fails,
  // so a zero must not be stored here to mean that nothing is known.
  for (int value : {0, 4}) {
    SCOPED_TRACE(value);
    s3::Entity bucket;
    bucket.set_name("b");
    bucket.set_versioning(static_cast<s3::Versioning>(value));
    std::string json;
    EXPECT_EQ(schema_codec::WriteJson(bucket, &json).text(), "Unknown Versioning Type " + std::to_string(value));
    EXPECT_EQ(json, "");
    EXPECT_EQ(schema_codec::TextForm(bucket), R"(name: "b" versioning: )" + std::to_string(value) + " ");
    std::string wire;
    EXPECT_TRUE(schema_codec::Encode(bucket, &wire).ok());
  }
  s3::Entity read;
  ASSERT_TRUE(schema_codec::ReadJson(R"({"versioning":"kEnabled"})", &read).ok());
  EXPECT_EQ(read.versioning(), 2);
  ASSERT_TRUE(schema_codec::ReadJson(R"({"versioning":3})", &read).ok());
  EXPECT_EQ(read.versioning(), s3::kSuspended);
}

TEST(EntityFiles, CloudDefaultsAndNamesPerEnumeration) {
  const aws::Entity aws_entity;
  EXPECT_EQ(aws_entity.type(), aws::Entity::kIAMUser);
  EXPECT_EQ(aws_entity.host_type(), HostEnv::kLinux);
  EXPECT_EQ(aws_entity.aws_fleet_params().fleet_subnet_type(), aws::AWSFleetParams::kCluster);
  EXPECT_EQ(aws_entity.common_info().subscription_type(), kavix::cloud::kAzureCommercial);
  // The versioning type is shared between the S3 file and the AWS entity, so the default seen here
  // is the one that the bucket record has.
  EXPECT_EQ(aws_entity.s3_entity_info().versioning(), s3::kUnversioned);
  const azure::Entity azure_entity;
  EXPECT_EQ(azure_entity.type(), azure::Entity::kSubscription);
  EXPECT_EQ(azure_entity.host_type(), HostEnv::kLinux);
  EXPECT_FALSE(azure_entity.is_managed_vm());
  const gcp::Entity gcp_entity;
  EXPECT_EQ(gcp_entity.type(), gcp::Entity::kIAMUser);
  EXPECT_EQ(gcp_entity.host_type(), HostEnv::kLinux);
  EXPECT_EQ(gcp::GCPAttributes().type(), gcp::GCPAttributes::kNetworkTag);
  EXPECT_FALSE(gcp::DiskInfo().is_bootable());
  const gcp::FleetNetworkParams network;
  EXPECT_EQ(network.fleet_subnet_type(), gcp::FleetNetworkParams::kCluster);
  EXPECT_EQ(network.fleet_subnet_priority(), gcp::FleetNetworkParams::kPrimary);

  // The enumeration is written by name, but readers accept the number as well, so both spellings
  // must lead to the same value. The GCP loop below does this for the subnet priority.
  for (const char* json : {R"({"fleetSubnetType":"kSourceVM"})", R"({"fleetSubnetType":2})"}) {
    aws::AWSFleetParams fleet;
    ASSERT_TRUE(schema_codec::ReadJson(json, &fleet).ok()) << json;
    EXPECT_EQ(fleet.fleet_subnet_type(), aws::AWSFleetParams::kSourceVM);
  }
  for (const char* json : {R"({"fleetSubnetPriority":"kTertiary"})", R"({"fleetSubnetPriority":3})"}) {
    gcp::FleetNetworkParams read;
    ASSERT_TRUE(schema_codec::ReadJson(json, &read).ok()) << json;
    EXPECT_EQ(read.fleet_subnet_priority(), gcp::FleetNetworkParams::kTertiary);
  }
  gcp::Entity read_gcp;
  // kLabel is 9 as a GCP entity type and 1 as an attribute kind, and both appear in one text so
  // that each has to be resolved by its own field.
  ASSERT_TRUE(schema_codec::ReadJson(R"({"type":"kLabel","tagAttributesVec":[{"type":"kLabel"}]})", &read_gcp).ok());
  EXPECT_EQ(read_gcp.type(), 9);
  EXPECT_EQ(read_gcp.tag_attributes_vec(0).type(), 1);
  azure::Entity read_azure;
  ASSERT_TRUE(schema_codec::ReadJson(R"({"type":"kStorageKey","commonInfo":{"subscriptionType":2}})", &read_azure).ok());
  EXPECT_EQ(read_azure.type(), 8);
  EXPECT_EQ(read_azure.common_info().subscription_type(), kavix::cloud::kAzureGovCloud);
}

// Enumerations written by name, through the generic record: a value without
// a name fails the whole write with its enumeration's text; the same record's
// wire and text forms go on.
TEST(EntityFiles, ByNameEnumerationsThroughTheGenericRecord) {
  // The result column has two meanings: the JSON when the write succeeds, and otherwise the error
  // text. The loop tells them apart by the status, so a row that changes from one to the other
  // fails on the comparison of texts.
  const struct {
    const char* name;
    std::function<void(EntityProto*)> fill;
    const char* result;  // the JSON written, or the error
  } kCases[] = {
      {"subscription type by name",
       [](auto* r) {
         r->mutable_azure_entity()->mutable_common_info()->set_subscription_type(kavix::cloud::kAzureGovCloud);
       },
       R"({"azureEntity":{"commonInfo":{"subscriptionType":"kAzureGovCloud"}}})"},
      {"subscription type 8",
       [](auto* r) {
         r->mutable_gcp_entity()->mutable_common_info()->set_subscription_type(
             static_cast<kavix::cloud::SubscriptionType>(8));
       },
       "Unknown SubscriptionType Type 8"},
      {"AWS fleet subnet type 0",
       [](auto* r) {
         r->mutable_aws_entity()->mutable_aws_fleet_params()->set_fleet_subnet_type(
             static_cast<aws::AWSFleetParams::FleetSubnetType>(0));
       },
       "Unknown AWSFleetParams_FleetSubnetType Type 0"},
      {"AWS fleet subnet type 4",
       [](auto* r) {
         r->mutable_aws_entity()->mutable_aws_fleet_params()->set_fleet_subnet_type(
             static_cast<aws::AWSFleetParams::FleetSubnetType>(4));
       },
       "Unknown AWSFleetParams_FleetSubnetType Type 4"},
      {"S3 versioning inside the AWS entity",
       [](auto* r) { r->mutable_aws_entity()->mutable_s3_entity_info()->set_versioning(static_cast<s3::Versioning>(4)); },
       "Unknown Versioning Type 4"},
      {"S3 versioning by name inside the AWS entity",
       [](auto* r) { r->mutable_aws_entity()->mutable_s3_entity_info()->set_versioning(s3::kSuspended); },
       R"({"awsEntity":{"s3EntityInfo":{"versioning":"kSuspended"}}})"},
      {"GCP attribute kind 3",
       [](auto* r) {
         r->mutable_gcp_entity()->add_tag_attributes_vec()->set_type(static_cast<gcp::GCPAttributes::TagType>(3));
       },
       "Unknown GCPAttributes_TagType Type 3"},
      {"GCP fleet subnet type 0",
       [](auto* r) {
         r->mutable_gcp_entity()->mutable_gcp_fleet_params()->add_fleet_network_params_vec()->set_fleet_subnet_type(
             static_cast<gcp::FleetNetworkParams::FleetSubnetType>(0));
       },
       "Unknown FleetNetworkParams_FleetSubnetType Type 0"},
      {"GCP fleet subnet priority 0",
       [](auto* r) {
         r->mutable_gcp_entity()->mutable_gcp_fleet_params()->add_fleet_network_params_vec()->set_fleet_subnet_priority(
             static_cast<gcp::FleetNetworkParams::FleetSubnetPriority>(0));
       },
       "Unknown FleetNetworkParams_FleetSubnetPriority Type 0"},
      {"GCP fleet subnet priority 4",
       [](auto* r) {
         r->mutable_gcp_entity()->mutable_gcp_fleet_params()->add_fleet_network_params_vec()->set_fleet_subnet_priority(
             static_cast<gcp::FleetNetworkParams::FleetSubnetPriority>(4));
       },
       "Unknown FleetNetworkParams_FleetSubnetPriority Type 4"},
      {"GCP priority by name",
       [](auto* r) {
         r->mutable_gcp_entity()->mutable_gcp_fleet_params()->add_fleet_network_params_vec()->set_fleet_subnet_priority(
             gcp::FleetNetworkParams::kSecondary);
       },
       R"({"gcpEntity":{"gcpFleetParams":{"fleetNetworkParamsVec":[{"fleetSubnetPriority":"kSecondary"}]}}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EntityProto record;
    c.fill(&record);
    std::string json;
    const auto written = schema_codec::WriteJson(record, &json);
    // A successful write must also read back to an equal record. The rows that fail have no JSON
    // to read, so they continue below with the wire form.
    if (written.ok()) {
      EXPECT_EQ(json, c.result);
      EntityProto back;
      ASSERT_TRUE(schema_codec::ReadJson(json, &back).ok());
      EXPECT_TRUE(pb::util::MessageDifferencer::Equals(back, record));
      continue;
    }
    EXPECT_EQ(written.text(), c.result);
    EXPECT_EQ(json, "");
    // The unnamed number is kept and written back as it came.
    std::string wire, back_wire;
    ASSERT_TRUE(schema_codec::Encode(record, &wire).ok());
    EntityProto back;
    ASSERT_TRUE(schema_codec::Decode(wire, &back).ok());
    // The bytes from the decoded copy must match those from the original, so a number that JSON
    // refuses is still passed on unchanged by a service that only decodes and encodes.
    ASSERT_TRUE(schema_codec::Encode(back, &back_wire).ok());
    EXPECT_EQ(ToHex(back_wire), ToHex(wire));
    EXPECT_NE(schema_codec::TextForm(record), "");
  }

  // The deploy record holds the same fleet, and the same rule holds there.
  DeployFleetParams deploy;
  deploy.mutable_aws_fleet_params()->set_fleet_subnet_type(aws::AWSFleetParams::kCustom);
  std::string json;
  ASSERT_TRUE(schema_codec::WriteJson(deploy, &json).ok());
  EXPECT_EQ(json, R"({"awsFleetParams":{"fleetSubnetType":"kCustom"}})");
  // The last check reuses the record from the successful write just above and changes only the
  // number, so the failure can come from nothing but the unnamed 9.
  deploy.mutable_aws_fleet_params()->set_fleet_subnet_type(static_cast<aws::AWSFleetParams::FleetSubnetType>(9));
  EXPECT_EQ(schema_codec::WriteJson(deploy, &json).text(), "Unknown AWSFleetParams_FleetSubnetType Type 9");
}

TEST(EntityFiles, NoSqlDefaults) {
  EXPECT_EQ(hive::TableInfo().table_type(), hive::TableInfo::MANAGED_TABLE);
  // The table kinds start at 1, so the unset field reads 1, and 0 is not what an empty record
  // reports.
  EXPECT_EQ(hive::TableInfo().table_type(), 1);
  for (const char* json : {R"({"tableType":"VIRTUAL_VIEW"})", R"({"tableType":3})"}) {
    hive::TableInfo table;
    ASSERT_TRUE(schema_codec::ReadJson(json, &table).ok()) << json;
    EXPECT_EQ(table.table_type(), hive::TableInfo::VIRTUAL_VIEW);
  }
  const cassandra::KeyspaceInfo keyspace;
  EXPECT_EQ(keyspace.replication_strategy(), cassandra::KeyspaceInfo::kSimple);
  EXPECT_EQ(keyspace.keyspace_type(), cassandra::KeyspaceInfo::kRegular);
  EXPECT_EQ(cassandra::Entity().type(), cassandra::Entity::kCluster);
  EXPECT_EQ(mongodb::Entity().type(), mongodb::Entity::kCluster);
  EXPECT_EQ(couchbase::Entity().type(), couchbase::Entity::kCluster);
  EXPECT_EQ(hdfs::Entity().type(), hdfs::Entity::kCluster);

  // An empty record set is kept as set.
  hbase::Entity entity;
  // 2200 is number 4 with length 0: a record that is present but has no content. Presence must
  // survive both wire and JSON, since an empty cluster record and none at all are different
  // states.
  ASSERT_TRUE(schema_codec::Decode(FromHex("2200"), &entity).ok());
  EXPECT_TRUE(entity.has_cluster_info());
  ASSERT_TRUE(schema_codec::ReadJson(R"({"clusterInfo":{}})", &entity).ok());
  EXPECT_TRUE(entity.has_cluster_info());
}

}  // namespace
}  // namespace velantra::brevast
