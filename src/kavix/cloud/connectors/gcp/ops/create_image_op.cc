/*
 * Asks the service to make an image from a raw disk file, then polls until the image is usable.
 * StartImpl() checks the names, fixes the deadline and sends the POST; Created() judges the answer
 * and queues the first check. From there CheckImageStatus() and Checked() take turns: a child op
 * lists the image by name, and Checked() either ends the op or schedules the next check. The
 * deadline is set once, before the POST, so the time the POST takes counts too.
 */
#include "kavix/cloud/connectors/gcp/ops/create_image_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <json/json.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/list_images_op.h"
#include "kavix/cloud/connectors/gcp/ops/rpc_failure_text.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "util/base/json_util.h"

DEFINE_int32(kavix_cloud_gcp_image_ready_deadline_secs, 3600,
             "Longest time a new GCP image is waited for until it is READY; then the creation "
             "fails with a time-out.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;
using util::net::CurlHttpRpc;

namespace {
constexpr char kReady[] = "READY";
constexpr char kFailed[] = "FAILED";
}  // namespace

// The base is built before params_, so it reads its three fields before the move empties params.
CreateImageOp::CreateImageOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

// Callbacks hold a bare `this`. They are muted and waited for here, while params_ still exists;
// the base destructor would run after it is gone.
CreateImageOp::~CreateImageOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// The source is host, bucket and object joined by slashes. The object name goes in as it is, so
// slashes inside it stay part of the path.
std::string CreateImageOp::RequestBody(const Params& params) {
  Json::Value body;
  body["name"] = params.image_name;
  body["rawDisk"]["source"] = "https://" + FLAGS_kavix_cloud_gcp_storage_host + "/" +
                              params.bucket_name + "/" + params.object_name;
  return JsonUtil::ToCompactString(body);
}

void CreateImageOp::StartImpl() {
  if (mem_tracer_) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Creating image";
  if (params_.image_name.empty() || params_.bucket_name.empty() || params_.object_name.empty()) {
    Fail(ErrorProto::kInvalidRequest,
         "Creating an image needs an image name, a bucket name and an object name.");
    return;
  }
  deadline_usecs_ = DeadlineUsecs(FLAGS_kavix_cloud_gcp_image_ready_deadline_secs);
  AutoRefresh("image creation");
  CreateImage();
}

void CreateImageOp::CreateImage() {
  if (!PostJson(GetURLPrefix("") + "/global/images", RequestBody(params_),
                [this](const auto& r) { Created(r); })) {
    // Passes on the error the op already holds. Fail() takes the text by value, so SetError()
    // doesn't move from the very member it sets.
    Fail(error_, error_detail_);
  }
}

void CreateImageOp::Created(const std::shared_ptr<CurlHttpRpc>& rpc) {
  const ErrorProto::Type type = base::Error::FromCurlHttpRpc(rpc);
  if (type == ErrorProto::kNoError || type == ErrorProto::kAlreadyExists) {
    // 409: an image of that name exists; it is waited for like a new one.
    std::function<void()> check = [this] { CheckImageStatus(); };
    // The check is only queued, so the op may be destroyed before the runner reaches it; the
    // wrapping lets the destructor mute it.
    muter_.Wrap(&check);
    runner_->Add(std::move(check));
    return;
  }
  // Not resent: a POST that reached the service and timed out on the way
  // back would be repeated blindly.
  SetError(type, StringPrintf("Creating image %s failed with error %s",
                              params_.image_name.c_str(), base::Error::ToString(type).c_str()));
  TraceError(RpcFailureText("Creating image: " + params_.image_name, rpc, type));
  FinishOnRunner();
}

void CreateImageOp::CheckImageStatus() {
  if (mem_tracer_) mem_tracer_->Print(0, "CheckImageStatus");
  ListImagesOp::Params p;
  p.op_context = context_;
  p.connector_context = params_.connector_context;
  p.progress_reporter = params_.progress_reporter;
  // By name: a prefix listing would also show "img-10" for "img-1".
  p.image_name = params_.image_name;
  auto child = std::make_shared<ListImagesOp>(std::move(p));
  // c is a plain pointer because a shared one, held by the child's own callback, could keep the
  // child alive for ever.
  StartChild(child, [this, c = child.get()] {
    std::string status;
    // An image that is not listed yet leaves the status empty, which Checked() treats as not ready
    // rather than as an error.
    if (c->result() && c->result()->items_size() > 0) status = c->result()->items(0).status();
    Checked(c->error(), c->error_detail(), status);
  });
}

// The order matters: an error of the child ends the op at once, and READY and FAILED are looked at
// before the deadline, so an image found READY by a late check still counts as a success. Other
// statuses, the empty one included, lead to another check.
void CreateImageOp::Checked(int32_t type, const std::string& detail, const std::string& status) {
  if (type != ErrorProto::kNoError) {
    Fail(type, detail);
    return;
  }
  if (status == kReady) {
    FinishOnRunner();
    return;
  }
  if (status == kFailed) {
    Fail(ErrorProto::kCloudInternalError,
         StringPrintf("Creating image %s failed: the service reports the image as FAILED.",
                      params_.image_name.c_str()));
    return;
  }
  // With a deadline of 60 s and a check every 5 s, checks at 0 to 55 s go on and the one at 60 s,
  // the thirteenth, ends the wait.
  if (NowUsecs() >= deadline_usecs_) {
    Fail(ErrorProto::kTimeout,
         StringPrintf("Creating image %s failed: not READY within %d secs (status \"%s\").",
                      params_.image_name.c_str(), FLAGS_kavix_cloud_gcp_image_ready_deadline_secs,
                      status.c_str()));
    return;
  }
  RunAfter([this] {
    // Worked out after the pause, in whole seconds rounded down, so with a 5 s interval the first
    // report says about 5 and not 0.
    const int64_t elapsed_secs = (NowUsecs() - start_usecs_) / 1000000;
    params_.progress_reporter(StringPrintf(
        "Waiting for the image to be created. Elapsed time: %ld secs", elapsed_secs));
    CheckImageStatus();
  }, FLAGS_kavix_cloud_gcp_resource_status_check_interval_msecs);
}

void CreateImageOp::Fail(int32_t type, std::string detail) {
  SetError(type, std::move(detail));
  // Traces the member, since detail has been moved from. The test for kNoError is there because
  // CreateImage() passes in whatever error_ holds.
  if (type != ErrorProto::kNoError) TraceError(error_detail_);
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
