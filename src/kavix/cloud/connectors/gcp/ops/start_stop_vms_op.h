#pragma once

// Starts or stops every node VM of a cluster: one listing, one action per
// node (each resent as the retry rule grants, a bounded number at a
// time), then a bounded wait for RUNNING or TERMINATED.

#include <cstdint>
#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/gcp/ops/list_virtual_machines_op.h"

DECLARE_int32(kavix_cloud_gcp_max_vm_start_stop_reqs_in_parallel);

namespace velantra::kavix::cloud::gcp {

class StartStopVMsOp : public GcpConnectorBaseOp {
 public:
  struct Params : BaseParams {
    // Empty: `<cluster_name>-vm-`.
    std::string instance_name_prefix;
    std::string cluster_name;
    std::string zone;
    bool start_vms = false;
  };

  explicit StartStopVMsOp(Params params);
  ~StartStopVMsOp() override;

  const std::string& instance_name_prefix() const { return instance_name_prefix_; }
  // The VMs acted on; after the wait, its last listing.
  const std::shared_ptr<ListVirtualMachinesOp::VMList>& vm_list() const { return vm_list_; }

 protected:
  void StartImpl() override;

 private:
  void StartStopVMs();
  void WaitForDesiredState();

  const Params params_;
  std::string instance_name_prefix_;
  std::shared_ptr<ListVirtualMachinesOp::VMList> vm_list_;
};

}  // namespace velantra::kavix::cloud::gcp
