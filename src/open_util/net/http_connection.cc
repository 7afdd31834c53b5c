/*
 * Moves HTTP/1.x messages over one TCP socket in either role: a server parses requests and writes
 * responses, a client the reverse. HandleEpollIn() pulls bytes into read_zcbuf_ and
 * MaybeFetchMessage() cuts complete messages out of it, keeping its progress between calls.
 * Queue() serializes one message, which HandleEpollOut() then writes over as many calls as it
 * takes. A client's Queue() also appends the rpc to request_queue_, and responses are paired with
 * that queue in order. Failures are reported through the connection's terminate_reason_, to which
 * a server adds the error status for its answer.
 */
#include "open_util/net/http_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/walltime.h"
#include "open_util/net/transport_endpoint.h"

DEFINE_int32(http_connection_send_buffer_size, 0,
             "Set the send buffer size of HTTP connection's if > 0. The default "
             "is left disabled to allow the Linux kernel to auto adjust the "
             "size. The sysctl net.core.wmem_max should be appropriately set "
             "though on the machine to increase the max possible value.");
DEFINE_int32(http_connection_max_header_block_bytes, 64 * 1024,
             "Largest header block (start line, header lines and trailers) an "
             "HTTP connection accepts; a larger one ends the connection.");
DEFINE_int64(http_connection_max_body_bytes, 64LL * 1024 * 1024,
             "Largest message body an HTTP connection accepts; a larger one "
             "ends the connection.");

DECLARE_int32(zero_copy_buffer_page_size);

