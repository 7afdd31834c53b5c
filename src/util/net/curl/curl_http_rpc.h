#pragma once

// One HTTP call of the cloud connectors: filled by the caller, executed by
// a CurlHttpClientInterface, and read back in the done callback.

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <strings.h>
#include <vector>

#include "open_util/base/zero_copy_buffer.h"

namespace velantra::net {
class TransportEndpoint;
}  // namespace velantra::net

namespace velantra::util::net {

class CurlHttpClientInterface;

// The request method.
enum TypeProto {
  kDelete = 1,
  kGet = 2,
  kHead = 3,
  kPatch = 4,
  kPost = 5,
  kPut = 6,
};

// How the transfer ended.
enum RpcStatusProto {
  kResponseParsed = 1,
  kConnectionError = 2,
  kTimeout = 3,
  kSSLCertificateError = 4,
  kSSLHandshakeError = 5,
  kHostResolutionError = 6,
  kResponseMalformed = 7,
  // The client was gone or went away before the call ran; not worth a retry.
  kCancelled = 8,
  // The call could not be sent as given (malformed URL, unsupported
  // protocol); not worth a retry either.
  kRequestMalformed = 9,
};

// The HTTP status as the record knows it; each value is the status number.
enum HttpStatusCodeProto {
  kContinue = 100,
  kOk = 200,
  kCreated = 201,
  kAccepted = 202,
  kNoContent = 204,
  kPartialContent = 206,
  kResumeIncomplete = 308,
  kBadRequest = 400,
  kUnauthorized = 401,
  kForbidden = 403,
  kNotFound = 404,
  kMethodNotAllowed = 405,
  kRequestTimeout = 408,
  kRequestConflict = 409,
  kGone = 410,
  kLengthRequired = 411,
  kRequestEntityTooLarge = 413,
  kRangeNotSatisfiable = 416,
  kUnprocessableEntity = 422,
  kTooManyRequests = 429,
  kVersionNotSupported = 450,
  kInternalServerError = 500,
  kNotImplemented = 501,
  kBadGateway = 502,
  kServiceUnavailable = 503,
  kGatewayTimeout = 504,
  kHttpVersionNotSupported = 505,
  kUnknown = 600,
};

// Both print as numbers.
std::ostream& operator<<(std::ostream& os, RpcStatusProto status);
std::ostream& operator<<(std::ostream& os, HttpStatusCodeProto code);

class CurlHttpRpc : public std::enable_shared_from_this<CurlHttpRpc> {
 public:
  using Ptr = std::shared_ptr<CurlHttpRpc>;
  using Type = TypeProto;

  // Header names compare case-insensitively and keep the spelling with
  // which they were first set.
  struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
  };
  using HeaderFieldMap =
      std::map<std::string, std::vector<std::string>, CaseInsensitiveLess>;

  class Message {
   public:
    explicit Message(CurlHttpRpc* rpc) : rpc_(rpc) {}
    virtual ~Message() = default;
    virtual std::string ToString() const;

    // Appends a value; never replaces.
    void SetHeaderField(const std::string& name, const std::string& value);
    // Presence of the field; `value_out` (may be null) gets its last value.
    bool GetHeaderField(const std::string& name, std::string* value_out) const;
    // Every value of the field in the order added, or null.
    const std::vector<std::string>* GetHeaderFields(
        const std::string& name) const;
    const HeaderFieldMap& header_fields() const { return header_fields_; }

    void set_body_zcbuf(std::shared_ptr<const ZeroCopyBuffer> body) {
      body_zcbuf_ = std::move(body);
    }
    const std::shared_ptr<const ZeroCopyBuffer>& body_zcbuf() const {
      return body_zcbuf_;
    }

    // Streamed request bodies: called, with a closure that resumes the
    // paused transfer, when every byte of the current body was handed over.
    using BodyConsumedCallback = std::function<void(std::function<void()>)>;
    void set_body_consumed_cb(BodyConsumedCallback cb) {
      body_consumed_cb_ = std::move(cb);
    }
    const BodyConsumedCallback& body_consumed_cb() const {
      return body_consumed_cb_;
    }

    CurlHttpRpc* rpc() const { return rpc_; }

   private:
    CurlHttpRpc* const rpc_;
    HeaderFieldMap header_fields_;
    std::shared_ptr<const ZeroCopyBuffer> body_zcbuf_;
    BodyConsumedCallback body_consumed_cb_;
  };

  class Request : public Message {
   public:
    using SendFunc = std::function<void(Ptr)>;
    using ProgressCallback =
        std::function<int(int64_t dl_total, int64_t dl_now, int64_t ul_total,
                          int64_t ul_now)>;

    explicit Request(CurlHttpRpc* rpc) : Message(rpc) {}
    ~Request() override;

    // Starts the call; `done` runs exactly once after the outcome is
    // written (at once, on this thread, when the client is gone).
    void Send(std::function<void()> done, int timeout_msecs);

