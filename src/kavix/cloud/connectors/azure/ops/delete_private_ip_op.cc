#include "kavix/cloud/connectors/azure/ops/delete_private_ip_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {
constexpr int kMaxAttempts = 5;
constexpr int64_t kRetryDelayMsecs = 15000;
constexpr int32_t kStatusPollSecs = 60;
}  // namespace

DeletePrivateIPOp::DeletePrivateIPOp(Params params)
    : NetworkOpBase(std::move(params.context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group_name)),
      network_interface_name_(std::move(params.network_interface_name)) {}

DeletePrivateIPOp::~DeletePrivateIPOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeletePrivateIPOp::StartImpl() {
  // An empty segment would name the group's NIC collection, not a NIC.
  if (SanityCheckFailed(!resource_group_.empty(), "!resource_group_name.empty()") ||
      SanityCheckFailed(!network_interface_name_.empty(), "!network_interface_name.empty()")) {
    FinishOnRunner();
    return;
  }
  ++attempts_;
  SendRetried(
      [this] {
        progress_reporter_(
            StringPrintf("Deleting private IP: %s", network_interface_name_.c_str()));
        OutgoingRequest outgoing;
        outgoing.method = util::net::kDelete;
        outgoing.url = StringPrintf(
            "%ssubscriptions/%s/resourcegroups/%s/providers/Microsoft.Network/"
            "networkInterfaces/%s?api-version=2016-03-30",
            Endpoint().c_str(), Subscription().c_str(), resource_group_.c_str(),
            network_interface_name_.c_str());
        VLOG(2) << "Deleting private IP using url: " << outgoing.url;
        return outgoing;
      },
      [this](const RpcPtr& rpc) { Reply(rpc); });
}

void DeletePrivateIPOp::Reply(const RpcPtr& rpc) {
  if (IsCheckAndSetPermissionError(rpc, false)) {
    if (error_ == ErrorProto::kNonExistent) {
      // Nothing holds the address any more: the release is done.
      LOG(INFO) << "Network interface " << network_interface_name_
                << " is already gone; its private IP is free.";
      SetError(ErrorProto::kNoError, "");
      FinishOnRunner();
      return;
    }
    if (attempts_ < kMaxAttempts) {
      VLOG(2) << "Will try deleting the private IP after 15 seconds";
      After(kRetryDelayMsecs, [this] { StartImpl(); });
      return;
    }
    error_detail_ = "Failed to delete private ip after multiple tries";
    FinishOnRunner();
    return;
  }
  FinishOrFollow(rpc, kStatusPollSecs);
}

}  // namespace velantra::kavix::cloud::azure
