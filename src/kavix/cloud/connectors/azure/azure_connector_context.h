#pragma once

// The connection state all Azure operations of one subscription share: the
// service principal, the ARM endpoint, the current access token and the
// HTTP client every request is made from.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kavix/cloud/base/credentials.pb.h"
#include "kavix/cloud/connectors/connector_context.h"
#include "open_util/thread/event_driver.h"
#include "util/net/curl/curl_new_http_client.h"

namespace velantra::kavix::cloud::azure {

class AzureConnectorContextInterface : public ConnectorContext {
 public:
  using ConnectorContext::ConnectorContext;
  bool NeedsRefresh() const override { return true; }
};

class AzureConnectorContext : public AzureConnectorContextInterface {
 public:
  AzureConnectorContext(std::string endpoint_url, int64_t version, int32_t instance_id,
                        std::shared_ptr<thread::ClosureRunner> runner,
                        std::shared_ptr<const AzureCredentials> azure_credentials,
                        std::string proxy_host, int32_t proxy_port, std::string proxy_userid,
                        std::string proxy_password);
  ~AzureConnectorContext() override;

  const std::string& subscription_id() const { return subscription_id_; }
  const std::string& application_id() const { return application_id_; }
  const std::string& application_key() const { return application_key_; }
  const std::string& tenant_id() const { return tenant_id_; }
  SubscriptionType subscription_type() const { return subscription_type_; }
  const std::string& proxy_host() const { return proxy_host_; }
  int32_t proxy_port() const { return proxy_port_; }
  const std::string& proxy_userid() const { return proxy_userid_; }
  const std::string& proxy_password() const { return proxy_password_; }
  std::string azure_stack_region() const { return azure_stack_region_; }
  std::string azure_stack_hub_domain_name() const { return azure_stack_hub_domain_name_; }

  // The token pair is written by the login and read by every request of the
  // subscription, from any thread.
  std::string access_token() const;
  // Seconds since the epoch; 0 until the first login.
  int64_t access_token_expires_on() const;
  void SetAccessToken(std::string token, int64_t expires_on);

  const std::shared_ptr<util::net::CurlNewHttpClient>& rest_client() const {
    return rest_client_;
  }

 private:
  const std::string subscription_id_;
  const std::string application_id_;
  const std::string application_key_;
  const std::string tenant_id_;
  const SubscriptionType subscription_type_;
  const std::string proxy_host_;
  const int32_t proxy_port_;
  const std::string proxy_userid_;
  const std::string proxy_password_;
  std::string azure_stack_region_;
  std::string azure_stack_hub_domain_name_;
  mutable std::mutex token_mutex_;
  std::string access_token_;
  int64_t access_token_expires_on_ = 0;
  std::shared_ptr<thread::EventDriver> event_driver_;
  std::shared_ptr<util::net::CurlNewHttpClient> rest_client_;
};

}  // namespace velantra::kavix::cloud::azure
