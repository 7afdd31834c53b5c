/*
 * Carries record-marked Sun RPC messages over one TCP socket. ReadState turns incoming bytes into
 * whole messages, WriteState frames queued messages and drains them when the socket is writable,
 * and HealthState samples the kernel's TCP state to detect a send queue that has stopped moving.
 * Read and write failures are not returned to the caller: they set the connection's terminate
 * reason, which also stops further messages from being handed out. The connection owns its
 * descriptor, and a reason must have been set before it is destroyed. A process-wide registry
 * lists the connections between construction and destruction.
 */
#include "open_util/net/sunrpc_connection.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/net/transport_endpoint.h"

// Size of the read attempted when the kernel reports nothing available.
DECLARE_int32(zero_copy_buffer_page_size);

DEFINE_int32(sunrpc_connection_send_buffer_size, 0,
             "If positive, the socket send buffer is set to half this value (the kernel doubles it).");
DEFINE_int32(sunrpc_connection_receive_buffer_size, 0,
             "If positive and the connection gives none, the socket receive buffer size.");
DEFINE_int32(sunrpc_connection_keepalive_idle_time_secs, 120, "TCP keepalive idle time.");
DEFINE_int32(sunrpc_connection_keepalive_interval_secs, 15, "TCP keepalive probe interval.");
DEFINE_int32(sunrpc_connection_keepalive_count, 4, "TCP keepalive probe count.");
DEFINE_int32(sunrpc_connection_tcp_user_timeout_msecs, 0,
             "TCP user timeout when the connection gives none.");
DEFINE_bool(sunrpc_connection_allow_enable_tcp_quick_ack_after_read, true,
            "If false, no quick ack is re-enabled after reads.");
DEFINE_bool(sunrpc_connection_enable_so_reuseaddr_option, true,
            "Set SO_REUSEADDR on every connection socket.");
DEFINE_int32(sunrpc_connection_socket_read_granularity_bytes, 0,
             "If positive, the most bytes read from a socket in one read.");
// Shared by the backoff, timer and send-queue trackers and read at each sample, so a change takes
// effect on existing connections.
DEFINE_int32(sunrpc_connection_exception_detection_threshold, 4,
             "Consecutive abnormal health samples before a tracker reports.");
DEFINE_int32(sunrpc_connection_health_check_interval_msecs, 1000,
             "Period of the connection health check.");
DEFINE_int32(sunrpc_connection_timer_exception_threshold_secs, 10,
             "Retransmission timer time left above which a health sample is abnormal.");
DEFINE_int32(sunrpc_connection_backoff_exception_threshold, 4,
             "TCP backoff count above which a health sample is abnormal.");

