/*
 * Starts a server-side blob copy with a signed PUT and, if the caller waits, follows it with HEAD
 * requests on the destination until an end state or the deadline. StartImpl secures the
 * destination key, CopyBlob sends one request, and Reply either finishes the operation or
 * schedules CopyBlob again. The first pending reply turns is_status_request_ on, so later rounds
 * ask about the copy instead of starting another.
 */
#include "kavix/cloud/connectors/azure/ops/copy_blob_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"

DEFINE_int32(kavix_cloud_azure_copy_blob_deadline_secs, 6 * 3600,
             "Longest time a blob copy is followed; then the copy is reported as not finished.");

namespace velantra::kavix::cloud::azure {

using base::ErrorProto;
using util::net::CurlHttpRpc;

// Settles the source once, as a single URL that every later round reuses. The destination names
// are mandatory even for a status request, because that request goes to the destination blob.
CopyBlobOp::CopyBlobOp(AzureConnectorInterface::CopyBlobParams params)
    : StorageOpBase(params.op_context, params.connector_context, params.progress_reporter,
                           params.resource_group_name),
      dest_storage_account_name_(std::move(params.dest_storage_account_name)),
      dest_storage_access_key_(std::move(params.dest_storage_access_key)),
      dest_storage_container_name_(std::move(params.dest_storage_container_name)),
      dest_blob_name_(std::move(params.dest_blob_name)),
      is_status_request_(params.is_status_request),
      wait_for_completion_(params.wait_for_completion) {
  CHECK(!dest_storage_account_name_.empty());
  CHECK(!dest_storage_container_name_.empty());
  CHECK(!dest_blob_name_.empty());
  // A complete URL wins over the separate source names, which are then neither checked nor used.
  // Its query is kept, since it may hold the SAS that grants read access.
  if (!params.src_blob_url.empty()) {
    src_blob_url_ = std::move(params.src_blob_url);
    return;
  }
  // A HEAD names no source, so src_blob_url_ may stay empty here.
  if (is_status_request_) return;
  CHECK(!params.src_storage_account_name.empty());
  CHECK(!params.src_storage_container_name.empty());
  CHECK(!params.src_blob_name.empty());
  src_blob_url_ = StringPrintf("%s%s.blob.%s/%s/%s", "https://",
                               params.src_storage_account_name.c_str(),
                               GetStorageServiceUrlSuffix(azure_context_).c_str(),
                               params.src_storage_container_name.c_str(),
                               params.src_blob_name.c_str());
}

// Muting comes first so that no further callback starts while the wait lets running ones end. Both
// must precede the destruction of the members, which the callbacks reach through a bare this.
CopyBlobOp::~CopyBlobOp() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
}

// The start time and the deadline check both read this clock, so a getter in the context governs
// the whole timeout.
int64_t CopyBlobOp::NowUsecs() const {
  return context_->now_usecs_getter ? context_->now_usecs_getter() : WallTime::NowUsecs();
}

void CopyBlobOp::StartImpl() {
  started_usecs_ = NowUsecs();
  Trace("Starting CopyBlobOp, is_status_request: " + std::to_string(is_status_request_ ? 1 : 0) +
        ", source blob: " + UrlWithoutQuery(src_blob_url_) +
        ", dest account: " + dest_storage_account_name_ +
        ", storage_container: " + dest_storage_container_name_ + ", blob: " + dest_blob_name_);
  if (!dest_storage_access_key_.empty()) {
    CopyBlob();
    return;
  }
  Trace("Finding storage key for account: " + dest_storage_account_name_);
  // The key is stored in the member because polls and retries sign with it again, without another
  // lookup.
  FetchKey(dest_storage_account_name_, [this](const std::string& key) {
    dest_storage_access_key_ = key;
    CopyBlob();
  });
}

