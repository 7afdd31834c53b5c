/*
 * Sends blob-service requests for operations derived from StorageOpBase, either through a retry
 * helper or as a single send. The caller passes a build callback that fills and signs a fresh
 * request and a reply callback that reads the answer. A failed signature is recorded in
 * sign_error_, which both send paths check before a reply is delivered, so the operation ends with
 * that error instead. Callbacks that run later are wrapped by the muter, and the destructor relies
 * on this to stop them before members go away. The free functions keep no state of their own.
 */
#include "kavix/cloud/connectors/azure/ops/storage_op_util.h"

#include <glog/logging.h>

#include "kavix/base/error.h"

#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/find_storage_key_op.h"
#include "marvend/vault/util/azure_request_signer.h"

namespace velantra::kavix::cloud::azure {

using marvend::vault::util::AzureRequestSigner;
using marvend::vault::util::AzureRequestSigningParams;

// Without a "?" find gives npos, and substr(0, npos) is the whole URL, so a plain URL comes back
// unchanged.
std::string UrlWithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

std::string AppendQuery(const std::string& url, const std::string& query) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

bool SignWithAccountKey(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                        const std::string& account, const std::string& key, bool set_version) {
  AzureRequestSigner::AuthParams auth;
  auth.account_name = account;
  auth.access_key = key;
  AzureRequestSigner signer(auth);
  AzureRequestSigningParams signing;
  signing.set_version_header = set_version;
  return signer.SignRequest(rpc, signing);
}

std::string ResponseHeader(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                           const std::string& name) {
  std::string value;
  // A missing response and a missing header both give "", so callers cannot tell them apart from
  // this value.
  if (!rpc->response() || !rpc->response()->GetHeaderField(name, &value)) return "";
  return value;
}

std::string BlobUrlOrBuild(const std::string& url, const std::string& account,
                           const std::string& container, const std::string& blob,
                           const std::shared_ptr<AzureConnectorContext>& context) {
  if (!url.empty()) return url;
  // Reached only without a URL. A missing name aborts the process, so callers have to check their
  // parameters first.
  CHECK(!account.empty());
  CHECK(!container.empty());
  CHECK(!blob.empty());
  return AzureBlobPath(account, container, blob, context);
}

int HttpStatus(const std::shared_ptr<util::net::CurlHttpRpc>& rpc) {
  // -1 means that no response exists, which keeps it apart from a real HTTP status.
  return rpc->response() ? rpc->response()->http_status() : -1;
}

void SendDirect(const std::shared_ptr<util::net::CurlHttpRpc>& rpc, thread::CallbackMuter* muter,
                thread::ClosureRunner* runner, std::function<void()> reply) {
  // The muter goes on first and so sits inside the closure handed to the runner: muting still
  // stops a reply that is already queued there.
  muter->Wrap(&reply);
  runner->Wrap(&reply, false, true, false);
  rpc->request()->Send(std::move(reply),
                       FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

}  // namespace velantra::kavix::cloud::azure

namespace velantra::kavix::cloud::azure {

StorageOpBase::~StorageOpBase() {
  // The order matters: mute, wait for callbacks already running, then drop the helper. The setup
  // callback holds a raw pointer to the helper, and the callbacks use `this`.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  retry_helper_.reset();
}

void StorageOpBase::SendWithRetries(
    std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> build,
    std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> reply) {
  retry_helper_ = std::make_shared<CurlRPCRetryHelper>(mem_tracer_, progress_reporter_, runner_, 10);
  // Captured raw because the helper stores the setup callback; a shared_ptr in it would keep the
  // helper alive through itself.
  CurlRPCRetryHelper* helper = retry_helper_.get();
  std::function<void()> setup = [this, helper, build = std::move(build)] {
    auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
    helper->SetCurlHttpRpc(rpc);
    build(rpc);
    // Signing happens inside `build`, so this check must follow it. The send is skipped, and
    // `done` then finishes the operation with the signing error.
    if (!sign_error_.empty()) helper->SkipSend();
  };
  muter_.Wrap(&setup);
  retry_helper_->SetCurlRpcSetupCb(std::move(setup));
  std::function<void(std::shared_ptr<util::net::CurlHttpRpc>)> done =
      [this, reply = std::move(reply)](std::shared_ptr<util::net::CurlHttpRpc> rpc) {
        if (FinishIfUnsigned()) return;
        reply(rpc);
      };
  muter_.Wrap(&done);
  retry_helper_->Send(std::move(done),
                      FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

void StorageOpBase::SendOnce(
    std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> build,
    std::function<void(const std::shared_ptr<util::net::CurlHttpRpc>&)> reply) {
  auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
  build(rpc);
  // Tested before sending; after this returns true the operation is finished and `reply` never
  // runs.
  if (FinishIfUnsigned()) return;
  SendDirect(rpc, &muter_, runner_.get(), [rpc, reply = std::move(reply)] { reply(rpc); });
}

bool StorageOpBase::RetryLater(std::function<void()> again) {
  // On false nothing is scheduled, and the caller has to finish the operation itself.
  if (!ShouldRetryOp()) return false;
  LOG(INFO) << "Retry Attempt: " << retries_;
  muter_.Wrap(&again);
  runner_->Add(std::move(again), ScaledWaitMsecs(GetRetryDelayMsecs(retries_)));
  return true;
}

void StorageOpBase::FetchKey(const std::string& account,
                             std::function<void(const std::string&)> found) {
  AzureConnectorInterface::ListStorageKeyParams kp;
  kp.op_context = context_;
  kp.connector_context = azure_context_;
  kp.progress_reporter = [](std::string text) { VLOG(1) << "progress: " << text; };
  kp.resource_group_name = resource_group_;
  kp.storage_account_name = account;
  kp.result = std::make_shared<AzureConnectorInterface::ListEntityResult>();
  // Kept before `kp` is moved away; `done` reads the key through it.
  auto key = kp.result;
  auto op = std::make_shared<FindStorageKeyOp>(std::move(kp));
  // Capturing `op` keeps the lookup alive until its own completion callback has run.
  std::function<void()> done = [this, op, key, found = std::move(found)] {
    SetError(op->error(), op->error_detail());
    if (error_ != base::ErrorProto::kNoError) {
      CleanupAndFinishOp();
      return;
    }
    found(key->name);
  };
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, true, false);
  op->Start(std::move(done), true, nullptr);
}

bool StorageOpBase::Sign(const std::shared_ptr<util::net::CurlHttpRpc>& rpc,
                         const std::string& account, const std::string& key, bool set_version) {
  if (SignWithAccountKey(rpc, account, key, set_version)) return true;
  // The first failure is kept. The text names the account and leaves the key out, since it ends up
  // in logs and error details.
  if (sign_error_.empty()) {
    sign_error_ = "the storage account key of " + account + " is not valid Base64";
  }
  return false;
}

bool StorageOpBase::FinishIfUnsigned() {
  if (sign_error_.empty()) return false;
  SetError(base::ErrorProto::kInvalidInput, sign_error_);
  TraceError(error_detail_);
  CleanupAndFinishOp();
  return true;
}

void StorageOpBase::Trace(const std::string& text) {
  LOG(INFO) << text;
  if (mem_tracer_) mem_tracer_->Print(0, text);
}

}  // namespace velantra::kavix::cloud::azure