namespace velantra::net {

namespace {

// A failed option is logged and otherwise ignored, since the connection still works without it.
// The descriptor is appended to `what`, which is why the messages end in "on ".
void SetIntOption(int fd, int level, int option, int value, const char* what) {
  if (setsockopt(fd, level, option, &value, sizeof(value)) != 0) {
    PLOG(WARNING) << what << fd;
  }
}

// Allocated once and not destroyed, so it stays usable during process exit. An empty member means
// that the kernel is asked. No lock guards it, so install a probe before health checks run.
SunRpcConnection::HealthState::Probe& HealthProbe() {
  static auto* probe = new SunRpcConnection::HealthState::Probe();
  return *probe;
}

}  // namespace

// Aborts on a failure such as EBADF, which would mean that ownership of the descriptor had been
// lost.
void CloseSocketOrDie(int fd) {
  int rc;
  do {
    rc = close(fd);
  } while (rc != 0 && errno == EINTR);
  PCHECK(rc == 0) << "Closing socket " << fd << " failed";
}

const char* SunRpcConnection::TerminateReason::ToString(Type type) {
  switch (type) {
    case kLive:
      return "Is live";
    case kTerminatedByPeer:
      return "Terminated by peer";
    case kIdleTooLong:
      return "Idle too long";
    case kShuttingDown:
      return "Shutting down";
    case kProtocolError:
      return "Protocol error";
    case kConnectionRefused:
      return "Connection refused";
    case kConnectionTimeout:
      return "Connection timeout";
    case kSystemCallError:
      return "System call error";
  }
  // Reached just for a value outside the enum. The switch has no default, so a compiler can warn
  // when a new reason is not handled.
  LOG(FATAL) << "Unknown reason " << static_cast<int32_t>(type);
  return "";
}

// Takes ownership of `fd`, which the destructor closes.
SunRpcConnection::SunRpcConnection(int fd, std::shared_ptr<TcpConnectionHandle> handle,
                                   const Params& params)
    : fd_(fd),
      connection_handle_(std::move(handle)),
      read_state_(std::make_unique<ReadState>(this)),
      write_state_(std::make_unique<WriteState>(this)),
      health_state_(std::make_unique<HealthState>(this)),
      enable_tcp_quick_ack_after_read_(params.enable_tcp_quick_ack_after_read) {
  SetSocketOptions(fd_, params);
  if (FLAGS_sunrpc_connection_enable_so_reuseaddr_option) {
    SetIntOption(fd_, SOL_SOCKET, SO_REUSEADDR, 1, "Could not set SO_REUSEADDR on ");
  }
  // Done last, because a Visit() on another thread can reach the connection from here on and must
  // find its members set.
  SunRpcConnectionRegistry::Singleton()->Add(this);
}

SunRpcConnection::~SunRpcConnection() {
  // Done first: Visit() holds the registry lock for its whole pass, so this waits for a running
  // visitor, and later ones no longer see the connection.
  SunRpcConnectionRegistry::Singleton()->Remove(this);
  // Whoever drops the connection must have recorded why it ended.
  CHECK_NE(terminate_reason_.load(), TerminateReason::kLive);
  if (fd_ >= 0) CloseSocketOrDie(fd_);
  fd_ = -1;
  // The handle is shared and may outlive the connection, so other holders are told that it is
  // dead.
  if (connection_handle_) connection_handle_->set_live(false);
  health_state_.reset();
  write_state_.reset();
  read_state_.reset();
  connection_handle_.reset();
}

// A value of 0 or less leaves the system's setting alone. Where both exist, a positive value in
// `params` wins over the flag.
void SunRpcConnection::SetSocketOptions(int fd, const Params& params) {
  SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "Could not enable TCP keepalives on ");
  // With the defaults, an idle connection to a vanished peer is given up after about 120 + 4 * 15
  // = 180 seconds.
  if (FLAGS_sunrpc_connection_keepalive_idle_time_secs > 0) {
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, FLAGS_sunrpc_connection_keepalive_idle_time_secs,
                 "Could not set TCP keepalive idle time on ");
  }
  if (FLAGS_sunrpc_connection_keepalive_interval_secs > 0) {
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, FLAGS_sunrpc_connection_keepalive_interval_secs,
                 "Could not set TCP keepalive interval on ");
  }
  if (FLAGS_sunrpc_connection_keepalive_count > 0) {
    SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, FLAGS_sunrpc_connection_keepalive_count,
                 "Could not set TCP keepalive count on ");
  }
  SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1, "Could not disable Nagle's algorithm on ");
  // The kernel does not keep this option set for good, so it is set again after reads and after
  // successful writes.
  SetIntOption(fd, IPPROTO_TCP, TCP_QUICKACK, 1, "Could not disable delayed acks on ");
  if (FLAGS_sunrpc_connection_send_buffer_size > 0) {
    // For a flag of 262144 this passes 131072, which the kernel doubles back to 262144.
    SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, FLAGS_sunrpc_connection_send_buffer_size / 2,
                 "Could not set the send buffer size on ");
  }
  int rcvbuf = params.receive_buffer_size > 0 ? params.receive_buffer_size
                                              : FLAGS_sunrpc_connection_receive_buffer_size;
  if (rcvbuf > 0) {
    // Very small sizes are raised to 256, so at least 128 is passed after halving.
    rcvbuf = std::max(rcvbuf, 256);
    SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, rcvbuf / 2, "Could not set the receive buffer size on ");
  }
  const int user_timeout = params.tcp_user_timeout_msecs > 0
                               ? params.tcp_user_timeout_msecs
                               : FLAGS_sunrpc_connection_tcp_user_timeout_msecs;
  if (user_timeout > 0) {
    SetIntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, user_timeout, "Could not set tcp user timeout on ");
  }
}