namespace velantra::net {

namespace {

using Reason = HttpConnection::TerminateReason;

// Bounds the digits and extensions of one chunk-size line; without a line end within this many
// bytes the line is refused instead of buffered further.
constexpr int64_t kMaxChunkSizeLineBytes = 1024;

// Unlike isspace(), this does not depend on the locale and takes a plain char of any value.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

std::string Trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The first `length` bytes (at most) of the buffer as a string.
std::string Peek(const ZeroCopyBuffer& buf, int64_t offset, int64_t length) {
  // Clamped to what is buffered: with 10 bytes held, offset 8 and length 5 give 2 bytes, and an
  // offset past the end gives an empty string. Callers must expect a short result.
  length = std::min(length, buf.size() - offset);
  std::string out;
  if (length <= 0) return out;
  out.resize(length);
  buf.CopyToBuffer(out.data(), offset, length);
  return out;
}

// Whole-text, non-negative base-10 number; empty text counts as 0.
bool ParseLength(const std::string& text, int64_t* value) {
  if (text.empty()) {
    *value = 0;
    return true;
  }
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars accepts a minus sign, so "-5" parses and is refused by the sign test below; "3x"
  // stops short of the end, and a number beyond int64 sets ec.
  auto [ptr, ec] = std::from_chars(b, e, *value, 10);
  return ec == std::errc() && ptr == e && *value >= 0;
}

// Whole-text base-10 digits only (no sign, blank or empty text), fitting
// int64: what a request's Content-Length may hold.
bool ParseStrictLength(std::string_view text, int64_t* value) {
  if (text.empty()) return false;
  // Testing the digits first shuts out the minus sign that from_chars would take, so "-0" fails
  // here; what is left for ec to catch is overflow.
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, 10);
  return ec == std::errc() && ptr == text.data() + text.size();
}

// The result points into the caller's bytes. Only blanks and tabs go, so other control characters
// stay in place for the field value check.
std::string_view TrimOws(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

// Finds the CR LF that ends the first line of `w`. With `strict`, a CR not
// followed by LF or an LF without its CR before it sets *bad; a CR at the
// very end is judged once its successor is there.
size_t FindLineEnd(std::string_view w, bool strict, bool* bad) {
  // A lone CR or LF is ordinary line content in this mode, which the client side uses.
  if (!strict) return w.find("\r\n");
  const size_t at = w.find_first_of("\r\n");
  if (at == std::string_view::npos) return at;
  if (w[at] == '\r') {
    if (at + 1 == w.size()) return std::string_view::npos;
    if (w[at + 1] == '\n') return at;
  }
  *bad = true;
  return std::string_view::npos;
}

// Server side: the offset of the CR LF CR LF that ends a header block,
// searched in `w` from `from`; npos while it is not there. Line ends are
// CR LF only: any other CR or LF sets *bad.
size_t FindStrictHeaderEnd(std::string_view w, size_t from, bool* bad) {
  for (size_t i = from; i < w.size(); ++i) {
    const char c = w[i];
    if (c == '\n') {
      // An LF at index 0 has no visible predecessor and counts as bare, so a caller resuming a
      // search must let the window begin before `from`.
      if (i == 0 || w[i - 1] != '\r') {
        *bad = true;
        return std::string_view::npos;
      }
      // In "a\r\n\r\n" the last LF is at 4, so the result is 1, the offset of the first CR.
      if (i >= 3 && w[i - 2] == '\n' && w[i - 3] == '\r') return i - 3;
    } else if (c == '\r' && i + 1 < w.size() && w[i + 1] != '\n') {
      *bad = true;
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// What may follow the size on a chunk-size line:
// *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ).
bool ValidChunkExtensions(std::string_view s) {
  size_t i = 0;
  auto skip_blanks = [&s](size_t j) {
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    return j;
  };
  auto token_end = [&s](size_t j) {
    while (j < s.size() && HttpRpc::IsTokenChar(s[j])) ++j;
    return j;
  };
  while (i < s.size()) {
    i = skip_blanks(i);
    // Something is left at this point, so blanks must lead to another ';'. An empty text and ";a"
    // pass, while " " and ";a " do not.
    if (i >= s.size() || s[i] != ';') return false;
    i = skip_blanks(i + 1);
    const size_t name_end = token_end(i);
    if (name_end == i) return false;
    i = name_end;
    const size_t eq = skip_blanks(i);
    // A name without a value is complete. `i` still stands right after the name, so the next round
    // skips the blanks again and demands a ';'.
    if (eq >= s.size() || s[eq] != '=') continue;
    i = skip_blanks(eq + 1);
    if (i < s.size() && s[i] == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        const unsigned char c = s[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c == '\\') {
          if (i + 1 >= s.size()) return false;
          const unsigned char q = s[i + 1];
          // Tab is the one control character let through. The byte is held unsigned so that values
          // from 0x80 up do not turn negative and fail the comparison.
          if (q < 0x20 ? q != '\t' : q == 0x7f) return false;
          i += 2;
          continue;
        }
        if (c < 0x20 ? c != '\t' : c == 0x7f) return false;
        ++i;
      }
      if (!closed) return false;
    } else {
      const size_t value_end = token_end(i);
      if (value_end == i) return false;
      i = value_end;
    }
  }
  return true;
}

// One field line of a request's header or trailer section: a token, a colon
// right after it, optional blanks and visible text. No obs-fold.
bool SplitStrictFieldLine(std::string_view line, std::string_view* name,
                          std::string_view* value, const char** why) {
  // The outputs are views into `line` and last only as long as its bytes. Each false return sets
  // *why, which the caller logs.
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    *why = "a field line begins with white space (obs-fold)";
    return false;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    *why = "a field line has no colon";
    return false;
  }
  *name = line.substr(0, colon);
  // The name is not trimmed, so a blank before the colon stays in it and fails the token test.
  if (!HttpRpc::IsToken(*name)) {
    *why = "a field name is not a token";
    return false;
  }
  *value = TrimOws(line.substr(colon + 1));
  if (!HttpRpc::IsFieldValue(*value)) {
    *why = "a field value holds a control character";
    return false;
  }
  return true;
}

// Refused requests are logged at most once a second, with how many went
// unlogged in between: a peer sending garbage must not flood the log.
void LogRefusal(const std::shared_ptr<TcpConnectionHandle>& handle, int32_t status,
                const char* why) {
  // These are shared by all connections of the process, so the limit holds for the log as a whole
  // and not per peer.
  static std::atomic<int64_t> next_log_usecs{0};
  static std::atomic<int64_t> unlogged{0};
  const int64_t now = WallTime::NowUsecs();
  int64_t due = next_log_usecs.load(std::memory_order_relaxed);
  // Of several threads that find the same due time passed, the exchange lets one log; the others
  // count themselves as unlogged. With due at 5000000 and now at 5200000, the next line may come
  // at 6200000.
  if (now < due || !next_log_usecs.compare_exchange_strong(due, now + 1000000)) {
    unlogged.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const int64_t skipped = unlogged.exchange(0, std::memory_order_relaxed);
  const auto remote = handle ? handle->remote_endpoint() : nullptr;
  LOG(WARNING) << "Refusing HTTP request from "
               << (remote ? remote->ToString() : std::string("unknown peer")) << " with "
               << status << ": " << why
               << (skipped > 0 ? StringPrintf(" (%ld more refused since the last line)",
                                              static_cast<long>(skipped))  // NOLINT
                               : std::string());
}

}  // namespace

std::string HttpConnection::TerminateReason::ToString(Type type) {
  switch (type) {
    case kLive: return "Is live";
    case kTerminatedByPeer: return "Terminated by peer";
    case kIdleTooLong: return "Idle too long";
    case kShuttingDown: return "Shutting down";
    case kProtocolError: return "Protocol error";
    case kUnsupportedOperation: return "Unsupported operation";
    case kConnectionRefused: return "Connection refused";
    case kConnectionTimeout: return "Connection timeout";
    case kSystemCallError: return "System call error";
    case kResponseTimeout: return "Response timeout";
  }
  // Reached only by a value outside the enumerators above. Without a default label the compiler
  // can warn when a new reason has no text; the fatal log ends the process, so the return below
  // just satisfies the signature.
  LOG(FATAL) << "Unknown reason " << static_cast<int>(type);
  return std::string();
}

// Takes over `fd`, which the destructor closes. The socket options are tuning: a failure to set
// one is logged and the connection carries on.
HttpConnection::HttpConnection(int fd, std::shared_ptr<TcpConnectionHandle> handle,
                               bool is_server)
    : fd_(fd),
      conn_handle_(std::move(handle)),
      is_server_(is_server),
      read_state_(std::make_shared<ReadState>(this)),
      write_state_(std::make_shared<WriteState>(this)) {
  // Gathered writes cannot ask for MSG_NOSIGNAL: a peer that goes away must
  // give EPIPE, not end the process.
  static const bool sigpipe_ignored = [] {
    // The static's initializer runs once, even with threads racing here, but the setting is
    // process-wide and affects the other users of sockets and pipes too.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;
  const int one = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) != 0) {
    PLOG(WARNING) << "Could not enable TCP keepalives on " << fd_;
  }
  if (setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0) {
    PLOG(WARNING) << "Could not disable Nagle's algorithm on " << fd_;
  }
  SetQuickAck();
  if (FLAGS_http_connection_send_buffer_size > 0) {
    // Linux doubles the value it is given to make room for its bookkeeping, so half is passed: a
    // flag of 262144 sets 131072 and the kernel reserves 262144.
    const int size = FLAGS_http_connection_send_buffer_size / 2;
    if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
      PLOG(WARNING) << "Could not set the send buffer size on " << fd_;
    }
  }
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) {
    int rc;
    do {
      rc = close(fd_);
    } while (rc != 0 && errno == EINTR);
    PCHECK(rc == 0) << "Closing socket " << fd_ << " failed";
    fd_ = -1;
  }
  // The handle is shared with the requests read from this connection and can outlive it; this
  // tells its holders that the connection is gone.
  if (conn_handle_) conn_handle_->set_live(false);
}

