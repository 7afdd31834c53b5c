#include "kavix/cloud/connectors/gcp/ops/disable_vm_protection_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/instance_action_op.h"
#include "kavix/cloud/connectors/gcp/ops/request_failure.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

DisableVMProtectionOp::DisableVMProtectionOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DisableVMProtectionOp::~DisableVMProtectionOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string DisableVMProtectionOp::ClusterZone(const CloudClusterInfo* info) {
  return info ? info->provider_cluster_info().gcp_cluster_info().availability_zone() : "";
}

std::string DisableVMProtectionOp::ClusterRegion(const CloudClusterInfo* info) {
  return info ? info->provider_cluster_info().gcp_cluster_info().region() : "";
}

void DisableVMProtectionOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Disabling deletion protection on virtual machine: " << params_.vm_name;
  AutoRefresh("Disabling deletion protection on VMs.");
  zone_ = params_.zone.empty() ? ClusterZone(params_.cluster_info) : params_.zone;
  if (zone_.empty() || params_.vm_name.empty()) {
    // The service answers 404 for an empty zone, which callers read as
    // "the VM is gone".
    SetError(ErrorProto::kInvalidRequest,
             "Disabling VM protection needs a zone and a VM name (VM: '" + params_.vm_name + "')");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  DisableVMProtection();
}

void DisableVMProtectionOp::DisableVMProtection() {
  if (mem_tracer_) mem_tracer_->Print(0, "DisableVMProtection");
  const std::string url =
      InstanceActionOp::InstanceUrl(GetURLPrefix(Segment(params_.project_id)), zone_,
                                    params_.vm_name) +
      "/setDeletionProtection?deletionProtection=false";
  VLOG(3) << "URL: " << url;
  SendRequest(util::net::kPost, url, "", [this](const Rpc& rpc) { Replied(rpc); });
}

void DisableVMProtectionOp::Replied(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type != ErrorProto::kNoError) {
    SetError(type, "Disabling VM protection on instance " + params_.vm_name +
                       " failed with error: " + Error::ToString(type));
    TraceError(RequestFailure("Disabling deletion protection on VM:" + params_.vm_name, rpc, type));
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
