#include "kavix/cloud/connectors/gcp/ops/add_nodes_op.h"

#include <charconv>
#include <limits>

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/batch_create_vm_instances_op.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"
#include "kavix/cloud/connectors/gcp/ops/list_virtual_machines_op.h"
#include "kavix/cloud/connectors/gcp/ops/wait_for_vms_state_op.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

AddNodesOp::AddNodesOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

AddNodesOp::~AddNodesOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

const std::string& AddNodesOp::zone() const {
  return params_.cloud_cluster_info->provider_cluster_info().gcp_cluster_info().availability_zone();
}

int64_t AddNodesOp::HighestNodeNumber(const std::string& prefix,
                                      const std::vector<std::string>& names) {
  int64_t highest = 0;
  for (const auto& name : names) {
    if (!ListVirtualMachinesOp::IsClusterNodeName(prefix, name)) continue;
    const char* begin = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    int32_t n = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, n);
    if (ec != std::errc() || ptr != end) return -1;
    highest = std::max<int64_t>(highest, n);
  }
  return highest;
}

void AddNodesOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Adding node";
  const CloudClusterInfo* info = params_.cloud_cluster_info;
  const char* refused = info == nullptr            ? "Adding nodes needs the cluster's description"
                        : info->name().empty()     ? "The cluster description has no name"
                        : zone().empty()           ? "The cluster description names no zone"
                        : info->num_vms() <= 0     ? "The number of nodes to add must be at least 1"
                                                   : nullptr;
  if (refused != nullptr) {
    SetError(ErrorProto::kInvalidRequest, refused);
    FinishOnRunner();
    return;
  }
  AutoRefresh("Getting current instances");
  GetCurrentInstances();
}

void AddNodesOp::GetCurrentInstances() {
  VLOG(0) << "Getting current instances to get the highest instance number";
  auto_refresh_label_ = "Getting current instances";
  auto p = ChildParams<ListVirtualMachinesOp::Params>(progress_reporter_);
  p.zone = zone();
  p.instance_name_prefix = GetInstanceNamePrefix(params_.cloud_cluster_info->name());
  // Only this cluster's nodes: "c1-vm-x-vm-3" or "c1-vm-extra" are not.
  p.cluster_nodes_only = true;
  auto child = std::make_shared<ListVirtualMachinesOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      FinishOnRunner();
      return;
    }
    const auto& vms = child->vm_info_vec();
    const std::string& cluster = params_.cloud_cluster_info->name();
    if (!vms || vms->empty()) {
      SetError(ErrorProto::kNonExistent,
               StringPrintf("Cluser %s does not exist. Could not add node.", cluster.c_str()));
      FinishOnRunner();
      return;
    }
    std::vector<std::string> names;
    for (const auto& vm : *vms) names.push_back(vm->name());
    const int64_t highest = HighestNodeNumber(GetInstanceNamePrefix(cluster), names);
    if (highest < 0 ||
        highest + params_.cloud_cluster_info->num_vms() > std::numeric_limits<int32_t>::max()) {
      SetError(ErrorProto::kInvalidState,
               "The node numbers of cluster " + cluster + " leave no room for new nodes");
      FinishOnRunner();
      return;
    }
    CreateInstances(static_cast<int32_t>(highest));
  });
}

void AddNodesOp::CreateInstances(int32_t highest_instance_num) {
  VLOG(0) << "Creating instance";
  auto_refresh_label_ = "instance creation";
  auto p = ChildParams<BatchCreateVMInstancesOp::Params>(progress_reporter_);
  p.cloud_cluster_info = params_.cloud_cluster_info;
  p.start_instance_num = highest_instance_num + 1;
  auto child = std::make_shared<BatchCreateVMInstancesOp>(std::move(p));
  StartChild(child, [this, child] {
    if (child->error() != ErrorProto::kNoError) {
      SetError(child->error(), child->error_detail());
      FinishOnRunner();
      return;
    }
    VLOG(1) << "VMs created.";
    AddDelayed(this, [this] { WaitForDesiredVMState(); }, 0);
  });
}

void AddNodesOp::WaitForDesiredVMState() {
  VLOG(0) << "Waiting for VMs to enter 'RUNNING' state...";
  auto_refresh_label_ = "waiting for vm state";
  auto p = ChildParams<WaitForVMsStateOp::Params>(progress_reporter_);
  p.zone = zone();
  p.instance_name_prefix = GetInstanceNamePrefix(params_.cloud_cluster_info->name());
  p.desired_state = "RUNNING";
  p.cluster_nodes_only = true;
  auto child = std::make_shared<WaitForVMsStateOp>(std::move(p));
  StartChild(child, [this, child] {
    SetError(child->error(), child->error_detail());
    AddDelayed(this, [this] { FinishOnRunner(); }, 0);
  });
}

}  // namespace velantra::kavix::cloud::gcp
