#pragma once

// Sends one Azure REST request for one operation under the process-wide
// limit of requests in flight, and sends it again after a growing delay
// while it ends retryably (kRetry, kTimeout, kTransportError). The wait
// before a resend grows with the count and is at least what the reply's
// Retry-After asks for (capped); no resend starts once it would end past
// the request's retry deadline, and the last reply stands.
//
// A request is sent again also after a time-out, when the server may have
// acted on it: only requests that are safe to repeat may go through here
// (GET, HEAD, DELETE, PUT of a whole resource, and POSTs that Azure defines
// as repeatable, such as token and listKeys requests). A POST whose repeat
// would act twice must be sent directly.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "open_util/misc/mem_tracer.h"
#include "open_util/thread/async_semaphore.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/closure_runner.h"
#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::cloud::azure {

class CurlRPCRetryHelper {
 public:
  using DoneCallback = std::function<void(std::shared_ptr<util::net::CurlHttpRpc>)>;

  CurlRPCRetryHelper(std::shared_ptr<misc::MemTracer> mem_tracer,
                     std::function<void(std::string)> reporter,
                     std::shared_ptr<thread::ClosureRunner> runner, int32_t max_retries);
  // Gives back a slot it holds and withdraws a request still waiting for
  // one; callbacks invoked later do nothing.
  ~CurlRPCRetryHelper();

  CurlRPCRetryHelper(const CurlRPCRetryHelper&) = delete;
  CurlRPCRetryHelper& operator=(const CurlRPCRetryHelper&) = delete;

  void SetCurlHttpRpc(std::shared_ptr<util::net::CurlHttpRpc> rpc) {
    curl_http_rpc_ = std::move(rpc);
  }
  // Builds the request of the next attempt; required.
  void SetCurlRpcSetupCb(std::function<void()> cb) { setup_cb_ = std::move(cb); }

  // `done` runs once, on the runner, with the request of the last attempt.
  void Send(DoneCallback done, int32_t timeout_msecs);
  // Called by the set-up step: this attempt is not sent, and `done` runs
  // with no request (the step found the request cannot be made).
  void SkipSend() { skip_send_ = true; }
  // The clock of the retry deadline (monotonic time by default).
  void set_now_usecs_getter(std::function<int64_t()> now) { now_usecs_ = std::move(now); }
  // Whether resending stopped at the retry deadline.
  bool deadline_passed() const { return deadline_passed_; }

  bool ShouldRetry(int type) const;
  int32_t retry_count() const { return retry_count_; }

  // The process-wide limit, made on first use.
  static const std::shared_ptr<thread::AsyncSemaphore>& GlobalThrottler();

 private:
  void ThrottledSend(std::function<void()> cb, int32_t timeout_msecs);
  // The wait before the next resend, in unscaled milliseconds.
  int64_t NextDelayMsecs() const;
  int64_t NowUsecs() const;

  std::shared_ptr<misc::MemTracer> mem_tracer_;
  std::function<void(std::string)> reporter_;
  std::shared_ptr<thread::ClosureRunner> runner_;
  const int32_t max_retries_;
  std::shared_ptr<util::net::CurlHttpRpc> curl_http_rpc_;
  std::function<void()> setup_cb_;
  int32_t retry_count_ = 0;
  std::function<int64_t()> now_usecs_;
  int64_t first_send_usecs_ = -1;
  bool skip_send_ = false;
  bool deadline_passed_ = false;
  // Holds this helper's slot (or its place in the queue) of the global
  // throttle, so that neither is lost when the helper goes.
  thread::ScopedAsyncSemaphore slot_;
  thread::CallbackMuter callback_muter_;
};

}  // namespace velantra::kavix::cloud::azure
