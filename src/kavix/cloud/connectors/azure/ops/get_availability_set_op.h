#pragma once

// Reads one availability set with a single GET, neither throttled nor
// repeated.

#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class GetAvailabilitySetOp : public NetworkOpBase {
 public:
  explicit GetAvailabilitySetOp(AzureConnectorInterface::GetAvailabilitySetParams params);
  ~GetAvailabilitySetOp() override;

  const std::shared_ptr<AvailabilitySet>& result() const { return result_; }

 protected:
  void StartImpl() override;

 private:
  const std::string name_;
  std::shared_ptr<AvailabilitySet> result_;
};

}  // namespace velantra::kavix::cloud::azure
