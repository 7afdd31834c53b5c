#include "kavix/cloud/connectors/gcp/ops/get_operation_status_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

DEFINE_int32(kavix_cloud_gcp_operation_status_deadline_secs, 1800,
             "Longest time a GCP zone operation is followed while it is pending or running; "
             "then it fails with a time-out.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

namespace {
constexpr char kStep[] = "GetOperationStatus";
constexpr char kIpSpaceExhausted[] = "IP_SPACE_EXHAUSTED";
}  // namespace

GetOperationStatusOp::GetOperationStatusOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

GetOperationStatusOp::~GetOperationStatusOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GetOperationStatusOp::StartImpl() {
  // The operation id comes out of a reply: a missing one is an error, not
  // a broken invariant.
  if (params_.zone.empty() || params_.project_id.empty() || params_.operation_id.empty()) {
    Fail(ErrorProto::kInvalidRequest,
         "Get Operation Status needs a zone, a project id and an operation id.");
    return;
  }
  VLOG(1) << "Getting the operation status for: " << params_.operation_id;
  deadline_usecs_ = DeadlineUsecs(FLAGS_kavix_cloud_gcp_operation_status_deadline_secs);
  AutoRefresh("Get Operation Status");
  GetOperationStatus();
}

void GetOperationStatusOp::GetOperationStatus() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, kStep);
  auto rpc = CreateRpc();
  if (!rpc) {
    Fail(error_, error_detail_);
    return;
  }
  rpc->set_type(util::net::kGet);
  SetCommonHeaders(rpc);
  const std::string url = StringPrintf(
      "%s/zones/%s/operations/%s", GetURLPrefix(EscapeForUrl(params_.project_id)).c_str(),
      EscapeForUrl(params_.zone).c_str(), EscapeForUrl(params_.operation_id).c_str());
  VLOG(1) << "Operation Status URL: " << url;
  rpc->request()->set_url(url);
  std::function<void()> done = [this, rpc] { Replied(rpc); };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, false, false);
  rpc->request()->Send(std::move(done),
                       FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void GetOperationStatusOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const std::string body = FetchResponseStr(rpc);
  VLOG(1) << "Get Operation Status JSON output is: " << body;
  const std::string failure = StringPrintf("Get Operation Status failed for operation ID: %s. Response: %s",
                                           params_.operation_id.c_str(), body.c_str());
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  if (type != ErrorProto::kNoError) {
    SetError(type, failure);
    if (ShouldRetryOp(rpc, false)) {
      progress_reporter_(StringPrintf("Retrying %s. Retry attempt: %d", kStep, num_retries_));
      ScheduleRetry([this] { GetOperationStatus(); });
      return;
    }
    Fail(error_, error_detail_);
    return;
  }
  const Verdict verdict = JudgeReply(body);
  ++retry_count_;
  if (verdict.kind == Verdict::kDone) {
    retry_count_ = 0;
    FinishOnRunner();
    return;
  }
  if (verdict.kind == Verdict::kUnreadable) {
    Fail(verdict.type, verdict.detail + " " + failure);
    return;
  }
  if (verdict.kind == Verdict::kFailed) {
    Fail(verdict.type, failure + verdict.detail);
    return;
  }
  const std::string not_done =
      StringPrintf("Operation: %s is not in Done state.", params_.operation_id.c_str());
  if (NowUsecs() >= deadline_usecs_) {
    Fail(ErrorProto::kTimeout,
         StringPrintf("Operation: %s did not finish within %d secs. ", params_.operation_id.c_str(),
                      FLAGS_kavix_cloud_gcp_operation_status_deadline_secs) +
             failure);
    return;
  }
  progress_reporter_(std::string("Retrying ") + kStep + ". " + not_done);
  LOG(INFO) << not_done;
  if (mem_tracer_) mem_tracer_->Print(0, not_done);
  std::function<void()> poll = [this] { GetOperationStatus(); };
  muter_.Wrap(&poll);
  MaybeRefreshOperationId(30, false);
  runner_->Add(std::move(poll), ScaledWaitMsecs(GetRetryDelayMsecs(retry_count_)));
}

GetOperationStatusOp::Verdict GetOperationStatusOp::JudgeReply(const std::string& body) {
  GetOperationStatusResult result;
  const base::Error read = ReadRestReply(body, &result);
  if (read.type() != ErrorProto::kNoError) {
    return Verdict{Verdict::kUnreadable, read.type(), read.error_detail()};
  }
  VLOG(1) << ReplyDebugString(result);
  const std::string& status = result.status();
  if (status == "DONE") {
    if (!result.has_error() || result.error().errors_size() == 0) return Verdict{Verdict::kDone, 0, ""};
    // A done operation that carries errors did not do its work.
    for (const auto& e : result.error().errors()) {
      if (e.code() == kIpSpaceExhausted) {
        return Verdict{Verdict::kFailed, ErrorProto::kGCPSubnetIPExhausted, e.message()};
      }
    }
    const auto& first = result.error().errors(0);
    return Verdict{Verdict::kFailed, ErrorProto::kCloudInternalError,
                   first.code() + ": " + first.message()};
  }
  if (status == "RUNNING" || status == "PENDING") return Verdict{Verdict::kPoll, 0, ""};
  return Verdict{Verdict::kFailed, ErrorProto::kInvalidState, ""};
}

void GetOperationStatusOp::Fail(int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  TraceError("Error: " + base::Error::ToString(type) + ", Error detail: " + error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
