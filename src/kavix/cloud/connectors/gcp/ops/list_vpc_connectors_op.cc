/*
 * Maps the ready VPC connectors of one project and location to their networks. ReadPage gathers
 * them in found_ page by page, and Complete merges them into the caller's map at the end.
 */
#include "kavix/cloud/connectors/gcp/ops/list_vpc_connectors_op.h"

#include <glog/logging.h>

#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

ListVPCConnectorsOp::ListVPCConnectorsOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

void ListVPCConnectorsOp::BeforeRequest() {
  TraceStep("ListVPCConnectors");
  VLOG(1) << "Listing connectors in project " << params_.project_id
          << " in region: " << params_.region;
}

// The region is part of the path, so ReadPage does not filter by it.
std::string ListVPCConnectorsOp::Url() {
  return ServerlessVpcUrlPrefix() + "/projects/" + EscapeForUrl(params_.project_id) +
         "/locations/" + EscapeForUrl(params_.region) + "/connectors";
}

bool ListVPCConnectorsOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                                   std::string* next) {
  ListVPCConnectorsResult page;
  if (IsCheckAndSetParseResponseError(rpc, &page)) return false;
  VLOG(1) << ReplyDebugString(page);
  for (const auto& connector : page.connectors()) {
    if (connector.state() != "READY") continue;
    const std::string name = GetBaseName(connector.name(), "/");
    // The name is cut to its last part, ".../connectors/c" to "c", but the network is stored just
    // as received. A repeated name keeps its first network.
    if (!name.empty() && !connector.network().empty()) found_.emplace(name, connector.network());
  }
  *next = page.next_page_token();
  return true;
}

void ListVPCConnectorsOp::Complete() {
  // Names already in the caller's map keep their value; the map must not be null.
  for (const auto& [name, network] : found_) params_.connectors->emplace(name, network);
  FinishOnRunner();
}

std::string ListVPCConnectorsOp::FailureText(const std::string& type) {
  return "Fetching connectors in project " + params_.project_id + " and region " +
         params_.region + "  failed with error " + type;
}

}  // namespace velantra::kavix::cloud::gcp
