#pragma once

// Reads one VM with the details of its network interfaces and of its
// managed disks. The reply as Azure sent it is kept too, for callers that
// write the VM back without losing members the schema does not model.

#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"
#include "kavix/cloud/connectors/azure/rest_api.pb.h"

namespace velantra::kavix::cloud::azure {

class GetVMInfoOp : public AzureComputeOp {
 public:
  explicit GetVMInfoOp(AzureConnectorInterface::GetVMInfoParams params);
  ~GetVMInfoOp() override;

  const std::shared_ptr<VMInfo>& result() const { return result_; }
  // The body of the VM GET, unchanged.
  const std::string& raw_body() const { return raw_body_; }

 protected:
  void StartImpl() override;

 private:
  void VMReply(const Rpc& rpc);
  void GetNextNetworkInterface();
  void GetNextDisk();

  AzureConnectorInterface::GetVMInfoParams params_;
  std::shared_ptr<VMInfo> result_;
  std::string raw_body_;
  size_t next_nic_ = 0;
  // Disks in VM order: the OS disk first, then the data disks.
  struct Disk {
    std::string name;
    std::string managed_id;
    std::string caching;
    std::string os_type;
    int64_t lun = -1;
    bool bootable = false;
  };
  std::vector<Disk> disks_;
  size_t next_disk_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
