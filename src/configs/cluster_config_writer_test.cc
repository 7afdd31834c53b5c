/*
 * Tests the rules for storing and reading the cluster configuration, and that debug dumps hide
 * secrets. Write cases start from MinimalRecord, change it and compare the refusal text. The dump
 * tests walk the schema instead: AllFields lists the fields, one test checks IsSecretField against
 * field names, and the next plants a marker in the fields that IsSecretField accepts. The two
 * belong together, because the marker loop skips a secret that IsSecretField misses, and only the
 * name test can catch it.
 */
#include "configs/cluster_config_writer.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "configs/redact.h"

namespace velantra::configs {
namespace {

using CC = ClusterConfigProto;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// Sets just the two fields that an empty record is reported to miss, so it passes CheckForWrite as
// it stands.
CC MinimalRecord() {
  CC config;
  config.set_cluster_id(1);
  config.set_cluster_incarnation_id(2);
  return config;
}

struct WriteCase {
  const char* what;
  std::function<void(CC*)> change;
  const char* refusal;  // "" when the record may be stored
};

TEST(ClusterConfigWriterTest, WhatMayBeStored) {
  const std::vector<WriteCase> cases = {
      {"a complete record", [](CC*) {}, ""},
      {"encrypted secrets only",
       [](CC* c) {
         auto* user = c->mutable_snmp_config()->mutable_read_user();
         c->mutable_snmp_config()->set_version(CC::kSnmpV3);
         c->mutable_snmp_config()->set_server("s");
         user->set_username("u");
         user->set_encrypted_auth_password("x");
         c->mutable_ldap_config()->add_provider_vec()->set_encrypted_bind_user_password("x");
       },
       ""},
      {"a plain LDAP bind password",
       [](CC* c) {
         c->mutable_ldap_config()->add_provider_vec()->set_bind_user_password("hunter2");
       },
       "ldap_config.provider_vec[0].bind_user_password"},
      {"a plain SNMP password beside its encrypted field",
       [](CC* c) {
         c->mutable_snmp_config()->set_version(CC::kSnmpV3);
         c->mutable_snmp_config()->set_server("s");
         auto* user = c->mutable_snmp_config()->mutable_trap_user();
         user->set_username("u");
         // The encrypted twin is not set here: that encrypted_priv_password exists in the schema
         // is enough for the refusal.
         user->set_deprecated_priv_password("hunter2");
       },
       "snmp_config.trap_user.deprecated_priv_password"},
      {"a plain KMIP client key",
       [](CC* c) {
         // CheckForWrite reports missing required fields before it looks for secrets. A required
         // field left unset in this entry would therefore give another error, without the path of
         // the client key.
         auto* kms = c->add_kms_server_vec();
         kms->set_type(CC::KMSConfig::kCryptsoftKMS);
         kms->set_version(1);
         auto* kmip = kms->mutable_cryptsoft_kms();
         kmip->set_ip("10.0.0.9");
         kmip->set_port(5696);
         kmip->set_kmip_protocol("1.2");
         kmip->set_client_key("hunter2");
       },
       "kms_server_vec[0].cryptsoft_kms.client_key"},
      {"an incomplete record", [](CC* c) { c->clear_cluster_incarnation_id(); },
       "cluster_incarnation_id"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    CC config = MinimalRecord();
    c.change(&config);
    const auto status = CheckForWrite(config);
    const auto wire = SerializeForWrite(config);
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(status) << status.error();
      ASSERT_TRUE(wire);
      EXPECT_EQ(*wire, config.SerializeAsString());
    } else {
      EXPECT_FALSE(status);
      EXPECT_FALSE(wire);
      EXPECT_NE(status.error().find(c.refusal), std::string::npos) << status.error();
      // The refusal names fields, never values.
      EXPECT_EQ(status.error().find("hunter2"), std::string::npos);
    }
  }
}

TEST(ClusterConfigWriterTest, ParseForReadRejectsOnlyMalformedInput) {
  CC config;
  EXPECT_FALSE(ParseForRead(std::string("\x0a\x05", 2), &config));
  std::vector<std::string> missing;
  // Empty input is a valid message with no field set, so parsing succeeds and the incomplete
  // record shows up only in `missing`.
  EXPECT_TRUE(ParseForRead("", &config, &missing));
  EXPECT_EQ(missing, (std::vector<std::string>{"cluster_id", "cluster_incarnation_id"}));
}

TEST(ClusterConfigWriterTest, ChangingTheCloudDropsTheOldCredentials) {
  CC::CloudCredentials creds;
  creds.set_type(CC::CloudCredentials::kAmazon);
  creds.mutable_amazon()->set_encrypted_secret_access_key("aws");

  // The generated merge keeps both clouds.
  CC::CloudCredentials google;
  google.set_type(CC::CloudCredentials::kGoogle);
  google.mutable_google()->set_project_id("p");
  CC::CloudCredentials merged = creds;
  merged.MergeFrom(google);
  EXPECT_TRUE(merged.has_amazon());

  CC::CloudCredentials changed = creds;
  MergeCloudCredentials(google, &changed);
  EXPECT_EQ(changed.type(), CC::CloudCredentials::kGoogle);
  EXPECT_TRUE(changed.has_google());
  EXPECT_FALSE(changed.has_amazon());

  // Both sides name Amazon, so the merge keeps the stored key and adds the region; a partial
  // update does not lose credentials.
  CC::CloudCredentials same = creds;
  CC::CloudCredentials region;
  region.set_type(CC::CloudCredentials::kAmazon);
  region.mutable_amazon()->set_region("eu-west-1");
  MergeCloudCredentials(region, &same);
  EXPECT_EQ(same.amazon().encrypted_secret_access_key(), "aws");
  EXPECT_EQ(same.amazon().region(), "eu-west-1");

  // Drops the Amazon sub-message but creates no Microsoft one; those credentials have to be filled
  // in separately.
  SetCloudCredentialsType(CC::CloudCredentials::kMicrosoft, &creds);
  EXPECT_FALSE(creds.has_amazon());
  EXPECT_EQ(creds.type(), CC::CloudCredentials::kMicrosoft);
}

TEST(ClusterConfigWriterTest, BuiltInDefaultsAreNoCredentials) {
  CC config = MinimalRecord();
  EXPECT_FALSE(UlvaneAuthKey(config));
  EXPECT_FALSE(McmClientId(config));
  // Creates the sub-message without setting its key, so the empty answer now comes from the unset
  // field and no longer from the absent sub-message.
  config.mutable_ulvane_config();
  config.mutable_mcm_config()->set_enable_mcm(true);
  // Unset fields still read the shared defaults.
  EXPECT_FALSE(config.ulvane_config().auth_key().empty());
  EXPECT_EQ(config.mcm_config().client_id().size(), 85u);
  EXPECT_FALSE(UlvaneAuthKey(config));
  EXPECT_FALSE(McmClientId(config));
  // Now the field is set, yet to the same text as the default, which still counts as no
  // credential; only the different value below does.
  config.mutable_ulvane_config()->set_auth_key(config.ulvane_config().auth_key());
  EXPECT_FALSE(UlvaneAuthKey(config));
  config.mutable_ulvane_config()->set_auth_key("own-key");
  config.mutable_mcm_config()->set_client_id("own-client");
  ASSERT_TRUE(UlvaneAuthKey(config));
  EXPECT_EQ(*UlvaneAuthKey(config), "own-key");
  ASSERT_TRUE(McmClientId(config));
  EXPECT_EQ(*McmClientId(config), "own-client");
}

// ---------------------------------------------------------------------------
// Secrets in dumps.

std::vector<const FieldDescriptor*> AllFields() {
  std::vector<const FieldDescriptor*> out;
  // Walks the types with an explicit stack, since messages can nest to any depth. Nested types
  // include the entry types that protobuf generates for maps, so map keys and values are covered;
  // messages defined in another proto file are not.
  std::vector<const Descriptor*> stack;
  const auto* file = CC::descriptor()->file();
  for (int i = 0; i < file->message_type_count(); ++i) stack.push_back(file->message_type(i));
  while (!stack.empty()) {
    const Descriptor* d = stack.back();
    stack.pop_back();
    for (int i = 0; i < d->nested_type_count(); ++i) stack.push_back(d->nested_type(i));
    for (int i = 0; i < d->field_count(); ++i) out.push_back(d->field(i));
  }
  return out;
}

// Every text or byte field named like a secret is one, unless it is listed
// here as a name, hash or public value; a new "_key" field must be sorted
// into one of the lists.
TEST(RedactCoverageTest, SecretNamesAreCovered) {
  // The entries are checked too: IsSecretField must say false for them. Listing a field that it
  // treats as secret therefore makes the test fail.
  const std::set<std::string> not_secret = {
      "velantra.configs.ClusterConfigProto.internal_kms_tolvane_key",
      "velantra.configs.ClusterConfigProto.CloudCredentials.Amazon.C2SCapServerInfo."
      "tolvane_certificate_key",
      "velantra.configs.ClusterConfigProto.CertifyingAuthorityToIdMap.ca_hash_key",
      "velantra.configs.ClusterConfigProto.KMSConfig.Azure.KeyVault.customer_secret_name",
  };
  int secrets = 0;
  for (const FieldDescriptor* f : AllFields()) {
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) continue;
    const std::string& name = f->name();
    // The first four words count anywhere in the name, `_key` only at its end and not when the
    // name contains "public". So auth_key is picked up, while a name like ssh_public_key is not.
    const bool looks =
        name.find("encrypted") != std::string::npos || name.find("password") != std::string::npos ||
        name.find("token") != std::string::npos || name.find("secret") != std::string::npos ||
        (name.ends_with("_key") && name.find("public") == std::string::npos);
    if (!looks) continue;
    SCOPED_TRACE(f->full_name());
    if (not_secret.contains(f->full_name())) {
      EXPECT_FALSE(IsSecretField(f));
    } else {
      EXPECT_TRUE(IsSecretField(f));
      ++secrets;
    }
  }
  // Fails if the walk or the name filter stops finding fields, which would otherwise leave the
  // loop with nothing to check and the test green.
  EXPECT_GT(secrets, 50);
  // These are looked up by full name, so renaming or removing one stops the test at the null check
  // instead of quietly ending its coverage.
  for (const char* name : {"velantra.configs.ClusterConfigProto.SmtpServer.password",
                           "velantra.configs.ClusterConfigProto.AMQPTargetConfig.password",
                           "velantra.configs.ClusterConfigProto.SupportServer.reverse_tunnel_key",
                           "velantra.configs.ClusterConfigProto.SupportUser.totp_secret_key",
                           "velantra.configs.ClusterConfigProto.SupportUser.token",
                           "velantra.configs.ClusterConfigProto.RemoteCluster.key_encryption_key",
                           "velantra.configs.ClusterConfigProto.SorvikConfig.claim_token",
                           "velantra.configs.ClusterConfigProto.DroskConfig.auth_key",
                           "velantra.configs.ClusterConfigProto.PureFlashbladeInfo.api_token",
                           "velantra.configs.ClusterConfigProto.CloudCredentials.Amazon."
                           "AssumeRoleSessionCredentials.session_token"}) {
    const FieldDescriptor* f =
        google::protobuf::DescriptorPool::generated_pool()->FindFieldByName(name);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_TRUE(IsSecretField(f)) << name;
  }
}

// Each message with secrets, filled with a marker in every secret field,
// dumps without the marker; so does a record that holds them deep in lists
// and maps.
TEST(RedactCoverageTest, DumpsHoldNoSecret) {
  const std::string marker = "MARKER-6f1d";
  for (const FieldDescriptor* f : AllFields()) {
    if (!IsSecretField(f)) continue;
    SCOPED_TRACE(f->full_name());
    // Builds an empty message of the type that declares the field, which is known only at run
    // time. Each field gets a fresh message, so a leak points to that field alone.
    std::unique_ptr<Message> m(
        MessageFactory::generated_factory()->GetPrototype(f->containing_type())->New());
    // Reflection needs AddString for a repeated field; SetString on one is a fatal error.
    if (f->is_repeated()) {
      m->GetReflection()->AddString(m.get(), f, marker);
    } else {
      m->GetReflection()->SetString(m.get(), f, marker);
    }
    EXPECT_EQ(RedactedDebugString(*m).find(marker), std::string::npos);
    EXPECT_EQ(RedactedShortDebugString(*m).find(marker), std::string::npos);
  }
  CC config = MinimalRecord();
  auto* cloud = config.add_vault_vec()->mutable_config()->mutable_cloud_vault_config();
  cloud->mutable_credentials()
      ->mutable_amazon()
      ->mutable_assume_role_session_creds()
      ->set_session_token(marker);
  // operator[] creates the map entries for keys 1 and 2. The URI stored there is no secret and has
  // to survive in the dump.
  auto& group = (*config.mutable_antivirus_config()->mutable_antivirus_service_group_map())[1];
  (*group.mutable_antivirus_service_map())[2].set_icap_uri("icap://host");
  auto* provider = config.mutable_active_directory_config()->add_provider_vec();
  provider->set_encrypted_ldap_bind_password(marker);
  config.mutable_support_user()->set_deprecated_totp_secret_key(marker);
  // A field this build does not know may be a secret too.
  config.mutable_smtp_server()->mutable_unknown_fields()->AddLengthDelimited(103, marker);
  const std::string dump = RedactedDebugString(config);
  EXPECT_EQ(dump.find(marker), std::string::npos) << dump;
  // A dump that hid everything, or dropped secrets without a trace, would pass the marker check
  // alone; these two lines demand the plain value and the redaction text.
  EXPECT_NE(dump.find("icap://host"), std::string::npos);
  EXPECT_NE(dump.find(kRedactedText), std::string::npos);
}

}  // namespace
}  // namespace velantra::configs
