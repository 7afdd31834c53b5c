/*
 * Lists the cluster's node VMs, settles which of them to delete and runs one DeleteVMInstanceOp
 * for each. The listing limits what can be touched: names in the description only narrow it and
 * cannot add a VM to it. Once deletions start, a failed one does not hold back the others; its
 * error goes to FanOut and becomes the operation's outcome when all have ended.
 */
#include "kavix/cloud/connectors/gcp/ops/batch_delete_vm_instances_op.h"

#include <algorithm>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/delete_vm_instance_op.h"
#include "kavix/cloud/connectors/gcp/ops/disable_vm_protection_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"

// Read after the listing, when the deletions are about to start.
DEFINE_int32(kavix_cloud_gcp_max_vm_deletion_reqs_in_parallel, 3,
             "Maximum number of delete vm requests to be issued in parallel while creating the "
             "cluster.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

BatchDeleteVMInstancesOp::BatchDeleteVMInstancesOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// Child callbacks capture this, so none may still run once the members are destroyed.
BatchDeleteVMInstancesOp::~BatchDeleteVMInstancesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void BatchDeleteVMInstancesOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Batch deletion of virtual machines.";
  // The name is what ties VMs to the cluster: the prefix for the listing is built from it, so
  // nothing can be chosen without it.
  if (params_.cluster_info == nullptr || params_.cluster_info->name().empty()) {
    SetError(ErrorProto::kInvalidRequest, "Deleting the VMs of a cluster needs its name");
    TraceError(error_detail_);
    FinishOnRunner();
    return;
  }
  instance_name_prefix_ = GetInstanceNamePrefix(params_.cluster_info->name());
  GetVMList();
}

void BatchDeleteVMInstancesOp::GetVMList() {
  if (mem_tracer_) mem_tracer_->Print(0, "GetVMList");
  auto p = ChildParams<ListVirtualMachinesOp::Params>(params_.progress_reporter);
  p.zone = DisableVMProtectionOp::ClusterZone(params_.cluster_info);
  p.instance_name_prefix = instance_name_prefix_;
  // The prefix alone is too wide: "c1-vm-" also begins "c1-vm-x-vm-0", a node of the cluster
  // "c1-vm-x".
  p.cluster_nodes_only = true;
  auto child = std::make_shared<ListVirtualMachinesOp>(std::move(p));
  gcp::StartChild(this, child, [this, child] {
    // Without a listing there is no telling which VMs belong to the cluster, so nothing is
    // deleted.
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      TraceError("Failed to delete VM instances.");
      FinishOnRunner();
      return;
    }
    vm_list_ = child->vm_info_vec();
    for (const auto& vm : *vm_list_) listed_vm_names_.push_back(vm->name());
    // An empty list of names means all the nodes, not none.
    if (params_.cluster_info->vm_vec().empty()) {
      vms_to_delete_ = listed_vm_names_;
    } else {
      for (const auto& name : params_.cluster_info->vm_vec()) {
        // For cluster c1, the names c1-vm-0, old-vm and c1-vm-x-vm-0 leave only c1-vm-0. The
        // others are logged and passed over without an error.
        if (IsVMPartOfCluster(name)) {
          vms_to_delete_.push_back(name);
        } else {
          LOG(WARNING) << "Not deleting " << name << " as it was not created as part of the"
                       << " cluster " << instance_name_prefix_;
        }
      }
    }
    BatchDeleteVMs();
  });
}

bool BatchDeleteVMInstancesOp::IsVMPartOfCluster(const std::string& name) const {
  return std::find(listed_vm_names_.begin(), listed_vm_names_.end(), name) !=
         listed_vm_names_.end();
}

void BatchDeleteVMInstancesOp::BatchDeleteVMs() {
  if (mem_tracer_) mem_tracer_->Print(0, "BatchDeleteVMs");
  // Also reached when none of the given names is in the listing. It counts as success, so deleting
  // a cluster that is already gone can be repeated.
  if (vms_to_delete_.empty()) {
    LOG(INFO) << "No VMs to delete.";
    if (mem_tracer_) mem_tracer_->Print(0, "No VMs to delete.");
    FinishOnRunner();
    return;
  }
  FanOut(
      this, vms_to_delete_.size(), FLAGS_kavix_cloud_gcp_max_vm_deletion_reqs_in_parallel,
      [this](size_t i, std::function<void(int32_t, std::string)> done) {
        if (mem_tracer_) mem_tracer_->Print(0, "DeleteVMInstance");
        auto p = ChildParams<DeleteVMInstanceOp::Params>(params_.progress_reporter);
        // Jobs look names up by index, so vms_to_delete_ must stay unchanged from here on.
        p.vm_name = vms_to_delete_[i];
        p.cluster_info = params_.cluster_info;
        auto child = std::make_shared<DeleteVMInstanceOp>(std::move(p));
        gcp::StartChild(this, child, [this, child, done = std::move(done)] {
          MaybeRefreshOperationId(30, false);
          if (child->error() != ErrorProto::kNoError) {
            TraceError("Failed to Delete VM. " + child->error_detail());
          }
          // Reported on failure too, since the fan-out needs an answer from each job before it can
          // end.
          done(child->error(), child->error_detail());
        });
      },
      [this](int32_t type, std::string detail) {
        if (type != ErrorProto::kNoError) {
          SetError(type, std::move(detail));
          // The log reads error_detail_ because detail has just been moved from.
          LOG(ERROR) << "One or more VMs could not be deleted. Error: " << type
                     << " Error detail: " << error_detail_;
        }
        FinishOnRunner();
      });
}

}  // namespace velantra::kavix::cloud::gcp
