/*
 * Carries a service request from its unsigned form to a reply or an error. MakeRequest fills in
 * the host, then loops: it signs a fresh copy, passes it to SendOnce and, on failure, asks the
 * retry strategy whether to go round again. SendOnce takes a slot, runs one curl call through
 * SendAndWait, gives the slot back and returns a reply or an AWSError whose retryable flag steers
 * that loop. Endpoint and signing region are worked out once, in the constructor. Concurrent calls
 * share the slot count, guarded by slots_mu_; SubmitAsync moves a call onto the executor.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_client.h"

#include <chrono>
#include <thread>

#include <glog/logging.h>

#include "kavix/cloud/connectors/aws/sdk/wire_codec.h"
#include "open_util/base/zero_copy_buffer.h"
#include "util/net/curl/curl_new_http_client.h"

namespace Aws::Client {

using velantra::util::net::CurlHttpClientInterface;
using velantra::util::net::CurlHttpRpc;
using velantra::util::net::CurlNewHttpClient;
namespace net = velantra::util::net;

// `attempted_retries` counts resends already made, so the first failure arrives with 0. With
// max_retries_ 3, the values 0, 1 and 2 are granted and 3 is refused: four sends in all.
bool DefaultRetryStrategy::ShouldRetry(const AWSError& error,
                                       long attempted_retries) const {
  return attempted_retries < max_retries_ && error.ShouldRetry();
}

long DefaultRetryStrategy::CalculateDelayBeforeNextRetry(
    const AWSError& /*error*/, long attempted_retries) const {
  // With the default scale the pauses are 25, 50 and 100 ms. The clamp to 0..20 keeps the shift
  // count from going negative or too wide, so the pause stops growing at scale_msecs_ * 2^20.
  return scale_msecs_ << std::min<long>(std::max<long>(attempted_retries, 0), 20);
}

bool SendAndWait(const CurlHttpRpc::Ptr& rpc, long timeout_msecs, long bound_msecs) {
  // The callback shares ownership of these three. If the wait gives up first, this frame is gone
  // when a late callback runs, and locals captured by reference would dangle.
  auto mu = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  auto done = std::make_shared<bool>(false);
  rpc->SendRequest(
      [mu, cv, done] {
        std::lock_guard<std::mutex> l(*mu);
        *done = true;
        cv->notify_one();
      },
      static_cast<int>(timeout_msecs));
  std::unique_lock<std::mutex> l(*mu);
  // The predicate is tested before sleeping, so an end that came before this wait is not missed,
  // and a spurious wakeup does not pass for one.
  return cv->wait_for(l, std::chrono::milliseconds(bound_msecs), [&] { return *done; });
}

ClientConfiguration::ClientConfiguration()
    : retryStrategy(std::make_shared<DefaultRetryStrategy>()) {}

std::string AWSClient::DomainOfRegion(const std::string& region) {
  if (region.starts_with("cn-")) return "amazonaws.com.cn";
  // The trailing dash keeps the two prefixes apart: "us-isob-east-1" does not start with
  // "us-iso-".
  if (region.starts_with("us-isob-")) return "sc2s.sgov.gov";
  if (region.starts_with("us-iso-")) return "c2s.ic.gov";
  // The us-gov- regions end here too, so callers that treat them differently must test that prefix
  // themselves.
  return "amazonaws.com";
}

