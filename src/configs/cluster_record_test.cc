// Behaviour of the cluster configuration record's links to the outside,
// directory, security and bulletin records: defaults and presence, the
// initialisation check, maps and merges, deprecated fields, and the
// generated construction and size operations.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.pb.h"
#include "configs/cluster_config_writer.h"

namespace velantra::configs {
namespace {

using CC = ClusterConfigProto;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::TextFormat;

// Wire bytes of a length-delimited field holding `body`.
std::string Delimited(int number, const std::string& body) {
  std::string out;
  // Emits seven bits per byte, lowest group first, with the top bit set on each byte but the last.
  // The value 266 becomes 8A 02.
  auto varint = [&out](uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  };
  // The low three bits of a tag are the wire type, 2 for length-delimited. Field 33 gives 33 * 8 +
  // 2 = 266, so an empty body yields 8A 02 00.
  varint((static_cast<uint64_t>(number) << 3) | 2);
  varint(body.size());
  return out + body;
}

// Wire type 0 leaves the low tag bits clear, so VarintField(1, 7) is 08 07. The last push sits
// outside the loop, which makes a value of 0 still produce one byte.
std::string VarintField(int number, uint64_t value) {
  std::string out;
  for (uint64_t v : {(static_cast<uint64_t>(number) << 3), value}) {
    while (v >= 0x80) {
      out.push_back(static_cast<char>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
  }
  return out;
}

// The smallest record the tests treat as initialised. Cases add one part to it, so whatever is
// then missing comes from that part alone.
CC MinimalRecord() {
  CC config;
  config.set_cluster_id(1);
  config.set_cluster_incarnation_id(2);
  return config;
}

// Looks the type up by its full name among the compiled-in messages and makes an empty one from
// its prototype. An unknown name gives null; otherwise the caller owns the message.
std::unique_ptr<Message> Fresh(const std::string& type) {
  const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  if (d == nullptr) return nullptr;
  return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// Index -1 tells the printer that the field is singular. An unset field prints its default,
// strings come out quoted and enum values as names, which is the form kDefaults uses.
std::string ValueText(const Message& m, const FieldDescriptor* f) {
  std::string out;
  TextFormat::PrintFieldValueToString(m, f, -1, &out);
  return out;
}

// ---------------------------------------------------------------------------
// Defaults and presence.

struct DefaultCase {
  // Name relative to velantra.configs, with dots between nested messages; the test puts the
  // package in front.
  const char* message;
  const char* field;
  const char* reads;  // text form of the value an unset field reads
};

// The reads column serves twice: it is compared with the printed value and then parsed back into
// the field. String entries therefore need their inner quotes, and a default changed in the schema
// must be changed here as well.
const DefaultCase kDefaults[] = {
    {"ClusterConfigProto.RemoteCluster.ProxyEndpt", "ivra_port", "443"},
    {"ClusterConfigProto.RemoteCluster.ProxyEndpt", "port", "0"},
    {"ClusterConfigProto.RemoteCluster", "purpose_replication", "true"},
    {"ClusterConfigProto.CloudCredentials.Amazon", "signature_version", "4"},
    {"ClusterConfigProto.CloudCredentials.Amazon", "auth_method", "kUseIAMUser"},
    {"ClusterConfigProto.MediaServerCredentials.QStar", "port", "18083"},
    {"ClusterConfigProto.MediaServerCredentials.QStar", "share_type", "kCIFS"},
    {"ClusterConfigProto.NASServerCredentials", "mount_path", "\"/\""},
    {"ClusterConfigProto.Vault", "full_archive_interval_days", "90"},
    {"ClusterConfigProto.Vault", "ownership_context", "kOwnershipContextLocal"},
    {"ClusterConfigProto.Vault.CloudProperties.AzureProperties", "tier_type", "kAzureTierHot"},
    {"ClusterConfigProto.Vault.CloudProperties.AzureProperties", "lambda_function_version", "-1"},
    {"ClusterConfigProto.Vault.CloudTierType", "cloud_type", "kAmazon"},
    {"ClusterConfigProto.Vault.EncryptionConfig", "dek_rotation_enabled", "true"},
    {"ClusterConfigProto.KMSConfig", "uploaded_key_id", "-1"},
    {"ClusterConfigProto.KMSConfig.CryptsoftKMS", "io_timeout", "30"},
    {"ClusterConfigProto.ClusterAESEncryption", "encryption_mode", "kCBC"},
    {"ClusterConfigProto.SorvikConfig", "sorvik_connector_group_id", "-1"},
    {"ClusterConfigProto.SorvikConfig", "use_case", "kBaaS"},
    {"ClusterConfigProto.SorvikConfig", "control_plane_endpoint",
     "\"control.tarquel.invalid:443\""},
    {"MultiClusterManagerConfig", "registration_status", "kRegistrationNotDone"},
    {"MultiClusterManagerConfig", "mcm_data_url", "\"data.tarquel.invalid:443\""},
    {"ClusterConfigProto.SnmpConfig", "version", "kSnmpV2"},
    {"ClusterConfigProto.SnmpConfig", "agent_port", "161"},
    {"ClusterConfigProto.SnmpConfig", "trap_port", "162"},
    {"ClusterConfigProto.SnmpConfig", "operation", "kOperationEnable"},
    {"ClusterConfigProto.SnmpConfig.SnmpUser", "security_level", "kAuthNoPriv"},
    {"ClusterConfigProto.SnmpConfig.SnmpUser", "auth_protocol", "kAuthMD5"},
    {"ClusterConfigProto.SupportServer", "reverse_tunnel_username", "\"rtuser\""},
    {"ClusterConfigProto.SupportServer", "reverse_tunnel_hostname", "\"rt.support.invalid\""},
    {"ClusterConfigProto.AntivirusConfig", "default_antivirus_service_group_id", "-1"},
    {"ClusterConfigProto.AuditLoggingConfig", "view_pool_name", "\"VELANTRA_AUDIT_VIEWPOOL\""},
    {"ClusterConfigProto.RemoteLogServerConfig", "protocol", "kUDP"},
    {"ClusterConfigProto.VendrelTableNames", "zolt_object_data", "\"zolt_objects\""},
    {"ClusterConfigProto.VendrelTableNames", "canonical_blob_metadata",
     "\"canonical_blob_metadata\""},
    {"ClusterConfigProto.TopicMetadata", "record_retention_period_usecs", "7776000000000"},
    {"ClusterConfigProto.ConsumerGroupIds", "zolt_id", "1"},
    {"ClusterConfigProto.ConsumerGroupIds", "tarquel_id", "2"},
    {"ClusterConfigProto.ConsumerGroupIds", "on_prem_tarquel_id", "3"},
    {"ClusterConfigProto.ConsumerGroupIds", "tamble_id", "4"},
    {"ClusterConfigProto.ConsumerGroupIds", "zolt_cluster_logs_id", "5"},
    {"ClusterConfigProto.CalvixConfig", "reserved_cpu_millicores", "4500"},
    {"ClusterConfigProto.CalvixConfig", "reserved_memory_pct", "8"},
    {"ClusterConfigProto.CalvixConfig", "overcommit_memory_pct", "4"},
    {"ClusterConfigProto.CalvixConfig", "apps_mode", "kBareMetal"},
    {"ClusterConfigProto.CalvixConfig.FlannelConfig", "backend", "UNKNOWN"},
    {"ClusterConfigProto", "tier_shuffle_threshold_pct", "15"},
    {"ClusterConfigProto", "min_tier_shuffle_util_pct", "60"},
    {"ClusterConfigProto", "data_journal_compression_level", "kCompressionLow"},
    {"ClusterConfigProto", "timezone", "\"UTC\""},
    {"ClusterConfigProto", "bonding_mode", "kActiveBackup"},
    {"ClusterConfigProto", "internal_kms_tolvane_key", "\"internal_kms_tolvane_key\""},
    {"ClusterConfigProto", "encryption_key_rotation_period_secs", "7776000"},
    {"ClusterConfigProto", "authentication_type", "kPasswordOnly"},
    {"ClusterConfigProto", "ivra_api_backup_data_acl", "kAllowNone"},
    {"ClusterConfigProto.ActiveDirectoryConfig.ActiveDirectoryProvider",
     "transitive_ad_trust_level_limit", "3"},
    {"ClusterConfigProto.ActiveDirectoryConfig.IdMappingInfo", "centrify_schema",
     "kCentrifyDynamicSchema_1_0"},
    {"ClusterConfigProto.SID", "revision_level", "1"},
    {"ClusterConfigProto.LdapConfig.LdapProvider", "ldap_port", "389"},
    {"ClusterConfigProto.LdapConfig.LdapProvider", "user_object_class_name", "\"posixAccount\""},
    {"ClusterConfigProto.NISNetgroup", "nfs_access", "kReadWrite"},
    {"ClusterConfigProto.SecurityConfig.PasswordStrength", "min_length", "8"},
    {"ClusterConfigProto.SecurityConfig.CertificateBasedAuth", "ad_mapping", "samAccountName"},
    {"ClusterConfigProto.SupportUser", "token_version", "unknownToken"},
    {"ClusterConfigProto.SupportUser", "two_fa_mode", "No2FAPasswordOnly"},
    {"ClusterConfigProto.Bulletin", "current_operation", "kNone"},
    {"ClusterConfigProto.Bulletin.UpgradeChecksReqState", "execution_phase", "kUpgradeChecksPre"},
    {"ClusterConfigProto.OperationState", "status", "kSuccess"},
    {"ClusterConfigProto.OperationState.Event", "severity", "kInfo"},
    {"Locale", "k_zh_cn", "\"zh-cn\""},
};

// Takes each field through unset, set to its own default, and cleared. A field counts as present
// because it was set, not because its value differs from the default, so the middle step must put
// bytes on the wire although the value reads the same throughout.
TEST(ClusterRecordTest, DefaultsPresenceAndClear) {
  for (const DefaultCase& c : kDefaults) {
    SCOPED_TRACE(std::string(c.message) + "." + c.field);
    auto m = Fresh(std::string("velantra.configs.") + c.message);
    ASSERT_NE(m, nullptr);
    const FieldDescriptor* f = m->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(f, nullptr);
    const auto* r = m->GetReflection();
    EXPECT_FALSE(r->HasField(*m, f));
    EXPECT_EQ(ValueText(*m, f), c.reads);
    // Set to its default, the field is present and written.
    ASSERT_TRUE(TextFormat::ParseFieldValueFromString(c.reads, f, m.get()));
    EXPECT_TRUE(r->HasField(*m, f));
    // The partial calls skip the check for required fields, which these messages, with just one
    // field set, may fail.
    const std::string wire = m->SerializePartialAsString();
    EXPECT_FALSE(wire.empty());
    auto back = Fresh(m->GetDescriptor()->full_name());
    ASSERT_TRUE(back->ParsePartialFromString(wire));
    EXPECT_TRUE(back->GetReflection()->HasField(*back, f));
    // Cleared, it reads the default again and is not written.
    r->ClearField(m.get(), f);
    EXPECT_FALSE(r->HasField(*m, f));
    EXPECT_EQ(ValueText(*m, f), c.reads);
    // Only this one field was ever set, so once it is cleared nothing at all may be left to write.
    EXPECT_TRUE(m->SerializePartialAsString().empty());
  }
}

// Reading through an absent sub-message returns the shared default instance and does not create
// the sub-message. The final size shows this: the two ids take a one-byte tag and a one-byte value
// each, 4 bytes in all, and the reads before it have added nothing.
TEST(ClusterRecordTest, AbsentSubMessagesReadTheirDefaults) {
  const CC config = MinimalRecord();
  EXPECT_FALSE(config.has_calvix_config());
  EXPECT_EQ(config.calvix_config().apps_mode(), CC::CalvixConfig::kBareMetal);
  EXPECT_TRUE(config.cluster_audit_logging_config().audit_logging_enabled());
  EXPECT_EQ(config.security_config().session_configuration().system_wide_sessions(), 100000);
  EXPECT_EQ(config.vendrel_table_names().stats_entity(), "stats_entity_meta");
  EXPECT_EQ(config.SerializeAsString().size(), 4u);
}

// ---------------------------------------------------------------------------
// Initialisation.

struct InitCase {
  // Shown through SCOPED_TRACE when a check fails.
  const char* what;
  // Adds a single incomplete part to an otherwise minimal record.
  std::function<void(CC*)> add;
  // Full path of the one field expected to be missing. Numbers in brackets are positions, for maps
  // too: the entry with key 5 appears as view_pool_map[0] when it is the only one.
  const char* missing;
};

// Sets the vault's name and type so that neither shows up among the missing fields; a case then
// leaves its gap further down. The vault belongs to the config.
CC::Vault* NamedVault(CC* config) {
  CC::Vault* vault = config->add_vault_vec();
  vault->set_name("v");
  vault->set_type(CC::Vault::kS3);
  return vault;
}

// Built on the first call and kept for the life of the process, so no destructor runs for it at
// exit and the returned reference stays valid.
const std::vector<InitCase>& InitCases() {
  static const auto* const kCases = new std::vector<InitCase>{
      {"cloud credentials whose type number is unknown",
       [](CC* c) {
         auto* cloud = NamedVault(c)->mutable_config()->mutable_cloud_vault_config();
         cloud->set_name("bucket");
         // The number 7 names no value of this enum, so the parser puts it with the unknown fields
         // and leaves type unset. A failing ASSERT here returns from the lambda only, and the
         // calling test carries on.
         ASSERT_TRUE(cloud->mutable_credentials()->ParsePartialFromString(VarintField(1, 7)));
       },
       "vault_vec[0].config.cloud_vault_config.credentials.type"},
      {"a QStar server without host",
       [](CC* c) {
         auto* creds =
             NamedVault(c)->mutable_config()->mutable_tape_vault_config()->mutable_credentials();
         creds->set_type(CC::MediaServerCredentials::kQStar);
         creds->mutable_qstar()->set_user_name("u");
         creds->mutable_qstar()->set_encrypted_password("p");
       },
       "vault_vec[0].config.tape_vault_config.credentials.qstar.host"},
      {"an SNMP user without username",
       [](CC* c) {
         // Required fields are checked only inside sub-messages that are present. The
         // mutable_write_user call below is enough to make an empty user present and its username
         // missing.
         c->mutable_snmp_config()->set_version(CC::kSnmpV3);
         c->mutable_snmp_config()->set_server("snmp");
         c->mutable_snmp_config()->mutable_write_user();
       },
       "snmp_config.write_user.username"},
      {"a domain SID without authority",
       [](CC* c) { c->mutable_domain_sid()->add_sub_authority(21); },
       "domain_sid.identifier_authority"},
      {"a CA map entry without id value",
       [](CC* c) { c->add_certifying_authority_to_id_map()->set_ca_hash_key("h"); },
       "certifying_authority_to_id_map[0].ca_id_value"},
      {"a support server without tunnel key",
       [](CC* c) { c->mutable_support_server()->set_enable_reverse_tunnel(true); },
       "support_server.reverse_tunnel_key"},
      {"a view pool map entry without value",
       [](CC* c) {
         // The entry has to be built from raw bytes: 42 02 08 05 is field 8, length 2, then key 5.
         // Parsing clears the message first, which is why the bytes already in peer are put in
         // front of the new entry.
         auto* peer = c->add_remote_cluster_vec();
         peer->set_name("peer");
         // Entry of field 8 with key 5 and no value.
         ASSERT_TRUE(peer->ParsePartialFromString(peer->SerializePartialAsString() +
                                                  Delimited(8, VarintField(1, 5))));
         // An entry without a value is still inserted, with an empty value message, and that
         // message then lacks its required id.
         ASSERT_EQ(peer->view_pool_map().count(5), 1u);
       },
       "remote_cluster_vec[0].view_pool_map[0].value.view_pool_id"},
      {"a key server without version",
       [](CC* c) { c->add_kms_server_vec()->set_type(CC::KMSConfig::kInternalKMS); },
       "kms_server_vec[0].version"},
      {"an antivirus service without id",
       [](CC* c) {
         // Indexing a mutable map inserts an empty value for a new key. The group gets its id, so
         // the inner service under key 1 is the only incomplete message; the reported path shows
         // positions 0 and 0 rather than keys 3 and 1.
         auto& group = (*c->mutable_antivirus_config()->mutable_antivirus_service_group_map())[3];
         group.set_id(3);
         (*group.mutable_antivirus_service_map())[1];
       },
       "antivirus_config.antivirus_service_group_map[0].value.antivirus_service_map[0].value.id"},
      {"a Kerberos provider without id",
       [](CC* c) { (*c->mutable_kerberos_config()->mutable_kerberos_provider_map())["R"]; },
       "kerberos_config.kerberos_provider_map[0].value.id"},
  };
  return *kCases;
}

// Runs each incomplete record through both ways in and the way out. The strict parse must refuse
// it, ParseForRead must accept it and list the gap, and CheckForWrite must fail with the path in
// its text. The complete base record is checked first, so that a refusal can be put down to the
// added part.
TEST(ClusterRecordTest, OneMissingFieldPerFamily) {
  CC base = MinimalRecord();
  EXPECT_TRUE(base.IsInitialized());
  CC parsed;
  EXPECT_TRUE(parsed.ParseFromString(base.SerializeAsString()));
  for (const InitCase& c : InitCases()) {
    SCOPED_TRACE(c.what);
    CC config = MinimalRecord();
    c.add(&config);
    EXPECT_FALSE(config.IsInitialized());
    EXPECT_EQ(MissingRequiredFields(config), std::vector<std::string>{c.missing});
    // Partial serialisation is needed to get bytes out of a record that lacks a required field.
    const std::string wire = config.SerializePartialAsString();
    CC strict;
    EXPECT_FALSE(strict.ParseFromString(wire));
    CC partial;
    std::vector<std::string> missing;
    EXPECT_TRUE(ParseForRead(wire, &partial, &missing));
    EXPECT_EQ(missing, std::vector<std::string>{c.missing});
    // Reading an incomplete record must lose nothing: written again, it gives the same bytes.
    EXPECT_EQ(partial.SerializePartialAsString(), wire);
    const auto status = CheckForWrite(config);
    EXPECT_FALSE(status);
    EXPECT_NE(status.error().find(c.missing), std::string::npos) << status.error();
  }
}

// An enum number the schema does not know is kept as an unknown field instead of being set or
// dropped, so a program with an older schema can pass the record on unharmed.
TEST(ClusterRecordTest, UnknownEnumNumbersStayOnTheWire) {
  CC::CloudCredentials creds;
  ASSERT_TRUE(creds.ParsePartialFromString(VarintField(1, 7)));
  EXPECT_FALSE(creds.has_type());
  EXPECT_EQ(creds.SerializePartialAsString(), VarintField(1, 7));
  CC::Bulletin bulletin;
  // A zero that was on the wire is written again, even though the value reads the same as the
  // default.
  ASSERT_TRUE(bulletin.ParseFromString(VarintField(4, 0)));
  EXPECT_EQ(bulletin.current_operation(), CC::Bulletin::kNone);
  EXPECT_EQ(bulletin.SerializeAsString(), VarintField(4, 0));
  CC::Bulletin::ServicesState state;
  // In a repeated enum the unknown 49 leaves the list, so two elements remain. Unknown fields are
  // written after the known ones, which turns the order 3, 49, 5 into 3, 5, 49.
  ASSERT_TRUE(state.ParseFromString(VarintField(4, 3) + VarintField(4, 49) + VarintField(4, 5)));
  ASSERT_EQ(state.stopped_services_vec_size(), 2);
  EXPECT_EQ(state.SerializeAsString(), VarintField(4, 3) + VarintField(4, 5) + VarintField(4, 49));
}

// ---------------------------------------------------------------------------
// Maps, merges and lists.

TEST(ClusterRecordTest, MapsKeepTheLastEntryAndMergeReplacesValuesWhole) {
  // Both records hold key 5, but only the older one gives it a name. If values were merged field
  // by field, "old" would survive beside the new id 51; its absence shows that the whole value was
  // replaced. Key 6 exists only in the first record and must outlast the merge.
  CC::RemoteCluster a, b;
  a.set_name("p");
  b.set_name("p");
  (*a.mutable_view_pool_map())[5].set_view_pool_id(50);
  (*a.mutable_view_pool_map())[5].set_view_pool_name("old");
  (*a.mutable_view_pool_map())[6].set_view_pool_id(60);
  (*b.mutable_view_pool_map())[5].set_view_pool_id(51);
  CC::RemoteCluster parsed;
  // Joining two serialised messages and parsing the result acts as a merge on the wire: the later
  // map entry wins, as does the later copy of a singular field.
  ASSERT_TRUE(parsed.ParseFromString(a.SerializeAsString() + b.SerializeAsString()));
  EXPECT_EQ(parsed.view_pool_map().at(5).view_pool_id(), 51);
  EXPECT_FALSE(parsed.view_pool_map().at(5).has_view_pool_name());
  a.MergeFrom(b);
  EXPECT_EQ(a.view_pool_map().at(5).view_pool_id(), 51);
  EXPECT_FALSE(a.view_pool_map().at(5).has_view_pool_name());
  EXPECT_EQ(a.view_pool_map().at(6).view_pool_id(), 60);

  // The same rule one level down: group 7 is replaced together with its inner map. Service 1
  // disappears and only service 2 is left, so a caller who wants the union of both must build it
  // by hand.
  CC::AntivirusConfig to, from;
  auto& old_group = (*to.mutable_antivirus_service_group_map())[7];
  old_group.set_id(7);
  (*old_group.mutable_antivirus_service_map())[1].set_id(1);
  auto& new_group = (*from.mutable_antivirus_service_group_map())[7];
  new_group.set_id(7);
  (*new_group.mutable_antivirus_service_map())[2].set_id(2);
  to.MergeFrom(from);
  const auto& services = to.antivirus_service_group_map().at(7).antivirus_service_map();
  EXPECT_EQ(services.size(), 1u);
  EXPECT_EQ(services.count(2), 1u);

  // Each side sets a different field under the same key. Replacing the value whole keeps the 40
  // percent from the later record and loses the type from the earlier one.
  CC config = MinimalRecord();
  (*config.mutable_operation_state_map())["upgrade-1"].set_type(CC::OperationState::kUpgrade);
  CC other = MinimalRecord();
  (*other.mutable_operation_state_map())["upgrade-1"].set_percentage_completion(40);
  CC both;
  ASSERT_TRUE(both.ParseFromString(config.SerializeAsString() + other.SerializeAsString()));
  EXPECT_EQ(both.operation_state_map().at("upgrade-1").percentage_completion(), 40);
  EXPECT_FALSE(both.operation_state_map().at("upgrade-1").has_type());
}

// Repeated fields behave unlike maps: merging appends, and equal elements are not folded together.
TEST(ClusterRecordTest, ListsAppendAndKeepDuplicates) {
  CC::RemoteCluster a;
  a.set_name("p");
  a.add_proxy_endpt_vec()->set_ip("10.0.0.1");
  CC::RemoteCluster b = a;
  a.MergeFrom(b);
  ASSERT_EQ(a.proxy_endpt_vec_size(), 2);
  EXPECT_EQ(a.proxy_endpt_vec(1).ip(), "10.0.0.1");
  // The element's bytes hold the ip alone. Defaults such as ivra_port 443 are read from the schema
  // and never written unless set.
  EXPECT_EQ(a.proxy_endpt_vec(1).SerializeAsString(), Delimited(1, "10.0.0.1"));

  CC config = MinimalRecord();
  // Despite its name this field is a plain list of messages, so three entries with the same hash
  // key all survive, in order, and the repeated id 4 stays as well. Code that looks an id up by
  // key must expect several matches.
  for (int64_t id : {4, 9, 4}) {
    auto* ca = config.add_certifying_authority_to_id_map();
    ca->set_ca_hash_key("same");
    ca->set_ca_id_value(id);
  }
  CC back;
  ASSERT_TRUE(back.ParseFromString(config.SerializeAsString()));
  ASSERT_EQ(back.certifying_authority_to_id_map_size(), 3);
  EXPECT_EQ(back.certifying_authority_to_id_map(1).ca_id_value(), 9);
  EXPECT_EQ(back.certifying_authority_to_id_map(2).ca_id_value(), 4);

  // Repeated scalars are written one tag per element and read packed too.
  CC::TopicMetadata::ConsumerGroups groups;
  // Unpacked, the two ids are 08 01 08 02, a tag before each value. The packed form parsed below
  // is 0A 02 01 02, one tag and one length for both.
  groups.add_id_vec(1);
  groups.add_id_vec(2);
  EXPECT_EQ(groups.SerializeAsString(), VarintField(1, 1) + VarintField(1, 2));
  CC::TopicMetadata::ConsumerGroups packed;
  ASSERT_TRUE(packed.ParseFromString(Delimited(1, std::string("\x01\x02", 2))));
  EXPECT_EQ(packed.id_vec_size(), 2);
}

TEST(ClusterRecordTest, PresentButEmptyDiffersFromAbsent) {
  CC absent = MinimalRecord();
  CC present = MinimalRecord();
  // The mutable accessor alone marks a sub-message as present; no field inside it has to be set.
  present.mutable_ulvane_config();
  present.mutable_mcm_config();
  // Cutting off the minimal record's length works because fields are written in number order and
  // the two ids come before fields 33 and 88. What is left is a tag and a zero length for each, 8A
  // 02 00 and C2 05 00.
  const std::string extra = present.SerializeAsString().substr(absent.SerializeAsString().size());
  EXPECT_EQ(extra, Delimited(33, "") + Delimited(88, ""));
  CC back;
  ASSERT_TRUE(back.ParseFromString(present.SerializeAsString()));
  EXPECT_TRUE(back.has_ulvane_config());
  EXPECT_TRUE(back.has_mcm_config());
}

// Every deprecated field of the file parses and round-trips like any other.
TEST(ClusterRecordTest, DeprecatedFieldsRoundTrip) {
  // Walks the descriptors instead of a list of names, so a field newly marked deprecated is
  // covered without touching the test. The stack starts with the top-level messages, and each
  // message popped pushes its nested types, which reaches any depth.
  std::vector<const Descriptor*> stack;
  const auto* file = CC::descriptor()->file();
  for (int i = 0; i < file->message_type_count(); ++i) stack.push_back(file->message_type(i));
  int seen = 0;
  while (!stack.empty()) {
    const Descriptor* d = stack.back();
    stack.pop_back();
    for (int i = 0; i < d->nested_type_count(); ++i) stack.push_back(d->nested_type(i));
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (!f->options().deprecated()) continue;
      ++seen;
      SCOPED_TRACE(f->full_name());
      auto m = Fresh(d->full_name());
      const auto* r = m->GetReflection();
      // Reflection has a separate call for each C++ type, and Set and Add are not interchangeable:
      // using one on the wrong kind of field aborts the program.
      switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
          f->is_repeated() ? r->AddString(m.get(), f, "v") : r->SetString(m.get(), f, "v");
          break;
        case FieldDescriptor::CPPTYPE_INT32:
          f->is_repeated() ? r->AddInt32(m.get(), f, 7) : r->SetInt32(m.get(), f, 7);
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          f->is_repeated() ? r->AddInt64(m.get(), f, 7) : r->SetInt64(m.get(), f, 7);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          r->SetBool(m.get(), f, true);
          break;
        case FieldDescriptor::CPPTYPE_ENUM: {
          // The last declared value is one the enum is sure to know, so it ends up in the field
          // itself and not among the unknown fields.
          const auto* value = f->enum_type()->value(f->enum_type()->value_count() - 1);
          f->is_repeated() ? r->AddEnum(m.get(), f, value) : r->SetEnum(m.get(), f, value);
          break;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
          // Creating the sub-message is enough, since an empty one is written and counts as
          // present.
          f->is_repeated() ? (void)r->AddMessage(m.get(), f) : (void)r->MutableMessage(m.get(), f);
          break;
        default:
          // Stops the test when a deprecated field has a type with no branch above, rather than
          // letting it pass unchecked.
          FAIL() << "unhandled type";
      }
      const std::string wire = m->SerializePartialAsString();
      auto back = Fresh(d->full_name());
      ASSERT_TRUE(back->ParsePartialFromString(wire));
      EXPECT_EQ(back->SerializePartialAsString(), wire);
      // The reflection object belongs to the message type, not to one instance, so the one taken
      // from m also serves back.
      EXPECT_TRUE(f->is_repeated() ? r->FieldSize(*back, f) == 1 : r->HasField(*back, f));
    }
  }
  // Guards against a walk that finds too little, which would otherwise pass with nothing checked.
  // Removing deprecated fields from the schema may require lowering the number.
  EXPECT_GE(seen, 39);
}

TEST(ClusterRecordTest, SidJsonAndDoubleValues) {
  CC::Vault vault;
  // A fraction shows that the field is not an integer; 0.5 is exact in binary, so comparing for
  // equality is sound.
  vault.set_full_archive_interval_days(0.5);
  CC::Vault back;
  ASSERT_TRUE(back.ParsePartialFromString(vault.SerializePartialAsString()));
  EXPECT_EQ(back.full_archive_interval_days(), 0.5);

  CC config = MinimalRecord();
  config.mutable_mcm_config()->set_enable_mcm(true);
  config.set_updated_realm_info_connector_params_pre_68(true);
  std::string json;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(config, &json).ok());
  // JSON names drop each underscore and capitalise the letter after it. A digit has no capital, so
  // pre_68 becomes Pre68. The searched text has no spaces because the printer adds none by
  // default.
  EXPECT_NE(json.find("\"updatedRealmInfoConnectorParamsPre68\":true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"mcmConfig\":{\"enableMcm\":true}"), std::string::npos) << json;
  CC parsed;
  ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(json, &parsed).ok());
  // Comparing the bytes covers all fields at once, including whether each one is present.
  EXPECT_EQ(parsed.SerializeAsString(), config.SerializeAsString());
}

// ---------------------------------------------------------------------------
// Construction and cached sizes of the generated classes.

TEST(ClusterRecordTest, NewArenaAndCachedSize) {
  // New makes an empty message of the same type and takes none of the contents, so a populated
  // source and the default instance must both give size 0.
  CC populated = MinimalRecord();
  populated.add_vault_vec()->set_name("v");
  std::unique_ptr<CC> fresh(populated.New());
  EXPECT_EQ(fresh->ByteSizeLong(), 0u);
  EXPECT_FALSE(fresh->has_cluster_id());
  std::unique_ptr<CC> from_default(CC::default_instance().New());
  EXPECT_EQ(from_default->ByteSizeLong(), 0u);
  // A null arena means the ordinary heap, so the caller owns the result and a unique_ptr may
  // delete it.
  std::unique_ptr<CC> null_arena(populated.New(nullptr));
  EXPECT_EQ(null_arena->GetArena(), nullptr);
  EXPECT_EQ(null_arena->SerializePartialAsString(), fresh->SerializePartialAsString());

  {
    google::protobuf::Arena arena;
    // Held by a raw pointer because the arena owns it; deleting it here would be an error.
    CC* on_arena = populated.New(&arena);
    EXPECT_EQ(on_arena->GetArena(), &arena);
    on_arena->CopyFrom(populated);
    // A string of 4096 characters needs a buffer of its own, which has to be released when the
    // arena goes.
    on_arena->mutable_vault_vec(0)->set_description(std::string(4096, 'x'));
    // Destroyed with the arena; the sanitizer build reports a leak otherwise.
  }

  // GetCachedSize only repeats the result of the last ByteSizeLong call. It is 0 before the first
  // one, 4 after it, still 4 after Clear, and 0 once the size is computed again. Code that relies
  // on the cached value must call ByteSizeLong after every change.
  CC sized = MinimalRecord();
  EXPECT_EQ(sized.GetCachedSize(), 0);
  const size_t size = sized.ByteSizeLong();
  EXPECT_EQ(sized.GetCachedSize(), static_cast<int>(size));
  sized.Clear();
  EXPECT_EQ(sized.GetCachedSize(), static_cast<int>(size));
  EXPECT_EQ(sized.ByteSizeLong(), 0u);
  EXPECT_EQ(sized.GetCachedSize(), 0);
}

}  // namespace
}  // namespace velantra::configs