void SunRpcConnection::RegisterDescriptor(uint32_t events, std::function<void(uint32_t)> handler,
                                          thread::EventDriver::Component* component) {
  component->RegisterDescriptor(fd_, events, std::move(handler));
  registered_events_ = events;
}

// ---------------------------------------------------------------------------
// Reading.

void SunRpcConnection::ReadState::IssueSocketRead() {
  // Does one read into input_zcbuf_. End of stream and errors end up in the terminate reason;
  // bytes that did arrive are parsed later by MaybeFetchMessage().
  const int fd = connection_->fd_;
  int available = 0;
  if (ioctl(fd, FIONREAD, &available) != 0) {
    PLOG(WARNING) << "Unable to find the amount of data that can be read from " << fd;
    available = 0;
  }
  int64_t count = available;
  // Zero bytes available may mean that the peer has closed. A read must still be made to find out,
  // and it must ask for at least one byte, or its result could not be told from end of stream.
  if (count < 1) count = FLAGS_zero_copy_buffer_page_size;
  if (FLAGS_sunrpc_connection_socket_read_granularity_bytes > 0) {
    count = std::min<int64_t>(count, FLAGS_sunrpc_connection_socket_read_granularity_bytes);
  }
  if (!input_zcbuf_) input_zcbuf_ = std::make_shared<ZeroCopyBuffer>();
  const int64_t before = input_zcbuf_->size();
  const bool ok = input_zcbuf_->ReadFromDescriptor(fd, count);
  // Saved at once, because later calls may overwrite errno.
  const int saved_errno = errno;
  const int64_t arrived = input_zcbuf_->size() - before;
  // A successful read of nothing is TCP's end of stream.
  if (ok && arrived == 0) {
    connection_->set_terminate_reason(TerminateReason::kTerminatedByPeer);
    return;
  }
  // EAGAIN just means no more data for now and is not an error.
  if (!ok && saved_errno != EAGAIN) {
    errno = saved_errno;
    PLOG(ERROR) << "Failed to read from socket " << fd;
    connection_->set_terminate_reason(TerminateReason::kSystemCallError);
    return;
  }
  num_bytes_read += arrived;
  if (FLAGS_sunrpc_connection_allow_enable_tcp_quick_ack_after_read &&
      connection_->enable_tcp_quick_ack_after_read_) {
    SetIntOption(fd, IPPROTO_TCP, TCP_QUICKACK, 1, "Could not disable delayed acks on ");
  }
}

void SunRpcConnection::ReadState::AppendInput(const ZeroCopyBuffer& bytes) {
  // Takes bytes that were obtained elsewhere as if they had been read from the socket. It does not
  // parse them; the next MaybeFetchMessage() does.
  if (!input_zcbuf_) input_zcbuf_ = std::make_shared<ZeroCopyBuffer>();
  input_zcbuf_->Append(bytes);
  num_bytes_read += bytes.size();
}

int64_t SunRpcConnection::ReadState::incomplete_bytes() const {
  // Bytes received but not yet returned as a message. A fragment header counts until it has been
  // parsed and removed.
  return (message_zcbuf_ ? message_zcbuf_->size() : 0) + (input_zcbuf_ ? input_zcbuf_->size() : 0);
}

