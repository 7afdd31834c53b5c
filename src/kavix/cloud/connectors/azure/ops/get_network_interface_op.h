#pragma once

// Reads one network interface of a resource group.

#include <memory>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class GetNetworkInterfaceOp : public NetworkOpBase {
 public:
  explicit GetNetworkInterfaceOp(AzureConnectorInterface::GetNetworkInterfaceParams params);
  ~GetNetworkInterfaceOp() override;

  // Filled only on success.
  const std::shared_ptr<NetworkInterfaceResponse>& result() const { return result_; }

 protected:
  void StartImpl() override;

 private:
  void Reply(const RpcPtr& rpc);

  const std::string network_interface_id_;
  std::shared_ptr<NetworkInterfaceResponse> result_;
};

}  // namespace velantra::kavix::cloud::azure
