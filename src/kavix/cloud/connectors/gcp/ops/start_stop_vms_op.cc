#include "kavix/cloud/connectors/gcp/ops/start_stop_vms_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/instance_action_op.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

DEFINE_int32(kavix_cloud_gcp_max_vm_start_stop_reqs_in_parallel, 8,
             "Maximum number of VM start or stop requests to be issued in parallel.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

StartStopVMsOp::StartStopVMsOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)),
      instance_name_prefix_(params_.instance_name_prefix.empty()
                                ? GetInstanceNamePrefix(params_.cluster_name)
                                : params_.instance_name_prefix) {}

StartStopVMsOp::~StartStopVMsOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void StartStopVMsOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << (params_.start_vms ? "Starting VM instances" : "Stopping VM instances");
  if (params_.cluster_name.empty() && params_.instance_name_prefix.empty()) {
    // Without either, the listing would take every VM of the zone.
    SetError(ErrorProto::kInvalidRequest, "Starting or stopping VMs needs a cluster name");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  auto p = ChildParams<ListVirtualMachinesOp::Params>(params_.progress_reporter);
  p.zone = params_.zone;
  p.instance_name_prefix = instance_name_prefix_;
  p.cluster_nodes_only = instance_name_prefix_.ends_with("-vm-");
  auto child = std::make_shared<ListVirtualMachinesOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      FinishOnRunner();
      return;
    }
    vm_list_ = child->vm_info_vec();
    AddDelayed(this, [this] { StartStopVMs(); }, 0);
  });
}

void StartStopVMsOp::StartStopVMs() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartStopVMs");
  if (!vm_list_ || vm_list_->empty()) {
    if (mem_tracer_) mem_tracer_->Print(0, "No VMs to operate");
    FinishOnRunner();
    return;
  }
  const std::string action = params_.start_vms ? "start" : "stop";
  FanOut(
      this, vm_list_->size(), FLAGS_kavix_cloud_gcp_max_vm_start_stop_reqs_in_parallel,
      [this, action](size_t i, std::function<void(int32_t, std::string)> done) {
        const std::string name = (*vm_list_)[i]->name();
        auto p = ChildParams<InstanceActionOp::Params>(params_.progress_reporter);
        p.zone = params_.zone;
        p.instance_name = name;
        p.action = action;
        p.what = std::string(params_.start_vms ? "Starting" : "Stopping") + " VM " + name;
        p.detail_has_body = true;
        auto child = std::make_shared<InstanceActionOp>(std::move(p));
        gcp::StartChild(this, child, [child, name, done = std::move(done)] {
          if (child->error() != ErrorProto::kNoError) {
            LOG(ERROR) << "Failed tp start/stop VM instance: " << name << ", "
                       << child->error_detail();
          }
          done(child->error(), child->error_detail());
        });
      },
      [this](int32_t type, std::string detail) {
        if (type != ErrorProto::kNoError) {
          SetError(type, std::move(detail));
          FinishOnRunner();
          return;
        }
        WaitForDesiredState();
      });
}

void StartStopVMsOp::WaitForDesiredState() {
  auto p = ChildParams<WaitForVMsStateOp::Params>(params_.progress_reporter);
  p.zone = params_.zone;
  p.instance_name_prefix = instance_name_prefix_;
  p.desired_state = params_.start_vms ? "RUNNING" : "TERMINATED";
  p.cluster_nodes_only = instance_name_prefix_.ends_with("-vm-");
  auto child = std::make_shared<WaitForVMsStateOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) SetError(child->error(), child->error_detail());
    vm_list_ = child->vm_list();
    FinishOnRunner();
  });
}

}  // namespace velantra::kavix::cloud::gcp
