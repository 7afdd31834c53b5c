/*
 * Collects the location names of a project from the Serverless VPC Access service and appends them
 * to the caller's vector. ReadPage shortens the names of each page into found_, and Complete hands
 * them over together once the listing has succeeded.
 */
#include "kavix/cloud/connectors/gcp/ops/list_serverless_vpc_locations_op.h"

#include <glog/logging.h>

#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

ListServerlessVPCLocationsOp::ListServerlessVPCLocationsOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

void ListServerlessVPCLocationsOp::BeforeRequest() {
  TraceStep("ListServerlessVPCLocations");
  VLOG(1) << "Listing locations in project " << params_.project_id;
}

// Uses the service's own URL prefix and adds the project to the path here. The project id is
// escaped by itself, so the slashes around it remain separators.
std::string ListServerlessVPCLocationsOp::Url() {
  return ServerlessVpcUrlPrefix() + "/projects/" + EscapeForUrl(params_.project_id) +
         "/locations";
}

bool ListServerlessVPCLocationsOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                            std::string* next) {
  ListServerlessVPCLocationsResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  for (const auto& location : page.locations()) {
    // The service names a location by its full path, so "projects/p/locations/us-east1" is kept as
    // "us-east1". A name that leaves no last part is dropped.
    const std::string name = GetBaseName(location.name(), "/");
    if (!name.empty()) found_.push_back(name);
  }
  *next = page.next_page_token();
  return true;
}

// Existing entries of the vector stay in front. params_.locations must point to a vector.
void ListServerlessVPCLocationsOp::Complete() {
  params_.locations->insert(params_.locations->end(), found_.begin(), found_.end());
  FinishOnRunner();
}

std::string ListServerlessVPCLocationsOp::FailureText(const std::string& type) {
  return "Fetching vpc locations in project " + params_.project_id + " failed with error " + type;
}

void ListServerlessVPCLocationsOp::ReportRetry(int32_t count) {
  VLOG(1) << "Retrying fetching vpc locations. Retry count: " << count;
  progress_reporter_("Retrying fetching locations. Retry count: " + std::to_string(count));
}

}  // namespace velantra::kavix::cloud::gcp
