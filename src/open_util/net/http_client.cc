/*
 * Runs a pipelined HTTP client over one non-blocking socket, driven by epoll events and a single
 * alarm. QueueHttpRpc appends requests to a list whose iterator marks the first one not yet fully
 * written: those before it await responses, those from it on still wait to be sent. Replies are
 * matched to the front of the list, and MarkHttpRpcCompleted takes a finished request out. When a
 * connection ends, TerminateConnection decides which requests fail and which are written again on
 * the next one. Event steps hold a RefreshOnExit, so epoll interest and the alarm follow the state
 * they leave behind.
 */
#include "open_util/net/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/walltime.h"
#include "open_util/thread/spin_lock.h"

DEFINE_bool(http_client_enable_adaptive_connection_retry_duration, true,
            "Flag to adaptively adjust the retry duration when there is a "
            "connection failure. Retry duration is decided based on the "
            "earliest deadline among all the pending requests.");
DEFINE_int32(http_client_min_retry_connect_msecs, 250,
             "Minimum amount of time to wait before retrying a connection "
             "establishment.");
DEFINE_string(http_client_internode_socks_proxy_endpoint, "",
              "Specifies the socks proxy endpoint for making this connection. "
              "Example: 127.0.0.1:29997.");
DEFINE_bool(http_client_proxy_applies, false,
            "Whether the proxy endpoint above applies to this process's "
            "connections (the transport override of the TLS layer, which is "
            "not part of this build).");
DEFINE_int32(http_client_default_request_timeout_msecs, 60000,
             "Deadline of a request sent without a time-out of its own (0); 0 "
             "or less here leaves such requests without a deadline.");
// Values below 1 act as 1, because TerminateConnection clamps the limit before comparing it.
DEFINE_int32(http_client_max_send_attempts, 3,
             "How many connections a request may be written on before it fails "
             "with a connection error; requests that change state (POST, PATCH) "
             "are never written twice.");

namespace velantra::net {

namespace {

using Reason = HttpConnection::TerminateReason;

// The lock is allocated once and never freed, so it stays usable during static initialization and
// process exit.
thread::SpinLock& SocksifyLock() {
  static thread::SpinLock* lock = new thread::SpinLock();
  return *lock;
}
SocksifyFactory* socksify_factory_singleton = nullptr;

// Decides whether a request that already went out, wholly or in part, may be written again on a
// new connection. Every type other than POST and PATCH counts as repeatable.
bool IsIdempotent(HttpRpc::Type type) {
  return type != HttpRpc::kPost && type != HttpRpc::kPatch;
}

}  // namespace

// The pointer is kept without taking ownership, so the factory must outlive its use. After a null
// is installed, constructing a client that needs the proxy fails the CHECK in the constructor.
void SetSocksifyFactory(SocksifyFactory* factory) {
  thread::ScopedSpinLocker locker(&SocksifyLock());
  socksify_factory_singleton = factory;
}

// A negative fd means the client dials the server itself, on the first queued request, and may
// reconnect. Any other fd is an already connected socket, and once that connection is gone no new
// one is made.
HttpClient::HttpClient(std::shared_ptr<thread::EventDriver> ed, const Ip6Address& ip,
                       uint16_t port, int fd, const Params& params)
    : ed_(std::move(ed)),
      component_(ed_->CreateComponent(1, false, "http_client", false)),
      ip_(ip),
      port_(port),
      params_(params),
      can_reconnect_(fd < 0) {
  // The end position means that no request is waiting to be written.
  request_state_list_iter_ = request_state_list_.end();
  if (!FLAGS_http_client_internode_socks_proxy_endpoint.empty() &&
      FLAGS_http_client_proxy_applies && fd < 0) {
    thread::ScopedSpinLocker locker(&SocksifyLock());
    CHECK(socksify_factory_singleton)
        << "Executable must be linked with "
        << "appropriate library that exports the socksify factory singleton.";
    const TcpEndpoint destination(ip_, port_);
    const TcpEndpoint proxy(FLAGS_http_client_internode_socks_proxy_endpoint);
    socksifier_ = socksify_factory_singleton->CreateSocksifier(ed_, proxy, destination);
    const TcpEndpoint endpoint = socksifier_->ProxiedEndpoint();
    LOG(INFO) << "Connecting to proxied endpoint " << endpoint.ToString()
              << " instead of destination: " << destination.ToString();
    // From here on the proxied endpoint replaces the destination, so connects, log lines, ip() and
    // port() all use it.
    ip_ = endpoint.ip();
    port_ = endpoint.port();
  }
  // Wrapped by the muter so that the destructor can shut out epoll callbacks before it tears down
  // the state they use.
  epoll_cb_ = [this](uint32_t events) { EpollEventsHandler(events); };
  muter_.Wrap(&epoll_cb_);
  if (fd >= 0) {
    // The adopted socket is parked where a finished connect would leave it, so
    // ConnectionEstablished and TerminateConnection handle both kinds of client alike.
    unconnected_sock_ = fd;
    sockaddr_in6 sa{};
    socklen_t len = sizeof(sa);
    std::function<void()> next;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      PLOG(ERROR) << "getpeername failed on " << fd;
      next = [this] { TerminateConnection(Reason::kSystemCallError); };
    } else {
      if (sa.sin6_family == AF_INET6) {
        ip_ = Ip6Address(sa.sin6_addr);
        port_ = ntohs(sa.sin6_port);
      } else {
        const auto* sa4 = reinterpret_cast<const sockaddr_in*>(&sa);
        ip_ = Ip6Address(static_cast<uint32_t>(sa4->sin_addr.s_addr));
        port_ = ntohs(sa4->sin_port);
      }
      next = [this] { ConnectionEstablished(); };
    }
    muter_.Wrap(&next);
    component_->ExecuteOrAdd(std::move(next));
  }
}

