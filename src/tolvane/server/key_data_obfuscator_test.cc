/*
 * Checks the clipping rules from the point of view of tenant t1/. The fixtures build records that
 * mix its entries with those of t2/ and of T1/, which differs only by case. Most tests serialise a
 * fixture, pass the bytes through MaybeClipKeyData and parse the result again, as a client would.
 * Later tests run tables of flag settings and notification kinds against the same fixtures,
 * comparing bytes and captured log text. Tests that change flags hold a FlagSaver, so the settings
 * do not leak into the next test.
 */
#include "tolvane/server/key_data_obfuscator.h"

#include <gflags/gflags.h>
#include <functional>
#include <optional>
#include <string>
#include <gtest/gtest.h>

#include "configs/cluster_config.pb.h"
#include "ivra/base/tenants.pb.h"
#include "ivra/base/users.pb.h"
#include "open_util/base/log_capture_testing.h"
#include "open_util/base/proto_testing.h"
#include "tolvane/server/stub/tolvane.pb.h"

DECLARE_int32(v);

namespace velantra::tolvane::server {
namespace {

using configs::ClusterConfigProto;
using ivra::Tenants;
using ivra::UsersProto;

TEST(KeyDataObfuscatorTest, TableHoldsTheThreeDefaultKeys) {
  // Size and names are checked together, so an added, lost or renamed key fails here. The names
  // are written out because they come from schema defaults, and a changed default would otherwise
  // silently leave a key without its routine.
  const auto& table = KeyDataObfuscator::kAllSupportedTolvaneKeysVtable;
  EXPECT_EQ(table.size(), 3u);
  for (const char* key : {"cluster_config", "ivra_tenants", "ivra_users"}) {
    EXPECT_EQ(table.count(key), 1u) << key;
  }
  EXPECT_TRUE(FLAGS_enable_key_data_obfuscation);
  EXPECT_FALSE(FLAGS_is_key_data_obfuscation_permissive);
  EXPECT_EQ(FLAGS_tolvane_key_whitelist_for_tenants_iregex, "");
}

// Fixtures stand in for the records the management service writes.
ClusterConfigProto FullClusterConfig() {
  ClusterConfigProto config;
  config.set_cluster_id(11);
  config.set_cluster_incarnation_id(22);
  config.set_cluster_name("c1");
  config.set_multi_tenancy_enabled(true);
  config.set_local_auth_domain_name("LOCAL");
  // No clip routine names this field, which makes it the probe for the two modes: dropped in
  // strict mode, still 33 in permissive mode.
  config.set_tier_shuffle_threshold_pct(33);
  // Gives each tenant one element in each list that is filtered by owner, so a correct cut leaves
  // exactly one.
  for (const char* tenant : {"t1/", "t2/"}) {
    auto* remote = config.add_remote_cluster_vec();
    // The second character of the tenant string serves as a number, which gives the two clusters
    // different ids.
    remote->set_cluster_id(tenant[1]);
    remote->set_tenant_id(tenant);
    config.add_zone_vec()->set_tenant_id(tenant);
    config.add_swift_config_vec()->set_tenant_id(tenant);
    config.mutable_idp_configuration()->add_idp_service_vec()->set_tenant_id(tenant);
  }
  // Lists t1/ second, so the membership check has to look past the first id to keep this pool.
  auto* shared = config.add_view_pool_vec();
  shared->add_tenant_id_vec("t2/");
  shared->add_tenant_id_vec("t1/");
  config.add_view_pool_vec()->add_tenant_id_vec("t2/");
  config.add_vault_vec()->add_tenant_id_vec("T1/");  // Another tenant by case.
  auto* ad = config.mutable_active_directory_config();
  ad->set_enabled(true);
  ad->add_provider_vec()->add_tenant_id_vec("t1/");
  ad->add_provider_vec()->add_tenant_id_vec("t2/");
  // No LDAP provider is shared with t1/, so the result should have the sub-record with an empty
  // provider list. The Kerberos entry below does the same for a map.
  config.mutable_ldap_config()->add_provider_vec()->add_tenant_id_vec("t2/");
  (*config.mutable_nis_config()->mutable_nis_domain_provider_map())["mine"].add_tenant_id_vec(
      "t1/");
  (*config.mutable_nis_config()->mutable_nis_domain_provider_map())["theirs"].add_tenant_id_vec(
      "t2/");
  auto& kerberos = (*config.mutable_kerberos_config()->mutable_kerberos_provider_map())["k"];
  kerberos.set_id(1);
  kerberos.add_tenant_id_vec("t2/");
  // The four networks cover the cases of the filter: owned by t1/, owned by t2/ only, open through
  // tenant_sharing_mode, and open through all_tenant_access.
  auto* own = config.add_cluster_network_vec();
  own->set_tenant_id("t1/");
  own->set_vlan_name("own");
  auto* other = config.add_cluster_network_vec();
  other->set_tenant_id("t2/");
  other->set_vlan_name("other");
  auto* sharing = config.add_cluster_network_vec();
  sharing->set_tenant_sharing_mode(true);
  sharing->set_vlan_name("sharing");
  // The foreign zone comes first, so a cut that merely kept the first zone would be caught.
  sharing->add_zone_vec()->set_tenant_id("t2/");
  sharing->add_zone_vec()->set_tenant_id("t1/");
  auto* everyone = config.add_cluster_network_vec();
  everyone->set_all_tenant_access(true);
  everyone->set_vlan_name("everyone");
  // Done last so that it sees the elements added above. A record with a required field missing
  // would not parse, and the routine would then return empty data.
  proto_testing::FillRequired(&config);
  return config;
}

TEST(KeyDataObfuscatorTest, ClusterConfigKeepsTheTenantsShare) {
  const ClusterConfigProto full = FullClusterConfig();
  std::string data = full.SerializeAsString();
  // No flag is touched, so this runs with the defaults: no expression, clipping on, strict mode.
  KeyDataObfuscator::MaybeClipKeyData("cluster_config", &data, "t1/");
  ClusterConfigProto got;
  ASSERT_TRUE(got.ParseFromString(data));

  EXPECT_EQ(got.cluster_name(), "c1");
  EXPECT_EQ(got.cluster_id(), 11);
  EXPECT_TRUE(got.multi_tenancy_enabled());
  // The fixture never sets this field. It is present because the routine copies it with a setter,
  // and the same holds for disable_smb_auth and the LDAP enabled field below.
  EXPECT_TRUE(got.has_winbind_krb5_locator_plugin_enabled());
  EXPECT_FALSE(got.has_tier_shuffle_threshold_pct());  // Strict: unnamed fields dropped.
  ASSERT_EQ(got.remote_cluster_vec_size(), 1);
  EXPECT_EQ(got.remote_cluster_vec(0).tenant_id(), "t1/");
  ASSERT_EQ(got.zone_vec_size(), 1);
  ASSERT_EQ(got.swift_config_vec_size(), 1);
  ASSERT_EQ(got.idp_configuration().idp_service_vec_size(), 1);
  EXPECT_EQ(got.idp_configuration().idp_service_vec(0).tenant_id(), "t1/");
  // Of the two pools, one lists both tenants and the other only t2/, so one is left.
  ASSERT_EQ(got.view_pool_vec_size(), 1);
  EXPECT_EQ(got.vault_vec_size(), 0);
  EXPECT_TRUE(got.active_directory_config().enabled());
  EXPECT_TRUE(got.active_directory_config().has_disable_smb_auth());
  EXPECT_EQ(got.active_directory_config().provider_vec_size(), 1);
  EXPECT_TRUE(got.ldap_config().has_enabled());
  EXPECT_EQ(got.ldap_config().provider_vec_size(), 0);
  // The NIS map held two entries, one for each tenant. Checking the size and the key shows that
  // the right one stayed.
  ASSERT_EQ(got.nis_config().nis_domain_provider_map_size(), 1);
  EXPECT_EQ(got.nis_config().nis_domain_provider_map().count("mine"), 1u);
  // The sub-record stays although its only entry belonged to t2/, because the routine moves the
  // whole sub-record after emptying the map.
  EXPECT_TRUE(got.has_kerberos_config());
  EXPECT_EQ(got.kerberos_config().kerberos_provider_map_size(), 0);
  std::vector<std::string> vlans;
  for (const auto& vlan : got.cluster_network_vec()) vlans.push_back(vlan.vlan_name());
  // Compares order as well as content: the network of t2/ is gone and the other three keep their
  // relative order.
  EXPECT_EQ(vlans, (std::vector<std::string>{"own", "sharing", "everyone"}));
  // Index 1 is the network named sharing, which had a zone for each tenant. It passes the network
  // filter, yet its zones are cut separately.
  ASSERT_EQ(got.cluster_network_vec(1).zone_vec_size(), 1);
  EXPECT_EQ(got.cluster_network_vec(1).zone_vec(0).tenant_id(), "t1/");
}

TEST(KeyDataObfuscatorTest, ClusterConfigWithoutSubRecordsGetsThemEmpty) {
  // Sets just the two ids, so each sub-record or name found after clipping was created by the
  // routine.
  ClusterConfigProto bare;
  bare.set_cluster_id(1);
  bare.set_cluster_incarnation_id(2);
  std::string data = bare.SerializeAsString();
  KeyDataObfuscator::MaybeClipKeyData("cluster_config", &data, "t1/");
  ClusterConfigProto got;
  ASSERT_TRUE(got.ParseFromString(data));
  EXPECT_TRUE(got.has_idp_configuration());
  EXPECT_TRUE(got.has_nis_config());
  EXPECT_TRUE(got.has_kerberos_config());
  EXPECT_TRUE(got.active_directory_config().has_enabled());
  // Present but false: the setter copied the default value of a sub-record that the source did not
  // have.
  EXPECT_FALSE(got.active_directory_config().enabled());
  EXPECT_TRUE(got.active_directory_config().has_disable_smb_auth());
  EXPECT_TRUE(got.ldap_config().has_enabled());
  EXPECT_TRUE(got.has_cluster_name());
  EXPECT_TRUE(got.has_local_auth_domain_name());
}

TEST(KeyDataObfuscatorTest, PermissiveKeepsUnnamedFieldsButNoClusterSecrets) {
  // Puts the flags back when the test ends, even if an ASSERT leaves it early.
  gflags::FlagSaver saver;
  FLAGS_is_key_data_obfuscation_permissive = true;
  ClusterConfigProto full = FullClusterConfig();
  auto* support = full.mutable_support_server();
  support->set_reverse_tunnel_key("cluster-secret");
  std::string data = full.SerializeAsString();
  // Guards the final check. Data that does not parse is emptied by the routine, and an empty
  // string would not contain the secret either.
  ClusterConfigProto check;
  ASSERT_TRUE(check.ParseFromString(data)) << "fixture must be a whole record";
  LogCapture logs;
  KeyDataObfuscator::MaybeClipKeyData("cluster_config", &data, "t1/");
  EXPECT_EQ(logs.Count("Using permissive key data obfuscation."), 1);
  ClusterConfigProto got;
  ASSERT_TRUE(got.ParseFromString(data));
  // Shows that the copy was the starting point, since no routine carries this field over.
  EXPECT_EQ(got.tier_shuffle_threshold_pct(), 33);
  // The list must still be replaced in this mode. Appending the tenant's share to the copied list
  // would give three elements.
  EXPECT_EQ(got.remote_cluster_vec_size(), 1);
  // Searches the raw bytes and not one field, as protobuf stores strings unaltered. The secret
  // would be found wherever it had ended up in the record.
  EXPECT_EQ(data.find("cluster-secret"), std::string::npos);
}

// The id is part of each secret, so a test can tell whose secret it has found.
ivra::Tenant MakeTenant(const std::string& id) {
  ivra::Tenant tenant;
  tenant.set_tenant_id(id);
  tenant.set_name("name of " + id);
  tenant.set_created_time_msecs(1);
  tenant.set_reverse_tunnel_private_key("PRIVATE-" + id);
  tenant.set_strelon_cert_priv_key_encrypted("CERTKEY-" + id);
  return tenant;
}

std::string TenantsFixture() {
  Tenants tenants;
  // These two belong to the record as a whole and not to a tenant, so they show which mode was
  // used.
  tenants.set_version(7);
  tenants.set_next_available_id(9);
  *tenants.add_tenant_vec() = MakeTenant("t2/");
  *tenants.add_tenant_vec() = MakeTenant("t1/");
  *tenants.add_tenant_vec() = MakeTenant("T1/");
  return tenants.SerializeAsString();
}

TEST(KeyDataObfuscatorTest, TenantsRecordStrictAndPermissive) {
  // Both modes must agree on the tenant list and differ only in the record-wide fields.
  for (bool permissive : {false, true}) {
    SCOPED_TRACE(permissive);
    // Inside the loop, so each round starts from the original flags.
    gflags::FlagSaver saver;
    FLAGS_is_key_data_obfuscation_permissive = permissive;
    std::string data = TenantsFixture();
    KeyDataObfuscator::MaybeClipKeyData("ivra_tenants", &data, "t1/");
    Tenants got;
    ASSERT_TRUE(got.ParseFromString(data));
    ASSERT_EQ(got.tenant_vec_size(), 1);
    EXPECT_EQ(got.tenant_vec(0).tenant_id(), "t1/");
    // The tenant's own entry is whole.
    EXPECT_EQ(got.tenant_vec(0).reverse_tunnel_private_key(), "PRIVATE-t1/");
    // The flag itself is the expected value: the field is absent in strict mode and present in
    // permissive mode.
    EXPECT_EQ(got.has_version(), permissive);
    EXPECT_EQ(got.has_next_available_id(), permissive);
    if (permissive) EXPECT_EQ(got.next_available_id(), 9);
  }
}

UsersProto UsersFixture() {
  UsersProto users;
  users.set_version(3);
  users.set_last_rid(40);
  // A table without an owner field in use here. The users routine does not name it, so strict mode
  // must drop it.
  users.add_session_table()->set_username("u1");
  for (const char* tenant : {"t1/", "t2/", "T1/"}) {
    auto* user = users.add_user_vec();
    user->set_username(std::string("user of ") + tenant);
    user->set_domain("LOCAL");
    user->set_created_time_msecs(1);
    user->set_tenant_id(tenant);
    // Each kind of secret has its own prefix, so a test can search for the prefix and catch the
    // secret of any of the three tenants.
    user->set_password(std::string("PASSWORD-") + tenant);
    auto* key = user->add_user_api_keys();
    key->set_id("k");
    key->set_name("n");
    key->set_hashed_key(std::string("HASHED-") + tenant);
    auto* totp = user->mutable_mfa_info()->add_totp_keys();
    totp->set_secret_key(std::string("TOTP-") + tenant);
    totp->set_uri(std::string("otpauth-URI-") + tenant);
    user->mutable_s3_portal_account_info()->set_secret_access_key(std::string("S3-") + tenant);
    // Fills both role lists in the same way, so that a cut applied to only one of them shows up as
    // a wrong count.
    for (auto* roles : {users.mutable_custom_role_vec(), users.mutable_seeded_role_vec()}) {
      auto* role = roles->Add();
      role->set_name(std::string("role of ") + tenant);
      role->set_created_time_msecs(1);
      role->set_tenant_id(tenant);
    }
  }
  // Three groups for the two ways to qualify: owned by t1/, owned by t2/ but shared with t1/, and
  // owned by t2/ alone. The first two are kept for t1/.
  auto* own_group = users.add_group_vec();
  own_group->set_name("own");
  own_group->set_domain("LOCAL");
  own_group->set_tenant_id("t1/");
  auto* shared_group = users.add_group_vec();
  shared_group->set_name("shared");
  shared_group->set_domain("LOCAL");
  shared_group->set_tenant_id("t2/");
  shared_group->add_tenant_id_vec("t1/");
  auto* other_group = users.add_group_vec();
  other_group->set_name("other");
  other_group->set_domain("LOCAL");
  other_group->set_tenant_id("t2/");
  return users;
}

TEST(KeyDataObfuscatorTest, UsersRecordKeepsOwnUsersRolesAndSharedGroups) {
  std::string data = UsersFixture().SerializeAsString();
  KeyDataObfuscator::MaybeClipKeyData("ivra_users", &data, "t1/");
  UsersProto got;
  ASSERT_TRUE(got.ParseFromString(data));
  ASSERT_EQ(got.user_vec_size(), 1);  // "T1/" differs by case only.
  EXPECT_EQ(got.user_vec(0).tenant_id(), "t1/");
  ASSERT_EQ(got.custom_role_vec_size(), 1);
  ASSERT_EQ(got.seeded_role_vec_size(), 1);
  EXPECT_EQ(got.seeded_role_vec(0).tenant_id(), "t1/");
  // The second group is kept through its tenant list alone, since its owner is t2/.
  ASSERT_EQ(got.group_vec_size(), 2);
  EXPECT_EQ(got.group_vec(0).name(), "own");
  EXPECT_EQ(got.group_vec(1).name(), "shared");
  // Strict mode starts from an empty record, so fields that the routine does not name are missing,
  // not merely zero.
  EXPECT_FALSE(got.has_version());
  EXPECT_FALSE(got.has_last_rid());
  EXPECT_EQ(got.session_table_size(), 0);
}

TEST(KeyDataObfuscatorTest, VerboseDumpsMaskSecrets) {
  gflags::FlagSaver saver;
  // The dumps are written with VLOG(9), so a lower level would log nothing and the search for
  // secrets would prove nothing.
  SetVerboseLogLevelForTesting(9);
  ClusterConfigProto config = FullClusterConfig();
  config.mutable_support_server()->set_reverse_tunnel_key("CLUSTER-KEY");
  // The secrets are prefixes used by the fixtures. The entry of t1/ stays whole in the clipped
  // data, so the second dump has to mask its secrets as well.
  const struct {
    const char* key;
    std::string data;
    std::vector<const char*> secrets;
  } kCases[] = {
      {"ivra_users",
       UsersFixture().SerializeAsString(),
       {"PASSWORD-", "HASHED-", "TOTP-", "otpauth-URI-", "S3-"}},
      {"ivra_tenants", TenantsFixture(), {"PRIVATE-", "CERTKEY-"}},
      {"cluster_config", config.SerializeAsString(), {"CLUSTER-KEY"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    LogCapture logs;
    // A copy, because clipping rewrites the string in place and the cases are const.
    std::string data = c.data;
    KeyDataObfuscator::MaybeClipKeyData(c.key, &data, "t1/");
    // Each dump must appear exactly once. This proves that there was text in which a secret could
    // have shown up.
    EXPECT_EQ(logs.Count(std::string("Full ") + c.key + ": "), 1);
    EXPECT_EQ(logs.Count(std::string("Clipped ") + c.key + ": "), 1);
    for (const char* secret : c.secrets) {
      EXPECT_EQ(logs.text().find(secret), std::string::npos) << secret << "\n" << logs.text();
    }
  }
}

TEST(KeyDataObfuscatorTest, SettingsTable) {
  const std::string config = FullClusterConfig().SerializeAsString();
  // The expected bytes come from calling the routine directly, so the table below tests the checks
  // around it and not the cut itself. One NIS entry and no Kerberos entry remain, so map order
  // cannot make the bytes differ.
  std::string reduced = config;
  KeyDataObfuscator::ClipClusterConfigKeyData(&reduced, "t1/");
  // If clipping changed nothing, the cases that expect clipped data and those that expect
  // untouched data could not be told apart.
  ASSERT_NE(reduced, config);
  // The rows follow the order of the checks: tenant, expression, switch, table. A lone opening
  // parenthesis does not compile as an extended expression and so hides the data. The numbers at
  // the end of the parse messages are the sizes before clearing. Strings with a zero byte are
  // built with an explicit length of 2, as a C string would end at that byte.
  const struct {
    const char* name;
    std::string regex;
    bool enabled;
    std::string tenant;
    std::string key;
    std::string data;
    std::string want;
    const char* want_log;  // Null: none looked for.
  } kCases[] = {
      {"no tenant", "", true, "", "cluster_config", config, config, nullptr},
      {"no tenant, regex set", "^nomatch$", true, "", "cluster_config", config, config, nullptr},
      {"no tenant, switch off", "", false, "", "ivra_users", "raw", "raw", nullptr},
      {"table key clipped", "", true, "t1/", "cluster_config", config, reduced,
       "MaybeClipKeyData called for key: cluster_config"},
      {"key out of table", "", true, "t1/", "other_key", "raw", "raw",
       "MaybeClipKeyData called for key: other_key"},
      {"regex misses", "^foo", true, "t1/", "cluster_config", config, "",
       "Clearing key data as key doesn't match the supplied regex filter "
       "(--tolvane_key_whitelist_for_tenants_iregex): cluster_config, ^foo"},
      {"anchored regex hides another key", "^cluster_config$", true, "t1/", "ivra_users", "raw",
       "", nullptr},
      {"anchored regex hides even when switched off", "^cluster_config$", false, "t1/",
       "ivra_users", "raw", "", nullptr},
      {"regex case-insensitive, inside the name", "CLUSTER", true, "t1/", "cluster_config",
       config, reduced, nullptr},
      {"regex hit, key out of table", "other", true, "t1/", "my_other_key", "raw", "raw",
       nullptr},
      {"switch off", "", false, "t1/", "cluster_config", config, config,
       "Key data obfuscation disabled."},
      {"bad regex hides", "(", true, "t1/", "other_key", "raw", "", nullptr},
      {"cluster config that does not parse", "", true, "t1/", "cluster_config", "\xff", "",
       "Failed to parse cluster_config (configs::ClusterConfigProto) from data: 1"},
      {"tenants that do not parse", "", true, "t1/", "ivra_tenants", std::string("\x12\x00", 2), "",
       "Failed to parse ivra_tenants (ivra::Tenants) from data: 2"},
      {"users that do not parse", "", true, "t1/", "ivra_users", std::string("\x0a\x00", 2), "",
       "Failed to parse ivra_users (ivra::UsersProto) from data: 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Restores both flags after each row, so no row depends on the one before.
    gflags::FlagSaver saver;
    FLAGS_tolvane_key_whitelist_for_tenants_iregex = c.regex;
    FLAGS_enable_key_data_obfuscation = c.enabled;
    LogCapture logs;
    std::string data = c.data;
    KeyDataObfuscator::MaybeClipKeyData(c.key, &data, c.tenant);
    EXPECT_EQ(data, c.want);
    // Looks for the text anywhere in the log, so further messages from the same call do not
    // matter.
    if (c.want_log) {
      EXPECT_NE(logs.text().find(c.want_log), std::string::npos) << logs.text();
    }
  }
}

// Every notification kind that carries data is judged by its key, lock or
// namespace name; grants carry none, and sessions without a tenant get
// everything.
TEST(KeyDataObfuscatorTest, Notifications) {
  const std::string users = UsersFixture().SerializeAsString();
  // Without data the field stays unset, which is not the same as set to an empty string. The lock
  // and namespace builders below keep to the same rule.
  auto key = [&](const std::string& name, bool with_data) {
    stub::ClientNotification n;
    n.mutable_key_watch_notification()->set_key(name);
    if (with_data) n.mutable_key_watch_notification()->set_value(users);
    return n;
  };
  auto lock = [&](const std::string& name, bool with_data) {
    stub::ClientNotification n;
    n.mutable_lock_watch_notifications()->set_lock_name(name);
    if (with_data) n.mutable_lock_watch_notifications()->set_data(users);
    return n;
  };
  auto ns = [&](const std::string& name, bool with_data) {
    stub::ClientNotification n;
    n.mutable_ns_watch_notifications()->set_ns(name);
    if (with_data) n.mutable_ns_watch_notifications()->set_data(users);
    return n;
  };
  // Returns nothing for an unset field and an empty string for cleared data, so the two outcomes
  // stay distinct. A message with neither a key nor a lock part is taken to be a namespace one,
  // which fits the three builders.
  auto data_of = [](const stub::ClientNotification& n) -> std::optional<std::string> {
    if (n.has_key_watch_notification()) {
      if (!n.key_watch_notification().has_value()) return std::nullopt;
      return n.key_watch_notification().value();
    }
    if (n.has_lock_watch_notifications()) {
      if (!n.lock_watch_notifications().has_data()) return std::nullopt;
      return n.lock_watch_notifications().data();
    }
    if (!n.ns_watch_notifications().has_data()) return std::nullopt;
    return n.ns_watch_notifications().data();
  };
  enum Want { kUnchanged, kClipped, kEmpty, kNoData };
  // `name` is used as the key, the lock name or the namespace name, depending on the builder, so
  // one row covers all three kinds.
  struct Case {
    const char* name;
    const char* tenant;
    const char* whitelist;
    bool with_data;
    Want want;
  };
  const Case cases[] = {
      {"ivra_users", "t1/", "", true, kClipped},
      {"ivra_users", "", "", true, kUnchanged},
      {"ivra_users", "t1/", "", false, kNoData},
      {"ivra_users", "t1/", "^ivra_", true, kClipped},
      {"other", "t1/", "", true, kUnchanged},
      {"other", "t1/", "^ivra_", true, kEmpty},
      {"other", "", "^ivra_", true, kUnchanged},
  };
  using Make = std::function<stub::ClientNotification(const std::string&, bool)>;
  // Three kinds by seven rows make 21 runs. The first pair spells out its type, and the braced
  // pairs after it are converted to that type.
  for (const auto& [kind, make] : {std::pair<const char*, Make>{"key", key}, {"lock", lock},
                                   {"ns", ns}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind) + " " + c.name + " tenant " + c.tenant + " whitelist " +
                   c.whitelist + (c.with_data ? "" : " no data"));
      gflags::FlagSaver saver;
      FLAGS_tolvane_key_whitelist_for_tenants_iregex = c.whitelist;
      stub::ClientNotification n = make(c.name, c.with_data);
      KeyDataObfuscator::MaybeClipKeyData(&n, c.tenant);
      const std::optional<std::string> got = data_of(n);
      switch (c.want) {
        // Fails if the code calls a mutable_ accessor without checking first, since that would
        // make the field present.
        case kNoData:
          EXPECT_FALSE(got);
          break;
        case kUnchanged:
          EXPECT_EQ(got, users);
          break;
        case kEmpty:
          EXPECT_EQ(got, "");
          break;
        // The fixture has three users, of which one belongs to t1/. The braces give `clipped` its
        // own scope, as a later case label could not jump past its initialisation.
        case kClipped: {
          ASSERT_TRUE(got);
          UsersProto clipped;
          ASSERT_TRUE(clipped.ParseFromString(*got));
          ASSERT_EQ(clipped.user_vec_size(), 1);
          EXPECT_EQ(clipped.user_vec(0).tenant_id(), "t1/");
          break;
        }
      }
    }
  }
  // The lock name is a key of the table on purpose: a grant has to pass because of its kind and
  // not because its name is unknown.
  stub::ClientNotification grant;
  grant.mutable_lock_acquired_notifications()->set_lock_name("ivra_users");
  // The partial form does not insist on required fields, so a grant with nothing but a name can be
  // compared byte for byte.
  const std::string before = grant.SerializePartialAsString();
  KeyDataObfuscator::MaybeClipKeyData(&grant, "t1/");
  EXPECT_EQ(grant.SerializePartialAsString(), before);
}

TEST(KeyDataObfuscatorTest, NullDataAndListsAreLeftAlone) {
  LogCapture logs;
  // Stops at the null check in MaybeClipKeyData. The direct call below it reaches the one in
  // ClipRecord, and both log the same text, which is why two are expected.
  KeyDataObfuscator::MaybeClipKeyData("cluster_config", nullptr, "t1/");
  KeyDataObfuscator::ClipClusterConfigKeyData(nullptr, "t1/");
  // The template arguments are given by hand here and below, because they cannot be deduced from
  // nullptr.
  KeyDataObfuscator::ClipRepeatedPtrFieldForTenant<UsersProto::Role>(nullptr, "t1/");
  KeyDataObfuscator::ClipMapForTenant<std::string, ClusterConfigProto::NisConfig::NisProvider>(
      nullptr, "t1/");
  EXPECT_EQ(logs.Count("Nothing to clip: no data"), 2);
  EXPECT_EQ(logs.Count("Nothing to clip: empty repeated_ptr_field"), 1);
  EXPECT_EQ(logs.Count("Nothing to clip: empty map"), 1);
}

}  // namespace
}  // namespace velantra::tolvane::server