ZeroCopyBuffer::Ptr SunRpcConnection::ReadState::MaybeFetchMessage() {
  for (;;) {
    // Also stops once the connection is no longer live, so after a protocol error nothing still
    // buffered is interpreted.
    if (!input_zcbuf_ || input_zcbuf_->empty() ||
        connection_->terminate_reason() != TerminateReason::kLive) {
      return nullptr;
    }
    // Parsing can stop at any byte and resume here on a later call, because the position within
    // the record is kept in reading_fragment_header_, fragment_bytes_remaining_ and
    // last_fragment_.
    if (reading_fragment_header_) {
      // A partial header stays in the input until the rest arrives.
      if (input_zcbuf_->size() < 4) return nullptr;
      unsigned char header[4];
      input_zcbuf_->CopyToBuffer(reinterpret_cast<char*>(header), 0, 4);
      // The header is big-endian: the top bit marks the last fragment, the other 31 give the
      // length. 0x80000064 is a final fragment of 100 bytes.
      const uint32_t word = (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) |
                            (uint32_t{header[2]} << 8) | header[3];
      const int64_t length = word & 0x7fffffffu;
      const int64_t total = length + (message_zcbuf_ ? message_zcbuf_->size() : 0);
      // The limit covers the whole message and is checked before the fragment's body is accepted.
      // With a limit of 100, a fragment of 60 passes, and a following one of 50 is refused at its
      // header because the total is 110.
      if (total > FLAGS_sunrpc_max_message_size) {
        connection_->set_terminate_reason(TerminateReason::kProtocolError);
        LOG(ERROR) << "Sun RPC message size is too long: " << total;
        return nullptr;
      }
      fragment_bytes_remaining_ = static_cast<int32_t>(length);
      last_fragment_ = (word & 0x80000000u) != 0;
      input_zcbuf_->Erase(0, 4);
      reading_fragment_header_ = false;
    }
    if (!message_zcbuf_) message_zcbuf_ = std::make_shared<ZeroCopyBuffer>();
    // Stops at the end of the fragment; bytes beyond it belong to the next header and stay in the
    // input.
    const int64_t take = std::min<int64_t>(input_zcbuf_->size(), fragment_bytes_remaining_);
    if (take > 0) {
      input_zcbuf_->Erase(0, take, message_zcbuf_.get());
      fragment_bytes_remaining_ -= static_cast<int32_t>(take);
    }
    if (fragment_bytes_remaining_ > 0) return nullptr;
    reading_fragment_header_ = true;
    if (last_fragment_) {
      num_messages_read.fetch_add(1);
      // Moving leaves message_zcbuf_ null, so the next message starts empty and its size is
      // counted from zero. An empty final fragment yields an empty but non-null buffer, which
      // callers can tell from "no message yet".
      return std::move(message_zcbuf_);
    }
    // An empty non-final fragment with nothing more buffered waits here.
    if (input_zcbuf_->empty()) return nullptr;
  }
}

std::vector<ZeroCopyBuffer::Ptr> SunRpcConnection::ReadState::HandleEpollIn() {
  // One read may complete several messages, or none, so the loop fetches until nothing whole is
  // left. If the read ended the connection, the result is empty.
  IssueSocketRead();
  std::vector<ZeroCopyBuffer::Ptr> messages;
  while (ZeroCopyBuffer::Ptr message = MaybeFetchMessage()) {
    CHECK(reading_fragment_header_);
    messages.push_back(std::move(message));
  }
  return messages;
}

// ---------------------------------------------------------------------------
// Writing.

