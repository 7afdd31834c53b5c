// Storage domain lookups by id, name, partition and tenant, remote cluster
// and proxy server lookups and edits, and the tenant hierarchy rule.
#include <algorithm>
#include <unordered_set>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "configs/data/sections.h"
#include "util/utils/checks.h"

namespace velantra::configs::data {
namespace {

// Reads one code point at *i and moves *i past it, so the caller must make sure that *i is below
// the size. Malformed UTF-8 counts as U+FFFD, which makes one bad sequence equal to another.
UChar32 NextFolded(std::string_view s, int32_t* i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), *i, static_cast<int32_t>(s.size()), c);
  return u_foldCase(c < 0 ? 0xFFFD : c, U_FOLD_CASE_DEFAULT);
}

// Replaces the entry at the position `map` gives for `key`, else appends.
template <typename Field, typename Map, typename Key, typename Entry>
void PutAt(Field* field, const Map& map, const Key& key, const Entry& entry) {
  // Neither branch moves an existing entry, so the positions in the map still hold afterwards, but
  // an appended entry is not in the map until the index is rebuilt.
  if (auto it = map.find(key); it != map.end()) {
    *field->Mutable(it->second) = entry;
  } else {
    *field->Add() = entry;
  }
}

// Drops the entry at the position `map` gives for `key`.
template <typename Field, typename Map, typename Key>
bool DropAt(Field* field, const Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) return false;
  // Erasing shifts each later entry down by one, so the map is out of date from here and the
  // callers run BuildIndex next.
  field->erase(field->begin() + it->second);
  return true;
}

// Returns a pointer into the field itself, so changes made through it change the stored entry; an
// unknown key gives null.
template <typename Field, typename Map, typename Key>
auto* EntryAt(Field* field, const Map& map, const Key& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : field->Mutable(it->second);
}

}  // namespace

// An empty tenant covers every key, even an empty one. Otherwise the key must be the tenant itself
// or continue it at a slash.
bool InTenantHierarchy(const std::string& key, const std::string& tenant_id) {
  if (tenant_id.empty()) return true;
  if (key.empty() || !key.starts_with(tenant_id)) return false;
  // The prefix test alone would let "ab" pass for tenant "a". With "a", the key "a/b" passes
  // because key[1] is a slash; with "a/", the slash is already part of the prefix.
  return key.size() == tenant_id.size() || tenant_id.back() == '/' || key[tenant_id.size()] == '/';
}

// Compares code point by code point with simple case folding, so "ß" does not equal "ss". The two
// indexes advance separately because characters that fold alike can differ in byte length, such as
// the three-byte Kelvin sign and "k".
bool EqualFold(std::string_view a, std::string_view b) {
  int32_t i = 0;
  int32_t j = 0;
  while (i < static_cast<int32_t>(a.size()) && j < static_cast<int32_t>(b.size())) {
    if (NextFolded(a, &i) != NextFolded(b, &j)) return false;
  }
  // Both strings must be used up, or a mere prefix would count as equal.
  return i == static_cast<int32_t>(a.size()) && j == static_cast<int32_t>(b.size());
}

// ---------------------------------------------------------------------------
// Storage domains.

ViewPoolesConfig::ViewPool* ViewPoolesConfig::GetViewPool(int64_t id) {
  Fresh();
  return EntryAt(mutable_entries(), id_idx_map_, id);
}

// Scans the entries in order and ignores case, so the first of several names differing only in
// case is returned.
ViewPoolesConfig::ViewPool* ViewPoolesConfig::GetViewPoolByName(const std::string& name) {
  for (int i = 0; i < size(); ++i) {
    if (EqualFold(at(i).name(), name)) return mutable_at(i);
  }
  return nullptr;
}

void ViewPoolesConfig::UpdateViewPool(const ViewPool& pool) {
  Fresh();
  PutAt(mutable_entries(), id_idx_map_, pool.id(), pool);
  BuildIndex();
}

void ViewPoolesConfig::UpdateViewPoolList(const std::vector<ViewPool>& pools) {
  // An empty list is treated as a caller error, not as a request to do nothing.
  utils::CheckTrue(!pools.empty(), "UpdateViewPool: protolist is empty");
  Fresh();
  // Every pool is placed by the positions held before the batch, and the index is rebuilt once at
  // the end.
  const PositionMap<int64_t> before = id_idx_map_;
  for (const auto& pool : pools) PutAt(mutable_entries(), before, pool.id(), pool);
  BuildIndex();
}

