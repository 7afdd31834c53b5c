#pragma once

// Reads one VM and collects what must go with it when it is deleted: the
// ids of its network interfaces, the VHD URIs of its unmanaged disks and
// the ids of its managed disks (OS disk first).

#include <memory>
#include <string>
#include <vector>

#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class ListVMEntitiesOp : public NetworkOpBase {
 public:
  struct Result {
    std::vector<std::string> nic_ids;
    std::vector<std::string> vhd_uris;
    // Resource ids of the managed disks, OS disk first.
    std::vector<std::string> managed_disk_ids;
  };
  struct Params {
    AzureConnectorBaseOp::BaseParams base;
    std::string vm_name;
    std::shared_ptr<Result> result;
  };

  explicit ListVMEntitiesOp(Params params);
  ~ListVMEntitiesOp() override;

 protected:
  void StartImpl() override;

 private:
  void Reply(const RpcPtr& rpc);

  const std::string vm_name_;
  std::shared_ptr<Result> result_;
};

}  // namespace velantra::kavix::cloud::azure
