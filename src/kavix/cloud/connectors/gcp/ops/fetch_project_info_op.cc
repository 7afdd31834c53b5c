#include "kavix/cloud/connectors/gcp/ops/fetch_project_info_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

FetchProjectInfoOp::FetchProjectInfoOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

void FetchProjectInfoOp::StartImpl() {
  VLOG(1) << " Fetching properties of project: " << params_.project_id;
  StartQuery("fetch properties");
}

std::string FetchProjectInfoOp::Url() {
  return "https://" + FLAGS_kavix_cloud_gcp_compute_host + "/compute/v1/projects/" +
         EscapeForUrl(params_.project_id);
}

bool FetchProjectInfoOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                  std::string* next) {
  ProjectInfo info;
  if (IsCheckAndSetParseResponseError(rpc, &info)) return false;
  VLOG(1) << ReplyDebugString(info);
  auto& result = *params_.result;
  result.id = info.id();
  result.name = info.name();
  result.default_service_account = info.default_service_account();
  if (info.has_common_instance_metadata()) {
    result.common_instance_metadata =
        std::make_shared<CommonInstanceMetadata>(info.common_instance_metadata());
  }
  return true;
}

std::string FetchProjectInfoOp::FailureText(const std::string& type) {
  return "Fetching properties failed with error " + type;
}

}  // namespace velantra::kavix::cloud::gcp
