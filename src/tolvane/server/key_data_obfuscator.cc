#include "tolvane/server/key_data_obfuscator.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <regex.h>

#include "configs/cluster_config.pb.h"
#include "configs/node_config.pb.h"

DEFINE_bool(enable_key_data_obfuscation, true,
            "Cut key data sent to tenant sessions down to the tenant's view.");
DEFINE_bool(is_key_data_obfuscation_permissive, false,
            "Key data redaction starts from the whole value instead of an "
            "empty one.");
DEFINE_string(tolvane_key_whitelist_for_tenants_iregex, "",
              "When set, a case-insensitive POSIX extended expression; tenant "
              "sessions get empty data for keys whose name it is not found in.");

namespace velantra::tolvane::server {

namespace {

// Only the schema defaults are read from it.
const configs::NodeConfigProto kDefaultNodeConfigProto;

// Whether `expression` is found anywhere in `key`. An expression that does
// not compile matches nothing, so the data stays hidden.
bool KeyMatches(const std::string& key, const std::string& expression) {
  regex_t re;
  const int rc = regcomp(&re, expression.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB);
  if (rc != 0) {
    char text[256];
    regerror(rc, &re, text, sizeof(text));
    LOG(ERROR) << "Invalid --tolvane_key_whitelist_for_tenants_iregex " << expression << ": "
               << text;
    return false;
  }
  const bool found = regexec(&re, key.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return found;
}

// The common frame of the routines: parse, start from a copy or from
// nothing, write back. Data that does not parse is not passed on.
// `seed` copies what every reduced record must carry to be valid.
template <typename Record, typename Seed>
void ClipRecord(const char* record_name, std::string* data, Seed seed) {
  if (!data) {
    LOG(WARNING) << "Nothing to clip: no data";
    return;
  }
  Record parsed;
  if (!parsed.ParseFromString(*data)) {
    LOG(ERROR) << "Failed to parse " << record_name << " key data";
    data->clear();
    return;
  }
  Record reduced;
  if (FLAGS_is_key_data_obfuscation_permissive) {
    LOG(WARNING) << "Using permissive key data obfuscation.";
    reduced = parsed;
  } else {
    seed(parsed, &reduced);
  }
  if (!reduced.SerializeToString(data)) {
    LOG(ERROR) << "Failed to serialize " << record_name << " key data";
    data->clear();
  }
}

// A record whose schema this process does not carry cannot be reduced, so
// a tenant sees none of it unless redaction is permissive.
void ClipOpaqueRecord(const char* record_name, std::string* data) {
  if (!data) {
    LOG(WARNING) << "Nothing to clip: no data";
    return;
  }
  if (FLAGS_is_key_data_obfuscation_permissive) {
    LOG(WARNING) << "Using permissive key data obfuscation.";
    return;
  }
  VLOG(1) << "No tenant view of " << record_name << " key data";
  data->clear();
}

}  // namespace

const std::unordered_map<std::string, KeyDataObfuscator::ClipRoutine>
    KeyDataObfuscator::kAllSupportedTolvaneKeysVtable = {
        {kDefaultNodeConfigProto.cluster_config_key(),
         &KeyDataObfuscator::ClipClusterConfigKeyData},
        {kDefaultNodeConfigProto.ivra_tenants_key(), &KeyDataObfuscator::ClipIvraTenantsKeyData},
        {kDefaultNodeConfigProto.ivra_users_key(), &KeyDataObfuscator::ClipIvraUsersKeyData},
};

void KeyDataObfuscator::MaybeClipKeyData(const std::string& key, std::string* data,
                                         const std::string& tenant_id) {
  if (tenant_id.empty()) {
    VLOG(1) << "Nothing to clip: tenant_id empty";
    return;
  }
  if (!data) {
    LOG(WARNING) << "Nothing to clip: no data";
    return;
  }
  const std::string& expression = FLAGS_tolvane_key_whitelist_for_tenants_iregex;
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
  auto it = kAllSupportedTolvaneKeysVtable.find(key);
  if (it != kAllSupportedTolvaneKeysVtable.end()) it->second(data, tenant_id);
}

void KeyDataObfuscator::ClipClusterConfigKeyData(std::string* data, const std::string&) {
  ClipRecord<configs::ClusterConfigProto>(
      "ClusterConfigProto", data,
      [](const configs::ClusterConfigProto& full, configs::ClusterConfigProto* reduced) {
        reduced->set_cluster_id(full.cluster_id());
        reduced->set_cluster_incarnation_id(full.cluster_incarnation_id());
      });
}

void KeyDataObfuscator::ClipIvraTenantsKeyData(std::string* data, const std::string&) {
  ClipOpaqueRecord("tenants", data);
}

void KeyDataObfuscator::ClipIvraUsersKeyData(std::string* data, const std::string&) {
  ClipOpaqueRecord("users", data);
}

}  // namespace velantra::tolvane::server
