/*
 * Builds requests, sends them once or through a retry helper, and turns answers into an
 * operation's outcome. A derived operation sends with a handler, and that handler either sends
 * again, pauses through RetryLater, follows a Location URL or ends through FinishOnRunner. Both
 * ways of sending build their request in NewRpc and wrap the reply in the operation's muter, so a
 * late answer does not reach an operation that has been muted. Errors are recorded before
 * FinishOnRunner is called, because that call ends the operation with whatever is set.
 */
#include "kavix/cloud/connectors/azure/ops/network_op_base.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/azure/azure_connector_interface.h"
#include "kavix/cloud/connectors/azure/azure_connector_util.h"
#include "kavix/cloud/connectors/azure/ops/create_private_endpoint_op.h"
#include "kavix/cloud/connectors/azure/ops/get_operation_status_op.h"
#include "open_util/base/zero_copy_buffer.h"

namespace velantra::kavix::cloud::azure {

using util::net::CurlHttpRpc;

namespace {
constexpr int kMaxSends = 10;
}  // namespace

// The setup callback given to the helper holds a plain `this` and is not muted, so a derived
// destructor that skipped the mute and wait could leave it running against a half-destroyed
// object.
NetworkOpBase::~NetworkOpBase() {
  // Derived destructors have muted and waited already.
  retrier_.reset();
  retired_.reset();
}

NetworkOpBase::RpcPtr NetworkOpBase::NewRpc(const OutgoingRequest& outgoing) {
  auto rpc = azure_context_->rest_client()->CreateCurlHttpRpc(nullptr);
  rpc->set_type(outgoing.method);
  SetCommonHeaders(rpc);
  for (const auto& [name, value] : outgoing.headers) rpc->request()->SetHeaderField(name, value);
  rpc->request()->set_url(outgoing.url);
  if (!outgoing.body.empty()) rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(outgoing.body));
  return rpc;
}

