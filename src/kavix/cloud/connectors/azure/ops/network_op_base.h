#pragma once

// What the network operations share on top of the operation base: one
// request sent through a fresh CurlRPCRetryHelper or directly, replies and
// pauses handed back on the operation's runner (muted with it), and
// finishing without a cleanup step.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"
#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"
#include "util/net/curl/curl_http_rpc.h"

namespace velantra::kavix::cloud::azure {

class NetworkOpBase : public AzureConnectorBaseOp {
 protected:
  using RpcPtr = std::shared_ptr<util::net::CurlHttpRpc>;
  using ReplyHandler = std::function<void(const RpcPtr&)>;

  struct OutgoingRequest {
    util::net::TypeProto method = util::net::kGet;
    std::string url;
    // Empty: no body.
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  using AzureConnectorBaseOp::AzureConnectorBaseOp;

  // Sends through a new retry helper (10 sends at most); `build` runs before
  // every send, so a resend carries a fresh request.
  void SendRetried(std::function<OutgoingRequest()> build, ReplyHandler reply);
  // A GET of `url` through SendRetried.
  void GetRetried(std::string url, ReplyHandler reply);
  // One send, neither throttled nor repeated.
  void SendDirect(const OutgoingRequest& outgoing, ReplyHandler reply);
  // Runs `fn` on the runner after `msecs` (scaled), unless the operation is
  // gone.
  void After(int64_t msecs, std::function<void()> fn);
  // After a successful deletion answer: done on 200 and 204, else the
  // answer's Location URL is followed with GetOperationStatusOp (checked
  // every `try_after_secs`), whose outcome the operation finishes with.
  void FinishOrFollow(const RpcPtr& rpc, int32_t try_after_secs);
  // Follows an accepted answer's Location URL with GetOperationStatusOp
  // (checked every `try_after_secs`); `done` gets its error type and
  // detail on the runner. False, nothing started, without a Location.
  bool FollowLocation(const RpcPtr& rpc, int32_t try_after_secs,
                      std::function<void(int32_t type, std::string detail)> done);
  // The path of --private_dns_zone_id into *path; false (error set) for a
  // value of another form.
  bool LoadPrivateDnsZonePath(std::string* path);
  // Takes the answer's error type; when it may be retried at operation
  // level, schedules `again` after the retry delay and returns true.
  bool RetryLater(const RpcPtr& rpc, std::function<void()> again);
  // `text` cut at every `sep`, empty pieces kept, nothing trimmed.
  static std::vector<std::string> SplitKeepingEmpty(const std::string& text, char sep);
  // Finish at once on the runner, else posted to it; no cleanup step.
  void FinishOnRunner();
  // The Resource Manager endpoint (ends in "/").
  const std::string& Endpoint() const { return azure_context_->endpoint_url(); }
  const std::string& Subscription() const { return azure_context_->subscription_id(); }
  // A "Sanity check failed at line: " error; true when `ok` is false.
  bool SanityCheckFailed(bool ok, const char* condition);

  ~NetworkOpBase() override;

  std::shared_ptr<CurlRPCRetryHelper> retrier_;

 private:
  RpcPtr NewRpc(const OutgoingRequest& outgoing);

  // The helper whose reply is being handled when the handler sends the
  // next request: kept until then.
  std::shared_ptr<CurlRPCRetryHelper> retired_;
};

}  // namespace velantra::kavix::cloud::azure