HttpClient::~HttpClient() {
  // Muting and waiting come first, so that no wrapped callback runs while the alarm, the socket
  // and the request list are dismantled below.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  if (alarm_id_ >= 0) {
    component_->Cancel(alarm_id_);
    alarm_id_ = -1;
  }
  if (http_conn_) {
    // The shutting-down reason makes TerminateConnection fail every pending request instead of
    // keeping it for another connection.
    http_conn_->set_terminate_reason(Reason::kShuttingDown);
    TerminateConnection(Reason::kShuttingDown);
  } else if (unconnected_sock_ >= 0) {
    TerminateConnection(Reason::kShuttingDown);
  } else {
    // Waiting to reconnect: nobody may be left waiting for a callback.
    FailAllPending();
  }
  ed_->DeactivateComponent(component_);
}

HttpRpc::Ptr HttpClient::CreateHttpRpc() {
  // Connection handles draw their numbers from the same atomic counter, so the ids of successive
  // requests can have gaps.
  auto rpc = HttpRpc::CreatePtr(false, next_id_.fetch_add(1));
  std::function<void(HttpRpc::Ptr, std::function<void()>)> send =
      [this](HttpRpc::Ptr r, std::function<void()> done) {
        QueueHttpRpc(std::move(r), std::move(done));
      };
  // The send function holds a bare pointer to this client, so it goes through the muter, and then
  // through the component so that queueing runs there and not on the sender's thread.
  muter_.Wrap(&send);
  component_->Wrap(&send, true, false, true);
  rpc->request()->set_send_func(std::move(send));
  return rpc;
}

void HttpClient::QueueHttpRpc(HttpRpc::Ptr http_rpc, std::function<void()> done) {
  if (http_rpc->log_rpc()) {
    // The wrapper holds a reference to the exchange so the response can still be logged on
    // completion, and drops it before the caller's callback runs.
    done = [rpc = http_rpc, done = std::move(done)]() mutable {
      LOG(INFO) << "Received " << rpc->response()->DebugString();
      rpc.reset();
      done();
    };
  }
  const RefreshOnExit refresh{this};

  // An adopted connection that has ended cannot be replaced, so the request fails at once. Its
  // callback is still handed to the driver, as for every other completion.
  if (!can_reconnect_ && !http_conn_ && unconnected_sock_ < 0) {
    http_rpc->set_rpc_status(HttpRpc::kConnectionError);
    ed_->Add(std::move(done));
    return;
  }
  auto state = std::make_shared<HttpRequestState>();
  state->http_rpc = std::move(http_rpc);
  state->done_cb = std::move(done);
  state->deadline_usecs = state->http_rpc->request()->deadline_usecs();
  if (state->deadline_usecs == 0 && FLAGS_http_client_default_request_timeout_msecs > 0) {
    // A server that never answers must not hold the caller for ever.
    state->deadline_usecs =
        WallTime::NowUsecs() +
        int64_t{FLAGS_http_client_default_request_timeout_msecs} * 1000;
  }
  const bool iter_at_end = request_state_list_iter_ == request_state_list_.end();
  state->list_iter = request_state_list_.insert(request_state_list_.end(), state);
  // Appending leaves an end iterator at the end, so when nothing was waiting it has to be pointed
  // at the new request explicitly.
  if (iter_at_end) request_state_list_iter_ = state->list_iter;
  if (state->deadline_usecs > 0) {
    auto [it, inserted] = deadline_set_.insert(state);
    // Only a new earliest deadline can move the alarm forward. Requests without a deadline never
    // enter this set.
    if (it == deadline_set_.begin()) alarm_change_pending_ = true;
  }
  // While a connect is in progress neither branch applies, and the request stays listed until
  // ConnectionEstablished sends it.
  if (http_conn_) {
    MaybeSendRequests();
  } else if (unconnected_sock_ < 0) {
    CreateConnection();
  }
}

