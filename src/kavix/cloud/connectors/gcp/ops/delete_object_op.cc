#include "kavix/cloud/connectors/gcp/ops/delete_object_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/request_failure.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "util/misc/url_escape.h"

namespace velantra::kavix::cloud::gcp {

using base::Error;
using base::ErrorProto;

DeleteObjectOp::DeleteObjectOp(Params params)
    : GcpMutationOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

DeleteObjectOp::~DeleteObjectOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::string DeleteObjectOp::ObjectUrl(const std::string& bucket, const std::string& object) {
  return "https://" + FLAGS_kavix_cloud_gcp_storage_host + "/" +
         googleapis::client::EscapeForUrl(bucket) + "/" + EscapePathKeepingSlashes(object);
}

void DeleteObjectOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Deleting object: " << params_.object_name << " from bucket: " << params_.bucket_name;
  if (params_.bucket_name.empty() || params_.object_name.empty()) {
    // Either empty would address the bucket, not an object.
    SetError(ErrorProto::kInvalidRequest, "Deleting an object needs a bucket and an object name.");
    FinishOnRunner();
    return;
  }
  AutoRefresh("object deletion");
  DeleteObject();
}

void DeleteObjectOp::DeleteObject() {
  SendRequest(util::net::kDelete, ObjectUrl(params_.bucket_name, params_.object_name), "",
              [this](const Rpc& rpc) { Deleted(rpc); });
}

void DeleteObjectOp::Deleted(const Rpc& rpc) {
  const ErrorProto::Type type = Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError || type == ErrorProto::kNonExistent) {
    FinishOnRunner();
    return;
  }
  RetryOrFail(rpc, type,
              StringPrintf("Deleting object %s failed with error %s", params_.object_name.c_str(),
                           Error::ToString(type).c_str()),
              "Deleting object: " + params_.object_name, "Retry attempt",
              [this] { DeleteObject(); });
}

}  // namespace velantra::kavix::cloud::gcp