// Linux does not keep quick-ack mode on for good, so it is renewed after reads and writes instead
// of being set once.
void HttpConnection::SetQuickAck() {
  const int one = 1;
  if (setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one)) != 0) {
    PLOG(WARNING) << "Could not disable delayed acks on " << fd_;
  }
}

// --- Read side -------------------------------------------------------------

void HttpConnection::ReadState::Fail(Reason::Type reason, int32_t status,
                                     const char* why) {
  // Ends parsing in both roles, since MaybeFetchMessage() does nothing once the reason is not
  // kLive. The status matters to a server alone; a client has nobody to answer, and callers there
  // may pass 0.
  conn_->terminate_reason_ = reason;
  if (!conn_->is_server_) return;
  error_status_ = status;
  if (status > 0 && why != nullptr) LogRefusal(conn_->conn_handle_, status, why);
}

// Returns true only when the peer closed in order. False covers new data, nothing to read and
// errors alike; the errors are told apart by terminate_reason_.
bool HttpConnection::ReadState::IssueSocketRead() {
  int count = 0;
  if (ioctl(conn_->fd_, FIONREAD, &count) != 0) {
    PLOG(WARNING) << "Unable to find the amount of data that can be read from "
                  << conn_->fd_;
    count = 0;
  }
  // Zero waiting bytes can mean a close or an empty socket. Asking for a page anyway lets the read
  // itself tell which.
  if (count <= 0) count = FLAGS_zero_copy_buffer_page_size;
  if (!read_zcbuf_) read_zcbuf_ = std::make_shared<ZeroCopyBuffer>();
  const int64_t before = read_zcbuf_->size();
  // Cleared so that a stale EAGAIN is not taken for the result of this read, and saved right after
  // it because later calls may change errno.
  errno = 0;
  const bool ok = read_zcbuf_->ReadFromDescriptor(conn_->fd_, count, -1);
  const int saved_errno = errno;
  const bool added = read_zcbuf_->size() > before;
  // A read that succeeds without adding bytes is the end of the stream.
  if (ok && !added) {
    conn_->terminate_reason_ = Reason::kTerminatedByPeer;
    return true;
  }
  if (ok || saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) {
    conn_->SetQuickAck();
    return false;
  }
  errno = saved_errno;
  if (saved_errno == ECONNRESET) {
    conn_->terminate_reason_ = Reason::kTerminatedByPeer;
    return false;
  }
  PLOG(ERROR) << "Failed to read from socket " << conn_->fd_;
  conn_->terminate_reason_ = Reason::kSystemCallError;
  return false;
}

// Returns the messages completed by this read, in arrival order: none if one is still partial,
// several if the peer sent them back to back.
std::vector<HttpRpc::Ptr> HttpConnection::ReadState::HandleEpollIn() {
  std::vector<HttpRpc::Ptr> result;
  const bool closed_in_order = IssueSocketRead();
  // A reset is no end of a body that runs to the close: it was cut short.
  if (closed_in_order && read_until_close_) {
    CHECK(!http_rpc_->is_server());
    // Whatever follows the head is the body, so the whole buffer is handed over and a fresh one
    // takes its place.
    http_rpc_->response()->SetBodyZCBuf(std::move(read_zcbuf_));
    read_zcbuf_ = std::make_shared<ZeroCopyBuffer>();
    result.push_back(std::move(http_rpc_));
    ++num_messages_read_;
    ResetReadState();
    return result;
  }
  while (HttpRpc::Ptr rpc = MaybeFetchMessage()) result.push_back(std::move(rpc));
  return result;
}

// The order of calls must be the order in which requests are written, since responses are paired
// from the front of the queue.
void HttpConnection::ReadState::QueuePendingRequest(HttpRpc::Ptr http_rpc) {
  request_queue_.push_back(std::move(http_rpc));
}

void HttpConnection::ReadState::AbandonPendingRequest(const HttpRpc::Ptr& http_rpc) {
  // The stand-in keeps what decides the framing of the response to come.
  auto stand_in = [&http_rpc] {
    auto rpc = HttpRpc::CreatePtr(false, http_rpc->id());
    rpc->set_type(http_rpc->type());
    rpc->response()->set_status_code(http_rpc->response()->status_code());
    return rpc;
  };
  // The slot is replaced, not removed. With A and B outstanding, dropping A's entry would pair A's
  // response with B. The rpc is either the one whose response is being read or still in the queue;
  // if it is neither, nothing changes.
  if (http_rpc_ == http_rpc) {
    http_rpc_ = stand_in();
    return;
  }
  for (HttpRpc::Ptr& queued : request_queue_) {
    if (queued == http_rpc) {
      queued = stand_in();
      return;
    }
  }
}

