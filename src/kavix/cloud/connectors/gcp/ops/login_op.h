#pragma once

// Obtains an OAuth2 access token for the service account of a GCP connector
// context with the JWT bearer grant (an RS256-signed JWT posted to the
// token endpoint) and stores it in the context.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kavix/cloud/connectors/gcp/ops/gcp_connector_base_op.h"

namespace velantra::kavix::cloud::gcp {

class LoginOp : public GcpConnectorBaseOp {
 public:
  LoginOp(std::shared_ptr<const misc::BaseOp::Context> op_context,
          std::shared_ptr<ConnectorContext> connector_context);
  ~LoginOp() override;

  // The signed JWT; empty when the key cannot sign. A credential: never
  // logged.
  std::string CreateJwt() const;
  std::string GetEncodedJwtHeader() const;
  std::string GetEncodedJwtClaims() const;
  std::string GetEncodedSignature(const std::string& signing_input) const;
  static std::string EncodeBase64(const std::string& bytes);
  // The "access_token" and "error_description" of a token reply; each
  // empty when missing, not a string, or the body is not a JSON object.
  static void ReadTokenReply(const std::string& body, std::string* token,
                             std::string* description);
  // The form body of the token request for `jwt`.
  static std::string TokenRequestBody(const std::string& jwt);

  // Seconds since the epoch for the "iat" claim (tests fix it).
  void set_now_secs_for_claims(std::function<int64_t()> now) { now_secs_ = std::move(now); }

 protected:
  void StartImpl() override;

 private:
  void TokenReplied(const std::shared_ptr<util::net::CurlHttpRpc>& rpc);

  std::function<int64_t()> now_secs_;
  // "iat" of the JWT being built, read once per login.
  mutable int64_t iat_secs_ = -1;
};

}  // namespace velantra::kavix::cloud::gcp
