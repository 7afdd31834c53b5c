#pragma once

// Deletes named VMs one after the other, each with what it leaves behind:
// its compute first, then its network interfaces and the VHD blobs of its
// unmanaged disks side by side. Managed disks are kept and reported: on
// the import path they may hold the data being imported.

#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/azure/ops/list_vm_entities_op.h"
#include "kavix/cloud/connectors/azure/ops/cluster_lifecycle_op_base.h"

namespace velantra::kavix::cloud::azure {

class DeleteVelantraVMsOp : public ClusterLifecycleOpBase {
 public:
  struct Params {
    std::shared_ptr<const misc::BaseOp::Context> op_context;
    std::shared_ptr<ConnectorContext> connector_context;
    // vm_vec: the VMs, in deletion order; azure_resource_groups: their
    // group (one name); azure_vpn_resource_group_name: the group of an
    // interface whose id names none; azure_storage_resource_group_name:
    // the group of the VHDs' storage accounts.
    std::shared_ptr<const CloudClusterInfo> cloud_cluster_info;
    std::function<void(std::string)> progress_reporter;
  };

  explicit DeleteVelantraVMsOp(Params params);
  ~DeleteVelantraVMsOp() override;

  // The group and name of a network interface's resource id; the group
  // stays `default_group` when the id names none. False when the id names
  // no interface.
  static bool ParseNicId(const std::string& id, const std::string& default_group,
                         std::string* group, std::string* name);

 protected:
  void StartImpl() override;

 private:
  void FetchNextVMEntities();
  void DeleteCurrentVM();
  void DeleteVMEntities();
  // A deletion of the current VM's entities has ended.
  void EntityDone(int32_t type, const std::string& detail, const char* what,
                  const std::shared_ptr<int32_t>& outstanding);
  void FinishOnce();

  const std::shared_ptr<const CloudClusterInfo> cloud_cluster_info_;
  const int32_t vm_vec_size_;
  int32_t vm_index_ = -1;
  std::string vm_name_;
  std::string nic_resource_group_;
  std::string storage_resource_group_;
  std::shared_ptr<ListVMEntitiesOp::Result> vm_entities_;
  bool finished_ = false;
};

}  // namespace velantra::kavix::cloud::azure
