// Redaction of key data sent to tenant sessions: the settings, the table of
// keys whose data has a known structure, and the step that applies them.
#pragma once

#include <gflags/gflags_declare.h>

#include <functional>
#include <string>
#include <unordered_map>

DECLARE_bool(enable_key_data_obfuscation);
DECLARE_bool(is_key_data_obfuscation_permissive);
DECLARE_string(tolvane_key_whitelist_for_tenants_iregex);

namespace velantra::tolvane::server {

class KeyDataObfuscator {
 public:
  using ClipRoutine = std::function<void(std::string* data, const std::string& tenant_id)>;

  // Key name (the schema defaults of the node configuration, never a
  // node's own values) to the routine that cuts its data down to a tenant's
  // view. Built once at start-up; read-only afterwards.
  static const std::unordered_map<std::string, ClipRoutine> kAllSupportedTolvaneKeysVtable;

  // Rewrites `data` in place for a session of `tenant_id`. Nothing happens
  // for an empty tenant id or null data. A key that the whitelist
  // expression (when set) does not match gets empty data; otherwise, while
  // obfuscation is on, a key of the table goes through its routine.
  static void MaybeClipKeyData(const std::string& key, std::string* data,
                               const std::string& tenant_id);

  // The routines of the table. What belongs to a tenant is decided by the
  // server's clipping code; until a routine knows a record, it keeps
  // nothing of it (the permissive setting keeps all).
  static void ClipClusterConfigKeyData(std::string* data, const std::string& tenant_id);
  static void ClipIvraTenantsKeyData(std::string* data, const std::string& tenant_id);
  static void ClipIvraUsersKeyData(std::string* data, const std::string& tenant_id);
};

}  // namespace velantra::tolvane::server
