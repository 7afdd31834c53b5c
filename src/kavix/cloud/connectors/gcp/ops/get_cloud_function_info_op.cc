#include "kavix/cloud/connectors/gcp/ops/get_cloud_function_info_op.h"

#include <glog/logging.h>

#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

GetCloudFunctionInfoOp::GetCloudFunctionInfoOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

void GetCloudFunctionInfoOp::BeforeRequest() {
  TraceStep("GetCloudFunctionInfo");
  VLOG(1) << "Fetching info for function: " << params_.function_name
          << " belonging to project: " << params_.project_id;
  progress_reporter_("Fetching info of function " + params_.function_name);
}

std::string GetCloudFunctionInfoOp::Url() {
  return CloudFunctionsUrlPrefix() + "/projects/" + EscapeForUrl(params_.project_id) +
         "/locations/" + EscapeForUrl(params_.region) + "/functions/" +
         EscapeForUrl(params_.function_name);
}

bool GetCloudFunctionInfoOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                      std::string* next) {
  CloudFunction function;
  if (IsCheckAndSetParseResponseError(rpc, &function)) return false;
  VLOG(1) << ReplyDebugString(function);
  params_.result->name = function.name();
  params_.result->status = function.status();
  params_.result->https_trigger_url = function.https_trigger().url();
  return true;
}

std::string GetCloudFunctionInfoOp::FailureText(const std::string& type) {
  return "Fetching info of function of " + params_.function_name + " failed with error " + type;
}

void GetCloudFunctionInfoOp::ReportRetry(int32_t count) {
  VLOG(1) << "Retrying getting cloud function info: Retry count: " << count;
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "Retrying getting cloud function info. Retry count: " +
                              std::to_string(count));
  }
  progress_reporter_("Retrying fetching cloud function info. Retry count: " +
                     std::to_string(count));
}

}  // namespace velantra::kavix::cloud::gcp