namespace {

std::string SigningRegion(const ClientConfiguration& config,
                          const AWSClient::Service& service) {
  if (!service.global) return config.region;
  // Must come before the domain test: us-gov- regions share amazonaws.com and would otherwise sign
  // for us-east-1.
  if (config.region.starts_with("us-gov-")) return "us-gov-west-1";
  if (AWSClient::DomainOfRegion(config.region) == "amazonaws.com") return "us-east-1";
  return config.region;
}

std::string Endpoint(const ClientConfiguration& config,
                     const AWSClient::Service& service) {
  if (!config.endpointOverride.empty()) {
    std::string e = config.endpointOverride;
    const size_t scheme = e.find("://");
    if (scheme != std::string::npos) e = e.substr(scheme + 3);
    while (!e.empty() && e.back() == '/') e.pop_back();
    return e;
  }
  // A global service outside the amazonaws.com domain falls through to the regional form, e.g.
  // iam.cn-north-1.amazonaws.com.cn, and SigningRegion keeps that region to match.
  if (service.global && AWSClient::DomainOfRegion(config.region) == "amazonaws.com") {
    return config.region.starts_with("us-gov-")
               ? service.endpoint_prefix + ".us-gov.amazonaws.com"
               : service.endpoint_prefix + ".amazonaws.com";
  }
  return service.endpoint_prefix + "." + config.region + "." +
         AWSClient::DomainOfRegion(config.region);
}

net::TypeProto CurlMethod(Http::HttpMethod m) {
  switch (m) {
    case Http::HttpMethod::HTTP_GET: return net::kGet;
    case Http::HttpMethod::HTTP_POST: return net::kPost;
    case Http::HttpMethod::HTTP_DELETE: return net::kDelete;
    case Http::HttpMethod::HTTP_PUT: return net::kPut;
    case Http::HttpMethod::HTTP_HEAD: return net::kHead;
    case Http::HttpMethod::HTTP_PATCH: return net::kPatch;
  }
  return net::kGet;
}

const char* TransportFailure(net::RpcStatusProto status) {
  switch (status) {
    case net::kConnectionError: return "connection failed or dropped";
    case net::kTimeout: return "request timed out";
    case net::kSSLCertificateError: return "server certificate not trusted";
    case net::kSSLHandshakeError: return "TLS handshake failed";
    case net::kHostResolutionError: return "host name did not resolve";
    case net::kResponseMalformed: return "malformed HTTP response";
    case net::kCancelled: return "request cancelled";
    case net::kRequestMalformed: return "request could not be sent";
    case net::kResponseParsed: break;
  }
  return "request failed";
}

}  // namespace

// The initializers read config_ and service_, not the parameters, since `service` has been moved
// from. This relies on both being declared before endpoint_, signer_ and executor_ in the class. A
// configured executor is shared with its other holders; otherwise the client makes its own.
AWSClient::AWSClient(const ClientConfiguration& config, Service service,
                     std::shared_ptr<Auth::AWSCredentialsProvider> credentials,
                     AWSAuthV4Signer::PayloadSigningPolicy payload_policy)
    : config_(config),
      service_(std::move(service)),
      credentials_(std::move(credentials)),
      endpoint_(Endpoint(config_, service_)),
      signer_(service_.signing_name, SigningRegion(config_, service_), payload_policy,
              /*url_escape_path=*/service_.protocol != Protocol::kRestXml),
      executor_(config_.executor ? config_.executor
                                 : std::make_shared<Utils::Threading::DefaultExecutor>()) {
  CurlHttpClientInterface::Params params;
  if (!config_.caFile.empty()) params.ssl_ca_cert_file = config_.caFile;
  params.verify_ssl = config_.verifySSL;
  params.connection_timeout_msecs = config_.connectTimeoutMs;
  // The client's own slots bound the calls; each runs on its caller's thread.
  params.max_concurrent_requests = -1;
  params.proxy_host = config_.proxyHost;
  // Without a proxy host, a port or user left in the configuration has no effect.
  if (!config_.proxyHost.empty()) {
    params.proxy_port = static_cast<int>(config_.proxyPort);
    params.proxy_username = config_.proxyUserName;
    params.proxy_password = config_.proxyPassword;
  }
  http_ = std::make_shared<CurlNewHttpClient>(nullptr, params);
}

AWSClient::~AWSClient() = default;

