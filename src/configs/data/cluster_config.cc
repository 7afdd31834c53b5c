#include "configs/data/cluster_config.h"

#include <gflags/gflags.h>
#include <json/json.h>

#include "util/base/schema_codec/json_form.h"
#include "util/utils/checks.h"
#include "util/utils/node_root.h"
#include "util/utils/secret_file.h"

DEFINE_int64(viewpool_brick_size_left_shift_bits, 0,
             "Override the number of bits by which the brick size is left shifted. If this value "
             "is negative, the values will be right shifted by the corresponding amount.\n");
DEFINE_int64(viewpool_non_dedup_chunk_size, 32768,
             "Non-dedup chunk size used for a new view-pool. This  needs to be smaller than the "
             "brick size.\n");
DEFINE_int64(viewpool_min_dedup_chunk_size, 16384, "Min-dedup chunk size used for a new view-pool.\n");
DEFINE_int64(viewpool_max_deup_chunk_size, 49152, "Max-dedup chunk size used for a new view-pool.\n");
DEFINE_int64(cloud_tier_admission_control_threshold, 65,
             "The admission control threshold for cloud tier\n");
DEFINE_int64(config_cpu_millicores_threshold_for_app_node_designation, 4000,
             "If a node has less than this many CPU millicores for Velantra services, then the "
             "node is considered an app node regardless of the node type.");
DEFINE_int64(config_memory_bytes_threshold_for_app_node_designation, 17179869184,
             "If a node has less than this much memory in bytes for Velantra services, then the "
             "node is considered an app node regardless of the node type.");
DEFINE_int64(config_min_apps_cpu_reservation_for_app_node_designation, 80,
             "If a node has this percentage or greater of CPU reserved for apps, then the node is "
             "considered an app node regardless of the node type.");
DEFINE_int64(config_min_apps_memory_reservation_for_app_node_designation, 80,
             "If a node has this percentage or greater of memory reserved for apps, then the node "
             "is considered an app node regardless of the node type.");
DEFINE_bool(config_enable_node_apps_resource_reservations, true,
            "If true, consider node apps resource reservation settings. Otherwise ignore them.");
DEFINE_bool(tamble_prefer_ssd_tier, false,
            "We will set this to true for the models that have fault tolerant remote disks. If "
            "true, we will reserve space on SSD tier.");
DEFINE_string(support_server_v2_default_hostname, "support-v2.velantra.net",
              "Version 2 Support server hostname.");
// No built-in key: a default would show in --help, /flagz and ps.
DEFINE_string(support_server_v2_tunnel_key, "", "Version 2 Support server key.");
DEFINE_string(support_server_v2_tunnel_key_file, "",
              "File (root-only) holding the Version 2 Support server key, read when "
              "--support_server_v2_tunnel_key is empty.");
DEFINE_int64(support_server_v2_default_port, 443, "Version 2 Support server port.");

