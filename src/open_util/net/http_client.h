#ifndef OPEN_UTIL_NET_HTTP_CLIENT_H_
#define OPEN_UTIL_NET_HTTP_CLIENT_H_

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>

#include "open_util/net/connection_handle.h"
#include "open_util/net/http_connection.h"
#include "open_util/net/http_rpc.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/callback_muter.h"
#include "open_util/thread/event_driver.h"

namespace velantra::net {

// Outside proxy relay: a library linked into the executable may install a
// factory; none is part of this system.
class Socksifier {
 public:
  virtual ~Socksifier() = default;
  virtual TcpEndpoint ProxiedEndpoint() = 0;
};

class SocksifyFactory {
 public:
  virtual ~SocksifyFactory() = default;
  virtual std::shared_ptr<Socksifier> CreateSocksifier(
      std::shared_ptr<thread::EventDriver> ed, const TcpEndpoint& proxy,
      const TcpEndpoint& destination) = 0;
};

// Installs the process-wide proxy relay factory (null removes it).
void SetSocksifyFactory(SocksifyFactory* factory);

// Sends HTTP/1.1 requests to one server over one connection at a time,
// pipelined, and hands each caller its response. Every exchange ends with one
// call of its done callback, its RpcStatus telling how it ended: a response
// that breaks the protocol gives kResponseParseError and closes the
// connection, as does a response overdue past its request's deadline. A
// request sent without a time-out gets http_client_default_request_timeout_msecs.
class HttpClient {
 public:
  struct Params {
    std::function<void(HttpConnection::TerminateReason::Type,
                       std::shared_ptr<const TcpConnectionHandle>)>
        terminate_cb;
    bool invoke_terminate_cb_inline = false;
    int32_t idle_timeout_secs = 60;
    bool ignore_connection_errors = false;
    uint32_t ipv6_flowinfo = 0;
    uint32_t ipv6_scope_id = 0;
    bool force_ipv4 = false;
  };

  HttpClient(std::shared_ptr<thread::EventDriver> ed, const Ip6Address& ip,
             uint16_t port, int fd, const Params& params);
  HttpClient(std::shared_ptr<thread::EventDriver> ed, const Ip6Address& ip,
             uint16_t port, const Params& params)
      : HttpClient(std::move(ed), ip, port, -1, params) {}
  // Adopts a connected socket; such a client never reconnects.
  HttpClient(std::shared_ptr<thread::EventDriver> ed, int fd, const Params& params)
      : HttpClient(std::move(ed), Ip6Address(), 0, fd, params) {}
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A new exchange whose request, when sent, is queued on this client. Any
  // thread.
  HttpRpc::Ptr CreateHttpRpc();

  // Ends the current connection (or attempt) with `reason`; runs on the
  // client's component or where it cannot overlap the client's own work.
  void TerminateConnection(HttpConnection::TerminateReason::Type reason);

  const Ip6Address& ip() const { return ip_; }
  uint16_t port() const { return port_; }

 private:
  // Brings the epoll registration and the alarm up to date when a step
  // that may change either ends, on every return path.
  struct RefreshOnExit {
    HttpClient* client;
    ~RefreshOnExit() {
      client->MaybeRegisterEpollEvents();
      client->MaybeChangeAlarm();
    }
  };

  struct HttpRequestState {
    HttpRpc::Ptr http_rpc;
    std::function<void()> done_cb;
    std::list<std::shared_ptr<HttpRequestState>>::iterator list_iter;
    int64_t deadline_usecs = 0;
    bool response_awaited = false;
    int32_t send_attempts = 0;
  };
  using StatePtr = std::shared_ptr<HttpRequestState>;
  struct HttpRequestStateComparator {
    bool operator()(const StatePtr& a, const StatePtr& b) const {
      if (a->deadline_usecs != b->deadline_usecs) {
        return a->deadline_usecs < b->deadline_usecs;
      }
      return a.get() < b.get();
    }
  };

  void QueueHttpRpc(HttpRpc::Ptr http_rpc, std::function<void()> done);
  void MaybeSendRequests();
  void ConnectedEpollOutHandler();
  void EpollInHandler();
  void HandleResponse(const HttpRpc::Ptr& response_obj);
  void MarkHttpRpcCompleted(const StatePtr& state, HttpRpc::RpcStatus status);
  bool IsRemovable(const StatePtr& state) const;
  void EpollEventsHandler(uint32_t events);
  void MaybeRegisterEpollEvents();
  void MaybeChangeAlarm();
  void AlarmHandler();
  void FailAllPending();

  // Connection establishment.
  void CreateConnection();
  void CreateV6Connection();
  void CreateV4Connection();
  void StartConnect(const sockaddr* sa, socklen_t len, const char* family_text);
  void FailedConnect(int error_number);
  void UnconnectedEpollOutHandler();
  void ConnectionEstablished();

  std::shared_ptr<thread::EventDriver> ed_;
  thread::EventDriver::Component* component_;
  Ip6Address ip_;
  uint16_t port_;
  Params params_;
  thread::CallbackMuter muter_;
  bool can_reconnect_;
  std::function<void(uint32_t)> epoll_cb_;
  int64_t alarm_id_ = -1;
  std::atomic<int64_t> next_id_{0};
  int unconnected_sock_ = -1;
  std::shared_ptr<HttpConnection> http_conn_;
  int64_t idle_begin_usecs_ = 0;
  uint32_t registered_epoll_events_ = 0;
  int registered_fd_ = -1;
  std::list<StatePtr> request_state_list_;
  std::list<StatePtr>::iterator request_state_list_iter_;
  std::set<StatePtr, HttpRequestStateComparator> deadline_set_;
  bool alarm_change_pending_ = false;
  HttpConnection::TerminateReason::Type last_terminate_reason_ =
      HttpConnection::TerminateReason::kLive;
  std::shared_ptr<Socksifier> socksifier_;
};

}  // namespace velantra::net

#endif  // OPEN_UTIL_NET_HTTP_CLIENT_H_
