/*
 * Sends requests that are each resent on their own count, and keeps one failure for the whole
 * operation. SendResending either schedules itself again or passes the answer to the handler, so a
 * handler sees one final answer per request. RecordFailure and the resend check share the base's
 * error: once it is set, later failures are dropped and requests sent with `stop_after_failure`
 * are not resent.
 */
#include "kavix/cloud/connectors/azure/ops/cluster_lifecycle_op_base.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"

namespace velantra::kavix::cloud::azure {

ClusterLifecycleOpBase::ClusterLifecycleOpBase(AzureConnectorBaseOp::BaseParams params)
    : NetworkOpBase(std::move(params.op_context), std::move(params.connector_context),
                    std::move(params.progress_reporter), std::move(params.resource_group)) {}

std::vector<std::string> ClusterLifecycleOpBase::SplitGroups(const std::string& groups) {
  return Split(groups, ",");
}

// On true the operation has already been finished, so the caller must return without sending.
bool ClusterLifecycleOpBase::RefuseEmptyGroupName(const std::vector<std::string>& names,
                                                  const std::string& groups) {
  for (const auto& name : names) {
    if (!name.empty()) continue;
    SetError(base::ErrorProto::kInvalidInput,
             "Empty resource group name in the resource group list: \"" + groups + "\"");
    LOG(ERROR) << error_detail_;
    FinishOnRunner();
    return true;
  }
  return false;
}

void ClusterLifecycleOpBase::SendResending(OutgoingRequest outgoing, ReplyHandler reply,
                                           bool stop_after_failure, int attempt) {
  // The lambda moves `outgoing` away for a later resend, so the send needs its own copy.
  OutgoingRequest copy = outgoing;
  SendDirect(copy, [this, outgoing = std::move(outgoing), reply = std::move(reply),
                    stop_after_failure, attempt](const RpcPtr& rpc) mutable {
    const int32_t type = base::Error::FromCurlHttpRpc(rpc);
    // `attempt` counts from 0: with a limit of 3, attempts 0 to 2 may be resent and attempt 3 goes
    // to the handler, failed or not.
    if (IsRetryableCurlError(type) && attempt < FLAGS_kavix_azure_ops_max_retries &&
        !(stop_after_failure && failed())) {
      const int64_t delay_msecs = GetRetryDelayMsecs(attempt + 1);
      LOG(WARNING) << "Request " << outgoing.url.substr(0, outgoing.url.find('?'))
                   << " answered " << rpc->response()->http_status() << "; sending again in "
                   << delay_msecs << " ms (retry " << attempt + 1 << ")";
      After(delay_msecs, [this, outgoing = std::move(outgoing), reply = std::move(reply),
                          stop_after_failure, attempt]() mutable {
        SendResending(std::move(outgoing), std::move(reply), stop_after_failure, attempt + 1);
      });
      return;
    }
    reply(rpc);
  });
}

void ClusterLifecycleOpBase::RecordFailure(int32_t type, std::string detail) {
  if (type == base::ErrorProto::kNoError || failed()) return;
  SetError(type, std::move(detail));
}

}  // namespace velantra::kavix::cloud::azure
