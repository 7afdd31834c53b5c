/*
 * Sends ONC RPC calls over one TCP connection and matches replies to calls by xid. CreateSunRpc
 * serializes a call and reserves its xid, QueueSunRpc puts it in sunrpc_state_list_, and
 * MaybeSendRequests writes it out; HandleResponse, a deadline or TerminateConnection then
 * completes it. Calls before next_to_send_ have been written on the current connection, and those
 * from it on are still to go. lock_ guards the queue, the maps and the deadlines, while socket
 * work runs on component_. After a change, ClosingSteps or parts of it bring epoll interest and
 * alarms in line with the new state.
 */
#include "open_util/net/sunrpc_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/acm_random.h"
#include "open_util/base/monotonic_time.h"
#include "open_util/base/walltime.h"
#include "open_util/net/ip4_address.h"
#include "open_util/net/transport_endpoint.h"
#include "open_util/thread/fault_site_registry.h"
#include "open_util/thread/module.h"

DEFINE_int32(sunrpc_client_min_retry_connect_msecs, 250,
             "Minimum amount of time to wait before retrying a connection establishment.");
DEFINE_bool(sunrpc_client_enable_adaptive_connection_retry_duration, true,
            "Flag to adaptively adjust the retry duration when there is a connection failure. Retry "
            "duration is decided based on the earliest deadline among all the pending requests.");
DEFINE_bool(sunrpc_client_graceful_drop_large_requests, true,
            "If set to true, the sun rpc client will mark RPCs with large message size as kTimeout. "
            "Otherwise, it will trigger a crash.");
DEFINE_bool(sunrpc_client_enqueue_request_in_caller_ed, false,
            "If false, the method to enqueue a request is run in the single threaded component of "
            "the client. If true, it runs in the caller's thread.");
DEFINE_int32(sunrpc_client_max_request_delay_injection_msecs, 100,
             "When injecting delay to a SunRPC request, a uniform random delay in the range of [1, "
             "this_value] will be picked. This flag is only relevant when request delay injection "
             "is enabled.");
DEFINE_int32(sunrpc_client_max_response_delay_injection_msecs, 100,
             "When injecting delay to a SunRPC response, a uniform random delay in the range of [1, "
             "this_value] will be picked. This flag is only relevant when response delay injection "
             "is enabled.");
DEFINE_int32(sunrpc_client_error_injection_max_delay_msecs, 100,
             "When injecting error to a SunRPC, a uniform random delay in the range of [0, "
             "this_value] will be picked. The RPC will fail after this amount of delay or when other "
             "termination events happen (such as RPC timeout, connection termination, response "
             "arrival, etc). This flag is only relevant when error injection is enabled.");

namespace {

using velantra::thread::FaultSiteRegistry;
using velantra::thread::FaultSiteType;

constexpr const char* kSubsystem = "sunrpc_client";

void RegisterSite(const char* site) {
  velantra::thread::ModuleInitializer_open_util_thread_crash_injector();
  FaultSiteRegistry::InsertFaultSiteToMap(FaultSiteType::kErrorSite, kSubsystem, site, 0.01f, 0, 0);
}

}  // namespace

VELANTRA_MODULE_INITIALIZER(error_site_sunrpc_client_request_delay) { RegisterSite("request_delay"); }
VELANTRA_MODULE_INITIALIZER(error_site_sunrpc_client_response_delay) { RegisterSite("response_delay"); }
VELANTRA_MODULE_INITIALIZER(error_site_sunrpc_client_rpc_error) { RegisterSite("rpc_error"); }

namespace velantra::net {

namespace {

using TerminateReason = SunRpcConnection::TerminateReason;

bool SiteFires(const char* site) {
  return FaultSiteRegistry::ShouldInjectFault(FaultSiteType::kErrorSite, kSubsystem, site);
}

std::function<void(int)>& AlarmObserver() {
  static auto* observer = new std::function<void(int)>();
  return *observer;
}

// Frees what the decoder allocated in a reply without touching the
// caller's result object.
struct ReplyMsgDestroyer {
  void operator()(rpc_msg* msg) const {
    if (!msg) return;
    // xdr_free would run the result's own decoder in free mode over ar_results.where, which is the
    // caller's memory. With xdr_void there, only what the reply header owns, such as the verifier
    // bytes, is released.
    msg->rm_reply.rp_acpt.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_void);
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_replymsg), reinterpret_cast<char*>(msg));
    free(msg);
  }
};

std::shared_ptr<authunix_parms> DecodeAuthUnix(const AUTH* auth) {
  // Zeroed memory matters: the XDR decoders allocate strings and arrays only where they find a
  // null pointer. The auth must be of the AUTH_UNIX flavor, or the CHECK below may fail.
  std::shared_ptr<authunix_parms> parms(static_cast<authunix_parms*>(calloc(1, sizeof(authunix_parms))),
                                        AuthUnixParmsDestroyer());
  XDR xdr;
  xdrmem_create(&xdr, auth->ah_cred.oa_base, auth->ah_cred.oa_length, XDR_DECODE);
  CHECK(XdrAuthUnixParms(&xdr, parms.get()));
  xdr_destroy(&xdr);
  return parms;
}

}  // namespace

void SunRpcClient::SetAlarmObserverForTesting(std::function<void(int)> observer) {
  AlarmObserver() = std::move(observer);
}

SunRpcClient::SunRpcClient(std::shared_ptr<thread::EventDriver> ed, const Ip6Address& server_ip,
                           uint16_t port, const Params& params, Ip6Address source_ip)
    : SunRpcClient(std::move(ed), server_ip, port, -1, params, std::move(source_ip)) {}

SunRpcClient::SunRpcClient(std::shared_ptr<thread::EventDriver> ed, int sock, const Params& params)
    : SunRpcClient(std::move(ed), Ip6Address(), 0, sock, params, Ip6Address()) {}

