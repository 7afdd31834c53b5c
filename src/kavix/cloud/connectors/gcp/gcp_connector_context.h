#pragma once

// The connection state every GCP operation of one service account shares:
// the credentials, the OAuth2 access token the login obtains, and the one
// HTTP client all of the account's requests are made from.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/thread/event_driver.h"
#include "util/net/curl/curl_new_http_client.h"

DECLARE_int32(kavix_cloud_gcp_curl_max_ed_component_threads);

namespace velantra::kavix::cloud::gcp {

class GcpConnectorContextInterface : public ConnectorContext {
 public:
  using ConnectorContext::ConnectorContext;
  bool NeedsRefresh() const override { return true; }
};

class GcpConnectorContext : public GcpConnectorContextInterface {
 public:
  // A proxy port outside 1..65535 with a proxy host is refused by the
  // client's set-up: the context then has no client (see http_client_ok).
  GcpConnectorContext(std::string name, int64_t version, int32_t instance_id,
                      std::shared_ptr<thread::ClosureRunner> runner,
                      std::shared_ptr<const GcpCredentials> credentials, std::string proxy_host,
                      int64_t proxy_port, std::string proxy_userid, std::string proxy_password);
  ~GcpConnectorContext() override;

  // The token is written by logins and read by every request of the
  // account, from any runner.
  std::string access_token() const;
  void SetAccessToken(std::string token);

  // One login per context at a time: the first caller gets true and must
  // start the login, then call EndRefresh; later callers get false and
  // `done` runs when that login ends.
  bool JoinRefresh(std::function<void()> done);
  void EndRefresh();
  bool refresh_in_progress() const;

  const std::shared_ptr<const GcpCredentials>& credentials() const { return credentials_; }
  // Null when the proxy settings were refused.
  const std::shared_ptr<util::net::CurlNewHttpClient>& http_client() const {
    return http_client_;
  }
  // Why there is no client; empty when there is one.
  const std::string& http_client_error() const { return http_client_error_; }
  const std::string& proxy_host() const { return proxy_host_; }
  int64_t proxy_port() const { return proxy_port_; }
  const std::string& proxy_userid() const { return proxy_userid_; }
  const std::string& proxy_password() const { return proxy_password_; }
  // The client's parameters as set up (for tests of the proxy rules).
  const util::net::CurlHttpClientInterface::Params& client_params() const {
    return client_params_;
  }

 private:
  mutable std::mutex mu_;
  std::string access_token_;
  bool refreshing_ = false;
  std::vector<std::function<void()>> refresh_waiters_;

  const std::shared_ptr<const GcpCredentials> credentials_;
  const std::string proxy_host_;
  const int64_t proxy_port_;
  const std::string proxy_userid_;
  const std::string proxy_password_;
  util::net::CurlHttpClientInterface::Params client_params_;
  std::string http_client_error_;
  std::shared_ptr<thread::EventDriver> event_driver_;
  std::shared_ptr<util::net::CurlNewHttpClient> http_client_;
};

}  // namespace velantra::kavix::cloud::gcp
