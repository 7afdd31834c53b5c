/*
 * Collects the addresses in use in one region, page by page. Url names the listing, ReadPage
 * filters each page into found_, and Complete publishes the set through used_ip_addresses_ and
 * finishes the op.
 */
#include "kavix/cloud/connectors/gcp/ops/list_ip_addresses_op.h"

#include <glog/logging.h>

#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

ListIpAddressesOp::ListIpAddressesOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

void ListIpAddressesOp::BeforeRequest() {
  VLOG(1) << "Listing ip addresses in region " << params_.region
          << " in project: " << params_.project_id;
}

std::string ListIpAddressesOp::Url() {
  return GetURLPrefix(EscapeForUrl(params_.project_id)) + "/regions/" +
         EscapeForUrl(params_.region) + "/addresses";
}

// Returns false when the page cannot be parsed. Otherwise the token of the following page goes out
// through next.
bool ListIpAddressesOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                 std::string* next) {
  ListIpAddressesResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  for (const auto& item : page.items()) {
    // An address without users is reserved but free, so it is left out. The set keeps an address
    // seen twice only once.
    if (item.users_size() > 0) found_.insert(item.address());
  }
  *next = page.next_page_token();
  return true;
}

// Publishing only here keeps a partly read listing out of used_ip_addresses().
void ListIpAddressesOp::Complete() {
  used_ip_addresses_ = std::move(found_);
  VLOG(1) << "Fetched IP addresses successfully.";
  FinishOnRunner();
}

std::string ListIpAddressesOp::FailureText(const std::string& type) {
  return "Fetching ip addresses in region " + params_.region + " failed with error " + type;
}

}  // namespace velantra::kavix::cloud::gcp
