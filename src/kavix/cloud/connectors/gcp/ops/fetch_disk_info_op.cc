#include "kavix/cloud/connectors/gcp/ops/fetch_disk_info_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/gcp_entities.pb.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "open_util/base/string_util.h"

DEFINE_int32(kavix_cloud_gcp_disk_wait_deadline_secs, 1800,
             "Longest time a GCP disk operation waits for a disk to reach a state or to go; "
             "then it fails with a time-out.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using util::net::CurlHttpRpc;

FetchDiskInfoOp::FetchDiskInfoOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

FetchDiskInfoOp::~FetchDiskInfoOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string FetchDiskInfoOp::DiskUrl(const std::string& prefix, const std::string& zone,
                                     const std::string& region, const std::string& disk_name) {
  if (!region.empty()) {
    return StringPrintf("%s/regions/%s/disks/%s", prefix.c_str(), Segment(region).c_str(),
                        Segment(disk_name).c_str());
  }
  return StringPrintf("%s/zones/%s/disks/%s", prefix.c_str(), Segment(zone).c_str(),
                      Segment(disk_name).c_str());
}

FetchDiskInfoOp::Params FetchDiskInfoOp::Query(const GcpConnectorInterface::BaseParams& base,
                                               const std::string& zone, const std::string& region,
                                               const std::string& disk_name,
                                               const std::string& project_id) {
  Params p;
  static_cast<GcpConnectorInterface::BaseParams&>(p) = base;
  p.zone = zone;
  p.region = region;
  p.disk_name = disk_name;
  p.project_id = project_id;
  p.result = std::make_shared<GcpConnectorInterface::FetchDiskInfoResult>();
  return p;
}

void FetchDiskInfoOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  AutoRefresh("Fetch Disk Info");
  is_regional_ = !params_.region.empty();
  FetchDiskInfo();
}

void FetchDiskInfoOp::FetchDiskInfo() {
  if (mem_tracer_) mem_tracer_->Print(0, "FetchDiskInfo");
  VLOG(1) << "Fetching disk info for: " << params_.disk_name
          << " belonging to project: " << params_.project_id;
  progress_reporter_("Fetching info of disk " + params_.disk_name);
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kGet);
  SetCommonHeaders(rpc);
  rpc->request()->set_url(DiskUrl(GetURLPrefix(Segment(params_.project_id)), params_.zone,
                                  is_regional_ ? params_.region : "", params_.disk_name));
  gcp::SendOnRunner(this, rpc, [this, rpc] { Replied(rpc); }, -1);
}

void FetchDiskInfoOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type != ErrorProto::kNoError) {
    SetError(type, StringPrintf("Fetching disk info of %s failed with error %s",
                                params_.disk_name.c_str(), Error::ToString(type).c_str()));
    if (ShouldRetryOp(rpc, false)) {
      LOG(INFO) << "Retrying FetchDiskInfoOp: " << num_retries_;
      ScheduleRetry([this] { FetchDiskInfo(); });
      return;
    }
    TraceError("Fetching disk info of " + params_.disk_name + " failed. Curl rpc: " +
               std::to_string(rpc->rpc_id()) + ", error: " + Error::ToString(type) +
               ", error detail: " + MaskDiskKeys(FetchResponseStr(rpc)));
    FinishOnRunner();
    return;
  }
  num_retries_ = 0;
  VLOG(1) << "JSON output is " << MaskDiskKeys(FetchResponseStr(rpc));
  auto disk = std::make_shared<DiskInfo>();
  // A reply that does not parse leaves its error set; the record is
  // handed over either way, so callers look at the error first.
  IsCheckAndSetParseResponseError(rpc, disk.get());
  VLOG(1) << ReplyDebugString(*disk);
  if (params_.result) params_.result->disk = std::move(disk);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
