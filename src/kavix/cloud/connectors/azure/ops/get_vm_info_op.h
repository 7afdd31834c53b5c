#pragma once

// Reads one VM and completes it with the details of its disks (a managed
// disk read, a VHD disk from its URI alone) and then of its network
// interfaces, one request at a time. The reply as Azure sent it is kept too, for callers that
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

  // The resource group and name of a managed disk's id; false unless the
  // id has the form of one.
  static bool SplitDiskId(const std::string& disk_id, std::string* group, std::string* name);
  // The resource group and name of a network interface's id; false when
  // the id is too short to name them.
  static bool SplitNicId(const std::string& nic_id, std::string* group, std::string* name);
  // Account, container and blob of a VHD URI, as far as it names them.
  static void FillBlobInfo(const std::string& vhd_uri, BlobProperties* blob);
  // The body of the VM GET, unchanged.
  const std::string& raw_body() const { return raw_body_; }

 protected:
  void StartImpl() override;

 private:
  void VMReply(const Rpc& rpc);
  void FetchDisksInfo();
  void SetBlobInfo(const std::string& vhd_uri);
  void GetDiskInfo(const std::string& disk_id);
  void FetchNetworkInterfaces();
  void GetNetworkInterfaceInfo(const std::string& nic_id);
  void FailWith(int type, const std::string& detail);

  AzureConnectorInterface::GetVMInfoParams params_;
  std::shared_ptr<VMInfo> result_;
  std::string raw_body_;
  // One per disk, the OS disk first: the VHD URI when the disk has one
  // (`is_vhd_`), else its managed disk id.
  std::vector<std::string> disk_ids_;
  std::vector<bool> is_vhd_;
  std::vector<std::string> nic_ids_;
  size_t disk_index_ = 0;
  size_t nic_index_ = 0;
};

}  // namespace velantra::kavix::cloud::azure
