#include "kavix/cloud/connectors/gcp/ops/fetch_subnet_properties_op.h"

#include <algorithm>

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;

FetchSubnetPropertiesOp::FetchSubnetPropertiesOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

void FetchSubnetPropertiesOp::BeforeRequest() {
  TraceStep("FetchRegion");
  VLOG(1) << "Fetching information of VPC network: " << params_.network_name
          << " in project: " << params_.project_id;
}

std::string FetchSubnetPropertiesOp::Url() {
  return GetURLPrefix(EscapeForUrl(params_.project_id)) + "/global/networks/" +
         EscapeForUrl(params_.network_name);
}

bool FetchSubnetPropertiesOp::FindRegion(const VpcNetworkInfo& network, const std::string& subnet,
                                         std::string* region, std::string* bad_entry) {
  region->clear();
  for (const auto& entry : network.subnetworks()) {
    // .../regions/<region>/subnetworks/<name>
    const auto parts = Split(entry, "/", true, true);
    if (parts.size() < 3) {
      *bad_entry = entry;
      return false;
    }
    if (parts.back() == subnet) {
      *region = parts[parts.size() - 3];
      return true;
    }
  }
  return true;
}

bool FetchSubnetPropertiesOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                       std::string* next) {
  VpcNetworkInfo network;
  if (IsCheckAndSetParseResponseError(rpc, &network)) return false;
  VLOG(1) << ReplyDebugString(network);
  if (!FindRegion(network, params_.subnet_name, &region_, &bad_entry_)) {
    SetError(ErrorProto::kCloudInternalError,
             "The network " + params_.network_name + " lists a subnetwork that is no URL: " +
                 bad_entry_);
    TraceError(error_detail_);
    return false;
  }
  return true;
}

void FetchSubnetPropertiesOp::Complete() {
  if (region_.empty()) {
    Fail(ErrorProto::kInvalidRequest,
         "Could not determine region of subnetwork " + params_.subnet_name);
    return;
  }
  FetchZonesInRegion();
}

void FetchSubnetPropertiesOp::FetchZonesInRegion() {
  TraceStep("FetchZonesInRegion");
  VLOG(1) << "Fetching zones in the region: " << region_;
  progress_reporter_("Fetching zones in the region: " + region_);
  FetchAvailabilityZonesOp::Params p;
  p.op_context = params_.op_context;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  p.project_id = params_.project_id;
  p.region = region_;
  auto zones = std::make_shared<GcpConnectorInterface::FetchAvailabilityZonesResult>();
  p.result = zones;
  auto child = std::make_shared<FetchAvailabilityZonesOp>(std::move(p));
  // The completion keeps the child until it ran; Finish lets go of it.
  std::function<void()> done = [this, child, zones] { ZonesDone(*child, *zones); };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, false, false);
  child->Start(std::move(done), true, child);
}

void FetchSubnetPropertiesOp::ZonesDone(
    const FetchAvailabilityZonesOp& child,
    const GcpConnectorInterface::FetchAvailabilityZonesResult& zones) {
  if (child.error() != ErrorProto::kNoError) {
    Fail(child.error(), "Fetching zones of region " + region_ + " failed with error " +
                            base::Error::ToString(child.error()));
    return;
  }
  if (zones.zones.empty()) {
    Fail(ErrorProto::kNonExistent, "No zone found in region " + region_);
    return;
  }
  *params_.region = region_;
  if (params_.zone) *params_.zone = *std::min_element(zones.zones.begin(), zones.zones.end());
  FinishOnRunner();
}

std::string FetchSubnetPropertiesOp::FailureText(const std::string& type) {
  return "Fetching information of vpc network " + params_.network_name + " failed with error " +
         type;
}

void FetchSubnetPropertiesOp::ReportRetry(int32_t count) {
  const std::string text = "Retrying fetching network information. Retry count: " +
                           std::to_string(count);
  LOG(INFO) << text;
  progress_reporter_(text);
}

}  // namespace velantra::kavix::cloud::gcp
