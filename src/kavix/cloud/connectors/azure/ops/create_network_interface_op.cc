#include "kavix/cloud/connectors/azure/ops/create_network_interface_op.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/azure_connector.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

CreateNetworkInterfaceOp::CreateNetworkInterfaceOp(
    AzureConnectorInterface::CreateNetworkInterfaceParams params)
    : NetworkOpBase(params.op_context, params.connector_context, params.progress_reporter,
                    params.resource_group_name),
      params_(std::move(params)) {
  CHECK(params_.ip_configurations);
}

CreateNetworkInterfaceOp::~CreateNetworkInterfaceOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string CreateNetworkInterfaceOp::RequestBody() const {
  const std::string sub = "/subscriptions/" + Subscription();
  CreateNetworkInterfaceRequest request;
  request.set_location(params_.location);
  auto* props = request.mutable_properties();
  for (const auto& config : *params_.ip_configurations) {
    auto* out = props->add_ip_configurations();
    out->set_name(config.name);
    auto* p = out->mutable_properties();
    p->mutable_subnet()->set_id(sub + "/resourceGroups/" + config.vnet_resource_group_name +
                                "/providers/Microsoft.Network/virtualNetworks/" +
                                config.vnet_name + "/subnets/" + config.subnet_name);
    if (!config.public_ip_name.empty()) {
      p->mutable_public_ip()->set_id(sub + "/resourceGroups/" + config.vnet_resource_group_name +
                                     "/providers/Microsoft.Network/publicIPAddresses/" +
                                     config.public_ip_name);
    }
    p->set_primary(config.primary);
  }
  props->set_enable_accelerated_networking(params_.enable_accelerated_networking);
  if (!params_.nsg_name.empty()) {
    props->mutable_network_security_group()->set_id(
        sub + "/resourceGroups/" + params_.nsg_resource_group_name +
        "/providers/Microsoft.Network/networkSecurityGroups/" + params_.nsg_name);
  }
  (*request.mutable_tags())["provider"] = AzureConnector::ProviderGuid();
  std::string json;
  CHECK(PrintRequestJson(request, &json));
  return json;
}

void CreateNetworkInterfaceOp::StartImpl() {
  LOG(INFO) << "Creating network interface: " << params_.name;
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()") ||
      SanityCheckFailed(!params_.name.empty(), "!name.empty()")) {
    FinishOnRunner();
    return;
  }
  const std::string body = RequestBody();
  SendRetried(
      [this, body] {
        OutgoingRequest outgoing;
        outgoing.method = util::net::kPut;
        outgoing.url = StringPrintf(
            "%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/"
            "networkInterfaces/%s?api-version=2018-08-01",
            Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str(),
            params_.name.c_str());
        outgoing.body = body;
        VLOG(2) << "Sending create network interface with name: " << params_.name
                << " body: " << body;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc); });
}

void CreateNetworkInterfaceOp::Reply(const RpcPtr& rpc) {
  NetworkInterfaceResponse response;
  if (!IsCheckAndSetErrors(rpc, &response)) {
    result_ = std::make_shared<AzureConnectorInterface::CreateNetworkInterfaceResult>();
    result_->network_interface_id = response.id();
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::azure
