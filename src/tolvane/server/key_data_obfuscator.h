// Redaction of key data sent to tenant sessions: the settings, the table of
// keys whose data has a known structure, and the routines that cut a record
// down to one tenant's share. Nothing is enciphered: data is removed.
#pragma once

#include <gflags/gflags_declare.h>
#include <glog/logging.h>
#include <google/protobuf/map.h>
#include <google/protobuf/repeated_ptr_field.h>

#include <functional>
#include <string>
#include <unordered_map>

DECLARE_bool(enable_key_data_obfuscation);
DECLARE_bool(is_key_data_obfuscation_permissive);
DECLARE_string(tolvane_key_whitelist_for_tenants_iregex);

namespace velantra::tolvane::server::stub {
class ClientNotification;
}  // namespace velantra::tolvane::server::stub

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

  // The same for the data a notification carries: a key watch's value
  // under the key's name, a lock watch's holder data under the lock's
  // name, a namespace watch's liveness data under the namespace's name.
  // Lock grants and yields carry no data and pass unchanged.
  static void MaybeClipKeyData(stub::ClientNotification* notification,
                               const std::string& tenant_id);

  // The routines of the table. Data that does not parse as the key's record
  // becomes empty.
  static void ClipClusterConfigKeyData(std::string* data, const std::string& tenant_id);
  static void ClipIvraTenantsKeyData(std::string* data, const std::string& tenant_id);
  static void ClipIvraUsersKeyData(std::string* data, const std::string& tenant_id);

  // Keeps, in order, the elements whose `tenant_id` is `tenant_id`.
  template <typename T>
  static void ClipRepeatedPtrFieldForTenant(google::protobuf::RepeatedPtrField<T>* list,
                                            const std::string& tenant_id) {
    if (!list) {
      LOG(WARNING) << "Nothing to clip: empty repeated_ptr_field";
      return;
    }
    KeepIf(list, [&](const T& element) {
      return element.has_tenant_id() && element.tenant_id() == tenant_id;
    });
  }

  // Keeps the entries whose value lists `tenant_id` in its `tenant_id_vec`.
  template <typename K, typename V>
  static void ClipMapForTenant(google::protobuf::Map<K, V>* map, const std::string& tenant_id) {
    if (!map) {
      LOG(WARNING) << "Nothing to clip: empty map";
      return;
    }
    google::protobuf::Map<K, V> kept;
    for (auto& [key, value] : *map) {
      if (SharedWith(value, tenant_id)) kept[key].Swap(&value);
    }
    map->swap(kept);
  }

  // Whether `tenant_id` is one of the element's `tenant_id_vec`.
  template <typename T>
  static bool SharedWith(const T& element, const std::string& tenant_id) {
    for (const auto& id : element.tenant_id_vec()) {
      if (id == tenant_id) return true;
    }
    return false;
  }

  // Cuts `list` down to the elements `keep` accepts, in order, moving them.
  template <typename T, typename Keep>
  static void KeepIf(google::protobuf::RepeatedPtrField<T>* list, Keep keep) {
    google::protobuf::RepeatedPtrField<T> kept;
    for (T& element : *list) {
      if (keep(element)) kept.Add()->Swap(&element);
    }
    list->Swap(&kept);
  }
};

}  // namespace velantra::tolvane::server