// Writes waiting requests back to back until one cannot be written in full, the list runs out or
// the connection ends. ConnectedEpollOutHandler moves the iterator on after each complete write,
// which is what lets the loop advance.
void HttpClient::MaybeSendRequests() {
  const int64_t now = WallTime::NowUsecs();
  while (http_conn_ && !http_conn_->write_state()->writing() &&
         request_state_list_iter_ != request_state_list_.end()) {
    StatePtr state = *request_state_list_iter_;
    if (state->deadline_usecs > 0 && now > state->deadline_usecs) {
      // The iterator must leave the request first, since MarkHttpRpcCompleted checks that a
      // request at the iterator is only removed when there is no connection.
      ++request_state_list_iter_;
      MarkHttpRpcCompleted(state, HttpRpc::kTimeout);
      continue;
    }
    state->http_rpc->set_conn_handle(http_conn_->conn_handle());
    if (state->http_rpc->log_rpc()) {
      LOG(INFO) << "Sending " << state->http_rpc->request()->DebugString();
    }
    // Counted before the write, so a request that goes out only in part also uses up an attempt.
    ++state->send_attempts;
    http_conn_->write_state()->Queue(state->http_rpc);
    ConnectedEpollOutHandler();
  }
}

void HttpClient::ConnectedEpollOutHandler() {
  http_conn_->write_state()->HandleEpollOut();
  if (http_conn_->terminate_reason() != Reason::kLive) {
    TerminateConnection(http_conn_->terminate_reason());
    return;
  }
  // The rest of the request goes out on a later EPOLLOUT. Until then it stays at the iterator and
  // is not yet marked as awaiting a response.
  if (http_conn_->write_state()->writing()) return;
  CHECK(request_state_list_iter_ != request_state_list_.end());
  (*request_state_list_iter_)->response_awaited = true;
  ++request_state_list_iter_;
}

void HttpClient::EpollInHandler() {
  // This reference keeps the connection alive while its responses are handled, and lets the loop
  // notice that handling one of them has ended it.
  std::shared_ptr<HttpConnection> conn = http_conn_;
  std::vector<HttpRpc::Ptr> responses = conn->read_state()->HandleEpollIn();
  for (const auto& response : responses) {
    HandleResponse(response);
    if (http_conn_ != conn) return;  // terminated while handling
  }
  // Responses completed before the failure have been delivered above, so only now is the
  // connection's own end acted on.
  if (http_conn_ && http_conn_->terminate_reason() != Reason::kLive) {
    const Reason::Type reason = http_conn_->terminate_reason();
    if ((reason == Reason::kProtocolError || reason == Reason::kUnsupportedOperation) &&
        !request_state_list_.empty() && request_state_list_.front()->response_awaited) {
      // The response being read broke the protocol: its request ends with
      // that (writing it again would meet the same reply); the connection
      // cannot be read further and closes.
      StatePtr state = request_state_list_.front();
      // Cleared first because MarkHttpRpcCompleted refuses a request that still awaits its
      // response.
      state->response_awaited = false;
      LOG(WARNING) << "Unparsable response from " << ip_.IpAddrStr(false) << ":" << port_
                   << " for request " << state->http_rpc->id();
      MarkHttpRpcCompleted(state, state->done_cb ? HttpRpc::kResponseParseError
                                                 : HttpRpc::kTimeout);
    }
    TerminateConnection(reason);
  }
}

