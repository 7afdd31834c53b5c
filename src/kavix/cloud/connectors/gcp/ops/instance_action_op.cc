#include "kavix/cloud/connectors/gcp/ops/instance_action_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/gcp_op_steps.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

InstanceActionOp::InstanceActionOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

InstanceActionOp::~InstanceActionOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string InstanceActionOp::InstanceUrl(const std::string& url_prefix, const std::string& zone,
                                          const std::string& name) {
  return url_prefix + "/zones/" + Segment(zone) + "/instances/" + Segment(name);
}

void InstanceActionOp::StartImpl() { Send(); }

void InstanceActionOp::Send() {
  VLOG(1) << params_.action << " VM: " << params_.instance_name;
  SendRequest(util::net::kPost,
              InstanceUrl(GetURLPrefix(Segment(params_.project_id)), params_.zone,
                          params_.instance_name) +
                  "/" + params_.action,
              "", [this](const Rpc& rpc) { Replied(rpc); });
}

void InstanceActionOp::Replied(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError) {
    FinishOnRunner();
    return;
  }
  std::string detail = params_.what + " failed with error " +
                       (params_.detail_has_body ? "type " : "") + Error::ToString(type);
  if (params_.detail_has_body) detail += ", details: " + FetchResponseStr(rpc);
  if (RetryOrFail(rpc, type, std::move(detail), params_.what, "Retry attempt:",
                  [this] { Send(); })) {
    params_.progress_reporter("Retry attempt: " + std::to_string(num_retries_));
  }
}

}  // namespace velantra::kavix::cloud::gcp
