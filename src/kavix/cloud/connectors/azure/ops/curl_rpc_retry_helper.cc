/*
 * Runs one request as a chain of attempts: wait for a slot of the process-wide semaphore, let the
 * set-up step build the request, send it, then judge the reply and either schedule another attempt
 * or hand the result to the caller. Send starts the chain; ThrottledSend is one link of it and
 * schedules itself again through the runner. The links share the current request, the attempt
 * count and the time of the first send, none of which is reset between attempts.
 */
#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"

#include <algorithm>

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"
#include "open_util/base/monotonic_time.h"
#include "open_util/base/walltime.h"

namespace velantra::kavix::cloud::azure {

using util::net::CurlHttpRpc;

namespace {

// The URL up to its query: SAS signatures and tokens stay out of logs.
std::string UrlForLog(const std::string& url) { return url.substr(0, url.find('?')); }

}  // namespace

// The limit flag is read once, when the static is built on the first call; changing the flag later
// does not alter the semaphore.
const std::shared_ptr<thread::AsyncSemaphore>& CurlRPCRetryHelper::GlobalThrottler() {
  static const std::shared_ptr<thread::AsyncSemaphore> throttler =
      std::make_shared<thread::AsyncSemaphore>(
          FLAGS_kavix_azure_connector_max_azure_requests_limit, 10,
          [] { return ApproxMonotonicTime::NowUsecs(); }, 0);
  return throttler;
}

CurlRPCRetryHelper::CurlRPCRetryHelper(std::shared_ptr<misc::MemTracer> mem_tracer,
                                       std::function<void(std::string)> reporter,
                                       std::shared_ptr<thread::ClosureRunner> runner,
                                       int32_t max_retries)
    : mem_tracer_(std::move(mem_tracer)),
      reporter_(std::move(reporter)),
      runner_(std::move(runner)),
      max_retries_(max_retries),
      slot_(GlobalThrottler()) {}

// The handlers hold a bare this, so they are muted and waited for before the members they use are
// destroyed.
CurlRPCRetryHelper::~CurlRPCRetryHelper() {
  callback_muter_.MuteCallbacks();
  callback_muter_.WaitForCompletion(__FILE__, __LINE__);
}

int64_t CurlRPCRetryHelper::NowUsecs() const {
  return now_usecs_ ? now_usecs_() : ApproxMonotonicTime::NowUsecs();
}

// The count is already 1 after the first attempt, so the delay grows linearly from one minimum:
// with a minimum of 500 ms and a maximum of 2000 ms it runs 500, 1000, 1500, 2000, 2000.
int64_t CurlRPCRetryHelper::NextDelayMsecs() const {
  int64_t delay = std::min<int64_t>(retry_count_ * FLAGS_kavix_azure_connector_min_curl_delay_ms,
                                    FLAGS_kavix_azure_connector_max_curl_delay_ms);
  std::string value;
  if (curl_http_rpc_->response() &&
      curl_http_rpc_->response()->GetHeaderField("Retry-After", &value)) {
    // Resending sooner than the service asks only earns another refusal.
    const int64_t secs = ParseRetryAfterSecs(value, WallTime::NowUsecs() / 1000000);
    if (secs >= 0) {
      // The linear maximum does not bound this value, only the Retry-After cap does: a delay of
      // 1000 ms, a Retry-After of 90 and a cap of 60 give 60000 ms.
      delay = std::max(delay,
                       std::min(secs, FLAGS_kavix_azure_connector_max_retry_after_secs) * 1000);
    }
  }
  return delay;
}

void CurlRPCRetryHelper::Send(DoneCallback done, int32_t timeout_msecs) {
  first_send_usecs_ = NowUsecs();
  // The request is read from the member when this runs, not captured now, because each attempt may
  // replace it.
  std::function<void()> final_cb = [this, done = std::move(done)] {
    if (reporter_) reporter_("Got final response for the Curl Rpc");
    done(curl_http_rpc_);
  };
  // Muted where it runs, on the runner.
  callback_muter_.Wrap(&final_cb);
  runner_->Wrap(&final_cb, false, false, true);
  ThrottledSend(std::move(final_cb), timeout_msecs);
}

// The count includes the first send, so a max_retries_ of 3 allows three sends in all, and 0 or 1
// allows no resend.
bool CurlRPCRetryHelper::ShouldRetry(int type) const {
  return IsRetryableCurlError(type) && retry_count_ < max_retries_;
}

void CurlRPCRetryHelper::ThrottledSend(std::function<void()> cb, int32_t timeout_msecs) {
  std::function<void()> response_handler = [this, cb, timeout_msecs] {
    // The slot goes back before the reply is judged, so a request waiting out its delay does not
    // block others; a resend has to queue for a slot again.
    slot_.Release(1);
    if (reporter_) reporter_("Got response for the Curl Rpc");
    const int type = base::Error::FromCurlHttpRpc(curl_http_rpc_);
    if (type != base::ErrorProto::kNoError && ShouldRetry(type)) {
      const int64_t delay = NextDelayMsecs();
      const int http_status =
          curl_http_rpc_->response() ? curl_http_rpc_->response()->http_status() : -1;
      const int64_t elapsed_msecs = (NowUsecs() - first_send_usecs_) / 1000;
      // Time already spent plus the coming wait must fit the deadline: with unscaled waits and a
      // deadline of 60 s, 50 s elapsed and a 15 s delay stop here, while a 10 s delay still
      // resends.
      if (elapsed_msecs + ScaledWaitMsecs(delay) >
          ScaledWaitMsecs(FLAGS_kavix_azure_connector_request_retry_deadline_secs * 1000)) {
        deadline_passed_ = true;
        const std::string text =
            "Not retrying curl rpc error: " + std::to_string(type) +
            ", with curl status code: " + std::to_string(http_status) + ", with url: " +
            UrlForLog(curl_http_rpc_->request()->url()) + ": retry deadline of " +
            std::to_string(FLAGS_kavix_azure_connector_request_retry_deadline_secs) +
            " seconds reached";
        LOG(ERROR) << text;
        if (mem_tracer_) mem_tracer_->Print(0, text);
        if (reporter_) reporter_(text);
        cb();
        return;
      }
      const std::string text =
          "Will retry curl rpc error: " + std::to_string(type) +
          ", with curl status code: " + std::to_string(http_status) +
          ", retry count: " + std::to_string(retry_count_) +
          ", max retry count: " + std::to_string(max_retries_) +
          ", with url: " + UrlForLog(curl_http_rpc_->request()->url()) + ", after msecs " +
          std::to_string(delay);
      LOG(ERROR) << text;
      if (mem_tracer_) mem_tracer_->Print(0, text);
      if (reporter_) reporter_(text);
      // Passes on the same cb, which Send has already wrapped.
      std::function<void()> retry = [this, cb, timeout_msecs] { ThrottledSend(cb, timeout_msecs); };
      callback_muter_.Wrap(&retry);
      runner_->Add(std::move(retry), ScaledWaitMsecs(delay));
      return;
    }
    cb();
  };
  // Muted where it runs, on the runner.
  callback_muter_.Wrap(&response_handler);
  runner_->Wrap(&response_handler, false, false, true);

  std::function<void()> grant_handler = [this, cb, timeout_msecs, response_handler] {
    LOG(INFO) << "Semaphore acquired.";
    if (mem_tracer_) mem_tracer_->Print(0, "Semaphore acquired.");
    // Counted before the set-up step, so that step sees the number of its own attempt, starting at
    // 1.
    ++retry_count_;
    CHECK(setup_cb_);
    // Runs after the slot is granted, so time spent in the queue does not age the request it
    // builds.
    setup_cb_();
    if (skip_send_) {
      slot_.Release(1);
      // Drops any request left from an earlier attempt, so that the caller gets null and not a
      // stale reply.
      curl_http_rpc_.reset();
      cb();
      return;
    }
    if (reporter_) reporter_("Sending Throttled Curl Rpc");
    CHECK(curl_http_rpc_);
    curl_http_rpc_->request()->Send(response_handler, timeout_msecs);
  };
  // Muted where it runs, on the runner.
  callback_muter_.Wrap(&grant_handler);
  runner_->Wrap(&grant_handler, false, false, true);

  LOG(INFO) << "Acquiring semaphore.";
  if (mem_tracer_) mem_tracer_->Print(0, "Acquiring semaphore.");
  slot_.Acquire(std::move(grant_handler), 1);
}

}  // namespace velantra::kavix::cloud::azure
