/*
 * Authorises a blob storage request by one of three means, tried in a fixed order: a SAS token
 * appended to the URL, a Bearer token, or a Shared Key signature. The date and version headers are
 * stamped first, because the signature covers them. For Shared Key, the method, a fixed list of
 * standard headers, the x-ms- headers and the account resource are joined into one string, which
 * is run through HMAC with the decoded account key and written as Base64. The service rebuilds
 * that string from what it receives, so a signed header, the method or the URL must not change
 * after signing.
 */
#include "marvend/vault/util/azure_request_signer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "marvend/base/uri_encode.h"
#include "marvend/vault/util/time.h"
#include "util/misc/base64_escape.h"
#include "util/misc/hash_util.h"
#include "util/net/curl/curl_log_masking.h"

// The signing below writes a zero Content-Length as empty, which holds for versions from
// 2015-02-21 on, so an older value in these flags would give signatures that do not match.
DEFINE_string(marvend_azure_adapter_storage_service_version, "2017-11-09",
              "Storage service version to use while communicating with Azure.");
DEFINE_string(marvend_azure_adapter_archive_service_version, "2019-02-02",
              "Storage service version to use for Azure Archive APIs.");
DEFINE_string(marvend_azure_adapter_worm_service_version, "2020-06-12",
              "Storage service version to use for Azure WORM APIs.");

namespace velantra::marvend::vault::util {

using velantra::util::net::CurlHttpRpc;

const size_t AzureRequestSigner::kMicrosoftHeaderPrefixLen =
    strlen(AzureRequestSigner::kMicrosoftHeaderPrefix);

namespace {

// The cast to unsigned char matters because tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The query of `url`, decoded, names lower-cased, each name's values sorted:
// the canonical form the storage service computes.
std::map<std::string, std::vector<std::string>> CanonicalQuery(const std::string& url) {
  // The map keeps names sorted, which is the order they are signed in. As an example,
  // "?b=2&Comp=list&b=1" becomes b with {1, 2}, then comp with {list}.
  std::map<std::string, std::vector<std::string>> out;
  const size_t q = url.find('?');
  if (q == std::string::npos) return out;
  std::string query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  size_t start = 0;
  // Each pass moves start past the next "&", and the last one leaves it at size + 1, which ends
  // the loop. Empty pieces, as in "a=1&&b=2", are skipped.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      // The first "=" alone separates name from value, so "marker=YWJj%3D=" yields "YWJj==".
      // Splitting comes before decoding, so an encoded "&" or "=" stays inside its value. A piece
      // without "=" is a name with an empty value.
      const size_t eq = pair.find('=');
      const std::string name = Lower(marvend::UriDecode(pair.substr(0, eq)));
      const std::string value = eq == std::string::npos ? "" : marvend::UriDecode(pair.substr(eq + 1));
      out[name].push_back(value);
    }
    start = end + 1;
  }
  for (auto& [name, values] : out) std::sort(values.begin(), values.end());
  return out;
}

// The decoded path of a URL, split as RFC 3986 (appendix B) does. Taken
// apart from the query, so that a query the URI parser refuses (a value
// with "=" in it, as Base64 markers have) does not lose the path.
std::string UrlPath(const std::string& url) {
  size_t pos = 0;
  const size_t first = url.find_first_of(":/?#");
  // A colon counts as the end of a scheme only if it comes before any "/", "?" or "#" and has
  // something in front of it.
  if (first != std::string::npos && first > 0 && url[first] == ':') pos = first + 1;
  // After "//" comes the host, which runs to the next "/", "?" or "#". If none follows, the URL
  // has no path.
  if (url.compare(pos, 2, "//") == 0) {
    pos = url.find_first_of("/?#", pos + 2);
    if (pos == std::string::npos) return std::string();
  }
  const size_t end = url.find_first_of("?#", pos);
  return marvend::UriDecode(url.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
}

}  // namespace

// The order of this list is the order of the lines in the string to sign, so it is part of the
// signature format and must not be rearranged.
AzureRequestSigner::AzureRequestSigner(const AuthParams& params)
    : params_(params),
      standard_header_names_{CurlHttpRpc::kHeaderNameContentEncoding,
                             CurlHttpRpc::kHeaderNameContentLanguage,
                             CurlHttpRpc::kHeaderNameContentLength,
                             CurlHttpRpc::kHeaderNameContentMD5,
                             CurlHttpRpc::kHeaderNameContentType,
                             CurlHttpRpc::kHeaderNameDate,
                             CurlHttpRpc::kHeaderNameIfModifiedSince,
                             CurlHttpRpc::kHeaderNameIfMatch,
                             CurlHttpRpc::kHeaderNameIfNoneMatch,
                             CurlHttpRpc::kHeaderNameIfUnmodifiedSince,
                             CurlHttpRpc::kHeaderNameRange} {}

