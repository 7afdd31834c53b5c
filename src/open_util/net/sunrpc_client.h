// The client end of the SunRPC transport: one object per server endpoint,
// at most one connection at a time. Calls get transaction ids unique among
// the live calls, are queued and written when connected, matched to their
// replies by xid, timed out at their deadlines and completed exactly once.
// All of the client's own work runs on one serial component of the event
// driver; completion callbacks are posted to the driver's general pool.
#pragma once

#include <rpc/rpc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gflags/gflags_declare.h>

#include "open_util/net/ip6_address.h"
#include "open_util/net/sunrpc.h"
#include "open_util/net/sunrpc_connection.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"
#include "open_util/thread/spin_lock.h"

DECLARE_int32(sunrpc_client_min_retry_connect_msecs);
DECLARE_bool(sunrpc_client_enable_adaptive_connection_retry_duration);
DECLARE_bool(sunrpc_client_graceful_drop_large_requests);
DECLARE_bool(sunrpc_client_enqueue_request_in_caller_ed);
DECLARE_int32(sunrpc_client_max_request_delay_injection_msecs);
DECLARE_int32(sunrpc_client_max_response_delay_injection_msecs);
DECLARE_int32(sunrpc_client_error_injection_max_delay_msecs);

namespace velantra::net {

class SunRpcClient {
 public:
  struct Params {
    std::function<void(SunRpcConnection::TerminateReason::Type,
                       std::shared_ptr<const TcpConnectionHandle>)>
        terminate_cb;
    bool run_terminate_cb_inline = false;
    int32_t idle_timeout_secs = 60;
    bool retry_on_connect_failure = false;
    int32_t ipv6_flowinfo = 0;
    int32_t ipv6_scope_id = 0;
    bool defer_sends = false;
    int32_t tcp_user_timeout_msecs = 0;
    bool force_ipv4 = false;
    bool bind_reserved_port = false;
  };

  SunRpcClient(std::shared_ptr<thread::EventDriver> ed, const Ip6Address& server_ip, uint16_t port,
               const Params& params, Ip6Address source_ip = Ip6Address());
  // Adopts a connected socket; such a client fails its calls rather than
  // waiting for a reconnect when the connection ends.
  SunRpcClient(std::shared_ptr<thread::EventDriver> ed, int sock, const Params& params);
  SunRpcClient(std::shared_ptr<thread::EventDriver> ed, const Ip6Address& server_ip, uint16_t port,
               int sock, const Params& params, Ip6Address source_ip);
  ~SunRpcClient();

  SunRpcClient(const SunRpcClient&) = delete;
  SunRpcClient& operator=(const SunRpcClient&) = delete;

  SunRpcConnection::Params ConstructSunRpcConnectionParams() const {
    return {tcp_user_timeout_msecs_, true, 0};
  }
  AUTH* auth_none() const { return auth_none_; }
  AUTH* auth_unix() const { return auth_unix_; }

  // A call bound to this client; null `auth` means the default AUTH_UNIX
  // credentials. The argument and result objects must outlive the call.
  SunRpc::Ptr CreateSunRpc(u_long program, u_long version, u_long procedure, const void* args,
                           xdrproc_t xdr_args, void* result, xdrproc_t xdr_result, const AUTH* auth,
                           bool allow_resend, std::function<void(const char*)> trace);

  const Ip6Address& server_ip() const { return server_ip_; }
  uint16_t port() const { return port_; }
  const std::shared_ptr<thread::EventDriver>& ed() const { return ed_; }

  // Where the next call and connection ids start (tests of the xid wrap).
  void SetNextSunRpcIdForTesting(int64_t id) { next_sunrpc_id_.store(id); }
  // Told the delay of every client alarm armed (tests).
  static void SetAlarmObserverForTesting(std::function<void(int delay_msecs)> observer);

