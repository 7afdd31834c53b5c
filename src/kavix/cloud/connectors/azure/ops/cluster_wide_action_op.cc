#include "kavix/cloud/connectors/azure/ops/cluster_wide_action_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/ops/list_virtual_machines_op.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

ClusterWideActionBaseOp::ClusterWideActionBaseOp(Params params)
    : ClusterLifecycleOpBase(WithoutGroup(std::move(params.base_params))),
      resource_groups_(std::move(params.resource_groups)) {}

ClusterWideActionBaseOp::~ClusterWideActionBaseOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// The subclasses mute first: a callback still running must not reach
// ActionUrl of a half-destroyed operation.
#define VELANTRA_CLUSTER_ACTION(Class, action)                                                 \
  Class::~Class() {                                                                            \
    muter_.MuteCallbacks();                                                                    \
    muter_.WaitForCompletion(__FILE__, __LINE__);                                              \
  }                                                                                            \
  const char* Class::ActionUrl() const {                                                       \
    return "%ssubscriptions/%s/resourcegroups/%s/providers/Microsoft.Compute/virtualMachines/" \
           "%s/" action "?api-version=2016-04-30-preview";                                     \
  }
VELANTRA_CLUSTER_ACTION(StartupCloudClusterOp, "start")
VELANTRA_CLUSTER_ACTION(ShutdownCloudClusterOp, "deallocate")
VELANTRA_CLUSTER_ACTION(RestartCloudClusterOp, "restart")
#undef VELANTRA_CLUSTER_ACTION

void ClusterWideActionBaseOp::StartImpl() {
  if (RefuseEmptyGroupName(SplitGroups(resource_groups_), resource_groups_)) return;
  std::vector<std::string> names;
  for (auto& name : SplitGroups(resource_groups_)) {
    // One listing per name: a repeated name would act on its VMs twice.
    if (vm_list_map_.count(name)) {
      LOG(WARNING) << "Resource group named twice, acting on it once: '" << name << "'";
      continue;
    }
    vm_list_map_[name] = nullptr;
    names.push_back(std::move(name));
  }
  auto num_outstanding_cbs = std::make_shared<int>(static_cast<int>(names.size()));
  for (const auto& name : names) {
    std::function<void()> group_done = [this, num_outstanding_cbs] {
      VLOG(2) << "Got the callback after cluster wide action.";
      CHECK_GT(*num_outstanding_cbs, 0);
      if (--*num_outstanding_cbs == 0) FinishOnRunner();
    };
    runner_->Wrap(&group_done, false, false, true);
    muter_.Wrap(&group_done);
    ClusterWideAction(name, std::move(group_done));
  }
}

void ClusterWideActionBaseOp::ClusterWideAction(const std::string& resource_group_name,
                                                std::function<void()> done_cb) {
  auto vms = std::make_shared<AzureConnectorInterface::ListEntityResults>();
  vm_list_map_[resource_group_name] = vms;
  AzureConnectorInterface::ListVirtualMachinesParams params;
  FillStepParams(&params);
  params.resource_group_name = resource_group_name;
  params.result = vms;
  StartStep<ListVirtualMachinesOp>(
      std::make_shared<ListVirtualMachinesOp>(std::move(params)),
      [this, vms, resource_group_name, done_cb = std::move(done_cb)](
          const ListVirtualMachinesOp& listing) {
        if (listing.error() == ErrorProto::kNonExistent) {
          RecordFailure(ErrorProto::kNonExistent,
                        "Resource group " + resource_group_name + " does not exist");
          done_cb();
          return;
        }
        if (listing.error() != ErrorProto::kNoError || vms->empty()) {
          RecordFailure(listing.error(), listing.error_detail());
          done_cb();
          return;
        }
        const int n = static_cast<int>(vms->size());
        auto num_vms = std::make_shared<int>(n);
        std::function<void()> vm_done = [num_vms, done_cb] {
          if (--*num_vms <= 0) {
            CHECK_EQ(*num_vms, 0);
            done_cb();
          }
          VLOG(1) << "Remaining VMs to hear back from: " << *num_vms;
        };
        muter_.Wrap(&vm_done);
        for (int i = 0; i < n; ++i) VMSpecificAction(resource_group_name, vm_done, i);
      });
}

void ClusterWideActionBaseOp::VMSpecificAction(const std::string& resource_group_name,
                                               std::function<void()> done_cb, int index) {
  const std::string vm_name = (*vm_list_map_.at(resource_group_name))[index].name;
  progress_reporter_(StringPrintf("Acting on VM: %s, for: %s", vm_name.c_str(),
                                  resource_group_name.c_str()));
  OutgoingRequest outgoing;
  outgoing.method = util::net::kPost;
  outgoing.url = StringPrintf(ActionUrl(), Endpoint().c_str(), Subscription().c_str(),
                              resource_group_name.c_str(), vm_name.c_str());
  VLOG(2) << "Acting on VM using url: " << outgoing.url;
  SendResending(
      std::move(outgoing),
      [this, resource_group_name, vm_name, done_cb = std::move(done_cb)](const RpcPtr& rpc) {
        ActionReply(resource_group_name, vm_name, done_cb, rpc);
      },
      true);
}

void ClusterWideActionBaseOp::ActionReply(const std::string& resource_group_name,
                                          const std::string& vm_name,
                                          const std::function<void()>& done_cb,
                                          const RpcPtr& rpc) {
  RefreshOperationId();
  CHECK(done_cb);
  // After a failure the outcome is settled: the answer is counted only.
  if (failed()) {
    done_cb();
    return;
  }
  if (IsCheckAndSetPermissionError(rpc, false)) {
    done_cb();
    return;
  }
  const int status = rpc->response()->http_status();
  // Done at once: nothing to follow.
  if (status == 200 || status == 204) {
    VLOG(1) << "Action on VM " << vm_name << " of " << resource_group_name << " done at once.";
    done_cb();
    return;
  }
  const bool following =
      FollowLocation(rpc, kStatusPollSecs, [this, done_cb](int32_t type, std::string detail) {
    CHECK(done_cb);
    RecordFailure(type, std::move(detail));
    done_cb();
  });
  if (!following) {
    RecordFailure(ErrorProto::kCloudInternalError,
                  "Unable to find location header in the response.");
    LOG(ERROR) << error_detail_;
    done_cb();
  }
}

}  // namespace velantra::kavix::cloud::azure
