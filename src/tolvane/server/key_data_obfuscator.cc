/*
 * Cuts data bound for a session down to the share of one tenant, in place. MaybeClipKeyData is the
 * entry point: it checks the tenant id, then the whitelist expression, then the on/off switch, and
 * only then looks the key up in the table of routines. The notification overload feeds each
 * payload it finds through the same path. A routine parses the data as its key's record, and
 * ClipRecord builds a second record from the tenant's entries and writes that back. The three
 * flags are read on each call, so they steer the outcome without any state kept between calls.
 */
#include "tolvane/server/key_data_obfuscator.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <regex.h>

#include "configs/cluster_config.pb.h"
#include "configs/node_config.pb.h"
#include "configs/redact.h"
#include "ivra/base/tenants.pb.h"
#include "ivra/base/users.pb.h"
#include "tolvane/server/stub/tolvane.pb.h"

// Switches off the table routines only. The whitelist expression is checked before this flag, so
// it still clears data when this is false.
DEFINE_bool(enable_key_data_obfuscation, true,
            "To limit the key data sent to a tolvane client in a tenant Environment");
// Decides what a clipped record starts from: an empty record when false, or a copy of the source
// after ClearSecrets when true. It matters for fields that no routine names: false drops them,
// true lets them through.
DEFINE_bool(is_key_data_obfuscation_permissive, false, "Be more lenient while clipping key data.");
DEFINE_string(tolvane_key_whitelist_for_tenants_iregex, "",
              "If non-empty, the tolvane key data being sent over to any tolvane_client "
              "belonging to a tenant (say running on a Xqz) will be cleared if the key doesn't "
              "match this regex (case-insensitive, posix-extended). That is, we'll send out an "
              "empty string for data as if the key exits but holds no data (if a proto object "
              "is parsed using this cleared out key_data, it'll be as if the proto object was "
              "default init.");

