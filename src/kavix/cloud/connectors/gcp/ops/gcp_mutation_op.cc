/*
 * Sends the requests of the mutation operations and settles their failures. SendRequest builds a
 * request and brings its reply back to the runner; a handler that finds a failure passes it to
 * RetryOrFail, which either schedules the step again or finishes the operation. GetCloudFunction
 * is a read built on SendRequest that leaves the failure decision to its callback.
 */
#include "kavix/cloud/connectors/gcp/ops/gcp_mutation_op.h"

#include <glog/logging.h>

#include "kavix/base/error.h"
#include "kavix/cloud/connectors/gcp/ops/request_failure.h"
#include "kavix/cloud/connectors/gcp/rest_api.pb.h"
#include "kavix/cloud/connectors/gcp/util.h"
#include "util/misc/url_escape.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/net/curl/curl_log_masking.h"

namespace velantra::kavix::cloud::gcp {

bool GcpMutationOp::SendRequest(util::net::TypeProto type, const std::string& url,
                                const std::string& body, std::function<void(const Rpc&)> handler,
                                int timeout_msecs) {
  auto rpc = CreateRpc();
  if (!rpc) {
    FinishOnRunner();
    return false;
  }
  rpc->set_type(type);
  SetCommonHeaders(rpc);
  rpc->request()->set_url(url);
  rpc->request()->set_fresh_connection(fresh_connections_);
  VLOG(1) << "URL: " << url;
  if (!body.empty()) {
    // Only the logged copy is masked; the request below carries the body unchanged.
    VLOG(1) << "BODY: " << util::net::MaskSecretsForLog(body);
    rpc->request()->set_body_zcbuf(ZeroCopyBuffer::FromString(body));
  } else if (type == util::net::kPost) {
    // The front end refuses a POST without a length, also an empty one.
    rpc->request()->SetHeaderField("Content-Length", "0");
  }
  std::function<void()> done = [rpc, handler = std::move(handler)] { handler(rpc); };
  // The mute check is wrapped first and the runner second, so the check happens on the runner when
  // the reply is handled, not when it arrives.
  muter_.Wrap(&done);
  runner_->Wrap(&done, false, false, false);
  rpc->request()->Send(std::move(done), timeout_msecs);
  return true;
}

bool GcpMutationOp::RetryOrFail(const Rpc& rpc, int32_t type, std::string detail,
                                const std::string& what, const std::string& retry_log,
                                std::function<void()> again) {
  // Must precede ShouldRetryOp, which judges the stored error and clears it when it grants a
  // resend.
  SetError(type, std::move(detail));
  if (ShouldRetryOp(rpc, false)) {
    LOG(INFO) << retry_log << " " << num_retries_;
    if (mem_tracer_) mem_tracer_->MaybePrintf(0, "Retry attempt: " + std::to_string(num_retries_));
    ScheduleRetry(std::move(again));
    return true;
  }
  // After a false return the operation has been finished, so the caller must not start further
  // steps.
  TraceError(RequestFailure(what, rpc, type));
  FinishOnRunner();
  return false;
}

std::string GcpMutationOp::CloudFunctionUrl(const std::string& project, const std::string& region,
                                            const std::string& name) {
  using googleapis::client::EscapeForUrl;
  // Project "p1", region "r1" and name "f" give /v1/projects/p1/locations/r1/functions/f on the
  // configured host.
  std::string url = "https://" + FLAGS_kavix_cloud_gcp_cloud_functions_host + "/v1/projects/" +
                    EscapeForUrl(project) + "/locations/" + EscapeForUrl(region) + "/functions";
  if (!name.empty()) url += "/" + EscapeForUrl(name);
  return url;
}

void GcpMutationOp::GetCloudFunction(
    const std::string& project, const std::string& region, const std::string& name,
    std::function<void(const Rpc&, int32_t, const CloudFunction&)> done) {
  SendRequest(util::net::kGet, CloudFunctionUrl(project, region, name), "",
              [this, done = std::move(done)](const Rpc& rpc) {
                CloudFunction function;
                int32_t type = base::Error::FromCurlHttpRpc(rpc);
                // The reply is parsed only after the request succeeded. A failed request leaves
                // error_ unset, so `done` must act on the type it is given, for instance by
                // passing it to RetryOrFail.
                if (type == base::ErrorProto::kNoError &&
                    IsCheckAndSetParseResponseError(rpc, &function)) {
                  type = error_;
                }
                // The function is a local passed by reference; `done` has to copy what it needs
                // later.
                done(rpc, type, function);
              },
              -1);
}

}  // namespace velantra::kavix::cloud::gcp
