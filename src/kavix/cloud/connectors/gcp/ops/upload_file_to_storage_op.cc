#include "kavix/cloud/connectors/gcp/ops/upload_file_to_storage_op.h"

#include <csignal>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "open_util/base/string_util.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/subprocess_op.h"

// Operator configuration: run by the shell, it may name the tool by path
// and carry the tool's options.
DEFINE_string(kavix_cloud_gcp_gsutil_copy_cmd, "gsutil cp", "Command to upload a file to GCP");
DEFINE_int32(kavix_cloud_gcp_gsutil_timeout_secs, 4 * 3600,
             "Longest run of the storage upload command; then it is killed with its process "
             "group and the upload fails.");

namespace velantra::kavix::cloud::gcp {

using base::ErrorProto;

UploadFileToStorageOp::UploadFileToStorageOp(Params params)
    : GcpConnectorBaseOp(params.op_context, params.connector_context, params.progress_reporter),
      params_(std::move(params)) {}

UploadFileToStorageOp::~UploadFileToStorageOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::vector<std::string> UploadFileToStorageOp::BuildArgv() const {
  const std::string url =
      StringPrintf("gs://%s/%s", params_.bucket.c_str(), params_.object_name.c_str());
  // "$1" and "$2" reach the tool as one word each, whatever they hold.
  return {"/bin/bash", "-c", FLAGS_kavix_cloud_gcp_gsutil_copy_cmd + " \"$1\" \"$2\"", "gsutil",
          params_.local_file_path, url};
}

void UploadFileToStorageOp::StartImpl() {
  if (mem_tracer_ && mem_tracer_->DesiredVerbosity() >= 0) mem_tracer_->Print(0, "StartImpl");
  VLOG(1) << "Started loading file";
  if (params_.bucket.empty() || params_.local_file_path.empty() || params_.object_name.empty()) {
    SetError(ErrorProto::kInvalidRequest,
             "Uploading to storage needs a bucket, a local file and an object name.");
    FinishOnRunner();
    return;
  }
  auto argv = BuildArgv();
  const std::string display = FLAGS_kavix_cloud_gcp_gsutil_copy_cmd + " " +
                              params_.local_file_path + " " + argv.back();
  auto ed = std::make_shared<thread::EventDriver>(1, "", 1);
  auto log_chunk = [](const char* prefix) {
    return [prefix](std::shared_ptr<const ZeroCopyBuffer> chunk) {
      if (chunk) LOG(INFO) << prefix << chunk->MakeAccessor()->FetchString(-1);
    };
  };
  auto child = std::make_shared<util::misc::SubprocessOp>(
      context_, ed, std::move(argv), log_chunk("File uploader stdout: "),
      log_chunk("File uploader stderr: "), /*use_shell=*/false, display,
      /*auto_refresh_op_id=*/false, nullptr,
      // Its own process group, so that a time-out ends what the tool
      // started too.
      /*new_process_group=*/true, nullptr, /*keep_on_parent_death=*/false);
  std::function<void()> done = [this, child]() mutable {
    ChildDone(child);
    // The child's event driver must not be destroyed on its own thread.
    child.reset();
  };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  std::function<void()> timeout = [this, weak = std::weak_ptr<util::misc::SubprocessOp>(child)] {
    TimeOut(weak);
  };
  muter_.Wrap(&timeout);
  timeout_id_ = runner_->Add(std::move(timeout),
               ScaledWaitMsecs(int64_t{FLAGS_kavix_cloud_gcp_gsutil_timeout_secs} * 1000));
  child->Start(std::move(done), true, nullptr);
}

void UploadFileToStorageOp::TimeOut(const std::weak_ptr<util::misc::SubprocessOp>& weak) {
  auto child = weak.lock();
  if (!child || child->finished()) return;
  if (child->Cancel(SIGKILL)) {
    LOG(ERROR) << "File uploader still running after " << FLAGS_kavix_cloud_gcp_gsutil_timeout_secs
               << " seconds: killed";
    timed_out_ = true;
  }
}

void UploadFileToStorageOp::ChildDone(const std::shared_ptr<util::misc::SubprocessOp>& child) {
  if (timeout_id_ >= 0) runner_->Cancel(timeout_id_);
  timeout_id_ = -1;
  const auto ret_code = child->GetReturnCode();
  CHECK(ret_code);
  if (timed_out_) {
    SetError(ErrorProto::kTimeout, StringPrintf("File uploader did not finish within %d seconds",
                                                FLAGS_kavix_cloud_gcp_gsutil_timeout_secs));
  } else if (ret_code->exited() && ret_code->exitStatus() == 0) {
    SetError(ErrorProto::kNoError, "");
  } else if (ret_code->exited()) {
    // An exit status is no error type of ours (1 would read as "retry",
    // 127 as nothing): every failed run is one failure, its status in the
    // detail.
    SetError(ErrorProto::kCloudClusterCreateError,
             StringPrintf("Subprocess failed, exit code: %d", ret_code->exitStatus()));
  } else {
    SetError(ErrorProto::kCloudClusterCreateError, ret_code->str());
  }
  if (error_ != ErrorProto::kNoError) {
    progress_reporter_(StringPrintf("File uploader failed with error code: %d, details: %s", error_,
                                    error_detail_.c_str()));
  }
  FinishOnRunner();
}

}  // namespace velantra::kavix::cloud::gcp