namespace velantra::tolvane::server {

namespace {

using configs::ClusterConfigProto;

// Only the schema defaults are read from it.
const configs::NodeConfigProto kDefaultNodeConfigProto;

// Whether `expression` is found anywhere in `key`. An expression that does
// not compile matches nothing, so the data stays hidden.
bool KeyMatches(const std::string& key, const std::string& expression) {
  // REG_NOSUB fits because only found or not found is wanted, not positions. The search is not
  // anchored, so CLUSTER matches cluster_config, while ^foo does not.
  regex_t re;
  const int rc = regcomp(&re, expression.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB);
  if (rc != 0) {
    char text[256];
    regerror(rc, &re, text, sizeof(text));
    LOG(ERROR) << "Invalid --tolvane_key_whitelist_for_tenants_iregex " << expression << ": "
               << text;
    // There is no regfree on this path, since a failed regcomp leaves nothing compiled to release.
    return false;
  }
  const bool found = regexec(&re, key.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

// Log texts that differ from one record type to the next. The two prefixes precede a dump, and
// parse_failure is followed by the size of the rejected data, so it ends in a colon and a space.
struct RecordTexts {
  const char* full_prefix;
  const char* clipped_prefix;
  const char* parse_failure;
  const char* serialize_failure;
};

// The frame the three routines share: parse S, start R empty (or from S in
// permissive mode), let `clip` move the tenant's share from S into R, and
// write R back. Dumps never show secrets.
template <typename Record, typename Clip>
void ClipRecord(const RecordTexts& texts, std::string* data, Clip clip) {
  // MaybeClipKeyData has its own null check, but the table routines are public and can be called
  // directly, so the check is needed here too.
  if (!data) {
    LOG(WARNING) << "Nothing to clip: no data";
    return;
  }
  Record source;
  // Parsing fails on malformed bytes and also when a required field is missing. The size is logged
  // before the clear, which would otherwise make it 0, and the client then gets empty data instead
  // of the full record.
  if (!source.ParseFromString(*data)) {
    LOG(ERROR) << texts.parse_failure << data->size();
    data->clear();
    return;
  }
  VLOG(9) << texts.full_prefix << configs::RedactedShortDebugString(source);
  Record result;
  if (FLAGS_is_key_data_obfuscation_permissive) {
    LOG(WARNING) << "Using permissive key data obfuscation.";
    result = source;
    // Cluster-wide credentials stay out of a tenant's copy; the tenant's own
    // entries come back whole from `clip`.
    configs::ClearSecrets(&result);
  }
  // The callback may take `source` apart, because nothing reads it afterwards. In permissive mode
  // `result` already holds entries of other tenants here, so the callback has to replace each
  // tenant-bound list and not append to it.
  clip(&source, &result);
  VLOG(9) << texts.clipped_prefix << configs::RedactedShortDebugString(result);
  if (!result.SerializeToString(data)) {
    LOG(ERROR) << texts.serialize_failure;
    data->clear();
  }
}

// Cuts `from` to the elements owned by the tenant and puts them in `to`.
template <typename T>
void MoveOwned(google::protobuf::RepeatedPtrField<T>* from,
               google::protobuf::RepeatedPtrField<T>* to, const std::string& tenant_id) {
  // Swap replaces what `to` held. In permissive mode that is the copied list with the entries of
  // all tenants, which ends up in `from` and goes away with the source record.
  KeyDataObfuscator::ClipRepeatedPtrFieldForTenant(from, tenant_id);
  to->Swap(from);
}

// Cuts `from` to the elements shared with the tenant and puts them in `to`.
template <typename T>
void MoveShared(google::protobuf::RepeatedPtrField<T>* from,
                google::protobuf::RepeatedPtrField<T>* to, const std::string& tenant_id) {
  // For element types that carry a list of tenants in place of a single owner. An element with an
  // empty list is dropped, as SharedWith then finds no match.
  KeyDataObfuscator::KeepIf(
      from, [&](const T& element) { return KeyDataObfuscator::SharedWith(element, tenant_id); });
  to->Swap(from);
}

}  // namespace

// Must stay below kDefaultNodeConfigProto: objects at namespace scope in one source file are
// initialised in order of definition, and the key names are read from that object here.
const std::unordered_map<std::string, KeyDataObfuscator::ClipRoutine>
    KeyDataObfuscator::kAllSupportedTolvaneKeysVtable = {
        {kDefaultNodeConfigProto.cluster_config_key(),
         &KeyDataObfuscator::ClipClusterConfigKeyData},
        {kDefaultNodeConfigProto.ivra_tenants_key(), &KeyDataObfuscator::ClipIvraTenantsKeyData},
        {kDefaultNodeConfigProto.ivra_users_key(), &KeyDataObfuscator::ClipIvraUsersKeyData},
};

void KeyDataObfuscator::MaybeClipKeyData(const std::string& key, std::string* data,
                                         const std::string& tenant_id) {
  // Comes before the whitelist check, so a session without a tenant gets its data whole even for a
  // key that the expression would reject.
  if (tenant_id.empty()) {
    VLOG(1) << "Nothing to clip: tenant_id empty";
    return;
  }
  if (!data) {
    LOG(WARNING) << "Nothing to clip: no data";
    return;
  }
  const std::string& expression = FLAGS_tolvane_key_whitelist_for_tenants_iregex;
  // Runs before the switch below, so the filter holds even with clipping disabled. With
  // ^cluster_config$ set, ivra_users data is emptied whatever the switch says.
  if (!expression.empty() && !KeyMatches(key, expression)) {
    LOG(WARNING) << "Clearing key data as key doesn't match the supplied regex filter "
                    "(--tolvane_key_whitelist_for_tenants_iregex): "
                 << key << ", " << expression;
    data->clear();
    return;
  }
  if (!FLAGS_enable_key_data_obfuscation) {
    LOG(WARNING) << "Key data obfuscation disabled.";
    return;
  }
  LOG(INFO) << "MaybeClipKeyData" << " called for key: " << key;
  // The lookup is exact and case-sensitive, unlike the expression above. A key that is not in the
  // table keeps its data as it is.
  auto it = kAllSupportedTolvaneKeysVtable.find(key);
  if (it != kAllSupportedTolvaneKeysVtable.end()) it->second(data, tenant_id);
}

void KeyDataObfuscator::MaybeClipKeyData(stub::ClientNotification* notification,
                                         const std::string& tenant_id) {
  if (tenant_id.empty()) return;
  // Lock holders and liveness registrations carry data of other sessions
  // too: it is judged by the lock or namespace name like a key's data by
  // the key's.
  if (notification->has_key_watch_notification()) {
    auto* watch = notification->mutable_key_watch_notification();
    // Calling mutable_value on an unset field would mark it present and turn "no value" into an
    // empty value. Passing null keeps it unset, and the callee returns early.
    MaybeClipKeyData(watch->key(), watch->has_value() ? watch->mutable_value() : nullptr,
                     tenant_id);
  }
  if (notification->has_lock_watch_notifications()) {
    auto* watch = notification->mutable_lock_watch_notifications();
    if (watch->has_data()) MaybeClipKeyData(watch->lock_name(), watch->mutable_data(), tenant_id);
  }
  if (notification->has_ns_watch_notifications()) {
    auto* watch = notification->mutable_ns_watch_notifications();
    if (watch->has_data()) MaybeClipKeyData(watch->ns(), watch->mutable_data(), tenant_id);
  }
}

void KeyDataObfuscator::ClipIvraTenantsKeyData(std::string* data, const std::string& tenant_id) {
  static constexpr RecordTexts kTexts = {
      "Full ivra_tenants: ", "Clipped ivra_tenants: ",
      "Failed to parse ivra_tenants (ivra::Tenants) from data: ",
      "Failed to serialize ivra_tenants message"};
  // Only tenant_vec is carried over by name. Record-wide fields such as version are therefore
  // absent in strict mode and come from the copy in permissive mode.
  ClipRecord<ivra::Tenants>(kTexts, data, [&](ivra::Tenants* s, ivra::Tenants* r) {
    MoveOwned(s->mutable_tenant_vec(), r->mutable_tenant_vec(), tenant_id);
  });
}

void KeyDataObfuscator::ClipIvraUsersKeyData(std::string* data, const std::string& tenant_id) {
  static constexpr RecordTexts kTexts = {
      "Full ivra_users: ", "Clipped ivra_users: ",
      "Failed to parse ivra_users (ivra::UsersProto) from data: ",
      "Failed to serialize ivra_users message"};
  ClipRecord<ivra::UsersProto>(kTexts, data, [&](ivra::UsersProto* s, ivra::UsersProto* r) {
    MoveOwned(s->mutable_user_vec(), r->mutable_user_vec(), tenant_id);
    MoveOwned(s->mutable_custom_role_vec(), r->mutable_custom_role_vec(), tenant_id);
    MoveOwned(s->mutable_seeded_role_vec(), r->mutable_seeded_role_vec(), tenant_id);
    // A group can be owned and shared at once, so either link is enough. A group owned by t2/ that
    // lists t1/ stays in the view of t1/.
    KeepIf(s->mutable_group_vec(), [&](const ivra::UsersProto::Group& group) {
      return (group.has_tenant_id() && group.tenant_id() == tenant_id) ||
             SharedWith(group, tenant_id);
    });
    r->mutable_group_vec()->Swap(s->mutable_group_vec());
  });
}

void KeyDataObfuscator::ClipClusterConfigKeyData(std::string* data,
                                                 const std::string& tenant_id) {
  static constexpr RecordTexts kTexts = {
      "Full cluster_config: ", "Clipped cluster_config: ",
      "Failed to parse cluster_config (configs::ClusterConfigProto) from data: ",
      "Failed to serialize cluster_config message"};
  ClipRecord<ClusterConfigProto>(kTexts, data, [&](ClusterConfigProto* s,
                                                    ClusterConfigProto* r) {
    MoveOwned(s->mutable_remote_cluster_vec(), r->mutable_remote_cluster_vec(), tenant_id);
    MoveOwned(s->mutable_zone_vec(), r->mutable_zone_vec(), tenant_id);
    MoveOwned(s->mutable_swift_config_vec(), r->mutable_swift_config_vec(), tenant_id);
    MoveShared(s->mutable_view_pool_vec(), r->mutable_view_pool_vec(), tenant_id);
    MoveShared(s->mutable_vault_vec(), r->mutable_vault_vec(), tenant_id);

    // The mutable_ accessors create a missing sub-record, so the client finds idp_configuration
    // present even when the source had none.
    MoveOwned(s->mutable_idp_configuration()->mutable_idp_service_vec(),
              r->mutable_idp_configuration()->mutable_idp_service_vec(), tenant_id);

    // The two switches are copied one by one and the provider list is filtered, so in strict mode
    // no other field of this sub-record gets across.
    auto* ad = r->mutable_active_directory_config();
    ad->set_enabled(s->active_directory_config().enabled());
    ad->set_disable_smb_auth(s->active_directory_config().disable_smb_auth());
    MoveShared(s->mutable_active_directory_config()->mutable_provider_vec(),
               ad->mutable_provider_vec(), tenant_id);

    auto* ldap = r->mutable_ldap_config();
    ldap->set_enabled(s->ldap_config().enabled());
    MoveShared(s->mutable_ldap_config()->mutable_provider_vec(), ldap->mutable_provider_vec(),
               tenant_id);

    // The map has to be cut before the Swap, because the Swap hands over the whole sub-record with
    // whatever the map then holds.
    ClipMapForTenant(s->mutable_nis_config()->mutable_nis_domain_provider_map(), tenant_id);
    r->mutable_nis_config()->Swap(s->mutable_nis_config());
    ClipMapForTenant(s->mutable_kerberos_config()->mutable_kerberos_provider_map(), tenant_id);
    r->mutable_kerberos_config()->Swap(s->mutable_kerberos_config());

    // A network is kept if the tenant owns it or if either sharing setting is on, so networks with
    // no owner or another owner can pass.
    KeepIf(s->mutable_cluster_network_vec(), [&](const ClusterConfigProto::Vlan& vlan) {
      return (vlan.has_tenant_id() && vlan.tenant_id() == tenant_id) ||
             vlan.all_tenant_access() || vlan.tenant_sharing_mode();
    });
    // A network that passes by sharing may still list zones of other tenants, so its zones are cut
    // by owner as well.
    for (auto& vlan : *s->mutable_cluster_network_vec()) {
      ClipRepeatedPtrFieldForTenant(vlan.mutable_zone_vec(), tenant_id);
    }
    r->mutable_cluster_network_vec()->Swap(s->mutable_cluster_network_vec());

    // Setting these explicitly marks them present even where the source left them unset, so a
    // client sees the default value as a set field.
    r->set_cluster_name(s->cluster_name());
    r->set_cluster_id(s->cluster_id());
    r->set_cluster_incarnation_id(s->cluster_incarnation_id());
    r->set_multi_tenancy_enabled(s->multi_tenancy_enabled());
    r->set_winbind_krb5_locator_plugin_enabled(s->winbind_krb5_locator_plugin_enabled());
    r->set_local_auth_domain_name(s->local_auth_domain_name());
  });
}

}  // namespace velantra::tolvane::server