// Filters the ids that partition_map_ lists for the partition, keeping their order; an unknown
// partition gives an empty list.
std::vector<int64_t> ViewPoolesConfig::GetIdsOfViewPoolesInClusterPartition(int64_t partition_id,
                                                                             bool include_marked_for_removal,
                                                                             bool include_hidden) const {
  const auto it = partition_map_.find(partition_id);
  if (it == partition_map_.end()) return {};
  // With nothing to filter out, the stored list is returned without looking at any pool.
  if (include_marked_for_removal && include_hidden) return it->second;
  std::vector<int64_t> out;
  for (int64_t id : it->second) {
    const auto pos = id_idx_map_.find(id);
    if (pos == id_idx_map_.end()) {
      utils::CheckTrue(false, "Failed to find the proto of view pool having id: " + std::to_string(id));
      // Without this, a return from the failed check would lead to reading through the end
      // iterator below.
      continue;
    }
    const ViewPool& pool = at(pos->second);
    // A removal state alone does not exclude a pool: one whose status is kDontRemove stays in.
    if (!include_marked_for_removal && pool.has_removal_state() &&
        pool.removal_state().status() != ClusterConfigProto::RemovalState::kDontRemove) {
      continue;
    }
    if (!include_hidden && (pool.zolt_internal() || pool.tarquel_internal())) continue;
    out.push_back(id);
  }
  return out;
}

// Names line up with the ids from the call above, with an empty string for an id that has no
// position.
std::vector<std::string> ViewPoolesConfig::GetNamesOfViewPoolesInClusterPartition(
    int64_t partition_id, bool include_marked_for_removal, bool include_hidden) const {
  std::vector<std::string> out;
  for (int64_t id : GetIdsOfViewPoolesInClusterPartition(partition_id, include_marked_for_removal, include_hidden)) {
    const auto pos = id_idx_map_.find(id);
    out.push_back(pos == id_idx_map_.end() ? "" : at(pos->second).name());
  }
  return out;
}

// No tenant and an empty tenant id are the same lookup, under the key "".
std::vector<int64_t> ViewPoolesConfig::GetViewPoolIdsForTenant(const std::optional<std::string>& tenant_id) const {
  const auto it = tenant_map_.find(tenant_id.value_or(""));
  return it == tenant_map_.end() ? std::vector<int64_t>{} : it->second;
}

std::vector<ViewPoolesConfig::ViewPool*> ViewPoolesConfig::GetAllViewPoolesForTenant(const std::string& tenant_id) {
  std::vector<ViewPool*> out;
  // GetViewPool gives null for an id it cannot find, so the result can hold null pointers.
  for (int64_t id : GetViewPoolIdsForTenant(tenant_id)) out.push_back(GetViewPool(id));
  return out;
}

std::vector<ViewPoolesConfig::ViewPool*> ViewPoolesConfig::GetAllViewPoolesForTenantHierarchy(
    const std::string& tenant_id) {
  std::vector<const std::string*> keys;
  for (const auto& [key, ids] : tenant_map_) {
    if (InTenantHierarchy(key, tenant_id)) keys.push_back(&key);
  }
  // Sorts by the key text, not by pointer value, so the order of the result does not depend on how
  // the map iterates.
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
  std::vector<ViewPool*> out;
  std::unordered_set<int64_t> added;
  for (const std::string* key : keys) {
    for (int64_t id : tenant_map_.at(*key)) {
      // A pool listed under several matching keys is returned once, at the first of them.
      if (added.insert(id).second) out.push_back(GetViewPool(id));
    }
  }
  return out;
}

std::vector<int64_t> ViewPoolesConfig::GetViewPoolIdsForTenantHierarchy(const std::optional<std::string>& tenant_id) {
  std::vector<int64_t> out;
  for (const ViewPool* pool : GetAllViewPoolesForTenantHierarchy(tenant_id.value_or(""))) {
    // Skips the nulls that GetViewPool gives for ids without an entry.
    if (pool != nullptr) out.push_back(pool->id());
  }
  return out;
}

// ---------------------------------------------------------------------------
// Remote clusters.

RemoteClustersConfig::RemoteCluster* RemoteClustersConfig::GetRemoteCluster(int64_t cluster_id) {
  Fresh();
  return EntryAt(mutable_entries(), id_idx_map_, cluster_id);
}

