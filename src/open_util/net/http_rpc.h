#ifndef OPEN_UTIL_NET_HTTP_RPC_H_
#define OPEN_UTIL_NET_HTTP_RPC_H_

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "open_util/base/string_util.h"
#include "open_util/base/zero_copy_buffer.h"
#include "open_util/thread/fast_scoped_runner.h"
#include "open_util/net/connection_handle.h"

namespace velantra::net {

// One HTTP/1.1 exchange: a request and its response, for either side. Always
// held in shared ownership (CreatePtr).
class HttpRpc : public std::enable_shared_from_this<HttpRpc> {
 public:
  using Ptr = std::shared_ptr<HttpRpc>;

  enum Type : int32_t {
    kDelete = 0,
    kGet = 1,
    kHead = 2,
    kPatch = 3,
    kPost = 4,
    kPut = 5,
    // Answered by the server itself (the methods it serves); never sent by
    // the client.
    kOptions = 6,
  };

  enum RpcStatus : int32_t {
    kResponseAwaited = 0,
    kResponseParsed = 1,
    kResponseParseError = 2,
    kConnectionError = 3,
    kTimeout = 4,
  };

  using HeaderMap = std::unordered_map<std::string, std::string,
                                       CaseInsensitiveStringHash,
                                       CaseInsensitiveStringEqual>;

  class Message {
   public:
    virtual ~Message() = default;
    virtual std::shared_ptr<ZeroCopyBuffer> Serialize() const = 0;

    // Case-insensitive lookup; copies the value when `value` is not null.
    bool GetHeaderField(const std::string& name, std::string* value) const;
    // Replaces the value of an existing field (keeping the stored name) or
    // adds one. The name must be a token and the value visible text with
    // blanks inside (anything else could split or smuggle a message on the
    // wire): another field is refused (false) and nothing changes.
    bool SetHeaderField(std::string name, std::string value);
    // The stored value of a field, or null.
    std::string* FindHeaderField(const std::string& name);
    void ClearHeaderFields() { header_fields_.clear(); }
    // Appends one "name: value\r\n" line per field.
    void AppendHeaderFields(const std::shared_ptr<ZeroCopyBuffer>& out) const;
    void SetBodyZCBuf(std::shared_ptr<const ZeroCopyBuffer> body) {
      body_zcbuf_ = std::move(body);
    }

    const std::string& version() const { return version_; }
    void set_version(std::string version) { version_ = std::move(version); }
    const HeaderMap& header_fields() const { return header_fields_; }
    const std::shared_ptr<const ZeroCopyBuffer>& body_zcbuf() const {
      return body_zcbuf_;
    }
    int64_t body_size() const { return body_zcbuf_ ? body_zcbuf_->size() : 0; }
    HttpRpc* owner() const { return owner_; }

   protected:
    explicit Message(HttpRpc* owner) : owner_(owner) {}
    // Appends the header lines, leaving out the framing fields when the
    // message carries a body of its own (the generated length is the only one
    // on the wire).
    void AppendHeaderFieldsForWire(const std::shared_ptr<ZeroCopyBuffer>& out) const;
    void SourceAndDestination(bool request_direction, std::string* source,
                              std::string* destination) const;

    HttpRpc* const owner_;
    std::string version_ = "1.1";
    HeaderMap header_fields_;
    std::shared_ptr<const ZeroCopyBuffer> body_zcbuf_;
  };

  class Request : public Message {
   public:
    using SendFunc = std::function<void(Ptr, std::function<void()>)>;

    explicit Request(HttpRpc* owner) : Message(owner) {}

    void Send(const std::function<void()>& done, int timeout_msecs);
    bool IsLocal() const;
    std::string RemoteEndpointIpString() const;
    std::string DebugString() const;
    std::shared_ptr<ZeroCopyBuffer> Serialize() const override;

    const std::string& uri() const { return uri_; }
    void set_uri(std::string uri) { uri_ = std::move(uri); }
    int64_t deadline_usecs() const { return deadline_usecs_; }
    void set_deadline_usecs(int64_t v) { deadline_usecs_ = v; }
    void set_send_func(SendFunc f) { send_func_ = std::move(f); }

