#pragma once

// The transport every service client shares: the client configuration, the
// retry strategy it asks after a failed request, and the loop that signs,
// sends and, when the strategy says so, signs anew and resends.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_credentials_provider.h"
#include "kavix/cloud/connectors/aws/sdk/aws_error.h"
#include "kavix/cloud/connectors/aws/sdk/aws_http.h"
#include "kavix/cloud/connectors/aws/sdk/aws_sigv4_signer.h"
#include "kavix/cloud/connectors/aws/sdk/executor.h"

namespace velantra::util::net {
class CurlHttpClientInterface;
class CurlHttpRpc;
}  // namespace velantra::util::net

namespace Aws::Client {

// Sends `rpc` with the time-out and waits for its end at most `bound_msecs`;
// false when it did not end in time.
bool SendAndWait(const std::shared_ptr<velantra::util::net::CurlHttpRpc>& rpc,
                 long timeout_msecs, long bound_msecs);

class RetryStrategy {
 public:
  virtual ~RetryStrategy() = default;
  virtual bool ShouldRetry(const AWSError& error, long attempted_retries) const = 0;
  virtual long CalculateDelayBeforeNextRetry(const AWSError& error,
                                             long attempted_retries) const = 0;
  virtual long GetMaxAttempts() const { return 0; }
  virtual void GetSendToken() {}
  virtual bool HasSendToken() {
    GetSendToken();
    return true;
  }
};

// At most `max_retries` resends of a retryable error, 25 ms doubling.
class DefaultRetryStrategy : public RetryStrategy {
 public:
  explicit DefaultRetryStrategy(long max_retries = 3, long scale_msecs = 25)
      : max_retries_(max_retries), scale_msecs_(scale_msecs) {}
  bool ShouldRetry(const AWSError& error, long attempted_retries) const override;
  long CalculateDelayBeforeNextRetry(const AWSError& error,
                                     long attempted_retries) const override;

 private:
  const long max_retries_;
  const long scale_msecs_;
};

struct ClientConfiguration {
  ClientConfiguration();

  std::string region = "us-east-1";
  std::string scheme = "https";
  // "host" or "host:port": replaces the service's own endpoint.
  std::string endpointOverride;
  std::string userAgent = "velantra-aws/1.0";
  bool verifySSL = true;
  // Empty: --curl_http_default_ssl_ca_cert_file.
  std::string caFile;
  long connectTimeoutMs = 1000;
  long requestTimeoutMs = 3000;
  // Requests of one client in flight at once; more wait for a slot.
  unsigned maxConnections = 25;
  std::string proxyHost;
  unsigned proxyPort = 0;
  std::string proxyUserName;
  // Never logged.
  std::string proxyPassword;
  std::shared_ptr<RetryStrategy> retryStrategy;
  // Runs the ...Async calls; a DefaultExecutor when none is given.
  std::shared_ptr<Utils::Threading::Executor> executor;
  // Turns a pause before a resend into the pause actually waited (tests
  // shorten it); empty: as given.
  std::function<long(long)> scaleRetryDelayMsecs;
};

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
using HttpResponseOutcome = Outcome<HttpResponse>;

// How a service answers errors.
enum class Protocol { kEc2Query, kQuery, kJson, kRestXml };

class AWSClient : public std::enable_shared_from_this<AWSClient> {
 public:
  struct Service {
    // The signing name ("ec2", "sts", "s3").
    std::string signing_name;
    // The host's first label: "ec2" in ec2.us-east-1.amazonaws.com.
    std::string endpoint_prefix;
    Protocol protocol = Protocol::kQuery;
    // One endpoint for every region of a partition (IAM).
    bool global = false;
    // Maps a wire code to the service's own error number; -1 when unknown.
    int (*error_lookup)(const std::string& code) = nullptr;
  };

  AWSClient(const ClientConfiguration& config, Service service,
            std::shared_ptr<Auth::AWSCredentialsProvider> credentials,
            AWSAuthV4Signer::PayloadSigningPolicy payload_policy =
                AWSAuthV4Signer::PayloadSigningPolicy::RequestDependent);
  virtual ~AWSClient();

  AWSClient(const AWSClient&) = delete;
  AWSClient& operator=(const AWSClient&) = delete;

  // Sends the request (host filled in when empty), resending as the retry
  // strategy says, signing each send anew. Blocks the calling thread.
  HttpResponseOutcome MakeRequest(Http::HttpRequest request) const;

  // A query or EC2-query action as a form POST to "/".
  HttpResponseOutcome MakeQueryRequest(const std::string& form_body) const;

  const ClientConfiguration& config() const { return config_; }
  const Service& service() const { return service_; }
  // The host the requests go to: the override or the service's host of
  // the configured region's partition.
  const std::string& endpoint() const { return endpoint_; }
  const std::string& signing_region() const { return signer_.region(); }
  const std::shared_ptr<Auth::AWSCredentialsProvider>& credentials_provider() const {
    return credentials_;
  }

  // Runs `call` on the configuration's executor, keeping the client alive
  // until it returns. False, and `call` never runs, when the executor
  // refuses it or the client is not owned by a shared pointer.
  bool SubmitAsync(std::function<void()> call) const;

  // The partition's domain of a region: amazonaws.com, amazonaws.com.cn,
  // c2s.ic.gov, sc2s.sgov.gov.
  static std::string DomainOfRegion(const std::string& region);

 private:
  HttpResponseOutcome SendOnce(const Http::HttpRequest& signed_request) const;
  AWSError ErrorOfReply(const HttpResponse& reply) const;
  bool AcquireSlot() const;
  void ReleaseSlot() const;

  const ClientConfiguration config_;
  const Service service_;
  const std::shared_ptr<Auth::AWSCredentialsProvider> credentials_;
  std::string endpoint_;
  AWSAuthV4Signer signer_;
  std::shared_ptr<velantra::util::net::CurlHttpClientInterface> http_;
  std::shared_ptr<Utils::Threading::Executor> executor_;
  mutable std::mutex slots_mu_;
  mutable std::condition_variable slots_cv_;
  mutable unsigned in_flight_ = 0;
};

}  // namespace Aws::Client