HttpRpc::Ptr HttpConnection::ReadState::MaybeFetchMessage() {
  // http_rpc_ carries the progress between calls: unset means a head is awaited, set means the
  // head is parsed and its body is awaited. A null result means either that more bytes are needed
  // or that terminate_reason_ was set.
  if (!read_zcbuf_ || conn_->terminate_reason_ != Reason::kLive) return nullptr;
  if (!http_rpc_) {
    // Empty lines before a start line (a stray CR LF after a body) are
    // skipped.
    while (read_zcbuf_->size() >= 2 && Peek(*read_zcbuf_, 0, 2) == "\r\n") {
      read_zcbuf_->Erase(0, 2);
      // The offset counts from the front of the buffer, so erasing there voids it. It can be 1
      // here when the CR came in an earlier read than the LF.
      header_scan_offset_ = 0;
    }
    if (read_zcbuf_->empty()) return nullptr;
    if (!conn_->is_server_) {
      // A response starts with "HTTP/": anything else is refused at once
      // rather than read up to the header limit or the deadline.
      static constexpr char kStart[] = "HTTP/";
      const std::string head = Peek(*read_zcbuf_, 0, sizeof(kStart) - 1);
      // Only the bytes that have arrived are compared: "HT" passes for now, "HX" fails at once.
      if (head.compare(0, head.size(), kStart, head.size()) != 0) {
        LOG(WARNING) << "Data that is no HTTP response on " << conn_->fd_;
        Fail(Reason::kUnsupportedOperation, 0);
        return nullptr;
      }
    }
    const int64_t cap = FLAGS_http_connection_max_header_block_bytes;
    // Resume the terminator search where the previous one stopped, so a
    // header dripping in costs linear time.
    const int64_t scan_from = std::max<int64_t>(0, header_scan_offset_ - 3);
    // Bytes before header_scan_offset_ were judged, but for a CR at the end
    // whose successor had not come yet.
    const size_t from = static_cast<size_t>(
        std::max<int64_t>(0, header_scan_offset_ - scan_from - 1));
    // If 100 bytes were searched before, scan_from is 97 and from is 2: byte 99 is judged again
    // now that its successor may be there, and a terminator that began at 97 is still seen whole.
    size_t pos = std::string::npos;
    bool bad = false;
    CopyForScan(*read_zcbuf_, scan_from, cap + 4 - scan_from, [&](std::string_view window) {
      pos = conn_->is_server_ ? FindStrictHeaderEnd(window, from, &bad)
                              : window.find("\r\n\r\n");
      return pos != std::string::npos || bad;
    });
    if (bad) {
      Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
           "a bare CR or LF in the header section");
      return nullptr;
    }
    if (pos == std::string::npos) {
      // A head of exactly `cap` bytes plus its four closing bytes still fits. With the default of
      // 65536, the refusal comes once 65540 bytes hold no terminator.
      if (read_zcbuf_->size() >= cap + 4) {
        if (!conn_->is_server_) {
          LOG(WARNING) << "Header block larger than " << cap << " bytes on "
                       << conn_->fd_;
        }
        Fail(Reason::kProtocolError,
             HttpRpc::Response::kRequestHeaderFieldsTooLarge,
             "the header section is too large");
        return nullptr;
      }
      header_scan_offset_ = read_zcbuf_->size();
      return nullptr;
    }
    // pos is relative to the window. With scan_from at 97 and pos at 0, the head is bytes 0 to 96.
    const int64_t block_len = scan_from + static_cast<int64_t>(pos);
    std::string block = Peek(*read_zcbuf_, 0, block_len);

    if (conn_->is_server_) {
      http_rpc_ = HttpRpc::CreatePtr(true, num_messages_read_);
      http_rpc_->set_conn_handle(conn_->conn_handle_);
    } else {
      // With no request waiting there is nothing to pair the response with, nor a type to tell
      // whether it has a body, so the connection ends.
      if (request_queue_.empty()) {
        LOG(ERROR) << "Response received with no request outstanding on "
                   << conn_->fd_;
        Fail(Reason::kProtocolError, 0);
        return nullptr;
      }
      http_rpc_ = std::move(request_queue_.front());
      request_queue_.pop_front();
      // A request written again after its connection died may hold part of
      // the lost response; the framing is read from this one alone.
      http_rpc_->response()->ClearHeaderFields();
      http_rpc_->response()->SetBodyZCBuf(nullptr);
    }
    // On failure the head stays in the buffer and http_rpc_ stays set; the reason set by Fail()
    // keeps later calls from going on with them.
    if (!(conn_->is_server_ ? ParseRequestHead(block) : ParseHeaderBlock(block))) {
      return nullptr;
    }
    read_zcbuf_->Erase(0, block_len + 4);
    header_scan_offset_ = 0;
  }
  // Also reached directly on later calls, when the head was parsed earlier and more of the body
  // has come in.
  if (ShouldWaitForMessageBody()) return nullptr;
  return CompleteMessage();
}

bool HttpConnection::ReadState::ParseRequestLine(std::string_view line) {
  // method SP request-target SP HTTP-version, nothing more.
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
         "the request line is not method, target and version");
    return false;
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Further spaces end up in the version, where the length test refuses them: "GET / x HTTP/1.1"
  // gives "x HTTP/1.1", ten characters instead of eight.
  const std::string_view version = line.substr(sp2 + 1);
  const bool version_ok = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                          version[5] >= '0' && version[5] <= '9' && version[6] == '.' &&
                          version[7] >= '0' && version[7] <= '9';
  bool target_ok = !target.empty();
  // A target is visible ASCII: control bytes in it would reach logs and
  // pages as they stand, and other bytes travel percent-encoded.
  for (const unsigned char c : target) {
    if (c < 0x21 || c >= 0x7f) target_ok = false;
  }
  if (!HttpRpc::IsToken(method) || !target_ok || !version_ok) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
         "the request line is malformed");
    return false;
  }
  static const std::pair<std::string_view, HttpRpc::Type> kMethods[] = {
      {"GET", HttpRpc::kGet},       {"POST", HttpRpc::kPost},
      {"HEAD", HttpRpc::kHead},     {"PUT", HttpRpc::kPut},
      {"DELETE", HttpRpc::kDelete}, {"PATCH", HttpRpc::kPatch},
      {"OPTIONS", HttpRpc::kOptions},
  };
  bool found = false;
  for (const auto& [text, type] : kMethods) {
    // The match is case-sensitive, so "get" is a valid token yet not a served method. Such a
    // request gets 501, unlike a malformed line, which gets 400.
    if (method == text) {
      http_rpc_->set_type(type);
      found = true;
      break;
    }
  }
  if (!found) {
    Fail(Reason::kUnsupportedOperation, HttpRpc::Response::kNotImplemented,
         "the method is not served");
    return false;
  }
  http_rpc_->request()->set_uri(std::string(target));
  // "HTTP/1.1" is stored as "1.1", the form ParseRequestHead() compares with.
  http_rpc_->request()->set_version(std::string(version.substr(5)));
  return true;
}

