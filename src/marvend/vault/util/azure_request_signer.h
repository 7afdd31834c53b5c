#pragma once

// Makes one Azure Storage Blob request ready to send: stamps x-ms-date
// (and x-ms-version when asked) and authorises it with a Shared Key
// signature, a Bearer token or a SAS query string.

#include <string>
#include <vector>

#include <gflags/gflags_declare.h>

#include "util/net/curl/curl_http_rpc.h"

DECLARE_string(marvend_azure_adapter_storage_service_version);
DECLARE_string(marvend_azure_adapter_archive_service_version);
DECLARE_string(marvend_azure_adapter_worm_service_version);

namespace velantra::marvend::vault::util {

struct AzureRequestSigningParams {
  bool is_archive_api = false;
  bool set_version_header = true;
  bool set_authorization_header = true;
  bool is_worm_api = false;
};

class AzureRequestSigner {
 public:
  struct AuthParams {
    std::string account_name;
    // The account key as Base64 text, as the storage service hands it out.
    std::string access_key;
    std::string bearer_token;
    // Without a leading "?" or "&"; wins over the other two.
    std::string sas_token;
  };

  static constexpr const char* kLongDateFormatString = "%a, %d %b %Y %H:%M:%S GMT";
  static constexpr const char* kMicrosoftHeaderDate = "x-ms-date";
  static constexpr const char* kMicrosoftHeaderVersion = "x-ms-version";
  static constexpr const char* kMicrosoftHeaderPrefix = "x-ms-";
  static const size_t kMicrosoftHeaderPrefixLen;

  explicit AzureRequestSigner(const AuthParams& params);

  // Call once the method, URL and other headers are final. False (logged,
  // no Authorization header set) when the Shared Key is not valid Base64:
  // keys come from Azure replies and are not trusted blindly.
  bool SignRequest(const std::shared_ptr<velantra::util::net::CurlHttpRpc>& rpc,
                   AzureRequestSigningParams signing_params);

  std::string ConstructStringToSign(const velantra::util::net::CurlHttpRpc& rpc) const;
  // False when the key does not decode.
  bool ConstructSignature(const velantra::util::net::CurlHttpRpc& rpc,
                          std::string* signature) const;
  std::string ConstructCanonicalizedHeader(
      const velantra::util::net::CurlHttpRpc::Request& request) const;
  std::string ConstructCanonicalizedResource(
      const velantra::util::net::CurlHttpRpc::Request& request) const;

 private:
  const AuthParams params_;
  const std::vector<std::string> standard_header_names_;
};

}  // namespace velantra::marvend::vault::util
