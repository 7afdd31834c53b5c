// Serves ONC RPC version 2 calls over record-marked TCP connections, taken
// from a listening socket of its own or handed over by the connection
// multiplexer. Connections are spread over shards (each with its own lock,
// connection map and service registry); all shards run on one event-driver
// component. Handlers answer later, from any thread, through the SunRpc;
// answers leave per connection lowest request number first.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/base/acm_random.h"
#include "open_util/net/sunrpc.h"
#include "open_util/net/sunrpc_connection.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"

DECLARE_bool(sunrpc_server_batch_responses);
DECLARE_bool(sunrpc_server_drop_disconneced_requests);
DECLARE_bool(sunrpc_server_use_epollrdhup);
DECLARE_int64(sunrpc_server_periodic_epoll_checker_eng_253254_alarm_msecs);
DECLARE_int32(sunrpc_server_max_connections);
DECLARE_int64(sunrpc_server_max_unresponded_bytes);
DECLARE_int32(sunrpc_server_request_read_timeout_secs);
DECLARE_int64(sunrpc_server_max_incomplete_message_bytes);

namespace velantra::net {

class SunRpcServer {
 public:
  using Handler = std::function<void(const SunRpc::Ptr&)>;

  struct Params {
    std::function<void(SunRpcConnection::TerminateReason::Type,
                       std::shared_ptr<const TcpConnectionHandle>)>
        connection_terminated_cb;
    bool run_connection_terminated_cb_inline = false;
    int32_t idle_timeout_secs = 60;
    int32_t max_unresponded_requests = 512;
    int32_t max_unresponded_requests_all_connections = 0;
    int32_t num_threads = -1;
    int32_t tcp_user_timeout_msecs = 0;
    bool enable_tcp_quick_ack_after_read = true;
    bool use_event_driver_default_component = false;
    int32_t receive_buffer_size = 0;
    bool detect_blocked_writes = false;
  };

  class ShardServer;

  SunRpcServer(std::shared_ptr<thread::EventDriver> ed, uint16_t port, int num_shards,
               const Params& params);
  ~SunRpcServer();

  SunRpcServer(const SunRpcServer&) = delete;
  SunRpcServer& operator=(const SunRpcServer&) = delete;

  void StartListening(uint16_t port);
  // Takes over an accepted, connected socket. False (socket closed) when
  // its peer cannot be read or the server is at its connection limit.
  bool AddConnection(int fd);

  void RegisterService(uint64_t program, uint64_t version, Handler handler);
  void UnregisterService(uint64_t program, uint64_t version);

  SunRpcConnection::Params ConstructSunRpcConnectionParams() const {
    return {params_.tcp_user_timeout_msecs, params_.enable_tcp_quick_ack_after_read,
            params_.receive_buffer_size};
  }

  // One-shot: posted once every request read so far has been answered.
  void RegisterAllRespondedNotifier(std::function<void()> notifier);
  // Closes the listening socket; connections end at their next event.
  void Stop();

  const Params& params() const { return params_; }
  const std::shared_ptr<thread::EventDriver>& ed() const { return ed_; }
  int num_shards() const { return static_cast<int>(shards_.size()); }
  uint16_t port() const { return port_; }
  int64_t NumConnections() const { return num_connections_.load(); }

  // Read interest under the all-connections bounds; also opens and closes
  // the server-wide gate.
  bool CanRegisterEpollInEvents();
  void IncrementUnrespondedRequestsAllConnections(int delta) {
    num_unresponded_requests_all_connections_.fetch_add(delta);
  }
  void IncrementUnrespondedBytes(int64_t delta) { num_unresponded_bytes_.fetch_add(delta); }
  // Bytes of messages not yet complete, over all connections.
  int64_t IncompleteMessageBytes() const { return incomplete_bytes_.load(); }

  // The reply the server itself sends for a call it refuses (exposed for
  // tests of the wire forms).
  // Told the delay of every idle alarm a shard arms (tests).
  static void SetIdleAlarmObserverForTesting(std::function<void(int delay_msecs)> observer);

  // An error site of subsystem "sunrpc_server" per local port, declared by
  // whoever wants it (tests cutting a server off): while it fires, a
  // connection to that port is closed at its next request, unanswered.
  static std::string DropRequestsSiteName(uint16_t local_port);

  static ZeroCopyBuffer::Ptr EncodeDeniedRpcMismatch(uint32_t xid);
  static ZeroCopyBuffer::Ptr EncodeDeniedAuthError(uint32_t xid, auth_stat why);
  static ZeroCopyBuffer::Ptr EncodeAccepted(uint32_t xid, accept_stat stat, uint32_t low = 0,
                                            uint32_t high = 0);

 private:
  friend class ShardServer;

  void AcceptConnection(uint32_t events);
  bool AddConnectionHelper(int fd, std::shared_ptr<const TcpEndpoint> peer);
  // Past sunrpc_server_max_incomplete_message_bytes: ends the connection
  // holding the most of an incomplete message.
  void MaybeDropLargestIncomplete();
  bool stopped() const { return stopped_.load(); }

  const Params params_;
  thread::CallbackMuter muter_;
  std::shared_ptr<thread::EventDriver> ed_;
  thread::EventDriver::Component* component_ = nullptr;
  uint16_t port_;
  std::atomic<int32_t> num_unresponded_requests_all_connections_{0};
  std::atomic<int64_t> num_unresponded_bytes_{0};
  std::atomic<int64_t> incomplete_bytes_{0};
  std::atomic<bool> epoll_in_paused_{false};
  int listen_sock_ = -1;
  std::atomic<int64_t> next_connection_id_{0};
  std::atomic<int64_t> num_connections_{0};
  std::vector<std::shared_ptr<ShardServer>> shards_;
  ACMRandom random_;
  std::function<void()> all_responded_notifier_;
  std::atomic<int32_t> num_shards_to_monitor_{0};
  AUTH* auth_ = nullptr;
  std::atomic<bool> stopped_{false};
  thread::SpinLock lock_;
};

}  // namespace velantra::net