// HTTP/1.1 responses arrive in the order of their requests, so each one must belong to the front
// of the list. With no request there, or one not yet fully written, the pairing is lost and the
// connection is closed.
void HttpClient::HandleResponse(const HttpRpc::Ptr& response_obj) {
  if (request_state_list_.empty()) {
    LOG(ERROR) << "Spurious response received when no request is pending.";
    http_conn_->set_terminate_reason(Reason::kProtocolError);
    TerminateConnection(Reason::kProtocolError);
    return;
  }
  StatePtr state = request_state_list_.front();
  if (!state->response_awaited) {
    LOG(ERROR) << "Received response for unset request with id " << response_obj->id();
    http_conn_->set_terminate_reason(Reason::kProtocolError);
    TerminateConnection(Reason::kProtocolError);
    return;
  }
  // A request without a callback has already timed out, and its response was read into a different
  // object, so the identity check holds only while the caller is still waiting.
  if (state->done_cb) {
    CHECK(state->http_rpc == response_obj);
    state->http_rpc->set_conn_handle(http_conn_->conn_handle());
  }
  state->response_awaited = false;
  MarkHttpRpcCompleted(state, HttpRpc::kResponseParsed);
}

// Reports the status if the caller is still waiting, then takes the request out of the deadline
// set and the list. Callers pass a local copy of the pointer, because erasing the list entry would
// otherwise destroy the very object that state refers to.
void HttpClient::MarkHttpRpcCompleted(const StatePtr& state, HttpRpc::RpcStatus status) {
  CHECK(!state->response_awaited);
  if (state->done_cb) {
    state->http_rpc->set_rpc_status(status);
    ed_->Add(std::move(state->done_cb));
    // A moved-from std::function has an unspecified value, and a null done_cb is the sign that the
    // caller has been answered.
    state->done_cb = nullptr;
  }
  if (state->deadline_usecs > 0) {
    if (!deadline_set_.empty() && *deadline_set_.begin() == state) {
      alarm_change_pending_ = true;
    }
    // Erased before the deadline is zeroed, since the set is ordered by that field and could not
    // find the entry afterwards.
    deadline_set_.erase(state);
    state->deadline_usecs = 0;
  }
  if (request_state_list_iter_ != request_state_list_.end() &&
      *request_state_list_iter_ == state) {
    CHECK(!http_conn_);
    ++request_state_list_iter_;
  }
  request_state_list_.erase(state->list_iter);
  // The idle period starts when the last request leaves a live connection.
  if (params_.idle_timeout_secs > 0 && request_state_list_.empty() && http_conn_) {
    idle_begin_usecs_ = WallTime::NowUsecs();
    alarm_change_pending_ = true;
  }
}

// A request can be taken out early only if none of its bytes may be on the current connection. The
// one at the iterator may be partly written, so with a live connection it has to stay.
bool HttpClient::IsRemovable(const StatePtr& state) const {
  if (state->response_awaited) return false;
  return !http_conn_ || request_state_list_iter_ == request_state_list_.end() ||
         *request_state_list_iter_ != state;
}

void HttpClient::EpollEventsHandler(uint32_t events) {
  // An event can still be delivered after the socket it was meant for has been given up.
  if (!http_conn_ && unconnected_sock_ < 0) {
    LOG(WARNING) << "Saw spurious epoll events " << events;
    return;
  }
  const RefreshOnExit refresh{this};
  if (events & (EPOLLIN | EPOLLOUT)) {
    if (events & EPOLLIN) {
      if (!http_conn_) {
        LOG(WARNING) << "Saw spurious epoll events " << events;
        return;
      }
      EpollInHandler();
      // Reading may have ended the connection, in which case there is nothing left to write to.
      if (!http_conn_ || !(events & EPOLLOUT)) return;
    }
    if (http_conn_) {
      if (http_conn_->write_state()->writing()) {
        ConnectedEpollOutHandler();
        MaybeSendRequests();
      } else if (!(events & EPOLLIN)) {
        LOG(WARNING) << "Saw spurious epoll events " << events;
      }
      return;
    }
    CHECK_GE(unconnected_sock_, 0);
    // Confirms without waiting that the connect has finished. A connect still in progress also has
    // no pending socket error, and would otherwise be taken for an established connection.
    pollfd p{unconnected_sock_, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1) {
      UnconnectedEpollOutHandler();
    } else {
      LOG(WARNING) << "Saw spurious EPOLLOUT on " << unconnected_sock_;
    }
    return;
  }
  CHECK(events & (EPOLLERR | EPOLLHUP)) << "Unexpected epoll events " << events;
  if (!http_conn_ && unconnected_sock_ >= 0) {
    // The connect failed; its error tells why.
    UnconnectedEpollOutHandler();
    return;
  }
  LOG(WARNING) << "Saw EPOLLERR/EPOLLHUP";
  // Recorded on the connection as well, so that it and TerminateConnection agree on the reason.
  if (http_conn_) http_conn_->set_terminate_reason(Reason::kSystemCallError);
  TerminateConnection(Reason::kSystemCallError);
}

