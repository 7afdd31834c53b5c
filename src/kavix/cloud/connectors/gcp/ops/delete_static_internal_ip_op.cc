#include "kavix/cloud/connectors/gcp/ops/delete_static_internal_ip_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;
using googleapis::client::EscapeForUrl;

DeleteStaticInternalIpOp::DeleteStaticInternalIpOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteStaticInternalIpOp::~DeleteStaticInternalIpOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

void DeleteStaticInternalIpOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  if (params_.name.empty() || params_.region.empty()) {
    // An empty name would address the whole address collection.
    SetError(ErrorProto::kInvalidRequest, "Deleting static internal ip needs a name and a region.");
    FinishOnRunner();
    return;
  }
  AutoRefresh("Deleting static internal ip");
  DeleteStaticInternalIp();
}

void DeleteStaticInternalIpOp::DeleteStaticInternalIp() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) {
    mem_tracer_->Print(0, "DeleteStaticInternalIp");
  }
  VLOG(1) << "Deleting static internal IP resource: " << params_.name;
  SendRequest(util::net::kDelete,
              StringPrintf("%s/regions/%s/addresses/%s",
                           GetURLPrefix(EscapeForUrl(params_.project_id)).c_str(),
                           EscapeForUrl(params_.region).c_str(), EscapeForUrl(params_.name).c_str()),
              "", [this](const Rpc& rpc) { Deleted(rpc); });
}

void DeleteStaticInternalIpOp::Deleted(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError || type == ErrorProto::kNonExistent) {
    FinishOnRunner();
    return;
  }
  RetryOrFail(rpc, type,
              StringPrintf("Deleting static internal ip %s failed with error %s",
                           params_.name.c_str(), Error::ToString(type).c_str()),
              "Deleting static internal ip: " + params_.name, "Retrying",
              [this] { DeleteStaticInternalIp(); });
}

}  // namespace velantra::kavix::cloud::gcp
