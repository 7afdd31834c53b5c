/*
 * Sends a DELETE for one global image and finishes on the service's answer, without polling for
 * the image to vanish. StartImpl rejects an empty name, DeleteImage builds and sends the request,
 * and Replied either finishes or schedules DeleteImage again under the base class's common retry
 * rule.
 */
#include "kavix/cloud/connectors/gcp/ops/delete_image_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/rpc_failure_text.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using googleapis::client::EscapeForUrl;
using util::net::CurlHttpRpc;

DeleteImageOp::DeleteImageOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteImageOp::~DeleteImageOp() {
  // The reply and retry callbacks capture this, so none may run once params_ is being destroyed.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteImageOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Deleting image: " << params_.image_name;
  if (params_.image_name.empty()) {
    // DELETE of the bare collection path names no image.
    SetError(ErrorProto::kInvalidRequest, "Deleting an image needs the image's name.");
    FinishOnRunner();
    return;
  }
  AutoRefresh("image deletion");
  DeleteImage();
}

void DeleteImageOp::DeleteImage() {
  auto rpc = CreateRpc();
  // With no rpc there will be no reply to finish the op later.
  if (!rpc) {
    FinishOnRunner();
    return;
  }
  rpc->set_type(util::net::kDelete);
  SetCommonHeaders(rpc);
  // The name is escaped to stay one path segment: "img 5/x" becomes "img%205%2Fx", whereas a bare
  // slash would address a different path.
  rpc->request()->set_url(GetURLPrefix("") + "/global/images/" + EscapeForUrl(params_.image_name));
  SendOnRunner(rpc, [this](const auto& r) { Replied(r); },
               FLAGS_kavix_cloud_gcp_cluster_manager_http_connection_timeout_msecs);
}

void DeleteImageOp::Replied(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  // 404: the image is gone, also when an earlier attempt deleted it.
  if (type == ErrorProto::kNoError || type == ErrorProto::kNonExistent) {
    FinishOnRunner();
    return;
  }
  // Recorded before the retry decision, so a refused retry leaves the op with its type and text
  // already set.
  SetError(type, StringPrintf("Deleting image %s failed with error %s",
                              params_.image_name.c_str(), base::Error::ToString(type).c_str()));
  if (ShouldRetryOp(rpc, false)) {
    LOG(INFO) << "Retry attempt " << num_retries_;
    ScheduleRetry([this] { DeleteImage(); });
    return;
  }
  TraceError(RpcFailureText("Deleting image: " + params_.image_name, rpc, type));
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
