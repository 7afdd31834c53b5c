#include "kavix/cloud/connectors/azure/ops/get_deployment_op.h"

#include <cstdint>

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {
constexpr int32_t kMaxNicPages = 10000;
constexpr char kNoIp[] = "Unable to find private ip address in the response.";
constexpr char kNoSubnet[] = "Unable to find subnet info in the response.";


// A whole decimal number, nothing before or after it.
bool ParseInt(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 10) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *out = text[0] == '-' ? -v : v;
  return true;
}
}  // namespace

bool GetDeploymentOp::ParseAddressPrefix(const std::string& prefix, std::string* gateway,
                                         std::string* mask, std::string* condition) {
  const auto parts = SplitKeepingEmpty(prefix, '/');
  if (parts.size() != 2) {
    *condition = "subnet_components.size() == (size_t) 2";
    return false;
  }
  const auto octets = SplitKeepingEmpty(parts[0], '.');
  if (octets.size() != 4) {
    *condition = "ip_components.size() == (size_t) 4";
    return false;
  }
  int64_t last = 0;
  if (!ParseInt(octets[3], &last)) {
    *condition = "ToInteger<int32>(ip_components[3].c_str(), &ip_lsbyte)";
    return false;
  }
  if (last < 0 || last >= 255) {
    *condition = "ip_lsbyte < 255";
    return false;
  }
  int64_t n = 0;
  if (!ParseInt(parts[1], &n)) {
    *condition = "ToInteger<int32>(subnet_components[1].c_str(), &prefix)";
    return false;
  }
  // A shift by 32 or more is undefined, and /0 or /32 leave no room for a
  // gateway and hosts.
  if (n < 1 || n > 31) {
    *condition = "1 <= prefix && prefix <= 31";
    return false;
  }
  *gateway = octets[0] + "." + octets[1] + "." + octets[2] + "." + std::to_string(last + 1);
  const uint64_t bits = (0xffffffffULL << (32 - n)) & 0xffffffffULL;
  *mask = StringPrintf("%lu.%lu.%lu.%lu", static_cast<unsigned long>((bits >> 24) & 0xff),
                       static_cast<unsigned long>((bits >> 16) & 0xff),
                       static_cast<unsigned long>((bits >> 8) & 0xff),
                       static_cast<unsigned long>(bits & 0xff));
  return true;
}