void SunRpcConnection::WriteState::Queue(ZeroCopyBuffer::PtrConst message,
                                         std::shared_ptr<const FastScopedRunner<>> runner,
                                         std::function<void(const char*)> trace) {
  // Nothing is sent here: the framed bytes are appended, and HandleEpollOut() requires writing_ to
  // be true when it runs. An empty buffer must mean that no write is in progress and no message is
  // counted as pending.
  if (zcbuf_->empty()) {
    CHECK(!writing_);
    CHECK_EQ(num_queued_messages_, 0);
  }
  // The largest length that fits in the header's 31 bits. A message of 3000000000 bytes goes out
  // as fragments of 2147483647 and 852516353 bytes.
  constexpr int64_t kMaxFragment = 2147483647;
  const int64_t size = message->size();
  int64_t appended = 0;
  int64_t offset = 0;
  // Runs at least once, so an empty message still sends a header, 0x80000000. A message of 100
  // bytes appends 104.
  do {
    const int64_t length = std::min(kMaxFragment, size - offset);
    uint32_t header = static_cast<uint32_t>(length);
    if (offset + length >= size) header |= 0x80000000u;
    const uint32_t be = htonl(header);
    zcbuf_->Append(reinterpret_cast<const char*>(&be), 4);
    if (length > 0) zcbuf_->Append(*message, offset, length);
    appended += 4 + length;
    offset += length;
  } while (offset < size);
  num_bytes_queued_ += appended;
  if (runner || trace) {
    // The mark is the position in the whole outgoing stream where this message ends; two messages
    // of 100 bytes get marks 104 and 208. The runner is released when that position is reached, or
    // when the callback is destroyed unrun with the connection.
    write_callbacks_.push_back(
        {num_bytes_queued_, [runner = std::move(runner), trace = std::move(trace)]() mutable {
           if (trace) trace("SunRpc: written to connection");
           runner.reset();
         }});
  }
  ++num_queued_messages_;
}

void SunRpcConnection::WriteState::HandleEpollOut() {
  CHECK(writing_);
  CHECK(zcbuf_);
  CHECK_GT(zcbuf_->size(), 0);
  CHECK_GT(num_queued_messages_, 0);
  const int fd = connection_->fd_;
  const int64_t pending_before = zcbuf_->size();
  // The write may be partial, and bytes may have gone out even when it reports failure, so
  // progress is recorded before the error is examined.
  auto [ok, bytes_written] = zcbuf_->WriteToDescriptor(fd);
  const int saved_errno = errno;
  if (bytes_written > 0) {
    CHECK_LE(bytes_written, zcbuf_->size());
    zcbuf_->Erase(0, bytes_written);
    num_bytes_written += bytes_written;
    // Stream position reached so far. With 208 bytes queued and pending, writing 150 gives 208 -
    // 208 + 150 = 150, which fires mark 104 but not 208. Writing the other 58 next gives 208 - 58
    // + 58 = 208.
    const int64_t position = num_bytes_queued_ - pending_before + bytes_written;
    while (!write_callbacks_.empty() && write_callbacks_.front().mark <= position) {
      std::function<void()> callback = std::move(write_callbacks_.front().callback);
      // Removed before it runs, so the queue no longer holds it while outside code executes. A
      // callback must not call Queue() here: with the buffer drained and writing_ still true, the
      // CHECK there would fail.
      write_callbacks_.pop_front();
      callback();
    }
  }
  if (zcbuf_->empty()) {
    // Messages are counted as written when the whole buffer has drained, so the count lags while
    // part of it is pending.
    num_messages_written.fetch_add(num_queued_messages_);
    num_queued_messages_ = 0;
    writing_ = false;
    zcbuf_ = std::make_shared<ZeroCopyBuffer>();
  }
  if (!ok) {
    // The socket is full. If bytes are left, writing_ stays true and they go out on the next
    // writable event.
    if (saved_errno == EAGAIN) return;
    writing_ = false;
    // The peer has gone away, an ordinary ending that is not logged as a system error.
    if (saved_errno == EPIPE) {
      connection_->set_terminate_reason(TerminateReason::kTerminatedByPeer);
    } else {
      errno = saved_errno;
      PLOG(WARNING) << "Error writing to " << fd;
      connection_->set_terminate_reason(TerminateReason::kSystemCallError);
    }
    return;
  }
  SetIntOption(fd, IPPROTO_TCP, TCP_QUICKACK, 1, "Could not disable delayed acks on ");
}

// ---------------------------------------------------------------------------
// Health sampling.

