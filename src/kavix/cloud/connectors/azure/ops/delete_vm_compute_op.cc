#include "kavix/cloud/connectors/azure/ops/delete_vm_compute_op.h"

namespace velantra::kavix::cloud::azure {

namespace {
constexpr VMActionOp::Action kDelete = {
    "Deleting the VM compute for: %s", util::net::kDelete,
    "%ssubscriptions/%s/resourcegroups/%s/providers/microsoft.compute/virtualmachines/"
    "%s?api-version=2016-03-30",
    "Deleting VM using url: "};
}  // namespace

DeleteVMComputeOp::DeleteVMComputeOp(AzureConnectorInterface::DeleteClonedVMParams params)
    : VMActionOp(std::move(params.op_context), std::move(params.connector_context),
                 std::move(params.progress_reporter), std::move(params.resource_group_name),
                 std::move(params.vm_name), kDelete) {}

}  // namespace velantra::kavix::cloud::azure
