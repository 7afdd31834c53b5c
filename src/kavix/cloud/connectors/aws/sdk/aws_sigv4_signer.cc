/*
 * Signs an HTTP request with AWS Signature Version 4. SignRequest first sets the headers to be
 * covered, then reduces the request to a canonical text, hashes that into a string to sign, and
 * computes its HMAC under a key derived from the secret, day, region and service. The
 * Authorization header comes last, as it carries the result. The signer's own fields are const, so
 * signing changes only the request passed in.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_sigv4_signer.h"

#include <algorithm>
#include <map>
#include <vector>

#include "util/misc/hash_util.h"

namespace Aws::Client {

using Http::HttpRequest;
using Utils::DateFormat;
using Utils::DateTime;
using velantra::util::misc::CalculateHMACDigest;
using velantra::util::misc::CalculateSha256Ascii;
using velantra::util::misc::HexEncode;
namespace su = Utils::StringUtils;

namespace {

// Headers a proxy or the transport may change on the way.
bool IsUnsignedHeader(const std::string& lower_name) {
  // Expects a name already in lower case. Authorization is left out because a signature cannot
  // cover itself; this also lets CanonicalRequest give the same text before and after signing.
  return lower_name == "user-agent" || lower_name == "expect" ||
         lower_name == "x-amzn-trace-id" || lower_name == "authorization";
}

}  // namespace

AWSAuthV4Signer::AWSAuthV4Signer(std::string service_name, std::string region,
                                 PayloadSigningPolicy policy,
                                 bool url_escape_path)
    : service_name_(std::move(service_name)),
      region_(std::move(region)),
      policy_(policy),
      url_escape_path_(url_escape_path) {}

std::string AWSAuthV4Signer::CanonicalPath(const HttpRequest& request) const {
  // With the second encoding, a path sent as /a%20b is signed as /a%2520b; slashes stay as they
  // are.
  const std::string sent = request.EncodedPath();
  return url_escape_path_ ? su::URLEncode(sent, /*keep_slash=*/true) : sent;
}

std::string AWSAuthV4Signer::CanonicalQuery(const HttpRequest& request) const {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(request.query.size());
  for (const auto& [name, value] : request.query) {
    encoded.emplace_back(su::URLEncode(name), su::URLEncode(value));
  }
  // Sorting must follow encoding, as the order is that of the encoded names, then values: "a/"
  // becomes "a%2F" and goes before "a-", though raw it would come after. Repeated names are kept,
  // so b=2, a=2, a=1 gives a=1&a=2&b=2.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

std::string AWSAuthV4Signer::PayloadHash(const HttpRequest& request) const {
  // S3 states the hash in a header; an unsigned payload says so there.
  if (!url_escape_path_ && policy_ == PayloadSigningPolicy::Never &&
      request.scheme == "https") {
    return kUnsignedPayload;
  }
  // Reached for RequestDependent and Always alike, and for Never over plain http or outside S3. An
  // empty body still yields a hash, that of the empty string.
  return CalculateSha256Ascii(request.body);
}

std::string AWSAuthV4Signer::CanonicalRequest(const HttpRequest& request,
                                              std::string* signed_headers) const {
  // The map gives the sorted order the signature needs and merges names that differ only in case:
  // "X-A: 1" and "x-a: 2" become "x-a:1,2".
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers()) {
    const std::string lower = su::ToLower(name);
    if (IsUnsignedHeader(lower)) continue;
    std::string& slot = headers[lower];
    if (!slot.empty()) slot += ',';
    slot += su::TrimAndCollapse(value);
  }
  std::string canonical_headers;
  std::string names;
  for (const auto& [name, value] : headers) {
    canonical_headers += name + ":" + value + "\n";
    if (!names.empty()) names += ';';
    names += name;
  }
  if (signed_headers != nullptr) *signed_headers = names;
  // A hash already stated in the header wins, so the signed text agrees with what the request
  // declares, UNSIGNED-PAYLOAD included.
  const std::string payload = request.HasHeader("x-amz-content-sha256")
                                  ? request.GetHeader("x-amz-content-sha256")
                                  : PayloadHash(request);
  // Each canonical header ends in its own newline, so the extra one leaves the blank line the
  // format requires before the signed names.
  return std::string(Http::HttpMethodName(request.method)) + "\n" +
         CanonicalPath(request) + "\n" + CanonicalQuery(request) + "\n" +
         canonical_headers + "\n" + names + "\n" + payload;
}

std::string AWSAuthV4Signer::CredentialScope(const DateTime& now) const {
  return now.ToGmtDateStamp() + "/" + region_ + "/" + service_name_ +
         "/aws4_request";
}

std::string AWSAuthV4Signer::StringToSign(const std::string& canonical_request,
                                          const DateTime& now) const {
  return "AWS4-HMAC-SHA256\n" + now.ToGmtString(DateFormat::ISO_8601_BASIC) +
         "\n" + CredentialScope(now) + "\n" +
         CalculateSha256Ascii(canonical_request);
}

// Each raw digest is the key of the next HMAC, in the same order as the credential scope: day,
// region, service, "aws4_request". CalculateHMACDigest takes the message first and the key second.
// Only the final digest is hex-encoded.
std::string AWSAuthV4Signer::Signature(const std::string& string_to_sign,
                                       const std::string& secret_key,
                                       const DateTime& now) const {
  std::string key = CalculateHMACDigest(now.ToGmtDateStamp(), "AWS4" + secret_key);
  key = CalculateHMACDigest(region_, key);
  key = CalculateHMACDigest(service_name_, key);
  key = CalculateHMACDigest("aws4_request", key);
  return HexEncode(CalculateHMACDigest(string_to_sign, key));
}

bool AWSAuthV4Signer::SignRequest(HttpRequest& request,
                                  const Auth::AWSCredentials& credentials,
                                  const DateTime& now) const {
  if (credentials.GetAWSAccessKeyId().empty() ||
      credentials.GetAWSSecretKey().empty()) {
    return false;
  }
  request.RemoveHeader("Authorization");
  request.SetHeader("Host", request.HostHeader());
  request.SetHeader("X-Amz-Date", now.ToGmtString(DateFormat::ISO_8601_BASIC));
  if (credentials.GetSessionToken().empty()) {
    // Drops a token left from an earlier signing with temporary credentials; it would otherwise be
    // signed and sent beside a key pair it does not belong to.
    request.RemoveHeader("X-Amz-Security-Token");
  } else {
    request.SetHeader("X-Amz-Security-Token", credentials.GetSessionToken());
  }
  if (!url_escape_path_) {
    // Must come before CanonicalRequest, which both signs this header and reads the payload hash
    // back from it.
    request.SetHeader("X-Amz-Content-Sha256", PayloadHash(request));
  }
  std::string signed_headers;
  const std::string canonical = CanonicalRequest(request, &signed_headers);
  // The same `now` serves X-Amz-Date, the scope and the key; separate clock readings could fall on
  // either side of midnight GMT and disagree on the day.
  const std::string signature =
      Signature(StringToSign(canonical, now), credentials.GetAWSSecretKey(), now);
  request.SetHeader("Authorization",
                    "AWS4-HMAC-SHA256 Credential=" +
                        credentials.GetAWSAccessKeyId() + "/" +
                        CredentialScope(now) + ", SignedHeaders=" +
                        signed_headers + ", Signature=" + signature);
  return true;
}

}  // namespace Aws::Client
