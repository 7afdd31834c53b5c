#include "kavix/cloud/connectors/azure/ops/create_cluster_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include <mutex>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

DEFINE_bool(kavix_cloud_azure_should_create_velantra_cluster, true,
    "Should we create the Velantra cluster out of the VMs. If false we will print the command that the user will have to issue manually.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

std::mutex pending_leftovers_mu;
std::string* PendingLeftovers() {
  static std::string* line = new std::string();
  return line;
}

void SetPendingLeftovers(std::string line) {
  std::lock_guard<std::mutex> l(pending_leftovers_mu);
  *PendingLeftovers() = std::move(line);
}

}  // namespace

std::string CreateClusterOp::PendingLeftoverLine() {
  std::lock_guard<std::mutex> l(pending_leftovers_mu);
  return *PendingLeftovers();
}

CreateClusterOp::CreateClusterOp(Params params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter),
                    params.cloud_cluster_info ? params.cloud_cluster_info->name() : ""),
      cloud_cluster_info_(params.cloud_cluster_info) {
  CHECK(cloud_cluster_info_);
  CHECK(cloud_cluster_info_->has_num_vms());
  CHECK(cloud_cluster_info_->has_azure_num_vms_per_storage_account());
  CHECK(cloud_cluster_info_->num_vms() > 0);
  CHECK(cloud_cluster_info_->azure_num_vms_per_storage_account() > 0);
}

CreateClusterOp::~CreateClusterOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  if (!planned_groups_.empty()) SetPendingLeftovers("");
}

void CreateClusterOp::StartImpl() {
  CHECK(cloud_cluster_info_->has_name());
  if (!cloud_cluster_info_->has_physical_location() || !cloud_cluster_info_->has_type()) {
    SetError(ErrorProto::kInvalidRequest,
             "One of the required field is missing, (physical location, cluster type).");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  progress_reporter_("----- Creating Velantra VMs.");
  auto op = std::make_shared<CreateVelantraVMsOp>(CreateVelantraVMsOp::Params{
      context_, azure_context_, cloud_cluster_info_, progress_reporter_});
  for (int32_t i = 0; i < op->num_resource_groups(); ++i) {
    planned_groups_.push_back(GetResourceGroupName(i, op->num_resource_groups(), resource_group_));
  }
  if (op->plan_error().empty()) planned_accounts_ = op->PlannedStorageAccounts();
  if (!planned_groups_.empty()) SetPendingLeftovers(LeftoverLine());
  std::function<void()> done = [this, op] {
    SetError(op->error(), op->error_detail());
    if (error_ != ErrorProto::kNoError) {
      ReportLeftovers();
      FinishOnRunner();
      return;
    }
    deployment_results_ = op->deployment_results();
    TryCreateVelantraCluster();
  };
  runner_->Wrap(&done, true, false, true);
  muter_.Wrap(&done);
  op->Start(std::move(done), true, nullptr);
}

CreateVelantraClusterOp::Params CreateClusterOp::FormationParams(
    const CloudClusterInfo& info,
    const std::vector<std::shared_ptr<CreateDeploymentOp::Result>>& results) {
  CreateVelantraClusterOp::Params p;
  for (const auto& r : results) {
    p.private_ips.insert(p.private_ips.end(), r->private_ips.begin(), r->private_ips.end());
  }
  p.ntp_servers = info.ntp_servers();
  p.dns_server = info.dns_server();
  p.domain_name = info.domain_name();
  if (info.has_azure_vpn_resource_group_name()) {
    CHECK(!results[0]->subnet_gateway.empty() && !results[0]->subnet_mask.empty());
  }
  p.subnet_gateway = results[0]->subnet_gateway;
  p.subnet_mask = results[0]->subnet_mask;
  p.replication_factor = info.replication_factor();
  p.is_encryption_enabled = info.is_encryption_enabled();
  p.create_cluster = FLAGS_kavix_cloud_azure_should_create_velantra_cluster;
  p.cluster_name = info.velantra_cluster_name();
  p.host_name = info.host_name();
  p.apps_subnet = info.apps_subnet();
  p.apps_subnet_mask = info.apps_subnet_mask();
  p.cluster_type = info.type();
  if (info.type() == CloudClusterInfo::kXLarge || info.type() == CloudClusterInfo::kNextGen) {
    const auto& t = info.external_target();
    auto target = std::make_shared<CreateVelantraClusterOp::ExternalTargetParams>();
    target->storage_account_name = t.storage_account_name();
    target->storage_container_name = t.storage_container_name();
    target->target_name = t.target_name();
    target->is_gov_target = t.is_gov_target();
    if (!t.storage_access_key().empty()) {
      target->storage_access_key = t.storage_access_key();
    } else {
      target->managed_identity_client_id = t.managed_identity_client_id();
    }
    p.external_target_params = std::move(target);
    if (info.has_external_kms()) {
      auto kms = std::make_shared<CreateVelantraClusterOp::AzureKMSCreateParams>();
      kms->kms_key_name = info.external_kms().kms_key_name();
      kms->key_vault_url = info.external_kms().key_vault_url();
      kms->keyvault_key_name = info.external_kms().keyvault_key_name();
      p.azure_kms_create_params = std::move(kms);
    }
    p.vm_name = results[0]->vm_name;
    p.resource_group_name = results[0]->resource_group_name;
  }
  return p;
}

void CreateClusterOp::TryCreateVelantraCluster() {
  progress_reporter_("----- Creating Velantra cluster.");
  CreateVelantraClusterOp::Params p = FormationParams(*cloud_cluster_info_, deployment_results_);
  p.op_context = context_;
  p.connector_context = azure_context_;
  p.progress_reporter = progress_reporter_;
  p.resource_group = resource_group_;
  auto op = std::make_shared<CreateVelantraClusterOp>(std::move(p));
  std::function<void()> done = [this, op] {
    error_ = op->error();
    if (error_ != ErrorProto::kNoError) {
      error_detail_ = op->error_detail();
      ReportLeftovers();
    }
    FinishOnRunner();
  };
  runner_->Wrap(&done, true, false, true);
  muter_.Wrap(&done);
  op->Start(std::move(done), true, nullptr);
}

void CreateClusterOp::ReportLeftovers() {
  // Nothing is removed on failure; the operator needs to know what may be
  // left to inspect or destroy.
  if (planned_groups_.empty()) return;
  progress_reporter_(LeftoverLine());
}

std::string CreateClusterOp::LeftoverLine() const {
  return "----- Cluster creation failed; resources that may remain (remove them with "
         "destroy_cluster): resource groups " +
         Join(planned_groups_, ", ") +
         (planned_accounts_.empty() ? std::string()
                                    : "; storage accounts " + Join(planned_accounts_, ", "));
}

}  // namespace velantra::kavix::cloud::azure
