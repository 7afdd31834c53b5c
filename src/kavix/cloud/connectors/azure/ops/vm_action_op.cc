#include "kavix/cloud/connectors/azure/ops/vm_action_op.h"

#include <glog/logging.h>

#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

VMActionOp::VMActionOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
                       std::shared_ptr<ConnectorContext> connector_context,
                       std::function<void(std::string)> progress_reporter,
                       std::string resource_group, std::string vm_name, const Action& action)
    : NetworkOpBase(std::move(op_context), std::move(connector_context),
                    std::move(progress_reporter), std::move(resource_group)),
      vm_name_(std::move(vm_name)),
      action_(action) {}

VMActionOp::~VMActionOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void VMActionOp::StartImpl() {
  progress_reporter_(StringPrintf(action_.progress_format, vm_name_.c_str()));
  // An empty name would address the group's whole VM collection.
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()") ||
      SanityCheckFailed(!vm_name_.empty(), "!vm_name.empty()")) {
    FinishOnRunner();
    return;
  }
  SendRetried(
      [this] {
        OutgoingRequest outgoing;
        outgoing.method = action_.method;
        outgoing.url = StringPrintf(action_.url_format, Endpoint().c_str(),
                                    Subscription().c_str(), resource_group_.c_str(),
                                    vm_name_.c_str());
        VLOG(2) << action_.url_log_prefix << outgoing.url;
        return outgoing;
      },
      [this](const RpcPtr& rpc) {
        MaybeRefreshOperationId(30, false);
        if (IsCheckAndSetPermissionError(rpc, false)) {
          FinishOnRunner();
          return;
        }
        FinishOrFollow(rpc, kStatusPollSecs);
      });
}

}  // namespace velantra::kavix::cloud::azure
