#ifndef OPEN_UTIL_W3_HTTP_URI_H_
#define OPEN_UTIL_W3_HTTP_URI_H_

#include <cstdint>
#include <string>
#include <unordered_map>

namespace velantra::w3 {

// The URI parts that percent-escaping distinguishes.
enum class UriComponent : int32_t {
  kScheme = 0,
  kHost = 1,
  kPort = 2,
  kPath = 3,
  kQuery = 4,
  kFragment = 5,
};

// A parsed URI or request target. Fields are public and hold unescaped text.
class HttpUri {
 public:
  enum Scheme : int32_t { kHttp = 0, kHttps = 1 };

  HttpUri() = default;

  // Parses `uri`; on success replaces all fields and returns true. On failure
  // returns false, leaves every field unchanged and stores the reason in
  // *error when it is not null.
  bool Reset(const std::string& uri, std::string* error = nullptr);

  // Renders the record with per-component percent-escaping. A relative
  // record (empty host) is written without scheme, host and port.
  std::string ToString() const;

  bool IsRelative() const;
  void Clear();

  // Splits the authority uri[begin, end) into host and port text. On failure
  // the message is written into *host.
  static bool ParseHostAndPort(const std::string& uri, int begin, int end,
                               std::string* host, std::string* port);
  // Splits the query uri[begin, end) into unescaped key/value pairs; the
  // first occurrence of a key wins.
  static bool ParseQueryParameters(
      const std::string& uri, int begin, int end,
      std::unordered_map<std::string, std::string>* params, std::string* error);

  Scheme scheme = kHttp;
  std::string host;
  uint16_t port = 80;
  std::string path;
  std::unordered_map<std::string, std::string> query_params;
  std::string fragment;
};

}  // namespace velantra::w3

#endif  // OPEN_UTIL_W3_HTTP_URI_H_
