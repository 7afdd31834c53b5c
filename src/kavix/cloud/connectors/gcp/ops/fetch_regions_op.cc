#include "kavix/cloud/connectors/gcp/ops/fetch_regions_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/gcp/util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

FetchRegionsOp::FetchRegionsOp(Params params) : GcpQueryOp(params), params_(std::move(params)) {}

void FetchRegionsOp::StartImpl() {
  progress_reporter_("Fetching regions");
  StartQuery("fetch regions");
}

void FetchRegionsOp::BeforeRequest() {
  VLOG(1) << " Fetching regions for project: " << params_.project_id;
}

std::string FetchRegionsOp::Url() {
  return "https://" + FLAGS_kavix_cloud_gcp_compute_host + "/compute/v1/projects/" +
         EscapeForUrl(params_.project_id) + "/regions";
}

bool FetchRegionsOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                              std::string* next) {
  ListRegionsResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  for (const auto& item : page.items()) found_.push_back(item.name());
  *next = page.next_page_token();
  return true;
}

void FetchRegionsOp::Complete() {
  params_.regions->insert(params_.regions->end(), found_.begin(), found_.end());
  FinishOnRunner();
}

std::string FetchRegionsOp::FailureText(const std::string& type) {
  return "Fetching regions failed with error " + type;
}

void FetchRegionsOp::ReportRetry(int32_t count) {
  LOG(INFO) << "Retry attempt: " << count;
  if (mem_tracer_) mem_tracer_->Print(0, "Retry attempt: " + std::to_string(count));
  progress_reporter_("Retry query regions, attempt: " + std::to_string(count));
}

}  // namespace velantra::kavix::cloud::gcp