// Common constructor. With sock < 0 nothing is opened until the first call is dispatched, and a
// lost connection can be replaced. With a socket passed in, the client takes it as already
// connected and reads both addresses from it; can_reconnect_ is then false, so queued calls fail
// when that connection ends.
SunRpcClient::SunRpcClient(std::shared_ptr<thread::EventDriver> ed, const Ip6Address& server_ip,
                           uint16_t port, int sock, const Params& params, Ip6Address source_ip)
    : ed_(std::move(ed)),
      server_ip_(server_ip),
      port_(port),
      source_ip_(std::move(source_ip)),
      params_(params),
      idle_timeout_secs_(params.idle_timeout_secs),
      tcp_user_timeout_msecs_(params.tcp_user_timeout_msecs),
      can_reconnect_(sock < 0),
      enqueue_request_in_caller_ed_(FLAGS_sunrpc_client_enqueue_request_in_caller_ed),
      next_to_send_(sunrpc_state_list_.end()),
      bind_reserved_port_(params.bind_reserved_port) {
  component_ = ed_->CreateComponent(1, false,
                                    "sunrpc_client." + server_ip_.IpAddrStr(false) + ":" + std::to_string(port_),
                                    false);
  auth_unix_ = authunix_create_default();
  auth_none_ = authnone_create();
  // The handlers capture this without a reference count; wrapping them in muter_ lets the
  // destructor silence them before the members go.
  epoll_handler_ = [this](uint32_t events) { EpollEventsHandler(events); };
  muter_.Wrap(&epoll_handler_);
  dispatch_cb_ = [this] { DispatchRequest(true, false); };
  muter_.Wrap(&dispatch_cb_);
  cached_deserialized_auth_ = DecodeAuthUnix(auth_unix_);
  if (sock < 0) return;
  unconnected_sock_ = sock;
  auto post = [this](std::function<void()> fn) {
    muter_.Wrap(&fn);
    component_->ExecuteOrAdd(std::move(fn));
  };
  sockaddr_in6 addr{};
  socklen_t len = sizeof(addr);
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    PLOG(ERROR) << "getpeername failed on " << sock;
    post([this] { TerminateConnection(TerminateReason::kSystemCallError); });
    return;
  }
  if (addr.sin6_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    server_ip_ = Ip6Address(v4->sin_addr.s_addr);
    port_ = ntohs(v4->sin_port);
  } else {
    server_ip_ = Ip6Address(addr.sin6_addr);
    port_ = ntohs(addr.sin6_port);
  }
  len = sizeof(addr);
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    PLOG(ERROR) << "getsockname failed on " << sock;
    post([this] { TerminateConnection(TerminateReason::kSystemCallError); });
    return;
  }
  source_ip_ = addr.sin6_family == AF_INET
                   ? Ip6Address(reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr.s_addr)
                   : Ip6Address(addr.sin6_addr);
  post([this] {
    ConnectionEstablished();
  });
}

SunRpcClient::~SunRpcClient() {
  // Order matters: first stop wrapped callbacks from starting, then wait for running ones, so that
  // no handler competes for the connection below. Completions are still delivered, since they are
  // added to ed_ and capture no pointer to the client.
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
  if (alarm_id_ >= 0) {
    ed_->Cancel(alarm_id_);
    alarm_id_ = -1;
  }
  if (connection_) {
    connection_->set_terminate_reason(TerminateReason::kShuttingDown);
    TerminateConnection(TerminateReason::kShuttingDown);
  } else if (unconnected_sock_ >= 0) {
    TerminateConnection(TerminateReason::kShuttingDown);
  } else {
    // Calls waiting for a reconnect fail too.
    bool queued;
    {
      thread::ScopedSpinLocker locker(&lock_);
      queued = !sunrpc_state_list_.empty();
    }
    if (queued) TerminateConnection(TerminateReason::kShuttingDown);
  }
  ed_->DeactivateComponent(component_);
  AUTH_DESTROY(auth_unix_);
  AUTH_DESTROY(auth_none_);
}

std::string SunRpcClient::ServerText() const {
  return "server IP=" + server_ip_.IpAddrStr(false) + " port=" + std::to_string(port_);
}

// --- Connection life -------------------------------------------------------

void SunRpcClient::CreateConnection() {
  unconnected_sock_ = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (unconnected_sock_ < 0 && errno != EAFNOSUPPORT) {
    PLOG(ERROR) << "Unable to create a socket to connect to " << ServerText();
    TerminateConnection(TerminateReason::kSystemCallError);
    return;
  }
  if (unconnected_sock_ >= 0 && !params_.force_ipv4) {
    CreateV6Connection();
    return;
  }
  LOG(INFO) << "Trying socket with INET family";
  // An AF_INET socket can reach the server only if its IPv6-form address embeds an IPv4 one.
  if (!server_ip_.IsV4MappedAddress() && !server_ip_.IsV4CompatibleAddress()) {
    LOG(ERROR) << "Unable to connect to " << server_ip_.IpAddrStr(false) << ":" << port_
               << " as it is not V4mapped address or V4 compatible address.";
    // End the attempt like any failed connect instead of leaving a socket
    // that never connects.
    TerminateConnection(TerminateReason::kSystemCallError);
    return;
  }
  if (unconnected_sock_ >= 0) {
    CloseSocketOrDie(unconnected_sock_);
    unconnected_sock_ = -1;
  }
  unconnected_sock_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (unconnected_sock_ < 0) {
    PLOG(ERROR) << "Unable to create an IPv4 socket to connect to " << ServerText();
    TerminateConnection(TerminateReason::kSystemCallError);
    return;
  }
  CreateV4Connection();
}

