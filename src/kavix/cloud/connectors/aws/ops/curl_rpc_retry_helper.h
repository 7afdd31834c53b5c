#pragma once

// Sends one REST request of the HTTP client under the process-wide limit of
// AWS requests in flight (--kavix_aws_connector_max_aws_requests_limit),
// and sends it again after a pause while it ends retryably (kRetry,
// kTimeout, kTransportError), at most `max_sends` times in all.
//
// A request is sent again also after a time-out, when the service may have
// acted on it: only requests that are safe to repeat may go through here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "open_util/thread/async_semaphore.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::cloud::aws {

class CurlRPCRetryHelper {
 public:
  using DoneCallback = std::function<void(std::shared_ptr<util::net::CurlHttpRpc>)>;

  CurlRPCRetryHelper(std::function<void(std::string)> log_cb,
                     std::shared_ptr<thread::ClosureRunner> runner, int32_t max_sends);
  // Gives back the slot it holds and withdraws a request still queued for
  // one; callbacks that fire later do nothing.
  ~CurlRPCRetryHelper();

  CurlRPCRetryHelper(const CurlRPCRetryHelper&) = delete;
  CurlRPCRetryHelper& operator=(const CurlRPCRetryHelper&) = delete;

  void SetCurlHttpRpc(std::shared_ptr<util::net::CurlHttpRpc> rpc) {
    curl_http_rpc_ = std::move(rpc);
  }
  // Prepares the request before each send (headers, body, signature).
  void SetCurlRpcSetupCb(std::function<void()> cb) { setup_cb_ = std::move(cb); }

  // `done` runs once, on the runner, with the request as the last send left
  // it. A time-out of 0 or less: the HTTP client's default.
  void Send(DoneCallback done, int32_t timeout_msecs);
  void ThrottledSend(std::function<void()> cb, int32_t timeout_msecs);

  bool ShouldRetry(int32_t type) const;
  int32_t num_sends() const { return num_sends_; }

  // The process-wide throttle, made on first use with the limit read then.
  static const std::shared_ptr<thread::AsyncSemaphore>& GlobalThrottler();

 private:
  void Log(const std::string& text) const;

  std::function<void(std::string)> log_cb_;
  std::shared_ptr<thread::ClosureRunner> runner_;
  const int32_t max_sends_;
  std::shared_ptr<util::net::CurlHttpRpc> curl_http_rpc_;
  std::function<void()> setup_cb_;
  int32_t num_sends_ = 0;
  // This helper's slot of the throttle (or its place in the queue); its
  // destructor, which no muter silences, gives either back.
  thread::ScopedAsyncSemaphore slot_;
  thread::CallbackMuter callback_muter_;
};

}  // namespace velantra::kavix::cloud::aws