    void SetAccessCredentials(std::string username, std::string password) {
      username_ = std::move(username);
      password_ = std::move(password);
    }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }

    // Opens `file_path` as the body of a PUT. False, with the reason
    // logged, when the file cannot be examined or opened; the request must
    // then not be sent.
    bool SetFileToUpload(const std::string& file_path);
    FILE* upload_file_handle() const { return upload_file_handle_; }
    int64_t upload_file_size() const { return upload_file_size_; }

    std::string ToString() const override;

    const std::string& url() const { return url_; }
    void set_url(std::string url) { url_ = std::move(url); }
    int64_t timeout_msecs() const { return timeout_msecs_; }
    void set_timeout_msecs(int64_t v) { timeout_msecs_ = v; }
    int64_t max_send_bytes_per_sec() const { return max_send_bytes_per_sec_; }
    void set_max_send_bytes_per_sec(int64_t v) { max_send_bytes_per_sec_ = v; }
    int64_t max_recv_bytes_per_sec() const { return max_recv_bytes_per_sec_; }
    void set_max_recv_bytes_per_sec(int64_t v) { max_recv_bytes_per_sec_ = v; }
    const SendFunc& send_func() const { return send_func_; }
    void set_send_func(SendFunc f) { send_func_ = std::move(f); }
    const std::shared_ptr<velantra::net::TransportEndpoint>&
    socks_proxy_endpoint() const {
      return socks_proxy_endpoint_;
    }
    void set_socks_proxy_endpoint(
        std::shared_ptr<velantra::net::TransportEndpoint> ep) {
      socks_proxy_endpoint_ = std::move(ep);
    }
    const std::string& socks_proxy_credentials() const {
      return socks_proxy_credentials_;
    }
    void set_socks_proxy_credentials(std::string c) {
      socks_proxy_credentials_ = std::move(c);
    }
    bool disable_dns_cache() const { return disable_dns_cache_; }
    void set_disable_dns_cache(bool v) { disable_dns_cache_ = v; }
    // A connection of its own for this call: libcurl sends a request again
    // when the kept-alive connection it went out on dies before an answer,
    // which a call that must not run twice cannot have.
    bool fresh_connection() const { return fresh_connection_; }
    void set_fresh_connection(bool v) { fresh_connection_ = v; }
    const ProgressCallback& progress_cb() const { return progress_cb_; }
    void set_progress_cb(ProgressCallback cb) { progress_cb_ = std::move(cb); }
    int64_t last_progress_usecs() const { return last_progress_usecs_; }
    void set_last_progress_usecs(int64_t v) { last_progress_usecs_ = v; }
    int64_t progress_interval_usecs() const { return progress_interval_usecs_; }
    void set_progress_interval_usecs(int64_t v) { progress_interval_usecs_ = v; }

