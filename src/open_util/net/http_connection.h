#ifndef OPEN_UTIL_NET_HTTP_CONNECTION_H_
#define OPEN_UTIL_NET_HTTP_CONNECTION_H_

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/connection_handle.h"
#include "open_util/net/http_rpc.h"

namespace velantra::net {

// Copies bytes of `buf` from `offset` on out for a search, a piece at a time:
// `first_bytes` at first, then twice as many while `done` (given the copy)
// says the search is not over, up to `length` bytes or the buffer's end. A
// read that holds many small pipelined messages would otherwise copy the
// whole bound for each of them. Returns the copy `done` saw last.
template <typename Done>
std::string CopyForScan(const ZeroCopyBuffer& buf, int64_t offset, int64_t length, Done done,
                        int64_t first_bytes = 4096) {
  const int64_t limit = std::max<int64_t>(0, std::min(length, buf.size() - offset));
  int64_t want = std::min(limit, first_bytes);
  for (;;) {
    std::string window(static_cast<size_t>(want), '\0');
    if (want > 0) buf.CopyToBuffer(window.data(), offset, want);
    if (done(std::string_view(window)) || want >= limit) return window;
    want = std::min(limit, want * 2);
  }
}

// Carries HTTP/1.1 messages over one connected non-blocking TCP socket, for
// either side. The owner watches the descriptor and calls the read side when
// readable and the write side when writable; every failure ends in the
// connection's terminate reason.
class HttpConnection {
 public:
  struct TerminateReason {
    enum Type : int32_t {
      kLive = 0,
      kTerminatedByPeer = 1,
      kIdleTooLong = 2,
      kShuttingDown = 3,
      kProtocolError = 4,
      kUnsupportedOperation = 5,
      kConnectionRefused = 6,
      kConnectionTimeout = 7,
      kSystemCallError = 8,
      // A response did not arrive by its request's deadline.
      kResponseTimeout = 9,
    };
    static std::string ToString(Type type);
  };

  class ReadState {
   public:
    explicit ReadState(HttpConnection* conn) : conn_(conn) {}

    // Reads what the socket holds and returns the exchanges whose message
    // became complete, in arrival order.
    std::vector<HttpRpc::Ptr> HandleEpollIn();
    void QueuePendingRequest(HttpRpc::Ptr http_rpc);
    // The caller of `http_rpc` has been told it is over: its response, still
    // owed by the peer, is read into a stand-in so that the caller's exchange
    // is not written any more.
    void AbandonPendingRequest(const HttpRpc::Ptr& http_rpc);

    int64_t num_messages_read() const { return num_messages_read_; }
    const std::list<HttpRpc::Ptr>& request_queue() const { return request_queue_; }
    // Server side: the status that best describes why reading stopped
    // (0 when no response is owed to the peer).
    int32_t error_status() const { return error_status_; }
    int64_t buffered_bytes() const { return read_zcbuf_ ? read_zcbuf_->size() : 0; }
    // Bytes the reader holds: received and not consumed, and a chunked body
    // being collected.
    int64_t held_bytes() const {
      return buffered_bytes() + (chunked_body_ ? chunked_body_->size() : 0);
    }
    // Server side: the request whose head has been read asked for
    // "100 Continue" before it sends its body, and has not been told yet.
    bool WantsContinue() const;
    void ContinueSent() { expect_continue_ = false; }
    // The exchange whose head has been read and whose body is awaited.
    const HttpRpc* pending_message() const { return http_rpc_.get(); }
    // Server side: drops what was received and not handed out, once the
    // owner has decided to refuse it.
    void DropBuffered();
    // True while a message has begun to arrive but is not complete.
    bool InsideMessage() const {
      return http_rpc_ != nullptr || buffered_bytes() > 0;
    }

   private:
    enum class ChunkState { kNone, kSize, kData, kDataEnd, kTrailer };

    // Returns true when the peer closed in order (the read found the end).
    bool IssueSocketRead();
    HttpRpc::Ptr MaybeFetchMessage();
    bool ParseHeaderBlock(const std::string& block);
    // Server side: the strict reading of a request's head.
    bool ParseRequestHead(const std::string& block);
    bool ParseRequestLine(std::string_view line);
    // A request's header or trailer field line; false (and the connection
    // failed) when malformed.
    bool SplitFieldLine(std::string_view line, std::string_view* name, std::string_view* value);
    bool ParseStatusLine(const std::string& line);
    bool ParseHeaderLine(const std::string& line, std::optional<std::string>* content_length);
    // Consumes chunked framing from the read buffer; true once the last
    // chunk and the trailers are in.
    bool ReadChunkedBody();
    bool ShouldWaitForMessageBody();
    HttpRpc::Ptr CompleteMessage();
    // `why` is logged (rate-limited) for a refused request.
    void Fail(TerminateReason::Type reason, int32_t status, const char* why = nullptr);
    void ResetReadState();

    HttpConnection* const conn_;
    int64_t num_messages_read_ = 0;
    std::shared_ptr<ZeroCopyBuffer> read_zcbuf_;
    HttpRpc::Ptr http_rpc_;
    std::list<HttpRpc::Ptr> request_queue_;
    std::optional<int64_t> content_length_;
    bool read_until_close_ = false;
    // Offset up to which the buffer is known to hold no header terminator.
    int64_t header_scan_offset_ = 0;
    ChunkState chunk_state_ = ChunkState::kNone;
    int64_t chunk_remaining_ = 0;
    std::shared_ptr<ZeroCopyBuffer> chunked_body_;
    int32_t error_status_ = 0;
    bool expect_continue_ = false;
  };

  class WriteState {
   public:
    explicit WriteState(HttpConnection* conn) : conn_(conn) {}

    void Queue(HttpRpc::Ptr http_rpc);
    // Writes bytes that are no message of their own (an interim answer);
    // they do not count as a message written.
    void QueueInterim(const std::string& bytes);
    void HandleEpollOut();

    bool writing() const { return writing_; }
    int64_t num_messages_written() const { return num_messages_written_; }
    int64_t pending_bytes() const { return zcbuf_ ? zcbuf_->size() : 0; }

   private:
    HttpConnection* const conn_;
    int64_t num_messages_written_ = 0;
    bool writing_ = false;
    bool interim_ = false;
    std::shared_ptr<ZeroCopyBuffer> zcbuf_;
  };

  HttpConnection(int fd, std::shared_ptr<TcpConnectionHandle> handle,
                 bool is_server);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  int fd() const { return fd_; }
  const std::shared_ptr<TcpConnectionHandle>& conn_handle() const {
    return conn_handle_;
  }
  bool is_server() const { return is_server_; }
  const std::shared_ptr<ReadState>& read_state() const { return read_state_; }
  const std::shared_ptr<WriteState>& write_state() const { return write_state_; }
  TerminateReason::Type terminate_reason() const { return terminate_reason_; }
  void set_terminate_reason(TerminateReason::Type r) { terminate_reason_ = r; }

 private:
  void SetQuickAck();

  int fd_;
  std::shared_ptr<TcpConnectionHandle> conn_handle_;
  const bool is_server_;
  std::shared_ptr<ReadState> read_state_;
  std::shared_ptr<WriteState> write_state_;
  TerminateReason::Type terminate_reason_ = TerminateReason::kLive;
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_HTTP_CONNECTION_H_