bool AWSClient::SubmitAsync(std::function<void()> call) const {
  auto self = weak_from_this().lock();
  if (!self) {
    LOG(ERROR) << "AWS " << service_.signing_name
               << " client not owned by a shared pointer: no asynchronous calls";
    return false;
  }
  // The lambda's `self` holds the client while `call` runs, so `call` may use a raw pointer to it.
  // This can be the last reference, in which case the client is destroyed on the executor's side.
  if (!executor_->Submit([self, call = std::move(call)] { call(); })) {
    LOG(ERROR) << "AWS " << service_.signing_name
               << " executor refused a call: it is shutting down";
    return false;
  }
  return true;
}

bool AWSClient::AcquireSlot() const {
  std::unique_lock<std::mutex> l(slots_mu_);
  // A maxConnections of 0 counts as 1; otherwise no request could ever get a slot.
  const unsigned limit = std::max(config_.maxConnections, 1u);
  // A slot frees when a request ends, which its own time-out bounds.
  const auto bound = std::chrono::milliseconds(
      std::max<long>(config_.requestTimeoutMs, 1) + config_.connectTimeoutMs + 1000);
  // The test and the increment below happen under one lock, so two waiters cannot take the same
  // slot. With the default time-outs the wait lasts at most 3000 + 1000 + 1000 = 5000 ms.
  if (!slots_cv_.wait_for(l, bound, [&] { return in_flight_ < limit; })) return false;
  ++in_flight_;
  return true;
}

void AWSClient::ReleaseSlot() const {
  {
    std::lock_guard<std::mutex> l(slots_mu_);
    --in_flight_;
  }
  // One slot was freed, so waking one waiter is enough; the lock is already dropped, so it can
  // proceed at once.
  slots_cv_.notify_one();
}

AWSError AWSClient::ErrorOfReply(const HttpResponse& reply) const {
  return service_.protocol == Protocol::kJson
             ? Utils::Json::ParseJsonError(reply.body, reply.status, service_.error_lookup)
             : Query::ParseXmlError(reply.body, reply.status, service_.error_lookup);
}

HttpResponseOutcome AWSClient::SendOnce(const Http::HttpRequest& request) const {
  if (!AcquireSlot()) {
    return MakeNetworkError("no free connection slot of the " +
                            service_.signing_name + " client in time");
  }
  CurlHttpRpc::Ptr rpc = http_->CreateCurlHttpRpc(nullptr);
  rpc->set_type(CurlMethod(request.method));
  rpc->request()->set_url(request.Url());
  for (const auto& [name, value] : request.headers()) {
    // curl writes Host from the URL, as it was signed.
    if (strcasecmp(name.c_str(), "Host") == 0) continue;
    rpc->request()->SetHeaderField(name, value);
  }
  // Added after signing, so the signature does not cover this value.
  rpc->request()->SetHeaderField("User-Agent", config_.userAgent);
  if (!request.body.empty() || request.method == Http::HttpMethod::HTTP_POST ||
      request.method == Http::HttpMethod::HTTP_PUT) {
    rpc->request()->set_body_zcbuf(velantra::ZeroCopyBuffer::FromString(request.body));
  }
  // The wait is longer than the call's own time-out, by default 9000 ms against 3000, so normally
  // the call ends by itself with a status and this bound is only a fallback.
  const bool done = SendAndWait(rpc, config_.requestTimeoutMs,
                                config_.requestTimeoutMs + config_.connectTimeoutMs + 5000);
  ReleaseSlot();
  if (!done) {
    AWSError e = MakeNetworkError("request did not finish within its time-out");
    // The service may have received the request, so only an idempotent one may be sent again.
    e.SetRetryable(request.idempotent);
    return e;
  }
  // kResponseParsed means an HTTP reply arrived, even a 500; any other status leaves no reply to
  // read.
  if (rpc->status() != net::kResponseParsed) {
    AWSError e = MakeNetworkError(TransportFailure(rpc->status()));
    // Certificates and malformed requests do not heal by resending.
    if (rpc->status() == net::kSSLCertificateError ||
        rpc->status() == net::kRequestMalformed || rpc->status() == net::kCancelled) {
      e.SetRetryable(false);
    }
    // After a time-out or a dropped connection the service may have got the
    // request: a blind resend could apply it twice.
    const bool never_sent = rpc->status() == net::kHostResolutionError ||
                            rpc->status() == net::kSSLHandshakeError;
    // kConnectionError covers failed and dropped connections alike, so it counts as possibly sent.
    if (!request.idempotent && !never_sent) e.SetRetryable(false);
    return e;
  }
  HttpResponse reply;
  reply.status = rpc->response()->http_status();
  for (const auto& [name, values] : rpc->response()->header_fields()) {
    // A field with several values becomes several pairs of the same name.
    for (const auto& v : values) reply.headers.emplace_back(name, v);
  }
  reply.body = rpc->response()->TakeBodyString();
  if (reply.status >= 200 && reply.status < 300) return reply;
  AWSError e = ErrorOfReply(reply);
  for (const auto& [name, value] : reply.headers) {
    // An id found in the body wins over the header; among headers the first match stays.
    if (e.GetRequestId().empty() && strcasecmp(name.c_str(), "x-amzn-RequestId") == 0) {
      e.SetRequestId(value);
    }
  }
  return e;
}

