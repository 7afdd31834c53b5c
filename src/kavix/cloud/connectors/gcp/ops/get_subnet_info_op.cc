#include "kavix/cloud/connectors/gcp/ops/get_subnet_info_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using googleapis::client::EscapeForUrl;

GetSubnetInfoOp::GetSubnetInfoOp(Params params)
    : GcpQueryOp(params), params_(std::move(params)) {}

bool GetSubnetInfoOp::SplitSubnetName(const std::string& name, std::string* project,
                                      std::string* subnet) {
  project->clear();
  if (name.find('/') == std::string::npos) {
    *subnet = name;
    return true;
  }
  const auto parts = Split(name, "/", true, true);
  if (parts.size() < 2) return false;
  *project = parts[0];
  *subnet = parts[1];
  return true;
}

std::string GetSubnetInfoOp::CheckInput() {
  std::string project, subnet;
  if (SplitSubnetName(params_.subnet_name, &project, &subnet)) return "";
  return "GetSubnetInfo needs a project and a subnetwork name in " + params_.subnet_name;
}

void GetSubnetInfoOp::BeforeRequest() {
  VLOG(1) << "Getting subnet info for subnet: " << params_.subnet_name;
}

std::string GetSubnetInfoOp::Url() {
  std::string project, subnet;
  SplitSubnetName(params_.subnet_name, &project, &subnet);
  return GetURLPrefix(EscapeForUrl(project)) + "/regions/" + EscapeForUrl(params_.region) +
         "/subnetworks/" + EscapeForUrl(subnet);
}

bool GetSubnetInfoOp::ReadPage(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                               std::string* next) {
  auto result = std::make_shared<GetSubnetInfoResult>();
  if (IsCheckAndSetParseResponseError(rpc, result.get())) return false;
  VLOG(1) << ReplyDebugString(*result);
  result_ = std::move(result);
  return true;
}

std::string GetSubnetInfoOp::FailureText(const std::string& type) {
  return "GetSubnetInfo failed with error " + type;
}

}  // namespace velantra::kavix::cloud::gcp