void HttpClient::MaybeRegisterEpollEvents() {
  uint32_t wanted = 0;
  int fd = -1;
  if (http_conn_) {
    fd = http_conn_->fd();
    wanted = EPOLLIN;
    // Write events are wanted only while a request is partly written; at other times
    // EpollEventsHandler would log them as spurious.
    if (http_conn_->write_state()->writing()) wanted |= EPOLLOUT;
  } else if (unconnected_sock_ >= 0) {
    fd = unconnected_sock_;
    wanted = EPOLLOUT;
  }
  // TerminateConnection resets both remembered values, so a new socket is registered even if it
  // gets the same descriptor number as the old one.
  if (wanted == registered_epoll_events_ && fd == registered_fd_) return;
  registered_epoll_events_ = wanted;
  registered_fd_ = fd;
  if (fd < 0) return;
  component_->RegisterDescriptor(fd, wanted, epoll_cb_);
}

// One alarm serves three purposes: the end of the idle period, the earliest request deadline and
// the next connection attempt. It is set for whichever comes first, and AlarmHandler works out
// what is due.
void HttpClient::MaybeChangeAlarm() {
  if (!alarm_change_pending_) return;
  alarm_change_pending_ = false;
  if (alarm_id_ >= 0) {
    component_->Cancel(alarm_id_);
    alarm_id_ = -1;
  }
  int64_t when = 0;
  if (params_.idle_timeout_secs > 0 && http_conn_ && request_state_list_.empty()) {
    CHECK_GT(idle_begin_usecs_, 0);
    when = idle_begin_usecs_ + int64_t{params_.idle_timeout_secs} * 1000000;
  }
  const int64_t earliest = deadline_set_.empty() ? 0 : (*deadline_set_.begin())->deadline_usecs;
  if (!deadline_set_.empty() && (when == 0 || when > earliest)) when = earliest;
  const int64_t now = WallTime::NowUsecs();
  if (!http_conn_ && unconnected_sock_ < 0 && !request_state_list_.empty()) {
    CHECK(can_reconnect_);
    int64_t retry;
    // After these endings a new attempt is made without delay; after any other, the minimum wait
    // applies.
    if (last_terminate_reason_ == Reason::kTerminatedByPeer ||
        last_terminate_reason_ == Reason::kIdleTooLong ||
        last_terminate_reason_ == Reason::kResponseTimeout) {
      retry = now;
    } else {
      retry = now + int64_t{FLAGS_http_client_min_retry_connect_msecs} * 1000;
      if (FLAGS_http_client_enable_adaptive_connection_retry_duration) {
        // Waits half the time left to the earliest deadline, but no less than the minimum. With
        // the default 250 ms, a deadline 60 s away gives 30 s and one 400 ms away gives 250 ms.
        // With no deadline, earliest is 0, the halved value lies in the past and the minimum wins.
        retry = std::max(retry, now + (earliest - now) / 2);
      }
    }
    when = when == 0 ? retry : std::min(when, retry);
  }
  if (when <= 0) return;
  CHECK_GT(now, 0);
  // Rounds down to whole milliseconds, so 1999 microseconds become 1 ms and the alarm may fire
  // slightly early. AlarmHandler then finds nothing due and the alarm is set again.
  const int64_t delay_msecs = when < now ? 0 : (when - now) / 1000;
  std::function<void()> cb = [this] { AlarmHandler(); };
  muter_.Wrap(&cb);
  alarm_id_ = component_->Add(std::move(cb),
                              static_cast<int>(std::min<int64_t>(delay_msecs, INT32_MAX)));
}

