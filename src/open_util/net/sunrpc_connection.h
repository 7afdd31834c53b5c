// One established, non-blocking TCP socket carrying record-marked SunRPC
// messages. The owner registers the socket with its event driver, calls the
// read side on EPOLLIN and the write side on EPOLLOUT, and tears the
// connection down once terminate_reason() is no longer kLive.
#pragma once

#include <netinet/tcp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/base/zero_copy_buffer.h"
#include "open_util/net/connection_handle.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/fast_scoped_runner.h"
#include "open_util/thread/spin_lock.h"

DECLARE_int32(sunrpc_max_message_size);
DECLARE_int32(sunrpc_connection_send_buffer_size);
DECLARE_int32(sunrpc_connection_receive_buffer_size);
DECLARE_int32(sunrpc_connection_keepalive_idle_time_secs);
DECLARE_int32(sunrpc_connection_keepalive_interval_secs);
DECLARE_int32(sunrpc_connection_keepalive_count);
DECLARE_int32(sunrpc_connection_tcp_user_timeout_msecs);
DECLARE_bool(sunrpc_connection_allow_enable_tcp_quick_ack_after_read);
DECLARE_bool(sunrpc_connection_enable_so_reuseaddr_option);
DECLARE_int32(sunrpc_connection_socket_read_granularity_bytes);
DECLARE_int32(sunrpc_connection_exception_detection_threshold);
DECLARE_int32(sunrpc_connection_health_check_interval_msecs);
DECLARE_int32(sunrpc_connection_timer_exception_threshold_secs);
DECLARE_int32(sunrpc_connection_backoff_exception_threshold);

namespace velantra::net {

// Closes a socket, retrying while interrupted; any other failure is fatal.
void CloseSocketOrDie(int fd);

// Counts consecutive abnormal samples of one connection attribute.
struct ConnectionAttributeTracker {
  explicit ConnectionAttributeTracker(int32_t threshold_in = 0) : threshold(threshold_in) {}
  // threshold > 0: a sample above it is abnormal; otherwise a positive
  // sample not smaller than the previous one is. True once the abnormal run
  // reaches sunrpc_connection_exception_detection_threshold.
  bool AddSample(int32_t value);
  void Clear() {
    last_value = 0;
    count = 0;
  }

  int32_t last_value = 0;
  int32_t threshold = 0;
  int32_t count = 0;
};

class SunRpcConnection {
 public:
  struct Params {
    int32_t tcp_user_timeout_msecs = 0;
    bool enable_tcp_quick_ack_after_read = true;
    int32_t receive_buffer_size = 0;
  };

  struct TerminateReason {
    enum Type : int32_t {
      kLive = 0,
      kTerminatedByPeer = 1,
      kIdleTooLong = 2,
      kShuttingDown = 3,
      kProtocolError = 4,
      kConnectionRefused = 5,
      kConnectionTimeout = 6,
      kSystemCallError = 7,
    };
    static const char* ToString(Type type);
  };

  class ReadState {
   public:
    explicit ReadState(SunRpcConnection* connection) : connection_(connection) {}
    // One read from the socket, then every complete message now buffered.
    std::vector<ZeroCopyBuffer::Ptr> HandleEpollIn();
    // Reassembles one message from what is buffered, or returns null.
    ZeroCopyBuffer::Ptr MaybeFetchMessage();
    // Bytes as if read from the socket (reassembly without a socket).
    void AppendInput(const ZeroCopyBuffer& bytes);
    // Bytes held for a message not yet complete (its fragments so far and
    // what is buffered behind them).
    int64_t incomplete_bytes() const;
    // Part of a message (a header byte at least) has arrived.
    bool message_begun() const { return !reading_fragment_header_ || incomplete_bytes() > 0; }

    std::atomic<int64_t> num_messages_read{0};
    int64_t num_bytes_read = 0;

   private:
    void IssueSocketRead();

    SunRpcConnection* const connection_;
    bool reading_fragment_header_ = true;
    ZeroCopyBuffer::Ptr message_zcbuf_;
    int32_t fragment_bytes_remaining_ = 0;
    bool last_fragment_ = false;
    ZeroCopyBuffer::Ptr input_zcbuf_;
  };

  class WriteState {
   public:
    explicit WriteState(SunRpcConnection* connection)
        : connection_(connection), zcbuf_(std::make_shared<ZeroCopyBuffer>()) {}
    // Frames the message behind the pending output; the runner is held
    // until its last byte is written.
    void Queue(ZeroCopyBuffer::PtrConst message,
               std::shared_ptr<const FastScopedRunner<>> runner,
               std::function<void(const char*)> trace);
    void HandleEpollOut();