// Binds in up to two stages before connecting. With bind_reserved_port_ it looks for a free local
// port from 512 to 1023; if none is bound and a source address is given, it binds that address
// alone and the kernel picks the port. With neither, connect chooses both.
void SunRpcClient::CreateV6Connection() {
  const bool has_source = !(source_ip_ == Ip6Address());
  bool bound = false;
  if (bind_reserved_port_) {
    ACMRandom random(static_cast<int32_t>(WallTime::NowUsecs() & 0xffffffff));
    const int start = random.Uniform(511);
    for (int k = 0; k <= 512 && !bound; ++k) {
      // Starts at a random offset and wraps: start 500 and k 20 give 512 + 520 % 512 = 520. Ports
      // named for tcp in the services database are passed over below.
      const int port = 512 + ((start + k) % 512);
      VLOG(5) << "Trying with port " << port;
      if (getservbyport(htons(port), "tcp") != nullptr) continue;
      sockaddr_in6 local{};
      local.sin6_family = AF_INET6;
      local.sin6_port = htons(port);
      local.sin6_addr = has_source ? source_ip_.addr() : in6addr_any;
      if (bind(unconnected_sock_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
        bound = true;
      } else if (errno == EACCES) {
        LOG(ERROR) << "Failed to bind to client ip " << source_ip_.IpAddrStr(false) << " on unconnected socket "
                   << unconnected_sock_ << ": Permission denied";
        break;
      }
    }
  }
  if (!bound && has_source) {
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = source_ip_.addr();
    if (bind(unconnected_sock_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      PLOG(ERROR) << "Failed to bind to client ip " << source_ip_.IpAddrStr(false);
      TerminateConnection(TerminateReason::kSystemCallError);
      return;
    }
  }
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(port_);
  addr.sin6_flowinfo = params_.ipv6_flowinfo;
  addr.sin6_addr = server_ip_.addr();
  addr.sin6_scope_id = params_.ipv6_scope_id;
  ConnectTo(reinterpret_cast<sockaddr*>(&addr), sizeof(addr), "IPv6");
}

void SunRpcClient::CreateV4Connection() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(server_ip_.Ip4AddrInt());
  ConnectTo(reinterpret_cast<sockaddr*>(&addr), sizeof(addr), "IPv4");
}

// Starts a non-blocking connect on unconnected_sock_. Success and EINPROGRESS both return without
// a decision: MaybeRegisterEpollEvents later asks for EPOLLOUT, and UnconnectedEpollOutHandler
// then reads the outcome. The CHECK demands that no earlier socket still counts as registered,
// which TerminateConnection sees to by zeroing the field.
void SunRpcClient::ConnectTo(const sockaddr* addr, socklen_t len, const char* family) {
  CHECK_EQ(registered_epoll_events_, 0U);
  int rc;
  do {
    rc = connect(unconnected_sock_, addr, len);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EINPROGRESS) return;
  const int saved = errno;
  PLOG(ERROR) << "Unable to connect to " << server_ip_.IpAddrStr(false) << ":" << port_ << " with " << family;
  // The pending error is not kept after an immediate failure: decide here.
  if (saved == ECONNREFUSED) {
    TerminateConnection(TerminateReason::kConnectionRefused);
  } else if (saved == ETIMEDOUT) {
    TerminateConnection(TerminateReason::kConnectionTimeout);
  } else {
    TerminateConnection(TerminateReason::kSystemCallError);
  }
}

void SunRpcClient::UnconnectedEpollOutHandler() {
  int connect_errno = 0;
  socklen_t len = sizeof(connect_errno);
  PCHECK(getsockopt(unconnected_sock_, SOL_SOCKET, SO_ERROR, &connect_errno, &len) == 0)
      << "Failed to get socket options on unconnected socket " << unconnected_sock_;
  if (connect_errno == 0) {
    ConnectionEstablished();
  } else if (connect_errno == ECONNREFUSED) {
    TerminateConnection(TerminateReason::kConnectionRefused);
  } else if (connect_errno == ETIMEDOUT) {
    TerminateConnection(TerminateReason::kConnectionTimeout);
  } else {
    LOG(WARNING) << "Received errno " << connect_errno << " on unconnected " << "socket " << unconnected_sock_;
    TerminateConnection(TerminateReason::kSystemCallError);
  }
}

// Turns unconnected_sock_ into connection_, then sends what has queued up during the connect. Once
// the descriptor is passed on, unconnected_sock_ goes back to -1, because other code reads the
// pair as the state: connection_ set is connected, a socket alone is connecting, neither is
// disconnected.
void SunRpcClient::ConnectionEstablished() {
  sockaddr_storage local{};
  socklen_t len = sizeof(local);
  if (getsockname(unconnected_sock_, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    PLOG(ERROR) << "getsockname failed, closing socket " << unconnected_sock_;
    TerminateConnection(TerminateReason::kSystemCallError);
    ClosingSteps();
    return;
  }
  Ip6Address local_ip;
  uint16_t local_port;
  if (local.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
    local_ip = Ip6Address(v4->sin_addr.s_addr);
    local_port = ntohs(v4->sin_port);
  } else {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
    local_ip = Ip6Address(v6->sin6_addr);
    local_port = ntohs(v6->sin6_port);
  }
  auto local_ep = std::make_shared<TcpEndpoint>(local_ip, local_port);
  auto remote_ep = std::make_shared<TcpEndpoint>(server_ip_, port_);
  auto handle = std::make_shared<TcpConnectionHandle>(next_sunrpc_id_.fetch_add(1), local_ep, remote_ep);
  LOG(INFO) << "Created connection with server: " << remote_ep->ToString()
            << " Local endpoint: " << local_ep->ToString();
  connection_ = std::make_shared<SunRpcConnection>(unconnected_sock_, std::move(handle),
                                                   ConstructSunRpcConnectionParams());
  unconnected_sock_ = -1;
  {
    thread::ScopedSpinLocker locker(&lock_);
    if (idle_timeout_secs_ > 0 && sunrpc_state_list_.empty()) {
      idle_begin_usecs_ = MonotonicTime::NowUsecs();
      alarm_needs_update_ = true;
    }
  }
  MaybeSendRequests();
  ClosingSteps();
}

void SunRpcClient::ClosingSteps() {
  MaybeRegisterEpollEvents();
  MaybeChangeHealthCheckAlarm();
  MaybeChangeAlarm();
}

void SunRpcClient::MaybeRegisterEpollEvents() {
  if (!connection_) {
    if (unconnected_sock_ >= 0 && registered_epoll_events_ != EPOLLOUT) {
      component_->RegisterDescriptor(unconnected_sock_, EPOLLOUT, epoll_handler_);
      registered_epoll_events_ = EPOLLOUT;
    }
    return;
  }
  // EPOLLOUT is wanted only while a write is under way, since an idle socket is nearly always
  // writable and would keep waking the loop. A connecting socket has EPOLLOUT alone, so the first
  // pass after connecting differs through EPOLLIN and registers anew with connection_.
  const uint32_t wanted = EPOLLIN | (connection_->write_state()->writing_ ? EPOLLOUT : 0);
  if (wanted == registered_epoll_events_) return;
  registered_epoll_events_ = wanted;
  connection_->RegisterDescriptor(wanted, epoll_handler_, component_);
}

// Handles the events in the order error, read, write. A read can end the connection, so the write
// step tests connection_ again before using it.
void SunRpcClient::EpollEventsHandler(uint32_t events) {
  if (!connection_ && unconnected_sock_ < 0) {
    LOG(WARNING) << "Saw spurious epoll events " << events;
    return;
  }
  if (!(events & (EPOLLIN | EPOLLOUT))) {
    CHECK(events & (EPOLLERR | EPOLLHUP)) << "Unexpected epoll events " << events;
    LOG(WARNING) << "Saw EPOLLERR/EPOLLHUP";
    if (connection_) connection_->set_terminate_reason(TerminateReason::kSystemCallError);
    TerminateConnection(TerminateReason::kSystemCallError);
    ClosingSteps();
    return;
  }
  bool write_case = (events & EPOLLOUT) != 0;
  if (events & EPOLLIN) {
    if (!connection_) {
      LOG(WARNING) << "Saw spurious epoll events " << events;
      write_case = false;
    } else {
      EpollInHandler();
      // EpollInHandler may have dropped the connection; its EPOLLOUT must not then be taken for
      // the end of a connect.
      write_case = write_case && connection_;
    }
  }
  if (write_case) {
    if (connection_) {
      if (connection_->write_state()->writing_) {
        ConnectedEpollOutHandler();
        MaybeSendRequests();
      } else {
        LOG(WARNING) << "Saw spurious epoll events " << events;
      }
    } else {
      CHECK_GE(unconnected_sock_, 0);
      // A zero-timeout poll confirms that the socket is writable now; on a stale event SO_ERROR
      // would read 0 and a connect still in progress would pass for established.
      pollfd p{unconnected_sock_, POLLOUT, 0};
      if (poll(&p, 1, 0) == 1) {
        UnconnectedEpollOutHandler();
      } else {
        LOG(WARNING) << "Saw spurious EPOLLOUT on " << unconnected_sock_;
      }
    }
  }
  ClosingSteps();
}

void SunRpcClient::EpollInHandler() {
  std::vector<ZeroCopyBuffer::Ptr> records = connection_->read_state()->HandleEpollIn();
  if (connection_->terminate_reason() != TerminateReason::kLive) {
    TerminateConnection(connection_->terminate_reason());
    return;
  }
  for (const auto& record : records) {
    HandleResponse(record);
    // A bad reply drops the connection inside HandleResponse; the remaining records came from it
    // and are left, as their calls have been failed or queued for resending.
    if (!connection_) return;
  }
}

void SunRpcClient::ConnectedEpollOutHandler() {
  connection_->write_state()->HandleEpollOut();
  if (connection_->terminate_reason() != TerminateReason::kLive) {
    TerminateConnection(connection_->terminate_reason());
  }
}

// Ends the connection or the connect attempt and decides the fate of each queued call. With A sent
// and resendable, B sent but not resendable and C unsent, B fails with kConnectionError while A
// and C stay, and next_to_send_ moves back to A so both go out on the next connection. When
// reconnecting is ruled out, A and C fail as well.
void SunRpcClient::TerminateConnection(TerminateReason::Type reason) {
  LOG(INFO) << "Terminated connection to " << ServerText() << " reason=" << TerminateReason::ToString(reason);
  std::shared_ptr<const TcpConnectionHandle> handle;
  if (!connection_) {
    if (unconnected_sock_ >= 0) {
      ed_->UnregisterDescriptor(unconnected_sock_);
      CloseSocketOrDie(unconnected_sock_);
      unconnected_sock_ = -1;
    }
  } else {
    ed_->UnregisterDescriptor(connection_->fd());
    handle = connection_->connection_handle();
    connection_->set_terminate_reason(reason);
    connection_.reset();
  }
  // Zero marks that nothing is registered; otherwise the next socket could seem to be registered
  // already and get no events.
  registered_epoll_events_ = 0;
  if (params_.terminate_cb) {
    if (params_.run_terminate_cb_inline) {
      params_.terminate_cb(reason, handle);
    } else {
      // The callback is copied into the closure, so it can run after the client is gone. handle is
      // null when no connection had been established.
      ed_->Add([cb = params_.terminate_cb, reason, handle] { cb(reason, handle); });
    }
  }
  last_terminate_reason_ = reason;
  std::vector<std::function<void()>> completions;
  {
    thread::ScopedSpinLocker locker(&lock_);
    completions.reserve(sunrpc_state_list_.size());
    for (auto it = sunrpc_state_list_.begin(); it != next_to_send_;) {
      // Step past the node first, because MarkSunRpcCompleted erases it from the list.
      StatePtr state = *it++;
      state->response_awaited = false;
      // No done_cb means that a deadline has already reported this call; only its queue entry was
      // left, waiting for the late reply.
      if (!state->done_cb) {
        completions.push_back(MarkSunRpcCompleted(state, SunRpc::kTimeout));
      } else if (!state->sunrpc->request()->allow_resend) {
        completions.push_back(MarkSunRpcCompleted(state, SunRpc::kConnectionError));
      }
    }
    // Refused and timed-out connects are final unless retry_on_connect_failure is set; a shutdown
    // or the loss of a socket passed in is final in any case.
    const bool give_up = !can_reconnect_ || reason == TerminateReason::kShuttingDown ||
                         (!params_.retry_on_connect_failure &&
                          (reason == TerminateReason::kConnectionRefused ||
                           reason == TerminateReason::kConnectionTimeout));
    if (give_up) {
      while (!sunrpc_state_list_.empty()) {
        StatePtr state = sunrpc_state_list_.front();
        state->response_awaited = false;
        completions.push_back(MarkSunRpcCompleted(state, SunRpc::kConnectionError));
      }
    }
    next_to_send_ = sunrpc_state_list_.begin();
    alarm_needs_update_ = true;
  }
  // Handled outside lock_: a completion may hold the last reference to a state, and letting that
  // go ends in XidRemove, which takes lock_.
  for (auto& completion : completions) {
    if (completion) completion();
  }
}

// --- Alarms ----------------------------------------------------------------

void SunRpcClient::MaybeChangeAlarm() {
  int64_t alarm_usecs = 0;
  int64_t earliest_deadline = 0;
  bool queue_empty;
  {
    thread::ScopedSpinLocker locker(&lock_);
    if (!alarm_needs_update_) return;
    alarm_needs_update_ = false;
    if (alarm_id_ >= 0) {
      ed_->Cancel(alarm_id_);
      alarm_id_ = -1;
    }
    if (idle_timeout_secs_ > 0 && connection_ && sunrpc_state_list_.empty()) {
      CHECK_GT(idle_begin_usecs_, 0);
      alarm_usecs = idle_begin_usecs_ + static_cast<int64_t>(idle_timeout_secs_) * 1000000;
    }
    if (!deadline_set_.empty()) {
      earliest_deadline = (*deadline_set_.begin())->deadline_usecs;
      alarm_usecs = alarm_usecs > 0 ? std::min(alarm_usecs, earliest_deadline) : earliest_deadline;
    }
    queue_empty = sunrpc_state_list_.empty();
  }
  const int64_t now = MonotonicTime::NowUsecs();
  // No socket and calls waiting: a connect attempt must be scheduled. After a close by the peer or
  // an idle close it is due at once; after a failure it waits.
  if (!connection_ && unconnected_sock_ < 0 && !queue_empty) {
    CHECK(can_reconnect_);
    if (last_terminate_reason_ == TerminateReason::kTerminatedByPeer ||
        last_terminate_reason_ == TerminateReason::kIdleTooLong) {
      alarm_usecs = now;
    } else {
      int64_t retry = now + static_cast<int64_t>(FLAGS_sunrpc_client_min_retry_connect_msecs) * 1000;
      if (FLAGS_sunrpc_client_enable_adaptive_connection_retry_duration && earliest_deadline > 0) {
        // Half of the time left, but no less than the minimum wait. With the default 250 ms, a
        // deadline 10 s away gives a retry after 5 s, and one 300 ms away gives 250 ms rather than
        // 150 ms.
        retry = std::max(retry, now + (earliest_deadline - now) / 2);
      }
      alarm_usecs = alarm_usecs > 0 ? std::min(retry, alarm_usecs) : retry;
    }
  }
  if (alarm_usecs <= 0) return;
  CHECK_GT(now, 0);
  // Adding 1 makes up for the division rounding down, so the alarm is not set before its time:
  // 1500 us gives 2 ms. A time already past gives 0.
  const int delay_msecs = alarm_usecs <= now ? 0 : static_cast<int>((alarm_usecs - now) / 1000 + 1);
  std::function<void()> alarm = [this] { AlarmHandler(); };
  muter_.Wrap(&alarm);
  alarm_id_ = component_->Add(std::move(alarm), delay_msecs);
  if (AlarmObserver()) AlarmObserver()(delay_msecs);
}

void SunRpcClient::AlarmHandler() {
  const int64_t now = MonotonicTime::NowUsecs();
  bool idle = false;
  {
    thread::ScopedSpinLocker locker(&lock_);
    idle = idle_timeout_secs_ > 0 && sunrpc_state_list_.empty() && connection_ &&
           idle_begin_usecs_ + static_cast<int64_t>(idle_timeout_secs_) * 1000000 < now;
  }
  if (idle) {
    connection_->set_terminate_reason(TerminateReason::kIdleTooLong);
    TerminateConnection(TerminateReason::kIdleTooLong);
  }
  std::vector<std::function<void()>> completions;
  bool queue_empty;
  {
    thread::ScopedSpinLocker locker(&lock_);
    // This alarm has fired, so its id must not be cancelled later; the flag makes MaybeChangeAlarm
    // below set a new one.
    alarm_id_ = -1;
    alarm_needs_update_ = true;
    ExpireDeadlines(now, &completions);
    queue_empty = sunrpc_state_list_.empty();
  }
  for (auto& completion : completions) {
    if (completion) completion();
  }
  // With enqueue_request_in_caller_ed_, a call may have been queued by another thread after the
  // idle test above; it survives the idle close and is served by connecting here.
  if (!connection_ && unconnected_sock_ < 0 && !queue_empty) {
    CHECK(can_reconnect_);
    CreateConnection();
  }
  MaybeRegisterEpollEvents();
  MaybeChangeAlarm();
}

// Arms at most one health check at a time, and only while a connection has calls with deadlines.
// The handler arms the next one itself as long as that holds.
void SunRpcClient::MaybeChangeHealthCheckAlarm() {
  if (health_check_alarm_id_ >= 0 || !connection_ ||
      FLAGS_sunrpc_connection_health_check_interval_msecs <= 0) {
    return;
  }
  {
    thread::ScopedSpinLocker locker(&lock_);
    if (deadline_set_.empty()) return;
  }
  std::function<void()> alarm = [this] { ConnHealthCheckAlarmHandler(); };
  muter_.Wrap(&alarm);
  health_check_alarm_id_ = component_->Add(std::move(alarm), FLAGS_sunrpc_connection_health_check_interval_msecs);
}

// Ends the connection when the health check returns 1 and, if calls with deadlines still wait,
// connects again at once rather than through the retry alarm.
void SunRpcClient::ConnHealthCheckAlarmHandler() {
  auto have_deadlines = [this] {
    thread::ScopedSpinLocker locker(&lock_);
    return !deadline_set_.empty();
  };
  if (connection_ && have_deadlines() && connection_->health_state()->Check() == 1) {
    LOG(INFO) << "Connection terminated to " << ServerText() << " proactively due protocol error. ";
    connection_->set_terminate_reason(TerminateReason::kProtocolError);
    TerminateConnection(TerminateReason::kProtocolError);
  }
  if (!connection_ && unconnected_sock_ < 0 && have_deadlines()) {
    CHECK(can_reconnect_);
    CreateConnection();
  }
  health_check_alarm_id_ = -1;
  MaybeRegisterEpollEvents();
  MaybeChangeHealthCheckAlarm();
}

// --- Calls -----------------------------------------------------------------

SunRpc::Ptr SunRpcClient::CreateSunRpc(u_long program, u_long version, u_long procedure, const void* args,
                                       xdrproc_t xdr_args, void* result, xdrproc_t xdr_result,
                                       const AUTH* auth, bool allow_resend,
                                       std::function<void(const char*)> trace) {
  if (!auth) auth = auth_unix_;
  int64_t id;
  uint32_t xid;
  for (;;) {
    id = next_sunrpc_id_.fetch_add(1);
    // The xid is the low 32 bits of the id, so ids 5 and 4294967301 share xid 5. If the older call
    // still holds it, emplace fails and the next id is tried.
    xid = static_cast<uint32_t>(id);
    thread::ScopedSpinLocker locker(&lock_);
    if (xid_2_sunrpc_id_map_.emplace(xid, id).second) break;
  }
  SunRpc::Ptr call = SunRpc::CreatePtr(false, id);
  // Frees the xid when the last holder of the destructor action goes. Wrapped in muter_, so a call
  // that outlives the client does not reach into it.
  std::function<void()> release = [this, xid] { XidRemove(xid); };
  muter_.Wrap(&release);
  call->SetDestructorAction(std::move(release));
  std::function<void(const SunRpc::Ptr&, std::function<void()>)> send =
      [this](const SunRpc::Ptr& c, std::function<void()> done) { SendClosure(c, std::move(done)); };
  muter_.Wrap(&send);
  if (!enqueue_request_in_caller_ed_) {
    component_->Wrap(&send, /*execute_or_add=*/true, /*single_invocation=*/true,
                     /*mute_on_destruction=*/false);
  }
  call->request()->set_send_func(std::move(send));

  // Plain free, not CallMsgDestroyer: cb_cred and cb_verf are shallow copies whose bytes belong to
  // auth, and must not be freed with the header.
  std::shared_ptr<rpc_msg> header(static_cast<rpc_msg*>(calloc(1, sizeof(rpc_msg))), free);
  header->rm_xid = xid;
  header->rm_direction = CALL;
  header->rm_call.cb_rpcvers = RPC_MSG_VERSION;
  header->rm_call.cb_prog = program;
  header->rm_call.cb_vers = version;
  header->rm_call.cb_proc = procedure;
  header->rm_call.cb_cred = auth->ah_cred;
  header->rm_call.cb_verf = auth->ah_verf;
  auto buf = std::make_shared<ZeroCopyBuffer>();
  {
    std::shared_ptr<XDR> xdr = buf->MakeSerializerXDR();
    CHECK(xdr_callmsg(xdr.get(), header.get()));
    const uint32_t header_size = static_cast<uint32_t>(buf->size());
    if (xdr_args) xdr_args(xdr.get(), const_cast<void*>(args));
    xdr.reset();
    call->request()->set_header_body_zcbuf(buf, header_size);
  }
  call->request()->set_call_header(std::move(header));
  call->request()->allow_resend = allow_resend;
  if (auth->ah_cred.oa_flavor == AUTH_UNIX) {
    call->request()->set_auth_unix_parms(auth == auth_unix_ ? cached_deserialized_auth_ : DecodeAuthUnix(auth));
  }
  std::shared_ptr<rpc_msg> reply(static_cast<rpc_msg*>(calloc(1, sizeof(rpc_msg))), ReplyMsgDestroyer());
  reply->rm_reply.rp_acpt.ar_results.where = static_cast<caddr_t>(result);
  reply->rm_reply.rp_acpt.ar_results.proc = xdr_result ? xdr_result : reinterpret_cast<xdrproc_t>(xdr_void);
  call->response()->set_header_body(std::move(reply));
  call->trace_func = std::move(trace);
  return call;
}

// Optionally holds the call back for fault injection. The deadline was fixed in Request::Send, so
// the injected delay uses up part of the call's own timeout.
void SunRpcClient::SendClosure(const SunRpc::Ptr& call, std::function<void()> done) {
  if (SiteFires("request_delay") && FLAGS_sunrpc_client_max_request_delay_injection_msecs >= 1) {
    const int d = FaultSiteRegistry::UniformRandom(1, FLAGS_sunrpc_client_max_request_delay_injection_msecs);
    LOG(INFO) << "Injecting a delay of " << d << " milliseconds to RPC request to " << ServerText()
              << " rpc_id=" << call->sunrpc_id;
    call->MaybePrintTrace("SunRpc: Injecting request delay");
    std::function<void()> later = [this, call, done = std::move(done)]() mutable {
      QueueSunRpc(call, std::move(done));
    };
    muter_.Wrap(&later);
    component_->Add(std::move(later), d);
    return;
  }
  QueueSunRpc(call, std::move(done));
}

void SunRpcClient::QueueSunRpc(const SunRpc::Ptr& call, std::function<void()> done) {
  call->MaybePrintTrace("QueueSunRpc");
  auto state = std::make_shared<SunRpcState>();
  state->sunrpc_id = call->sunrpc_id;
  state->sunrpc = call;
  state->done_cb = std::move(done);
  state->deadline_usecs = call->request()->deadline_usecs;
  // Keeps the xid reserved as long as this state exists, even if the caller drops the call. It
  // also keeps XidRemove from running under lock_ when sunrpc is reset there.
  state->destructor_action_holder = call->destructor_action();
  if (SiteFires("rpc_error")) {
    const int d = FaultSiteRegistry::UniformRandom(0, std::max(0, FLAGS_sunrpc_client_error_injection_max_delay_msecs));
    const int64_t start = MonotonicTime::NowUsecs();
    const int64_t deadline = start + static_cast<int64_t>(d) * 1000;
    // Injected errors ride on the deadline: with 80 ms drawn, a call due in 200 ms now ends at 80
    // ms, while one due in 50 ms keeps its own time.
    if (!(state->deadline_usecs > 0 && state->deadline_usecs < deadline)) state->deadline_usecs = deadline;
    std::weak_ptr<SunRpc> weak_call = call;
    // Wraps done so that the status reads kConnectionError however the call ended. The weak
    // pointer keeps the closure from extending the call's life.
    state->done_cb = [inner = std::move(state->done_cb), weak_call, start, text = ServerText(),
                      id = call->sunrpc_id]() mutable {
      LOG(INFO) << "Injecting error after " << (MonotonicTime::NowUsecs() - start) / 1000.0
                << " msecs to RPC response from " << text << " rpc_id=" << id;
      if (auto c = weak_call.lock()) {
        c->MaybePrintTrace("SunRpc: Injecting RPC error");
        c->status = SunRpc::kConnectionError;
      }
      if (inner) inner();
    };
  }
  bool kick;
  {
    thread::ScopedSpinLocker locker(&lock_);
    sunrpc_id_2_state_map_[state->sunrpc_id] = state;
    const bool at_end = next_to_send_ == sunrpc_state_list_.end();
    state->queue_position = sunrpc_state_list_.insert(sunrpc_state_list_.end(), state);
    // at_end means nothing was waiting to be sent, so this call needs to start a dispatch;
    // otherwise the earlier unsent ones have already asked for one. end() stays end() after the
    // insert, so next_to_send_ is moved to the new node.
    kick = at_end;
    if (at_end) next_to_send_ = state->queue_position;
    if (state->deadline_usecs > 0) {
      auto it = deadline_set_.insert(state).first;
      if (it == deadline_set_.begin()) alarm_needs_update_ = true;
    }
  }
  if (enqueue_request_in_caller_ed_) {
    if (kick) {
      std::function<void()> dispatch = dispatch_cb_;
      component_->ExecuteOrAdd(std::move(dispatch));
    }
    return;
  }
  DispatchRequest(kick, params_.defer_sends);
}

// With no connection it starts a connect unless one is under way; ConnectionEstablished sends the
// queue later. With defer, only the call that found nothing waiting posts a send, and that send
// takes along whatever else has been queued by then, so several small calls can share a write.
void SunRpcClient::DispatchRequest(bool kick, bool defer) {
  if (!connection_) {
    if (unconnected_sock_ < 0) CreateConnection();
  } else if (!defer) {
    MaybeSendRequests();
  } else if (kick) {
    std::function<void()> send = [this] { MaybeSendRequests(); };
    muter_.Wrap(&send);
    component_->Add(std::move(send));
  }
  ClosingSteps();
}

// Writes out the queue from next_to_send_ on. While an earlier batch is still being written it
// returns at once; EpollEventsHandler calls it again after more has been written.
void SunRpcClient::MaybeSendRequests() {
  if (!connection_ || connection_->write_state()->writing_) return;
  const int64_t now = MonotonicTime::NowUsecs();
  std::vector<std::function<void()>> completions;
  bool wrote = false;
  {
    thread::ScopedSpinLocker locker(&lock_);
    completions.reserve(sunrpc_state_list_.size());
    while (next_to_send_ != sunrpc_state_list_.end()) {
      StatePtr state = *next_to_send_;
      SunRpc* call = state->sunrpc.get();
      if (state->deadline_usecs > 0 && state->deadline_usecs < now) {
        call->MaybePrintTrace("SunRpc: Timed out");
        LOG(INFO) << "Timing out rpc to " << ServerText() << " before it can be sent.";
        completions.push_back(MarkSunRpcCompleted(state, SunRpc::kTimeout));
        // MarkSunRpcCompleted has already moved next_to_send_ past the erased node, so it is not
        // advanced here.
        continue;
      }
      const int64_t size = call->request()->header_body_zcbuf()->size();
      if (size > FLAGS_sunrpc_max_message_size) {
        CHECK(FLAGS_sunrpc_client_graceful_drop_large_requests)
            << "sunrpc_state->sunrpc->request()->header_body_zcbuf()->size() <= FLAGS_sunrpc_max_message_size";
        call->MaybePrintTrace("SunRpc: request too large");
        LOG(ERROR) << "Failing rpc to " << ServerText() << " with kTimeout due to large payload size: " << size
                   << " > " << FLAGS_sunrpc_max_message_size;
        completions.push_back(MarkSunRpcCompleted(state, SunRpc::kTimeout));
        continue;
      }
      call->MaybePrintTrace("SunRpc: queuing to write state");
      connection_->write_state()->Queue(call->request()->header_body_zcbuf(), nullptr, call->trace_func);
      state->response_awaited = true;
      wrote = true;
      ++next_to_send_;
    }
  }
  for (auto& completion : completions) {
    if (completion) completion();
  }
  if (wrote) {
    // Try to write now instead of waiting for EPOLLOUT. What does not fit is left to ClosingSteps,
    // which asks for EPOLLOUT while writing_ stays set.
    connection_->write_state()->writing_ = true;
    ConnectedEpollOutHandler();
  }
}

void SunRpcClient::ProtocolError() {
  connection_->set_terminate_reason(TerminateReason::kProtocolError);
  TerminateConnection(TerminateReason::kProtocolError);
}

// Matches a reply to its call in three steps, xid to id, id to state, state awaiting a reply, and
// ends the connection if one of them fails. A reply to a call that has timed out passes these
// tests but is not decoded, since the caller has been told and may have released its result
// memory.
void SunRpcClient::HandleResponse(const ZeroCopyBuffer::Ptr& record) {
  if (record->size() < 4) {
    LOG(ERROR) << "Incorrect response size " << record->size();
    ProtocolError();
    return;
  }
  std::shared_ptr<XDR> xdr = record->MakeParserXDR();
  u_long xid_long = 0;
  CHECK(xdr_u_long(xdr.get(), &xid_long));
  // xdr_replymsg reads the xid itself, so go back to the start.
  xdr_setpos(xdr.get(), 0);
  const uint32_t xid = static_cast<uint32_t>(xid_long);
  thread::ScopedSpinLocker locker(&lock_);
  auto xit = xid_2_sunrpc_id_map_.find(xid);
  if (xit == xid_2_sunrpc_id_map_.end()) {
    locker.Unlock();
    LOG(ERROR) << "Unexpected xid " << xid << " seen in response";
    ProtocolError();
    return;
  }
  const int64_t id = xit->second;
  auto sit = sunrpc_id_2_state_map_.find(id);
  if (sit == sunrpc_id_2_state_map_.end()) {
    locker.Unlock();
    LOG(ERROR) << "Unexpected sunrpc id " << id;
    ProtocolError();
    return;
  }
  StatePtr state = sit->second;
  if (!state->response_awaited) {
    locker.Unlock();
    LOG(ERROR) << "Received response for unset request with sunrpc id " << id;
    ProtocolError();
    return;
  }
  SunRpc::Status status = SunRpc::kResponseParsed;
  if (state->done_cb) {
    SunRpc* call = state->sunrpc.get();
    call->response()->set_reply_zcbuf(record);
    call->connection_handle = connection_->connection_handle();
    CHECK(call->response()->header_body()) << "sunrpc_state->sunrpc->response()->header_body() ";
    status = xdr_replymsg(xdr.get(), call->response()->header_body()) ? SunRpc::kResponseParsed
                                                                      : SunRpc::kResponseParseError;
  }
  state->response_awaited = false;
  std::function<void()> completion = MarkSunRpcCompleted(state, status);
  locker.Unlock();
  xdr.reset();
  if (completion) completion();
}

// Takes a call out of the list, the state map and the deadline set, and returns the rest of the
// work for the caller to do after releasing lock_. lock_ must be held and the call must not be
// awaiting a reply. Its list node is erased here, so callers must not keep an iterator to it.
std::function<void()> SunRpcClient::MarkSunRpcCompleted(const StatePtr& state, SunRpc::Status status) {
  CHECK(!state->response_awaited);
  std::function<void()> result;
  if (!state->done_cb) {
    state->sunrpc.reset();
    // Let the state (and with it the xid) go only after the lock is released.
    result = [state] {};
  } else {
    SunRpc* call = state->sunrpc.get();
    call->MaybePrintTrace("SunRpc: Completed");
    int d = 0;
    if (SiteFires("response_delay") && FLAGS_sunrpc_client_max_response_delay_injection_msecs >= 1) {
      d = FaultSiteRegistry::UniformRandom(1, FLAGS_sunrpc_client_max_response_delay_injection_msecs);
      LOG(INFO) << "Injecting a delay of " << d << " milliseconds to RPC response from " << ServerText()
                << " rpc_id=" << call->sunrpc_id << ". Waiting for response = " << (state->response_awaited ? 1 : 0);
      call->MaybePrintTrace("SunRpc: Injecting response delay");
    }
    call->status = status;
    state->sunrpc.reset();
    // done is added to the driver and not called inline, so user code does not run inside the
    // client's handlers. Holding ed_ and not this lets it run after the client is gone.
    result = [state, done = std::move(state->done_cb), d, ed = ed_]() mutable {
      ed->Add(std::move(done), d);
    };
    state->done_cb = nullptr;
  }
  if (state->deadline_usecs > 0) {
    // Erase before zeroing: the set is ordered by deadline_usecs, and changing the key first would
    // break the lookup.
    auto it = deadline_set_.find(state);
    if (it == deadline_set_.begin()) alarm_needs_update_ = true;
    if (it != deadline_set_.end()) deadline_set_.erase(it);
    state->deadline_usecs = 0;
  }
  // An unsent call may be the one next_to_send_ points at; step off it before the node is erased.
  if (next_to_send_ == state->queue_position) ++next_to_send_;
  sunrpc_state_list_.erase(state->queue_position);
  state->queue_position = sunrpc_state_list_.end();
  sunrpc_id_2_state_map_.erase(state->sunrpc_id);
  if (idle_timeout_secs_ > 0 && sunrpc_state_list_.empty() && connection_) {
    idle_begin_usecs_ = MonotonicTime::NowUsecs();
    alarm_needs_update_ = true;
  }
  return result;
}

// Reports calls whose deadline has passed, earliest first, stopping at the first one still in
// time. An unsent call is removed whole. A sent one is reported with kTimeout but keeps its place
// in the list and the maps, because its reply may still arrive and an unknown xid would end the
// connection for the other calls too.
void SunRpcClient::ExpireDeadlines(int64_t now, std::vector<std::function<void()>>* completions) {
  while (!deadline_set_.empty()) {
    StatePtr state = *deadline_set_.begin();
    CHECK(state->deadline_usecs);
    if (now < state->deadline_usecs) return;
    LOG(INFO) << "Timing out rpc to " << ServerText() << " since the deadline has elapsed. "
              << "Waiting for response = " << (state->response_awaited ? 1 : 0);
    CHECK(state->done_cb);
    CHECK(state->sunrpc);
    state->sunrpc->MaybePrintTrace("SunRpc: Timed out");
    if (!state->response_awaited) {
      completions->push_back(MarkSunRpcCompleted(state, SunRpc::kTimeout));
      continue;
    }
    state->sunrpc->status = SunRpc::kTimeout;
    state->sunrpc.reset();
    completions->push_back([done = std::move(state->done_cb), ed = ed_]() mutable { ed->Add(std::move(done)); });
    // An empty done_cb is the mark by which HandleResponse and TerminateConnection recognize a
    // call already reported.
    state->done_cb = nullptr;
    deadline_set_.erase(deadline_set_.begin());
    state->deadline_usecs = 0;
    alarm_needs_update_ = true;
  }
}

void SunRpcClient::XidRemove(uint32_t xid) {
  thread::ScopedSpinLocker locker(&lock_);
  // Each reserved xid is released once, so a miss means the bookkeeping is broken.
  CHECK_NE(xid_2_sunrpc_id_map_.erase(xid), 0U);
}

}  // namespace velantra::net
