/*
 * Deletes a cloned VM through two child operations run in sequence: the compute resource first,
 * then, if requested, the network interface. Each child's error becomes this operation's own, and
 * a failure of the first ends the sequence.
 */
#include "kavix/cloud/connectors/azure/ops/delete_cloned_vm_op.h"

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/delete_private_ip_op.h"
#include "kavix/cloud/connectors/azure/ops/delete_vm_compute_op.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

// An empty nic_name is replaced by the name derived from the VM's, so nic_name() is settled before
// the operation starts.
DeleteClonedVMOp::DeleteClonedVMOp(AzureConnectorInterface::DeleteClonedVMParams params)
    : AzureComputeOp(std::move(params.op_context), std::move(params.connector_context),
                     std::move(params.progress_reporter), params.resource_group_name),
      vm_name_(params.vm_name),
      nic_name_(params.nic_name.empty() ? GetClonedVMNicName(params.vm_name) : params.nic_name),
      delete_private_ip_(params.delete_private_ip) {}

DeleteClonedVMOp::~DeleteClonedVMOp() { StopCallbacks(); }

void DeleteClonedVMOp::StartImpl() {
  progress_reporter_(StringPrintf("Deleting the VM: %s", vm_name_.c_str()));
  auto params = ChildParams<AzureConnectorInterface::DeleteClonedVMParams>();
  params.progress_reporter = progress_reporter_;
  params.resource_group_name = resource_group_;
  params.vm_name = vm_name_;
  auto op = std::make_shared<DeleteVMComputeOp>(std::move(params));
  // Azure does not delete an interface still attached to a VM, so the second step waits for this
  // one to succeed. Capturing op keeps the child alive while its error is read.
  StartChild(op, [this, op] {
    SetError(op->error(), op->error() == ErrorProto::kNoError ? "" : op->error_detail());
    if (op->error() != ErrorProto::kNoError || !delete_private_ip_) {
      CleanupAndFinishOp();
      return;
    }
    DeletePrivateIP();
  });
}

void DeleteClonedVMOp::DeletePrivateIP() {
  DeletePrivateIPOp::Params params;
  params.context = context_;
  params.connector_context = azure_context_;
  params.progress_reporter = progress_reporter_;
  params.resource_group_name = resource_group_;
  params.network_interface_name = nic_name_;
  auto op = std::make_shared<DeletePrivateIPOp>(std::move(params));
  StartChild(op, [this, op] {
    // A failure here is the result of the whole operation, although the VM has already been
    // deleted.
    SetError(op->error(), op->error() == ErrorProto::kNoError ? "" : op->error_detail());
    CleanupAndFinishOp();
  });
}

}  // namespace velantra::kavix::cloud::azure
