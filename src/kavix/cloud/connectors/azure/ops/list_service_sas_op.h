#pragma once

// Obtains a service SAS for one resource of a storage account from
// Resource Manager's ListServiceSas.

#include <memory>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

namespace velantra::kavix::cloud::azure {

class ListServiceSASOp : public StorageOpBase {
 public:
  explicit ListServiceSASOp(AzureConnectorInterface::ListServiceSASParams params);
  ~ListServiceSASOp() override;
  const std::shared_ptr<AzureConnectorInterface::ListServiceSASResult>& result() const {
    return result_;
  }

 protected:
  void StartImpl() override;

 private:
  AzureConnectorInterface::ListServiceSASParams params_;
  const std::shared_ptr<AzureConnectorInterface::ListServiceSASResult> result_;
};

}  // namespace velantra::kavix::cloud::azure
