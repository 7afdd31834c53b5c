#include "kavix/cloud/connectors/gcp/ops/get_host_project_op.h"

#include <glog/logging.h>

#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

GetHostProjectOp::GetHostProjectOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

std::string GetHostProjectOp::CheckInput() {
  return params_.project_id.empty() ? "GetHostProject needs a project id." : "";
}

void GetHostProjectOp::BeforeRequest() {
  TraceStep("GetHostProject");
  VLOG(1) << "Getting host project of project " << params_.project_id;
}

std::string GetHostProjectOp::Url() {
  return GetURLPrefix(EscapeForUrl(params_.project_id)) + "/getXpnHost";
}

bool GetHostProjectOp::TakeStatus(int http_status) {
  if (http_status != 204) return false;
  VLOG(1) << "Project " << params_.project_id << " is not part of a Shared VPC setting.";
  return true;
}

bool GetHostProjectOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                std::string* next) {
  GetHostProjectResult result;
  if (IsCheckAndSetParseResponseError(rpc, &result)) return false;
  VLOG(1) << ReplyDebugString(result);
  *params_.host_project = result.name();
  LOG(INFO) << "Successfully fetched host project of " << params_.project_id
            << " host project: " << result.name();
  return true;
}

std::string GetHostProjectOp::FailureText(const std::string& type) {
  return "Getting host project of project " + params_.project_id + " failed with error " + type;
}

void GetHostProjectOp::ReportRetry(int32_t count) {
  LOG(INFO) << "Retrying getting host project of project " << params_.project_id
            << " attempt number: " << count;
}

}  // namespace velantra::kavix::cloud::gcp