void CopyBlobOp::CopyBlob() {
  CHECK(!dest_storage_access_key_.empty());
  const std::string dest_url = StringPrintf(
      "https://%s.blob.%s/%s/%s", dest_storage_account_name_.c_str(),
      GetStorageServiceUrlSuffix(azure_context_).c_str(), dest_storage_container_name_.c_str(),
      dest_blob_name_.c_str());
  auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
  if (!is_status_request_) {
    rpc->set_type(util::net::kPut);
    // The source URL may carry a SAS: it goes only into the header.
    rpc->request()->SetHeaderField("x-ms-copy-source", src_blob_url_);
    Trace("Initiating copying blob, source URL: " + UrlWithoutQuery(src_blob_url_) +
          ", dest URL: " + dest_url);
  } else {
    rpc->set_type(util::net::kHead);
    VLOG(2) << "Checking copy blob status, sending URL: " << dest_url;
  }
  rpc->request()->set_url(dest_url);
  // Signing follows the method, URL and copy-source header because the signature covers them;
  // changing one afterwards would invalidate it.
  if (!Sign(rpc, dest_storage_account_name_, dest_storage_access_key_, true)) {
    FinishIfUnsigned();
    return;
  }
  if (!is_status_request_) rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(""));
  ++polls_;
  // The lambda's copy of rpc keeps the response alive until Reply has read it.
  SendDirect(rpc, &muter_, runner_.get(), [this, rpc] { Reply(rpc); });
}

void CopyBlobOp::Reply(const std::shared_ptr<CurlHttpRpc>& rpc) {
  error_ = base::Error::FromCurlHttpRpc(rpc);
  // A retry leaves is_status_request_ as it was: a failed PUT is repeated as a PUT, a failed poll
  // as a HEAD.
  if (RetryLater([this] { CopyBlob(); })) return;
  if (IsCheckAndSetPermissionError(rpc, false)) {
    if (error_ == ErrorProto::kNonExistent) {
      error_detail_ = "Source blob does not exist: " + UrlWithoutQuery(src_blob_url_);
      TraceError(error_detail_);
    }
    CleanupAndFinishOp();
    return;
  }
  // Without waiting, an accepted request counts as success, though the data may still be in
  // transit.
  if (!wait_for_completion_) {
    Trace("Copy blob initiated.");
    CleanupAndFinishOp();
    return;
  }
  if (rpc->response()) VLOG(1) << "Response: " << rpc->response()->ToString();
  std::string status;
  if (!rpc->response() || !rpc->response()->GetHeaderField("x-ms-copy-status", &status)) {
    SetError(ErrorProto::kCloudInternalError, "Unable to find copy status.");
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  VLOG(2) << "Copy status: " << status;
  if (status == "success") {
    Trace("Blob copied successfully.");
    CleanupAndFinishOp();
    return;
  }
  if (status == "aborted" || status == "failed") {
    SetError(ErrorProto::kCloudInternalError,
             "CopyBlob failed. status " + status + " description: " +
                 ResponseHeader(rpc, "x-ms-copy-status-description"));
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  if (status != kCopyStatusPending) {
    SetError(ErrorProto::kCloudInternalError, "CopyBlob ended in unknown status " + status);
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  // A copy that never ends must not hold the caller for ever.
  const int64_t deadline_msecs =
      ScaledWaitMsecs(int64_t{FLAGS_kavix_cloud_azure_copy_blob_deadline_secs} * 1000);
  const int64_t poll_msecs = ScaledWaitMsecs(FLAGS_azure_kavix_connector_max_retry_interval_msecs);
  // The coming wait is counted in, so no poll is scheduled past the deadline. With deadline_msecs
  // 21600000 and poll_msecs 10000, 21590000 elapsed still allows a poll, while 21595000 gives
  // 21605000 and times out. Only the following ends; no abort is sent.
  if ((NowUsecs() - started_usecs_) / 1000 + poll_msecs > deadline_msecs) {
    SetError(ErrorProto::kTimeout,
             StringPrintf("Blob copy to storage account %s still pending after %d seconds",
                          dest_storage_account_name_.c_str(),
                          FLAGS_kavix_cloud_azure_copy_blob_deadline_secs));
    TraceError(error_detail_);
    CleanupAndFinishOp();
    return;
  }
  is_status_request_ = true;
  Trace("Checking status of blob copy to storage account: " + dest_storage_account_name_);
  std::function<void()> poll = [this] { CopyBlob(); };
  // Wrapping before the hand-over lets the destructor mute a poll still waiting in the runner.
  muter_.Wrap(&poll);
  runner_->Add(std::move(poll), static_cast<int>(poll_msecs));
}

}  // namespace velantra::kavix::cloud::azure
