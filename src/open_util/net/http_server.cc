/*
 * Accepts TCP connections, spreads them over shards and serves HTTP/1.1 on them with epoll.
 * AddConnectionHelper counts a connection, picks a shard at random and posts AddSocket to that
 * shard's component. There EpollEventsHandler reads requests, ProcessRequest checks them and calls
 * the handler, and the answer returns by connection id through SendResponse, which writes answers
 * in request order whatever order they finish in. A periodic alarm enforces the idle, read and
 * handler limits. Connection state has no lock and is worked on in callbacks of the shard's
 * component; the handler maps are guarded by lock_.
 */
#include "open_util/net/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/string_util.h"
#include "open_util/base/walltime.h"
#include "open_util/net/http_default_handlers.h"
#include "open_util/net/ip6_address.h"
#include "open_util/net/net_interface_info.h"
#include "open_util/net/net_utils.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/event_driver.h"
#include "open_util/w3/html_common.h"
#include "open_util/w3/html_page.h"
#include "open_util/w3/html_table.h"
#include "open_util/w3/http_uri.h"

DEFINE_bool(http_server_allow_only_loopback_with_service_identity, false,
            "Whether to allow only loopback connections when service identity "
            "is enabled.");
DEFINE_int32(http_server_max_connections, 4096,
             "Most connections one HTTP server keeps open at a time; further "
             "connections are closed at once. 0 or less: no limit.");
DEFINE_int32(http_server_request_read_timeout_secs, 30,
             "A connection on which a request has begun to arrive but is not "
             "complete after this many seconds is answered 408 and closed. 0 "
             "or less: no limit.");
DECLARE_int64(http_connection_max_body_bytes);
DEFINE_int64(http_server_max_buffered_body_bytes, 512LL * 1024 * 1024,
             "Most request body bytes one HTTP server holds at a time, over all "
             "its connections (bodies being received and bodies of requests not "
             "yet answered). A request whose body would go beyond it is "
             "answered 503 and its connection closed. 0 or less: no limit.");
DEFINE_int32(http_server_handler_timeout_secs, 120,
             "A request whose handler has not answered after this many seconds "
             "is answered 503 by the server; the late answer is dropped. 0 or "
             "less: handlers may take any time.");

