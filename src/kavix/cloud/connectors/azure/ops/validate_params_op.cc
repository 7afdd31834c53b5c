#include "kavix/cloud/connectors/azure/ops/validate_params_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {
// A listing that never ends is Azure's fault, not a reason to loop.
constexpr int32_t kMaxNicPages = 10000;

}  // namespace

ValidateParamsOp::ValidateParamsOp(Params params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      vm_ip_addresses_(SplitKeepingEmpty(params.vm_ip_addresses, ',')),
      vpn_resource_group_name_(std::move(params.vpn_resource_group_name)),
      vpn_virtual_network_name_(std::move(params.vpn_virtual_network_name)),
      vpn_subnet_name_(std::move(params.vpn_subnet_name)) {
  CHECK(!params.vm_ip_addresses.empty());
}

ValidateParamsOp::~ValidateParamsOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void ValidateParamsOp::StartImpl() {
  ValidateIPAdresses(StringPrintf(
      "%ssubscriptions/%s/providers/Microsoft.Network/networkInterfaces?api-version=2016-03-30",
      Endpoint().c_str(), Subscription().c_str()));
}

std::string ValidateParamsOp::FindAddressInUse(const GetNicAddressResponse& page,
                                               const std::vector<std::string>& requested,
                                               std::vector<std::string>* seen) {
  for (const auto& nic : page.value()) {
    for (const auto& config : nic.properties().ipconfigurations()) {
      if (!config.properties().has_privateipaddress()) continue;
      const std::string& ip = config.properties().privateipaddress();
      if (seen) seen->push_back(ip);
      for (const auto& want : requested) {
        if (want == ip) return ip;
      }
    }
  }
  return "";
}

void ValidateParamsOp::ValidateIPAdresses(std::string url) {
  VLOG(2) << "Fetching private ip using url: " << url;
  ++pages_;
  GetRetried(url, [this](const RpcPtr& rpc) { NicPage(rpc); });
}

void ValidateParamsOp::NicPage(const RpcPtr& rpc) {
  GetNicAddressResponse page;
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &page)) {
    FinishOnRunner();
    return;
  }
  std::vector<std::string> seen;
  const std::string in_use = FindAddressInUse(page, vm_ip_addresses_, &seen);
  for (const auto& ip : seen) progress_reporter_(StringPrintf("-------VM Private Ip: %s", ip.c_str()));
  if (!in_use.empty()) {
    SetError(ErrorProto::kAlreadyExists, "The private IP is already in use");
    LOG(ERROR) << error_detail_ << ": " << in_use;
    FinishOnRunner();
    return;
  }
  if (page.has_next_url() && !page.next_url().empty()) {
    if (pages_ >= kMaxNicPages) {
      SetError(ErrorProto::kCloudInternalError, "The network interface listing does not end.");
      TraceError(error_detail_);
      FinishOnRunner();
      return;
    }
    ValidateIPAdresses(page.next_url());
    return;
  }
  progress_reporter_("----- IP address validation was successful.");
  ValidateVPNDetails();
}

void ValidateParamsOp::ValidateVPNDetails() {
  const std::string url = StringPrintf(
      "%s/subscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/virtualNetworks/"
      "%s?api-version=2016-03-30",
      Endpoint().c_str(), Subscription().c_str(), vpn_resource_group_name_.c_str(),
      vpn_virtual_network_name_.c_str());
  VLOG(2) << "Fetching validity of VPN details using url: " << url;
  GetRetried(url, [this](const RpcPtr& rpc) { VnetReply(rpc); });
}

void ValidateParamsOp::VnetReply(const RpcPtr& rpc) {
  GetVirtualNetworkInfoResponse vnet;
  if (IsCheckAndSetPermissionError(rpc, false) || IsCheckAndSetEmptyResponseError(rpc) ||
      IsCheckAndSetParseResponseError(rpc, &vnet)) {
    FinishOnRunner();
    return;
  }
  const auto fail = [this] {
    SetError(ErrorProto::kCloudInternalError, "Unable to find subnet info in the response.");
    LOG(ERROR) << error_detail_;
    FinishOnRunner();
  };
  if (!vnet.has_name() || !vnet.has_properties() || vnet.properties().subnets().empty()) {
    fail();
    return;
  }
  for (const auto& subnet : vnet.properties().subnets()) {
    if (!subnet.has_name() || subnet.name() != vpn_subnet_name_) continue;
    if (!subnet.has_properties() || !subnet.properties().has_addressprefix()) {
      fail();
      return;
    }
    progress_reporter_("----- VPN validation was successful.");
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
    return;
  }
  fail();
}

}  // namespace velantra::kavix::cloud::azure
