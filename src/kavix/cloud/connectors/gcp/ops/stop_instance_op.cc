#include "kavix/cloud/connectors/gcp/ops/stop_instance_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/instance_action_op.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

StopInstanceOp::StopInstanceOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

StopInstanceOp::~StopInstanceOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void StopInstanceOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("Stopping instance");
  StopInstance();
}

void StopInstanceOp::StopInstance() {
  if (mem_tracer_) mem_tracer_->Print(0, "StopInstance");
  const std::string text = "Stopping instance: " + params_.instance_name;
  VLOG(1) << text;
  params_.progress_reporter(text);
  auto p = ChildParams<InstanceActionOp::Params>(params_.progress_reporter);
  p.zone = params_.zone;
  p.project_id = params_.project_id;
  p.instance_name = params_.instance_name;
  p.action = "stop";
  p.what = "Stopping instance " + params_.instance_name;
  auto child = std::make_shared<InstanceActionOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      FinishOnRunner();
      return;
    }
    if (!params_.wait_for_stop) {
      FinishOnRunner();
      return;
    }
    deadline_usecs_ = gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs);
    CheckInstanceStatus();
  });
}

void StopInstanceOp::CheckInstanceStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckInstanceStatus");
  VLOG(1) << "Checking if instance: " << params_.instance_name << " has been stopped.";
  params_.progress_reporter("Checking instance status");
  ++status_checks_;
  auto query = FetchVMInfoOp::Query(params_, params_.zone, params_.project_id,
                                    params_.instance_name);
  auto result = query.result;
  auto child = std::make_shared<FetchVMInfoOp>(std::move(query));
  gcp::StartChild(this, child, [this, child, result] {
    if (child->error() != ErrorProto::kNoError && child->error() != ErrorProto::kRetry) {
      SetError(child->error(), child->error_detail());
      TraceError("Failed to get status of instance " + params_.instance_name);
      FinishOnRunner();
      return;
    }
    // A read that gave up on throttling has no record: not yet stopped.
    const std::string status = result->vm_info ? result->vm_info->status : "";
    VLOG(1) << "Status of the VM: " << status;
    if (status == "TERMINATED" || status == "STOPPED") {
      VLOG(1) << "Stopped instance: " << params_.instance_name;
      FinishOnRunner();
      return;
    }
    if (OpNowUsecs(*this) >= deadline_usecs_) {
      SetError(ErrorProto::kTimeout,
               StringPrintf("Instance %s did not stop within %d secs (status %s)",
                            params_.instance_name.c_str(),
                            FLAGS_kavix_cloud_gcp_vm_state_wait_deadline_secs, status.c_str()));
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
    AddDelayed(this, [this] { CheckInstanceStatus(); },
               FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
  });
}

}  // namespace velantra::kavix::cloud::gcp