namespace velantra::net {

namespace {

using Reason = HttpConnection::TerminateReason;

// Wait between shutting down a removed connection and closing its descriptor; see
// RemoveConnectionState.
constexpr int kDeferredCloseMsecs = 100;
// How often a shard checks its connections' time limits: a limit holds
// within this much.
constexpr int kCheckPeriodMsecs = 500;
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
// Body of the 403 when the request filter rejects a request without giving a text.
constexpr char kDroppedText[] = "Request dropped from server:";
// Value of the Allow field in answers to OPTIONS. It names the same seven methods as
// HttpRpc::Type, so a method added there has to be added here too.
constexpr char kAllowedMethods[] = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";

// True when the comma-separated list holds `token` (letter case ignored).
bool ListHasToken(const std::string& list, const char* token) {
  // Whole items are compared: "keep-alive,Close" holds "close", "closed" does not.
  for (const std::string& item : Split(list, ",", true, true)) {
    if (CaseInsensitiveStringEqual()(item, token)) return true;
  }
  return false;
}

void CloseRetryingEintr(int fd, bool fatal) {
  int rc;
  do {
    rc = close(fd);
  } while (rc != 0 && errno == EINTR);
  if (fatal) PCHECK(rc == 0) << "Closing socket " << fd << " failed";
}

// Target text for logs: the query may carry values that must not land in
// log files (flag values, tokens).
std::string RedactedTarget(const std::string& uri) {
  // "/a?x=1" becomes "/a?<redacted>"; a target without a query is returned as it is.
  const size_t q = uri.find('?');
  if (q == std::string::npos) return uri;
  return uri.substr(0, q) + "?<redacted>";
}

std::shared_ptr<const TcpEndpoint> EndpointFromSockaddr(const sockaddr_in6& sa) {
  return std::make_shared<const TcpEndpoint>(Ip6Address(sa.sin6_addr),
                                             ntohs(sa.sin6_port));
}

// Tells the peer why its connection ends, without blocking: the bytes go to
// the socket buffer or are lost.
void SendErrorAndShutdown(int fd, int32_t status, const std::string& body = std::string()) {
  // A status of 0 sends no bytes and just ends the connection. MSG_NOSIGNAL keeps a peer that has
  // already gone from raising SIGPIPE. The send is repeated only after EINTR, so a full socket
  // buffer never holds up the shard.
  if (status > 0) {
    const std::string text = StringPrintf(
        "HTTP/1.1 %d %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
        status, HttpRpc::Response::StatusCodeToString(status), body.size(), body.c_str());
    ssize_t rc;
    do {
      rc = send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (rc < 0 && errno == EINTR);
  }
  // Half-close and drain what the peer already sent, so that closing does
  // not reset the connection before the peer has read our answer.
  shutdown(fd, SHUT_WR);
  char scratch[4096];
  // At most 16 reads of 4096 bytes, 65536 in total, so that a peer that keeps sending cannot keep
  // the thread here. An empty socket, the peer's end or an error stops the loop earlier.
  for (int i = 0; i < 16; ++i) {
    const ssize_t n = recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT);
    if (n <= 0 && !(n < 0 && errno == EINTR)) break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

class HttpServer::ShardServer : public thread::CallbackMuter,
                                public std::enable_shared_from_this<ShardServer> {
 public:
  // Key of the fallback handler. ProcessRequest CHECKs that it is registered, so removing it ends
  // the process at the next request whose path has no handler.
  static constexpr const char* kDefaultHandlerURI = "*";
  static constexpr const char* kHelpzHandler = "/helpz";

  struct HandlerRecord {
    Handler handler;
    bool log_requests = false;
  };

  // Owns an accepted descriptor, and its place in num_connections_, on the way from
  // AddConnectionHelper to the shard. Should the posted AddSocket never run, the destructor closes
  // the descriptor and gives the place back.
  struct SocketState {
    SocketState(int fd, std::shared_ptr<TcpConnectionHandle> handle, HttpServer* server)
        : fd(fd), handle(std::move(handle)), server(server) {}
    ~SocketState() {
      if (fd >= 0) {
        CloseRetryingEintr(fd, true);
        server->num_connections_.fetch_sub(1);
      }
    }
    int fd;
    std::shared_ptr<TcpConnectionHandle> handle;
    HttpServer* server;
  };

  // What a shard keeps per connection. Request ids count from 0 in the order read, so
  // num_written() is also the id of the next response due on the wire, and num_read() - 1 the id
  // of the last request read. The ordering and closing rules below rest on this.
  struct ConnectionState {
    // Orders by id, so that begin() is the earliest waiting response. Two exchanges with the same
    // id count as equal, and the set keeps just the first one inserted.
    struct HttpRpcComparator {
      bool operator()(const HttpRpc::Ptr& a, const HttpRpc::Ptr& b) const {
        return a->id() < b->id();
      }
    };

    ConnectionState(ShardServer* shard, int fd,
                    std::shared_ptr<TcpConnectionHandle> handle)
        : shard_(shard),
          http_conn_(std::make_unique<HttpConnection>(fd, std::move(handle), true)),
          last_activity_usecs_(WallTime::NowUsecs()) {}

    int64_t num_read() const { return http_conn_->read_state()->num_messages_read(); }
    int64_t num_written() const {
      return http_conn_->write_state()->num_messages_written();
    }
    bool writing() const { return http_conn_->write_state()->writing(); }
    bool live() const { return http_conn_->terminate_reason() == Reason::kLive; }

    std::vector<HttpRpc::Ptr> EpollEventsHandler(uint32_t events);
    std::vector<HttpRpc::Ptr> EpollInHandler();
    void EpollOutHandler();
    void SendResponse(HttpRpc::Ptr rpc);
    bool IsIdle(int64_t now_usecs) const;
    // Body bytes of the requests read whose responses are not written yet.
    int64_t HeldBodyBytes();

    ShardServer* const shard_;
    std::unique_ptr<HttpConnection> http_conn_;
    // Event mask last given to the driver; 0 means that the descriptor is not registered.
    uint32_t registered_events_ = 0;
    // Responses that finished before their turn, or while another one was being written.
    std::set<HttpRpc::Ptr, HttpRpcComparator> pending_responses_;
    // Set at creation and at each epoll event; the idle limit counts from here.
    int64_t last_activity_usecs_;
    // When the current incomplete request began to arrive; 0 when none.
    int64_t message_begin_usecs_ = 0;
    // Dispatch time of every request whose handler has not answered yet.
    std::map<int64_t, int64_t> unanswered_dispatch_usecs_;
    // The connection ends once the response with this id is written.
    int64_t close_after_id_ = -1;
    // (request id, body bytes) of requests read and not yet answered on the
    // wire, in id order; and their sum.
    std::deque<std::pair<int64_t, int64_t>> held_bodies_;
    int64_t held_body_bytes_ = 0;
    // This connection's share of the server's buffered body bytes.
    int64_t budget_bytes_ = 0;
    // Reading has ended (malformed input, the peer's end, a refusal): the
    // requests read before are still answered, then `end_status_` (when
    // positive) is sent and the connection ends with `end_reason_`.
    bool read_ended_ = false;
    Reason::Type end_reason_ = Reason::kLive;
    // Sent, with end_body_, only once the last request read has been answered; 0 closes without an
    // error response.
    int32_t end_status_ = 0;
    std::string end_body_;
  };

  explicit ShardServer(HttpServer* server);
  ~ShardServer();

  void Initialize();
  void RegisterHandler(const std::string& path, Handler handler,
                       std::string help, bool log_requests);
  void UnregisterHandler(const std::string& path);
  void AddSocket(const std::shared_ptr<SocketState>& socket_state);
  void EpollEventsHandler(int64_t conn_id, uint32_t events);
  void ProcessRequest(int64_t conn_id, const HttpRpc::Ptr& rpc);
  bool CheckRequestValidity(const std::shared_ptr<ConnectionState>& conn,
                            const HttpRpc::Ptr& rpc);
  void SendResponse(int64_t conn_id, HttpRpc::Ptr rpc);
  void MaybeRegisterEpollEvents(int64_t conn_id, ConnectionState* conn);
  void RemoveConnectionState(int64_t conn_id);
  void AlarmHandler();
  void MonitorUnrespondedRequests();
  void CheckUnrespondedRequests();
  void HelpzHandler(HttpRpc::Ptr rpc);

  thread::EventDriver::Component* component() const { return component_; }
  const std::unordered_map<int64_t, std::shared_ptr<ConnectionState>>& connections()
      const {
    return connections_;
  }

 private:
  void ArmAlarm(int delay_msecs);
  void MaybeCloseAfterWrite(int64_t conn_id, ConnectionState* conn);
  // Stops reading `conn`; see ConnectionState::read_ended_.
  static void EndReading(ConnectionState* conn, Reason::Type reason, int32_t status);
  void MaybeSendContinue(ConnectionState* conn);
  // Brings the server's count of buffered body bytes up to date with this
  // connection; true when it grew beyond the budget.
  bool UpdateBodyBudget(ConnectionState* conn);

  // Not owned. The server outlives its shards because its destructor clears shards_.
  HttpServer* const server_;
  thread::EventDriver::Component* component_ = nullptr;
  // -1 while no alarm is pending. AddSocket relies on this to start the alarm again after it has
  // lapsed for want of connections.
  int64_t alarm_id_ = -1;
  std::unordered_map<int64_t, std::shared_ptr<ConnectionState>> connections_;
  // Set while the server waits to hear that this shard has answered what it has read; cleared
  // before it reports, so a shard reports once.
  bool monitor_unresponded_ = false;
  std::shared_ptr<HttpDefaultHandlers> default_handlers_;
  // Guards uri_map_ and help_map_, which RegisterHandler and UnregisterHandler change from outside
  // the shard's callbacks. It does not cover connections_.
  thread::SpinLock lock_;
  std::unordered_map<std::string, HandlerRecord> uri_map_;
  std::unordered_map<std::string, std::string> help_map_;
  int alarm_period_msecs_ = 0;
};

HttpServer::ShardServer::ShardServer(HttpServer* server) : server_(server) {
  component_ = server_->ed_->CreateComponent(1, false, "http_server", false);
}

// Called once by the HttpServer constructor. Sets up the built-in pages and decides whether the
// periodic check is needed at all.
void HttpServer::ShardServer::Initialize() {
  auto* handlers_component =
      server_->ed_->CreateComponent(2, false, "http_default_handlers", false);
  auto runner = thread::EventDriver::EncapsulateComponent(server_->ed_,
                                                          handlers_component, true);
  default_handlers_ = std::make_shared<HttpDefaultHandlers>(this, std::move(runner));

  const Params& p = server_->params_;
  // The check runs while the shard has connections.
  const bool any_limit = p.idle_timeout_secs > 0 ||
                         FLAGS_http_server_request_read_timeout_secs > 0 ||
                         FLAGS_http_server_handler_timeout_secs > 0;
  // Decided once: if the three limits are all off here, the alarm never starts, and switching a
  // flag on later has no effect. A limit that is changed while the alarm is in use is picked up at
  // its next run.
  alarm_period_msecs_ = any_limit ? kCheckPeriodMsecs : 0;

  std::function<void(const std::string&, Handler, const std::string&)> reg =
      [this](const std::string& path, Handler handler, const std::string& help) {
        RegisterHandler(path, std::move(handler), help, true);
      };
  Wrap(&reg);
  default_handlers_->Initialize(reg);
  Handler helpz = [this](HttpRpc::Ptr rpc) { HelpzHandler(std::move(rpc)); };
  Wrap(&helpz);
  RegisterHandler(kHelpzHandler, std::move(helpz), "HttpServer Help", true);
}

// Callbacks are muted and waited for first, so that none of them works on connections_ while it is
// being emptied.
HttpServer::ShardServer::~ShardServer() {
  MuteCallbacks();
  WaitForCompletion(__FILE__, __LINE__);
  if (alarm_id_ >= 0) {
    component_->Cancel(alarm_id_);
    alarm_id_ = -1;
  }
  // The ids are copied because RemoveConnectionState erases from connections_, which would upset a
  // loop running over the map itself. It also CHECKs that a connection is no longer live, hence
  // the reason set before each call.
  std::vector<int64_t> ids;
  for (const auto& [id, conn] : connections_) ids.push_back(id);
  for (int64_t id : ids) {
    connections_[id]->http_conn_->set_terminate_reason(Reason::kShuttingDown);
    RemoveConnectionState(id);
  }
  default_handlers_.reset();
  server_->ed_->DeactivateComponent(component_);
}

// Arms a single run. AlarmHandler arms the next one as long as connections remain.
void HttpServer::ShardServer::ArmAlarm(int delay_msecs) {
  std::function<void()> cb = [this] { AlarmHandler(); };
  Wrap(&cb);
  alarm_id_ = component_->Add(std::move(cb), delay_msecs);
}

void HttpServer::ShardServer::RegisterHandler(const std::string& path,
                                              Handler handler, std::string help,
                                              bool log_requests) {
  thread::ScopedSpinLocker locker(&lock_);
  // A path registered again gets the new handler and the new help text.
  uri_map_[path] = HandlerRecord{std::move(handler), log_requests};
  help_map_[path] = std::move(help);
}

void HttpServer::ShardServer::UnregisterHandler(const std::string& path) {
  thread::ScopedSpinLocker locker(&lock_);
  uri_map_.erase(path);
  help_map_.erase(path);
}

void HttpServer::ShardServer::AddSocket(const std::shared_ptr<SocketState>& socket_state) {
  auto conn = std::make_shared<ConnectionState>(this, socket_state->fd,
                                                socket_state->handle);
  // From here the HttpConnection has the descriptor. The -1 keeps the SocketState destructor from
  // closing it and from lowering the connection count a second time.
  socket_state->fd = -1;
  const int64_t id = conn->http_conn_->conn_handle()->connection_id();
  connections_[id] = conn;
  MaybeRegisterEpollEvents(id, conn.get());
  if (alarm_id_ < 0 && alarm_period_msecs_ > 0) ArmAlarm(alarm_period_msecs_);
}

// Works out which events the connection needs now and updates the driver if they changed. It has
// to run after each step that may change the counts, the held bodies or the write state; otherwise
// a paused connection would never be read again. With a limit of 2, 5 requests read and 3
// answered, reading pauses until one more answer is written.
void HttpServer::ShardServer::MaybeRegisterEpollEvents(int64_t conn_id,
                                                       ConnectionState* conn) {
  uint32_t events = 0;
  const int32_t limit = server_->params_.max_unresponded_requests_per_connection;
  // A connection that is to close after a response reads nothing more. Nor
  // does one whose pipelined requests, held until answered, already hold more
  // than one largest body: the body limit bounds each connection's memory.
  if (!conn->read_ended_ && conn->close_after_id_ < 0 &&
      (limit <= 0 || conn->num_read() - conn->num_written() < limit) &&
      conn->HeldBodyBytes() < FLAGS_http_connection_max_body_bytes) {
    events |= EPOLLIN;
  }
  if (conn->writing()) events |= EPOLLOUT;
  if (events == conn->registered_events_) return;
  // While the server held off reading, the peer's request could not go on
  // arriving: its read deadline starts again.
  if ((events & EPOLLIN) && !(conn->registered_events_ & EPOLLIN) &&
      conn->message_begin_usecs_ > 0) {
    conn->message_begin_usecs_ = WallTime::NowUsecs();
  }
  conn->registered_events_ = events;
  const int fd = conn->http_conn_->fd();
  // Nothing to read or write for now, for instance when the request limit is reached and handlers
  // are still busy. SendResponse registers the descriptor again once an answer is written.
  if (events == 0) {
    component_->UnregisterDescriptor(fd);
    return;
  }
  // Captures the id, not the state: an event that arrives after the removal finds no entry and is
  // ignored.
  std::function<void(uint32_t)> cb = [this, conn_id](uint32_t ev) {
    EpollEventsHandler(conn_id, ev);
  };
  Wrap(&cb);
  component_->RegisterDescriptor(fd, events, std::move(cb));
}

// Reads what has arrived, applies the body budget, and hands the complete requests on. The
// connection's own state, including its epoll registration, is settled before the first handler is
// called, because a handler may answer at once and so change or remove the connection.
void HttpServer::ShardServer::EpollEventsHandler(int64_t conn_id, uint32_t events) {
  auto it = connections_.find(conn_id);
  if (it == connections_.end()) return;
  // This copy keeps the state alive through the rest of the function, even if a call below erases
  // the map entry.
  std::shared_ptr<ConnectionState> conn = it->second;
  std::vector<HttpRpc::Ptr> requests = conn->EpollEventsHandler(events);
  if (!conn->live()) {
    // Owe the peer an answer for malformed input when no other response
    // is on its way.
    const int32_t status = conn->http_conn_->read_state()->error_status();
    if (status > 0 && !conn->writing() && conn->num_written() == conn->num_read()) {
      SendErrorAndShutdown(conn->http_conn_->fd(), status);
    }
    RemoveConnectionState(conn_id);
    return;
  }
  for (const auto& rpc : requests) {
    // Only requests with a body are recorded. HeldBodyBytes takes them off again once their
    // responses are written.
    if (const int64_t bytes = rpc->request()->body_size(); bytes > 0) {
      conn->held_bodies_.emplace_back(rpc->id(), bytes);
      conn->held_body_bytes_ += bytes;
    }
  }
  // A body that takes the server beyond its budget is refused: the first
  // request of this read that brought one, or the one still arriving. The
  // requests before it are answered; the connection ends after the refusal.
  HttpRpc::Ptr refused;
  if (!conn->read_ended_ && UpdateBodyBudget(conn.get())) {
    auto with_body = std::find_if(requests.begin(), requests.end(), [](const HttpRpc::Ptr& r) {
      return r->request()->body_size() > 0;
    });
    if (with_body != requests.end() || conn->http_conn_->read_state()->held_bytes() > 0) {
      LOG_EVERY_N(WARNING, 100) << "Refusing a request body: the server holds "
                                << server_->buffered_body_bytes_.load() << " body bytes";
      conn->http_conn_->read_state()->DropBuffered();
      if (with_body != requests.end()) {
        refused = *with_body;
        // Requests after the refused one are dropped without an answer, since the connection ends
        // with the refusal.
        requests.erase(with_body + 1, requests.end());
        EndReading(conn.get(), Reason::kShuttingDown, 0);
        // EndReading has set the last request read as the end; this moves it forward to the
        // refused one. Its 503 is an ordinary response, which is why EndReading was given the
        // status 0.
        conn->close_after_id_ = refused->id();
      } else {
        // The body still arriving belongs to no finished request, so its 503 goes out as the
        // closing error, after the earlier requests are answered.
        EndReading(conn.get(), Reason::kShuttingDown, HttpRpc::Response::kServiceUnavailable);
      }
      // Counted again because the dropped bytes no longer weigh on the budget; the result does not
      // matter here.
      UpdateBodyBudget(conn.get());
    }
  }
  const int64_t now = requests.empty() ? 0 : WallTime::NowUsecs();
  // A start time already set is kept, so a peer that sends a few bytes now and then does not push
  // its read deadline back.
  conn->message_begin_usecs_ =
      !conn->read_ended_ && conn->http_conn_->read_state()->InsideMessage()
          ? (conn->message_begin_usecs_ > 0 ? conn->message_begin_usecs_
                                            : WallTime::NowUsecs())
          : 0;
  MaybeSendContinue(conn.get());
  // The go-ahead may have been written at once, and a failed write ends the connection.
  if (!conn->live()) {
    RemoveConnectionState(conn_id);
    return;
  }
  MaybeCloseAfterWrite(conn_id, conn.get());
  // MaybeCloseAfterWrite may have removed the connection; its descriptor must not be registered
  // again.
  if (!connections_.count(conn_id)) return;
  MaybeRegisterEpollEvents(conn_id, conn.get());
  for (auto& rpc : requests) {
    conn->unanswered_dispatch_usecs_[rpc->id()] = now;
    // The answer finds its connection by id. Ids are handed out by a rising counter, so a late
    // answer cannot land on a newer connection; SendResponse simply drops it.
    std::function<void(HttpRpc::Ptr)> send = [this, conn_id](HttpRpc::Ptr r) {
      SendResponse(conn_id, std::move(r));
    };
    Wrap(&send);
    component_->Wrap(&send, true, false, true);
    rpc->response()->set_send_func(std::move(send));
    if (rpc == refused) {
      rpc->response()->set_status_code(HttpRpc::Response::kServiceUnavailable);
      rpc->response()->SetHeaderField("Connection", "close");
      // Posted instead of sent here, so that the answer does not write to or remove the connection
      // in the middle of this loop. The lambda keeps the exchange alive until then. The empty
      // buffer gives the response a Content-Length of 0.
      component_->Add([rpc] { rpc->SendResponse(std::make_shared<ZeroCopyBuffer>()); });
      continue;
    }
    ProcessRequest(conn_id, rpc);
  }
}

// Returns the requests completed by this event. The caller has to check live() afterwards, since
// an empty result may also mean that the connection has ended. Writing goes first: if it fails,
// nothing more is read.
std::vector<HttpRpc::Ptr> HttpServer::ShardServer::ConnectionState::EpollEventsHandler(
    uint32_t events) {
  CHECK(live());
  last_activity_usecs_ = WallTime::NowUsecs();
  if (events & (EPOLLIN | EPOLLOUT)) {
    if (events & EPOLLOUT) {
      EpollOutHandler();
      if (!live()) return {};
    }
    if ((events & EPOLLIN) && !read_ended_) return EpollInHandler();
    return {};
  }
  // Epoll reports EPOLLHUP and EPOLLERR without being asked. Alone they end the connection;
  // together with EPOLLIN or EPOLLOUT the read or write itself meets the error.
  CHECK(events & (EPOLLHUP | EPOLLERR)) << "Unexpected epoll events " << events;
  const auto remote = http_conn_->conn_handle()->remote_endpoint();
  LOG(WARNING) << "Terminating connection from peer IP="
               << (remote ? remote->ip().IpAddrStr(false) : std::string("?"))
               << " port=" << (remote ? remote->port() : 0);
  http_conn_->set_terminate_reason(Reason::kSystemCallError);
  return {};
}

std::vector<HttpRpc::Ptr> HttpServer::ShardServer::ConnectionState::EpollInHandler() {
  std::vector<HttpRpc::Ptr> requests = http_conn_->read_state()->HandleEpollIn();
  if (live()) return requests;
  // The read side ended (malformed input, or the peer's end of sending).
  // Requests read completely before are still answered, in order, the error
  // after them; a broken socket takes no answers.
  const Reason::Type reason = http_conn_->terminate_reason();
  // With no unanswered request there is nothing to wait for: the connection stays ended, and the
  // caller sends the error and removes it. Otherwise EndReading turns it back to live for the
  // answers still due.
  if (reason == Reason::kSystemCallError || num_read() <= num_written()) return {};
  EndReading(this, reason, http_conn_->read_state()->error_status());
  return requests;
}

// Turns an end of reading into an orderly close: the end is remembered, and the connection counts
// as live again so that responses can still be written. MaybeCloseAfterWrite completes the close.
void HttpServer::ShardServer::EndReading(ConnectionState* conn, Reason::Type reason,
                                         int32_t status) {
  conn->read_ended_ = true;
  conn->end_reason_ = reason;
  conn->end_status_ = status;
  const int64_t last = conn->num_read() - 1;
  // The earlier end wins. With 3 requests read, last is 2: an unset value or 4 becomes 2, while 1
  // stays. With no request read, last is -1, and read_ended_ alone marks the close as due.
  if (conn->close_after_id_ < 0 || conn->close_after_id_ > last) {
    conn->close_after_id_ = last;
  }
  conn->http_conn_->set_terminate_reason(Reason::kLive);
}

void HttpServer::ShardServer::MaybeSendContinue(ConnectionState* conn) {
  // The go-ahead is an answer too: it waits for the answers before it.
  auto* rs = conn->http_conn_->read_state().get();
  // The counts are equal only when every request read has been answered, so the go-ahead cannot be
  // taken for the answer to an earlier request. SendResponse tries again after each answer.
  if (conn->read_ended_ || !conn->live() || conn->writing() ||
      conn->num_written() != conn->num_read() || !rs->WantsContinue()) {
    return;
  }
  rs->ContinueSent();
  // A request the filter turns away gets its 403 before the body, not after.
  if (const auto& filter = server_->request_filter_; filter && rs->pending_message()) {
    // A request that asked for the go-ahead and is let through meets the filter a second time in
    // CheckRequestValidity, once it is complete. A filter that counts its calls sees both.
    auto [reject, text] = filter(*rs->pending_message());
    if (reject) {
      rs->DropBuffered();
      // All requests read are answered here, so the close is due at once: with 3 read and 3
      // written, the end id is 2. Both callers run MaybeCloseAfterWrite next, which sends the 403.
      EndReading(conn, Reason::kShuttingDown, HttpRpc::Response::kForbidden);
      conn->end_body_ = text.empty() ? kDroppedText : std::move(text);
      return;
    }
  }
  conn->http_conn_->write_state()->QueueInterim(kContinue);
  conn->EpollOutHandler();
}

// Adds just the change since the last call. If the connection counted for 100 bytes and now holds
// 160, the server total grows by 60. A total equal to the limit is still allowed, and a shrinking
// connection never reports an excess, even if the server as a whole is above the limit.
bool HttpServer::ShardServer::UpdateBodyBudget(ConnectionState* conn) {
  const int64_t bytes =
      conn->http_conn_->read_state()->held_bytes() + conn->HeldBodyBytes();
  const int64_t delta = bytes - conn->budget_bytes_;
  if (delta == 0) return false;
  conn->budget_bytes_ = bytes;
  const int64_t total = server_->buffered_body_bytes_.fetch_add(delta) + delta;
  const int64_t limit = FLAGS_http_server_max_buffered_body_bytes;
  return delta > 0 && limit > 0 && total > limit;
}

void HttpServer::ShardServer::ProcessRequest(int64_t conn_id, const HttpRpc::Ptr& rpc) {
  auto it = connections_.find(conn_id);
  if (it == connections_.end()) return;
  // A false result means that the answer is already on its way; calling the handler as well would
  // answer twice.
  if (!CheckRequestValidity(it->second, rpc)) return;
  if (rpc->type() == HttpRpc::kOptions) {
    // The server answers for every path: the methods it reads.
    rpc->response()->SetHeaderField("Allow", kAllowedMethods);
    component_->Add([rpc] { rpc->SendResponse(std::make_shared<ZeroCopyBuffer>()); });
    return;
  }

  // The record is copied under the lock and called after it is released, so a slow handler does
  // not block registration, and unregistering the path meanwhile does not destroy the function
  // being run.
  HandlerRecord record;
  {
    thread::ScopedSpinLocker locker(&lock_, false);
    // The whole target is tried first, then its path alone, then the fallback. "/a?x=1" thus finds
    // a handler registered as "/a" unless one exists for the full text. A target that cannot be
    // parsed goes to the fallback.
    auto found = uri_map_.find(rpc->request()->uri());
    if (found == uri_map_.end()) {
      w3::HttpUri uri;
      if (uri.Reset(rpc->request()->uri())) found = uri_map_.find(uri.path);
    }
    if (found == uri_map_.end()) found = uri_map_.find(kDefaultHandlerURI);
    CHECK(found != uri_map_.end()) << "No fallback handler registered";
    record = found->second;
  }
  if (record.log_requests) {
    rpc->set_log_rpc(true);
    LOG(INFO) << "Received HTTP request " << RedactedTarget(rpc->request()->uri());
  }
  record.handler(rpc);
}

// Returns true when the request may go to a handler. On false it has posted the answer itself. A
// "Connection: close" from the peer does not reject the request; it only marks its response as the
// last one.
bool HttpServer::ShardServer::CheckRequestValidity(
    const std::shared_ptr<ConnectionState>& conn, const HttpRpc::Ptr& rpc) {
  std::string connection;
  if (rpc->request()->GetHeaderField("Connection", &connection) &&
      ListHasToken(connection, "close")) {
    rpc->response()->SetHeaderField("Connection", "close");
    // The smallest id wins: if 5 is set and request 3 also asks for the close, the connection ends
    // after 3.
    if (conn->close_after_id_ < 0 || rpc->id() < conn->close_after_id_) {
      conn->close_after_id_ = rpc->id();
    }
  }
  if (rpc->request()->version() != "1.1") {
    // Answer with an explicit empty body and end the connection, so that
    // the peer neither waits for a body nor sends on.
    rpc->response()->set_status_code(HttpRpc::Response::kHttpVersionNotSupported);
    rpc->response()->SetHeaderField("Connection", "close");
    if (conn->close_after_id_ < 0 || rpc->id() < conn->close_after_id_) {
      conn->close_after_id_ = rpc->id();
    }
    component_->Add([rpc] { rpc->SendResponse(std::make_shared<ZeroCopyBuffer>()); });
    return false;
  }
  if (server_->request_filter_) {
    auto [reject, text] = server_->request_filter_(*rpc);
    if (reject) {
      // The text goes in as extra text with an empty main text, so the body of the 403 is exactly
      // this text.
      rpc->response()->set_extra_text(text.empty() ? kDroppedText
                                                   : std::move(text));
      component_->Add([rpc] {
        rpc->response()->Send(HttpRpc::Response::kForbidden, std::string());
      });
      return false;
    }
  }
  return true;
}

// Takes a finished response back to its connection. The steps after the write have a fixed order:
// the go-ahead for a waiting request, then a close that has become due, then the budget and the
// epoll events, which make sense only if the connection is still there.
void HttpServer::ShardServer::SendResponse(int64_t conn_id, HttpRpc::Ptr rpc) {
  if (rpc->log_rpc()) {
    LOG(INFO) << "Sending HTTP response " << RedactedTarget(rpc->request()->uri())
              << " with status " << rpc->response()->status_code();
  }
  auto it = connections_.find(conn_id);
  if (it == connections_.end()) return;
  std::shared_ptr<ConnectionState> conn = it->second;
  conn->SendResponse(std::move(rpc));
  if (!conn->live()) {
    RemoveConnectionState(conn_id);
    return;
  }
  MaybeSendContinue(conn.get());
  if (!conn->live()) {
    RemoveConnectionState(conn_id);
    return;
  }
  MaybeCloseAfterWrite(conn_id, conn.get());
  if (!connections_.count(conn_id)) return;
  UpdateBodyBudget(conn.get());
  // This answer may have brought the connection below its request or body limit, in which case
  // reading starts again here.
  MaybeRegisterEpollEvents(conn_id, conn.get());
}

void HttpServer::ShardServer::ConnectionState::SendResponse(HttpRpc::Ptr rpc) {
  CHECK(live());
  std::string connection;
  // A handler can also ask for the close, through its response. As for requests, only an earlier
  // id replaces the one set.
  if (rpc->response()->GetHeaderField("Connection", &connection) &&
      ListHasToken(connection, "close") &&
      (close_after_id_ < 0 || rpc->id() < close_after_id_)) {
    close_after_id_ = rpc->id();
  }
  // A peer on a kept connection finds the end of a body only by its length;
  // without one it would wait for the connection to end.
  auto* response = rpc->response().get();
  const int32_t code = response->status_code();
  if (!response->body_zcbuf() && rpc->type() != HttpRpc::kHead && code >= 200 &&
      code != HttpRpc::Response::kNoContent && code != 304 &&
      !response->GetHeaderField("Content-Length", nullptr)) {
    response->SetBodyZCBuf(std::make_shared<ZeroCopyBuffer>());
  }
  // A request the server already answered itself (handler time-out) takes
  // no second answer.
  if (unanswered_dispatch_usecs_.erase(rpc->id()) == 0 &&
      rpc->id() < num_written()) {
    return;
  }
  // HTTP/1.1 has no ids on the wire, so responses must leave in request order. If 1 finishes
  // before 0, it waits in pending_responses_; when 0 is written, EpollOutHandler goes on with 1.
  if (!writing() && rpc->id() == num_written()) {
    http_conn_->write_state()->Queue(std::move(rpc));
    EpollOutHandler();
    return;
  }
  pending_responses_.insert(std::move(rpc));
}

// Writes the current response and then those waiting, as long as the next id is there and the
// socket takes the bytes. Also called directly after Queue, so that a short answer need not wait
// for an epoll event.
void HttpServer::ShardServer::ConnectionState::EpollOutHandler() {
  auto* ws = http_conn_->write_state().get();
  while (ws->writing()) {
    ws->HandleEpollOut();
    if (!live()) return;
    // Stops on a full socket, where EPOLLOUT continues the work, or at a gap: with 0 written and
    // only 2 waiting, response 1 has to come first.
    if (ws->writing() || pending_responses_.empty() ||
        (*pending_responses_.begin())->id() != ws->num_messages_written()) {
      break;
    }
    // Nothing may follow the closing response. With close_after_id_ 1 and two messages written, 2
    // > 1 stops the loop even though response 2 is ready.
    if ((close_after_id_ >= 0 || read_ended_) &&
        ws->num_messages_written() > close_after_id_) {
      break;
    }
    HttpRpc::Ptr next = *pending_responses_.begin();
    pending_responses_.erase(pending_responses_.begin());
    ws->Queue(std::move(next));
  }
  if (shard_->monitor_unresponded_ && num_read() == num_written()) {
    shard_->CheckUnrespondedRequests();
  }
}

// Closes once the response that ends the connection is fully written, and does nothing before
// that. With close_after_id_ 2 the count has to reach 3. It may remove the connection, so callers
// have to look it up again afterwards.
void HttpServer::ShardServer::MaybeCloseAfterWrite(int64_t conn_id,
                                                   ConnectionState* conn) {
  if ((conn->close_after_id_ < 0 && !conn->read_ended_) || conn->writing() ||
      conn->num_written() <= conn->close_after_id_) {
    return;
  }
  // The reader's error belongs after the last request read; a peer that
  // asked for the close earlier gets none.
  const bool owe_error = conn->read_ended_ && conn->close_after_id_ == conn->num_read() - 1;
  SendErrorAndShutdown(conn->http_conn_->fd(), owe_error ? conn->end_status_ : 0,
                       conn->end_body_);
  // After EndReading the connection was live again, so the reason for its end comes from
  // end_reason_. A close asked for by either side without a read error counts as a shutdown.
  conn->http_conn_->set_terminate_reason(conn->read_ended_ ? conn->end_reason_
                                                           : Reason::kShuttingDown);
  RemoveConnectionState(conn_id);
}

int64_t HttpServer::ShardServer::ConnectionState::HeldBodyBytes() {
  // Entries are in id order, so those already answered are at the front. With (0, 100) and (2, 50)
  // held and one response written, the first goes and 50 bytes remain.
  while (!held_bodies_.empty() && held_bodies_.front().first < num_written()) {
    held_body_bytes_ -= held_bodies_.front().second;
    held_bodies_.pop_front();
  }
  return held_body_bytes_;
}

bool HttpServer::ShardServer::ConnectionState::IsIdle(int64_t now_usecs) const {
  const int32_t idle = shard_->server_->params_.idle_timeout_secs;
  if (idle <= 0) return false;
  // Widened before multiplying: 3000 seconds are 3000000000 microseconds, more than an int32_t
  // holds.
  const bool expired = last_activity_usecs_ + int64_t{idle} * 1000000 <= now_usecs;
  // A request on its way is the read deadline's business (while the server
  // reads); a response that the peer does not read for this long is stuck.
  if (message_begin_usecs_ > 0 && (registered_events_ & EPOLLIN)) return false;
  // A connection whose handler is still at work, with nothing being written, is not idle however
  // long it has been quiet; the handler limit covers that case.
  return expired && (num_read() == num_written() || writing());
}

// The single way out for a connection in a shard. The caller sets a terminate reason first, and an
// id that is already gone is ignored. The state itself lives on through conn until the deferred
// close.
void HttpServer::ShardServer::RemoveConnectionState(int64_t conn_id) {
  auto it = connections_.find(conn_id);
  if (it == connections_.end()) return;
  std::shared_ptr<ConnectionState> conn = it->second;
  CHECK(!conn->live());
  component_->UnregisterDescriptor(conn->http_conn_->fd());
  const auto& cb = server_->params_.connection_terminated_cb;
  if (cb) {
    const Reason::Type reason = conn->http_conn_->terminate_reason();
    std::shared_ptr<const TcpConnectionHandle> handle = conn->http_conn_->conn_handle();
    // Run directly, the callback is called in the middle of the removal, while the connection is
    // still in connections_.
    if (server_->params_.run_terminated_cb_async) {
      server_->ed_->Add([cb, reason, handle] { cb(reason, handle); });
    } else {
      cb(reason, handle);
    }
  }
  // Worked out now because conn is moved away below.
  const bool had_unresponded =
      monitor_unresponded_ && conn->num_written() < conn->num_read();
  connections_.erase(it);
  // Gives back this connection's share, so that bodies of requests that were never answered do not
  // weigh on the budget for good.
  if (conn->budget_bytes_ != 0) {
    server_->buffered_body_bytes_.fetch_sub(conn->budget_bytes_);
    conn->budget_bytes_ = 0;
  }
  // The peer sees the end now; the descriptor itself is closed a little
  // later, once the driver has surely let go of the event that may be running
  // for it: closing it at once would let its number be reused while the
  // driver still re-arms or removes it.
  shutdown(conn->http_conn_->fd(), SHUT_RDWR);
  component_->Add([conn = std::move(conn)]() mutable { conn.reset(); },
                  kDeferredCloseMsecs);
  server_->num_connections_.fetch_sub(1);
  // This may have been the last connection with open requests. The check has to come after the
  // erase, or it would still find them.
  if (had_unresponded) CheckUnrespondedRequests();
}

// Collects first and acts afterwards, because removing a connection changes the map being walked.
// A connection to be closed is skipped for the handler limit, so it never lands in both lists.
void HttpServer::ShardServer::AlarmHandler() {
  alarm_id_ = -1;
  const int64_t now = WallTime::NowUsecs();
  const int64_t read_limit_usecs =
      int64_t{FLAGS_http_server_request_read_timeout_secs} * 1000000;
  const int64_t handler_limit_usecs =
      int64_t{FLAGS_http_server_handler_timeout_secs} * 1000000;
  std::vector<std::pair<int64_t, int32_t>> to_close;  // (id, status owed)
  std::vector<std::pair<int64_t, int64_t>> timed_out;  // (conn id, rpc id)
  for (const auto& [id, conn] : connections_) {
    const auto remote = conn->http_conn_->conn_handle()->remote_endpoint();
    if (read_limit_usecs > 0 && conn->message_begin_usecs_ > 0 &&
        (conn->registered_events_ & EPOLLIN) &&
        conn->message_begin_usecs_ + read_limit_usecs <= now) {
      LOG(INFO) << "Terminating connection with an incomplete request from peer IP="
                << (remote ? remote->ip().IpAddrStr(false) : std::string("?"));
      // A 408 is sent only when it would be the next message due. Otherwise the peer would take it
      // for the answer to an earlier request or find it inside a half-written response.
      const bool can_answer = !conn->writing() && conn->num_read() == conn->num_written();
      to_close.emplace_back(id, can_answer ? HttpRpc::Response::kRequestTimeout : 0);
      continue;
    }
    if (conn->IsIdle(now)) {
      LOG(INFO) << "Terminating idle connection from peer IP="
                << (remote ? remote->ip().IpAddrStr(false) : std::string("?"))
                << " port=" << (remote ? remote->port() : 0);
      to_close.emplace_back(id, 0);
      continue;
    }
    if (handler_limit_usecs > 0) {
      for (const auto& [rpc_id, dispatched] : conn->unanswered_dispatch_usecs_) {
        if (dispatched > 0 && dispatched + handler_limit_usecs <= now) {
          timed_out.emplace_back(id, rpc_id);
        }
      }
    }
  }
  for (const auto& [id, status] : to_close) {
    auto conn = connections_[id];
    if (status > 0) SendErrorAndShutdown(conn->http_conn_->fd(), status);
    conn->http_conn_->set_terminate_reason(Reason::kIdleTooLong);
    RemoveConnectionState(id);
  }
  for (const auto& [conn_id, rpc_id] : timed_out) {
    // Looked up anew each time: one connection can have several late requests, and writing for the
    // first may have removed it.
    auto it = connections_.find(conn_id);
    if (it == connections_.end()) continue;
    LOG(WARNING) << "Handler did not answer request " << rpc_id << " in time";
    // A fresh exchange with the same id stands in, because the handler may still be using the
    // original one.
    auto substitute = HttpRpc::CreatePtr(true, rpc_id);
    substitute->response()->set_status_code(HttpRpc::Response::kServiceUnavailable);
    substitute->response()->SetBodyZCBuf(std::make_shared<ZeroCopyBuffer>());
    // No longer unanswered: the handler's late answer is dropped by id.
    it->second->unanswered_dispatch_usecs_.erase(rpc_id);
    if (!it->second->writing() && rpc_id == it->second->num_written()) {
      it->second->http_conn_->write_state()->Queue(substitute);
      it->second->EpollOutHandler();
    } else {
      it->second->pending_responses_.insert(substitute);
    }
    if (!it->second->live()) {
      RemoveConnectionState(conn_id);
    } else {
      MaybeRegisterEpollEvents(conn_id, it->second.get());
    }
  }
  // With no connection left the alarm lapses, and AddSocket starts it again.
  if (alarm_period_msecs_ > 0 && !connections_.empty()) ArmAlarm(alarm_period_msecs_);
}

// The first check runs at once, so a shard with nothing outstanding reports without waiting for
// traffic.
void HttpServer::ShardServer::MonitorUnrespondedRequests() {
  monitor_unresponded_ = true;
  CheckUnrespondedRequests();
}

// Reports to the server when no connection of this shard has a request read but not fully
// answered. Called again after writes and removals, the two events that can settle the last one.
void HttpServer::ShardServer::CheckUnrespondedRequests() {
  if (!monitor_unresponded_) return;
  for (const auto& [id, conn] : connections_) {
    if (conn->num_written() < conn->num_read()) return;
  }
  monitor_unresponded_ = false;
  server_->ShardAllResponded();
}

void HttpServer::ShardServer::HelpzHandler(HttpRpc::Ptr rpc) {
  w3::HtmlPage page("Helpz");
  page.AddBanner("Helpz", "", "");
  auto table = std::make_shared<w3::HtmlTable>("");
  table->SetCell(0, 0, "URI");
  table->SetCell(0, 1, "URI Help");
  {
    // The lock covers just the copying of the map into the table; the page is put together and
    // sent without it.
    thread::ScopedSpinLocker locker(&lock_, false);
    int row = 1;
    for (const auto& [path, help] : help_map_) {
      // Path and help text are escaped because they are placed in HTML, the path also inside an
      // attribute.
      const std::string escaped = w3::HtmlCommon::EscapeString(path);
      table->SetCell(row, 0, StringPrintf("<a href=\"%s\">%s</a>", escaped.c_str(),
                                          escaped.c_str()));
      table->SetCell(row, 1, w3::HtmlCommon::EscapeString(help));
      ++row;
    }
  }
  page.AddComponent(table);
  rpc->SendResponse(ZeroCopyBuffer::FromString(page.ToString()));
}

// ---------------------------------------------------------------------------

HttpServer::HttpServer(std::shared_ptr<thread::EventDriver> ed, uint16_t port,
                       int num_shards, const Params& params)
    : ed_(std::move(ed)),
      port_(port),
      params_(params),
      random_(ACMRandom::HostnamePidTimeSeed()) {
  for (int i = 0; i < num_shards; ++i) {
    auto shard = std::make_shared<ShardServer>(this);
    shards_.push_back(shard);
    shard->Initialize();
  }
}

// Callbacks are stopped before the shards go: the posted AddSocket calls hold plain shard
// pointers, and the listening socket is served by the first shard's component.
HttpServer::~HttpServer() {
  MuteCallbacks();
  WaitForCompletion(__FILE__, __LINE__);
  StopListening();
  shards_.clear();
}

void HttpServer::StartListening() {
  CHECK_LT(listen_sock_, 0) << "Already listening";
  // Port 0 without the ephemeral setting means no listening at all; such a server gets its
  // connections through AddConnection.
  if (port_ == 0 && !params_.use_ephemeral_port) return;
  CHECK(!shards_.empty());
  listen_sock_ = NetUtils::StartListening(params_.use_ephemeral_port ? 0 : port_,
                                          500, false);
  // Read back from the socket, since with an ephemeral port the system has chosen the number.
  port_ = NetUtils::GetLocalTcpEndpoint(listen_sock_)->port();
  ResumeAccepting();
}

void HttpServer::ResumeAccepting() {
  // The posted retry from AcceptConnection may run after StopListening; then there is nothing to
  // watch.
  if (listen_sock_ < 0) return;
  std::function<void(uint32_t)> cb = [this](uint32_t events) {
    AcceptConnection(events);
  };
  Wrap(&cb);
  shards_[0]->component()->RegisterDescriptor(listen_sock_, EPOLLIN, std::move(cb));
}

void HttpServer::StopListening() {
  // A second call, or one without listening, does nothing, so the destructor can always call it.
  if (listen_sock_ < 0) return;
  ed_->UnregisterDescriptor(listen_sock_);
  int rc;
  do {
    rc = close(listen_sock_);
  } while (rc != 0 && errno == EINTR);
  PCHECK(rc == 0) << "Closing listen sock failed";
  listen_sock_ = -1;
}

void HttpServer::AcceptConnection(uint32_t events) {
  if (!(events & EPOLLIN)) {
    LOG(ERROR) << "Unexpected epoll events 0x" << std::hex << events
               << " seen on listen socket";
    return;
  }
  sockaddr_in6 sa6{};
  sockaddr_in sa4{};
  const bool v6 = NetUtils::IsIPv6Enabled();
  socklen_t len = v6 ? sizeof(sa6) : sizeof(sa4);
  int fd;
  do {
    fd = accept4(listen_sock_,
                 v6 ? reinterpret_cast<sockaddr*>(&sa6) : reinterpret_cast<sockaddr*>(&sa4),
                 &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // No connection is waiting, or the peer gave up before it was accepted. Neither concerns the
    // listening socket, so watching goes on.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return;
    // Out of descriptors (or another failure): the listening socket stays
    // readable, so stop watching it for a moment instead of spinning.
    PLOG(ERROR) << "accept failed on listen socket " << listen_sock_;
    ed_->UnregisterDescriptor(listen_sock_);
    std::function<void()> resume = [this] { ResumeAccepting(); };
    Wrap(&resume);
    shards_[0]->component()->Add(std::move(resume), 100);
    return;
  }
  std::shared_ptr<const TcpEndpoint> remote;
  if (v6) {
    VLOG(2) << "IPv6 address string of remote "
            << Ip6Address(sa6.sin6_addr).IpAddrStr(false);
    remote = EndpointFromSockaddr(sa6);
  } else {
    // The address stays in network byte order as the system delivers it; only the port is
    // converted.
    Ip6Address ip(static_cast<uint32_t>(sa4.sin_addr.s_addr));
    VLOG(2) << "IPv4 address string of remote " << ip.IpAddrStr(false);
    remote = std::make_shared<const TcpEndpoint>(ip, ntohs(sa4.sin_port));
  }
  AddConnectionHelper(fd, std::move(remote));
}

// Takes over the descriptor whatever the result: on false it has already been closed. True means
// that the connection has been handed to a shard, not that reading has begun.
bool HttpServer::AddConnection(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    PLOG(WARNING) << "getpeername failed, closing socket " << fd;
    CloseRetryingEintr(fd, true);
    return false;
  }
  if (ss.ss_family == AF_INET) {
    // An IPv4 socket is served as well; its peer is held IPv4-mapped.
    const auto* sa4 = reinterpret_cast<const sockaddr_in*>(&ss);
    return AddConnectionHelper(
        fd, std::make_shared<const TcpEndpoint>(
                Ip6Address(static_cast<uint32_t>(sa4->sin_addr.s_addr)),
                ntohs(sa4->sin_port)));
  }
  return AddConnectionHelper(fd,
                             EndpointFromSockaddr(*reinterpret_cast<const sockaddr_in6*>(&ss)));
}

bool HttpServer::AddConnectionHelper(int fd, std::shared_ptr<const TcpEndpoint> remote) {
  // The service-identity transport is not part of this build, so the flag
  // alone asks for loopback-only serving.
  if (FLAGS_http_server_allow_only_loopback_with_service_identity &&
      !NetInterfaceInfo::IsAddressOnSameNode(remote->ip())) {
    LOG(WARNING) << "Disallowing HTTP connection from " << remote->ToString()
                 << " as service identity is enabled. Only loopback addresses "
                    "allowed.";
    CloseRetryingEintr(fd, false);
    return false;
  }
  if (shards_.empty()) {
    CloseRetryingEintr(fd, false);
    return false;
  }
  // The place is taken before the limit is checked, so two threads adding at once cannot both get
  // the last one. With a limit of 4096, a previous count of 4095 is admitted and 4096 is refused
  // and undone.
  const int64_t in_use = num_connections_.fetch_add(1);
  if (FLAGS_http_server_max_connections > 0 &&
      in_use >= FLAGS_http_server_max_connections) {
    num_connections_.fetch_sub(1);
    LOG_EVERY_N(WARNING, 100) << "Refusing HTTP connection from " << remote->ToString()
                              << ": " << in_use << " connections open";
    CloseRetryingEintr(fd, false);
    return false;
  }
  const int64_t id = next_connection_id_.fetch_add(1);
  auto handle = std::make_shared<TcpConnectionHandle>(
      id, NetUtils::GetLocalTcpEndpoint(fd), std::move(remote));
  // The generator is safe for concurrent use.
  const size_t shard_index = static_cast<size_t>(random_.Next()) % shards_.size();
  auto socket_state = std::make_shared<ShardServer::SocketState>(fd, handle, this);
  ShardServer* shard = shards_[shard_index].get();
  // Posted because connections_ belongs to the shard's component. The lambda shares ownership of
  // the socket state, which cleans up if the call never runs.
  std::function<void()> add = [shard, socket_state] { shard->AddSocket(socket_state); };
  Wrap(&add);
  shard->component()->Add(std::move(add));
  return true;
}

void HttpServer::RegisterHandler(const std::string& path, Handler handler,
                                 std::string help, bool log_requests) {
  // Each shard but the last gets copies and the last takes the originals. Writing i + 1 < size()
  // avoids size() - 1, which would wrap around with no shards.
  for (size_t i = 0; i + 1 < shards_.size(); ++i) {
    shards_[i]->RegisterHandler(path, handler, help, log_requests);
  }
  if (!shards_.empty()) {
    shards_.back()->RegisterHandler(path, std::move(handler), std::move(help),
                                    log_requests);
  }
}

void HttpServer::UnregisterHandler(const std::string& path) {
  for (auto& shard : shards_) shard->UnregisterHandler(path);
}

// Shards read the filter without a lock, so it has to be set before connections are served.
void HttpServer::RegisterRequestFilter(RequestFilter filter) {
  request_filter_ = std::move(filter);
}

void HttpServer::RegisterAllRespondedNotifier(std::function<void()> notifier) {
  CHECK(!all_responded_notifier_) << "All-responded notifier registered twice";
  all_responded_notifier_ = std::move(notifier);
  // The notifier and the count are in place before the first shard is asked, since a shard may
  // report as soon as its callback runs.
  num_shards_monitoring_.store(static_cast<int32_t>(shards_.size()));
  for (auto& shard : shards_) {
    ShardServer* s = shard.get();
    std::function<void()> cb = [s] { s->MonitorUnrespondedRequests(); };
    s->Wrap(&cb);
    s->component()->Add(std::move(cb));
  }
}

void HttpServer::ShardAllResponded() {
  // fetch_sub returns the value before the subtraction: with 3 shards the calls see 3, 2 and 1,
  // and only the last posts the notifier.
  if (num_shards_monitoring_.fetch_sub(1) == 1) {
    ed_->Add(all_responded_notifier_);
  }
}

// Adds a page that answers "Ok" on each shard. Until it is called, the path goes to the fallback
// handler. Its requests are not logged.
void HttpServer::RegisterInitializedzHandler() {
  RegisterHandler(
      kInitializedzHandlerURI,
      [](HttpRpc::Ptr rpc) {
        rpc->response()->set_status_code(HttpRpc::Response::kOk);
        rpc->SendResponse(ZeroCopyBuffer::FromString("Ok"));
      },
      "Service Initialized", false);
}

}  // namespace velantra::net