    int64_t pending_bytes() const { return zcbuf_->size(); }
    const ZeroCopyBuffer& pending() const { return *zcbuf_; }

    std::atomic<int64_t> num_messages_written{0};
    int64_t num_bytes_written = 0;
    int64_t num_queued_messages_ = 0;
    // Also read by a server shard's periodic wake-up, on another thread.
    std::atomic<bool> writing_{false};

   private:
    struct Callback {
      int64_t mark;
      std::function<void()> callback;
    };

    SunRpcConnection* const connection_;
    ZeroCopyBuffer::Ptr zcbuf_;
    int64_t num_bytes_queued_ = 0;
    std::list<Callback> write_callbacks_;
  };

  class HealthState {
   public:
    // Seams for tests: what the kernel reports about a socket.
    struct Probe {
      // TCP_INFO of the socket; false when it cannot be read.
      std::function<bool(int fd, tcp_info* info)> tcp_info;
      // (timer value in msecs, send queue) from the socket diagnostics.
      std::function<std::pair<uint32_t, uint32_t>(const SunRpcConnection&)> sock_diag;
    };
    // Replaces the kernel probes of every health state (empty: the kernel).
    static void SetProbeForTesting(Probe probe);

    explicit HealthState(SunRpcConnection* connection);
    // 0 healthy, 1 failed (stays failed).
    int32_t Check();
    std::pair<uint32_t, uint32_t> DoSockDiag();

    int32_t health_status() const { return health_status_; }

   private:
    ssize_t SendDiagMsg(uint8_t extension);
    std::pair<uint32_t, uint32_t> RecvDiagMsg();

    SunRpcConnection* const connection_;
    int netlink_fd_ = -1;
    int32_t health_status_ = 0;
    std::atomic<bool> check_in_progress_{false};
    ConnectionAttributeTracker backoff_tracker_;
    ConnectionAttributeTracker timer_tracker_;
    ConnectionAttributeTracker send_q_tracker_;
  };

  SunRpcConnection(int fd, std::shared_ptr<TcpConnectionHandle> handle, const Params& params);
  ~SunRpcConnection();

  SunRpcConnection(const SunRpcConnection&) = delete;
  SunRpcConnection& operator=(const SunRpcConnection&) = delete;

  static void SetSocketOptions(int fd, const Params& params);

  void RegisterDescriptor(uint32_t events, std::function<void(uint32_t)> handler,
                          thread::EventDriver::Component* component);

  TerminateReason::Type terminate_reason() const { return terminate_reason_; }
  void set_terminate_reason(TerminateReason::Type reason) {
    if (terminate_reason_ == TerminateReason::kLive) terminate_reason_ = reason;
  }

  int fd() const { return fd_; }
  uint32_t registered_events() const { return registered_events_; }
  const std::shared_ptr<TcpConnectionHandle>& connection_handle() const { return connection_handle_; }
  ReadState* read_state() const { return read_state_.get(); }
  WriteState* write_state() const { return write_state_.get(); }
  HealthState* health_state() const { return health_state_.get(); }

  // Unanswered requests of a server connection.
  int64_t NumUnresponded() const {
    return read_state_->num_messages_read.load() - write_state_->num_messages_written.load();
  }

  bool reads_paused = false;

 private:
  int fd_;
  uint32_t registered_events_ = 0;
  std::shared_ptr<TcpConnectionHandle> connection_handle_;
  std::unique_ptr<ReadState> read_state_;
  std::unique_ptr<WriteState> write_state_;
  std::unique_ptr<HealthState> health_state_;
  std::atomic<TerminateReason::Type> terminate_reason_{TerminateReason::kLive};
  const bool enable_tcp_quick_ack_after_read_;
};

// Every live SunRPC connection of the process, for the diagnostic page.
class SunRpcConnectionRegistry {
 public:
  static SunRpcConnectionRegistry* Singleton();

  void Add(const SunRpcConnection* connection);
  void Remove(const SunRpcConnection* connection);
  // Visitors must not create or destroy connections.
  void Visit(const std::function<void(const SunRpcConnection*)>& visitor) const;

 private:
  mutable thread::SpinLock lock_;
  std::unordered_set<const SunRpcConnection*> connection_set_;
};

}  // namespace velantra::net