namespace velantra::configs::data {
namespace {

// Enumerations of the record written by name in its JSON form.
const bool kJsonRulesSet = [] {
  schema_codec::JsonFileRules rules;
  for (const char* name : {
           "ClusterConfigProto.ProtocolAccessLevel",
           "ClusterConfigProto.ClusterSize",
           "ClusterConfigProto.NfsVersionNumber",
           "ClusterConfigProto.NfsSecurityType",
           "ClusterConfigProto.AuthType",
           "ClusterConfigProto.Subnet.Component",
           "ClusterConfigProto.RemovalState.Reason.Type",
           "ClusterConfigProto.Bulletin.ServiceName",
           "ClusterConfigProto.Bulletin.Operation",
           "ClusterConfigProto.KMSConfig.Type",
           "ClusterConfigProto.KMSConfig.Azure.VaultOwner",
           "ClusterConfigProto.CloudCredentials.Microsoft.MicrosoftAuthMethod",
           "ClusterConfigProto.LdapConfig.LdapProvider.AuthLevel",
           "ClusterConfigProto.ProxyServerConfig.Type",
           "ClusterConfigProto.FaultToleranceStrictness.Level",
           "ClusterConfigProto.CalvixConfig.AppsMode",
           "MultiClusterManagerConfig.RegistrationStatus",
       }) {
    rules.enums_by_name.insert(std::string("velantra.configs.") + name);
  }
  schema_codec::SetJsonFileRules(ClusterConfigProto::descriptor()->file()->name(), std::move(rules));
  return true;
}();

[[noreturn]] void Fatal(const std::string& text) {
  utils::CheckWithPrefix(false, text, "", true);
  std::abort();
}

template <typename Index>
std::unique_ptr<Index> Build(typename Index::Field* field) {
  auto index = std::make_unique<Index>(field);
  index->BuildIndex();
  return index;
}

// Makes `field` hold the entries of `index` (copied unless it already
// covers `field`).
template <typename Index>
void TakeEntries(const Index* index, typename Index::Field* field) {
  if (index == nullptr) {
    field->Clear();
  } else if (!index->Covers(field)) {
    field->CopyFrom(index->entries());
  }
}

}  // namespace

std::pair<std::string, utils::Err> SupportServerV2TunnelKey() {
  if (!FLAGS_support_server_v2_tunnel_key.empty()) return {FLAGS_support_server_v2_tunnel_key, {}};
  if (FLAGS_support_server_v2_tunnel_key_file.empty()) {
    return {"", utils::Err("no support server key: set --support_server_v2_tunnel_key_file")};
  }
  return utils::ReadSecretFile(utils::NodePath(FLAGS_support_server_v2_tunnel_key_file));
}

std::shared_mutex& NodeConfigProtoMutex() {
  static std::shared_mutex mu;
  return mu;
}

std::mutex& UsersMutex() {
  static std::mutex mu;
  return mu;
}

std::pair<ClusterConfigPtr, utils::Err> NewClusterConfig(ClusterConfigProto* record, int64_t version) {
  ClusterConfigPtr config(new ClusterConfig(record, version));
  if (utils::Err err = config->BuildIndex()) return {nullptr, err};
  if (record != nullptr && !record->has_network_config()) record->mutable_network_config();
  return {std::move(config), utils::Err()};
}

std::pair<ClusterConfigPtr, utils::Err> NewClusterConfig(std::unique_ptr<ClusterConfigProto> record,
                                                         int64_t version) {
  ClusterConfigProto* raw = record.get();
  auto [config, err] = NewClusterConfig(raw, version);
  if (config) config->owned_proto_ = std::move(record);
  return {std::move(config), err};
}

ClusterConfig::~ClusterConfig() = default;

utils::Err ClusterConfig::BuildIndex() {
  if (proto_ == nullptr) return {};
  storage_tier_map_.clear();
  subnet_id_map_.clear();
  for (int i = 0; i < proto_->storage_tier_vec_size(); ++i) {
    const std::string& name = proto_->storage_tier_vec(i).name();
    if (!storage_tier_map_.emplace(name, i).second) {
      const std::string text = "Duplicate tier found. " + name + "\n";
      utils::CheckWithPrefix(false, text, "", false);
      return utils::Err(text);
    }
  }
  for (int i = 0; i < proto_->cluster_subnet_vec_size(); ++i) {
    const int32_t id = proto_->cluster_subnet_vec(i).id();
    if (!subnet_id_map_.emplace(id, i).second) {
      const std::string text = "Duplicate subnet ID found. " + std::to_string(id) + "\n";
      utils::CheckWithPrefix(false, text, "", false);
      return utils::Err(text);
    }
  }
  nodes_ = Build<NodesConfig>(proto_->mutable_node_vec());
  disks_ = Build<DisksConfig>(proto_->mutable_disk_vec());
  migratable_disks_ = Build<DisksConfig>(proto_->mutable_migratable_disk_vec());
  partitions_ = Build<ClusterPartitionsConfig>(proto_->mutable_cluster_partition_vec());
  if (proto_->view_pool_vec_size() > 0) {
    view_pooles_ = NewViewPoolesConfig(proto_);
  } else {
    view_pooles_ = std::make_unique<ViewPoolesConfig>();
    view_pooles_->BuildIndex();
  }
  kms_ = Build<KmsConfig>(proto_->mutable_kms_server_vec());
  remote_clusters_ = Build<RemoteClustersConfig>(proto_->mutable_remote_cluster_vec());
  chassis_ = Build<ChassisConfig>(proto_->mutable_chassis_vec());
  proxy_servers_ = Build<ProxyServersConfig>(proto_->mutable_proxy_server_vec());
  vlans_ = NewVlansConfig(proto_->mutable_cluster_network_vec());
  bulletin_ = std::make_unique<BulletinBoard>(
      proto_->has_bulletin_board() ? proto_->mutable_bulletin_board() : nullptr);
  return {};
}

std::pair<ClusterConfigPtr, utils::Err> ClusterConfig::Clone() const {
  std::unique_ptr<ClusterConfigProto> copy;
  if (proto_ != nullptr) copy = std::make_unique<ClusterConfigProto>(*proto_);
  if (!copy) return NewClusterConfig(nullptr, version_);
  return NewClusterConfig(std::move(copy), version_);
}

void ClusterConfig::RequireRecord(const char* text) const {
  if (proto_ == nullptr) Fatal(text);
}

const ClusterConfigProto& ClusterConfig::RecordOrEmpty() const {
  return proto_ != nullptr ? *proto_ : ClusterConfigProto::default_instance();
}

BulletinBoard* ClusterConfig::GetBulletin() const {
  if (!bulletin_) Fatal("Bulletin config is nil");
  return bulletin_.get();
}

void ClusterConfig::UpdateBulletin(const BulletinBoard& board) {
  RequireRecord("Attempting to update the nil proto");
  if (board.proto() == nullptr) {
    proto_->clear_bulletin_board();
  } else if (board.proto() != proto_->mutable_bulletin_board()) {
    *proto_->mutable_bulletin_board() = *board.proto();
  }
  bulletin_ = std::make_unique<BulletinBoard>(
      proto_->has_bulletin_board() ? proto_->mutable_bulletin_board() : nullptr);
}

#define VELANTRA_GETTER(Type, Name, member, text) \
  Type* ClusterConfig::Name() const {              \
    if (!member) Fatal(text);                      \
    return member.get();                           \
  }
VELANTRA_GETTER(ClusterPartitionsConfig, GetClusterPartitions, partitions_,
                "Cluster Partitions config is nil")
VELANTRA_GETTER(ViewPoolesConfig, GetViewPooles, view_pooles_, "View pooles config is nil")
VELANTRA_GETTER(KmsConfig, GetKmsConfigs, kms_, "KMS config is nil")
VELANTRA_GETTER(ChassisConfig, GetChassis, chassis_, "Chassis config is nil")
VELANTRA_GETTER(RemoteClustersConfig, GetRemoteClusters, remote_clusters_,
                "Remote Clusters config is nil")
VELANTRA_GETTER(ProxyServersConfig, GetProxyServers, proxy_servers_, "Proxy servers config is nil")
VELANTRA_GETTER(VlansConfig, GetVlans, vlans_, "Vlan config is nil")
#undef VELANTRA_GETTER

void ClusterConfig::UpdateNodes(const NodesConfig* nodes) {
  RequireRecord("Attempting to update the nil proto");
  const int64_t node_id = nodes ? nodes->node_id() : (nodes_ ? nodes_->node_id() : 0);
  TakeEntries(nodes, proto_->mutable_node_vec());
  nodes_ = Build<NodesConfig>(proto_->mutable_node_vec());
  nodes_->set_node_id(node_id);
}

void ClusterConfig::UpdateDisks(const DisksConfig* disks) {
  RequireRecord("Attempting to update the nil proto");
  TakeEntries(disks, proto_->mutable_disk_vec());
  disks_ = Build<DisksConfig>(proto_->mutable_disk_vec());
}

void ClusterConfig::UpdateMigratableDisks(const DisksConfig* disks) {
  RequireRecord("Attempting to update the nil proto");
  TakeEntries(disks, proto_->mutable_migratable_disk_vec());
  migratable_disks_ = Build<DisksConfig>(proto_->mutable_migratable_disk_vec());
}

void ClusterConfig::UpdateClusterPartitions(const ClusterPartitionsConfig& partitions) {
  RequireRecord("Attempting to update the nil proto");
  TakeEntries(&partitions, proto_->mutable_cluster_partition_vec());
  partitions_ = Build<ClusterPartitionsConfig>(proto_->mutable_cluster_partition_vec());
}

void ClusterConfig::UpdateViewPooles(const ViewPoolesConfig& pools) {
  RequireRecord("Attempting to update nil proto");
  TakeEntries(&pools, proto_->mutable_view_pool_vec());
  view_pooles_ = NewViewPoolesConfig(proto_);
}

void ClusterConfig::UpdateKmsConfigs(const KmsConfig& kms) {
  RequireRecord("Attempting to update nil proto");
  TakeEntries(&kms, proto_->mutable_kms_server_vec());
  kms_ = Build<KmsConfig>(proto_->mutable_kms_server_vec());
}

void ClusterConfig::UpdateChassis(const ChassisConfig& chassis) {
  RequireRecord("Attempting to update nil proto");
  TakeEntries(&chassis, proto_->mutable_chassis_vec());
  chassis_ = Build<ChassisConfig>(proto_->mutable_chassis_vec());
}

void ClusterConfig::UpdateRemoteClusters(const RemoteClustersConfig& remote_clusters) {
  RequireRecord("Attempting to update nil proto");
  TakeEntries(&remote_clusters, proto_->mutable_remote_cluster_vec());
  remote_clusters_ = Build<RemoteClustersConfig>(proto_->mutable_remote_cluster_vec());
}

void ClusterConfig::UpdateProxyServers(const ProxyServersConfig& proxy_servers) {
  RequireRecord("Attempting to update nil proto");
  TakeEntries(&proxy_servers, proto_->mutable_proxy_server_vec());
  proxy_servers_ = Build<ProxyServersConfig>(proto_->mutable_proxy_server_vec());
}

void ClusterConfig::UpdateVlans(const VlansConfig& vlans) {
  RequireRecord("Attempting to update nil proto");
  TakeEntries(&vlans, proto_->mutable_cluster_network_vec());
  vlans_ = NewVlansConfig(proto_->mutable_cluster_network_vec());
}

// The entry a position table files under `key`, or null.
template <typename K, typename Entry>
Entry* Lookup(const PositionMap<K>& map, const K& key,
              google::protobuf::RepeatedPtrField<Entry>* field) {
  const auto it = map.find(key);
  if (it == map.end()) return nullptr;
  if (it->second >= field->size()) {
    ReportStaleIndex(Entry::descriptor()->name(), static_cast<int>(map.size()), field->size());
  }
  return field->Mutable(it->second);
}

ClusterConfigProto::StorageTier* ClusterConfig::GetStorageTier(const std::string& name) const {
  return proto_ ? Lookup(storage_tier_map_, name, proto_->mutable_storage_tier_vec()) : nullptr;
}

ClusterConfigProto::Subnet* ClusterConfig::GetSubnet(int32_t id) const {
  return proto_ ? Lookup(subnet_id_map_, id, proto_->mutable_cluster_subnet_vec()) : nullptr;
}

ClusterConfigProto::Vlan* ClusterConfig::GetVlanByName(const std::string& name) const {
  if (!vlans_) Fatal("Vlan config is nil");
  const auto it = vlans_->vlan_iface_name_idx_map().find(name);
  if (it == vlans_->vlan_iface_name_idx_map().end()) return nullptr;
  return vlans_->mutable_at(it->second);
}

std::string ClusterConfig::GetNodeSoftwareVersion(int64_t node_id) const {
  if (proto_ == nullptr) return "";
  for (const auto& node : proto_->node_vec()) {
    if (node.id() == node_id) return node.software_version();
  }
  return "";
}

std::string ClusterConfig::GetClusterName() const {
  RequireRecord("Config proto is nil");
  return proto_->cluster_name();
}

bool ClusterConfig::GetTurboMode() const {
  RequireRecord("Config proto is nil");
  return proto_->turbo_mode();
}

utils::Err ClusterConfigProtoToJson(const ClusterConfigProto& record, std::string* json) {
  (void)kJsonRulesSet;
  json->clear();
  schema_codec::Status s = schema_codec::WriteJson(record, json);
  return s.ok() ? utils::Err() : utils::Err(s.text());
}

utils::Err ClusterConfigProtoFromJson(const std::string& json, ClusterConfigProto* record) {
  (void)kJsonRulesSet;
  schema_codec::Status s = schema_codec::ReadJson(json, record);
  return s.ok() ? utils::Err() : utils::Err(s.text());
}

std::pair<Json::Value, utils::Err> ClusterConfig::ToJson() const {
  Json::Value out(Json::objectValue);
  out["proto"] = Json::Value();
  if (proto_ != nullptr) {
    std::string text;
    if (utils::Err err = ClusterConfigProtoToJson(*proto_, &text)) return {Json::Value(), err};
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    std::string errs;
    if (!reader->parse(text.data(), text.data() + text.size(), &out["proto"], &errs)) {
      return {Json::Value(), utils::Err("cluster configuration JSON: " + errs)};
    }
  }
  out["version"] = Json::Int64(version_);
  return {out, {}};
}

std::pair<ClusterConfigPtr, utils::Err> ClusterConfigFromJson(const Json::Value& value) {
  if (!value.isObject()) return {nullptr, utils::Err("cluster configuration: not a JSON object")};
  int64_t version = 0;
  if (const Json::Value& v = value["version"]; !v.isNull()) {
    if (!v.isInt64() || !(v.isIntegral())) {
      return {nullptr, utils::Err("cluster configuration: version is not an integer")};
    }
    version = v.asInt64();
  }
  ClusterConfigPtr config(new ClusterConfig(nullptr, version));
  if (const Json::Value& p = value["proto"]; !p.isNull()) {
    auto record = std::make_unique<ClusterConfigProto>();
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    if (utils::Err err = ClusterConfigProtoFromJson(Json::writeString(w, p), record.get())) {
      return {nullptr, err};
    }
    config->proto_ = record.get();
    config->owned_proto_ = std::move(record);
  }
  return {std::move(config), utils::Err()};
}

}  // namespace velantra::configs::data