HttpResponseOutcome AWSClient::MakeRequest(Http::HttpRequest request) const {
  if (request.host.empty()) {
    const size_t colon = endpoint_.rfind(':');
    // "host:8443" is split into host and port. A ']' marks a bracketed IPv6 address, whose last
    // colon may belong to the address, so that endpoint is kept whole.
    if (colon != std::string::npos && endpoint_.find(']') == std::string::npos) {
      request.host = endpoint_.substr(0, colon);
      request.port = atoi(endpoint_.c_str() + colon + 1);
    } else {
      request.host = endpoint_;
    }
    request.scheme = config_.scheme;
  }
  for (long attempt = 0;; ++attempt) {
    // Fetched for each attempt, so a resend picks up credentials renewed during the pause.
    const Auth::AWSCredentials credentials =
        credentials_ ? credentials_->GetAWSCredentials() : Auth::AWSCredentials();
    // Signing writes into the copy; the next attempt starts again from the unsigned request,
    // without the old signature.
    Http::HttpRequest signed_request = request;
    if (!signer_.SignRequest(signed_request, credentials, Utils::DateTime::Now())) {
      const std::string why = credentials_ ? credentials_->LastError() : std::string();
      return AWSError(CoreErrors::MISSING_AUTHENTICATION_TOKEN, "MissingAuthenticationToken",
                      "no AWS credentials to sign the " + service_.signing_name +
                          " request with" + (why.empty() ? "" : ": " + why),
                      false);
    }
    HttpResponseOutcome outcome = SendOnce(signed_request);
    if (outcome.IsSuccess()) return outcome;
    const AWSError& error = outcome.GetError();
    // A null strategy means a single send.
    if (!config_.retryStrategy || !config_.retryStrategy->ShouldRetry(error, attempt)) {
      return error;
    }
    long delay_msecs = config_.retryStrategy->CalculateDelayBeforeNextRetry(error, attempt);
    if (config_.scaleRetryDelayMsecs) delay_msecs = config_.scaleRetryDelayMsecs(delay_msecs);
    VLOG(1) << "AWS " << service_.signing_name << " request failed with "
            << error.GetExceptionName() << ", resending in " << delay_msecs << " ms";
    // SendOnce has already given its slot back, so a pausing call does not hold up other requests.
    if (delay_msecs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_msecs));
  }
}

// The host stays empty for MakeRequest to fill in, and `idempotent` keeps the request's default,
// which decides whether a lost reply leads to a resend.
HttpResponseOutcome AWSClient::MakeQueryRequest(const std::string& form_body) const {
  Http::HttpRequest r;
  r.method = Http::HttpMethod::HTTP_POST;
  r.path = "/";
  r.body = form_body;
  r.SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  return MakeRequest(std::move(r));
}

}  // namespace Aws::Client
