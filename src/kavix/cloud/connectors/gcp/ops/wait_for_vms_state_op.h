#pragma once

// Waits until every VM of a zone with a name prefix shows one status, up
// to a deadline.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/list_virtual_machines_op.h"

DECLARE_int32(kavix_cloud_gcp_vm_state_wait_deadline_secs);

namespace velantra::kavix::cloud::gcp {

class WaitForVMsStateOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    std::string zone;
    std::string instance_name_prefix;
    std::string desired_state;
    // Follow only the nodes of the prefix's cluster (see
    // ListVirtualMachinesOp::IsClusterVm).
    bool cluster_nodes_only = false;
  };

  explicit WaitForVMsStateOp(Params params);
  ~WaitForVMsStateOp() override;

  // The VMs of the last successful listing; null before the first.
  const std::shared_ptr<ListVirtualMachinesOp::VMList>& vm_list() const { return vm_list_; }
  int32_t polls() const { return polls_; }

 protected:
  void StartImpl() override;

 private:
  void QueryVMs();
  void CheckVMsState();

  Params params_;
  std::shared_ptr<ListVirtualMachinesOp::VMList> vm_list_;
  int64_t deadline_usecs_ = 0;
  int32_t polls_ = 0;
};

}  // namespace velantra::kavix::cloud::gcp
