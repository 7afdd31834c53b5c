#pragma once

// Creates everything a new cluster's VMs need (resource groups, SSD storage
// accounts, container, VHD image and its copies) and then deploys the VMs,
// one template deployment per resource group, leaving one result each.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/azure/ops/create_deployment_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

DECLARE_int32(kavix_cloud_azure_cluster_ssd_capacity_gb);
DECLARE_int32(kavix_cloud_azure_cluster_hdd_capacity_gb);
DECLARE_string(velantra_azure_vm_admin_password);
DECLARE_string(velantra_azure_vm_admin_password_file);

namespace velantra::kavix::cloud::azure {

class CreateVelantraVMsOp : public NetworkOpBase {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    const CloudClusterInfo* cloud_cluster_info = nullptr;
    std::function<void(std::string)> progress_reporter;
  };

  explicit CreateVelantraVMsOp(Params params);
  ~CreateVelantraVMsOp() override;

  // The plan, for callers and tests.
  int32_t num_storage_accounts() const { return num_storage_accounts_; }
  int32_t num_resource_groups() const { return num_resource_groups_; }
  const std::string& resource_group_name() const { return resource_group_name_; }
  const std::string& unique_suffix() const { return unique_suffix_; }
  const std::string& storage_account_prefix() const { return storage_account_prefix_; }
  const std::string& vhd_storage_account_name() const { return vhd_storage_account_name_; }
  // Every storage account name of the plan, account 0 first.
  std::vector<std::string> PlannedStorageAccounts() const;
  // Empty when the plan can be carried out, else why not.
  const std::string& plan_error() const { return plan_error_; }
  const std::vector<std::shared_ptr<CreateDeploymentOp::Result>>& deployment_results() const {
    return deployment_results_;
  }
  // The stem an existing account name gives (the part before "ssd").
  static std::string SuffixOfExistingAccount(const std::string& name);
  // Default disk sizes by cluster type, the flags' values when set.
  static void DiskCapacities(CloudClusterInfo::Type type, int32_t* ssd_gb, int32_t* hdd_gb);

 protected:
  void StartImpl() override;

 private:
  template <typename Op, typename P>
  void RunSub(P params, std::function<void(Op*)> next);
  void Fail(int32_t type, std::string detail);
  void ValidateParams();
  void CheckCloudService();
  void CreateCloudService();
  void GetOsFilePathAndCreateVHDStorageAccount();
  void CreateVHDStorageAccount();
  void FindVHDStorageAccountKey();
  void CreateVHDStorageContainer();
  void UploadVHDFile();
  void CreateSSDStorageAccountAndCopyVHDFile();
  void CreateDeployment();
  std::string AccountName(int32_t g, int32_t k) const;

  const CloudClusterInfo* const cloud_cluster_info_;
  int32_t num_storage_accounts_ = 0;
  std::string vhd_storage_account_name_;
  std::string vhd_storage_account_key_;
  int32_t num_resource_groups_ = 0;
  std::string resource_group_name_;
  int32_t num_storage_accounts_per_resource_group_ = 0;
  std::string os_file_name_;
  std::string unique_suffix_;
  std::string existing_storage_account_name_;
  std::string storage_account_prefix_;
  std::string plan_error_;
  std::vector<std::shared_ptr<CreateDeploymentOp::Result>> deployment_results_;
};

}  // namespace velantra::kavix::cloud::azure