 private:
  struct SunRpcState {
    int64_t sunrpc_id = 0;
    SunRpc::Ptr sunrpc;
    std::function<void()> done_cb;
    std::list<std::shared_ptr<SunRpcState>>::iterator queue_position;
    int64_t deadline_usecs = 0;  // steady clock
    bool response_awaited = false;
    std::shared_ptr<SunRpc::ScopedRunner> destructor_action_holder;
  };
  using StatePtr = std::shared_ptr<SunRpcState>;
  struct SunRpcStateComparator {
    bool operator()(const StatePtr& a, const StatePtr& b) const {
      if (a->deadline_usecs != b->deadline_usecs) return a->deadline_usecs < b->deadline_usecs;
      return reinterpret_cast<uintptr_t>(a.get()) < reinterpret_cast<uintptr_t>(b.get());
    }
  };

  std::string ServerText() const;
  void CreateConnection();
  void CreateV6Connection();
  void CreateV4Connection();
  void ConnectTo(const sockaddr* addr, socklen_t len, const char* family);
  void UnconnectedEpollOutHandler();
  void ConnectionEstablished();
  void EpollEventsHandler(uint32_t events);
  void EpollInHandler();
  void ConnectedEpollOutHandler();
  void TerminateConnection(SunRpcConnection::TerminateReason::Type reason);
  void MaybeRegisterEpollEvents();
  void MaybeChangeHealthCheckAlarm();
  void ConnHealthCheckAlarmHandler();
  void MaybeChangeAlarm();
  void AlarmHandler();
  void ClosingSteps();

  void SendClosure(const SunRpc::Ptr& call, std::function<void()> done);
  void QueueSunRpc(const SunRpc::Ptr& call, std::function<void()> done);
  void DispatchRequest(bool kick, bool defer);
  void MaybeSendRequests();
  void HandleResponse(const ZeroCopyBuffer::Ptr& record);
  std::function<void()> MarkSunRpcCompleted(const StatePtr& state, SunRpc::Status status);
  void ExpireDeadlines(int64_t now, std::vector<std::function<void()>>* completions);
  void XidRemove(uint32_t xid);
  void ProtocolError();

  std::shared_ptr<thread::EventDriver> ed_;
  thread::EventDriver::Component* component_ = nullptr;
  Ip6Address server_ip_;
  uint16_t port_;
  Ip6Address source_ip_;
  const Params params_;
  const int32_t idle_timeout_secs_;
  const int32_t tcp_user_timeout_msecs_;
  thread::CallbackMuter muter_;
  bool can_reconnect_;
  bool enqueue_request_in_caller_ed_;
  std::function<void(uint32_t)> epoll_handler_;
  int64_t alarm_id_ = -1;
  int64_t health_check_alarm_id_ = -1;
  AUTH* auth_unix_ = nullptr;
  AUTH* auth_none_ = nullptr;
  std::shared_ptr<authunix_parms> cached_deserialized_auth_;
  std::atomic<int64_t> next_sunrpc_id_{0};
  int unconnected_sock_ = -1;
  std::shared_ptr<SunRpcConnection> connection_;
  uint32_t registered_epoll_events_ = 0;
  std::function<void()> dispatch_cb_;
  SunRpcConnection::TerminateReason::Type last_terminate_reason_ =
      SunRpcConnection::TerminateReason::kLive;
  // Guards the xid map, and the queue state below when calls are enqueued
  // in the callers' threads.
  thread::SpinLock lock_;
  std::unordered_map<uint32_t, int64_t> xid_2_sunrpc_id_map_;
  int64_t idle_begin_usecs_ = 0;  // steady clock
  bool alarm_needs_update_ = false;
  std::unordered_map<int64_t, StatePtr> sunrpc_id_2_state_map_;
  std::list<StatePtr> sunrpc_state_list_;
  std::list<StatePtr>::iterator next_to_send_;
  std::set<StatePtr, SunRpcStateComparator> deadline_set_;
  const bool bind_reserved_port_;
};

}  // namespace velantra::net
