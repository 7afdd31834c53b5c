#pragma once

// Creates one network interface with a single PUT (sent through the retry
// helper, like its siblings) and reports its resource id. Any 2xx answer
// must carry the interface's record.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class CreateNetworkInterfaceOp : public NetworkOpBase {
 public:
  explicit CreateNetworkInterfaceOp(AzureConnectorInterface::CreateNetworkInterfaceParams params);
  ~CreateNetworkInterfaceOp() override;

  // Null unless the answer was read.
  const std::shared_ptr<AzureConnectorInterface::CreateNetworkInterfaceResult>& result() const {
    return result_;
  }

  // The PUT's JSON body.
  std::string RequestBody() const;

 protected:
  void StartImpl() override;

 private:
  void Reply(const RpcPtr& rpc);

  AzureConnectorInterface::CreateNetworkInterfaceParams params_;
  std::shared_ptr<AzureConnectorInterface::CreateNetworkInterfaceResult> result_;
};

}  // namespace velantra::kavix::cloud::azure
