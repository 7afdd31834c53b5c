/*
 * Builds the lookup tables of the section indexes by walking the repeated fields and filing
 * positions or ids under the keys that lookups use. Rebuild runs through SectionIndex::BuildIndex,
 * which first notes the field's size; entries() checks that size, so calling Rebuild alone after
 * the field grew would stop. VLAN names also depend on the platform's interfaces, which come from
 * a process-wide source behind a mutex. The storage domain index also writes to the record while
 * it builds.
 */
#include "configs/data/sections.h"

#include <mutex>
#include <unordered_set>

#include <glog/logging.h>

#include "util/netutils/interface.h"
#include "util/utils/checks.h"

namespace velantra::configs::data {
namespace {

std::mutex& SourceMu() {
  static std::mutex mu;
  return mu;
}

template <typename V>
void Append(std::unordered_map<std::string, std::vector<V>>& map, const std::string& key, V v) {
  map[key].push_back(std::move(v));
}

}  // namespace

// Allocated once and never deleted, so it can still be read while the program exits. The reference
// carries no lock: take SourceMu before reading or assigning it.
std::function<PlatformInterfaces()>& InterfacesSource() {
  static auto* const source = new std::function<PlatformInterfaces()>;
  return *source;
}

void SetPlatformInterfacesSource(std::function<PlatformInterfaces()> source) {
  std::lock_guard lock(SourceMu());
  InterfacesSource() = std::move(source);
}

PlatformInterfaces GetPlatformInterfaces() {
  std::function<PlatformInterfaces()> source;
  {
    // Only the copy is made under the lock. The source runs after the release, so it may call
    // SetPlatformInterfacesSource itself without a deadlock on this non-recursive mutex.
    std::lock_guard lock(SourceMu());
    source = InterfacesSource();
  }
  return source ? source() : PlatformInterfaces();
}

std::string PrimaryIfaceNameBase() { return netutils::GetIfaceNameAndVlanId(GetPlatformInterfaces().primary).first; }

// With tag 20, interface name "eth1" gives "eth1.20", and no name gives "eth0.20" while the
// primary is "eth0". An interface group is returned without the tag.
std::string CreateCompatibleVlanIfaceName(const ClusterConfigProto::Vlan& vlan) {
  if (vlan.has_interface_group() && !vlan.interface_group().empty()) return vlan.interface_group();
  const std::string base =
      vlan.has_interface_name() && !vlan.interface_name().empty() ? vlan.interface_name()
                                                                  : PrimaryIfaceNameBase();
  return base + "." + std::to_string(vlan.vlan_tag());
}

void ReportStaleIndex(const std::string& section, int built, int now) {
  utils::CheckWithPrefix(false,
                         "Index over " + section + " is stale: built over " +
                             std::to_string(built) + " entries, the list now holds " +
                             std::to_string(now),
                         "", true);
  std::abort();  // CheckWithPrefix with stop never returns
}

void NodesConfig::Rebuild() {
  // The number is a bucket count: the new map is empty, which drops the old positions. If two
  // nodes share an id, the later position wins.
  node_id_idx_map_ = PositionMap<int64_t>(entries().size());
  partition_id_to_node_ids_map_.clear();
  node_not_in_partition_vec_.clear();
  for (int i = 0; i < entries().size(); ++i) {
    const auto& node = entries().Get(i);
    node_id_idx_map_[node.id()] = i;
    if (node.has_cluster_partition_id()) {
      partition_id_to_node_ids_map_[node.cluster_partition_id()].push_back(node.id());
    } else {
      node_not_in_partition_vec_.push_back(node.id());
    }
  }
}

void DisksConfig::Rebuild() {
  disk_id_idx_map_ = PositionMap<int64_t>(entries().size());
  disk_serial_to_idx_map_ = PositionMap<std::string>(entries().size());
  node_id_to_disk_ids_map_.clear();
  for (int i = 0; i < entries().size(); ++i) {
    const auto& disk = entries().Get(i);
    disk_id_idx_map_[disk.id()] = i;
    // Disks without a serial stay out, otherwise they would all compete for one default key.
    if (disk.has_serial_number()) disk_serial_to_idx_map_[disk.serial_number()] = i;
    if (disk.has_current_node_id()) {
      node_id_to_disk_ids_map_[disk.current_node_id()].push_back(disk.id());
    } else {
      LOG(INFO) << "Disk having id " << disk.id() << " is not mounted on any node";
    }
  }
}

void ClusterPartitionsConfig::Rebuild() {
  id_idx_map_ = PositionMap<int64_t>(entries().size());
  for (int i = 0; i < entries().size(); ++i) id_idx_map_[entries().Get(i).id()] = i;
}

void KmsConfig::Rebuild() {
  id_idx_map_ = PositionMap<int64_t>(entries().size());
  for (int i = 0; i < entries().size(); ++i) id_idx_map_[entries().Get(i).id()] = i;
}

void ChassisConfig::Rebuild() {
  id_idx_map_.clear();
  serial_idx_map_.clear();
  id_serial_map_.clear();
  for (int i = 0; i < entries().size(); ++i) {
    const auto& chassis = entries().Get(i);
    id_idx_map_[chassis.id()] = i;
    serial_idx_map_[chassis.serial()] = i;
    id_serial_map_[chassis.id()] = chassis.serial();
  }
}

void RemoteClustersConfig::Rebuild() {
  id_idx_map_.clear();
  iface_name_idx_map_.clear();
  for (int i = 0; i < entries().size(); ++i) {
    const auto& rc = entries().Get(i);
    id_idx_map_[rc.cluster_id()] = i;
    // One cluster can sit under several keys and one key can hold several clusters: interface ids
    // 5 and 6 plus a group file position i under "5", "6" and the group's name.
    for (int64_t id : rc.network_interface_id_vec()) Append(iface_name_idx_map_, std::to_string(id), i);
    if (rc.has_vlan_interface_name()) Append(iface_name_idx_map_, rc.vlan_interface_name(), i);
    if (rc.has_interface_group()) Append(iface_name_idx_map_, rc.interface_group(), i);
  }
}

void ProxyServersConfig::Rebuild() {
  name_idx_map_.clear();
  type_idx_map_.clear();
  for (int i = 0; i < entries().size(); ++i) {
    const auto& ps = entries().Get(i);
    name_idx_map_[ps.name()] = i;
    type_idx_map_[ps.type()].push_back(i);
  }
}

// The whole record is kept because Rebuild also reads the vaults. The staleness check compares
// only the number of storage domains, so after a change of the vaults BuildIndex has to be called
// to bring in their tenants.
ViewPoolesConfig::ViewPoolesConfig(ClusterConfigProto* record)
    : SectionIndex(record->mutable_view_pool_vec()), cluster_proto_(record) {}

// The base needs the record before any member exists, so ownership is taken in the body, once the
// other constructor is done.
ViewPoolesConfig::ViewPoolesConfig()
    : ViewPoolesConfig(new ClusterConfigProto) {
  owned_record_.reset(cluster_proto_);
}

void ViewPoolesConfig::Rebuild() {
  // The tenants of the vaults whose cloud domains a storage domain uses.
  std::unordered_map<int64_t, std::vector<std::string>> cloud_tenants;
  for (const auto& vault : cluster_proto_->vault_vec()) {
    for (const auto& domain : vault.cloud_domain_vec()) {
      auto& list = cloud_tenants[domain.domain_id()];
      list.insert(list.end(), vault.tenant_id_vec().begin(), vault.tenant_id_vec().end());
    }
  }
  // Tenants are merged into the record before the tables are built, since tenant_map_ must see the
  // merged lists. A storage domain with tenants a and b whose vault has b and c ends with a, b, c,
  // and a second run gives the same.
  for (int i = 0; i < mutable_entries()->size(); ++i) {
    auto* pool = mutable_entries()->Mutable(i);
    if (!pool->has_cloud_domain_id()) continue;
    std::vector<std::string> all(pool->tenant_id_vec().begin(), pool->tenant_id_vec().end());
    if (auto it = cloud_tenants.find(pool->cloud_domain_id()); it != cloud_tenants.end()) {
      all.insert(all.end(), it->second.begin(), it->second.end());
    }
    std::unordered_set<std::string> seen;
    pool->clear_tenant_id_vec();
    for (auto& t : all) {
      if (seen.insert(t).second) pool->add_tenant_id_vec(std::move(t));
    }
  }
  id_idx_map_ = PositionMap<int64_t>(entries().size());
  partition_map_.clear();
  tenant_map_.clear();
  for (int i = 0; i < entries().size(); ++i) {
    const auto& pool = entries().Get(i);
    id_idx_map_[pool.id()] = i;
    partition_map_[pool.cluster_partition_id()].push_back(pool.id());
    if (pool.tenant_id_vec().empty()) {
      tenant_map_[""].push_back(pool.id());
    } else {
      for (const auto& t : pool.tenant_id_vec()) tenant_map_[t].push_back(pool.id());
    }
  }
}

// The constructor files nothing: until BuildIndex runs, the noted size is 0 and a lookup over a
// non-empty section stops.
std::unique_ptr<ViewPoolesConfig> NewViewPoolesConfig(ClusterConfigProto* record) {
  auto index = std::make_unique<ViewPoolesConfig>(record);
  index->BuildIndex();
  return index;
}

void VlansConfig::Rebuild() {
  name_idx_map_.clear();
  ip_idx_map_.clear();
  tenant_map_.clear();
  global_names_.clear();
  for (int i = 0; i < entries().size(); ++i) {
    const auto& vlan = entries().Get(i);
    for (const auto& ip : vlan.ip_vec()) ip_idx_map_[ip] = i;
    // Computed now and stored: if the platform's primary interface changes later, the tables keep
    // the old name until the next BuildIndex. VLANs of one interface group share a name, and the
    // last of them holds its position.
    std::string name = CreateCompatibleVlanIfaceName(vlan);
    name_idx_map_[name] = i;
    tenant_map_[vlan.tenant_id()].push_back(name);
    if (vlan.all_tenant_access()) global_names_.push_back(std::move(name));
  }
}

std::unique_ptr<VlansConfig> NewVlansConfig(VlansConfig::Field* vlans) {
  auto index = std::make_unique<VlansConfig>(vlans);
  index->BuildIndex();
  return index;
}

}  // namespace velantra::configs::data
