/*
 * Holds one HTTP exchange as a request and response pair and turns either half into wire bytes.
 * Both halves share header storage and an optional body, and they reach the connection, the role
 * (server or client) and the method type through their owner. Header fields are checked when they
 * are set, so serializing can write them out unchanged. Sending hands the whole exchange to a
 * stored send function that is used up by the call, so it must be installed before each Send.
 */
#include "open_util/net/http_rpc.h"

#include <glog/logging.h>

#include "open_util/base/monotonic_time.h"
#include "open_util/base/walltime.h"
#include "open_util/net/transport_endpoint.h"

namespace velantra::net {

namespace {

constexpr char kUnknownEndpoint[] = "unknown_endpoint";

// A request target travels inside the request line: bytes that would end the
// line or split the target are written percent-encoded.
void AppendSafeTarget(const std::string& target, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The bytes are read as unsigned so that the shift below yields an index from 0 to 15. For
  // example '\n' (0x0A) gives kHex[0] and kHex[10], written as "%0A". A '%' passes through
  // unchanged, so a target that is already encoded is not encoded twice.
  for (unsigned char c : target) {
    if (c == '\r' || c == '\n' || c == '\0' || c == ' ' || c == '\t') {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xf]);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

}  // namespace

// Both messages receive a raw back pointer while no shared_ptr owns this object yet, so
// shared_from_this() cannot be used until construction has finished.
HttpRpc::HttpRpc(bool is_server, int64_t id)
    : is_server_(is_server),
      id_(id),
      request_(std::make_shared<Request>(this)),
      response_(std::make_shared<Response>(this)),
      creation_time_nsecs_(MonotonicTime::Now()) {}

HttpRpc::~HttpRpc() {
  // Runners go first, while the connection handle, request and response still exist for whatever
  // they run. The list is tested again on each pass, so a runner added by another one is also
  // handled.
  while (!scoped_runners_.empty()) {
    // Destroying the runner runs it if armed; the next is looked at after.
    std::shared_ptr<FastScopedRunner<>> runner = std::move(scoped_runners_.front());
    // The entry leaves the list before its runner is released, so code that the runner starts
    // never meets a moved-from element at the front.
    scoped_runners_.pop_front();
    runner.reset();
  }
  conn_handle_.reset();
  response_.reset();
  request_.reset();
}

HttpRpc::Ptr HttpRpc::CreatePtr(bool is_server, int64_t id) {
  return Ptr(new HttpRpc(is_server, id));
}

const char* HttpRpc::RequestTypeToString(int32_t type) {
  switch (type) {
    case kDelete: return "DELETE";
    case kGet: return "GET";
    case kHead: return "HEAD";
    case kPatch: return "PATCH";
    case kPost: return "POST";
    case kPut: return "PUT";
    case kOptions: return "OPTIONS";
    default: return "UNKNOWN";
  }
}

// --- Message ---------------------------------------------------------------

bool HttpRpc::Message::GetHeaderField(const std::string& name,
                                      std::string* value) const {
  auto it = header_fields_.find(name);
  if (it == header_fields_.end()) return false;
  // A null `value` makes this a pure presence test, as Request::Serialize() does for Host. When
  // the field is missing, `*value` keeps its old content.
  if (value) *value = it->second;
  return true;
}

bool HttpRpc::IsTokenChar(unsigned char c) {
  // Explicit ranges keep the answer independent of the locale, unlike isalnum().
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return true;
  }
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*':
    case '+': case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool HttpRpc::IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const unsigned char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

bool HttpRpc::IsFieldValue(std::string_view text) {
  for (const unsigned char c : text) {
    // Below 0x20 only tab passes; from 0x20 up only 0x7f is refused, so bytes of 0x80 and above
    // are accepted. Carriage return and line feed fail here, which keeps a value from starting a
    // header line of its own. An empty value is valid.
    if (c < 0x20 ? c != '\t' : c == 0x7f) return false;
  }
  return true;
}

// Returns a pointer into the stored map, or null when the field is absent. It is usable only while
// that entry exists.
std::string* HttpRpc::Message::FindHeaderField(const std::string& name) {
  auto it = header_fields_.find(name);
  return it == header_fields_.end() ? nullptr : &it->second;
}

bool HttpRpc::Message::SetHeaderField(std::string name, std::string value) {
  // Both parts are checked before the map is touched, so a refused field leaves any earlier value
  // in place.
  if (!IsToken(name) || !IsFieldValue(value)) {
    LOG(WARNING) << "Refusing header field with a bad name or value";
    return false;
  }
  auto it = header_fields_.find(name);
  if (it != header_fields_.end()) {
    // Only the value is replaced; the name keeps the spelling it was first stored with.
    it->second = std::move(value);
  } else {
    header_fields_.emplace(std::move(name), std::move(value));
  }
  return true;
}

void HttpRpc::Message::AppendHeaderFields(
    const std::shared_ptr<ZeroCopyBuffer>& out) const {
  std::string text;
  for (const auto& [name, value] : header_fields_) {
    text.append(name).append(": ").append(value).append("\r\n");
  }
  out->Append(std::move(text));
}

void HttpRpc::Message::AppendHeaderFieldsForWire(
    const std::shared_ptr<ZeroCopyBuffer>& out) const {
  // With a body, Serialize() has already written a Content-Length taken from the real size, so
  // stored framing fields are dropped below to avoid a second, conflicting one. Without a body the
  // stored fields go out as they are.
  if (!body_zcbuf_) {
    AppendHeaderFields(out);
    return;
  }
  std::string text;
  for (const auto& [name, value] : header_fields_) {
    if (CaseInsensitiveStringEqual()(name, "Content-Length") ||
        CaseInsensitiveStringEqual()(name, "Transfer-Encoding")) {
      continue;
    }
    text.append(name).append(": ").append(value).append("\r\n");
  }
  out->Append(std::move(text));
}

void HttpRpc::Message::SourceAndDestination(bool request_direction,
                                            std::string* source,
                                            std::string* destination) const {
  const auto& handle = owner_->conn_handle();
  if (!handle) {
    *source = kUnknownEndpoint;
    *destination = kUnknownEndpoint;
    return;
  }
  auto text = [](const std::shared_ptr<const TcpEndpoint>& ep) {
    return ep ? ep->ToString() : std::string(kUnknownEndpoint);
  };
  const std::string local = text(handle->local_endpoint());
  const std::string remote = text(handle->remote_endpoint());
  // A request on the server travels remote -> local; a response the other
  // way; on the client everything is mirrored.
  const bool from_remote = request_direction == owner_->is_server();
  *source = from_remote ? remote : local;
  *destination = from_remote ? local : remote;
}

// --- Request ---------------------------------------------------------------

void HttpRpc::Request::Send(const std::function<void()>& done,
                            int timeout_msecs) {
  CHECK(send_func_);
  // Zero or a negative timeout leaves the deadline unchanged. A timeout of 250 adds 250000
  // microseconds; widening to 64 bits first keeps values above 2147483 ms from overflowing an int.
  if (timeout_msecs > 0) {
    deadline_usecs_ = WallTime::NowUsecs() + int64_t{timeout_msecs} * 1000;
  }
  // The function is moved out and the member cleared before the call, so each installed function
  // runs at most once and a second Send() without a new one fails the CHECK.
  SendFunc func = std::move(send_func_);
  send_func_ = nullptr;
  // `done` is a reference to the caller's object; the copy stays valid even if that object goes
  // away during the call.
  std::function<void()> done_copy = done;
  func(owner_->shared_from_this(), std::move(done_copy));
}

bool HttpRpc::Request::IsLocal() const {
  const auto& handle = owner_->conn_handle();
  // An exchange without a connection counts as local, while a connection with an unknown endpoint
  // does not.
  if (!handle) return true;
  auto local = handle->local_endpoint();
  auto remote = handle->remote_endpoint();
  if (!local || !remote) return false;
  // Every loopback address is this node, whichever one the peer bound.
  if (remote->ip().IsLoopbackAddress()) return true;
  // Equal addresses mean the peer reached this node through one of its own non-loopback addresses;
  // ports play no part.
  return local->ip().IpAddrStr(false) == remote->ip().IpAddrStr(false);
}

std::string HttpRpc::Request::RemoteEndpointIpString() const {
  const auto& handle = owner_->conn_handle();
  if (!handle || !handle->remote_endpoint()) return std::string();
  return handle->remote_endpoint()->ip().IpAddrStr(false);
}

std::string HttpRpc::Request::DebugString() const {
  std::string source;
  std::string destination;
  SourceAndDestination(true, &source, &destination);
  return StringPrintf("HTTP request %s from %s to %s. body_zcbuf_size=%ld",
                      uri_.c_str(), source.c_str(), destination.c_str(),
                      static_cast<long>(body_size()));  // NOLINT
}

std::shared_ptr<ZeroCopyBuffer> HttpRpc::Request::Serialize() const {
  auto out = std::make_shared<ZeroCopyBuffer>();
  std::string head;
  head.reserve(64 + uri_.size());
  head.append(RequestTypeToString(owner_->type())).push_back(' ');
  AppendSafeTarget(uri_, &head);
  head.append(" HTTP/").append(version_).append("\r\n");
  // The test is for a body buffer, not for its size: an empty buffer still announces a length of
  // 0, while a null one writes no length here.
  if (body_zcbuf_) {
    StringPrintf(&head, "Content-Length: %ld\r\n",
                 static_cast<long>(body_zcbuf_->size()));  // NOLINT
  }
  out->Append(std::move(head));
  AppendHeaderFieldsForWire(out);
  std::string tail;
  // HTTP/1.1 requires a Host field, so one is supplied unless the caller has set it.
  if (version_ == "1.1" && !GetHeaderField("Host", nullptr)) {
    // Name the server we talk to; "www" only when the peer is not known yet.
    std::string host = "www";
    const auto& handle = owner_->conn_handle();
    if (handle && handle->remote_endpoint()) {
      host = handle->remote_endpoint()->ToString();
    }
    tail.append("Host: ").append(host).append("\r\n");
  }
  tail.append("\r\n");
  out->Append(std::move(tail));
  if (body_zcbuf_) out->Append(*body_zcbuf_, 0, -1);
  return out;
}

// --- Response --------------------------------------------------------------

void HttpRpc::Response::Send(std::shared_ptr<const ZeroCopyBuffer> body) {
  CHECK(send_func_);
  // The body is stored before the send function runs, because that function receives only the
  // exchange and must find the body there.
  SetBodyZCBuf(std::move(body));
  SendFunc func = std::move(send_func_);
  send_func_ = nullptr;
  func(owner_->shared_from_this());
}

void HttpRpc::Response::Send(StatusCode code, const std::string& text) {
  // The status is set before the other overload sends, and extra_text_ follows the given text in
  // the same body, so the announced length covers both.
  status_code_ = code;
  std::string body = text;
  body.append(extra_text_);
  auto buf = std::make_shared<ZeroCopyBuffer>();
  buf->Append(std::move(body));
  Send(std::move(buf));
}

const char* HttpRpc::Response::StatusCodeToString(int32_t code) {
  switch (code) {
    case kOk: return "OK";
    case kNoContent: return "No Content";
    case kBadRequest: return "Bad Request";
    case kForbidden: return "Forbidden";
    case kNotFound: return "Not Found";
    case kMethodNotAllowed: return "Method Not Allowed";
    case kRequestTimeout: return "Request Timeout";
    case kPayloadTooLarge: return "Payload Too Large";
    case kExpectationFailed: return "Expectation Failed";
    case kTooManyRequests: return "Too Many Requests";
    case kRequestHeaderFieldsTooLarge: return "Request Header Fields Too Large";
    case kInternalServerError: return "Internal Server Error";
    case kNotImplemented: return "Not Implemented";
    case kServiceUnavailable: return "Service Unavailable";
    case kHttpVersionNotSupported: return "HTTP version not supported";
    default: return "Unknown Reason";
  }
}

std::string HttpRpc::Response::DebugString() const {
  std::string source;
  std::string destination;
  SourceAndDestination(false, &source, &destination);
  return StringPrintf(
      "HTTP response %s from %s to %s with status %d (%s). body_zcbuf_size=%ld",
      owner_->request()->uri().c_str(), source.c_str(), destination.c_str(),
      status_code_, StatusCodeToString(status_code_),
      static_cast<long>(body_size()));  // NOLINT
}

std::shared_ptr<ZeroCopyBuffer> HttpRpc::Response::Serialize() const {
  auto out = std::make_shared<ZeroCopyBuffer>();
  // The status line names HTTP/1.1 whatever version the request carried.
  std::string head = StringPrintf("HTTP/1.1 %d %s\r\n", status_code_,
                                  StatusCodeToString(status_code_));
  if (body_zcbuf_) {
    StringPrintf(&head, "Content-Length: %ld\r\n",
                 static_cast<long>(body_zcbuf_->size()));  // NOLINT
  }
  out->Append(std::move(head));
  AppendHeaderFieldsForWire(out);
  out->Append(std::string("\r\n"));
  // A reply to HEAD still announces the length of the body but leaves out its bytes, which the
  // client would otherwise take for the start of the next response.
  if (body_zcbuf_ && owner_->type() != kHead && status_code_ != kNoContent) {
    out->Append(*body_zcbuf_, 0, -1);
  }
  return out;
}

}  // namespace velantra::net
