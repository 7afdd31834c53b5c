#include "kavix/cloud/connectors/gcp/ops/fetch_availability_zones_op.h"

#include <glog/logging.h>

#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

FetchAvailabilityZonesOp::FetchAvailabilityZonesOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

void FetchAvailabilityZonesOp::StartImpl() {
  progress_reporter_("Fetching Availability zones.");
  StartQuery("fetch availability zones");
}

void FetchAvailabilityZonesOp::BeforeRequest() {
  VLOG(1) << " Fetching zones in the region: " << params_.region;
}

std::string FetchAvailabilityZonesOp::Url() {
  // The filter compares each zone's region link with the region's URL.
  const std::string filter =
      "region eq " + GetURLPrefix(params_.project_id) + "/regions/" + params_.region;
  return GetURLPrefix(EscapeForUrl(params_.project_id)) + "/zones?filter=" + EscapeForUrl(filter);
}

bool FetchAvailabilityZonesOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                        std::string* next) {
  ListZonesResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  for (const auto& item : page.items()) found_.push_back(item.name());
  *next = page.next_page_token();
  return true;
}

void FetchAvailabilityZonesOp::Complete() {
  auto& zones = params_.result->zones;
  zones.insert(zones.end(), found_.begin(), found_.end());
  FinishOnRunner();
}

std::string FetchAvailabilityZonesOp::FailureText(const std::string& type) {
  return "Fetching zones failed with error " + type;
}

}  // namespace velantra::kavix::cloud::gcp
