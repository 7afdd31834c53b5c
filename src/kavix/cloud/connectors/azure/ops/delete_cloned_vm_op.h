#pragma once

// Removes a cloned VM: its compute resource, then (when asked) its network
// interface with the private address it holds. Its disks stay.

#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"

namespace velantra::kavix::cloud::azure {

class DeleteClonedVMOp : public AzureComputeOp {
 public:
  explicit DeleteClonedVMOp(AzureConnectorInterface::DeleteClonedVMParams params);
  ~DeleteClonedVMOp() override;

  const std::string& nic_name() const { return nic_name_; }

 protected:
  void StartImpl() override;

 private:
  void DeletePrivateIP();

  const std::string vm_name_;
  const std::string nic_name_;
  const bool delete_private_ip_;
};

}  // namespace velantra::kavix::cloud::azure