   private:
    std::string url_;
    int64_t timeout_msecs_ = 0;
    std::string username_;
    std::string password_;
    FILE* upload_file_handle_ = nullptr;
    int64_t upload_file_size_ = -1;
    int64_t max_send_bytes_per_sec_ = 0;
    int64_t max_recv_bytes_per_sec_ = 0;
    SendFunc send_func_;
    std::shared_ptr<velantra::net::TransportEndpoint> socks_proxy_endpoint_;
    std::string socks_proxy_credentials_;
    bool disable_dns_cache_ = false;
    bool fresh_connection_ = false;
    ProgressCallback progress_cb_;
    int64_t last_progress_usecs_ = 0;
    int64_t progress_interval_usecs_ = 0;
  };

  class Response : public Message {
   public:
    explicit Response(CurlHttpRpc* rpc) : Message(rpc) {}

    static HttpStatusCodeProto ConvertHttpStatusToStatusCode(int http_status);
    static bool IsHttpStatusCodeError(int http_status);
    static const char* StatusCodeToString(HttpStatusCodeProto code);

    std::string ToString() const override;

    HttpStatusCodeProto status_code() const { return status_code_; }
    void set_status_code(HttpStatusCodeProto c) { status_code_ = c; }
    const std::string& status_message() const { return status_message_; }
    void set_status_message(std::string m) { status_message_ = std::move(m); }
    int http_status() const { return http_status_; }
    void set_http_status(int s) { http_status_ = s; }

    // The client's own buffer as the body: TakeBodyString may then move the
    // bytes out instead of copying them.
    void set_received_body(ZeroCopyBuffer::Ptr body) {
      received_body_ = body;
      set_body_zcbuf(std::move(body));
    }
    // The body as a string, leaving the response without one: without a
    // copy when it is the client's buffer and nothing else refers to it.
    std::string TakeBodyString();

   private:
    ZeroCopyBuffer::Ptr received_body_;
    HttpStatusCodeProto status_code_ = kUnknown;
    std::string status_message_;
    int http_status_ = -1;
  };

  // Only clients create calls (CurlHttpClientInterface::CreateCurlHttpRpc).
  explicit CurlHttpRpc(int64_t rpc_id);
  CurlHttpRpc(const CurlHttpRpc&) = delete;
  CurlHttpRpc& operator=(const CurlHttpRpc&) = delete;

  int64_t rpc_id() const { return rpc_id_; }
  Type type() const { return type_; }
  void set_type(Type type) { type_ = type; }
  RpcStatusProto status() const { return status_; }
  void set_status(RpcStatusProto status) { status_ = status; }
  const std::shared_ptr<Request>& request() const { return request_; }
  const std::shared_ptr<Response>& response() const { return response_; }
  const std::weak_ptr<CurlHttpClientInterface>& client() const {
    return client_;
  }
  void set_client(std::weak_ptr<CurlHttpClientInterface> client) {
    client_ = std::move(client);
  }

  void SendRequest(std::function<void()> done, int timeout_msecs) {
    request_->Send(std::move(done), timeout_msecs);
  }

  static const char* RequestTypeToString(TypeProto type);
  static const char* StatusToString(RpcStatusProto status);

  static constexpr const char* kHeaderNameAccept = "Accept";
  static constexpr const char* kHeaderNameAuthorization = "Authorization";
  static constexpr const char* kHeaderNameContentEncoding = "Content-Encoding";
  static constexpr const char* kHeaderNameContentLanguage = "Content-Language";
  static constexpr const char* kHeaderNameContentLength = "Content-Length";
  static constexpr const char* kHeaderNameContentMD5 = "Content-MD5";
  static constexpr const char* kHeaderNameContentRange = "Content-Range";
  static constexpr const char* kHeaderNameContentType = "Content-Type";
  static constexpr const char* kHeaderNameCookie = "Cookie";
  static constexpr const char* kHeaderNameSetCookie = "Set-Cookie";
  static constexpr const char* kHeaderNamePrefer = "Prefer";
  static constexpr const char* kHeaderNameDate = "Date";
  static constexpr const char* kHeaderNameExpect = "Expect";
  static constexpr const char* kHeaderNameHost = "Host";
  static constexpr const char* kHeaderNameIfMatch = "If-Match";
  static constexpr const char* kHeaderNameIfModifiedSince = "If-Modified-Since";
  static constexpr const char* kHeaderNameIfNoneMatch = "If-None-Match";
  static constexpr const char* kHeaderNameIfUnmodifiedSince =
      "If-Unmodified-Since";
  static constexpr const char* kHeaderNameLastModified = "Last-Modified";
  static constexpr const char* kHeaderNameLocation = "Location";
  static constexpr const char* kHeaderNameMetadata = "Metadata";
  static constexpr const char* kHeaderNameRange = "Range";
  static constexpr const char* kHeaderNameTransferEncoding =
      "Transfer-Encoding";
  static constexpr const char* kHeaderNameUserAgent = "User-Agent";
  static constexpr const char* kHeaderNameXAuthToken = "X-Auth-Token";
  static constexpr const char* kHeaderNameXHTTPMethod = "X-HTTP-Method";
  static constexpr const char* kHeaderNameXHTTPMethodDelete = "DELETE";
  static constexpr const char* kHeaderNameXHTTPMethodPatch = "PATCH";
  static constexpr const char* kHeaderNameXHTTPMethodMerge = "MERGE";
  static constexpr const char* kHeaderContenTypeHtml = "text/html";
  static constexpr const char* kHeaderContenTypeJson = "application/json";
  static constexpr const char* kHeaderContenTypeText = "text/plain";
  static constexpr const char* kHeaderContentTypeTextCsv = "text/csv";
  static constexpr const char* kHeaderContenTypeFormUrlEncoded =
      "application/x-www-form-urlencoded";
  static constexpr const char* kHeaderContentTypeMultipartMixed =
      "multipart/mixed";
  static constexpr const char* kHeaderContentTypeMultipartRelated =
      "multipart/related";
  static constexpr const char* kHeaderContentTypeOctetStream =
      "application/octet-stream";
  static constexpr const char* kHeaderContentTypeProtobuf =
      "application/protobuf";
  static constexpr const char* kHeaderContentTypeXml = "application/xml";
  static constexpr const char* kHeaderContentTypeZip = "application/zip";
  static constexpr const char* kHeaderContentTypeMergeJson =
      "application/merge-patch+json";
  static constexpr const char* kHeaderContentTypeTextXml = "text/xml";
  static constexpr const char* kHeaderContentTypeImagePng = "image/png";

 private:
  const int64_t rpc_id_;
  Type type_ = kGet;
  RpcStatusProto status_ = kTimeout;
  std::shared_ptr<Request> request_;
  std::shared_ptr<Response> response_;
  std::weak_ptr<CurlHttpClientInterface> client_;
};

}  // namespace velantra::util::net