// Wraps the strict split with the refusal, so that header and trailer lines are turned down in the
// same way.
bool HttpConnection::ReadState::SplitFieldLine(std::string_view line, std::string_view* name,
                                               std::string_view* value) {
  const char* why = nullptr;
  if (SplitStrictFieldLine(line, name, value, &why)) return true;
  Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest, why);
  return false;
}

bool HttpConnection::ReadState::ParseRequestHead(const std::string& block) {
  // The checks after the loop need the complete set of fields, because Host, Content-Length and
  // Transfer-Encoding may come in any order.
  const std::string_view all(block);
  size_t eol = all.find("\r\n");
  // With no fields at all eol is npos and the whole block is the request line; the loop below is
  // then skipped.
  if (!ParseRequestLine(all.substr(0, eol))) return false;
  HttpRpc::Request* request = http_rpc_->request().get();
  bool has_host = false;
  // Line ends were checked to be CR LF: every line here is free of CR and LF.
  while (eol != std::string_view::npos) {
    const size_t begin = eol + 2;
    eol = all.find("\r\n", begin);
    const std::string_view line =
        all.substr(begin, eol == std::string_view::npos ? std::string_view::npos : eol - begin);
    std::string_view name;
    std::string_view value;
    if (!SplitFieldLine(line, &name, &value)) return false;
    if (EqualsIgnoreCase(name, "Host")) {
      if (has_host) {
        Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
             "the request has two Host fields");
        return false;
      }
      has_host = true;
    } else if (EqualsIgnoreCase(name, "Content-Length")) {
      int64_t length = 0;
      // An empty value, a sign and a list such as "5, 5" on one line are refused here.
      if (!ParseStrictLength(value, &length)) {
        Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
             "the Content-Length is not a number");
        return false;
      }
      // Two different lengths make the framing ambiguous (request smuggling).
      if (content_length_ && *content_length_ != length) {
        Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
             "the request has two different Content-Length fields");
        return false;
      }
      // A repeat with the same length is dropped; otherwise the joining below would store "5, 5".
      if (content_length_) continue;
      content_length_ = length;
    }
    // A repeated field is one list, its lines joined in order.
    const std::string name_text(name);
    // The pointer leads to the stored value, which is extended in place: "a" followed by "b"
    // becomes "a, b", and empty repeats add nothing.
    if (std::string* stored = request->FindHeaderField(name_text)) {
      if (!value.empty()) {
        if (!stored->empty()) stored->append(", ");
        stored->append(value);
      }
    } else {
      request->SetHeaderField(name_text, std::string(value));
    }
  }
  if (request->version() == "1.1" && !has_host) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
         "an HTTP/1.1 request has no Host field");
    return false;
  }
  // Decided from the declared length, before the body is waited for or buffered. A length equal to
  // the limit passes.
  if (content_length_ && *content_length_ > FLAGS_http_connection_max_body_bytes) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kPayloadTooLarge,
         "the declared body is larger than the limit");
    return false;
  }
  if (const std::string* encoding = request->FindHeaderField("Transfer-Encoding")) {
    if (content_length_) {
      Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
           "the request has both Content-Length and Transfer-Encoding");
      return false;
    }
    // Only chunked is understood; it must come last and once.
    int chunked = 0;
    int others = 0;
    bool last_chunked = false;
    // "gzip, chunked" ends properly but has another coding, giving 501. "chunked, gzip" and
    // "chunked, chunked" fail the test after the loop with 400, because the end of the body could
    // not be told.
    for (const std::string& piece : Split(*encoding, ",", false, true)) {
      const std::string_view coding = TrimOws(piece);
      if (coding.empty()) continue;
      last_chunked = EqualsIgnoreCase(coding, "chunked");
      if (last_chunked) {
        ++chunked;
      } else {
        ++others;
      }
    }
    if (!last_chunked || chunked > 1) {
      Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
           "the Transfer-Encoding does not end in one chunked");
      return false;
    }
    if (others > 0) {
      Fail(Reason::kProtocolError, HttpRpc::Response::kNotImplemented,
           "the Transfer-Encoding holds a coding other than chunked");
      return false;
    }
    chunk_state_ = ChunkState::kSize;
    chunk_remaining_ = 0;
    // Creating this buffer is what marks the message as chunked; ShouldWaitForMessageBody() and
    // CompleteMessage() go by the pointer.
    chunked_body_ = std::make_shared<ZeroCopyBuffer>();
  }
  // Comes last because it needs the framing settled above: without a body to come there is no
  // go-ahead to give.
  if (const std::string* expect = request->FindHeaderField("Expect")) {
    if (!EqualsIgnoreCase(TrimOws(*expect), "100-continue")) {
      Fail(Reason::kProtocolError, HttpRpc::Response::kExpectationFailed,
           "the Expect field asks for something other than 100-continue");
      return false;
    }
    // HTTP/1.0 peers do not know interim answers.
    expect_continue_ = request->version() == "1.1" &&
                       (chunked_body_ || (content_length_ && *content_length_ > 0));
  }
  return true;
}

