#include "kavix/cloud/connectors/gcp/ops/attach_disk_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/fetch_vm_info_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/base/json_util.h"

DEFINE_bool(gcp_retry_all_errors_while_attach_disk, false,
            "Flag to retry all errors while attaching gcp disk, not just retriable errors");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using util::net::CurlHttpRpc;

AttachDiskOp::AttachDiskOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

AttachDiskOp::~AttachDiskOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

Json::Value AttachDiskOp::Body(const Params& params, const std::string& prefix) {
  Json::Value body(Json::objectValue);
  body["autoDelete"] = params.auto_delete;
  body["boot"] = params.boot;
  // The whole device name: its last "-" piece alone would name another
  // device, or none (detachment compares the whole name too).
  body["deviceName"] = params.device_name;
  body["mode"] = params.mode;
  body["source"] = StringPrintf("%s/zones/%s/disks/%s", prefix.c_str(), params.zone.c_str(),
                                params.disk_name.c_str());
  body["type"] = params.type;
  return body;
}

void AttachDiskOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  if (params_.device_name.empty() || params_.disk_name.empty() || params_.instance_name.empty() ||
      params_.zone.empty() || params_.project_id.empty()) {
    SetError(ErrorProto::kInvalidRequest,
             "Invalid attach disk request with some missing required parameter. Device Name: " +
                 params_.device_name + ", Source Disk Name: " + params_.disk_name +
                 ", VM Name: " + params_.instance_name + ", Zone: " + params_.zone +
                 ", Project ID: " + params_.project_id);
    FinishOnRunner();
    return;
  }
  AutoRefresh("VM Disk Attach");
  AttachDisk();
}

void AttachDiskOp::AttachDisk() {
  if (mem_tracer_) mem_tracer_->Print(0, "AttachDisk");
  VLOG(1) << "Attaching disk " << params_.disk_name << " to VM " << params_.instance_name;
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kPost);
  SetCommonHeaders(rpc);
  const std::string prefix = GetURLPrefix(Segment(params_.project_id));
  rpc->request()->set_url(StringPrintf("%s/zones/%s/instances/%s/attachDisk", prefix.c_str(),
                                       Segment(params_.zone).c_str(),
                                       Segment(params_.instance_name).c_str()));
  Params escaped = params_;
  escaped.zone = Segment(params_.zone);
  escaped.disk_name = Segment(params_.disk_name);
  rpc->request()->set_body_zcbuf(
      ZeroCopyBuffer::FromString(JsonUtil::ToCompactString(Body(escaped, prefix))));
  gcp::SendOnRunner(this, rpc, [this, rpc] { Replied(rpc); },
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void AttachDiskOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError) {
    num_retries_ = 0;
    if (params_.wait_for_attach) {
      CheckAttachDiskStatus();
    } else {
      FinishOnRunner();
    }
    return;
  }
  // A 409 is a failure too: the disk is in use elsewhere or the device
  // name is taken.
  SetError(type, StringPrintf("Attaching disk %s failed with error %s", params_.disk_name.c_str(),
                              Error::ToString(type).c_str()));
  if (ShouldRetryOp(rpc, FLAGS_gcp_retry_all_errors_while_attach_disk)) {
    LOG(INFO) << "Retry attempt: " << num_retries_;
    ScheduleRetry([this] { AttachDisk(); });
    return;
  }
  TraceError("Attaching disk: " + params_.disk_name + " failed. Curl rpc: " +
             std::to_string(rpc->rpc_id()) + ", error: " + Error::ToString(type) +
             ", error detail: " + FetchResponseStr(rpc));
  FinishOnRunner();
}

void AttachDiskOp::CheckAttachDiskStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckAttachDiskStatus");
  VLOG(1) << "Checking attach disk to VM status";
  auto p = FetchVMInfoOp::Query(params_, params_.zone, params_.project_id, params_.instance_name);
  auto holder = p.result;
  auto child = std::make_shared<FetchVMInfoOp>(std::move(p));
  gcp::StartChild(this, child, [this, child, holder] {
    if (child->error() != ErrorProto::kNoError || !holder->vm_info) {
      SetError(child->error() != ErrorProto::kNoError ? child->error()
                                                      : ErrorProto::kCloudInternalError,
               child->error_detail());
      FinishOnRunner();
      return;
    }
    for (const auto& disk : holder->vm_info->disks) {
      if (GetBaseName(disk->source, "/") == params_.disk_name) {
        FinishOnRunner();
        return;
      }
    }
    ++confirmation_count_;
    if (confirmation_count_ >= FLAGS_gcp_ops_max_retries) {
      SetError(ErrorProto::kTimeout,
               StringPrintf("Attaching disk %s: the disk was not on VM %s after %d checks",
                            params_.disk_name.c_str(), params_.instance_name.c_str(),
                            confirmation_count_));
      TraceError("Attaching disk: " + params_.disk_name + " failed after " +
                 std::to_string(confirmation_count_) + " retries");
      confirmation_count_ = 0;
      FinishOnRunner();
      return;
    }
    if (mem_tracer_) mem_tracer_->Print(0, "Checking if disk has been attached.");
    AddDelayed(
        this,
        [this] {
          const int64_t elapsed_secs = (OpNowUsecs(*this) - start_usecs_) / 1000000;
          params_.progress_reporter(StringPrintf(
              "Waiting for the disk to get attached. Elapsed time: %ld secs", elapsed_secs));
          CheckAttachDiskStatus();
        },
        GetRetryDelayMsecs(confirmation_count_));
  });
}

}  // namespace velantra::kavix::cloud::gcp