bool ConnectionAttributeTracker::AddSample(int32_t value) {
  // A positive threshold counts consecutive samples strictly above it. Otherwise the count grows
  // while a nonzero value fails to shrink: from zero, 500, 500, 700 gives counts 0, 1, 2, and a
  // following 600 resets to 0.
  if (threshold > 0) {
    count = value > threshold ? count + 1 : 0;
  } else {
    count = (last_value > 0 && value >= last_value) ? count + 1 : 0;
    last_value = value;
  }
  return count >= FLAGS_sunrpc_connection_exception_detection_threshold;
}

void SunRpcConnection::HealthState::SetProbeForTesting(Probe probe) { HealthProbe() = std::move(probe); }

// The backoff and timer thresholds are fixed here, so later flag changes miss existing
// connections. The default of 10 seconds becomes 10000. The send-queue tracker gets 0, which
// selects the mode that looks for a queue that does not shrink.
SunRpcConnection::HealthState::HealthState(SunRpcConnection* connection)
    : connection_(connection),
      backoff_tracker_(FLAGS_sunrpc_connection_backoff_exception_threshold),
      // The kernel reports the timer's time left in milliseconds.
      timer_tracker_(FLAGS_sunrpc_connection_timer_exception_threshold_secs * 1000),
      send_q_tracker_(0) {}

// A hang needs three runs in a row: high backoff, then a long timer, then a send queue that does
// not shrink. With default flags and trackers starting at zero, backoff trips at sample 4, the
// timer at 7, where the send queue gets its first value, and the status becomes 1 at sample 11 at
// the earliest. Check() does not set it back.
int32_t SunRpcConnection::HealthState::Check() {
  // A caller that arrives during another check gets the last known status. Each later return has
  // to clear this mark, or no further check would run.
  if (check_in_progress_.exchange(true)) return health_status_;
  tcp_info info;
  // The kernel may fill in less than the whole structure, and the rest must read as zero.
  memset(&info, 0, sizeof(info));
  const auto& probe = HealthProbe();
  bool have_info;
  if (probe.tcp_info) {
    have_info = probe.tcp_info(connection_->fd_, &info);
  } else {
    socklen_t len = sizeof(info);
    have_info = getsockopt(connection_->fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0;
  }
  if (!have_info) {
    // Tried again at the next interval.
    LOG(WARNING) << "Couldn't get TCP_INFO data from getsockopt";
    check_in_progress_.store(false);
    return health_status_;
  }
  // One normal backoff sample restarts the whole sequence. The costlier socket query is made just
  // while backoff is abnormal.
  if (!backoff_tracker_.AddSample(info.tcpi_backoff)) {
    timer_tracker_.Clear();
    send_q_tracker_.Clear();
  } else {
    LOG(WARNING) << "Backoff exception triggered for the connection, checking timer and send-q state...";
    LOG(WARNING) << "State= " << unsigned{info.tcpi_state} << " RTT(ms)= " << info.tcpi_rtt / 1000.0
                 << " RTT_Var(ms)= " << info.tcpi_rttvar / 1000.0
                 << " Recv RTT(ms)= " << info.tcpi_rcv_rtt / 1000.0 << " Unacked= " << info.tcpi_unacked
                 << " Send CWND= " << info.tcpi_snd_cwnd << " rto(ms)= " << info.tcpi_rto / 1000.0
                 << " backoff= " << unsigned{info.tcpi_backoff} << " retrans= " << unsigned{info.tcpi_retrans};
    auto [timer, send_q] = probe.sock_diag ? probe.sock_diag(*connection_) : DoSockDiag();
    // The send queue is not sampled until the timer tracker reports.
    if (timer_tracker_.AddSample(static_cast<int32_t>(timer)) &&
        send_q_tracker_.AddSample(static_cast<int32_t>(send_q))) {
      LOG(WARNING) << "Socket send-q hang detected, failing connection";
      health_status_ = 1;
    }
  }
  check_in_progress_.store(false);
  return health_status_;
}

// Returns the timer's time left and the send-queue size. Failure gives {0, 0}, which the timer
// tracker takes as a normal sample, so a failed query cannot by itself mark the connection as
// hung.
std::pair<uint32_t, uint32_t> SunRpcConnection::HealthState::DoSockDiag() {
  netlink_fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink_fd_ < 0) {
    LOG(WARNING) << "Could not create net link monitoring socket";
    netlink_fd_ = -1;
    return {0, 0};
  }
  std::pair<uint32_t, uint32_t> result{0, 0};
  if (SendDiagMsg(INET_DIAG_SKMEMINFO) >= 0) result = RecvDiagMsg();
  close(netlink_fd_);
  netlink_fd_ = -1;
  return result;
}

