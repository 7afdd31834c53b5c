#pragma once

// Lists the VM sizes one Azure location offers, with cores, memory and
// the most data disks of each.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class ListVMOptionsOp : public NetworkOpBase {
 public:
  explicit ListVMOptionsOp(AzureConnectorInterface::ListVMOptionsParams params);
  ~ListVMOptionsOp() override;

 protected:
  void StartImpl() override;

 private:
  void Reply(const RpcPtr& rpc);

  const std::string location_;
  std::shared_ptr<AzureConnectorInterface::ListEntityResults> result_;
};

}  // namespace velantra::kavix::cloud::azure