// Client side: a response's head, read as leniently as peers write it.
bool HttpConnection::ReadState::ParseHeaderBlock(const std::string& block) {
  size_t begin = 0;
  bool first = true;
  std::optional<std::string> content_length;
  while (begin <= block.size()) {
    size_t end = block.find("\r\n", begin);
    // The block was cut before its closing CR LF CR LF, so the last line has no line end and runs
    // to the end of the block.
    if (end == std::string::npos) end = block.size();
    const std::string line = Trim(block.substr(begin, end - begin));
    begin = end + 2;
    if (first) {
      first = false;
      if (!ParseStatusLine(line)) return false;
    } else if (!ParseHeaderLine(line, &content_length)) {
      return false;
    }
    if (end == block.size()) break;
  }

  HttpRpc::Message* message = http_rpc_->response().get();
  if (content_length) {
    int64_t length = 0;
    // An empty Content-Length value counts as 0 here, whereas a request with one is refused.
    if (!ParseLength(Trim(*content_length), &length)) {
      Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
      return false;
    }
    if (length > FLAGS_http_connection_max_body_bytes) {
      LOG(WARNING) << "Body of " << length << " bytes exceeds the limit on "
                   << conn_->fd_;
      Fail(Reason::kProtocolError, HttpRpc::Response::kPayloadTooLarge);
      return false;
    }
    content_length_ = length;
  }
  std::string encoding;
  if (message->GetHeaderField("Transfer-Encoding", &encoding)) {
    // Only plain chunked framing is understood; together with a length it
    // is ambiguous and refused.
    if (ToLower(Trim(encoding)) != "chunked" || content_length_) {
      LOG(ERROR) << "Client does not support receiving content through "
                    "chunked Transfer-Encoding. Try sending a HTTP 1.0 "
                    "request to the server.";
      Fail(Reason::kProtocolError, HttpRpc::Response::kNotImplemented);
      return false;
    }
    chunk_state_ = ChunkState::kSize;
    chunk_remaining_ = 0;
    chunked_body_ = std::make_shared<ZeroCopyBuffer>();
  }
  return true;
}

bool HttpConnection::ReadState::ParseStatusLine(const std::string& line) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  while (true) {
    const size_t sp = line.find(' ', begin);
    if (sp == std::string::npos) {
      pieces.push_back(line.substr(begin));
      break;
    }
    pieces.push_back(line.substr(begin, sp - begin));
    begin = sp + 1;
  }
  // The reason phrase may hold spaces and so give more than three pieces; what follows the status
  // code is not used.
  if (pieces.size() < 3) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
    return false;
  }
  if (pieces[0].rfind("HTTP/", 0) != 0) {
    Fail(Reason::kUnsupportedOperation, 0);
    return false;
  }
  const std::string version = Trim(pieces[0].substr(5));
  // Stricter than the request side, which checks only the shape of the version: a response must be
  // 1.0 or 1.1.
  if (version != "1.1" && version != "1.0") {
    LOG(INFO) << "Invalid HTTP version found: " << version;
    Fail(Reason::kUnsupportedOperation, 0);
    return false;
  }
  http_rpc_->response()->set_version(version);
  // status-code = 3DIGIT, of a class from 1xx up.
  const std::string& code = pieces[1];
  if (code.size() != 3 || code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' ||
      code[2] < '0' || code[2] > '9') {
    Fail(Reason::kProtocolError, 0);
    return false;
  }
  // The digits were checked above, so the result lies between 100 and 999: "404" gives 4 * 100 + 0
  // * 10 + 4.
  http_rpc_->response()->set_status_code(
      static_cast<int32_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0')));
  return true;
}

bool HttpConnection::ReadState::ParseHeaderLine(
    const std::string& line, std::optional<std::string>* content_length) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
    return false;
  }
  std::string name = Trim(line.substr(0, colon));
  std::string value = Trim(line.substr(colon + 1));
  // The length is kept aside as text and converted once the block is read. Repeats are compared as
  // text, so "10" and "010" count as different.
  if (CaseInsensitiveStringEqual()(name, "Content-Length")) {
    // Two different lengths make the framing ambiguous (request smuggling).
    if (*content_length && **content_length != value) {
      Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
      return false;
    }
    *content_length = value;
  }
  HttpRpc::Message* message = http_rpc_->response().get();
  if (!message->SetHeaderField(std::move(name), std::move(value))) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
    return false;
  }
  return true;
}

