// The REST client runtime: what an operation writes into a request, how the
// request goes over HTTPS (one deadline, redirects only within the origin,
// no cookies, TLS always verified), and the decoders by media type.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qa/lib/swaggerConnector/models/model.h"

namespace velantra::util::net {
class CurlNewHttpClient;
}  // namespace velantra::util::net

namespace velantra::qa::rest {

namespace models = swagger::models;
using models::Failure;
using models::Result;

inline constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(30);
inline constexpr int kMaxRedirects = 10;
inline constexpr std::string_view kJson = "application/json";

enum class ErrorKind : uint8_t {
  kWriter,       // a parameter could not be written; nothing was sent
  kConnect,      // no connection, or it broke while sending or receiving
  kTls,          // the peer's certificate or the handshake failed
  kTimeout,      // the deadline passed
  kRedirects,    // more than kMaxRedirects redirects
  kContentType,  // "parse content type: %s"
  kNoConsumer,   // "no consumer: %q"
  kDecode,       // the body did not decode
  kDeclared,     // a declared error record (404)
  kDefault,      // the default error record
  kUnexpected,   // a transport handed back a result of another operation
};

class ResponseRecord;

// The error of a call: the runtime's own, or a declared or default record.
struct CallError {
  ErrorKind kind = ErrorKind::kConnect;
  std::string text;
  std::shared_ptr<const ResponseRecord> record;
  std::string Error() const;
};

// A call's outcome: its success record, or an error; never both.
struct Reply {
  std::shared_ptr<const ResponseRecord> result;
  std::optional<CallError> error;
  bool ok() const { return !error.has_value(); }
  static Reply Fail(ErrorKind kind, std::string text) {
    return Reply{.error = CallError{.kind = kind, .text = std::move(text)}};
  }
};

// What a decoder fills: the payload kind a response row declares.
struct Payload {
  enum class Kind : uint8_t { kNone, kModel, kModelList, kTexts, kAny, kBytes };
  Kind kind = Kind::kNone;
  const models::ModelDesc* desc = nullptr;  // kModel, kModelList
  std::optional<models::Record> model;
  std::vector<models::Record> models;
  std::vector<std::string> texts;
  models::AnyValue any;
  std::string bytes;
  // The "%+v" rendering: the model's own, list elements as their addresses.
  std::string Render() const;
};

// A decoder for one media type.
class Consumer {
 public:
  virtual ~Consumer() = default;
  // `body` whole; an empty or blank body leaves the payload as made.
  virtual Result<void> Decode(std::string_view body, Payload* payload) const = 0;
};

// The media type of a Content-Type value, lower case, parameters dropped;
// an empty value is JSON. Failures read as the parser's message.
Result<std::string> ParseMediaType(std::string_view header);
// The registered decoder, or nullptr.
const Consumer* ConsumerFor(std::string_view media_type);
// The first JSON value of `body` ("" when the body is blank), and whether
// what was found is at least lexically one value.
std::string_view FirstJsonValue(std::string_view body);

// The request an operation's writer fills.
class Request {
 public:
  void SetTimeout(std::chrono::nanoseconds t) { timeout_ = t; }
  Result<void> SetPathParam(std::string_view name, std::string value);
  // Each value one pair; no values adds nothing.
  Result<void> SetQueryParam(std::string_view name, std::vector<std::string> values);
  // One encoded JSON value; the runtime adds the line feed.
  Result<void> SetBody(std::string json);

  std::chrono::nanoseconds timeout() const { return timeout_; }
  const std::map<std::string, std::string>& path_params() const { return path_; }
  const std::map<std::string, std::vector<std::string>>& query() const { return query_; }
  const std::optional<std::string>& body() const { return body_; }

 private:
  std::chrono::nanoseconds timeout_ = kDefaultTimeout;
  std::map<std::string, std::string> path_;
  std::map<std::string, std::vector<std::string>> query_;
  std::optional<std::string> body_;
};

// A response as the reader sees it.
struct Response {
  int status = 0;
  std::string content_type;  // the header's text, "" when missing
  std::string body;
};

// Path and query writing: the base path and the pattern joined and cleaned,
// then every "{name}" filled with its value escaped as one segment. A value
// that is empty, "." or ".." is refused: it would address another resource.
Result<std::string> BuildPath(std::string_view base_path, std::string_view pattern,
                              const std::map<std::string, std::string>& params);
std::string EscapeSegment(std::string_view value);
std::string EscapeQueryComponent(std::string_view value);
// Names in byte order, "name=value" pairs joined by "&".
std::string EncodeQuery(const std::map<std::string, std::vector<std::string>>& query);

// What one call hands the transport.
struct Operation {
  std::string_view id;
  std::string_view method;
  std::string_view path_pattern;
  std::vector<std::string_view> produces{kJson};
  std::vector<std::string_view> consumes{kJson};
  std::vector<std::string_view> schemes{"https"};
  std::function<Result<void>(Request*)> writer;
  std::function<Reply(const Response&, const Consumer&)> reader;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Writes, sends, reads; blocks until the outcome is known.
  virtual Reply Submit(const Operation& op) = 0;
};

// The scheme a request goes with: the transport's list, else the
// operation's; "https" when the list holds it, else its first; "http".
std::string_view ChooseScheme(const std::vector<std::string>& own,
                              const std::vector<std::string_view>& op);

// The HTTP(S) transport. Its HTTP client, the CA file, connect-to list and
// bearer token are taken at the first call, so building it sends nothing
// and reads no setting.
class HttpTransport : public Transport {
 public:
  HttpTransport(std::string host, std::string base_path, std::vector<std::string> schemes);
  ~HttpTransport() override;

  Reply Submit(const Operation& op) override;

  const std::string& host() const { return host_; }
  const std::string& base_path() const { return base_path_; }
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  void Start();

  const std::string host_;
  const std::string base_path_;
  const std::vector<std::string> schemes_;
  const bool dump_;
  std::once_flag started_;
  std::shared_ptr<util::net::CurlNewHttpClient> client_;
  std::string bearer_token_;
};

// The runtime's constructor of a transport.
std::shared_ptr<Transport> NewTransport(std::string host, std::string base_path,
                                        std::vector<std::string> schemes);

// The standard formats registry (no named format is consulted).
std::shared_ptr<const models::Formats> StandardFormats();

// The diagnostic dump's text of a request or response: credential headers
// and JSON members named like secrets masked.
std::string MaskForDump(std::string_view head, std::string_view body);

}  // namespace velantra::qa::rest
