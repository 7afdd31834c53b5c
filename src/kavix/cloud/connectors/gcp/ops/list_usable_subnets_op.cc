/*
 * Fetches the subnetworks a project may use and merges those of one region into the caller's map.
 * ReadPage filters each page through TakeItem and gathers matches in found_, which lives across
 * pages; only Complete writes to params_.subnets.
 */
#include "kavix/cloud/connectors/gcp/ops/list_usable_subnets_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

namespace {
// https:, host, compute, v1, projects, <p>, regions, <r>, subnetworks, <s>
constexpr size_t kSubnetUrlParts = 10;
}  // namespace

ListUsableSubnetsOp::ListUsableSubnetsOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

std::string ListUsableSubnetsOp::CheckInput() {
  if (params_.project_id.empty() || params_.region.empty()) {
    return "ListUsableSubnets needs a project id and a region.";
  }
  return "";
}

void ListUsableSubnetsOp::BeforeRequest() {
  TraceStep("ListUsableSubnets");
  VLOG(1) << "Listing subnets in region " << params_.region
          << " in project: " << params_.project_id;
}

// The region is not part of the request: the listing spans all regions, so TakeItem has to narrow
// it afterwards.
std::string ListUsableSubnetsOp::Url() {
  return GetURLPrefix(EscapeForUrl(params_.project_id)) + "/aggregated/subnetworks/listUsable";
}

bool ListUsableSubnetsOp::TakeItem(const SharedSubnetInfoResult& item, const std::string& region,
                                   std::string* subnet, std::string* network) {
  const auto parts = Split(item.subnetwork(), "/", true, true);
  // The size test comes first because it also keeps the index in range. For
  // ".../projects/h/regions/us-east1/subnetworks/s1" there are 10 parts, and parts[7] is
  // "us-east1".
  if (parts.size() < kSubnetUrlParts || parts[parts.size() - 3] != region) return false;
  *subnet = parts.back();
  *network = GetBaseName(item.network(), "/");
  return !subnet->empty() && !network->empty();
}

bool ListUsableSubnetsOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                   std::string* next) {
  ListUsableSubnetsResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  std::string subnet, network;
  for (const auto& item : page.items()) {
    // A name met again, on this page or a later one, keeps its first network, since emplace does
    // not overwrite.
    if (TakeItem(item, params_.region, &subnet, &network)) found_.emplace(subnet, network);
  }
  *next = page.next_page_token();
  return true;
}

void ListUsableSubnetsOp::Complete() {
  // Entries the caller already had win over listed ones of the same name. The map must not be
  // null.
  for (const auto& [subnet, network] : found_) params_.subnets->emplace(subnet, network);
  FinishOnRunner();
}

std::string ListUsableSubnetsOp::FailureText(const std::string& type) {
  return "Fetching subnets in project " + params_.project_id + " failed with error " + type;
}

}  // namespace velantra::kavix::cloud::gcp