// Returns true once the last trailer line is consumed, and false when bytes are missing or Fail()
// was called. Each state erases what it has used, so a later call resumes in the same state. The
// path is kSize, kData, kDataEnd and back to kSize, until a size of 0 leads to kTrailer and then
// kNone.
bool HttpConnection::ReadState::ReadChunkedBody() {
  const int64_t max_body = FLAGS_http_connection_max_body_bytes;
  while (true) {
    switch (chunk_state_) {
      case ChunkState::kNone:
        return true;
      case ChunkState::kSize: {
        const std::string window = Peek(*read_zcbuf_, 0, kMaxChunkSizeLineBytes);
        bool bad = false;
        const size_t eol = FindLineEnd(window, conn_->is_server_, &bad);
        if (eol == std::string::npos) {
          // A short window without a line end just needs more bytes; a full one can no longer
          // become a valid line.
          if (bad || static_cast<int64_t>(window.size()) >= kMaxChunkSizeLineBytes) {
            Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
                 "a chunk-size line is malformed");
          }
          return false;
        }
        // Hex digits, then optional blanks and chunk extensions.
        int64_t size = 0;
        size_t i = 0;
        for (; i < eol; ++i) {
          const char c = window[i];
          int digit;
          if (c >= '0' && c <= '9') digit = c - '0';
          else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
          else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
          else break;
          // Tested before multiplying, so the size cannot overflow. With the default limit of
          // 67108864 the bound is 4194304: a larger value times 16 is over the limit whatever the
          // next digit is.
          if (size > (max_body >> 4)) {
            Fail(Reason::kProtocolError, HttpRpc::Response::kPayloadTooLarge,
                 "a chunk is larger than the body limit");
            return false;
          }
          size = size * 16 + digit;
        }
        const bool rest_ok =
            conn_->is_server_
                ? ValidChunkExtensions(std::string_view(window).substr(i, eol - i))
                : (i == eol || window[i] == ';' || window[i] == ' ' || window[i] == '\t');
        // i is 0 when the line does not begin with a hex digit, as in "zz" or an empty line. The
        // client accepts anything after a ';' or a blank, the server only well-formed extensions.
        if (i == 0 || !rest_ok) {
          if (!conn_->is_server_) LOG(WARNING) << "Bad chunk size line on " << conn_->fd_;
          Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
               "a chunk-size line is malformed");
          return false;
        }
        // Counts the data gathered so far plus the announced chunk, so an oversized body is
        // refused before that chunk is read.
        if (chunked_body_->size() + size > max_body) {
          Fail(Reason::kProtocolError, HttpRpc::Response::kPayloadTooLarge,
               "the chunked body is larger than the limit");
          return false;
        }
        read_zcbuf_->Erase(0, eol + 2);
        chunk_remaining_ = size;
        chunk_state_ = size == 0 ? ChunkState::kTrailer : ChunkState::kData;
        if (size == 0) chunk_remaining_ = 0;  // now counts trailer bytes
        break;
      }
      case ChunkState::kData: {
        // Takes whatever part of the chunk has arrived. Since chunk_remaining_ is above 0 in this
        // state, n is 0 only when the buffer is empty.
        const int64_t n = std::min(chunk_remaining_, read_zcbuf_->size());
        if (n == 0) return false;
        chunked_body_->Append(*read_zcbuf_, 0, n);
        read_zcbuf_->Erase(0, n);
        chunk_remaining_ -= n;
        if (chunk_remaining_ == 0) chunk_state_ = ChunkState::kDataEnd;
        break;
      }
      case ChunkState::kDataEnd: {
        // The CR and LF may come in separate reads, so both are awaited before they are judged.
        if (read_zcbuf_->size() < 2) return false;
        if (Peek(*read_zcbuf_, 0, 2) != "\r\n") {
          Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
               "chunk data is not followed by CR LF");
          return false;
        }
        read_zcbuf_->Erase(0, 2);
        chunk_state_ = ChunkState::kSize;
        break;
      }
      case ChunkState::kTrailer: {
        const int64_t cap = FLAGS_http_connection_max_header_block_bytes;
        // Resume the line-end search where the previous one stopped, so a
        // trailer dripping in costs linear time.
        const int64_t scan_from = std::max<int64_t>(0, header_scan_offset_ - 1);
        bool bad = false;
        size_t found = std::string::npos;
        // The search reaches one byte back, so a CR that ended the previous read is seen together
        // with its LF.
        const std::string window = CopyForScan(
            *read_zcbuf_, scan_from, cap + 2 - scan_from, [&](std::string_view w) {
              found = FindLineEnd(w, conn_->is_server_, &bad);
              return found != std::string::npos || bad;
            });
        if (bad) {
          Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest,
               "a bare CR or LF in the trailer section");
          return false;
        }
        if (found == std::string::npos) {
          const int64_t seen = scan_from + static_cast<int64_t>(window.size());
          // Trailer bytes already consumed and the unfinished line are limited together, so
          // neither many short lines nor one endless line gets past the cap.
          if (chunk_remaining_ + seen > cap) {
            Fail(Reason::kProtocolError,
                 HttpRpc::Response::kRequestHeaderFieldsTooLarge,
                 "the trailer section is too large");
          }
          header_scan_offset_ = seen;
          return false;
        }
        const int64_t eol = scan_from + static_cast<int64_t>(found);
        // The next line will start at the front of the buffer once this one is erased.
        header_scan_offset_ = 0;
        if (conn_->is_server_ && eol > 0) {
          // Trailer fields follow the rules of header fields.
          const std::string line = Peek(*read_zcbuf_, 0, eol);
          std::string_view name;
          std::string_view value;
          if (!SplitFieldLine(line, &name, &value)) return false;
        }
        read_zcbuf_->Erase(0, eol + 2);
        // An empty line ends the trailer section and with it the message.
        if (eol == 0) {
          chunk_state_ = ChunkState::kNone;
          return true;
        }
        // Trailer fields are read and dropped.
        chunk_remaining_ += eol + 2;
        if (chunk_remaining_ > cap) {
          Fail(Reason::kProtocolError,
               HttpRpc::Response::kRequestHeaderFieldsTooLarge,
               "the trailer section is too large");
          return false;
        }
        break;
      }
    }
  }
}

// True means the message cannot be handed out yet. That includes failures, which the caller does
// not tell apart because it returns null either way.
bool HttpConnection::ReadState::ShouldWaitForMessageBody() {
  const bool server = conn_->is_server_;
  // A response to HEAD never has a body; nor do 204 and 304 responses. A
  // HEAD request that declares a body has it read, so that its bytes are not
  // taken for the next request.
  if (!server) {
    const int32_t code = http_rpc_->response()->status_code();
    if (http_rpc_->type() == HttpRpc::kHead || code == 204 || code == 304) {
      // The head may still have announced a body: a response to HEAD can say Content-Length 1234
      // and send nothing. Clearing the framing keeps CompleteMessage() from extracting bytes that
      // belong to the next response.
      content_length_.reset();
      chunk_state_ = ChunkState::kNone;
      chunked_body_.reset();
      return false;
    }
  }
  if (chunked_body_) {
    if (!ReadChunkedBody()) return true;
    return false;
  }
  if (content_length_) {
    // The body stays in read_zcbuf_ until it is there in full; CompleteMessage() then cuts it out.
    return read_zcbuf_->size() < *content_length_;
  }
  if (!server) {
    // Without a length or chunks only the close marks the end, so HandleEpollIn() completes this
    // message. Until then each further read comes back here, which applies the size limit as the
    // buffer grows.
    read_until_close_ = true;
    if (read_zcbuf_->size() > FLAGS_http_connection_max_body_bytes) {
      Fail(Reason::kProtocolError, 0);
    }
    return true;
  }
  // A request with neither framing field has no body, so the bytes after its head start the next
  // request.
  return false;
}

