#pragma once

// Signature version 4 of AWS requests: the canonical request, the string to
// sign and the Authorization header, signed with the request's own time.

#include <string>

#include "kavix/cloud/connectors/aws/sdk/aws_credentials.h"
#include "kavix/cloud/connectors/aws/sdk/aws_http.h"
#include "kavix/cloud/connectors/aws/sdk/date_time.h"

namespace Aws::Client {

class AWSAuthV4Signer {
 public:
  // The numbers are the client constructors' payload signing policy.
  enum class PayloadSigningPolicy { RequestDependent = 0, Always = 1, Never = 2 };

  static constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";

  // `url_escape_path` false (S3): the path is signed as sent, encoded once;
  // true (every other service): the sent path is encoded a second time.
  AWSAuthV4Signer(std::string service_name, std::string region,
                  PayloadSigningPolicy policy = PayloadSigningPolicy::RequestDependent,
                  bool url_escape_path = true);

  // Sets Host, X-Amz-Date, X-Amz-Security-Token (temporary credentials),
  // X-Amz-Content-Sha256 (S3) and Authorization, replacing earlier ones, so
  // that a resend signed again carries only its new signature. False, with
  // the request unchanged, for credentials without a key pair.
  bool SignRequest(Http::HttpRequest& request,
                   const Auth::AWSCredentials& credentials,
                   const Utils::DateTime& now) const;

  // The pieces, for the tests and the stand-in's check. `request` must
  // carry the headers SignRequest sets.
  std::string CanonicalRequest(const Http::HttpRequest& request,
                               std::string* signed_headers) const;
  std::string CanonicalQuery(const Http::HttpRequest& request) const;
  std::string CanonicalPath(const Http::HttpRequest& request) const;
  std::string PayloadHash(const Http::HttpRequest& request) const;
  std::string StringToSign(const std::string& canonical_request,
                           const Utils::DateTime& now) const;
  std::string Signature(const std::string& string_to_sign,
                        const std::string& secret_key,
                        const Utils::DateTime& now) const;
  std::string CredentialScope(const Utils::DateTime& now) const;

  const std::string& service_name() const { return service_name_; }
  const std::string& region() const { return region_; }

 private:
  const std::string service_name_;
  const std::string region_;
  const PayloadSigningPolicy policy_;
  const bool url_escape_path_;
};

}  // namespace Aws::Client
