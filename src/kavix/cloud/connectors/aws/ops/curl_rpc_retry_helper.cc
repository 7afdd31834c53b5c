/*
 * Drives a request through a loop of waiting for a slot, preparing, sending and judging the
 * response, until it succeeds, fails for good or runs out of sends. Send wraps the caller's
 * callback once, and ThrottledSend passes that same closure from one attempt to the next. The
 * closures hold a bare `this`, so each goes through callback_muter_ first and then the runner.
 */
#include "kavix/cloud/connectors/aws/ops/curl_rpc_retry_helper.h"

#include <algorithm>

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/aws/ops/aws_connector_base_op.h"
#include "kavix/cloud/connectors/aws/util.h"
#include "open_util/base/monotonic_time.h"

namespace velantra::kavix::cloud::aws {

using base::ErrorProto;

namespace {

// The URL up to its query: presigned URLs carry their signature there.
std::string UrlForLog(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

const std::shared_ptr<thread::AsyncSemaphore>& CurlRPCRetryHelper::GlobalThrottler() {
  static const std::shared_ptr<thread::AsyncSemaphore> throttler =
      std::make_shared<thread::AsyncSemaphore>(
          FLAGS_kavix_aws_connector_max_aws_requests_limit, 10,
          [] { return ApproxMonotonicTime::NowUsecs(); }, 0);
  return throttler;
}

CurlRPCRetryHelper::CurlRPCRetryHelper(std::function<void(std::string)> log_cb,
                                       std::shared_ptr<thread::ClosureRunner> runner,
                                       int32_t max_sends)
    : log_cb_(std::move(log_cb)),
      runner_(std::move(runner)),
      max_sends_(max_sends),
      slot_(GlobalThrottler()) {}

// Muting comes before the wait, so no new callback can start while running ones finish; the
// members they use are destroyed only afterwards.
CurlRPCRetryHelper::~CurlRPCRetryHelper() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

void CurlRPCRetryHelper::Send(DoneCallback done, int32_t timeout_msecs) {
  std::function<void()> final_cb = [this, done = std::move(done)] {
    Log("Got final response for the Curl Rpc");
    done(curl_http_rpc_);
  };
  callback_muter_.Wrap(&final_cb);
  runner_->Wrap(&final_cb, false, false, true);
  ThrottledSend(std::move(final_cb), timeout_msecs);
}

void CurlRPCRetryHelper::Log(const std::string& text) const {
  if (log_cb_) log_cb_(text);
}

// num_sends_ already counts the send being judged. With max_sends_ of 3, the check after the third
// send is 3 < 3, so it stops. Send does not reset the count.
bool CurlRPCRetryHelper::ShouldRetry(int32_t type) const {
  return (type == ErrorProto::kRetry || type == ErrorProto::kTimeout ||
          type == ErrorProto::kTransportError) &&
         num_sends_ < max_sends_;
}

void CurlRPCRetryHelper::ThrottledSend(std::function<void()> cb, int32_t timeout_msecs) {
  ++num_sends_;
  std::function<void()> response_step = [this, cb, timeout_msecs] {
    // A request that waits for its resend holds no slot.
    slot_.Release(1);
    Log("Got response for the Curl Rpc");
    const int type = base::Error::FromCurlHttpRpc(curl_http_rpc_);
    if (type == ErrorProto::kNoError || !ShouldRetry(type)) {
      cb();
      return;
    }
    // The pause grows linearly up to a cap: with a minimum of 500 and a maximum of 1200, the
    // pauses are 500, 1000, then 1200 ms. The log shows this value before ScaledWaitMsecs is
    // applied.
    const int64_t delay_msecs =
        std::min<int64_t>(static_cast<int64_t>(num_sends_) * FLAGS_kavix_aws_connector_min_curl_delay_ms,
                          FLAGS_kavix_aws_connector_max_curl_delay_ms);
    // -1 stands for a send that ended without a response.
    const int http_status =
        curl_http_rpc_->response() ? curl_http_rpc_->response()->http_status() : -1;
    const std::string text = "Will retry curl rpc error " + std::to_string(http_status) +
                             " with url: " + UrlForLog(curl_http_rpc_->request()->url()) +
                             ", after msecs " + std::to_string(delay_msecs);
    LOG(ERROR) << text;
    Log(text);
    std::function<void()> resend = [this, cb, timeout_msecs] { ThrottledSend(cb, timeout_msecs); };
    callback_muter_.Wrap(&resend);
    runner_->Add(std::move(resend), ScaledWaitMsecs(delay_msecs));
  };
  // Must be wrapped before send_step copies it, or the HTTP client would be given the bare
  // closure.
  callback_muter_.Wrap(&response_step);
  runner_->Wrap(&response_step, false, false, true);

  // Set-up runs only once a slot is held, so time spent queued or pausing does not age the
  // signature. It may also supply the request, hence the second CHECK after it.
  std::function<void()> send_step = [this, timeout_msecs, response_step] {
    CHECK(setup_cb_) << "a request needs its set-up step";
    setup_cb_();
    CHECK(curl_http_rpc_) << "the set-up step gave no request";
    Log("Sending Throttled Curl Rpc");
    curl_http_rpc_->request()->Send(response_step, timeout_msecs);
  };
  callback_muter_.Wrap(&send_step);
  runner_->Wrap(&send_step, false, false, true);
  slot_.Acquire(std::move(send_step), 1);
}

}  // namespace velantra::kavix::cloud::aws
