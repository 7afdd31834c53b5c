/*
 * Takes Azure compute requests from URL to final state. ComputeUrl and NewRpc make a request,
 * SendDirect or SendWithRetries sends it, and the reply handler runs only while muter_ still lets
 * callbacks through. PollAsyncStatus repeats itself through After until Azure reports a final
 * status, with poll_started_usecs_ holding the start of the time budget between polls. Failure
 * paths set the error and then end the operation through CleanupAndFinishOp, so a handler must
 * return right after one.
 */
#include "kavix/cloud/connectors/azure/ops/azure_compute_op.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/rest_api_printer.h"
#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "util/net/curl/curl_new_http_client.h"

DEFINE_int32(kavix_azure_connector_managed_disk_poll_deadline_secs, 6 * 3600,
             "Longest time a managed disk creation or update is polled; then it fails.");
DEFINE_int32(kavix_azure_connector_snapshot_poll_deadline_secs, 6 * 3600,
             "Longest time a snapshot creation or deletion is polled; then it fails.");
DEFINE_int32(kavix_azure_connector_shared_access_poll_deadline_secs, 3600,
             "Longest time a shared access grant or revocation is polled; then it fails.");
DEFINE_int32(kavix_azure_connector_vm_update_poll_deadline_secs, 3600,
             "Longest time a VM update (disk detach) is polled; then it fails.");

