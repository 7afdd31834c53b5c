#pragma once

// Lists the VMs of a resource group (or reads one named VM) page by page,
// with the private addresses of each VM's first network interface; the
// interfaces of a page are read together before the next page is asked
// for.

#include <cstdint>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

namespace velantra::kavix::cloud::azure {

class ListVMInfo;

class ListVirtualMachinesOp : public NetworkOpBase {
 public:
  explicit ListVirtualMachinesOp(AzureConnectorInterface::ListVirtualMachinesParams params);
  ~ListVirtualMachinesOp() override;

  // 0 for "Linux", 1 for "Windows", 2 for any other text.
  static int32_t OsTypeCode(const std::string& os_type);

 protected:
  void StartImpl() override;

 private:
  void ListVirtualMachines();
  void PageReply(const RpcPtr& rpc);
  void ParseListVMResponse(const ListVMInfo& page);
  void FetchIpAddress(size_t index, std::string url);
  void NicReply(size_t index, const RpcPtr& rpc);
  void MaybeFinishOp();

  const std::string vm_name_;
  std::string list_url_;
  int32_t num_ip_requests_ = 0;
  std::shared_ptr<AzureConnectorInterface::ListEntityResults> result_;
};

}  // namespace velantra::kavix::cloud::azure
