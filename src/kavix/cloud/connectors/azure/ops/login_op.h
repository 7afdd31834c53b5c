#pragma once

// Obtains an OAuth2 access token for the service principal of an Azure
// connector context (client-credentials grant) and stores it there. Azure
// Stack subscriptions first read the token audience from the hub's
// metadata endpoint; ADFS hubs ask their own token service.

#include <memory>
#include <string>

#include <gflags/gflags_declare.h>

#include "kavix/cloud/connectors/azure/ops/azure_connector_base_op.h"
#include "kavix/cloud/connectors/azure/ops/curl_rpc_retry_helper.h"

DECLARE_int32(kavix_cloud_azure_access_token_expire_buffer);
DECLARE_string(kavix_cloud_azure_public_token_host);
DECLARE_string(kavix_cloud_azure_gov_token_host);

namespace velantra::kavix::cloud::azure {

class LoginOp : public AzureConnectorBaseOp {
 public:
  static std::shared_ptr<LoginOp> CreatePtr(
      std::shared_ptr<const misc::BaseOp::Context> op_context,
      std::shared_ptr<ConnectorContext> connector_context);

  LoginOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
          std::shared_ptr<ConnectorContext> connector_context);
  ~LoginOp() override;

  // The token request's URL and form body (the body holds the secret).
  std::string TokenUrl() const;
  std::string TokenRequestBody() const;
  static std::string FormatTokenRequestBody(const std::string& application_id,
                                            const std::string& resource,
                                            const std::string& application_key);
  const std::string& resource() const { return resource_; }

  // Whether an Azure AD token replaces the stored one: newer than it, and
  // not claiming to live longer than the buffer allows.
  static bool AcceptsToken(int64_t expires_on, int64_t expires_in, int64_t stored_expires_on,
                           int64_t now_secs);

 protected:
  void StartImpl() override;

 private:
  void FetchResourcePath();
  void FetchResourcePathDone(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void FetchAccessToken();
  void FetchAccessTokenDone(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void HandleAzureAdReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);
  void HandleAdfsReply(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  std::shared_ptr<CurlRPCRetryHelper> retrier_;
  std::string resource_;
};

}  // namespace velantra::kavix::cloud::azure
