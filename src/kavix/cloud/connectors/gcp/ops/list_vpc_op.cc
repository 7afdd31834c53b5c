/*
 * Collects the names of a project's VPC networks over all pages and appends them to the caller's
 * vector once the listing completes.
 */
#include "kavix/cloud/connectors/gcp/ops/list_vpc_op.h"

#include <glog/logging.h>

#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

ListVpcOp::ListVpcOp(Params params) : GcpQueryOp(params), params_(std::move(params)) {}

void ListVpcOp::BeforeRequest() { VLOG(1) << "Listing VPCs in project: " << params_.project_id; }

std::string ListVpcOp::Url() {
  return GetURLPrefix(EscapeForUrl(params_.project_id)) + "/global/networks/";
}

bool ListVpcOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, std::string* next) {
  ListVpcResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  // Names are taken unfiltered and in reply order, and repeats are kept.
  for (const auto& item : page.items()) found_.push_back(item.name());
  *next = page.next_page_token();
  return true;
}

void ListVpcOp::Complete() {
  // Appending leaves the caller's earlier entries in front. The vector must not be null, as
  // nothing here checks it.
  params_.networks->insert(params_.networks->end(), found_.begin(), found_.end());
  FinishOnRunner();
}

std::string ListVpcOp::FailureText(const std::string& type) {
  return "Fetching VPCs in project " + params_.project_id + " failed with error " + type;
}

}  // namespace velantra::kavix::cloud::gcp
