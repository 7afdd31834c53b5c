/*
 * Keeps a request's headers and builds its URL from the decoded fields, and supplies the string
 * helpers for that. Url joins the scheme, HostHeader, EncodedPath and EncodedQuery, the last two
 * by way of URLEncode. Nothing encoded is stored: each call works from the fields as they are
 * then, so a change to path or query shows in the next call.
 */
#include "kavix/cloud/connectors/aws/sdk/aws_http.h"

#include <strings.h>

namespace Aws::Http {

const char* HttpMethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::HTTP_GET: return "GET";
    case HttpMethod::HTTP_POST: return "POST";
    case HttpMethod::HTTP_DELETE: return "DELETE";
    case HttpMethod::HTTP_PUT: return "PUT";
    case HttpMethod::HTTP_HEAD: return "HEAD";
    case HttpMethod::HTTP_PATCH: return "PATCH";
  }
  // Reached only by a value outside the enumeration. The switch has no default, which lets the
  // compiler warn when a new method lacks a case.
  return "GET";
}

void HttpRequest::SetHeader(const std::string& name, const std::string& value) {
  // Removing first leaves one entry for the name, whatever its case was before, and moves it to
  // the end of the list.
  RemoveHeader(name);
  headers_.emplace_back(name, value);
}

void HttpRequest::RemoveHeader(const std::string& name) {
  std::erase_if(headers_, [&](const auto& h) {
    return strcasecmp(h.first.c_str(), name.c_str()) == 0;
  });
}

bool HttpRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers_) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string HttpRequest::GetHeader(const std::string& name) const {
  for (const auto& h : headers_) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return "";
}

std::string HttpRequest::HostHeader() const {
  // The port is dropped only when it fits the scheme: "https" with 443 gives "host", "http" with
  // 443 gives "host:443".
  const bool default_port = port == 0 || (scheme == "https" && port == 443) ||
                            (scheme == "http" && port == 80);
  return default_port ? host : host + ":" + std::to_string(port);
}

std::string HttpRequest::EncodedPath() const {
  // An empty path becomes "/" and "a b" becomes "/a%20b". The path must be decoded: a "%20" in it
  // would go out as "%2520".
  const std::string p = path.empty() || path[0] != '/' ? "/" + path : path;
  return Utils::StringUtils::URLEncode(p, /*keep_slash=*/true);
}

std::string HttpRequest::EncodedQuery() const {
  std::string out;
  for (const auto& [name, value] : query) {
    // Each pair writes at least its "=", so a non-empty string means that a pair came before.
    if (!out.empty()) out += '&';
    out += Utils::StringUtils::URLEncode(name) + "=" +
           Utils::StringUtils::URLEncode(value);
  }
  return out;
}

std::string HttpRequest::Url() const {
  std::string url = scheme + "://" + HostHeader() + EncodedPath();
  if (!query.empty()) url += "?" + EncodedQuery();
  return url;
}

}  // namespace Aws::Http

namespace Aws::Utils::StringUtils {

std::string URLEncode(const std::string& text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes above 127 index kHex with 8 to 15 and not with a negative number: byte
  // 0xC3 becomes "%C3".
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool URLDecode(const std::string& text, std::string* out) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Collected apart from the caller's string, which stays untouched when an escape is malformed.
  std::string r;
  r.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      r += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" fails here, "%41" passes.
    if (i + 2 >= text.size()) return false;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    r += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  *out = std::move(r);
  return true;
}

std::string ToLower(std::string text) {
  for (auto& c : text) {
    // ASCII letters only, independent of the locale; other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string TrimAndCollapse(const std::string& text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A run of blanks is written only once a later character follows, and not at the start, so "
    // a \t b " becomes "a b".
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace Aws::Utils::StringUtils