HttpRpc::Ptr HttpConnection::ReadState::CompleteMessage() {
  auto* message =
      conn_->is_server_
          ? static_cast<HttpRpc::Message*>(http_rpc_->request().get())
          : static_cast<HttpRpc::Message*>(http_rpc_->response().get());
  // A chunked body was already taken out of the buffer piece by piece. One with a length is
  // extracted now, leaving the bytes after it for the next message.
  if (chunked_body_) {
    message->SetBodyZCBuf(std::move(chunked_body_));
  } else if (content_length_) {
    message->SetBodyZCBuf(read_zcbuf_->Extract(0, *content_length_));
  }
  // Must be moved out before ResetReadState(), which clears http_rpc_.
  HttpRpc::Ptr rpc = std::move(http_rpc_);
  ++num_messages_read_;
  ResetReadState();
  return rpc;
}

// read_zcbuf_ is left alone on purpose: it may already hold the start of the next message.
void HttpConnection::ReadState::ResetReadState() {
  http_rpc_.reset();
  content_length_.reset();
  read_until_close_ = false;
  header_scan_offset_ = 0;
  chunk_state_ = ChunkState::kNone;
  chunk_remaining_ = 0;
  chunked_body_.reset();
  expect_continue_ = false;
}

// Forgets the half-read message together with the unread bytes. The two go together, because the
// parse state describes a position in that buffer. request_queue_ is not touched.
void HttpConnection::ReadState::DropBuffered() {
  ResetReadState();
  if (read_zcbuf_) read_zcbuf_ = std::make_shared<ZeroCopyBuffer>();
}

// True while the head asked for a go-ahead and no body bytes are buffered or decoded. Asking does
// not clear the flag, so the answer repeats until bytes arrive or the message ends.
bool HttpConnection::ReadState::WantsContinue() const {
  // A peer that already sends its body needs no go-ahead.
  return expect_continue_ && http_rpc_ && read_zcbuf_ && read_zcbuf_->empty() &&
         (!chunked_body_ || chunked_body_->empty());
}

// --- Write side ------------------------------------------------------------

void HttpConnection::WriteState::Queue(HttpRpc::Ptr http_rpc) {
  CHECK(http_rpc);
  // One message is written at a time: the previous one must have been drained by HandleEpollOut(),
  // or these checks end the process.
  CHECK(!writing_);
  CHECK(!zcbuf_);
  writing_ = true;
  if (conn_->is_server_) {
    zcbuf_ = http_rpc->response()->Serialize();
  } else {
    // Registered before a byte is written, so the entry is there when the response arrives.
    conn_->read_state_->QueuePendingRequest(http_rpc);
    zcbuf_ = http_rpc->request()->Serialize();
  }
}

// Uses the same single slot as Queue(), so the final response can be queued only once these bytes
// are out.
void HttpConnection::WriteState::QueueInterim(const std::string& bytes) {
  CHECK(!writing_);
  CHECK(!zcbuf_);
  // HandleEpollOut() insists on a non-empty buffer, so empty bytes are caught here, nearer to
  // their source.
  CHECK(!bytes.empty());
  writing_ = true;
  interim_ = true;
  zcbuf_ = std::make_shared<ZeroCopyBuffer>();
  zcbuf_->Append(bytes);
}

void HttpConnection::WriteState::HandleEpollOut() {
  CHECK(writing_);
  CHECK(zcbuf_);
  // Call this only while a message is pending; the buffer is dropped as soon as it is empty, so a
  // pending one has bytes left.
  CHECK(!zcbuf_->empty());
  errno = 0;
  const auto [ok, written] = zcbuf_->WriteToDescriptor(conn_->fd_, -1);
  const int saved_errno = errno;
  CHECK_LE(written, zcbuf_->size());
  // Done before the error is looked at: a write can send some bytes and then fail, and those must
  // not be sent again by the next call.
  if (written > 0) zcbuf_->Erase(0, written);
  if (zcbuf_->empty()) {
    // An interim answer does not count: its final one is still to come.
    if (!interim_) ++num_messages_written_;
    interim_ = false;
    writing_ = false;
    zcbuf_.reset();
  }
  if (ok) {
    conn_->SetQuickAck();
    return;
  }
  // The socket's send buffer is full. writing_ and the remaining bytes stay as they are, and the
  // next call goes on from there.
  if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) return;
  writing_ = false;
  // EPIPE arrives as an error code because the constructor has SIGPIPE ignored. A peer that went
  // away is routine and not logged, unlike the errors below.
  if (saved_errno == EPIPE || saved_errno == ECONNRESET) {
    conn_->terminate_reason_ = Reason::kTerminatedByPeer;
    return;
  }
  // PLOG prints the text for errno, so the value from the write is put back first.
  errno = saved_errno;
  PLOG(WARNING) << "Error writing to " << conn_->fd_;
  conn_->terminate_reason_ = Reason::kSystemCallError;
}

}  // namespace velantra::net
