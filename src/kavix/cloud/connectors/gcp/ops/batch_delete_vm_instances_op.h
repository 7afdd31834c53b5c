#pragma once

// Deletes the node VMs of a cluster (all of them, or those its description
// names), a bounded number at a time; ends after every deletion has ended,
// with the first failure.

#include <memory>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/list_virtual_machines_op.h"

DECLARE_int32(kavix_cloud_gcp_max_vm_deletion_reqs_in_parallel);

namespace velantra::kavix::cloud {
class CloudClusterInfo;
}  // namespace velantra::kavix::cloud

namespace velantra::kavix::cloud::gcp {

class BatchDeleteVMInstancesOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Kept alive by the caller.
    const CloudClusterInfo* cluster_info = nullptr;
  };

  explicit BatchDeleteVMInstancesOp(Params params);
  ~BatchDeleteVMInstancesOp() override;

  const std::vector<std::string>& vms_to_delete() const { return vms_to_delete_; }

 protected:
  void StartImpl() override;

 private:
  void GetVMList();
  bool IsVMPartOfCluster(const std::string& name) const;
  void BatchDeleteVMs();

  const Params params_;
  std::string instance_name_prefix_;
  std::shared_ptr<ListVirtualMachinesOp::VMList> vm_list_;
  std::vector<std::string> listed_vm_names_;
  std::vector<std::string> vms_to_delete_;
};

}  // namespace velantra::kavix::cloud::gcp