void HttpClient::AlarmHandler() {
  // The alarm has fired, so there is nothing left to cancel, and the pending flag makes
  // RefreshOnExit set the next one.
  alarm_id_ = -1;
  alarm_change_pending_ = true;
  const RefreshOnExit refresh{this};
  const int64_t now = WallTime::NowUsecs();
  // The alarm may have been set for the idle period before a request arrived, so the conditions
  // are tested afresh.
  if (params_.idle_timeout_secs > 0 && request_state_list_.empty() && http_conn_ &&
      idle_begin_usecs_ + int64_t{params_.idle_timeout_secs} * 1000000 < now) {
    http_conn_->set_terminate_reason(Reason::kIdleTooLong);
    TerminateConnection(Reason::kIdleTooLong);
  }
  bool response_overdue = false;
  while (!deadline_set_.empty()) {
    StatePtr state = *deadline_set_.begin();
    CHECK(state->deadline_usecs);
    // The set is ordered by deadline, so the first entry not yet due ends the scan.
    if (state->deadline_usecs > now) break;
    // Whoever uses up a callback also takes the request out of this set, so each entry still has
    // one.
    CHECK(state->done_cb);
    if (IsRemovable(state)) {
      MarkHttpRpcCompleted(state, HttpRpc::kTimeout);
    } else {
      // Its bytes are on the wire: it stays to keep responses paired, and
      // its response is read into a stand-in until the connection closes.
      if (http_conn_) http_conn_->read_state()->AbandonPendingRequest(state->http_rpc);
      state->http_rpc->set_rpc_status(HttpRpc::kTimeout);
      ed_->Add(std::move(state->done_cb));
      state->done_cb = nullptr;
      deadline_set_.erase(deadline_set_.begin());
      state->deadline_usecs = 0;
      response_overdue = true;
    }
  }
  if (response_overdue && http_conn_) {
    // A server that let one response go past its deadline would hold every
    // later one on this connection behind it: start afresh.
    http_conn_->set_terminate_reason(Reason::kResponseTimeout);
    TerminateConnection(Reason::kResponseTimeout);
  }
  // Any alarm that finds requests but no socket starts a connect, including one that has just
  // closed an overdue connection above. For a client that cannot reconnect, TerminateConnection
  // has already emptied the list.
  if (!http_conn_ && unconnected_sock_ < 0 && !request_state_list_.empty()) {
    CHECK(can_reconnect_);
    CreateConnection();
  }
}

// Ends every listed request with a connection error, whether or not it was written. It runs only
// once the connection is gone, and leaves the iterator at the end of the empty list.
void HttpClient::FailAllPending() {
  while (!request_state_list_.empty()) {
    StatePtr state = request_state_list_.front();
    state->response_awaited = false;
    if (request_state_list_iter_ != request_state_list_.end() &&
        *request_state_list_iter_ == state) {
      ++request_state_list_iter_;
    }
    MarkHttpRpcCompleted(state, HttpRpc::kConnectionError);
  }
  request_state_list_iter_ = request_state_list_.end();
}

