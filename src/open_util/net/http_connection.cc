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

#include <gflags/gflags.h>
#include <glog/logging.h>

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

constexpr int64_t kMaxChunkSizeLineBytes = 1024;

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
  auto [ptr, ec] = std::from_chars(b, e, *value, 10);
  return ec == std::errc() && ptr == e && *value >= 0;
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
  LOG(FATAL) << "Unknown reason " << static_cast<int>(type);
  return std::string();
}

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
  if (conn_handle_) conn_handle_->set_live(false);
}

void HttpConnection::SetQuickAck() {
  const int one = 1;
  if (setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof(one)) != 0) {
    PLOG(WARNING) << "Could not disable delayed acks on " << fd_;
  }
}

// --- Read side -------------------------------------------------------------

void HttpConnection::ReadState::Fail(Reason::Type reason, int32_t status) {
  conn_->terminate_reason_ = reason;
  if (conn_->is_server_) error_status_ = status;
}

bool HttpConnection::ReadState::IssueSocketRead() {
  int count = 0;
  if (ioctl(conn_->fd_, FIONREAD, &count) != 0) {
    PLOG(WARNING) << "Unable to find the amount of data that can be read from "
                  << conn_->fd_;
    count = 0;
  }
  if (count <= 0) count = FLAGS_zero_copy_buffer_page_size;
  if (!read_zcbuf_) read_zcbuf_ = std::make_shared<ZeroCopyBuffer>();
  const int64_t before = read_zcbuf_->size();
  errno = 0;
  const bool ok = read_zcbuf_->ReadFromDescriptor(conn_->fd_, count, -1);
  const int saved_errno = errno;
  const bool added = read_zcbuf_->size() > before;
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

std::vector<HttpRpc::Ptr> HttpConnection::ReadState::HandleEpollIn() {
  std::vector<HttpRpc::Ptr> result;
  const bool closed_in_order = IssueSocketRead();
  // A reset is no end of a body that runs to the close: it was cut short.
  if (closed_in_order && read_until_close_) {
    CHECK(!http_rpc_->is_server());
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
  if (!read_zcbuf_ || conn_->terminate_reason_ != Reason::kLive) return nullptr;
  if (!http_rpc_) {
    // Empty lines before a start line (a stray CR LF after a body) are
    // skipped.
    while (read_zcbuf_->size() >= 2 && Peek(*read_zcbuf_, 0, 2) == "\r\n") {
      read_zcbuf_->Erase(0, 2);
      header_scan_offset_ = 0;
    }
    if (read_zcbuf_->empty()) return nullptr;
    if (!conn_->is_server_) {
      // A response starts with "HTTP/": anything else is refused at once
      // rather than read up to the header limit or the deadline.
      static constexpr char kStart[] = "HTTP/";
      const std::string head = Peek(*read_zcbuf_, 0, sizeof(kStart) - 1);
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
    const std::string window =
        Peek(*read_zcbuf_, scan_from, cap + 4 - scan_from);
    const size_t pos = window.find("\r\n\r\n");
    if (pos == std::string::npos) {
      if (read_zcbuf_->size() >= cap + 4) {
        LOG(WARNING) << "Header block larger than " << cap << " bytes on "
                     << conn_->fd_;
        Fail(Reason::kProtocolError,
             HttpRpc::Response::kRequestHeaderFieldsTooLarge);
        return nullptr;
      }
      header_scan_offset_ = read_zcbuf_->size();
      return nullptr;
    }
    const int64_t block_len = scan_from + static_cast<int64_t>(pos);
    std::string block = Peek(*read_zcbuf_, 0, block_len);

    if (conn_->is_server_) {
      http_rpc_ = HttpRpc::CreatePtr(true, num_messages_read_);
      http_rpc_->set_conn_handle(conn_->conn_handle_);
    } else {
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
    if (!ParseHeaderBlock(block)) return nullptr;
    read_zcbuf_->Erase(0, block_len + 4);
    header_scan_offset_ = 0;
  }
  if (ShouldWaitForMessageBody()) return nullptr;
  return CompleteMessage();
}

bool HttpConnection::ReadState::ParseHeaderBlock(const std::string& block) {
  size_t begin = 0;
  bool first = true;
  std::optional<std::string> content_length;
  while (begin <= block.size()) {
    size_t end = block.find("\r\n", begin);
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

  auto* message = conn_->is_server_
                      ? static_cast<HttpRpc::Message*>(http_rpc_->request().get())
                      : static_cast<HttpRpc::Message*>(http_rpc_->response().get());
  if (content_length) {
    int64_t length = 0;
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
      if (conn_->is_server_) {
        LOG(ERROR) << "Server does not support chunked Transfer-Encoding.";
      } else {
        LOG(ERROR) << "Client does not support receiving content through "
                      "chunked Transfer-Encoding. Try sending a HTTP 1.0 "
                      "request to the server.";
      }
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
  if (pieces.size() < 3) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
    return false;
  }
  if (conn_->is_server_) {
    static const std::pair<const char*, HttpRpc::Type> kMethods[] = {
        {"DELETE", HttpRpc::kDelete}, {"GET", HttpRpc::kGet},
        {"HEAD", HttpRpc::kHead},     {"PATCH", HttpRpc::kPatch},
        {"POST", HttpRpc::kPost},     {"PUT", HttpRpc::kPut},
    };
    bool found = false;
    for (const auto& [text, type] : kMethods) {
      if (pieces[0] == text) {
        http_rpc_->set_type(type);
        found = true;
        break;
      }
    }
    if (!found) {
      Fail(Reason::kUnsupportedOperation, HttpRpc::Response::kNotImplemented);
      return false;
    }
    if (pieces[2].size() <= 5) {
      Fail(Reason::kUnsupportedOperation, HttpRpc::Response::kBadRequest);
      return false;
    }
    // A target is visible text: control bytes in it would reach logs and
    // pages as they stand.
    for (const unsigned char c : pieces[1]) {
      if (c < 0x21 || c == 0x7f) {
        Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
        return false;
      }
    }
    http_rpc_->request()->set_uri(std::move(pieces[1]));
    http_rpc_->request()->set_version(pieces[2].substr(5));
    return true;
  }
  if (pieces[0].rfind("HTTP/", 0) != 0) {
    Fail(Reason::kUnsupportedOperation, 0);
    return false;
  }
  const std::string version = Trim(pieces[0].substr(5));
  if (version != "1.1" && version != "1.0") {
    LOG(INFO) << "Invalid HTTP version found: " << version;
    Fail(Reason::kUnsupportedOperation, 0);
    return false;
  }
  http_rpc_->response()->set_version(version);
  int64_t code = 0;
  if (!ParseLength(pieces[1], &code) || pieces[1].empty() || code > INT32_MAX) {
    Fail(Reason::kProtocolError, 0);
    return false;
  }
  http_rpc_->response()->set_status_code(static_cast<int32_t>(code));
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
  if (CaseInsensitiveStringEqual()(name, "Content-Length")) {
    // Two different lengths make the framing ambiguous (request smuggling).
    if (*content_length && **content_length != value) {
      Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
      return false;
    }
    *content_length = value;
  }
  auto* message = conn_->is_server_
                      ? static_cast<HttpRpc::Message*>(http_rpc_->request().get())
                      : static_cast<HttpRpc::Message*>(http_rpc_->response().get());
  if (!message->SetHeaderField(std::move(name), std::move(value))) {
    Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
    return false;
  }
  return true;
}

bool HttpConnection::ReadState::ReadChunkedBody() {
  const int64_t max_body = FLAGS_http_connection_max_body_bytes;
  while (true) {
    switch (chunk_state_) {
      case ChunkState::kNone:
        return true;
      case ChunkState::kSize: {
        const std::string window = Peek(*read_zcbuf_, 0, kMaxChunkSizeLineBytes);
        const size_t eol = window.find("\r\n");
        if (eol == std::string::npos) {
          if (static_cast<int64_t>(window.size()) >= kMaxChunkSizeLineBytes) {
            Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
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
          if (size > (max_body >> 4)) {
            Fail(Reason::kProtocolError, HttpRpc::Response::kPayloadTooLarge);
            return false;
          }
          size = size * 16 + digit;
        }
        const bool rest_ok =
            i == eol || window[i] == ';' || window[i] == ' ' || window[i] == '\t';
        if (i == 0 || !rest_ok) {
          LOG(WARNING) << "Bad chunk size line on " << conn_->fd_;
          Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
          return false;
        }
        if (chunked_body_->size() + size > max_body) {
          Fail(Reason::kProtocolError, HttpRpc::Response::kPayloadTooLarge);
          return false;
        }
        read_zcbuf_->Erase(0, eol + 2);
        chunk_remaining_ = size;
        chunk_state_ = size == 0 ? ChunkState::kTrailer : ChunkState::kData;
        if (size == 0) chunk_remaining_ = 0;  // now counts trailer bytes
        break;
      }
      case ChunkState::kData: {
        const int64_t n = std::min(chunk_remaining_, read_zcbuf_->size());
        if (n == 0) return false;
        chunked_body_->Append(*read_zcbuf_, 0, n);
        read_zcbuf_->Erase(0, n);
        chunk_remaining_ -= n;
        if (chunk_remaining_ == 0) chunk_state_ = ChunkState::kDataEnd;
        break;
      }
      case ChunkState::kDataEnd: {
        if (read_zcbuf_->size() < 2) return false;
        if (Peek(*read_zcbuf_, 0, 2) != "\r\n") {
          Fail(Reason::kProtocolError, HttpRpc::Response::kBadRequest);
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
        const std::string window = Peek(*read_zcbuf_, scan_from, cap + 2 - scan_from);
        const size_t found = window.find("\r\n");
        if (found == std::string::npos) {
          const int64_t seen = scan_from + static_cast<int64_t>(window.size());
          if (chunk_remaining_ + seen > cap) {
            Fail(Reason::kProtocolError,
                 HttpRpc::Response::kRequestHeaderFieldsTooLarge);
          }
          header_scan_offset_ = seen;
          return false;
        }
        const int64_t eol = scan_from + static_cast<int64_t>(found);
        header_scan_offset_ = 0;
        read_zcbuf_->Erase(0, eol + 2);
        if (eol == 0) {
          chunk_state_ = ChunkState::kNone;
          return true;
        }
        // Trailer fields are read and dropped.
        chunk_remaining_ += eol + 2;
        if (chunk_remaining_ > cap) {
          Fail(Reason::kProtocolError,
               HttpRpc::Response::kRequestHeaderFieldsTooLarge);
          return false;
        }
        break;
      }
    }
  }
}

bool HttpConnection::ReadState::ShouldWaitForMessageBody() {
  const bool server = conn_->is_server_;
  // A response to HEAD never has a body; nor do 204 and 304 responses. A
  // HEAD request that declares a body has it read, so that its bytes are not
  // taken for the next request.
  if (!server) {
    const int32_t code = http_rpc_->response()->status_code();
    if (http_rpc_->type() == HttpRpc::kHead || code == 204 || code == 304) {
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
    return read_zcbuf_->size() < *content_length_;
  }
  if (!server) {
    read_until_close_ = true;
    if (read_zcbuf_->size() > FLAGS_http_connection_max_body_bytes) {
      Fail(Reason::kProtocolError, 0);
    }
    return true;
  }
  return false;
}

HttpRpc::Ptr HttpConnection::ReadState::CompleteMessage() {
  auto* message =
      conn_->is_server_
          ? static_cast<HttpRpc::Message*>(http_rpc_->request().get())
          : static_cast<HttpRpc::Message*>(http_rpc_->response().get());
  if (chunked_body_) {
    message->SetBodyZCBuf(std::move(chunked_body_));
  } else if (content_length_) {
    message->SetBodyZCBuf(read_zcbuf_->Extract(0, *content_length_));
  }
  HttpRpc::Ptr rpc = std::move(http_rpc_);
  ++num_messages_read_;
  ResetReadState();
  return rpc;
}

void HttpConnection::ReadState::ResetReadState() {
  http_rpc_.reset();
  content_length_.reset();
  read_until_close_ = false;
  header_scan_offset_ = 0;
  chunk_state_ = ChunkState::kNone;
  chunk_remaining_ = 0;
  chunked_body_.reset();
}

// --- Write side ------------------------------------------------------------

void HttpConnection::WriteState::Queue(HttpRpc::Ptr http_rpc) {
  CHECK(http_rpc);
  CHECK(!writing_);
  CHECK(!zcbuf_);
  writing_ = true;
  if (conn_->is_server_) {
    zcbuf_ = http_rpc->response()->Serialize();
  } else {
    conn_->read_state_->QueuePendingRequest(http_rpc);
    zcbuf_ = http_rpc->request()->Serialize();
  }
}

void HttpConnection::WriteState::HandleEpollOut() {
  CHECK(writing_);
  CHECK(zcbuf_);
  CHECK(!zcbuf_->empty());
  errno = 0;
  const auto [ok, written] = zcbuf_->WriteToDescriptor(conn_->fd_, -1);
  const int saved_errno = errno;
  CHECK_LE(written, zcbuf_->size());
  if (written > 0) zcbuf_->Erase(0, written);
  if (zcbuf_->empty()) {
    ++num_messages_written_;
    writing_ = false;
    zcbuf_.reset();
  }
  if (ok) {
    conn_->SetQuickAck();
    return;
  }
  if (saved_errno == EAGAIN || saved_errno == EWOULDBLOCK) return;
  writing_ = false;
  if (saved_errno == EPIPE || saved_errno == ECONNRESET) {
    conn_->terminate_reason_ = Reason::kTerminatedByPeer;
    return;
  }
  errno = saved_errno;
  PLOG(WARNING) << "Error writing to " << conn_->fd_;
  conn_->terminate_reason_ = Reason::kSystemCallError;
}

}  // namespace velantra::net
