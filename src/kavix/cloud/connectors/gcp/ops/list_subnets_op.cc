/*
 * Maps each subnetwork of a region to its network and merges the pairs into the caller's map.
 * ReadPage gathers pairs page by page in found_, and Complete merges them after the last page.
 */
#include "kavix/cloud/connectors/gcp/ops/list_subnets_op.h"

#include <glog/logging.h>

#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

ListSubnetsOp::ListSubnetsOp(Params params) : GcpQueryOp(params), params_(std::move(params)) {}

void ListSubnetsOp::BeforeRequest() {
  VLOG(1) << "Listing subnets in region " << params_.region
          << " in project: " << params_.project_id;
}

std::string ListSubnetsOp::Url() {
  return GetURLPrefix(EscapeForUrl(params_.project_id)) + "/regions/" +
         EscapeForUrl(params_.region) + "/subnetworks";
}

bool ListSubnetsOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                             std::string* next) {
  ListSubnetsResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  for (const auto& item : page.items()) {
    // The network arrives as a URL, and only its last part is kept: ".../global/networks/net-1"
    // gives "net-1".
    const std::string network = GetBaseName(item.network(), "/");
    // An entry without both names says nothing about a subnetwork.
    if (item.name().empty() || network.empty()) continue;
    found_.emplace(item.name(), network);
  }
  *next = page.next_page_token();
  return true;
}

void ListSubnetsOp::Complete() {
  // emplace does not overwrite, so a subnetwork name already in the caller's map keeps its old
  // network. params_.subnets must point to a map.
  for (const auto& [subnet, network] : found_) params_.subnets->emplace(subnet, network);
  FinishOnRunner();
}

std::string ListSubnetsOp::FailureText(const std::string& type) {
  return "Fetching subnets in region " + params_.region + " failed with error " + type;
}

}  // namespace velantra::kavix::cloud::gcp