// Gives up the socket, reports the reason, then settles each request that may have reached the
// server. Survivors stay in the list in their original order for the next connection.
void HttpClient::TerminateConnection(Reason::Type reason) {
  LOG(INFO) << "Terminated connection to server IP=" << ip_.IpAddrStr(false)
            << " port=" << port_ << " reason=" << Reason::ToString(reason);
  std::shared_ptr<const TcpConnectionHandle> handle;
  bool partly_written = false;
  if (http_conn_) {
    ed_->UnregisterDescriptor(http_conn_->fd());
    handle = http_conn_->conn_handle();
    // Both values are read now because the connection is moved away below.
    partly_written = http_conn_->write_state()->writing();
    // The peer sees the end now; the descriptor is closed a little later,
    // once the driver has surely let go of an event that may be running for
    // it (a number reused at once could be re-armed or removed by it).
    shutdown(http_conn_->fd(), SHUT_RDWR);
    ed_->Add([conn = std::move(http_conn_)]() mutable { conn.reset(); }, 100);
    http_conn_.reset();
  } else if (unconnected_sock_ >= 0) {
    ed_->UnregisterDescriptor(unconnected_sock_);
    int rc;
    do {
      rc = close(unconnected_sock_);
    } while (rc != 0 && errno == EINTR);
    PCHECK(rc == 0) << "Closing socket " << unconnected_sock_ << " failed";
    unconnected_sock_ = -1;
  }
  registered_epoll_events_ = 0;
  registered_fd_ = -1;
  if (params_.terminate_cb) {
    if (params_.invoke_terminate_cb_inline) {
      // Called inline, the callback runs after the socket has been given up but before the pending
      // requests are settled.
      params_.terminate_cb(reason, handle);
    } else {
      // Captures a copy of the callback, so running it later does not depend on this client still
      // existing.
      ed_->Add([cb = params_.terminate_cb, reason, handle] { cb(reason, handle); });
    }
  }
  last_terminate_reason_ = reason;

  // Requests whose bytes went out on the old connection: the ones whose
  // caller already gave up are dropped; those that must not run twice, or
  // have been written too often, fail instead of being written again.
  const int32_t max_attempts = std::max(1, FLAGS_http_client_max_send_attempts);
  // Requests before the iterator were fully written, and the one at it perhaps partly. Those after
  // it were never started on this connection, so the loop stops there.
  for (auto it = request_state_list_.begin(); it != request_state_list_.end();) {
    StatePtr state = *it;
    const bool at_iter = it == request_state_list_iter_;
    const bool written = state->response_awaited || (at_iter && partly_written);
    if (!at_iter) CHECK(state->response_awaited);
    // Advanced before the request is settled, since completing it erases its list entry.
    ++it;
    state->response_awaited = false;
    if (written || at_iter) {
      // With a limit of 3, a GET written for the first time is kept and one written for the third
      // time fails. A POST with any bytes written fails after the first. A request that was not
      // written is kept either way.
      const bool give_up =
          written && (!IsIdempotent(state->http_rpc->type()) ||
                      state->send_attempts >= max_attempts);
      if (!state->done_cb) {
        if (at_iter) request_state_list_iter_ = it;
        MarkHttpRpcCompleted(state, HttpRpc::kTimeout);
      } else if (give_up) {
        if (at_iter) request_state_list_iter_ = it;
        MarkHttpRpcCompleted(state, HttpRpc::kConnectionError);
      }
    }
    if (at_iter) break;
  }
  // Nothing is kept when no further connection will be made, or when the server refused or did not
  // answer the connect, unless ignore_connection_errors asks for more attempts.
  const bool fail_all =
      !can_reconnect_ || reason == Reason::kShuttingDown ||
      ((reason == Reason::kConnectionRefused || reason == Reason::kConnectionTimeout) &&
       !params_.ignore_connection_errors);
  if (fail_all) {
    FailAllPending();
  } else {
    // Back to the start, so that requests sent on the old connection are written again ahead of
    // the later ones.
    request_state_list_iter_ = request_state_list_.begin();
  }
  alarm_change_pending_ = true;
}

// --- Connection establishment ---------------------------------------------

void HttpClient::CreateConnection() {
  // An IPv6 socket is tried first, even for an IPv4-mapped address. IPv4 is used when forced or
  // when the system lacks the IPv6 family, and then needs an address that holds an IPv4 one.
  if (!params_.force_ipv4) {
    unconnected_sock_ = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (unconnected_sock_ >= 0) {
      CreateV6Connection();
      return;
    }
    if (errno != EAFNOSUPPORT) {
      // Out of descriptors, for one: this attempt fails, a later one may not.
      PLOG(ERROR) << "Unable to open a socket to " << ip_.IpAddrStr(false) << ":" << port_;
      FailedConnect(errno);
      return;
    }
  }
  LOG(INFO) << "Trying socket with INET family";
  if (ip_.IsV4MappedAddress() || ip_.IsV4CompatibleAddress()) {
    CreateV4Connection();
    return;
  }
  LOG(ERROR) << "Unable to connect to " << ip_.IpAddrStr(false) << ":" << port_
             << " as it is not V4mapped address or V4 compatible address.";
}

