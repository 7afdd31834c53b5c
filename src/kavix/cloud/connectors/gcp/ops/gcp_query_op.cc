#include "kavix/cloud/connectors/gcp/ops/gcp_query_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

GcpQueryOp::GcpQueryOp(const BaseParams& params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter) {}

GcpQueryOp::~GcpQueryOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string GcpQueryOp::ServerlessVpcUrlPrefix() {
  return "https://" + FLAGS_kavix_cloud_gcp_vpc_access_host + "/v1beta1";
}

std::string GcpQueryOp::CloudFunctionsUrlPrefix() {
  return "https://" + FLAGS_kavix_cloud_gcp_cloud_functions_host + "/v1";
}

std::string GcpQueryOp::ListProjectsUrl() {
  return "https://" + FLAGS_kavix_cloud_gcp_resource_manager_host + "/v1/projects";
}

void GcpQueryOp::TraceStep(const char* name) {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, name);
}

void GcpQueryOp::StartQuery(const std::string& label) {
  TraceStep("StartImpl");
  const std::string refused = CheckInput();
  if (!refused.empty()) {
    Fail(ErrorProto::kInvalidRequest, refused);
    return;
  }
  if (!label.empty()) AutoRefresh(label);
  Send();
}

void GcpQueryOp::Send() {
  BeforeRequest();
  auto rpc = CreateRpc();
  if (!rpc) {
    Fail(error_, error_detail_);
    return;
  }
  rpc->set_type(util::net::kGet);
  SetCommonHeaders(rpc);
  std::string url = Url();
  if (!next_page_token_.empty()) {
    url += (url.find('?') == std::string::npos ? "?pageToken=" : "&pageToken=") +
           EscapeForUrl(next_page_token_);
  }
  VLOG(1) << "URL: " << url;
  rpc->request()->set_url(url);
  std::function<void()> done = [this, rpc] { Replied(rpc); };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, false, false);
  // A listing can take long to answer (the usable subnetworks of a large
  // organisation): every query has the connector's request time-out.
  rpc->request()->Send(std::move(done),
                       FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void GcpQueryOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  if (rpc->status() == util::net::kResponseParsed &&
      TakeStatus(static_cast<int>(rpc->response()->status_code()))) {
    FinishOnRunner();
    return;
  }
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  if (type != ErrorProto::kNoError) {
    std::string detail = FailureText(base::Error::ToString(type));
    if (FailureHasBody()) detail += ". error detail: " + FetchResponseStr(rpc);
    SetError(type, std::move(detail));
    if (ShouldRetryOp(rpc, false)) {
      ReportRetry(num_retries_);
      ScheduleRetry([this] { Send(); });
      return;
    }
    TraceError(FinalLine() + " failed. Curl rpc: " + std::to_string(rpc->rpc_id()) +
               ", error: " + base::Error::ToString(type) + ", error detail: " +
               FetchResponseStr(rpc));
    FinishOnRunner();
    return;
  }
  if (ResetRetriesPerPage()) num_retries_ = 0;
  VLOG(1) << "JSON output is " << FetchResponseStr(rpc);
  std::string next;
  if (!ReadPage(rpc, &next)) {
    FinishOnRunner();
    return;
  }
  if (Paged() && !next.empty()) {
    if (next == next_page_token_) {
      Fail(ErrorProto::kCloudInternalError,
           "The listing answered the same page token twice: " + next);
      return;
    }
    VLOG(1) << "Fetching the next page.";
    next_page_token_ = std::move(next);
    Send();
    return;
  }
  Complete();
}

void GcpQueryOp::ReportRetryTrace(const std::string& info_text, int32_t count) {
  LOG(INFO) << info_text << count;
  if (mem_tracer_) mem_tracer_->MaybePrintf(0, "Retry attempt: " + std::to_string(count));
}

void GcpQueryOp::ReportRetryProgress(const std::string& text, int32_t count) {
  VLOG(1) << text << count;
  progress_reporter_(text + std::to_string(count));
}

void GcpQueryOp::Fail(int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  TraceError(error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
