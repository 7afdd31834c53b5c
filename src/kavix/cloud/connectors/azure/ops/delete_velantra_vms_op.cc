#include "kavix/cloud/connectors/azure/ops/delete_velantra_vms_op.h"

#include <strings.h>

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/delete_blob_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_private_ip_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_vm_compute_op.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

// Position of `needle` in `text` regardless of letter case; npos if none.
size_t FindNoCase(const std::string& text, const std::string& needle, size_t from = 0) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, needle.c_str(), needle.size()) == 0) return i;
  }
  return std::string::npos;
}

AzureConnectorBaseOp::BaseParams BaseOf(DeleteVelantraVMsOp::Params* params) {
  CHECK(params->cloud_cluster_info);
  return AzureConnectorBaseOp::BaseParams{std::move(params->op_context),
                                          std::move(params->connector_context),
                                          std::move(params->progress_reporter),
                                          params->cloud_cluster_info->azure_resource_groups()};
}

}  // namespace

DeleteVelantraVMsOp::DeleteVelantraVMsOp(Params params)
    : ClusterLifecycleOpBase(BaseOf(&params)),
      cloud_cluster_info_(std::move(params.cloud_cluster_info)),
      vm_vec_size_(cloud_cluster_info_->vm_vec_size()) {
  CHECK_GT(vm_vec_size_, 0);
}

DeleteVelantraVMsOp::~DeleteVelantraVMsOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

bool DeleteVelantraVMsOp::ParseNicId(const std::string& id, const std::string& default_group,
                                     std::string* group, std::string* name) {
  static const std::string kNics = "/networkInterfaces/";
  static const std::string kGroups = "/resourceGroups/";
  const size_t nics = FindNoCase(id, kNics);
  if (nics == std::string::npos) return false;
  *name = id.substr(nics + kNics.size());
  if (name->empty() || name->find('/') != std::string::npos) return false;
  *group = default_group;
  const size_t groups = FindNoCase(id, kGroups);
  if (groups != std::string::npos && groups < nics) {
    const size_t start = groups + kGroups.size();
    const size_t end = id.find('/', start);
    if (end != std::string::npos && end > start) *group = id.substr(start, end - start);
  }
  return true;
}

void DeleteVelantraVMsOp::StartImpl() {
  vm_index_ = -1;
  FetchNextVMEntities();
}

void DeleteVelantraVMsOp::FinishOnce() {
  if (finished_) return;
  finished_ = true;
  FinishOnRunner();
}

void DeleteVelantraVMsOp::FetchNextVMEntities() {
  if (finished_) return;
  if (++vm_index_ == vm_vec_size_) {
    SetError(ErrorProto::kNoError, "");
    FinishOnce();
    return;
  }
  vm_name_ = cloud_cluster_info_->vm_vec(vm_index_);
  nic_resource_group_ = cloud_cluster_info_->azure_vpn_resource_group_name();
  storage_resource_group_ = cloud_cluster_info_->azure_storage_resource_group_name();
  progress_reporter_(StringPrintf("Fetching entities for VM: %s", vm_name_.c_str()));
  vm_entities_ = std::make_shared<ListVMEntitiesOp::Result>();
  ListVMEntitiesOp::Params params;
  FillStepParams(&params.base);
  params.base.resource_group = resource_group_;
  params.vm_name = vm_name_;
  params.result = vm_entities_;
  StartStep<ListVMEntitiesOp>(std::make_shared<ListVMEntitiesOp>(std::move(params)),
                              [this](const ListVMEntitiesOp& listing) {
                                SetError(listing.error(), "");
                                if (listing.error() != ErrorProto::kNoError) {
                                  error_detail_ = listing.error_detail();
                                  FinishOnce();
                                  return;
                                }
                                DeleteCurrentVM();
                              });
}

void DeleteVelantraVMsOp::DeleteCurrentVM() {
  progress_reporter_(StringPrintf("Deleting compute for VM: %s", vm_name_.c_str()));
  AzureConnectorInterface::DeleteClonedVMParams params;
  FillStepParams(&params);
  params.resource_group_name = resource_group_;
  params.vm_name = vm_name_;
  StartStep<DeleteVMComputeOp>(std::make_shared<DeleteVMComputeOp>(std::move(params)),
                               [this](const DeleteVMComputeOp& compute) {
                                 SetError(compute.error(), "");
                                 if (compute.error() != ErrorProto::kNoError) {
                                   error_detail_ = compute.error_detail();
                                   LOG(ERROR) << "Delete VM compute failed with error: "
                                              << error_detail_;
                                   FinishOnce();
                                   return;
                                 }
                                 DeleteVMEntities();
                               });
}

void DeleteVelantraVMsOp::DeleteVMEntities() {
  const auto entities = vm_entities_;
  for (const auto& id : entities->managed_disk_ids) {
    progress_reporter_(StringPrintf("Keeping managed disk: %s", id.c_str()));
    LOG(WARNING) << "Managed disk of deleted VM " << vm_name_ << " left in place: " << id;
  }
  // Check every interface id before anything is deleted.
  std::vector<std::pair<std::string, std::string>> nics;
  for (const auto& id : entities->nic_ids) {
    std::string group, name;
    if (!ParseNicId(id, nic_resource_group_, &group, &name)) {
      SetError(ErrorProto::kCloudInternalError,
               "Unexpected network interface id of VM " + vm_name_ + ": " + id);
      LOG(ERROR) << "Delete VM nic failed with error: " << error_detail_;
      FinishOnce();
      return;
    }
    nics.emplace_back(std::move(group), std::move(name));
  }
  const int32_t total = static_cast<int32_t>(nics.size() + entities->vhd_uris.size());
  if (total == 0) {
    FetchNextVMEntities();
    return;
  }
  auto outstanding = std::make_shared<int32_t>(total);
  for (auto& [group, name] : nics) {
    progress_reporter_(StringPrintf("Deleting nic: %s", name.c_str()));
    if (group != nic_resource_group_) {
      LOG(INFO) << "Network interface " << name << " lies in resource group " << group;
    }
    DeletePrivateIPOp::Params params;
    params.context = context_;
    params.connector_context = azure_context_;
    params.progress_reporter = progress_reporter_;
    params.resource_group_name = group;
    params.network_interface_name = name;
    StartStep<DeletePrivateIPOp>(std::make_shared<DeletePrivateIPOp>(std::move(params)),
                                 [this, outstanding](const DeletePrivateIPOp& op) {
                                   EntityDone(op.error(), op.error_detail(), "nic", outstanding);
                                 });
  }
  for (const auto& uri : entities->vhd_uris) {
    progress_reporter_(StringPrintf("Deleting storage uri: %s", uri.c_str()));
    AzureConnectorInterface::DeleteBlobParams params;
    FillStepParams(&params);
    params.resource_group_name = storage_resource_group_;
    params.storage_uri = uri;
    StartStep<DeleteBlobOp>(std::make_shared<DeleteBlobOp>(std::move(params)),
                            [this, outstanding](const DeleteBlobOp& op) {
                              EntityDone(op.error(), op.error_detail(), "blob", outstanding);
                            });
  }
}

void DeleteVelantraVMsOp::EntityDone(int32_t type, const std::string& detail, const char* what,
                                     const std::shared_ptr<int32_t>& outstanding) {
  if (finished_) return;
  if (type != ErrorProto::kNoError) {
    SetError(type, detail);
    LOG(ERROR) << "Delete VM " << what << " failed with error: " << detail;
    FinishOnce();
    return;
  }
  if (--*outstanding == 0) FetchNextVMEntities();
}

}  // namespace velantra::kavix::cloud::azure