// Unlike the view pool lookup, this is an exact, case-sensitive match, and an entry with no name
// set does not match even an empty argument.
RemoteClustersConfig::RemoteCluster* RemoteClustersConfig::GetRemoteClusterByName(const std::string& name) {
  for (int i = 0; i < size(); ++i) {
    if (at(i).has_name() && at(i).name() == name) return mutable_at(i);
  }
  return nullptr;
}

// One interface name can belong to several remote clusters, so the map holds a list of positions
// for each key.
std::vector<RemoteClustersConfig::RemoteCluster*> RemoteClustersConfig::GetRemoteClustersByIfaceName(
    const std::string& key) {
  std::vector<RemoteCluster*> out;
  if (auto it = iface_name_idx_map_.find(key); it != iface_name_idx_map_.end()) {
    for (int pos : it->second) out.push_back(mutable_at(pos));
  }
  return out;
}

void RemoteClustersConfig::UpdateRemoteCluster(const RemoteCluster& remote_cluster) {
  Fresh();
  PutAt(mutable_entries(), id_idx_map_, remote_cluster.cluster_id(), remote_cluster);
  BuildIndex();
}

bool RemoteClustersConfig::DeleteRemoteCluster(int64_t cluster_id) {
  Fresh();
  // An unknown id returns before BuildIndex, since no position has changed.
  if (!DropAt(mutable_entries(), id_idx_map_, cluster_id)) return false;
  BuildIndex();
  return true;
}

// Lists the IPs of the proxy endpoints first, then the cluster endpoints as stored; an unknown
// cluster gives an empty list.
std::vector<std::string> RemoteClustersConfig::GetAllEndpoints(int64_t cluster_id) const {
  const auto it = id_idx_map_.find(cluster_id);
  if (it == id_idx_map_.end()) return {};
  const RemoteCluster& rc = at(it->second);
  std::vector<std::string> out;
  for (const auto& endpoint : rc.proxy_endpt_vec()) out.push_back(endpoint.ip());
  out.insert(out.end(), rc.cluster_endpoints().begin(), rc.cluster_endpoints().end());
  return out;
}

// ---------------------------------------------------------------------------
// Proxy servers.

ProxyServersConfig::ProxyServer* ProxyServersConfig::GetProxyServerByName(const std::string& name) {
  Fresh();
  return EntryAt(mutable_entries(), name_idx_map_, name);
}

std::vector<ProxyServersConfig::ProxyServer*> ProxyServersConfig::GetProxyServersByType(ProxyServer::Type type) {
  std::vector<ProxyServer*> out;
  // Servers stored under kAll serve any type and are put after those of the requested one, which
  // gives GetProxyServer its preference for a specific server.
  for (int t : {static_cast<int>(type), static_cast<int>(ProxyServer::kAll)}) {
    if (auto it = type_idx_map_.find(t); it != type_idx_map_.end()) {
      for (int pos : it->second) out.push_back(mutable_at(pos));
    }
  }
  return out;
}

ProxyServersConfig::ProxyServer* ProxyServersConfig::GetProxyServer(ProxyServer::Type type, int32_t schemes) {
  for (ProxyServer* proxy : GetProxyServersByType(type)) {
    // One shared scheme bit is enough: a server with bits 3 serves a request for 2. A request for
    // 0 matches no server.
    if ((proxy->scheme_vec() & schemes) != 0) return proxy;
  }
  return nullptr;
}

ProxyServersConfig::ProxyServer* ProxyServersConfig::GetProxyServerBySchemes(int32_t schemes, bool match_any) {
  for (int i = 0; i < size(); ++i) {
    const int32_t have = at(i).scheme_vec();
    // With match_any one common bit will do, otherwise all requested bits must be present: for a
    // request of 3, a server with 1 matches only under match_any, as 1 & 3 is 1, not 3.
    if ((match_any && (have & schemes) != 0) || (have & schemes) == schemes) return mutable_at(i);
  }
  return nullptr;
}

// The name is the key, so an update under a new name adds a server and leaves the entry with the
// old name in place.
void ProxyServersConfig::UpdateProxyServer(const ProxyServer& proxy_server) {
  Fresh();
  PutAt(mutable_entries(), name_idx_map_, proxy_server.name(), proxy_server);
  BuildIndex();
}

bool ProxyServersConfig::DeleteProxyServer(const std::string& name) {
  Fresh();
  if (!DropAt(mutable_entries(), name_idx_map_, name)) return false;
  BuildIndex();
  return true;
}

}  // namespace velantra::configs::data