void HttpClient::CreateV6Connection() {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port_);
  // Copied without conversion, so the parameter must already be in network byte order.
  sa.sin6_flowinfo = params_.ipv6_flowinfo;
  sa.sin6_addr = ip_.addr();
  sa.sin6_scope_id = params_.ipv6_scope_id;
  StartConnect(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), " with IPv6");
}

void HttpClient::CreateV4Connection() {
  unconnected_sock_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (unconnected_sock_ < 0) {
    PLOG(ERROR) << "Unable to open a socket to " << ip_.IpAddrStr(false) << ":" << port_;
    FailedConnect(errno);
    return;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port_);
  sa.sin_addr.s_addr = htonl(ip_.Ip4AddrInt());
  StartConnect(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), " with IPv4");
}

// Starts the connect without waiting for it. Immediate success and a connect in progress both
// return quietly, and EPOLLOUT then leads to UnconnectedEpollOutHandler, so there is a single path
// to an established connection.
void HttpClient::StartConnect(const sockaddr* sa, socklen_t len, const char* family_text) {
  CHECK_EQ(registered_epoll_events_, 0U);
  int rc;
  do {
    rc = connect(unconnected_sock_, sa, len);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EINPROGRESS) return;
  // Saved before logging, which could change errno.
  const int error_number = errno;
  PLOG(ERROR) << "Unable to connect to " << ip_.IpAddrStr(false) << ":" << port_
              << family_text;
  FailedConnect(error_number);
}

// The mapping decides what happens to waiting requests: refusal and time-out fail them by default,
// while other errors leave them for a later attempt if the client can reconnect.
void HttpClient::FailedConnect(int error_number) {
  if (error_number == ECONNREFUSED) {
    TerminateConnection(Reason::kConnectionRefused);
  } else if (error_number == ETIMEDOUT) {
    TerminateConnection(Reason::kConnectionTimeout);
  } else {
    TerminateConnection(Reason::kSystemCallError);
  }
}

void HttpClient::UnconnectedEpollOutHandler() {
  int connect_errno = 0;
  socklen_t len = sizeof(connect_errno);
  // SO_ERROR yields the outcome of the non-blocking connect, with 0 meaning success.
  CHECK(getsockopt(unconnected_sock_, SOL_SOCKET, SO_ERROR, &connect_errno, &len) == 0);
  if (connect_errno == 0) {
    ConnectionEstablished();
    return;
  }
  if (connect_errno != ECONNREFUSED && connect_errno != ETIMEDOUT) {
    LOG(WARNING) << "Received errno " << connect_errno << " on unconnected socket "
                 << unconnected_sock_;
  }
  FailedConnect(connect_errno);
}

// Reached after a successful connect and, for an adopted socket, from the constructor's callback.
// It turns the bare socket into an HttpConnection and sends whatever was queued in the meantime.
void HttpClient::ConnectionEstablished() {
  const RefreshOnExit refresh{this};
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getsockname(unconnected_sock_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    PLOG(ERROR) << "getsockname failed, closing socket " << unconnected_sock_;
    TerminateConnection(Reason::kSystemCallError);
    return;
  }
  std::shared_ptr<const TcpEndpoint> local;
  if (ss.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&ss);
    local = std::make_shared<const TcpEndpoint>(Ip6Address(sa->sin6_addr),
                                                ntohs(sa->sin6_port));
  } else {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&ss);
    local = std::make_shared<const TcpEndpoint>(
        Ip6Address(static_cast<uint32_t>(sa->sin_addr.s_addr)), ntohs(sa->sin_port));
  }
  auto remote = std::make_shared<const TcpEndpoint>(ip_, port_);
  auto handle = std::make_shared<TcpConnectionHandle>(next_id_.fetch_add(1),
                                                      std::move(local), std::move(remote));
  const int fd = unconnected_sock_;
  // The descriptor now belongs to the HttpConnection, and clearing the field keeps
  // TerminateConnection from closing it a second time.
  unconnected_sock_ = -1;
  http_conn_ = std::make_shared<HttpConnection>(fd, std::move(handle), false);
  // With nothing queued, the idle period starts at once; MaybeChangeAlarm checks that this start
  // time has been set.
  if (params_.idle_timeout_secs > 0 && request_state_list_.empty()) {
    idle_begin_usecs_ = WallTime::NowUsecs();
    alarm_change_pending_ = true;
  }
  MaybeSendRequests();
}

}  // namespace velantra::net
