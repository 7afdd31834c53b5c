/*
 * Runs HTTP calls on reusable executors, either on event-driver workers or on the sending thread.
 * A call's send function leads to ExecuteCurlHttpRpc, which borrows an executor, runs the request,
 * gives the executor back and then fires the done callback. The constructor picks the mode, and a
 * null ed_component_ marks the synchronous one from then on. Idle executors are shared between
 * threads under executors_sl_.
 */
#include "util/net/curl/curl_new_http_client.h"

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/walltime.h"
#include "open_util/thread/thread_id.h"

DEFINE_int32(curl_http_client_max_request_executors, 4,
             "Maximum number of requests curl http client can execute "
             "concurrently.");

namespace velantra::util::net {

CurlNewHttpClient::CurlNewHttpClient(
    std::shared_ptr<thread::EventDriver> event_driver, const Params& params)
    : params_(params) {
  // A positive value is the limit itself and 0 takes the flag. Below 0 event_driver_ stays null,
  // so no component is created.
  if (params_.max_concurrent_requests > 0) {
    max_num_curl_rpc_executors_ = params_.max_concurrent_requests;
    event_driver_ = std::move(event_driver);
  } else if (params_.max_concurrent_requests == 0) {
    max_num_curl_rpc_executors_ = FLAGS_curl_http_client_max_request_executors;
    event_driver_ = std::move(event_driver);
  } else {
    max_num_curl_rpc_executors_ = 1;
  }
  // The flag is not range-checked before this, so a value of 0 or less stops the process here.
  CHECK_GT(max_num_curl_rpc_executors_, 0);
  if (!params_.verify_ssl) {
    LOG(WARNING) << "TLS verification is off for this HTTP client: neither "
                    "server certificates nor host names are checked";
  }
  if (event_driver_) {
    ed_component_ = event_driver_->CreateComponent(
        max_num_curl_rpc_executors_, true, "curl_new_http_client", false);
  }
}

CurlNewHttpClient::~CurlNewHttpClient() {
  // Send functions capture a raw `this`, so they are muted and the running ones waited for before
  // the component and the executors go away.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  if (ed_component_ != nullptr) event_driver_->DeactivateComponent(ed_component_);
  thread::ScopedSpinLocker sl(&executors_sl_);
  idle_executors_.clear();
}

CurlHttpRpc::Ptr CurlNewHttpClient::CreateCurlHttpRpc(
    std::function<void()> /*unused*/) {
  auto rpc = std::make_shared<CurlHttpRpc>(GetNewRpcId());
  std::function<void(CurlHttpRpc::Ptr)> send_func =
      [this](CurlHttpRpc::Ptr call) { ExecuteCurlHttpRpc(call); };
  // This inner wrap covers the run itself; the second one below covers the hand-over, which uses
  // the component.
  muter_.Wrap(&send_func);
  if (ed_component_ != nullptr) {
    ed_component_->Wrap(&send_func, /*execute_or_add=*/true,
                        /*single_invocation=*/false,
                        /*mute_on_destruction=*/false);
    muter_.Wrap(&send_func);
  }
  rpc->request()->set_send_func(std::move(send_func));
  // A weak reference, so a call that outlives the client does not keep it alive.
  rpc->set_client(weak_from_this());
  return rpc;
}

void CurlNewHttpClient::ExecuteCurlHttpRpc(const CurlHttpRpc::Ptr& rpc) {
  if (ed_component_ != nullptr) {
    CHECK(ed_component_->IsWorkerThread(thread::ThreadId::Self()));
  }
  std::shared_ptr<CurlHttpRpcExecutor> executor = AcquireExecutor();
  VLOG(1) << "Picked up rpc executor " << executor->executor_id()
          << " to execute rpc: " << rpc->rpc_id();
  const int64_t start_usecs = WallTime::NowUsecs();
  executor->Execute(rpc);
  VLOG(1) << "Time taken by rpc executor " << executor->executor_id()
          << " to execute the rpc " << rpc->rpc_id() << " : "
          << (WallTime::NowUsecs() - start_usecs) / 1000 << " ms";
  // Given back before the callback runs, so that a request sent from the callback can pick up the
  // same executor.
  ReleaseExecutor(std::move(executor));
  std::function<void()> done_cb = PopCb(rpc->rpc_id());
  if (done_cb) done_cb();
}

std::shared_ptr<CurlHttpRpcExecutor> CurlNewHttpClient::AcquireExecutor() {
  {
    thread::ScopedSpinLocker sl(&executors_sl_);
    if (!idle_executors_.empty()) {
      // The executor released last is taken first.
      auto executor = std::move(idle_executors_.back());
      idle_executors_.pop_back();
      return executor;
    }
  }
  // Made outside the lock: setting up a handle is not cheap.
  const int64_t id = next_executor_id_.fetch_add(1) + 1;
  // The counter starts at -1, so the first executor gets id 0 and num_executors_created() then
  // reports 1.
  VLOG(1) << "Creating a new RPC executor with id: " << id;
  return std::make_shared<CurlHttpRpcExecutor>(&params_, id);
}

void CurlNewHttpClient::ReleaseExecutor(
    std::shared_ptr<CurlHttpRpcExecutor> executor) {
  if (ed_component_ != nullptr) {
    CHECK(ed_component_->IsWorkerThread(thread::ThreadId::Self()));
  }
  thread::ScopedSpinLocker sl(&executors_sl_);
  idle_executors_.push_back(std::move(executor));
}

}  // namespace velantra::util::net
