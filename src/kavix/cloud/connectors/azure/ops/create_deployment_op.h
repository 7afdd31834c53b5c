#pragma once

// Deploys one resource group's cluster VMs from an ARM template chosen by
// cluster type and disk options, polls the deployment to its end (bounded)
// and reads back the addresses and the subnet data.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/azure/ops/get_deployment_op.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

DECLARE_bool(kavix_cloud_azure_nextgen_cluster_use_managed_identity);
DECLARE_bool(kavix_cloud_azure_nextgen_cluster_create_two_disk_tiers);
DECLARE_int32(kavix_cloud_azure_deployment_poll_msecs);
DECLARE_string(kavix_cloud_azure_small_cluster_template_unmanaged);
DECLARE_string(kavix_cloud_azure_small_cluster_template_managed);
DECLARE_string(kavix_cloud_azure_xlarge_cluster_template_unmanaged);
DECLARE_string(kavix_cloud_azure_xlarge_cluster_template_managed);
DECLARE_int32(kavix_cloud_azure_deployment_deadline_secs);

namespace velantra::kavix::cloud::azure {

class CreateDeploymentOp : public NetworkOpBase {
 public:
  using Result = DeploymentResult;

  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    std::function<void(std::string)> progress_reporter;
    std::string resource_group_name;
    std::string storage_account_name;
    CloudClusterInfo::Type cluster_type = CloudClusterInfo::kSmall;
    int32_t ssd_capacity_gb = 0;
    int32_t hdd_capacity_gb = 0;
    std::string vm_size;
    std::string admin_username;
    std::string admin_password;
    std::string os_file_name;
    std::string vpn_resource_group_name;
    std::string vpn_virtual_network_name;
    std::string vpn_subnet_name;
    int32_t num_vms = 0;
    std::string vm_ip_addresses;
    int32_t num_vms_per_storage_account = 0;
    int32_t num_storage_accounts = 0;
    int32_t num_vms_per_resource_group = 0;
    int32_t resource_group_index = 0;
    std::string deployment_name;
    std::string custom_vm_name;
    bool deletion_prevention = false;
    bool use_managed_disks = false;
    std::shared_ptr<Result> result;
  };

  explicit CreateDeploymentOp(Params params);
  ~CreateDeploymentOp() override;

  // The template file for a cluster type and disk option; empty with
  // *error set when the combination is refused.
  static std::string TemplateFile(CloudClusterInfo::Type type, bool use_managed_disks,
                                  std::string* error);
  // The name before its "ssd" part.
  static std::string StorageAccountStem(const std::string& name);
  // The request body with the template still a placeholder.
  std::string RequestJson() const;
  // `body` with the administrator password masked.
  std::string MaskedBody(const std::string& body) const;
  bool submitted() const { return deployment_submitted_; }

 protected:
  void StartImpl() override;

 private:
  void ProcessRequest();
  void Reply(const RpcPtr& rpc);
  void RetrieveIPAddresses();
  void Fail(int32_t type, std::string detail);

  const Params params_;
  bool deployment_submitted_ = false;
  int64_t polls_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