ssize_t SunRpcConnection::HealthState::SendDiagMsg(uint8_t extension) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message;
  memset(&message, 0, sizeof(message));
  message.header.nlmsg_len = sizeof(message);
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_MATCH;
  inet_diag_req_v2& req = message.request;
  req.sdiag_protocol = IPPROTO_TCP;
  // Extensions are requested as bits counted from 1: INET_DIAG_SKMEMINFO is 7, giving 1 << 6.
  req.idiag_ext = 1 << (extension - 1);
  req.idiag_states = 0x1F37;
  const auto& handle = connection_->connection_handle_;
  const Ip6Address& local = handle->local_endpoint()->ip();
  const Ip6Address& remote = handle->remote_endpoint()->ip();
  req.id.idiag_sport = htons(handle->local_endpoint()->port());
  req.id.idiag_dport = htons(handle->remote_endpoint()->port());
  // Ask in the socket's own family: an IPv4 socket is listed under AF_INET
  // with plain IPv4 addresses.
  sockaddr_storage own;
  socklen_t own_len = sizeof(own);
  const bool v4_socket = getsockname(connection_->fd_, reinterpret_cast<sockaddr*>(&own), &own_len) == 0 &&
                         own.ss_family == AF_INET;
  if (v4_socket && !local.IsV6Address() && !remote.IsV6Address()) {
    req.sdiag_family = AF_INET;
    req.id.idiag_src[0] = htonl(local.Ip4AddrInt());
    req.id.idiag_dst[0] = htonl(remote.Ip4AddrInt());
  } else {
    // An IPv6 socket that carries IPv4 traffic is also looked up here, using the 16-byte form of
    // its addresses.
    req.sdiag_family = AF_INET6;
    memcpy(req.id.idiag_src, &local.addr(), 16);
    memcpy(req.id.idiag_dst, &remote.addr(), 16);
  }
  sockaddr_nl kernel;
  memset(&kernel, 0, sizeof(kernel));
  // The port id left at zero addresses the kernel itself.
  kernel.nl_family = AF_NETLINK;
  iovec iov{&message, sizeof(message)};
  msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_name = &kernel;
  msg.msg_namelen = sizeof(kernel);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  return sendmsg(netlink_fd_, &msg, 0);
}

