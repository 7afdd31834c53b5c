// Queries of storage domains, vaults, cloud domains and key management.

#include <algorithm>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "configs/cluster_config.h"
#include "configs/redact.h"

DEFINE_int32(cloud_chunk_file_desired_size, 8388608, "Desired size of a cloud chunk file.");
DEFINE_int32(cloud_chunk_file_maximum_size, 16777216, "Largest size of a cloud chunk file.");
DEFINE_int32(max_chunks_per_cloud_chunk_file_of_desired_size, 20000,
             "Chunks a cloud chunk file of the desired size holds at most.");
DEFINE_int32(cloud_chunk_file_compression_factor, 3,
             "Compression assumed for the data of a cloud chunk file.");

namespace velantra::configs {
namespace {

bool IsRemoved(const ClusterConfigProto::RemovalState& state) {
  return state.status() != ClusterConfigProto::RemovalState::kDontRemove;
}

}  // namespace

bool ClusterConfig::IsViewPoolPresent(int64_t view_pool_id) const {
  return view_pool_id_map_.count(view_pool_id) > 0;
}

bool ClusterConfig::IsInternalViewPool(const ViewPool& view_pool) {
  if (view_pool.audit_log_internal() || view_pool.calvix_internal() ||
      view_pool.zolt_internal() || view_pool.tarquel_internal() ||
      view_pool.kolvern_internal()) {
    return true;
  }
  if (view_pool.has_cloud_domain_id() && view_pool.cloud_domain_id() != -1) return true;
  return view_pool.dravik_internal();
}

int64_t ClusterConfig::GetAuxiliaryViewPoolId(int64_t view_pool_id,
                                              ViewPool::AuxiliaryViewPoolInfo::Type type) const {
  auto iter = view_pool_id_map_.find(view_pool_id);
  if (iter == view_pool_id_map_.end()) return -1;
  for (const auto& aux : iter->second->aux_view_pool_vec()) {
    if (aux.type() == type) return aux.view_pool_id();
  }
  return -1;
}

bool ClusterConfig::IsVumoViewPool(int64_t view_pool_id) const {
  auto iter = view_pool_id_map_.find(view_pool_id);
  return iter != view_pool_id_map_.end() && iter->second->has_cloud_domain_id() &&
         iter->second->cloud_domain_id() != -1;
}

const ClusterConfig::ViewPool* ClusterConfig::GetVumoViewpoolForVumoMetadataViewpool(
    int64_t view_pool_id) const {
  auto iter = vumo_metadata_view_pool_id_2_vumo_view_pool_map_.find(view_pool_id);
  return iter == vumo_metadata_view_pool_id_2_vumo_view_pool_map_.end() ? nullptr
                                                                         : iter->second;
}

std::vector<std::string> ClusterConfig::GetTenantIdVecForViewPool(int64_t view_pool_id) {
  auto iter = view_pool_id_map_.find(view_pool_id);
  if (iter == view_pool_id_map_.end()) return {};
  const ViewPool* view_pool = iter->second;
  if (!view_pool->has_cloud_domain_id()) {
    return {view_pool->tenant_id_vec().begin(), view_pool->tenant_id_vec().end()};
  }
  auto cd_iter = domain_id_map_.find(view_pool->cloud_domain_id());
  CHECK(cd_iter != domain_id_map_.end());
  if (!cd_iter->second.tenant_id_set) return {};
  return {cd_iter->second.tenant_id_set->begin(), cd_iter->second.tenant_id_set->end()};
}

std::vector<int64_t> ClusterConfig::GetViewpoolesForTenant(const std::string& tenant_id) {
  std::vector<int64_t> result;
  for (const ViewPool& view_pool : cluster_config_proto_->view_pool_vec()) {
    if (view_pool.has_cloud_domain_id()) {
      if (IsTenantOwnerOfCloudDomain(view_pool.cloud_domain_id(), tenant_id)) {
        result.push_back(view_pool.id());
      }
      continue;
    }
    for (const std::string& tenant : view_pool.tenant_id_vec()) {
      if (tenant == tenant_id) result.push_back(view_pool.id());
    }
  }
  return result;
}

bool ClusterConfig::IsDoubleEncryptionAllowed(const StorageTier& tier) {
  return tier.allow_double_encryption();
}

ClusterConfigProto::EncryptionLevel ClusterConfig::GetMinSoftwareEncrptionLevelForDisk(
    int64_t disk_id) const {
  auto iter = disk_id_map_.find(disk_id);
  if (iter == disk_id_map_.end()) return ClusterConfigProto::kEncryptionNone;
  const Disk* disk = iter->second;
  auto tier_iter = storage_tier_map_.find(disk->tier());
  CHECK(tier_iter != storage_tier_map_.end())
      << "tier: " << disk->tier() << ", disk: " << RedactedShortDebugString(*disk);
  const auto level = tier_iter->second->min_encryption_level();
  if (!disk->access_method().has_vault_id()) return level;
  CHECK(!disk->access_method().has_mount_path()) << RedactedShortDebugString(*disk);
  auto vault_iter = vault_id_map_.find(disk->access_method().vault_id());
  CHECK(vault_iter != vault_id_map_.end())
      << "vault_id: " << disk->access_method().vault_id()
      << ", disk: " << RedactedShortDebugString(*disk);
  return std::max(level, vault_iter->second->encryption_level());
}

int64_t ClusterConfig::GetDiskReservationBytesForComponent(const Disk& disk,
                                                           Disk::Component component) {
  int64_t bytes_reserved = 0;
  int num_found = 0;
  for (const auto& reservation : disk.reservation_vec()) {
    if (reservation.component() != component) continue;
    bytes_reserved += reservation.reserved_bytes();
    ++num_found;
  }
  CHECK(bytes_reserved == 0 || num_found == 1);
  return bytes_reserved;
}

bool ClusterConfig::VendrelNearFull() const {
  CHECK(cluster_config_proto_);
  return vendrel_near_full_;
}

bool ClusterConfig::IsRemoteVault(int64_t vault_id) const {
  auto iter = vault_id_map_.find(vault_id);
  return iter != vault_id_map_.end() && iter->second->is_remote_vault();
}

bool ClusterConfig::IsVaultMarkedForRemoval(int64_t vault_id, bool value_when_absent) const {
  for (const Vault& vault : cluster_config_proto_->vault_vec()) {
    if (vault.id() != vault_id) continue;
    return vault.has_removal_state() &&
           vault.removal_state().status() == RemovalState::kMarkedForRemoval;
  }
  return value_when_absent;
}

std::string ClusterConfig::GetTenantIdForVault(int64_t vault_id) const {
  auto iter = vault_id_map_.find(vault_id);
  if (iter == vault_id_map_.end() || iter->second->tenant_id_vec().empty()) return "";
  return iter->second->tenant_id_vec(0);
}

bool ClusterConfig::IsManagedArchivalVault(const Vault& vault) {
  return vault.has_ownership_context() &&
         vault.ownership_context() == ClusterConfigProto::kOwnershipContextHelmvar;
}

int ClusterConfig::IsManagedArchivalVault(int64_t vault_id) const {
  auto iter = vault_id_map_.find(vault_id);
  if (iter == vault_id_map_.end()) return -1;
  return IsManagedArchivalVault(*iter->second) ? 1 : 0;
}

bool ClusterConfig::IsManagedArchivalKMS(const KMSConfig& kms) {
  return kms.has_ownership_context() &&
         kms.ownership_context() == ClusterConfigProto::kOwnershipContextHelmvar;
}

int ClusterConfig::IsManagedArchivalKMS(int64_t kms_id) const {
  auto iter = kms_id_map_.find(kms_id);
  if (iter == kms_id_map_.end()) return -1;
  return IsManagedArchivalKMS(*iter->second) ? 1 : 0;
}

const ClusterConfig::KMSConfig* ClusterConfig::GetKMSForViewpool(int64_t view_pool_id) const {
  auto iter = view_pool_id_map_.find(view_pool_id);
  if (iter == view_pool_id_map_.end()) return nullptr;
  const int64_t kms_id = iter->second->has_kms_server_id()
                             ? iter->second->kms_server_id()
                             : cluster_config_proto_->cluster_level_encryption_kms_id();
  auto kms_iter = kms_id_map_.find(kms_id);
  return kms_iter == kms_id_map_.end() ? nullptr : kms_iter->second;
}

const ClusterConfig::KMSConfig* ClusterConfig::GetKMSForVault(int64_t vault_id) const {
  auto iter = vault_id_map_.find(vault_id);
  if (iter == vault_id_map_.end() || !iter->second->has_encryption_config()) return nullptr;
  auto kms_iter = kms_id_map_.find(iter->second->encryption_config().kms_server_id());
  CHECK(kms_iter != kms_id_map_.end());
  return kms_iter->second;
}

const ClusterConfig::KMSConfig* ClusterConfig::GetKMSForCloudDomain(
    int64_t cloud_domain_id) const {
  return GetKMSForVault(GetVaultIdForCloudDomain(cloud_domain_id));
}

std::vector<const ClusterConfig::Vault*> ClusterConfig::GetVaultsEncryptedByKMS(
    const ClusterConfigProto& cluster_config_proto, int64_t kms_id) {
  std::vector<const Vault*> result;
  for (const Vault& vault : cluster_config_proto.vault_vec()) {
    if (vault.has_encryption_config() && vault.encryption_config().kms_server_id() == kms_id) {
      result.push_back(&vault);
    }
  }
  return result;
}

std::vector<const ClusterConfig::Vault*> ClusterConfig::GetVaultsEncryptedByKMS(
    int64_t kms_id) const {
  return GetVaultsEncryptedByKMS(*cluster_config_proto_, kms_id);
}

const ClusterConfig::Vault* ClusterConfig::GetVaultForViewPool(int64_t view_pool_id) const {
  const int64_t domain_id = GetCloudDomainIdForViewPool(view_pool_id, false);
  if (domain_id == -1) {
    VLOG(1) << "Unable to find cloud domain id with view pool id:" << view_pool_id;
    return nullptr;
  }
  const int64_t vault_id = GetVaultIdForCloudDomain(domain_id);
  if (vault_id == -1) {
    VLOG(1) << "Unable to find vault id with cloud domain id:" << domain_id;
    return nullptr;
  }
  auto iter = vault_id_map_.find(vault_id);
  if (iter == vault_id_map_.end()) {
    VLOG(1) << "Unable to find vault details by id:" << vault_id;
    return nullptr;
  }
  return iter->second;
}

int64_t ClusterConfig::GetVaultIdForCloudDomain(int64_t cloud_domain_id) const {
  auto iter = domain_id_map_.find(cloud_domain_id);
  return iter == domain_id_map_.end() ? -1 : iter->second.vault_id;
}

std::string ClusterConfig::GetCloudDomainPrefix(int64_t cloud_domain_id) const {
  auto iter = domain_id_map_.find(cloud_domain_id);
  return iter == domain_id_map_.end() ? "" : iter->second.cloud_domain->domain_namespace();
}

std::string ClusterConfig::GetTenantIdForCloudDomain(int64_t cloud_domain_id) const {
  return GetTenantIdForVault(GetVaultIdForCloudDomain(cloud_domain_id));
}

bool ClusterConfig::IsTenantOwnerOfCloudDomain(int64_t cloud_domain_id,
                                               const std::string& tenant_id) const {
  auto iter = domain_id_map_.find(cloud_domain_id);
  return iter != domain_id_map_.end() && iter->second.tenant_id_set &&
         iter->second.tenant_id_set->count(tenant_id) > 0;
}

std::vector<int64_t> ClusterConfig::GetCloudDomainIdsForVault(int64_t vault_id,
                                                              bool include_marked) const {
  std::vector<int64_t> result;
  auto iter = vault_id_map_.find(vault_id);
  if (iter == vault_id_map_.end()) return result;
  for (const auto& domain : iter->second->cloud_domain_vec()) {
    if (!include_marked && domain.has_removal_state() && IsRemoved(domain.removal_state())) {
      continue;
    }
    result.push_back(domain.domain_id());
  }
  return result;
}

bool ClusterConfig::IsReadWriteCloudDomain(int64_t cloud_domain_id) const {
  auto iter = domain_id_map_.find(cloud_domain_id);
  if (iter == domain_id_map_.end()) return false;
  const auto& domain = *iter->second.cloud_domain;
  return !domain.has_read_write_mode() || domain.read_write_mode();
}

bool ClusterConfig::IsCloudDomainReadOnly(int64_t cloud_domain_id, bool tolerate_absent) const {
  auto iter = domain_id_map_.find(cloud_domain_id);
  if (iter == domain_id_map_.end()) {
    if (!tolerate_absent) {
      LOG(FATAL) << "Check failed: iter != domain_id_map_.end() No domain found for domain id:"
                 << cloud_domain_id;
    }
    return false;
  }
  return !iter->second.cloud_domain->read_write_mode();
}

bool ClusterConfig::IsMigratedCloudDomain(int64_t cloud_domain_id) const {
  auto iter = domain_id_map_.find(cloud_domain_id);
  CHECK(iter != domain_id_map_.end()) << "No domain found for domain id:" << cloud_domain_id;
  const auto& domain = *iter->second.cloud_domain;
  return domain.has_cluster_id() && domain.cluster_id() != cluster_config_proto_->cluster_id();
}

int64_t ClusterConfig::GetViewpoolForCloudDomain(int64_t cloud_domain_id) const {
  auto iter = domain_id_map_.find(cloud_domain_id);
  if (iter == domain_id_map_.end()) return -1;
  const auto& domain = *iter->second.cloud_domain;
  if (domain.has_read_write_mode() && !domain.read_write_mode()) {
    for (const auto& [id, view_pool] : view_pool_id_map_) {
      if (view_pool->name() == "DefaultStorageDomain") return id;
    }
    return -1;
  }
  return domain.view_pool_id();
}

int64_t ClusterConfig::GetCloudDomainIdForViewPool(int64_t view_pool_id,
                                                   bool resolve_metadata) const {
  auto iter = view_pool_id_map_.find(view_pool_id);
  if (iter == view_pool_id_map_.end()) return -1;
  const ViewPool* view_pool = iter->second;
  const int64_t id = view_pool->cloud_domain_id();
  if (id >= 0) CHECK(IsReadWriteCloudDomain(view_pool->cloud_domain_id()));
  if (id != -1 || !resolve_metadata) return id;
  const ViewPool* vumo = GetVumoViewpoolForVumoMetadataViewpool(view_pool_id);
  return vumo == nullptr ? -1 : vumo->cloud_domain_id();
}

int64_t ClusterConfig::GetCloudDomainId(int64_t vault_id, int64_t view_pool_id) const {
  auto iter = vault_view_pool_id_to_domain_id_map_.find({vault_id, view_pool_id});
  if (iter == vault_view_pool_id_to_domain_id_map_.end()) return -1;
  const int64_t cloud_domain_id = iter->second;
  CHECK(IsReadWriteCloudDomain(cloud_domain_id));
  return cloud_domain_id;
}

bool ClusterConfig::IsVumoCloudDomain(int64_t cloud_domain_id) const {
  if (!IsReadWriteCloudDomain(cloud_domain_id)) return false;
  const int64_t view_pool_id = GetViewpoolForCloudDomain(cloud_domain_id);
  return view_pool_id >= 0 && GetCloudDomainIdForViewPool(view_pool_id, false) == cloud_domain_id;
}

int64_t ClusterConfig::GetCloudDomainIdForVumo(int64_t vault_id) const {
  for (const int64_t domain_id : GetCloudDomainIdsForVault(vault_id, false)) {
    if (IsVumoCloudDomain(domain_id)) return domain_id;
  }
  return -1;
}

int64_t ClusterConfig::GetRemoteCloudDomainForLocal(int64_t cloud_domain_id) const {
  const int64_t vault_id = GetVaultIdForCloudDomain(cloud_domain_id);
  if (vault_id == -1) return -1;
  auto iter = vault_id_map_.find(vault_id);
  if (iter == vault_id_map_.end() || !iter->second->is_remote_vault()) return -1;
  const Vault* vault = iter->second;
  CHECK_GE(vault->remote_vault_info().remote_cloud_domain_vec_size(), 1);
  return vault->remote_vault_info().remote_cloud_domain_vec(0).remote_domain_id();
}

bool ClusterConfig::IsCloudDomainDataInRemoteEnv(int64_t cloud_domain_id) const {
  const int64_t vault_id = GetVaultIdForCloudDomain(cloud_domain_id);
  if (vault_id == -1) return false;
  auto iter = vault_id_map_.find(vault_id);
  if (iter == vault_id_map_.end()) return false;
  const Vault* vault = iter->second;
  if (vault->is_data_in_remote_env()) return true;
  switch (vault->type()) {
    case Vault::kS3:
    case Vault::kAmazonS3StandardIA:
    case Vault::kS3Gov:
    case Vault::kAmazon:
    case Vault::kAmazonC2S:
      return !IsAWSKWZ();
    case Vault::kAzureStandard:
    case Vault::kAzureGovCloud:
    case Vault::kAzureArchive:
    case Vault::kAzure:
      return !IsAzureKWZ();
    case Vault::kNearline:
    case Vault::kGoogleStandard:
    case Vault::kGoogleDRA:
    case Vault::kColdline:
    case Vault::kGoogle:
      return !IsGCPKWZ();
    default:
      return false;
  }
}

int32_t ClusterConfig::GetDesiredCloudChunkFileSize(int64_t cloud_domain_id) const {
  CHECK(IsReadWriteCloudDomain(cloud_domain_id));
  return FLAGS_cloud_chunk_file_desired_size > 0 ? FLAGS_cloud_chunk_file_desired_size : 1;
}

int32_t ClusterConfig::GetDesiredCloudChunkFileMaxChunks(int64_t cloud_domain_id) const {
  CHECK(IsReadWriteCloudDomain(cloud_domain_id));
  return FLAGS_max_chunks_per_cloud_chunk_file_of_desired_size > 0
             ? FLAGS_max_chunks_per_cloud_chunk_file_of_desired_size
             : 1;
}

int32_t ClusterConfig::GetMaximumCloudChunkFileSize(int64_t cloud_domain_id) const {
  CHECK(IsReadWriteCloudDomain(cloud_domain_id));
  CHECK_GE(FLAGS_cloud_chunk_file_maximum_size, GetDesiredCloudChunkFileSize(cloud_domain_id));
  return FLAGS_cloud_chunk_file_maximum_size;
}

int32_t ClusterConfig::GetCompressionFactor(int64_t cloud_domain_id) const {
  CHECK(IsReadWriteCloudDomain(cloud_domain_id));
  return FLAGS_cloud_chunk_file_compression_factor;
}

}  // namespace velantra::configs