GetDeploymentOp::GetDeploymentOp(Params params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      vpn_resource_group_name_(std::move(params.vpn_resource_group_name)),
      vpn_virtual_network_name_(std::move(params.vpn_virtual_network_name)),
      vpn_subnet_name_(std::move(params.vpn_subnet_name)),
      vm_ips_(SplitKeepingEmpty(params.vm_ip_addresses, ',')),
      result_(std::move(params.result)) {
  CHECK(result_);
  CHECK(!vpn_resource_group_name_.empty() && !vpn_virtual_network_name_.empty() &&
        !vpn_subnet_name_.empty())
      << "Partial VPN details are provided with the request";
  CHECK(!params.vm_ip_addresses.empty());
}

GetDeploymentOp::~GetDeploymentOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void GetDeploymentOp::StartImpl() {
  result_->private_ips.clear();
  result_->nic_names.clear();
  result_->subnet_id.clear();
  FetchNics(StringPrintf(
      "%ssubscriptions/%s/resourcegroups/%s/providers/Microsoft.Network/networkInterfaces"
      "?api-version=2016-03-30",
      Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str()));
}

void GetDeploymentOp::FetchNics(std::string url) {
  VLOG(2) << "Fetching private ip using url: " << url;
  ++pages_;
  GetRetried(url, [this](const RpcPtr& rpc) { NicPage(rpc); });
}

void GetDeploymentOp::NicPage(const RpcPtr& rpc) {
  GetNicAddressResponse page;
  if (IsCheckAndSetErrors(rpc, &page)) {
    FinishOnRunner();
    return;
  }
  const auto fail = [this](const char* detail) {
    SetError(ErrorProto::kCloudInternalError, detail);
    LOG(ERROR) << error_detail_;
    FinishOnRunner();
  };
  for (const auto& nic : page.value()) {
    // Interfaces of other machines in the group may carry several
    // configurations; only the cluster's addresses matter.
    for (const auto& config : nic.properties().ipconfigurations()) {
      if (!config.properties().has_privateipaddress()) continue;
      const std::string& ip = config.properties().privateipaddress();
      bool wanted = false;
      for (const auto& want : vm_ips_) wanted = wanted || want == ip;
      if (!wanted) {
        progress_reporter_(StringPrintf("------- Ignoring VM Private IP: %s", ip.c_str()));
        continue;
      }
      progress_reporter_(StringPrintf("------- VM Private IP: %s", ip.c_str()));
      result_->private_ips.push_back(ip);
      result_->nic_names.push_back(nic.name());
      VLOG(1) << "------- VM private ip name: " << nic.name();
      if (result_->subnet_id.empty()) result_->subnet_id = config.properties().subnet().id();
    }
  }
  if (page.has_next_url() && !page.next_url().empty()) {
    if (pages_ >= kMaxNicPages) {
      fail("The network interface listing does not end.");
      return;
    }
    FetchNics(page.next_url());
    return;
  }
  if (result_->private_ips.empty()) {
    fail(kNoIp);
    return;
  }
  VLOG(1) << "------- subnet id: " << result_->subnet_id;
  FetchSubnetInfo();
}

void GetDeploymentOp::FetchSubnetInfo() {
  const std::string url = StringPrintf(
      "%ssubscriptions/%s/resourcegroups/%s/providers/Microsoft.Network/virtualNetworks/"
      "%s?api-version=2016-03-30",
      Endpoint().c_str(), Subscription().c_str(), vpn_resource_group_name_.c_str(),
      vpn_virtual_network_name_.c_str());
  VLOG(2) << "Fetching virtual network info using url: " << url;
  GetRetried(url, [this](const RpcPtr& rpc) { VnetReply(rpc); });
}

void GetDeploymentOp::VnetReply(const RpcPtr& rpc) {
  GetVirtualNetworkInfoResponse vnet;
  if (IsCheckAndSetErrors(rpc, &vnet)) {
    FinishOnRunner();
    return;
  }
  const auto fail = [this](const std::string& detail) {
    SetError(ErrorProto::kCloudInternalError, detail);
    LOG(ERROR) << error_detail_;
    FinishOnRunner();
  };
  if (!vnet.has_name() || !vnet.has_properties() || vnet.properties().subnets().empty()) {
    fail(kNoSubnet);
    return;
  }
  for (const auto& subnet : vnet.properties().subnets()) {
    if (!subnet.has_id() || !subnet.has_name()) {
      LOG(ERROR) << "Subnet entry in the response doesn't have id and name";
      continue;
    }
    if (subnet.name() != vpn_subnet_name_ || subnet.id() != result_->subnet_id) continue;
    if (!subnet.has_properties() || !subnet.properties().has_addressprefix()) {
      fail(kNoSubnet);
      return;
    }
    const std::string& prefix = subnet.properties().addressprefix();
    std::string gateway, mask, condition;
    if (!ParseAddressPrefix(prefix, &gateway, &mask, &condition)) {
      fail(condition + " Invalid subnet address prefix: " + subnet.ShortDebugString());
      return;
    }
    VLOG(1) << "Found VPN subnet address prefix: " << prefix;
    VLOG(1) << "------- subnet g/w: " << gateway;
    VLOG(1) << "------- subnet mask: " << mask;
    result_->subnet_gateway = gateway;
    result_->subnet_mask = mask;
    SetError(ErrorProto::kNoError, "");
    FinishOnRunner();
    return;
  }
  fail(kNoSubnet);
}

}  // namespace velantra::kavix::cloud::azure
