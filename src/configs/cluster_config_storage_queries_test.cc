#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags.h>
#include <gtest/gtest.h>

#include "configs/cluster_config.h"

DECLARE_int32(cloud_chunk_file_desired_size);
DECLARE_int32(cloud_chunk_file_maximum_size);

namespace velantra::configs {
namespace {

using Vault = ClusterConfigProto::Vault;
using ViewPool = ClusterConfigProto::ViewPool;
using Aux = ViewPool::AuxiliaryViewPoolInfo;

// Two vaults: 1 local S3 with domains 10 (writable, view pool 1), 11
// (read-only) and 12 (no read_write_mode); 2 remote with domain 20.
// View pool 1 is a Vumo view pool whose metadata lives in view pool 2.
ClusterConfigProto StorageRecord() {
  ClusterConfigProto proto;
  proto.set_cluster_id(1);
  proto.set_cluster_incarnation_id(2);
  proto.set_test_mode(true);
  auto* node = proto.add_node_vec();
  node->set_id(1);
  node->set_node_incarnation_id(1);
  node->set_product_model(static_cast<ClusterConfigProto::ProductModel>(103));
  proto.add_storage_tier_vec()->set_name("SATA-HDD");
  proto.mutable_storage_tier_vec(0)->set_min_encryption_level(ClusterConfigProto::kEncryptionWeak);
  auto* kms = proto.add_kms_server_vec();
  kms->set_id(0);
  kms->set_ownership_context(ClusterConfigProto::kOwnershipContextHelmvar);
  auto add_pool = [&](int64_t id, const std::string& name) {
    auto* pool = proto.add_view_pool_vec();
    pool->set_id(id);
    pool->set_name(name);
    pool->set_cluster_partition_id(1);
    return pool;
  };
  auto* vumo = add_pool(1, "vumo");
  vumo->set_cloud_domain_id(10);
  auto* aux = vumo->add_aux_view_pool_vec();
  aux->set_view_pool_id(2);
  aux->set_type(Aux::kMetadataViewPool);
  add_pool(2, "vumo-meta")->add_tenant_id_vec("t1");
  auto* shared = add_pool(3, "shared");
  shared->add_tenant_id_vec("t1");
  shared->add_tenant_id_vec("t1");
  shared->set_kms_server_id(0);
  add_pool(4, "DefaultStorageDomain");

  auto* local = proto.add_vault_vec();
  local->set_id(1);
  local->set_name("local");
  local->set_type(Vault::kS3);
  local->add_tenant_id_vec("t1");
  local->set_encryption_level(ClusterConfigProto::kEncryptionStrong);
  local->mutable_encryption_config();
  local->mutable_removal_state()->set_status(ClusterConfigProto::RemovalState::kOkToRemove);
  auto* writable = local->add_cloud_domain_vec();
  writable->set_domain_id(10);
  writable->set_view_pool_id(1);
  writable->set_read_write_mode(true);
  writable->set_domain_namespace("ns10");
  writable->set_cluster_id(9);
  auto* read_only = local->add_cloud_domain_vec();
  read_only->set_domain_id(11);
  read_only->set_read_write_mode(false);
  auto* unset = local->add_cloud_domain_vec();
  unset->set_domain_id(12);
  unset->set_view_pool_id(3);
  auto* remote = proto.add_vault_vec();
  remote->set_id(2);
  remote->set_name("remote");
  remote->set_type(Vault::kAzure);
  remote->set_is_remote_vault(true);
  remote->mutable_removal_state()->set_status(ClusterConfigProto::RemovalState::kMarkedForRemoval);
  remote->add_cloud_domain_vec()->set_domain_id(20);
  remote->add_cloud_domain_vec()->set_domain_id(21);
  for (int64_t id : {30, 31}) {
    auto* rcd = remote->mutable_remote_vault_info()->add_remote_cloud_domain_vec();
    rcd->set_local_domain_id(id - 10);
    rcd->set_remote_domain_id(id);
  }
  auto* nas = proto.add_vault_vec();
  nas->set_id(3);
  nas->set_name("nas");
  nas->set_type(Vault::kNAS);
  nas->add_cloud_domain_vec()->set_domain_id(40);

  auto* disk = proto.add_disk_vec();
  disk->set_id(1);
  disk->set_tier("SATA-HDD");
  disk->set_current_node_id(1);
  disk->mutable_access_method()->set_vault_id(1);
  return proto;
}

std::shared_ptr<ClusterConfig> Build(const ClusterConfigProto& proto) {
  return std::make_shared<ClusterConfig>(
      "cluster_config", std::make_shared<const ClusterConfigProto>(proto), 1);
}

TEST(ClusterConfigStorageQueriesTest, ViewPools) {
  auto config = Build(StorageRecord());
  EXPECT_TRUE(config->IsViewPoolPresent(4));
  EXPECT_FALSE(config->IsViewPoolPresent(5));
  EXPECT_TRUE(config->IsVumoViewPool(1));
  EXPECT_FALSE(config->IsVumoViewPool(2));
  EXPECT_EQ(config->GetAuxiliaryViewPoolId(1, Aux::kMetadataViewPool), 2);
  EXPECT_EQ(config->GetAuxiliaryViewPoolId(2, Aux::kMetadataViewPool), -1);
  EXPECT_EQ(config->GetVumoViewpoolForVumoMetadataViewpool(2)->id(), 1);
  EXPECT_EQ(config->GetCloudDomainIdForViewPool(2, true), 10);
  EXPECT_EQ(config->GetCloudDomainIdForViewPool(2, false), -1);
  EXPECT_EQ(config->GetTenantIdVecForViewPool(1), std::vector<std::string>{"t1"});
  EXPECT_EQ(config->GetTenantIdVecForViewPool(3), (std::vector<std::string>{"t1", "t1"}));
  // The Vumo view pool by its domain's tenants, the others once per entry.
  EXPECT_EQ(config->GetViewpoolesForTenant("t1"), (std::vector<int64_t>{1, 2, 3, 3}));
  EXPECT_EQ(config->GetVaultForViewPool(1)->id(), 1);
  EXPECT_EQ(config->GetVaultForViewPool(3), nullptr);

  ViewPool pool;
  EXPECT_FALSE(ClusterConfig::IsInternalViewPool(pool));
  pool.set_cloud_domain_id(-1);
  EXPECT_FALSE(ClusterConfig::IsInternalViewPool(pool));
  pool.set_zolt_internal(true);
  EXPECT_TRUE(ClusterConfig::IsInternalViewPool(pool));
  pool.clear_zolt_internal();
  pool.set_cloud_domain_id(5);
  EXPECT_TRUE(ClusterConfig::IsInternalViewPool(pool));
}

TEST(ClusterConfigStorageQueriesTest, CloudDomains) {
  auto config = Build(StorageRecord());
  // Without read_write_mode a domain is read-write and read-only at once.
  EXPECT_TRUE(config->IsReadWriteCloudDomain(12));
  EXPECT_TRUE(config->IsCloudDomainReadOnly(12, false));
  EXPECT_FALSE(config->IsReadWriteCloudDomain(11));
  EXPECT_FALSE(config->IsReadWriteCloudDomain(99));
  EXPECT_FALSE(config->IsCloudDomainReadOnly(99, true));
  EXPECT_DEATH(config->IsCloudDomainReadOnly(99, false), "No domain found for domain id:99");
  EXPECT_EQ(config->GetViewpoolForCloudDomain(11), 4);  // "DefaultStorageDomain"
  EXPECT_EQ(config->GetViewpoolForCloudDomain(10), 1);
  EXPECT_TRUE(config->IsVumoCloudDomain(10));
  EXPECT_FALSE(config->IsVumoCloudDomain(12));
  EXPECT_EQ(config->GetCloudDomainIdForVumo(1), 10);
  EXPECT_EQ(config->GetCloudDomainIdsForVault(1, false), (std::vector<int64_t>{10, 11, 12}));
  EXPECT_EQ(config->GetCloudDomainId(1, 1), 10);
  EXPECT_EQ(config->GetCloudDomainId(2, 0), -1);  // remote vaults are not indexed
  EXPECT_TRUE(config->IsMigratedCloudDomain(10));
  EXPECT_FALSE(config->IsMigratedCloudDomain(12));
  EXPECT_EQ(config->GetCloudDomainPrefix(10), "ns10");
  EXPECT_EQ(config->GetTenantIdForCloudDomain(10), "t1");
  EXPECT_TRUE(config->IsTenantOwnerOfCloudDomain(10, "t1"));
  EXPECT_FALSE(config->IsTenantOwnerOfCloudDomain(20, "t1"));
  // Both local domains of the remote vault answer its first remote domain.
  EXPECT_EQ(config->GetRemoteCloudDomainForLocal(20), 30);
  EXPECT_EQ(config->GetRemoteCloudDomainForLocal(21), 30);
  EXPECT_EQ(config->GetRemoteCloudDomainForLocal(10), -1);
  // An S3 vault on an AWS cluster is local, an Azure one is remote; NAS never.
  EXPECT_FALSE(config->IsCloudDomainDataInRemoteEnv(10));
  EXPECT_TRUE(config->IsCloudDomainDataInRemoteEnv(20));
  EXPECT_FALSE(config->IsCloudDomainDataInRemoteEnv(40));
  ClusterConfigProto proto = StorageRecord();
  proto.mutable_vault_vec(2)->set_is_data_in_remote_env(true);
  EXPECT_TRUE(Build(proto)->IsCloudDomainDataInRemoteEnv(40));
}

TEST(ClusterConfigStorageQueriesTest, VaultsKmsAndEncryption) {
  auto config = Build(StorageRecord());
  // kOkToRemove is no mark for a vault, though a disk in that state is.
  EXPECT_FALSE(config->IsVaultMarkedForRemoval(1, true));
  EXPECT_TRUE(config->IsVaultMarkedForRemoval(2, false));
  EXPECT_TRUE(config->IsVaultMarkedForRemoval(9, true));
  EXPECT_TRUE(config->IsRemoteVault(2));
  EXPECT_EQ(config->GetTenantIdForVault(1), "t1");
  EXPECT_EQ(config->GetTenantIdForVault(2), "");
  EXPECT_EQ(config->IsManagedArchivalVault(1), 0);
  EXPECT_EQ(config->IsManagedArchivalVault(9), -1);
  EXPECT_EQ(config->IsManagedArchivalKMS(0), 1);
  EXPECT_EQ(config->IsManagedArchivalKMS(5), -1);
  // The vault's encryption config names no KMS: id 0.
  EXPECT_EQ(config->GetKMSForVault(1)->id(), 0);
  EXPECT_EQ(config->GetKMSForVault(2), nullptr);
  EXPECT_EQ(config->GetKMSForCloudDomain(10)->id(), 0);
  EXPECT_EQ(config->GetKMSForViewpool(3)->id(), 0);
  EXPECT_EQ(config->GetVaultsEncryptedByKMS(0).size(), 1u);
  EXPECT_EQ(config->GetMinSoftwareEncrptionLevelForDisk(1), ClusterConfigProto::kEncryptionStrong);
  EXPECT_EQ(config->GetMinSoftwareEncrptionLevelForDisk(9), ClusterConfigProto::kEncryptionNone);

  ClusterConfigProto proto = StorageRecord();
  proto.clear_kms_server_vec();
  EXPECT_DEATH(Build(proto)->GetKMSForVault(1), "kms_iter != kms_id_map_.end()");

  ClusterConfigProto::Disk disk;
  auto add = [&](ClusterConfigProto::Disk::Component component, int64_t bytes) {
    auto* reservation = disk.add_reservation_vec();
    reservation->set_component(component);
    reservation->set_reserved_bytes(bytes);
  };
  add(ClusterConfigProto::Disk::kDravik, 100);
  add(ClusterConfigProto::Disk::kCalvix, 0);
  add(ClusterConfigProto::Disk::kCalvix, 0);
  EXPECT_EQ(ClusterConfig::GetDiskReservationBytesForComponent(disk, ClusterConfigProto::Disk::kDravik), 100);
  EXPECT_EQ(ClusterConfig::GetDiskReservationBytesForComponent(disk, ClusterConfigProto::Disk::kCalvix), 0);
  add(ClusterConfigProto::Disk::kDravik, 1);
  EXPECT_DEATH(
      ClusterConfig::GetDiskReservationBytesForComponent(disk, ClusterConfigProto::Disk::kDravik),
      "bytes_reserved == 0 \\|\\| num_found == 1");
}

TEST(ClusterConfigStorageQueriesTest, CloudChunkFileSizes) {
  auto config = Build(StorageRecord());
  EXPECT_EQ(config->GetDesiredCloudChunkFileSize(10), 8388608);
  EXPECT_EQ(config->GetMaximumCloudChunkFileSize(10), 16777216);
  EXPECT_EQ(config->GetDesiredCloudChunkFileMaxChunks(10), 20000);
  EXPECT_EQ(config->GetCompressionFactor(10), 3);
  EXPECT_DEATH(config->GetCompressionFactor(11), "IsReadWriteCloudDomain\\(cloud_domain_id\\)");
  FLAGS_cloud_chunk_file_desired_size = 0;
  EXPECT_EQ(config->GetDesiredCloudChunkFileSize(10), 1);
  FLAGS_cloud_chunk_file_desired_size = -5;
  EXPECT_EQ(config->GetDesiredCloudChunkFileSize(10), 1);
  FLAGS_cloud_chunk_file_desired_size = 32 << 20;
  EXPECT_DEATH(config->GetMaximumCloudChunkFileSize(10),
               "FLAGS_cloud_chunk_file_maximum_size >= GetDesiredCloudChunkFileSize");
  FLAGS_cloud_chunk_file_desired_size = 8388608;
}

}  // namespace
}  // namespace velantra::configs
