/*
 * Checks the cluster's description and hands FanOut one job per VM; each job starts a
 * CreateVMInstanceOp child, whose end calls that job's done. Numbers are drawn as children start
 * while addresses go by job index, so the two match as long as jobs start in index order. A failed
 * child raises failed_, which turns later jobs into empty ones that still report completion. The
 * closing callback then sets the error, if there is one, and finishes the operation.
 */
#include "kavix/cloud/connectors/gcp/ops/batch_create_vm_instances_op.h"

#include <algorithm>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/base/cloud_cluster.pb.h"
#include "kavix/cloud/connectors/gcp/ops/create_vm_instance_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "open_util/base/string_util.h"

// Values below 1 count as 1. The flag is read when a batch starts, so a change affects later
// batches only.
DEFINE_int32(kavix_cloud_gcp_max_vm_creation_reqs_in_parallel, 3,
             "Maximum number of create vm requests to be issued in parallel while creating the "
             "cluster.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

// The base takes its copies before params is moved from; next_instance_num_ then reads the member
// params_, not the emptied argument.
BatchCreateVMInstancesOp::BatchCreateVMInstancesOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)),
      next_instance_num_(params_.start_instance_num) {
  if (params_.cloud_cluster_info != nullptr) {
    node_ip_vec_ = Split(params_.cloud_cluster_info->vm_ip_addresses(), ",", true, true);
  }
}

// Callbacks capture this, so they are muted and waited for before the members go away.
BatchCreateVMInstancesOp::~BatchCreateVMInstancesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void BatchCreateVMInstancesOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Batch creation of virtual machines.";
  std::string refusal;
  if (params_.cloud_cluster_info == nullptr) {
    refusal = "Creating cluster VMs needs the cluster's description";
  } else {
    num_vms_ = params_.cloud_cluster_info->num_vms();
    if (num_vms_ <= 0) {
      refusal = StringPrintf("The cluster asks for %ld VMs; at least 1 is needed", num_vms_);
    } else if (!node_ip_vec_.empty() && node_ip_vec_.size() != static_cast<size_t>(num_vms_)) {
      refusal = StringPrintf("The cluster lists %zu node addresses for %ld VMs",
                             node_ip_vec_.size(), num_vms_);
    } else if (params_.start_instance_num < 0) {
      refusal = "VM numbers start at 0 or above";
    }
  }
  if (!refusal.empty()) {
    SetError(ErrorProto::kInvalidRequest, refusal);
    TraceError(refusal);
    FinishOnRunner();
    return;
  }
  FanOut(
      this, static_cast<size_t>(num_vms_),
      std::max(1, FLAGS_kavix_cloud_gcp_max_vm_creation_reqs_in_parallel),
      [this](size_t i, std::function<void(int32_t, std::string)> done) {
        // After a failure nothing new starts; the first error is kept.
        if (failed_) {
          // A skipped job must still report, or the fan-out would not complete. It reports no
          // error, leaving the real one in place.
          done(ErrorProto::kNoError, "");
          return;
        }
        // StartImpl admits either no addresses or one per VM, so an empty string here means that
        // the description lists none.
        CreateVMInstance(i < node_ip_vec_.size() ? node_ip_vec_[i] : "", std::move(done));
      },
      [this](int32_t type, std::string detail) {
        if (type != ErrorProto::kNoError) {
          LOG(ERROR) << "One or more VMs could not be created. Error: " << type
                     << " Error detail: " << detail;
          SetError(type, std::move(detail));
        }
        FinishOnRunner();
      });
}

void BatchCreateVMInstancesOp::CreateVMInstance(const std::string& node_ip,
                                                std::function<void(int32_t, std::string)> done) {
  // With a first number of 4 and two VMs, the children get 4 and 5.
  const int64_t num = next_instance_num_++;
  auto p = ChildParams<CreateVMInstanceOp::Params>(progress_reporter_);
  p.instance_name = GetInstanceName(params_.cloud_cluster_info->name(), static_cast<int32_t>(num));
  p.cloud_cluster_info = params_.cloud_cluster_info;
  p.node_ip = node_ip;
  p.instance_num = static_cast<int32_t>(num);
  auto child = std::make_shared<CreateVMInstanceOp>(std::move(p));
  ++started_;
  peak_in_flight_ = std::max(peak_in_flight_, ++in_flight_);
  gcp::StartChild(this, child, [this, child, done = std::move(done)] {
    --in_flight_;
    MaybeRefreshOperationId(30, false);
    int32_t type = child->error();
    // A VM that is already there counts as created, which lets a repeated run succeed.
    if (type == ErrorProto::kAlreadyExists) type = ErrorProto::kNoError;
    if (type != ErrorProto::kNoError) {
      LOG(ERROR) << "Failed to create VM.";
      // Must be set before done is called, since done may lead straight to the next job, which
      // tests it.
      failed_ = true;
    }
    done(type, type == ErrorProto::kNoError ? "" : child->error_detail());
  });
}

}  // namespace velantra::kavix::cloud::gcp
