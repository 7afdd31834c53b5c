/*
 * Uploads a local VHD file to a storage container by running an external command-line tool, with a
 * time limit on each run and a bounded number of reruns. StartImpl starts one run and arms a timer
 * for it. The run ends in AttemptDone, which finishes the op or schedules StartImpl again; TimeOut
 * only kills the run and marks it, leaving the outcome to AttemptDone. attempts_ numbers the runs
 * so that a late timer cannot hit a newer one, and timed_out_attempt_ carries the mark between the
 * two callbacks.
 */
#include "kavix/cloud/connectors/azure/ops/upload_vhd_file_op.h"

#include <csignal>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "open_util/base/string_util.h"
#include "open_util/thread/event_driver.h"
#include "util/misc/subprocess_op.h"

DEFINE_string(kavix_cloud_azure_vhd_utils_cmd, "/opt/velantra/toolchain/bin/azure-vhd-utils",
              "Full path to the azure-vhd-utils");
DEFINE_int32(kavix_cloud_azure_num_concurrent_upload_vhd_segments, 2,
             "Number of VHD segments to upload concurrently.");
DEFINE_int32(kavix_cloud_azure_vhd_upload_timeout_secs, 4 * 3600,
             "Longest run of the VHD upload tool; then its process group is killed and the run "
             "counts as failed.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;

namespace {

// The tool's statuses for failures that another run may get past
// (transfer errors); usage errors, a program that cannot run (126, 127)
// and ends by a signal are final.
bool IsRetriedExitStatus(int status) { return status == 1 || status == 2 || status == 18; }

}  // namespace

// Without an Azure context the proxy host is empty and the port is -1, which BuildArgv takes as no
// proxy.
UploadVHDFileOp::UploadVHDFileOp(Params params)
    : AzureConnectorBaseOp(std::move(params.op_context), params.connector_context,
                           std::move(params.progress_reporter),
                           std::move(params.resource_group_name)),
      storage_account_name_(std::move(params.storage_account_name)),
      storage_access_key_(std::move(params.storage_access_key)),
      storage_container_name_(std::move(params.storage_container_name)),
      local_vhd_path_(std::move(params.local_vhd_path)),
      blob_name_(std::move(params.blob_name)),
      proxy_host_(azure_context_ ? azure_context_->proxy_host() : ""),
      proxy_port_(azure_context_ ? azure_context_->proxy_port() : -1) {}

// Muting comes first so that no further callback enters the op; the wait then covers one already
// running, which still uses the members.
UploadVHDFileOp::~UploadVHDFileOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

std::vector<std::string> UploadVHDFileOp::BuildArgv() const {
  std::vector<std::string> argv = {FLAGS_kavix_cloud_azure_vhd_utils_cmd,
                                   "upload",
                                   "--localvhdpath",
                                   local_vhd_path_,
                                   "--stgaccountname",
                                   storage_account_name_,
                                   "--stgaccountkey",
                                   storage_access_key_,
                                   "--containername",
                                   storage_container_name_,
                                   "--blobname",
                                   blob_name_,
                                   "--parallelism",
                                   StringPrintf("%d",
                                                FLAGS_kavix_cloud_azure_num_concurrent_upload_vhd_segments),
                                   "--baseurl",
                                   GetStorageServiceUrlSuffix(azure_context_)};
  if (!proxy_host_.empty() && proxy_port_ != -1) {
    argv.insert(argv.end(), {"--http_proxy_ip", proxy_host_, "--http_proxy_port",
                             StringPrintf("%ld", static_cast<long>(proxy_port_))});
  }
  return argv;
}

// Joins the words for display, with the word after --stgaccountkey replaced by kKeyMask. The match
// is on the preceding word, so BuildArgv must keep the flag and its value as two separate words; a
// joined flag=value form would show the key.
std::string UploadVHDFileOp::DisplayCommand(const std::vector<std::string>& argv) const {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) {
    const bool is_key = i > 0 && argv[i - 1] == "--stgaccountkey";
    out += (i == 0 ? "" : " ") + (is_key ? std::string(kKeyMask) : argv[i]);
  }
  return out;
}

