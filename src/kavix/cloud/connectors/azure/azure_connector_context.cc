#include "kavix/cloud/connectors/azure/azure_connector_context.h"

#include <glog/logging.h>

#include "kavix/cloud/connectors/azure/azure_connector_util.h"

namespace velantra::kavix::cloud::azure {

AzureConnectorContext::AzureConnectorContext(
    std::string endpoint_url, int64_t version, int32_t instance_id,
    std::shared_ptr<thread::ClosureRunner> runner,
    std::shared_ptr<const AzureCredentials> azure_credentials, std::string proxy_host,
    int32_t proxy_port, std::string proxy_userid, std::string proxy_password)
    : AzureConnectorContextInterface(std::move(endpoint_url), version, instance_id,
                                     std::move(runner)),
      subscription_id_(azure_credentials->subscription_id()),
      application_id_(azure_credentials->application_id()),
      application_key_(azure_credentials->application_key()),
      tenant_id_(azure_credentials->tenant_id()),
      subscription_type_(azure_credentials->subscription_type()),
      proxy_host_(std::move(proxy_host)),
      proxy_port_(proxy_port),
      proxy_userid_(std::move(proxy_userid)),
      proxy_password_(std::move(proxy_password)) {
  CHECK(!subscription_id_.empty());
  CHECK(!application_id_.empty());
  CHECK(!application_key_.empty());
  CHECK(!tenant_id_.empty() || (subscription_type_ == kAzureStackADFS));
  if (IsAzureStackEntity(subscription_type_)) {
    CHECK(azure_credentials->has_azure_stack_region());
    CHECK(azure_credentials->has_azure_stack_hub_domain_name());
    azure_stack_region_ = azure_credentials->azure_stack_region();
    azure_stack_hub_domain_name_ = azure_credentials->azure_stack_hub_domain_name();
  }
  LOG(INFO) << "Creating Kavix Azure connector context with version: " << version
            << ", instance_id: " << instance_id;
  event_driver_ = std::make_shared<thread::EventDriver>(64, "", 1);
  util::net::CurlHttpClientInterface::Params params;
  if (!proxy_host_.empty()) {
    params.proxy_host = proxy_host_;
    params.proxy_port = proxy_port_;
    if (!proxy_userid_.empty() && !proxy_password_.empty()) {
      params.proxy_username = proxy_userid_;
      params.proxy_password = proxy_password_;
    }
  }
  rest_client_ = std::make_shared<util::net::CurlNewHttpClient>(event_driver_, params);
}

AzureConnectorContext::~AzureConnectorContext() {
  // The client's executors run on the event driver: the client goes first.
  rest_client_.reset();
  ReleaseOwnEventDriver(std::move(event_driver_));
}

std::string AzureConnectorContext::access_token() const {
  std::lock_guard<std::mutex> l(token_mutex_);
  return access_token_;
}

int64_t AzureConnectorContext::access_token_expires_on() const {
  std::lock_guard<std::mutex> l(token_mutex_);
  return access_token_expires_on_;
}

void AzureConnectorContext::SetAccessToken(std::string token, int64_t expires_on) {
  std::lock_guard<std::mutex> l(token_mutex_);
  access_token_ = std::move(token);
  access_token_expires_on_ = expires_on;
}

}  // namespace velantra::kavix::cloud::azure
