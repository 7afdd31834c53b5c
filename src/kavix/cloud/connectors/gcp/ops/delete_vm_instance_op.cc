#include "kavix/cloud/connectors/gcp/ops/delete_vm_instance_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/delete_static_internal_ip_op.h"
#include "kavix/cloud/connectors/gcp/ops/disable_vm_protection_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/instance_action_op.h"
#include "kavix/cloud/connectors/gcp/ops/request_failure.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

void DeleteVMChainOp::Report(const std::string& text) {
  if (chain_.report_steps) chain_.reporter(text);
}

void DeleteVMChainOp::Record(int32_t type, const std::string& detail, const std::string& line) {
  SetError(type, detail);
  step_type_ = type;
  step_detail_ = detail;
  TraceError(line);
}

void DeleteVMChainOp::EndChain() {
  if (error_ == ErrorProto::kNoError && step_type_ != ErrorProto::kNoError) {
    SetError(step_type_, step_detail_);
  }
  FinishOnRunner();
}

void DeleteVMChainOp::RunChain(Chain chain) {
  chain_ = std::move(chain);
  if (!chain_.reporter) chain_.reporter = progress_reporter_;
  if (chain_.vm_name.empty() || chain_.zone.empty()) {
    // An empty zone answers 404, which would read as "already gone".
    SetError(ErrorProto::kInvalidRequest,
             "Deleting a VM needs its name and zone (VM: '" + chain_.vm_name + "')");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  DeleteStaticInternalIp();
}

void DeleteVMChainOp::DeleteStaticInternalIp() {
  if (mem_tracer_) mem_tracer_->Print(0, "DeleteStaticInternalIp");
  VLOG(1) << "Deleting static internal IP";
  Report("Deleting static internal IP: " + chain_.vm_name);
  auto p = ChildParams<DeleteStaticInternalIpOp::Params>(chain_.reporter);
  p.name = chain_.vm_name;
  p.region = chain_.region;
  p.project_id = chain_.project_id;
  auto child = std::make_shared<DeleteStaticInternalIpOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      Record(child->error(), child->error_detail(),
             "Deleting static internal IP : " + chain_.vm_name + " failed.");
    }
    if (chain_.disable_protection) {
      DisableDeletionProtection();
    } else {
      DeleteVM();
    }
  });
}

void DeleteVMChainOp::DisableDeletionProtection() {
  if (mem_tracer_) mem_tracer_->Print(0, "DisableDeletionProtection");
  VLOG(1) << "Disabling deletion protection on instance: " << chain_.vm_name;
  Report("Disabling deletion protection on VM: " + chain_.vm_name);
  auto p = ChildParams<DisableVMProtectionOp::Params>(chain_.reporter);
  p.vm_name = chain_.vm_name;
  p.zone = chain_.zone;
  p.project_id = chain_.project_id;
  auto child = std::make_shared<DisableVMProtectionOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() == ErrorProto::kNonExistent) {
      // The VM is gone: nothing left to delete.
      EndChain();
      return;
    }
    if (child->error() != ErrorProto::kNoError) {
      Record(child->error(), child->error_detail(),
             "Disabling delete protection failed on VM: " + chain_.vm_name);
    }
    DeleteVM();
  });
}

void DeleteVMChainOp::DeleteVM() {
  if (mem_tracer_) mem_tracer_->Print(0, "DeleteVM");
  VLOG(1) << "Deleting instance: " << chain_.vm_name
          << " belonging to project: " << chain_.project_id;
  Report("Deleting instance: " + chain_.vm_name);
  SendRequest(util::net::kDelete,
              InstanceActionOp::InstanceUrl(GetURLPrefix(Segment(chain_.project_id)), chain_.zone,
                                            chain_.vm_name),
              "", [this](const Rpc& rpc) {
                const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
                if (type == ErrorProto::kNonExistent) {
                  EndChain();
                  return;
                }
                if (type == ErrorProto::kNoError) {
                  Deleted();
                  return;
                }
                std::string detail = "Deleting instance " + chain_.vm_name +
                                     " failed with error " + Error::ToString(type);
                if (chain_.retry_delete) {
                  if (RetryOrFail(rpc, type, std::move(detail),
                                  chain_.delete_line + chain_.vm_name, "Retry attempt:",
                                  [this] { DeleteVM(); })) {
                    Report("Retry attempt: " + std::to_string(num_retries_));
                  }
                  return;
                }
                SetError(type, std::move(detail));
                TraceError(RequestFailure(chain_.delete_line + chain_.vm_name, rpc, type));
                FinishOnRunner();
              });
}

DeleteVMInstanceOp::DeleteVMInstanceOp(Params params)
    : DeleteVMChainOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteVMInstanceOp::~DeleteVMInstanceOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteVMInstanceOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Deleting virtual machine: " << params_.vm_name;
  AutoRefresh("Deleting VMs.");
  Chain chain;
  chain.vm_name = params_.vm_name;
  chain.zone = DisableVMProtectionOp::ClusterZone(params_.cluster_info);
  chain.region = DisableVMProtectionOp::ClusterRegion(params_.cluster_info);
  chain.disable_protection = FLAGS_kavix_cloud_enable_deletion_protection_proxy_vm;
  RunChain(std::move(chain));
}

}  // namespace velantra::kavix::cloud::gcp