bool AzureRequestSigner::SignRequest(const std::shared_ptr<CurlHttpRpc>& rpc,
                                     AzureRequestSigningParams signing_params) {
  auto& request = *rpc->request();
  const std::string date = GetNowGMTTimestampAsString(kLongDateFormatString);
  VLOG(2) << "Date header is " << date;
  request.SetHeaderField(kMicrosoftHeaderDate, date);
  // WORM wins when both API flags are set. The header is set before signing because its x-ms-
  // prefix makes it part of the signed text.
  if (signing_params.set_version_header) {
    const std::string& version =
        signing_params.is_worm_api      ? FLAGS_marvend_azure_adapter_worm_service_version
        : signing_params.is_archive_api ? FLAGS_marvend_azure_adapter_archive_service_version
                                        : FLAGS_marvend_azure_adapter_storage_service_version;
    request.SetHeaderField(kMicrosoftHeaderVersion, version);
  }
  // The token carries its own signature in the query, so no Authorization header is added and the
  // account key is not touched.
  if (!params_.sas_token.empty()) {
    const std::string& url = request.url();
    request.set_url(url + (url.find('?') != std::string::npos ? "&" : "?") + params_.sas_token);
    return true;
  }
  std::string value;
  if (!params_.bearer_token.empty()) {
    value = "Bearer " + params_.bearer_token;
  } else {
    std::string signature;
    // The signature is computed even when the caller wants no Authorization header, so a key that
    // does not decode fails the call in that case too.
    if (!ConstructSignature(*rpc, &signature)) {
      LOG(ERROR) << "The storage account key of " << params_.account_name
                 << " is not valid Base64; the request is not signed";
      return false;
    }
    value = "SharedKey " + params_.account_name + ":" + signature;
  }
  if (signing_params.set_authorization_header) {
    request.SetHeaderField(CurlHttpRpc::kHeaderNameAuthorization, value);
  }
  return true;
}

std::string AzureRequestSigner::ConstructStringToSign(const CurlHttpRpc& rpc) const {
  const auto& request = *rpc.request();
  std::string out = std::string(CurlHttpRpc::RequestTypeToString(rpc.type())) + "\n";
  for (const std::string& name : standard_header_names_) {
    std::string value;
    // An absent header still contributes its empty line, since the service tells these values
    // apart by position.
    request.GetHeaderField(name, &value);
    // Versions from 2015-02-21 sign a zero length as empty.
    if (name == CurlHttpRpc::kHeaderNameContentLength && value == "0") value.clear();
    out += value + "\n";
  }
  out += ConstructCanonicalizedHeader(request);
  out += ConstructCanonicalizedResource(request);
  // Copy sources and SAS URLs among the headers carry signatures.
  VLOG(2) << "String to sign: " << velantra::util::net::MaskSecretsForLog(out);
  return out;
}

bool AzureRequestSigner::ConstructSignature(const CurlHttpRpc& rpc, std::string* signature) const {
  std::string key;
  if (!googleapis::strings::Base64Unescape(params_.access_key.c_str(),
                                           static_cast<int>(params_.access_key.length()), &key)) {
    return false;
  }
  // The key goes in as decoded bytes, not as its Base64 text. The digest is raw bytes as well, and
  // its 32 bytes become 44 characters of Base64.
  const std::string digest =
      velantra::util::misc::CalculateHMACDigest(ConstructStringToSign(rpc), key);
  googleapis::strings::Base64Escape(digest, signature);
  return true;
}

std::string AzureRequestSigner::ConstructCanonicalizedHeader(
    const CurlHttpRpc::Request& request) const {
  std::map<std::string, std::string> headers;
  for (const auto& [name, values] : request.header_fields()) {
    const std::string lower = Lower(name);
    // The "<=" also drops a header named exactly "x-ms-", which has nothing after the prefix.
    if (lower.size() <= kMicrosoftHeaderPrefixLen ||
        lower.compare(0, kMicrosoftHeaderPrefixLen, kMicrosoftHeaderPrefix) != 0) {
      continue;
    }
    // A header with several values is signed with its last one, and one whose last value is empty
    // is left out altogether.
    if (values.empty() || values.back().empty()) continue;
    headers[lower] = values.back();
  }
  std::string out;
  for (const auto& [name, value] : headers) out += name + ":" + value + "\n";
  return out;
}

std::string AzureRequestSigner::ConstructCanonicalizedResource(
    const CurlHttpRpc::Request& request) const {
  std::string out = "/" + params_.account_name;
  const std::string path = UrlPath(request.url());
  // A URL without a path stands for the account root, so the resource is still "/acct/" for an
  // account named acct.
  if (path.empty() || path[0] != '/') out += "/";
  // The path was decoded by UrlPath and is encoded again here, so it is signed in one spelling
  // however the caller escaped it. Slashes stay as they are.
  out += marvend::UriEncode(path, false);
  // Unlike the path, query values go in decoded: b=2&b=1 adds a line "b:1,2".
  for (const auto& [name, values] : CanonicalQuery(request.url())) {
    out += "\n" + name + ":";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  }
  return out;
}

}  // namespace velantra::marvend::vault::util