void UploadVHDFileOp::StartImpl() {
  VLOG(1) << "Started loading VHD file";
  const int32_t attempt = ++attempts_;
  // The words go to the tool as its argv, not through a shell: no value
  // can change what runs.
  std::vector<std::string> argv = BuildArgv();
  // Must come before argv is moved into the subprocess below.
  std::string display = DisplayCommand(argv);
  auto ed = std::make_shared<thread::EventDriver>(1, "");
  auto sub = std::make_shared<util::misc::SubprocessOp>(
      context_, ed, std::move(argv),
      [](std::shared_ptr<const ZeroCopyBuffer> piece) {
        LOG(INFO) << "VHD file uploader stdout: " << piece->ToString();
      },
      [](std::shared_ptr<const ZeroCopyBuffer> piece) {
        LOG(INFO) << "VHD file uploader stderr: " << piece->ToString();
      },
      false, std::move(display), false, nullptr,
      // Its own process group, so that a time-out ends what it started too.
      true, nullptr, false);
  // Capturing sub keeps the subprocess object alive until AttemptDone has read its return code.
  // The muter's wrapper goes on first and so sits inside the runner's: muting is checked when the
  // callback runs, not when it is queued.
  std::function<void()> done = [this, sub, attempt] { AttemptDone(sub, attempt); };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  sub->Start(std::move(done), true, nullptr);
  // The weak pointer keeps a pending timer from holding a finished subprocess for the rest of the
  // limit. The limit is widened to 64 bits before the multiplication, since in 32 bits anything
  // above 2147483 seconds would overflow as milliseconds.
  std::function<void()> timeout = [this, weak = std::weak_ptr<util::misc::SubprocessOp>(sub),
                                   attempt] { TimeOut(weak, attempt); };
  muter_.Wrap(&timeout);
  runner_->Add(std::move(timeout),
               ScaledWaitMsecs(int64_t{FLAGS_kavix_cloud_azure_vhd_upload_timeout_secs} * 1000));
}

void UploadVHDFileOp::TimeOut(const std::weak_ptr<util::misc::SubprocessOp>& weak,
                              int32_t attempt) {
  auto sub = weak.lock();
  // Timers are not cancelled when a run ends. If run 1 fails after an hour and run 2 starts, the
  // timer of run 1 still fires at its four-hour default, finds attempt 1 against attempts_ 2 and
  // leaves run 2 alone.
  if (!sub || attempt != attempts_ || sub->finished()) return;
  if (sub->Cancel(SIGKILL)) {
    LOG(ERROR) << "VHD file uploader still running after "
               << FLAGS_kavix_cloud_azure_vhd_upload_timeout_secs << " seconds: killed";
    timed_out_attempt_ = attempt;
  }
}

void UploadVHDFileOp::AttemptDone(const std::shared_ptr<util::misc::SubprocessOp>& sub,
                                  int32_t attempt) {
  const auto ret_code = sub->GetReturnCode();
  CHECK(ret_code);
  bool retried = false;
  // Tested before the exit status because a run killed by TimeOut ends by a signal; it would
  // otherwise fall into the last branch and count as final instead of being retried.
  if (timed_out_attempt_ == attempt) {
    SetError(ErrorProto::kTimeout,
             StringPrintf("VHD file uploader did not finish within %d seconds",
                          FLAGS_kavix_cloud_azure_vhd_upload_timeout_secs));
    retried = true;
  } else if (ret_code->exited()) {
    const int status = ret_code->exitStatus();
    if (status == 0) {
      SetError(ErrorProto::kNoError, "");
      CleanupAndFinishOp();
      return;
    }
    // One type for every failed run: the tool's status is no error type of
    // ours; it goes into the detail.
    SetError(ErrorProto::kCloudClusterCreateError,
             StringPrintf("Subprocess failed, exit code: %d", status));
    retried = IsRetriedExitStatus(status);
  } else {
    SetError(ErrorProto::kCloudClusterCreateError, ret_code->str());
  }
  // retries_ grows only for failures worth another run, and the first run is not counted: with a
  // limit of 3 there are at most 4 runs, the fourth such failure raising retries_ to 4 and ending
  // the op.
  if (retried && ++retries_ <= FLAGS_kavix_azure_ops_max_retries) {
    // Logged before the next line clears error_detail_.
    LOG(INFO) << "Retry Attempt: " << retries_ << " after " << error_detail_;
    SetError(ErrorProto::kNoError, "");
    std::function<void()> again = [this] { StartImpl(); };
    muter_.Wrap(&again);
    runner_->Add(std::move(again), ScaledWaitMsecs(GetRetryDelayMsecs(retries_)));
    return;
  }
  progress_reporter_(StringPrintf("VHD file uploader failed with error code: %d, details: %s",
                                  error_, error_detail_.c_str()));
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