std::pair<uint32_t, uint32_t> SunRpcConnection::HealthState::RecvDiagMsg() {
  // Aligned because the start is read as an nlmsghdr.
  alignas(nlmsghdr) char buffer[8192];
  iovec iov{buffer, sizeof(buffer)};
  sockaddr_nl kernel;
  msghdr msg;
  memset(&msg, 0, sizeof(msg));
  msg.msg_name = &kernel;
  msg.msg_namelen = sizeof(kernel);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const ssize_t received = recvmsg(netlink_fd_, &msg, 0);
  // The size is cast to a signed type so that a result of -1 counts as too short instead of as a
  // huge number.
  if (received < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)) + 8)) {
    LOG(WARNING) << "recvmsg failed to retrieve data";
    return {0, 0};
  }
  const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
  // Bounds the message by what was received, so the attribute walk below stays inside the buffer.
  if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > static_cast<uint32_t>(received)) {
    return {0, 0};
  }
  // The end marker as first message means that no socket matched.
  if (header->nlmsg_type == NLMSG_DONE) return {0, 0};
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* err = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(header));
    // Netlink reports errors as negative errno values.
    LOG(WARNING) << "Error in netlink message, errno=" << strerror(-err->error);
    return {0, 0};
  }
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {0, 0};
  const auto* diag = reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  uint32_t timer = 0;
  uint32_t send_q = 0;
  const char* attr = reinterpret_cast<const char*>(diag) + sizeof(inet_diag_msg);
  int64_t remaining = static_cast<int64_t>(header->nlmsg_len) - NLMSG_LENGTH(sizeof(inet_diag_msg));
  while (remaining >= 4) {
    uint16_t len;
    uint16_t type;
    memcpy(&len, attr, 2);
    memcpy(&type, attr + 2, 2);
    // A length below 4 could not cover the attribute's own header, and 0 would keep the loop in
    // place; one beyond `remaining` would lead past the message.
    if (len < 4 || len > remaining) break;
    // Longer arrays from newer kernels are accepted, and the known part is copied.
    if (type == INET_DIAG_SKMEMINFO && len >= 4 + SK_MEMINFO_VARS * 4) {
      uint32_t mem[SK_MEMINFO_VARS];
      memcpy(mem, attr + 4, sizeof(mem));
      send_q = diag->idiag_wqueue;
      // Timer kinds 1 and 4 are retransmission and zero-window probe. Others, such as keepalive,
      // leave 0, so a quiet connection with a long keepalive timer does not look stuck.
      if (diag->idiag_timer == 1 || diag->idiag_timer == 4) timer = diag->idiag_expires;
      LOG(WARNING) << "Recv-Q= " << diag->idiag_rqueue << " Send-Q= " << diag->idiag_wqueue
                   << " Timer= " << unsigned{diag->idiag_timer} << " TimerExpires= " << diag->idiag_expires
                   << " sk_meminfo_rcvbuf= " << mem[SK_MEMINFO_RCVBUF]
                   << " sk_meminfo_rmem_alloc= " << mem[SK_MEMINFO_RMEM_ALLOC]
                   << " sk_meminfo_sndbuf= " << mem[SK_MEMINFO_SNDBUF]
                   << " sk_meminfo_wmem_alloc= " << mem[SK_MEMINFO_WMEM_ALLOC]
                   << " sk_meminfo_fwd_alloc= " << mem[SK_MEMINFO_FWD_ALLOC]
                   << " sk_meminfo_wmem_queued= " << mem[SK_MEMINFO_WMEM_QUEUED]
                   << " sk_meminfo_optmem= " << mem[SK_MEMINFO_OPTMEM]
                   << " sk_meminfo_backlog= " << mem[SK_MEMINFO_BACKLOG];
    }
    // Attributes are padded to 4 bytes: length 5 advances by 8, length 8 by 8. If the last one
    // lacks padding, `remaining` goes negative and the loop ends.
    const int64_t step = (len + 3) & ~3;
    attr += step;
    remaining -= step;
  }
  return {timer, send_q};
}

// ---------------------------------------------------------------------------
// Registry.

SunRpcConnectionRegistry* SunRpcConnectionRegistry::Singleton() {
  // Not deleted, so connections destroyed during process exit can still remove themselves.
  static SunRpcConnectionRegistry* const connection_registory = new SunRpcConnectionRegistry();
  return connection_registory;
}

void SunRpcConnectionRegistry::Add(const SunRpcConnection* connection) {
  thread::ScopedSpinLocker locker(&lock_);
  // Adding a connection twice is a fatal error, as is removing one that is not listed.
  CHECK(connection_set_.emplace(connection).second);
}

void SunRpcConnectionRegistry::Remove(const SunRpcConnection* connection) {
  thread::ScopedSpinLocker locker(&lock_);
  CHECK(connection_set_.erase(connection));
}

// The visitor runs under the lock, so it must be quick and must not create or destroy a
// connection, which would wait for the same lock. Pointers it receives should not be kept, as the
// connection may be gone once the pass is over.
void SunRpcConnectionRegistry::Visit(const std::function<void(const SunRpcConnection*)>& visitor) const {
  thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
  for (const SunRpcConnection* connection : connection_set_) visitor(connection);
}

}  // namespace velantra::net
