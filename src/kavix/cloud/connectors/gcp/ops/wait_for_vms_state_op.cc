/*
 * Polls the VMs of a zone until none differs from the desired state. Starting the op fixes one
 * deadline and makes the first query; each query runs a ListVirtualMachinesOp child whose callback
 * stores the list and passes on to the check. The check either finishes the op, with success or
 * kTimeout, or schedules the next query after a delay, so a new listing starts only once the last
 * one has been judged.
 */
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "open_util/base/string_util.h"

DEFINE_int32(kavix_cloud_gcp_vm_state_wait_deadline_secs, 1800,
             "Longest wait, in seconds, for the VMs of a cluster to reach a state.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

WaitForVMsStateOp::WaitForVMsStateOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

WaitForVMsStateOp::~WaitForVMsStateOp() {
  // Callbacks are muted before the wait because they capture this and use members that are gone
  // once destruction goes on.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void WaitForVMsStateOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("VM creation");
  deadline_usecs_ = gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs);
  QueryVMs();
}

void WaitForVMsStateOp::QueryVMs() {
  if (mem_tracer_) mem_tracer_->Print(0, "QueryVMs");
  ++polls_;
  auto p = ChildParams<ListVirtualMachinesOp::Params>(params_.progress_reporter);
  p.zone = params_.zone;
  p.instance_name_prefix = params_.instance_name_prefix;
  p.cluster_nodes_only = params_.cluster_nodes_only;
  auto child = std::make_shared<ListVirtualMachinesOp>(std::move(p));
  // The callback holds the child's shared_ptr, so the child's error and list can still be read
  // when it runs.
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      FinishOnRunner();
      return;
    }
    vm_list_ = child->vm_info_vec();
    CheckVMsState();
  });
}

void WaitForVMsStateOp::CheckVMsState() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckVMsState");
  VLOG(1) << "Checking VMs state";
  // Stays null for a null or empty list as well, so a wait that matches no VMs succeeds at once.
  const VMInfo* pending = nullptr;
  if (vm_list_) {
    for (const auto& vm : *vm_list_) {
      if (vm->status() != params_.desired_state) {
        pending = vm.get();
        break;
      }
    }
  }
  if (pending == nullptr) {
    FinishOnRunner();
    return;
  }
  // Looked at only after a listing with a lagging VM, so a VM found in the desired state on a late
  // poll still counts as success.
  if (OpNowUsecs(*this) >= deadline_usecs_) {
    SetError(ErrorProto::kTimeout,
             StringPrintf("VM %s did not reach state %s within %d secs (status %s)",
                          pending->name().c_str(), params_.desired_state.c_str(),
                          FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs,
                          pending->status().c_str()));
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  AddDelayed(
      this,
      [this] {
        // Microseconds become whole seconds, rounded down: 5400000 gives 5. The report is made
        // after the pause, so the pause is part of the time shown.
        const int64_t elapsed_secs = (OpNowUsecs(*this) - start_usecs_) / 1000000;
        const std::string word =
            params_.desired_state == "TERMINATED" ? "STOPPED" : params_.desired_state;
        params_.progress_reporter(StringPrintf(
            "Waiting for the instances to be %s. Elapsed time: %ld secs", word.c_str(),
            elapsed_secs));
        QueryVMs();
      },
      FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
}

}  // namespace velantra::kavix::cloud::gcp
