#pragma once

// One HTTP request of the AWS client layer as it is signed and sent: the
// path and the query parameters are held decoded and encoded once on the
// way out.

#include <string>
#include <utility>
#include <vector>

namespace Aws::Http {

enum class HttpMethod { HTTP_GET, HTTP_POST, HTTP_DELETE, HTTP_PUT, HTTP_HEAD, HTTP_PATCH };

const char* HttpMethodName(HttpMethod method);

class HttpRequest {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  HttpMethod method = HttpMethod::HTTP_GET;
  std::string scheme = "https";
  std::string host;
  // 0: the scheme's default.
  int port = 0;
  // Decoded; starts with '/'.
  std::string path = "/";
  // Decoded names and values, in the order given (names may repeat).
  Pairs query;
  std::string body;
  // Whether a resend after a failure that leaves open whether the service
  // got the request (a time-out, a dropped connection) is harmless.
  bool idempotent = true;

  // Replaces every value of the header (names compare case-insensitively).
  void SetHeader(const std::string& name, const std::string& value);
  void RemoveHeader(const std::string& name);
  bool HasHeader(const std::string& name) const;
  // The header's value; empty when absent.
  std::string GetHeader(const std::string& name) const;
  const Pairs& headers() const { return headers_; }

  // "host" or "host:port" when the port is not the scheme's default.
  std::string HostHeader() const;
  // The path encoded once, every byte but unreserved ones and '/'.
  std::string EncodedPath() const;
  // The query as sent: names and values encoded, in the order given.
  std::string EncodedQuery() const;
  std::string Url() const;

 private:
  Pairs headers_;
};

}  // namespace Aws::Http

namespace Aws::Utils::StringUtils {

// RFC 3986 percent-encoding: every byte but A-Z a-z 0-9 - _ . ~ becomes %XX
// (upper-case hex); with `keep_slash` '/' stays too.
std::string URLEncode(const std::string& text, bool keep_slash = false);
// Reverses URLEncode ('+' stays '+'); false on a malformed escape.
bool URLDecode(const std::string& text, std::string* out);
std::string ToLower(std::string text);
// Leading and trailing blanks removed and inner runs of blanks made one.
std::string TrimAndCollapse(const std::string& text);

}  // namespace Aws::Utils::StringUtils
