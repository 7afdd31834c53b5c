#include "kavix/cloud/connectors/gcp/ops/wait_for_disks_state_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/list_disks_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

WaitForDisksStateOp::WaitForDisksStateOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

WaitForDisksStateOp::~WaitForDisksStateOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void WaitForDisksStateOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("Disk creation");
  deadline_usecs_ = gcp::DeadlineUsecs(*this, FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs);
  QueryDisks();
}

void WaitForDisksStateOp::QueryDisks() {
  if (mem_tracer_) mem_tracer_->Print(0, "QueryDisks");
  ++polls_;
  ListDisksOp::Params p;
  p.op_context = context_;
  p.connector_context = connector_context_;
  p.progress_reporter = params_.progress_reporter;
  p.disk_name_prefix = params_.disk_name_prefix;
  p.zone = params_.zone;
  p.region = params_.region;
  auto child = std::make_shared<ListDisksOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      TraceError("Query disks failed");
      FinishOnRunner();
      return;
    }
    CheckDisksState(child->result());
  });
}

void WaitForDisksStateOp::CheckDisksState(const std::shared_ptr<const ListDisksResult>& result) {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckDisksState");
  VLOG(2) << "Checking disk state";
  const DiskInfo* pending = nullptr;
  if (result) {
    for (const auto& disk : result->items()) {
      if (disk.status() != params_.desired_state) {
        pending = &disk;
        break;
      }
    }
  }
  if (pending == nullptr) {
    FinishOnRunner();
    return;
  }
  if (OpNowUsecs(*this) >= deadline_usecs_) {
    SetError(ErrorProto::kTimeout,
             StringPrintf("Disk %s did not go to state %s within %d secs (status %s)",
                          pending->name().c_str(), params_.desired_state.c_str(),
                          FLAGS_kavix_cloud_gcp_disk_wait_deadline_secs,
                          pending->status().c_str()));
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  AddDelayed(
      this,
      [this] {
        const int64_t elapsed_secs = (OpNowUsecs(*this) - start_usecs_) / 1000000;
        params_.progress_reporter(
            StringPrintf("Waiting for disk to go to state %s. Elapsed time: %ld secs",
                         params_.desired_state.c_str(), elapsed_secs));
        QueryDisks();
      },
      FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
}

}  // namespace velantra::kavix::cloud::gcp
