#include "kavix/cloud/connectors/gcp/ops/trigger_cloud_function_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/rest_api_reader.h"
#include "open_util/base/string_util.h"
#include "util/net/curl/curl_log_masking.h"

DEFINE_int32(gcp_cloud_function_http_connection_timeout_msecs, 600000,
             "Time out for cloud function http requests in milliseconds.");
DEFINE_string(kavix_cloud_gcp_cloud_functions_trigger_domain, "cloudfunctions.net",
              "Domain of the cloud functions' own hosts (<region>-<project>.<domain>); only "
              "these receive the connector's access token.");

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TriggerCloudFunctionOp::TriggerCloudFunctionOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {
  // The function may not be safe to run twice.
  fresh_connections_ = true;
}

TriggerCloudFunctionOp::~TriggerCloudFunctionOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

bool TriggerCloudFunctionOp::IsFunctionUrlOfProject(const std::string& url,
                                                    const std::string& project) {
  constexpr char kScheme[] = "https://";
  if (project.empty() || Lower(url.substr(0, 8)) != kScheme) return false;
  const size_t end = url.find_first_of("/?#\\", 8);
  const std::string host = Lower(url.substr(8, end == std::string::npos ? end : end - 8));
  // A user part or a port would make the host something else than it looks.
  if (host.find_first_of("@:%") != std::string::npos) return false;
  const std::string suffix = "-" + Lower(project) + "." + Lower(FLAGS_kavix_cloud_gcp_cloud_functions_trigger_domain);
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  const std::string region = host.substr(0, host.size() - suffix.size());
  return region.find('.') == std::string::npos;
}

bool TriggerCloudFunctionOp::ShouldRetryTriggerCloudFunction(const Rpc& rpc) {
  if (rpc->status() == util::net::kConnectionError) {
    // Only a connection that was never made: after a send or receive
    // error the function may have run.
    return rpc->response() && rpc->response()->status_code() == util::net::kBadRequest;
  }
  if (rpc->status() != util::net::kResponseParsed || !rpc->response()) return false;
  const int status = rpc->response()->http_status();
  return status == 429 || status == 503;
}

void TriggerCloudFunctionOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  const std::string project = connector_context_ && connector_context_->credentials()
                                  ? connector_context_->credentials()->project_id()
                                  : "";
  if (!IsFunctionUrlOfProject(params_.url, project)) {
    SetError(ErrorProto::kInvalidRequest,
             "Triggering cloud function: the url must be https://<region>-" + project + "." +
                 FLAGS_kavix_cloud_gcp_cloud_functions_trigger_domain + "/<function>");
    TraceError(error_detail_ + ", url: " + util::net::MaskSecretsForLog(params_.url));
    FinishOnRunner();
    return;
  }
  AutoRefresh("Triggering cloud function");
  TriggerCloudFunction();
}

void TriggerCloudFunctionOp::TriggerCloudFunction() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "TriggerCloudFunction");
  }
  VLOG(1) << "Triggering cloud function url " << params_.url;
  params_.progress_reporter("Triggering cloud function url " + params_.url);
  SendRequest(util::net::kPost, params_.url, "", [this](const Rpc& rpc) { Triggered(rpc); },
              FLAGS_gcp_cloud_function_http_connection_timeout_msecs);
}

void TriggerCloudFunctionOp::Triggered(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  const std::string body = FetchResponseStr(rpc);
  VLOG(1) << "Response of cloud function is " << util::net::MaskSecretsForLog(body);
  CloudFunctionResponseBody answer;
  if (type == ErrorProto::kNoError) {
    if (IsCheckAndSetParseResponseError(rpc, &answer)) {
      FinishOnRunner();
      return;
    }
    num_retries_ = 0;
    LOG(INFO) << "Response of the cloud function is: " << answer.status_message()
              << " Response body: " << answer.response();
    if (params_.response) *params_.response = answer.response();
    FinishOnRunner();
    return;
  }
  // A failure's body need not be the function's JSON answer.
  ReadRestReply(body, &answer);
  const std::string& s = answer.status_message();
  SetError(type, s.empty() ? "Could not trigger cloud function" : s);
  if (ShouldRetryTriggerCloudFunction(rpc) && ++num_retries_ <= FLAGS_gcp_ops_max_retries) {
    VLOG(1) << "Retrying triggering cloud function " << params_.url
            << " Retry attempt: " << num_retries_;
    params_.progress_reporter(
        StringPrintf("Retrying trigger cloud function. Retry count: %d", num_retries_));
    if (mem_tracer_) mem_tracer_->MaybePrintf(0, "Retrying trigger cloud function");
    SetError(ErrorProto::kNoError, "");
    ScheduleRetry([this] { TriggerCloudFunction(); });
    return;
  }
  TraceError("Running cloud function: " + params_.url + " failed. Error: " +
             Error::ToString(type) + " error detail " + s + " response: " + answer.response());
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
