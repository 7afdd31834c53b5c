/*
 * Detaches a disk from a VM with one POST and, when asked to wait, polls the VM's description
 * until the device is no longer listed. Failed requests and repeated polls are counted separately,
 * in num_retries_ and status_check_count_. Every path ends in FinishOnRunner, reached from the
 * reply handler, from a poll's callback or from an early refusal.
 */
#include "kavix/cloud/connectors/gcp/ops/detach_disk_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using util::net::CurlHttpRpc;

DetachDiskOp::DetachDiskOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// Pending callbacks use this and params_, so they must be muted and finished before the members go
// away.
DetachDiskOp::~DetachDiskOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// For prefix P, zone z, VM vm-1 and device c1-disk-2 this gives
// P/zones/z/instances/vm-1/detachDisk?deviceName=c1-disk-2, provided Segment leaves such plain
// names as they are.
std::string DetachDiskOp::DetachUrl(const std::string& prefix, const Params& params) {
  // The whole device name: its last "-" piece alone may name another
  // device (attachment sends the whole name too).
  return StringPrintf("%s/zones/%s/instances/%s/detachDisk?deviceName=%s", prefix.c_str(),
                      Segment(params.zone).c_str(), Segment(params.instance_name).c_str(),
                      Segment(params.device_name).c_str());
}

void DetachDiskOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("VM Disk Detach");
  DetachDisk();
}

// Also the entry point of a retry, so it checks the parameters and builds a new request each time.
void DetachDiskOp::DetachDisk() {
  if (mem_tracer_) mem_tracer_->Print(0, "DetachDisk");
  VLOG(1) << "Detaching disk from VM";
  // All four names become part of the URL, so none of them may be empty.
  if (params_.device_name.empty() || params_.instance_name.empty() || params_.zone.empty() ||
      params_.project_id.empty()) {
    SetError(ErrorProto::kInvalidRequest,
             "Invalid detach disk request with some missing required parameter. Device Name: " +
                 params_.device_name + ", VM Name: " + params_.instance_name +
                 ", Zone: " + params_.zone + ", Project ID: " + params_.project_id);
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kPost);
  SetCommonHeaders(rpc);
  // Everything the call needs is in the URL; the POST carries an explicitly empty body and a
  // matching length.
  rpc->request()->SetHeaderField("Content-Length", "0");
  rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(""));
  rpc->request()->set_url(DetachUrl(GetURLPrefix(Segment(params_.project_id)), params_));
  VLOG(2) << "URL for detach: " << rpc->request()->url();
  gcp::SendOnRunner(this, rpc, [this, rpc] { Replied(rpc); },
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void DetachDiskOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  // A reply that something does not exist is not treated as a failure: what should be detached may
  // already be gone. When waiting, the poll below settles whether the device is still there.
  if (type == ErrorProto::kNoError || type == ErrorProto::kNonExistent) {
    num_retries_ = 0;
    if (params_.wait_for_detach) {
      CheckDetachDiskStatus();
    } else {
      FinishOnRunner();
    }
    return;
  }
  // Set before the retry decision, so the error is already in place if no retry is granted.
  SetError(type, StringPrintf("Detaching disk %s failed with error %s",
                              params_.device_name.c_str(), Error::ToString(type).c_str()));
  if (ShouldRetryOp(rpc, false)) {
    LOG(INFO) << "Retry attempt: " << num_retries_;
    if (mem_tracer_) mem_tracer_->Print(0, "Retry attempt: " + std::to_string(num_retries_));
    ScheduleRetry([this] { DetachDisk(); });
    return;
  }
  TraceError("Detaching disk: " + params_.device_name + " failed. Curl rpc: " +
             std::to_string(rpc->rpc_id()) + ", error: " + std::to_string(type) +
             ", error detail: " + FetchResponseStr(rpc));
  FinishOnRunner();
}

// One round of polling: it fetches the VM, looks for the device and either finishes or schedules
// itself again.
void DetachDiskOp::CheckDetachDiskStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckDetachDiskStatus");
  VLOG(1) << "Checking status of detaching disk from VM";
  auto p = FetchVMInfoOp::Query(params_, params_.zone, params_.project_id, params_.instance_name);
  // Taken before p is moved into the child; the callback reads the fetched VM through this shared
  // result.
  auto holder = p.result;
  auto child = std::make_shared<FetchVMInfoOp>(std::move(p));
  child->AddOpIdRefreshListener(GetOpIdRefreshCallback(30));
  gcp::StartChild(this, child, [this, child, holder] {
    const int32_t e = child->error();
    // A VM that is gone holds no disks, so this ends the wait without setting an error.
    if (e == ErrorProto::kNonExistent) {
      LOG(WARNING) << "No need to detach disk as VM doesn't exist.";
      if (mem_tracer_) mem_tracer_->Print(0, "No need to detach disk as VM doesn't exist.");
      FinishOnRunner();
      return;
    }
    // A fetch that reports no error but brings no VM proves nothing about the disk, so it becomes
    // an internal error and not a success.
    if (e != ErrorProto::kNoError || !holder->vm_info) {
      SetError(e != ErrorProto::kNoError ? e : ErrorProto::kCloudInternalError,
               child->error_detail());
      FinishOnRunner();
      return;
    }
    bool listed = false;
    // Compares whole device names: c1-disk-10 does not count as c1-disk-1.
    for (const auto& disk : holder->vm_info->disks) listed |= disk->device_name == params_.device_name;
    if (!listed) {
      LOG(INFO) << "Disk detached successfully.";
      if (mem_tracer_) mem_tracer_->Print(0, "Disk detached successfully.");
      FinishOnRunner();
      return;
    }
    ++status_check_count_;
    // With a limit of 3, the first and second checks that still find the device schedule another,
    // and the third gives up with "after 3 checks" in the error.
    if (status_check_count_ < FLAGS_gcp_ops_max_retries) {
      LOG(INFO) << "retry attempt: " << status_check_count_;
      gcp::AddDelayed(this, [this] { CheckDetachDiskStatus(); },
                 GetRetryDelayMsecs(status_check_count_));
      return;
    }
    // Still attached at the last check: not a success.
    SetError(ErrorProto::kTimeout,
             StringPrintf("Detaching disk %s: the device was still on VM %s after %d checks",
                          params_.device_name.c_str(), params_.instance_name.c_str(),
                          status_check_count_));
    TraceError("Detaching disk " + params_.device_name + " failed after " +
               std::to_string(status_check_count_) + " retries.");
    status_check_count_ = 0;
    FinishOnRunner();
  });
}

}  // namespace velantra::kavix::cloud::gcp