   private:
    std::string uri_;
    int64_t deadline_usecs_ = 0;
    SendFunc send_func_;
  };

  class Response : public Message {
   public:
    enum StatusCode : int32_t {
      kOk = 200,
      kNoContent = 204,
      kBadRequest = 400,
      kForbidden = 403,
      kNotFound = 404,
      kMethodNotAllowed = 405,
      kRequestTimeout = 408,
      kPayloadTooLarge = 413,
      kExpectationFailed = 417,
      kTooManyRequests = 429,
      kRequestHeaderFieldsTooLarge = 431,
      kInternalServerError = 500,
      kNotImplemented = 501,
      kServiceUnavailable = 503,
      kHttpVersionNotSupported = 505,
    };
    using SendFunc = std::function<void(Ptr)>;

    explicit Response(HttpRpc* owner) : Message(owner) {}

    void Send(std::shared_ptr<const ZeroCopyBuffer> body);
    void Send(StatusCode code, const std::string& text);
    static const char* StatusCodeToString(int32_t code);
    std::string DebugString() const;
    std::shared_ptr<ZeroCopyBuffer> Serialize() const override;

    int32_t status_code() const { return status_code_; }
    void set_status_code(int32_t code) { status_code_ = code; }
    const std::string& extra_text() const { return extra_text_; }
    void set_extra_text(std::string text) { extra_text_ = std::move(text); }
    void set_send_func(SendFunc f) { send_func_ = std::move(f); }
    bool has_send_func() const { return static_cast<bool>(send_func_); }

   private:
    int32_t status_code_ = kOk;
    std::string extra_text_;
    SendFunc send_func_;
  };

  // Field syntax shared by the reader and the writer.
  static bool IsTokenChar(unsigned char c);
  static bool IsToken(std::string_view text);
  // Visible text, obs-text, SP and HTAB.
  static bool IsFieldValue(std::string_view text);

  static Ptr CreatePtr(bool is_server, int64_t id);
  static const char* RequestTypeToString(int32_t type);

  void SendRequest(const std::function<void()>& done, int timeout_msecs) {
    request_->Send(done, timeout_msecs);
  }
  void SendResponse(std::shared_ptr<const ZeroCopyBuffer> body) {
    response_->Send(std::move(body));
  }

  bool is_server() const { return is_server_; }
  int64_t id() const { return id_; }
  const std::shared_ptr<Request>& request() const { return request_; }
  const std::shared_ptr<Response>& response() const { return response_; }
  Type type() const { return type_; }
  void set_type(Type type) { type_ = type; }
  RpcStatus rpc_status() const { return rpc_status_; }
  void set_rpc_status(RpcStatus s) { rpc_status_ = s; }
  bool log_rpc() const { return log_rpc_; }
  void set_log_rpc(bool v) { log_rpc_ = v; }
  const std::shared_ptr<TcpConnectionHandle>& conn_handle() const {
    return conn_handle_;
  }
  void set_conn_handle(std::shared_ptr<TcpConnectionHandle> h) {
    conn_handle_ = std::move(h);
  }
  int64_t creation_time_nsecs() const { return creation_time_nsecs_; }

  // Runs (if armed) when the exchange is destroyed, in the order added,
  // while the exchange still holds its request, response and connection.
  void AddScopedRunner(std::shared_ptr<FastScopedRunner<>> runner) {
    scoped_runners_.push_back(std::move(runner));
  }

  ~HttpRpc();

 private:
  HttpRpc(bool is_server, int64_t id);

  const bool is_server_;
  const int64_t id_;
  RpcStatus rpc_status_ = kResponseAwaited;
  bool log_rpc_ = false;
  std::shared_ptr<Request> request_;
  std::shared_ptr<Response> response_;
  std::shared_ptr<TcpConnectionHandle> conn_handle_;
  Type type_ = kGet;
  int64_t creation_time_nsecs_;
  std::list<std::shared_ptr<FastScopedRunner<>>> scoped_runners_;
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_HTTP_RPC_H_