namespace velantra::kavix::cloud::azure {

using util::net::CurlHttpRpc;

namespace {

// Limit handed to each new retry helper; SendDirect, and so status polling, does not use it.
constexpr int kMaxResends = 10;

}  // namespace

void AzureComputeOp::StopCallbacks() {
  // Muting comes first so that no further callback starts, and the wait then lets running ones
  // end. Only after that may the helper go, since a running callback could still be using it.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  retry_helper_.reset();
}

bool AzureComputeOp::IsAzureStack() const {
  return IsAzureStackEntity(azure_context_->subscription_type());
}

std::string AzureComputeOp::ComputeUrl(const std::string& collection, const std::string& name,
                                       const std::string& api_version,
                                       const std::string& action) const {
  // No slash is put after the endpoint, so endpoint_url() has to end with one. For collection
  // "disks", name "d1" and action "x" the path ends in "disks/d1/x"; with an empty action both the
  // slash and the action vanish, leaving "disks/d1".
  return StringPrintf("%ssubscriptions/%s/resourceGroups/%s/providers/Microsoft.Compute/%s/%s%s%s"
                      "?api-version=%s",
                      azure_context_->endpoint_url().c_str(),
                      azure_context_->subscription_id().c_str(), resource_group_.c_str(),
                      collection.c_str(), name.c_str(), action.empty() ? "" : "/",
                      action.c_str(), api_version.c_str());
}

AzureComputeOp::Rpc AzureComputeOp::NewRpc(util::net::TypeProto type, const std::string& url) {
  auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
  rpc->set_type(type);
  // The token is read here, so a request rebuilt for a later attempt reads it again.
  SetCommonHeaders(rpc);
  rpc->request()->set_url(url);
  return rpc;
}

void AzureComputeOp::SendDirect(Rpc rpc, Reply reply) {
  std::function<void()> done = [rpc, reply = std::move(reply)] { reply(rpc); };
  muter_.Wrap(&done);
  // The runner wrap goes outside the muter wrap, so muting is checked when the reply is about to
  // be handled on the runner, not when it is queued.
  runner_->Wrap(&done, false, true, false);
  rpc->request()->Send(std::move(done),
                       FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

void AzureComputeOp::SendWithRetries(std::function<Rpc()> build, Reply reply) {
  retry_helper_ =
      std::make_shared<CurlRPCRetryHelper>(mem_tracer_, progress_reporter_, runner_, kMaxResends);
  // A raw pointer, because a shared one captured in the helper's own callback would make the
  // helper keep itself alive.
  CurlRPCRetryHelper* helper = retry_helper_.get();
  // Not muted: a muted step would leave the helper without a request. It
  // runs only while the helper, which this operation owns, is alive.
  helper->SetCurlRpcSetupCb([helper, build = std::move(build)] { helper->SetCurlHttpRpc(build()); });
  // The helper was constructed with runner_, so no runner wrap is added here as in SendDirect.
  std::function<void(Rpc)> done = std::move(reply);
  muter_.Wrap(&done);
  helper->Send(std::move(done),
               FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

// These lines end in the log and never reach progress_reporter_, so a child's progress does not
// renew this operation's id by this route.
std::function<void(std::string)> AzureComputeOp::LoggingReporter() {
  std::function<void(std::string)> reporter = [](std::string line) {
    LOG(INFO) << "Progress " << line;
  };
  muter_.Wrap(&reporter);
  return reporter;
}

void AzureComputeOp::StartChild(std::shared_ptr<misc::BaseOp> child, std::function<void()> done) {
  std::function<void()> wrapped = [child, done = std::move(done)] { done(); };
  muter_.Wrap(&wrapped);
  runner_->Wrap(&wrapped, false, true, false);
  child->Start(std::move(wrapped), true, nullptr);
}

void AzureComputeOp::After(int64_t msecs, std::function<void()> step) {
  muter_.Wrap(&step);
  // Scaling happens here, so callers pass the plain interval. PollAgainWithin scales the same
  // interval in its check, which keeps the decision and the real wait in step.
  runner_->Add(std::move(step), ScaledWaitMsecs(msecs));
}

bool AzureComputeOp::AsyncOperationUrl(const Rpc& rpc, std::string* url) {
  return rpc->response() && rpc->response()->GetHeaderField("Azure-Asyncoperation", url) &&
         !url->empty();
}

int64_t AzureComputeOp::NowUsecs() const {
  return context_ && context_->now_usecs_getter ? context_->now_usecs_getter()
                                                : WallTime::NowUsecs();
}

bool AzureComputeOp::PollAgainWithin(int64_t interval_msecs, int32_t deadline_secs,
                                     const std::string& in_progress) {
  const int64_t now_usecs = NowUsecs();
  // The budget starts at the first "InProgress" reply, not at the first GET. The polling code does
  // not reset it, so a second round of polling in the same operation continues on the same budget.
  if (poll_started_usecs_ < 0) poll_started_usecs_ = now_usecs;
  const int64_t elapsed_msecs = (now_usecs - poll_started_usecs_) / 1000;
  // The next poll's start counts, not the present time. Unscaled, with a 30000 ms interval and a
  // 3600 s deadline, 3570000 ms elapsed still passes and 3570001 ms fails. The 64-bit cast keeps
  // the product from overflowing for deadlines above 2147483 seconds.
  if (elapsed_msecs + ScaledWaitMsecs(interval_msecs) <=
      ScaledWaitMsecs(int64_t{deadline_secs} * 1000)) {
    return true;
  }
  Fail(base::ErrorProto::kTimeout,
       StringPrintf("%s; not finished after %d seconds", in_progress.c_str(), deadline_secs));
  return false;
}

void AzureComputeOp::PollAsyncStatus(std::string url, int64_t interval_msecs,
                                     int32_t deadline_secs,
                                     std::shared_ptr<const AsyncStatusTexts> texts,
                                     std::function<void(const StatusResponse&)> succeeded) {
  Trace(texts->request_line);
  auto rpc = NewRpc(util::net::kGet, url);
  SendDirect(std::move(rpc), [this, url, interval_msecs, deadline_secs, texts,
                              succeeded](Rpc reply) {
    progress_reporter_(texts->reply_progress);
    if (reply->response()) VLOG(2) << "Response Header: " << reply->response()->ToString();
    if (IsCheckAndSetPermissionError(reply, false)) {
      CleanupAndFinishOp();
      return;
    }
    StatusResponse status;
    if (IsCheckAndSetParseResponseError(reply, &status, texts->sensitive)) {
      LOG(ERROR) << texts->parse_error << error_detail_;
      CleanupAndFinishOp();
      return;
    }
    if (status.status() == "Succeeded") {
      // Nothing here finishes the operation on success; the callback takes over and has to carry
      // it on or end it.
      succeeded(status);
    } else if (status.status() == "InProgress") {
      LOG(INFO) << texts->in_progress_line;
      // On false the operation has already been failed and finished, so there is nothing left to
      // do but return.
      if (!PollAgainWithin(interval_msecs, deadline_secs, texts->in_progress_line)) return;
      // The next round is a new runner task, so long polling does not deepen the stack.
      After(interval_msecs, [this, url, interval_msecs, deadline_secs, texts, succeeded] {
        PollAsyncStatus(url, interval_msecs, deadline_secs, texts, succeeded);
      });
    } else if (status.status() == "Failed") {
      // Cleared before printing, because the JSON becomes part of error_detail_ and is logged
      // below.
      if (texts->sensitive) status.mutable_properties()->mutable_output()->clear_access_sas();
      std::string json;
      CHECK(PrintRequestJson(status, &json));
      SetError(base::ErrorProto::kCloudInternalError, texts->failed_prefix + json);
      // Both branches write an ERROR line, but only TraceError also writes to the memory tracer.
      if (texts->trace_failed) {
        TraceError(error_detail_);
      } else {
        LOG(ERROR) << error_detail_;
      }
      CleanupAndFinishOp();
    } else {
      // Statuses are compared exactly, so "succeeded" in lower case would end here as unknown.
      Fail(base::ErrorProto::kCloudInternalError, texts->unknown_prefix + status.status());
    }
  });
}

void AzureComputeOp::FillDiskSizeBytes(DiskOrSnapshotInfo* info, bool need_gib) {
  if (!info->has_properties()) return;
  auto* properties = info->mutable_properties();
  if (properties->has_disk_size_bytes()) return;
// Azure still sends the GiB size beside the byte size.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (need_gib && !properties->has_disk_size_gb()) return;
  // A shift by 30 turns GiB into bytes: 128 becomes 137438953472. Without need_gib a missing GiB
  // size is read as the field's default, and the byte size is set all the same.
  properties->set_disk_size_bytes(properties->disk_size_gb() << 30);
#pragma GCC diagnostic pop
}

void AzureComputeOp::Trace(const std::string& text) {
  LOG(INFO) << text;
  if (mem_tracer_) mem_tracer_->Print(0, text);
}

void AzureComputeOp::Fail(int type, std::string detail) {
  // The error must be set before CleanupAndFinishOp, which reads it to decide whether cleanup
  // runs.
  SetError(type, std::move(detail));
  TraceError(error_detail_);
  CleanupAndFinishOp();
}

void AzureComputeOp::Succeed() {
  // Clearing the error makes CleanupAndFinishOp skip the cleanup step and go straight to Finish.
  SetError(base::ErrorProto::kNoError, "");
  CleanupAndFinishOp();
}

}  // namespace velantra::kavix::cloud::azure
