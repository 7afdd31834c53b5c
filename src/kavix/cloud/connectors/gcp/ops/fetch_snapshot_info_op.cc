#include "kavix/cloud/connectors/gcp/ops/fetch_snapshot_info_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/rpc_failure_text.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

FetchSnapshotInfoOp::FetchSnapshotInfoOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

FetchSnapshotInfoOp::~FetchSnapshotInfoOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::shared_ptr<FetchSnapshotInfoOp> FetchSnapshotInfoOp::Check(const BaseParams& starter,
                                                              const std::string& snapshot_name,
                                                              const std::string& project_id) {
  Params p;
  static_cast<BaseParams&>(p) = starter;
  p.snapshot_name = snapshot_name;
  p.project_id = project_id;
  p.result = std::make_shared<GcpConnectorInterface::FetchSnapshotInfoResult>();
  return std::make_shared<FetchSnapshotInfoOp>(std::move(p));
}

std::string FetchSnapshotInfoOp::SnapshotUrl(const std::string& url_prefix,
                                             const std::string& snapshot_name) {
  return url_prefix + "/global/snapshots/" + EscapeForUrl(snapshot_name);
}

void FetchSnapshotInfoOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  if (params_.snapshot_name.empty() || !params_.result) {
    SetError(ErrorProto::kInvalidRequest,
             "Fetching snapshot info needs a snapshot name and a result record.");
    FinishOnRunner();
    return;
  }
  AutoRefresh("Fetch Snapshot Info");
  FetchSnapshotInfo();
}

void FetchSnapshotInfoOp::FetchSnapshotInfo() {
  if (mem_tracer_) mem_tracer_->Print(0, "FetchSnapshotInfo");
  VLOG(1) << "Fetching snapshot info for : " << params_.snapshot_name;
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kGet);
  SetCommonHeaders(rpc);
  rpc->request()->set_url(
      SnapshotUrl(GetURLPrefix(EscapeForUrl(params_.project_id)), params_.snapshot_name));
  SendOnRunner(rpc, [this](const auto& r) { Replied(r); }, -1);
}

void FetchSnapshotInfoOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  if (type != ErrorProto::kNoError) {
    SetError(type, StringPrintf("Fetching snapshot info of %s failed with error %s",
                                params_.snapshot_name.c_str(), base::Error::ToString(type).c_str()));
    if (ShouldRetryOp(rpc, false)) {
      LOG(INFO) << "Retrying FetchSnapshotInfoOp: " << num_retries_;
      ScheduleRetry([this] { FetchSnapshotInfo(); });
      return;
    }
    const std::string what = "Fetching snapshot info of " + params_.snapshot_name;
    // Not found is an answer its starters wait for, not a fault.
    if (type == ErrorProto::kNonExistent) {
      LOG(INFO) << what << ": not found";
    } else {
      TraceError(RpcFailureText(what, rpc, type));
    }
    FinishOnRunner();
    return;
  }
  num_retries_ = 0;
  VLOG(1) << "JSON output is " << FetchResponseStr(rpc);
  SnapshotInfo info;
  IsCheckAndSetParseResponseError(rpc, &info);
  VLOG(1) << ReplyDebugString(info);
  auto& result = *params_.result;
  result.id = info.id();
  result.name = info.name();
  result.description = info.description();
  result.status = info.status();
  result.source_disk = GetBaseName(info.source_disk(), "/");
  result.labels.clear();
  for (const auto& [key, value] : info.labels_map()) result.labels[key] = value;
  result.disk_size_gb = info.disk_size_gb();
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