void NetworkOpBase::SendRetried(std::function<OutgoingRequest()> build, ReplyHandler reply) {
  // The caller may be inside the reply handler of the current helper, and replacing that helper
  // outright would destroy it during its own callback. With sends A, B and C, sending B retires A,
  // and sending C retires B and releases A.
  retired_ = std::move(retrier_);
  retrier_ = std::make_shared<CurlRPCRetryHelper>(mem_tracer_, progress_reporter_, runner_,
                                                  kMaxSends);
  // A plain pointer is captured because a shared one would make the helper own itself through its
  // callback and never be freed.
  CurlRPCRetryHelper* retrier = retrier_.get();
  // Not muted with the operation: a muted step would leave the helper
  // without a request. The helper is the operation's and goes with it.
  retrier_->SetCurlRpcSetupCb([this, retrier, build = std::move(build)] {
    retrier->SetCurlHttpRpc(NewRpc(build()));
  });
  std::function<void(RpcPtr)> done = [reply = std::move(reply)](RpcPtr rpc) { reply(rpc); };
  // Only the muter is applied here, as the helper was given the runner itself. SendDirect has to
  // wrap for both.
  muter_.Wrap(&done);
  retrier_->Send(std::move(done),
                 FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

void NetworkOpBase::GetRetried(std::string url, ReplyHandler reply) {
  SendRetried(
      [url = std::move(url)] {
        // This may run once per send, so the URL is copied and not moved out. The method and body
        // keep their defaults, a GET with no body.
        OutgoingRequest outgoing;
        outgoing.url = url;
        return outgoing;
      },
      std::move(reply));
}

// "a,,b" cut at ',' gives "a", "" and "b", and "a," gives "a" and "". An empty text gives one
// empty piece, so the result has at least one element.
std::vector<std::string> NetworkOpBase::SplitKeepingEmpty(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

void NetworkOpBase::SendDirect(const OutgoingRequest& outgoing, ReplyHandler reply) {
  RpcPtr rpc = NewRpc(outgoing);
  // No member keeps this request, so the closure holds it until the handler has read the response.
  std::function<void()> done = [rpc, reply = std::move(reply)] { reply(rpc); };
  runner_->Wrap(&done, false, false, true);
  muter_.Wrap(&done);
  rpc->request()->Send(std::move(done),
                       FLAGS_kavix_cloud_azure_cluster_manager_http_connection_timeout_msecs);
}

void NetworkOpBase::After(int64_t msecs, std::function<void()> fn) {
  muter_.Wrap(&fn);
  runner_->Add(std::move(fn), ScaledWaitMsecs(msecs));
}

// Callers have to sort out failed answers first. Any status other than 200 and 204 is treated as
// accepted here, so a 404 without a Location would be reported as a missing header.
void NetworkOpBase::FinishOrFollow(const RpcPtr& rpc, int32_t try_after_secs) {
  const int status = rpc->response()->http_status();
  if (status == 200 || status == 204) {
    FinishOnRunner();
    return;
  }
  const bool following =
      FollowLocation(rpc, try_after_secs, [this](int32_t type, std::string detail) {
        // This runs for success as well as failure: the status operation's outcome becomes this
        // operation's own before it ends.
        SetError(type, std::move(detail));
        FinishOnRunner();
      });
  if (!following) {
    SetError(base::ErrorProto::kCloudInternalError,
             "Unable to find location header in the response.");
    TraceError(error_detail_);
    FinishOnRunner();
  }
}

bool NetworkOpBase::FollowLocation(const RpcPtr& rpc, int32_t try_after_secs,
                                   std::function<void(int32_t type, std::string detail)> done) {
  std::string location;
  if (!rpc->response()->GetHeaderField(CurlHttpRpc::kHeaderNameLocation, &location) ||
      location.empty()) {
    return false;
  }
  // Everything from the '?' on is kept out of the log, so ".../op1?x=1" is logged as ".../op1". A
  // URL without a query is logged whole. This has to come before the string is moved into the
  // params.
  VLOG(2) << "URL Location to check status: " << location.substr(0, location.find('?'));
  AzureConnectorInterface::GetOperationStatusParams params;
  params.op_context = context_;
  params.connector_context = azure_context_;
  params.progress_reporter = progress_reporter_;
  params.location = std::move(location);
  params.try_after_secs = try_after_secs;
  auto status_op = std::make_shared<GetOperationStatusOp>(std::move(params));
  // The closure shares ownership of the status operation, which would otherwise be released when
  // this method returns, and its error is read from it at the end.
  std::function<void()> finished = [status_op, done = std::move(done)] {
    done(status_op->error(), status_op->error_detail());
  };
  runner_->Wrap(&finished, false, false, true);
  muter_.Wrap(&finished);
  status_op->Start(std::move(finished), true, nullptr);
  return true;
}

bool NetworkOpBase::LoadPrivateDnsZonePath(std::string* path) {
  std::string detail;
  if (PrivateDnsZonePath(FLAGS_private_dns_zone_id, path, &detail)) return true;
  SetError(base::ErrorProto::kInvalidRequest, detail);
  TraceError(detail);
  return false;
}

bool NetworkOpBase::RetryLater(const RpcPtr& rpc, std::function<void()> again) {
  // The error is stored first because ShouldRetryOp takes no argument and judges the operation's
  // state. When this returns false the error stays set, and the caller still has to finish.
  error_ = base::Error::FromCurlHttpRpc(rpc);
  if (!ShouldRetryOp()) return false;
  LOG(INFO) << "Retry Attempt: " << retries_;
  After(GetRetryDelayMsecs(retries_), std::move(again));
  return true;
}

void NetworkOpBase::FinishOnRunner() {
  // The flag is set before the call so that CleanupAndFinishOp goes straight to finishing, without
  // a cleanup step.
  cleanup_started_ = true;
  CleanupAndFinishOp();
}

// Records the error but does not finish the operation, so a caller that gets true still has to end
// it and return. The text after "line: " is the condition as passed in, not a number.
bool NetworkOpBase::SanityCheckFailed(bool ok, const char* condition) {
  if (ok) return false;
  SetError(base::ErrorProto::kInvalidRequest,
           std::string("Sanity check failed at line: ") + condition);
  TraceError(error_detail_);
  return true;
}

}  // namespace velantra::kavix::cloud::azure
