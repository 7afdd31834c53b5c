/*
 * Supplies the action that deallocates a virtual machine and moves the caller's parameters into
 * VMActionOp, which it relies on for the request.
 */
#include "kavix/cloud/connectors/azure/ops/power_off_vm_op.h"

namespace velantra::kavix::cloud::azure {

namespace {
// No slash follows the first %s of the URL, so the value put there has to end in one.
constexpr VMActionOp::Action kDeallocate = {
    "Powering off the VM: %s", util::net::kPost,
    "%ssubscriptions/%s/resourcegroups/%s/providers/Microsoft.Compute/virtualMachines/"
    "%s/deallocate?api-version=2017-03-30",
    "Acting on VM using url: "};
}  // namespace

PowerOffVMOp::PowerOffVMOp(AzureConnectorInterface::PowerOffVMParams params)
    : VMActionOp(std::move(params.op_context), std::move(params.connector_context),
                 std::move(params.progress_reporter), std::move(params.resource_group_name),
                 std::move(params.vm_name), kDeallocate) {}

}  // namespace velantra::kavix::cloud::azure
