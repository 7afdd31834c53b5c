/*
 * Serves SunRPC calls over TCP, spreading sockets at random over shards and passing parsed calls
 * to handlers registered by program and version. A socket goes from AcceptConnection or
 * AddConnection through AddConnectionHelper to a shard's AddSocket, which puts it in the shard's
 * map. MaybeRunEventLoop then lets one thread at a time read requests, write responses and renew
 * the epoll interest, while other threads leave event bits for it. Server-wide counts of requests
 * and bytes decide whether reading goes on, and RemoveConnectionState gives back a connection's
 * share. To end a connection, set its terminate reason first, then run its loop.
 */
#include "open_util/net/sunrpc_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/monotonic_time.h"
#include "open_util/net/net_utils.h"
#include "open_util/thread/fault_site_registry.h"

// EpollOutHandler reads this: true hands the whole response queue to the write state before one
// Write; false queues and writes one response at a time and stops at the first that does not go
// out completely.
DEFINE_bool(sunrpc_server_batch_responses, false,
            "If true, server will pass all queued responses to the connection instead of one at at time.");
// Takes effect in Terminate, which then marks the connection handle as not live. Closings by an
// alarm or by the incomplete-message limit set their reason directly and do not pass through
// Terminate.
DEFINE_bool(sunrpc_server_drop_disconneced_requests, false,
            "If true, server will drop the requests disconnected by the client.");
DEFINE_bool(sunrpc_server_use_epollrdhup, false,
            "If set, we will use EPOLLRDHUP for sunrpc sockets. EPOLLRDHUP will help with early "
            "detection of closed connections without having to drain the socket.");
DEFINE_int64(sunrpc_server_periodic_epoll_checker_eng_253254_alarm_msecs, 0,
             "If positive and the all-connections bound is set, every shard wakes its connections "
             "this often.");
// Compared with >= before the new connection is counted: at 10000, a socket that arrives while
// 10000 are counted is closed.
DEFINE_int32(sunrpc_server_max_connections, 10000,
             "Most connections one SunRPC server keeps at once; further ones are closed. 0 or less: "
             "no limit.");
// The default is 1,073,741,824 bytes. The bound is tested before a read, so the requests completed
// by that read can carry the total past it.
DEFINE_int64(sunrpc_server_max_unresponded_bytes, 1LL << 30,
             "Most request bytes one SunRPC server holds unanswered over all its connections before "
             "it stops reading. 0 or less: no limit.");
// Checked by an alarm that runs at a quarter of this limit, so with 30 seconds a stalled message
// is closed between about 30 and 37.5 seconds after it began.
DEFINE_int32(sunrpc_server_request_read_timeout_secs, 30,
             "Most seconds a SunRPC server waits for the rest of a message it has begun to read "
             "before it closes the connection. 0 or less: no limit.");
// The default is 536,870,912 bytes. MaybeDropLargestIncomplete enforces it after a read, so the
// total can pass it briefly.
DEFINE_int64(sunrpc_server_max_incomplete_message_bytes, 512LL << 20,
             "Most bytes one SunRPC server holds for messages not yet complete, over all its "
             "connections; past it the connection holding the most is closed. 0 or less: no "
             "limit.");

namespace velantra::net {

namespace {

using TerminateReason = SunRpcConnection::TerminateReason;

void CloseListenSocket(int fd) {
  int rc;
  do {
    rc = close(fd);
  } while (rc != 0 && errno == EINTR);
  PCHECK(rc == 0) << "Closing listen sock failed";
}

// sin6_port is in network byte order and is converted here: the bytes 0x08 0x01 become port 2049.
std::shared_ptr<const TcpEndpoint> PeerEndpoint(const sockaddr_in6& addr) {
  return std::make_shared<TcpEndpoint>(Ip6Address(addr.sin6_addr), ntohs(addr.sin6_port));
}

// Asks the fault registry whether requests on this connection's local port are to be dropped. The
// site name carries the port, so a fault can be aimed at one server in a process that runs
// several. Without the crash injector flag, or without a local endpoint, the answer is false.
bool DropsRequests(const TcpConnectionHandle& handle) {
  if (!FLAGS_crash_injector_enabled) return false;
  const auto& local = handle.local_endpoint();
  if (!local) return false;
  return thread::FaultSiteRegistry::ShouldInjectFault(
      thread::FaultSiteType::kErrorSite, "sunrpc_server",
      SunRpcServer::DropRequestsSiteName(local->port()));
}

// The handle must have a remote endpoint; it is dereferenced without a test.
std::string PeerText(const TcpConnectionHandle& handle) {
  const auto& remote = handle.remote_endpoint();
  return "peer IP=" + remote->ip().IpAddrStr() + " port=" + std::to_string(remote->port());
}

// The function object is allocated on first use and not freed, so the reference stays valid during
// static destruction too. No lock guards it.
std::function<void(int)>& IdleAlarmObserver() {
  static auto* observer = new std::function<void(int)>();
  return *observer;
}

// Serializes the bare reply message; record marking is added later, when the write state queues
// it. A reply that cannot be encoded aborts the process, so callers must fill in the union members
// that match the status they set.
ZeroCopyBuffer::Ptr EncodeReply(rpc_msg* reply) {
  auto buf = std::make_shared<ZeroCopyBuffer>();
  std::shared_ptr<XDR> xdr = buf->MakeSerializerXDR();
  CHECK(xdr_replymsg(xdr.get(), reply));
  return buf;
}

}  // namespace

// Refuses a call whose RPC protocol version is not supported. Low and high are equal because one
// version, RPC_MSG_VERSION, is accepted. The xid must be the caller's, since the client matches
// replies to calls by it.
ZeroCopyBuffer::Ptr SunRpcServer::EncodeDeniedRpcMismatch(uint32_t xid) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_DENIED;
  reply.rm_reply.rp_rjct.rj_stat = RPC_MISMATCH;
  reply.rm_reply.rp_rjct.rj_vers.low = RPC_MSG_VERSION;
  reply.rm_reply.rp_rjct.rj_vers.high = RPC_MSG_VERSION;
  return EncodeReply(&reply);
}

// Refuses a call because of its credentials; why tells the client the cause, for example
// AUTH_BADCRED for a flavor that CheckRequestAuthFlavor rejects.
ZeroCopyBuffer::Ptr SunRpcServer::EncodeDeniedAuthError(uint32_t xid, auth_stat why) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_DENIED;
  reply.rm_reply.rp_rjct.rj_stat = AUTH_ERROR;
  reply.rm_reply.rp_rjct.rj_why = why;
  return EncodeReply(&reply);
}

// Builds a reply for a call that passed the version and credential checks. low and high are used
// for PROG_MISMATCH and ignored for other statuses.
ZeroCopyBuffer::Ptr SunRpcServer::EncodeAccepted(uint32_t xid, accept_stat stat, uint32_t low,
                                                 uint32_t high) {
  rpc_msg reply{};
  reply.rm_xid = xid;
  reply.rm_direction = REPLY;
  reply.rm_reply.rp_stat = MSG_ACCEPTED;
  reply.rm_reply.rp_acpt.ar_verf = _null_auth;
  reply.rm_reply.rp_acpt.ar_stat = stat;
  if (stat == SUCCESS) {
    // A success built here has an empty result body: xdr_void encodes nothing, so the null result
    // pointer is not followed.
    reply.rm_reply.rp_acpt.ar_results.where = nullptr;
    reply.rm_reply.rp_acpt.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_void);
  } else if (stat == PROG_MISMATCH) {
    reply.rm_reply.rp_acpt.ar_vers.low = low;
    reply.rm_reply.rp_acpt.ar_vers.high = high;
  }
  return EncodeReply(&reply);
}

}  // namespace velantra::net

namespace velantra::net {

// Port 2049 gives "drop_requests_port_2049". DropsRequests looks the site up by this exact text,
// so whoever arms the fault must build the name here too.
std::string SunRpcServer::DropRequestsSiteName(uint16_t local_port) {
  return "drop_requests_port_" + std::to_string(local_port);
}

// Set it before a server is constructed: the constructor already arms the first idle alarm, and
// the observer is read without a lock.
void SunRpcServer::SetIdleAlarmObserverForTesting(std::function<void(int)> observer) {
  IdleAlarmObserver() = std::move(observer);
}

// ---------------------------------------------------------------------------

class SunRpcServer::ShardServer : public std::enable_shared_from_this<ShardServer> {
 public:
  // Declared ahead because the shard's map and several signatures name it before its definition
  // below.
  class ConnectionState;

  // A socket on its way to a shard; closes it if the hand-over never runs.
  struct SocketState {
    // Owned while it is 0 or more. AddSocket sets it to -1 when the connection takes the
    // descriptor over, which turns the destructor into a no-op.
    int fd = -1;
    std::shared_ptr<TcpConnectionHandle> handle;
    // Runs when the last copy of the hand-over task is gone. If the task was muted or found its
    // shard destroyed, the descriptor is still open here and is closed, and the handle is marked
    // as not live.
    ~SocketState() {
      if (fd >= 0) {
        CloseSocketOrDie(fd);
        handle->set_live(false);
      }
    }
  };

  explicit ShardServer(SunRpcServer* server);
  ~ShardServer();

  void ArmAlarms();
  void ReadDeadlineAlarmHandler();
  // The live connection holding the most of an incomplete message, or null.
  std::shared_ptr<ConnectionState> LargestIncomplete();
  void AddSocket(int64_t id, const std::shared_ptr<SocketState>& socket_state);
  void EpollEventsHandler(int64_t id, uint32_t events);
  void ProcessRequest(const SunRpc::Ptr& request);
  bool CheckRequestSunRpcVersion(const SunRpc::Ptr& request) const;
  bool CheckRequestAuthFlavor(const SunRpc::Ptr& request) const;
  void SendResponse(int64_t id, const SunRpc::Ptr& request);
  void RegisterService(uint64_t program, uint64_t version, Handler handler);
  void UnregisterService(uint64_t program, uint64_t version);
  void RemoveConnectionState(int64_t id);
  void MaybeRegisterEpollEvents(ConnectionState* conn_state);
  void WakeConnections();
  void PeriodicEpollCheckerEng253254();
  void AlarmHandler();
  void ConnHealthCheckAlarmHandler();
  void MaybeChangeHealthCheckAlarm();
  void CheckUnrespondedRequests();
  void MonitorUnrespondedRequests();
  // Blocks later callbacks first, then waits for those already running. In the other order a new
  // callback could start after the wait.
  void MuteAndWait() {
    muter_.MuteCallbacks();
    muter_.WaitForCompletion();
  }

  SunRpcServer* server() const { return server_; }
  thread::EventDriver::Component* component() const { return component_; }
  bool monitor_unresponded_requests() const { return monitor_unresponded_requests_.load(); }

 private:
  void ArmIdleAlarm(int delay_msecs);
  void ArmReadDeadlineAlarm();
  void PostReply(const SunRpc::Ptr& request, ZeroCopyBuffer::Ptr reply);
  std::vector<std::shared_ptr<ConnectionState>> Connections();
  std::shared_ptr<ConnectionState> Find(int64_t id);

  // Wraps the shard's alarms and epoll handlers, which capture a raw this, and the send functions
  // given to requests. It must be muted and drained before the shard goes away.
  thread::CallbackMuter muter_;
  SunRpcServer* const server_;
  thread::EventDriver::Component* const component_;
  int64_t alarm_id_ = -1;
  int64_t read_alarm_id_ = -1;
  // Holds -1 when no alarm is armed, -2 while one thread is arming it, and the alarm's id of 0 or
  // more once armed.
  std::atomic<int64_t> health_check_alarm_id_{-1};
  // True from MonitorUnrespondedRequests until this shard has once been seen with no unanswered
  // requests. Clearing it with an exchange makes the shard report once.
  std::atomic<bool> monitor_unresponded_requests_{false};
  // Guards conns_ and services_. It may be held while taking a connection's lock_, as AlarmHandler
  // does through IsIdle, so the opposite order must be avoided. Release it before running an event
  // loop, which may take it exclusively.
  mutable thread::SpinLock lock_;
  std::unordered_map<int64_t, std::shared_ptr<ConnectionState>> conns_;
  // Program to version to handler. A program's inner map is not left empty, so ProcessRequest can
  // read its first and last versions without a test.
  std::unordered_map<uint64_t, std::shared_ptr<std::map<uint64_t, Handler>>> services_;
};

// One client connection and the state machine that serializes work on it. The socket's read and
// write states are used inside the event loop, while responses and alarms arriving on other
// threads go through the lock, the atomics and the event word.
class SunRpcServer::ShardServer::ConnectionState
    : public std::enable_shared_from_this<ConnectionState> {
 public:
  ConnectionState(ShardServer* shard, int64_t id, int fd, std::shared_ptr<TcpConnectionHandle> handle,
                  const SunRpcConnection::Params& params)
      : shard_(shard),
        conn_id_(id),
        sunrpc_conn_(std::make_unique<SunRpcConnection>(fd, std::move(handle), params)),
        last_activity_usecs_(MonotonicTime::NowUsecs()) {}

  ~ConnectionState() {
    muter_.MuteCallbacks();
    muter_.WaitForCompletion();
    if (sunrpc_conn_->terminate_reason() == TerminateReason::kLive) {
      sunrpc_conn_->set_terminate_reason(TerminateReason::kShuttingDown);
    }
  }

  void MaybeRunEventLoop(uint32_t events);
  void SendResponse(const SunRpc::Ptr& request);
  bool IsIdle() const;

  SunRpcConnection& sunrpc_conn() const { return *sunrpc_conn_; }
  int64_t conn_id() const { return conn_id_; }
  // The mask last given to the event driver; 0 before the first registration.
  uint32_t registered_epoll_events_ = 0;
  // Wraps the wake-up tasks posted by WakeConnections, so they can be stopped per connection
  // without muting the whole shard.
  thread::CallbackMuter muter_;
  // Request bytes read and not yet answered (the per-server byte bound).
  std::atomic<int64_t> outstanding_bytes_{0};
  // Bytes held for the message being read, and when its first byte came
  // (steady-clock microseconds; 0 between messages).
  std::atomic<int64_t> incomplete_bytes_{0};
  // Stays put while later pieces of the same message arrive, so a peer that sends a byte now and
  // then cannot push the read deadline back.
  std::atomic<int64_t> message_begin_usecs_{0};
  // Whether EPOLLIN was in the interest last computed. The read deadline is not applied while it
  // is false.
  std::atomic<bool> reading_{false};

 private:
  // Orders waiting responses by the request's number on this connection, so the lowest number
  // present is written first. An answer to a later request can still go out before an earlier one
  // that has no answer yet.
  struct SunRpcComparator {
    bool operator()(const SunRpc::Ptr& a, const SunRpc::Ptr& b) const { return a->sunrpc_id < b->sunrpc_id; }
  };
  // The event word keeps pending epoll bits in its low 32 bits and this flag just above them, so
  // one atomic operation can test both. The thread that sets the flag owns the loop.
  static constexpr uint64_t kInLoop = uint64_t{1} << 32;

  std::vector<SunRpc::Ptr> EpollEventsHandler(uint32_t events);
  std::vector<SunRpc::Ptr> EpollInHandler();
  void EpollOutHandler();
  void Terminate();
  // Used on the paths that remove the connection. Event bits may still be set, which does no harm:
  // a later run finds the terminate reason and goes no further. The check catches a release by a
  // thread that did not hold the loop.
  void ReleaseLoop() {
    const uint64_t old = event_loop_state_.fetch_and(~kInLoop);
    CHECK(old & kInLoop);
  }
  void Write();
  void MaybeRunAllRespondedTest();

  ShardServer* const shard_;
  const int64_t conn_id_;
  std::unique_ptr<SunRpcConnection> sunrpc_conn_;
  mutable thread::SpinLock lock_;
  std::set<SunRpc::Ptr, SunRpcComparator> outgoing_response_q_;
  // One entry per response handed in, kept when detect_blocked_writes is set. Write removes
  // entries from the front by count, so the front tells how long the backlog has lasted.
  std::deque<int64_t> response_queue_times_;  // steady-clock microseconds
  std::atomic<int64_t> last_activity_usecs_;   // steady-clock microseconds
  std::atomic<uint64_t> event_loop_state_{0};
};

// --- ConnectionState -------------------------------------------------------

void SunRpcServer::ShardServer::ConnectionState::MaybeRunEventLoop(uint32_t events) {
  // Storing the bits first is what prevents a lost event: a loop about to finish then fails its
  // compare-exchange and goes round again.
  if (events != 0) event_loop_state_.fetch_or(events);
  uint64_t word = event_loop_state_.load();
  do {
    if (word & kInLoop) return;
  } while (!event_loop_state_.compare_exchange_weak(word, word | kInLoop));
  // RemoveConnectionState drops the map's reference, so this copy keeps the object alive until the
  // loop flag has been released.
  std::shared_ptr<ConnectionState> self = shared_from_this();
  if (sunrpc_conn_->terminate_reason() != TerminateReason::kLive) {
    shard_->RemoveConnectionState(conn_id_);
    ReleaseLoop();
    return;
  }
  for (;;) {
    // Takes the pending bits and leaves the flag. With EPOLLIN (1) and EPOLLOUT (4) waiting, the
    // word 0x100000005 yields 5 and becomes 0x100000000.
    const uint32_t pending = static_cast<uint32_t>(event_loop_state_.fetch_and(~uint64_t{0xffffffff}));
    if (pending == 0) {
      uint64_t expected = kInLoop;
      // Leaves the loop if the word is exactly the flag. If another thread added event bits since
      // the fetch above, the exchange fails and the loop handles them; a plain store of 0 would
      // discard them.
      if (event_loop_state_.compare_exchange_strong(expected, 0)) {
        // Ended by an alarm or another connection while this loop ran.
        if (sunrpc_conn_->terminate_reason() != TerminateReason::kLive) MaybeRunEventLoop(0);
        return;
      }
      continue;
    }
    std::vector<SunRpc::Ptr> requests = EpollEventsHandler(pending);
    if (sunrpc_conn_->terminate_reason() != TerminateReason::kLive) {
      shard_->RemoveConnectionState(conn_id_);
      ReleaseLoop();
      return;
    }
    // Comes after the handlers, so the new interest reflects the current unanswered count and
    // whether output is still pending, and before the requests are dispatched.
    shard_->MaybeRegisterEpollEvents(this);
    if (!requests.empty() && DropsRequests(*sunrpc_conn_->connection_handle())) {
      LOG(WARNING) << "Dropping the requests of the connection from "
                   << PeerText(*sunrpc_conn_->connection_handle()) << " (fault site)";
      Terminate();
      shard_->RemoveConnectionState(conn_id_);
      ReleaseLoop();
      return;
    }
    // Handlers may answer at once on this same thread. Their SendResponse then finds the loop flag
    // set, leaves EPOLLOUT behind and returns, and the next pass writes the answer.
    for (const SunRpc::Ptr& request : requests) {
      // Holding the shard weakly and the connection by id means a request that is answered late,
      // or not at all, keeps neither of them alive.
      std::weak_ptr<ShardServer> weak_shard = shard_->weak_from_this();
      const int64_t id = conn_id_;
      std::function<void(const SunRpc::Ptr&)> send = [weak_shard, id](const SunRpc::Ptr& r) {
        if (auto shard = weak_shard.lock()) shard->SendResponse(id, r);
      };
      // An answer that comes while the server is being destroyed (a handler
      // or a refusal still on its way) is dropped: the shard may outlive the
      // server it points to for as long as the answer runs.
      shard_->muter_.Wrap(&send);
      shard_->component()->Wrap(&send, /*execute_or_add=*/true, /*single_invocation=*/true,
                                /*mute_on_destruction=*/true);
      request->response()->set_send_func(std::move(send));
      shard_->ProcessRequest(request);
    }
  }
}

// Marks the connection as ended but leaves it in the map; the event loop sees the reason and
// removes it. An earlier reason is kept, since set_terminate_reason changes it from kLive alone.
void SunRpcServer::ShardServer::ConnectionState::Terminate() {
  LOG(WARNING) << "Terminating connection from " << PeerText(*sunrpc_conn_->connection_handle());
  sunrpc_conn_->set_terminate_reason(TerminateReason::kSystemCallError);
  if (FLAGS_sunrpc_server_drop_disconneced_requests) sunrpc_conn_->connection_handle()->set_live(false);
}

std::vector<SunRpc::Ptr> SunRpcServer::ShardServer::ConnectionState::EpollEventsHandler(uint32_t events) {
  const TerminateReason::Type reason = sunrpc_conn_->terminate_reason();
  CHECK(reason == TerminateReason::kLive || reason == TerminateReason::kIdleTooLong ||
        reason == TerminateReason::kProtocolError)
      << reason;
  last_activity_usecs_.store(MonotonicTime::NowUsecs());
  SunRpcServer* server = shard_->server();
  // Readable or writable takes precedence over error and hang-up bits arriving with it, so data
  // still in the socket is read first.
  if (events & (EPOLLIN | EPOLLOUT)) {
    if (server->stopped()) {
      LOG(INFO) << "Closing connection because sunrpc server is stopped.";
      Terminate();
      return {};
    }
    // Writing first lowers the unanswered counts, which can let the read below go ahead when a
    // bound had been reached.
    if (events & EPOLLOUT) {
      EpollOutHandler();
      if (sunrpc_conn_->terminate_reason() != TerminateReason::kLive) return {};
    }
    if (events & EPOLLIN) return EpollInHandler();
    return {};
  }
  // Without EPOLLRDHUP in the interest, an event that is neither readable nor writable has to be a
  // hang-up or an error. With it, a half-closed peer also ends up here and is closed.
  if (!FLAGS_sunrpc_server_use_epollrdhup) {
    CHECK(events & (EPOLLHUP | EPOLLERR)) << "epoll_events=" << events;
  }
  if (server->stopped()) LOG(INFO) << "Closing connection because sunrpc server is stopped.";
  Terminate();
  return {};
}

// Reads once from the socket, adjusts the shared counts, and turns complete messages into numbered
// requests. Counts are raised before the terminate and parse checks; if either check ends the
// connection, RemoveConnectionState takes its share off again.
std::vector<SunRpc::Ptr> SunRpcServer::ShardServer::ConnectionState::EpollInHandler() {
  SunRpcServer* server = shard_->server();
  // A bound reached since the read interest was registered (by another
  // connection, or earlier in this loop) holds the bytes in the socket; the
  // registration that follows drops EPOLLIN.
  const int32_t max_unresponded = server->params_.max_unresponded_requests;
  if ((max_unresponded > 0 && sunrpc_conn_->NumUnresponded() >= max_unresponded) ||
      !server->CanRegisterEpollInEvents()) {
    return {};
  }
  SunRpcConnection::ReadState* rs = sunrpc_conn_->read_state();
  const int64_t before = rs->num_messages_read.load();
  std::vector<ZeroCopyBuffer::Ptr> buffers = rs->HandleEpollIn();
  const int64_t got = rs->num_messages_read.load() - before;
  const int64_t held = rs->incomplete_bytes();
  // Moves the server total by the change in this connection's share. If it held 100 bytes and now
  // holds 40, the exchange returns 100 and -60 is added.
  server->incomplete_bytes_.fetch_add(held - incomplete_bytes_.exchange(held));
  // The clock is cleared between messages and restarted when a new one begins. After got > 0 the
  // earlier message is complete, so what remains belongs to a later one and gets its own start
  // time.
  if (!rs->message_begun()) {
    message_begin_usecs_.store(0);
  } else if (got > 0 || message_begin_usecs_.load() == 0) {
    message_begin_usecs_.store(MonotonicTime::NowUsecs());
  }
  // Can pick this very connection, which cannot be removed while its own loop runs. In that case
  // the reason is set and the check further down returns no requests.
  server->MaybeDropLargestIncomplete();
  int64_t bytes = 0;
  for (const auto& buf : buffers) bytes += buf->size();
  outstanding_bytes_.fetch_add(bytes);
  server->IncrementUnrespondedBytes(bytes);
  const int32_t bound = server->params_.max_unresponded_requests_all_connections;
  if (bound > 0) {
    server->IncrementUnrespondedRequestsAllConnections(static_cast<int>(got));
    const int32_t count = server->num_unresponded_requests_all_connections_.load();
    if (!buffers.empty() && count > bound) {
      VLOG(7) << "Global unresponded request count" << count << " exceeded limit " << bound
              << " zcbuf read from this connection is " << bytes;
    }
  }
  if (sunrpc_conn_->terminate_reason() != TerminateReason::kLive) return {};
  std::vector<SunRpc::Ptr> requests;
  requests.reserve(buffers.size());
  for (size_t i = 0; i < buffers.size(); ++i) {
    // Numbers run on over the life of the connection: if 5 messages were read before and 3 arrive
    // now, they become 5, 6 and 7. The outgoing queue sorts by this number.
    const int64_t sunrpc_id = before + static_cast<int64_t>(i);
    CHECK_GE(sunrpc_id, 0);
    SunRpc::Ptr request = SunRpc::CreatePtr(true, sunrpc_id);
    request->connection_handle = sunrpc_conn_->connection_handle();
    // One malformed message ends the connection and also discards the requests parsed before it in
    // this batch, none of which has reached a handler.
    if (!request->request()->Parse(std::move(buffers[i]))) {
      sunrpc_conn_->set_terminate_reason(TerminateReason::kProtocolError);
      return {};
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

// Queues an answer and asks the loop to write it; may be called from a handler's thread. The inner
// scope ends before the loop starts because EpollOutHandler takes the same lock. Giving the same
// request twice while its first answer still waits aborts the process.
void SunRpcServer::ShardServer::ConnectionState::SendResponse(const SunRpc::Ptr& request) {
  {
    thread::ScopedSpinLocker locker(&lock_);
    CHECK(outgoing_response_q_.insert(request).second)
        << "Unable to insert sunprc with id=" << request->sunrpc_id << " into outgoing_response_q_";
    if (shard_->server()->params_.detect_blocked_writes) {
      response_queue_times_.push_back(MonotonicTime::NowUsecs());
    }
  }
  MaybeRunEventLoop(EPOLLOUT);
}

// Lets the write state send what it can and derives the number of finished messages from its
// counter. If the counter goes from 4 to 6, the server-wide request count drops by 2 and two queue
// times are removed.
void SunRpcServer::ShardServer::ConnectionState::Write() {
  SunRpcServer* server = shard_->server();
  SunRpcConnection::WriteState* ws = sunrpc_conn_->write_state();
  const int64_t before = ws->num_messages_written.load();
  ws->HandleEpollOut();
  const int64_t done = ws->num_messages_written.load() - before;
  if (server->params_.max_unresponded_requests_all_connections > 0) {
    server->IncrementUnrespondedRequestsAllConnections(-static_cast<int>(done));
  }
  if (server->params_.detect_blocked_writes && done > 0) {
    thread::ScopedSpinLocker locker(&lock_);
    for (int64_t i = 0; i < done && !response_queue_times_.empty(); ++i) response_queue_times_.pop_front();
  }
}

// Cheap test on this connection before the scan over the whole shard. Must be called without the
// connection's lock held.
void SunRpcServer::ShardServer::ConnectionState::MaybeRunAllRespondedTest() {
  if (shard_->monitor_unresponded_requests() && sunrpc_conn_->NumUnresponded() == 0) {
    shard_->CheckUnrespondedRequests();
  }
}

// Writes queued responses until the queue is empty or one cannot be sent completely. In that case
// writing_ stays set, and MaybeRegisterEpollEvents asks for EPOLLOUT so that a later event carries
// on.
void SunRpcServer::ShardServer::ConnectionState::EpollOutHandler() {
  SunRpcServer* server = shard_->server();
  SunRpcConnection::WriteState* ws = sunrpc_conn_->write_state();
  auto queue = [&](const SunRpc::Ptr& r) {
    ZeroCopyBuffer::PtrConst reply = r->response()->reply_zcbuf();
    // An answer without a body is still queued as an empty message, so it counts as written and
    // the request does not stay unanswered.
    if (!reply) reply = std::make_shared<ZeroCopyBuffer>();
    ws->Queue(reply, r->response()->sent_runner, nullptr);
    const auto& request_buf = r->request()->header_body_zcbuf();
    const int64_t bytes = request_buf ? request_buf->size() : 0;
    // Request bytes are released when the reply is queued, while the request count drops in Write
    // once the reply has been written. The two limits can therefore open at different times.
    outstanding_bytes_.fetch_sub(bytes);
    server->IncrementUnrespondedBytes(-bytes);
  };
  const auto live = [&] { return sunrpc_conn_->terminate_reason() == TerminateReason::kLive; };
  if (FLAGS_sunrpc_server_batch_responses) {
    std::vector<SunRpc::Ptr> batch;
    {
      thread::ScopedSpinLocker locker(&lock_);
      // Copying the queue under the lock and framing it afterwards keeps the lock short, since
      // threads delivering answers need it too.
      batch.assign(outgoing_response_q_.begin(), outgoing_response_q_.end());
      outgoing_response_q_.clear();
    }
    for (const auto& r : batch) queue(r);
    if (!batch.empty()) ws->writing_ = true;
    if (ws->writing_) Write();
    if (!live()) return;
    MaybeRunAllRespondedTest();
    return;
  }
  // Finishes output left from an earlier pass before taking another response, so at most one
  // response at a time sits in the write state in this mode.
  if (ws->writing_) {
    Write();
    if (!live()) return;
    if (ws->writing_) {
      MaybeRunAllRespondedTest();
      return;
    }
  }
  for (;;) {
    SunRpc::Ptr next;
    {
      thread::ScopedSpinLocker locker(&lock_);
      if (outgoing_response_q_.empty()) break;
      next = *outgoing_response_q_.begin();
      outgoing_response_q_.erase(outgoing_response_q_.begin());
    }
    queue(next);
    // Drops the request reference before the socket write, so a request that nothing else holds is
    // freed here.
    next.reset();
    ws->writing_ = true;
    Write();
    if (!live()) return;
    if (ws->writing_) {
      MaybeRunAllRespondedTest();
      return;
    }
  }
  MaybeRunAllRespondedTest();
}

// Decides whether the idle alarm may close the connection. One with unanswered requests is not
// idle however long it has been quiet, unless blocked writes are being detected and the front
// queue time is older than the limit. A 60 second timeout is compared as 60,000,000 microseconds.
bool SunRpcServer::ShardServer::ConnectionState::IsIdle() const {
  const SunRpcServer::Params& params = shard_->server()->params_;
  const int64_t now = MonotonicTime::NowUsecs();
  const int64_t limit_usecs = static_cast<int64_t>(params.idle_timeout_secs) * 1000000;
  if (params.detect_blocked_writes) {
    thread::ScopedSpinLocker locker(&lock_);
    if (!response_queue_times_.empty() && response_queue_times_.front() + limit_usecs < now) {
      VLOG(1) << "Marking connection from " << sunrpc_conn_->connection_handle()->remote_endpoint()->ToString()
              << " as idles as writes are blocked for too long.";
      return true;
    }
  }
  if (sunrpc_conn_->NumUnresponded() != 0) return false;
  return last_activity_usecs_.load() + limit_usecs <= now;
}

// --- ShardServer -----------------------------------------------------------

SunRpcServer::ShardServer::ShardServer(SunRpcServer* server)
    : server_(server), component_(server->component_) {}

// Starts the periodic work. Kept out of the shard's constructor, and called by the server once its
// list of shards is complete.
void SunRpcServer::ShardServer::ArmAlarms() {
  if (server_->params_.idle_timeout_secs > 0) ArmIdleAlarm(server_->params_.idle_timeout_secs * 1000);
  ArmReadDeadlineAlarm();
  if (server_->params_.max_unresponded_requests_all_connections >= 1 &&
      FLAGS_sunrpc_server_periodic_epoll_checker_eng_253254_alarm_msecs >= 1) {
    PeriodicEpollCheckerEng253254();
  }
}

// Arms one run; AlarmHandler arms the next. The wrapped callback uses a raw this, so the muter has
// to be drained before the shard is destroyed.
void SunRpcServer::ShardServer::ArmIdleAlarm(int delay_msecs) {
  std::function<void()> alarm = [this] { AlarmHandler(); };
  muter_.Wrap(&alarm);
  alarm_id_ = component_->Add(std::move(alarm), delay_msecs);
  if (IdleAlarmObserver()) IdleAlarmObserver()(delay_msecs);
}

void SunRpcServer::ShardServer::ArmReadDeadlineAlarm() {
  const int32_t limit_secs = FLAGS_sunrpc_server_request_read_timeout_secs;
  if (limit_secs <= 0) return;
  std::function<void()> alarm = [this] { ReadDeadlineAlarmHandler(); };
  muter_.Wrap(&alarm);
  // A quarter of the limit in milliseconds: 30 seconds gives 7500.
  read_alarm_id_ = component_->Add(std::move(alarm), std::max(100, limit_secs * 250));
}

// Works on a snapshot of the connections, so no shard lock is held when the event loop removes
// one. A message begun at second 100 with a 30 second limit is closed by the first run at or after
// second 130. A connection the server has paused is skipped.
void SunRpcServer::ShardServer::ReadDeadlineAlarmHandler() {
  const int64_t limit_usecs = int64_t{FLAGS_sunrpc_server_request_read_timeout_secs} * 1000000;
  const int64_t now = MonotonicTime::NowUsecs();
  for (const auto& conn_state : Connections()) {
    const int64_t begin = conn_state->message_begin_usecs_.load();
    if (limit_usecs <= 0 || begin <= 0 || !conn_state->reading_.load() ||
        begin + limit_usecs > now) {
      continue;
    }
    LOG(WARNING) << "Closing the connection from " << PeerText(*conn_state->sunrpc_conn().connection_handle())
                 << ": a message begun " << (now - begin) / 1000 << " ms ago is still incomplete ("
                 << conn_state->incomplete_bytes_.load() << " bytes)";
    conn_state->sunrpc_conn().set_terminate_reason(TerminateReason::kIdleTooLong);
    conn_state->MaybeRunEventLoop(0);
  }
  // Reads the flag again, so a changed limit sets the next delay. Once it is 0 or less no further
  // alarm is armed and the chain ends.
  ArmReadDeadlineAlarm();
}

std::shared_ptr<SunRpcServer::ShardServer::ConnectionState>
SunRpcServer::ShardServer::LargestIncomplete() {
  std::shared_ptr<ConnectionState> largest;
  int64_t most = 0;
  // A shared lock is enough, as the map is not changed and the byte counts are atomic. Connections
  // already ending are passed over, or the caller could keep choosing one that is on its way out.
  // With no incomplete bytes anywhere the result is null.
  thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
  for (const auto& [id, conn_state] : conns_) {
    const int64_t held = conn_state->incomplete_bytes_.load();
    if (held > most && conn_state->sunrpc_conn().terminate_reason() == TerminateReason::kLive) {
      most = held;
      largest = conn_state;
    }
  }
  return largest;
}

// Stops the callbacks, cancels the alarms, then ends the connections one by one. The loop goes on
// until the map is empty, because a connection keeps a raw pointer to this shard.
SunRpcServer::ShardServer::~ShardServer() {
  MuteAndWait();
  if (alarm_id_ >= 0) {
    component_->Cancel(alarm_id_);
    alarm_id_ = -1;
  }
  if (read_alarm_id_ >= 0) {
    component_->Cancel(read_alarm_id_);
    read_alarm_id_ = -1;
  }
  for (;;) {
    std::shared_ptr<ConnectionState> conn_state;
    {
      thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
      if (conns_.empty()) break;
      conn_state = conns_.begin()->second;
    }
    conn_state->sunrpc_conn().set_terminate_reason(TerminateReason::kShuttingDown);
    conn_state->MaybeRunEventLoop(0);
    // A loop running on another thread removes it when it leaves; wait.
    thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
    if (conns_.count(conn_state->conn_id())) {
      // The lock must go before yielding: the thread that runs the connection's loop needs it
      // exclusively to remove the entry.
      locker.Unlock();
      sched_yield();
    }
  }
}

void SunRpcServer::ShardServer::AddSocket(int64_t id, const std::shared_ptr<SocketState>& socket_state) {
  auto conn_state = std::make_shared<ConnectionState>(this, id, socket_state->fd, socket_state->handle,
                                                      server_->ConstructSunRpcConnectionParams());
  socket_state->fd = -1;  // the connection owns the descriptor now
  {
    // The map entry has to exist before the socket is registered, since epoll events find their
    // connection by id and one that is not found is dropped. The health check also arms its alarm
    // only when the map is not empty.
    thread::ScopedSpinLocker locker(&lock_);
    conns_[id] = conn_state;
  }
  MaybeChangeHealthCheckAlarm();
  MaybeRegisterEpollEvents(conn_state.get());
}

// Copies strong references so that callers can run event loops without the lock. A connection in
// the copy may have been removed meanwhile; running its loop again is harmless.
std::vector<std::shared_ptr<SunRpcServer::ShardServer::ConnectionState>>
SunRpcServer::ShardServer::Connections() {
  std::vector<std::shared_ptr<ConnectionState>> all;
  thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
  all.reserve(conns_.size());
  for (const auto& [id, conn_state] : conns_) all.push_back(conn_state);
  return all;
}

// Returns null for a connection already removed. Ids come from a counter and not from the
// descriptor, so a late event or answer cannot reach a newer connection that got the same
// descriptor number.
std::shared_ptr<SunRpcServer::ShardServer::ConnectionState> SunRpcServer::ShardServer::Find(int64_t id) {
  thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second;
}

void SunRpcServer::ShardServer::EpollEventsHandler(int64_t id, uint32_t events) {
  if (std::shared_ptr<ConnectionState> conn_state = Find(id)) conn_state->MaybeRunEventLoop(events);
}

bool SunRpcServer::ShardServer::CheckRequestSunRpcVersion(const SunRpc::Ptr& request) const {
  return request->request()->call_header()->rm_call.cb_rpcvers == RPC_MSG_VERSION;
}

bool SunRpcServer::ShardServer::CheckRequestAuthFlavor(const SunRpc::Ptr& request) const {
  // RPCSEC_GSS is refused: nothing here verifies its tokens.
  const auto flavor = request->request()->call_header()->rm_call.cb_cred.oa_flavor;
  return flavor == AUTH_NONE || flavor == AUTH_UNIX;
}

// Sends the refusal from a separate task on the component instead of inside the loop that is
// dispatching requests. The task holds the request until then.
void SunRpcServer::ShardServer::PostReply(const SunRpc::Ptr& request, ZeroCopyBuffer::Ptr reply) {
  component_->Add([request, reply = std::move(reply)]() mutable { request->SendResponse(std::move(reply)); });
}

// Checks a call in a fixed order: RPC version, credential flavor, program, program version. The
// first failure decides the error reply; a call that passes goes to its handler on this thread,
// which is then responsible for the answer.
void SunRpcServer::ShardServer::ProcessRequest(const SunRpc::Ptr& request) {
  const rpc_msg* header = request->request()->call_header();
  const uint32_t xid = header->rm_xid;
  if (!CheckRequestSunRpcVersion(request)) {
    PostReply(request, EncodeDeniedRpcMismatch(xid));
    return;
  }
  if (!CheckRequestAuthFlavor(request)) {
    PostReply(request, EncodeDeniedAuthError(xid, AUTH_BADCRED));
    return;
  }
  const uint64_t program = header->rm_call.cb_prog;
  const uint64_t version = header->rm_call.cb_vers;
  Handler handler;
  bool program_known = false;
  uint64_t min_version = 0;
  uint64_t max_version = 0;
  {
    thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
    auto it = services_.find(program);
    if (it != services_.end()) {
      program_known = true;
      const auto& version_map = it->second;
      CHECK(version_map);
      auto vit = version_map->find(version);
      if (vit != version_map->end()) {
        // The handler is copied so that it runs after the lock is released. It may then register
        // or unregister services, and an unregistration during the call does not destroy it.
        handler = vit->second;
      } else {
        // Tells the client the range it may retry with: if versions 2 and 4 are registered and 3
        // is called, the reply carries low 2 and high 4.
        min_version = version_map->begin()->first;
        max_version = version_map->rbegin()->first;
      }
    }
  }
  if (handler) {
    handler(request);
    return;
  }
  LOG(WARNING) << "Request received for unregistered service prog=" << program << " vers=" << version;
  if (!program_known) {
    PostReply(request, EncodeAccepted(xid, PROG_UNAVAIL));
    return;
  }
  CHECK_LE(min_version, max_version);
  PostReply(request, EncodeAccepted(xid, PROG_MISMATCH, static_cast<uint32_t>(min_version),
                                    static_cast<uint32_t>(max_version)));
}

void SunRpcServer::ShardServer::SendResponse(int64_t id, const SunRpc::Ptr& request) {
  // An answer whose connection is gone is dropped.
  if (std::shared_ptr<ConnectionState> conn_state = Find(id)) conn_state->SendResponse(request);
}

// Registering the same program and version again replaces the handler; calls already dispatched
// keep the copy they started with.
void SunRpcServer::ShardServer::RegisterService(uint64_t program, uint64_t version, Handler handler) {
  thread::ScopedSpinLocker locker(&lock_);
  auto& version_map = services_[program];
  if (!version_map) version_map = std::make_shared<std::map<uint64_t, Handler>>();
  (*version_map)[version] = std::move(handler);
}

void SunRpcServer::ShardServer::UnregisterService(uint64_t program, uint64_t version) {
  thread::ScopedSpinLocker locker(&lock_);
  auto it = services_.find(program);
  if (it == services_.end()) return;
  it->second->erase(version);
  // Dropping the empty map makes later calls get PROG_UNAVAIL instead of PROG_MISMATCH, and keeps
  // the first and last lookups in ProcessRequest valid.
  if (it->second->empty()) services_.erase(it);
}

// Takes a connection out of the shard and settles its accounts. Several paths may get here for the
// same id; the one that erases the entry does the rest, and the others return early. A terminate
// reason must be set beforehand, and the shard lock must not be held.
void SunRpcServer::ShardServer::RemoveConnectionState(int64_t id) {
  std::shared_ptr<ConnectionState> conn_state;
  {
    thread::ScopedSpinLocker locker(&lock_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    conn_state = std::move(it->second);
    conns_.erase(it);
  }
  SunRpcConnection& conn = conn_state->sunrpc_conn();
  // Messages read minus messages written is what this connection still has in the server-wide
  // count: 7 read and 5 written give back 2.
  const int64_t unresponded = conn.NumUnresponded();
  if (unresponded != 0 && server_->params_.max_unresponded_requests_all_connections > 0) {
    server_->IncrementUnrespondedRequestsAllConnections(-static_cast<int>(unresponded));
  }
  // Exchanging with 0 both reads and clears the share, so the same bytes are not subtracted twice.
  server_->IncrementUnrespondedBytes(-conn_state->outstanding_bytes_.exchange(0));
  server_->incomplete_bytes_.fetch_sub(conn_state->incomplete_bytes_.exchange(0));
  server_->num_connections_.fetch_sub(1);
  const TerminateReason::Type reason = conn.terminate_reason();
  CHECK_NE(reason, TerminateReason::kLive);
  const auto& handle = conn.connection_handle();
  LOG(INFO) << "Terminating connection from " << PeerText(*handle)
            << " reason=" << TerminateReason::ToString(reason);
  component_->UnregisterDescriptor(conn.fd());
  // Inline, the callback runs on this thread inside the event loop and delays it. Otherwise it is
  // posted to the event driver with its own copies of the callback, the reason and the handle.
  if (const auto& cb = server_->params_.connection_terminated_cb) {
    std::shared_ptr<const TcpConnectionHandle> const_handle = handle;
    if (server_->params_.run_connection_terminated_cb_inline) {
      cb(reason, const_handle);
    } else {
      server_->ed_->Add([cb, reason, const_handle] { cb(reason, const_handle); });
    }
  }
  // The connection may have been the last in the shard with unanswered requests. It has already
  // left the map, so the scan does not count it.
  if (monitor_unresponded_requests_.load() && unresponded != 0) CheckUnrespondedRequests();
  if (server_->params_.max_unresponded_requests_all_connections > 0) {
    conn_state->muter_.MuteCallbacks();
    conn_state->muter_.WaitForCompletion();
  }
}

// Computes which events the connection should wait for and registers them if they changed. Call it
// without the shard lock: CanRegisterEpollInEvents may wake the shards, and that takes their
// locks.
void SunRpcServer::ShardServer::MaybeRegisterEpollEvents(ConnectionState* conn_state) {
  SunRpcConnection& conn = conn_state->sunrpc_conn();
  bool reads = server_->CanRegisterEpollInEvents();
  const int32_t max_unresponded = server_->params_.max_unresponded_requests;
  const int64_t count = conn.NumUnresponded();
  if (reads && max_unresponded > 0 && count >= max_unresponded) {
    reads = false;
    // The flag limits the log to changes of state, one line on pausing and one on resuming. It
    // follows the per-connection bound; a pause of the whole server is logged in
    // CanRegisterEpollInEvents.
    if (!conn.reads_paused) {
      conn.reads_paused = true;
      LOG(INFO) << "Skipping watching for EPOLLIN events for connection from "
                << PeerText(*conn.connection_handle()) << ", number of unresponded requests= " << count;
    }
  } else if (reads && conn.reads_paused) {
    conn.reads_paused = false;
    LOG(INFO) << "Resuming watching for EPOLLIN events for connection from "
              << PeerText(*conn.connection_handle()) << ", number of unresponded requests= " << count;
  }
  const uint32_t mask = (reads ? EPOLLIN : 0) | (conn.write_state()->writing_ ? EPOLLOUT : 0) |
                        (FLAGS_sunrpc_server_use_epollrdhup ? EPOLLRDHUP : 0) | EPOLLERR | EPOLLHUP;
  // Time the server did not read for is not the peer's: the read deadline
  // starts over when reading resumes.
  if (reads && !conn_state->reading_.exchange(true) && conn_state->message_begin_usecs_.load() > 0) {
    // The exchange in the condition also marks the connection as being read when no message has
    // begun, so the restart happens just on the change to reading. A message 20 seconds old when
    // reading resumes gets the full limit again.
    conn_state->message_begin_usecs_.store(MonotonicTime::NowUsecs());
  } else if (!reads) {
    conn_state->reading_.store(false);
  }
  if (mask == conn_state->registered_epoll_events_) return;
  conn_state->registered_epoll_events_ = mask;
  const int64_t id = conn_state->conn_id();
  // Carries the id instead of a pointer, so an event that arrives after removal finds nothing and
  // is ignored.
  std::function<void(uint32_t)> handler = [this, id](uint32_t events) { EpollEventsHandler(id, events); };
  muter_.Wrap(&handler);
  conn.RegisterDescriptor(mask, std::move(handler), component_);
}

// Posts one task per connection that runs its loop and so recomputes its epoll interest. A
// connection whose EPOLLIN was dropped gets no read event from the kernel, so without this it
// would stay paused after the limit clears.
void SunRpcServer::ShardServer::WakeConnections() {
  thread::ScopedSpinLocker locker(&lock_);
  for (const auto& [id, conn_state] : conns_) {
    std::weak_ptr<ConnectionState> weak = conn_state;
    std::function<void()> wake = [weak] {
      auto cs = weak.lock();
      if (!cs) return;
      // These bits do not come from the kernel. EPOLLIN sends the loop down the reading path,
      // where the limits are tested again, and keeps EPOLLRDHUP from being taken for a closed
      // peer.
      const uint32_t mask = EPOLLIN | (cs->sunrpc_conn().write_state()->writing_ ? EPOLLOUT : 0) |
                            (FLAGS_sunrpc_server_use_epollrdhup ? EPOLLRDHUP : 0);
      cs->MaybeRunEventLoop(mask);
    };
    conn_state->muter_.Wrap(&wake);
    component_->Add(std::move(wake));
  }
}

void SunRpcServer::ShardServer::PeriodicEpollCheckerEng253254() {
  WakeConnections();
  std::function<void()> again = [this] { PeriodicEpollCheckerEng253254(); };
  muter_.Wrap(&again);
  component_->Add(std::move(again),
                  static_cast<int>(FLAGS_sunrpc_server_periodic_epoll_checker_eng_253254_alarm_msecs));
}

// Marks idle connections under the shared lock and runs their loops after releasing it, because
// removal needs the lock exclusively.
void SunRpcServer::ShardServer::AlarmHandler() {
  std::vector<std::shared_ptr<ConnectionState>> idle;
  {
    thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
    for (const auto& [id, conn_state] : conns_) {
      if (conn_state->IsIdle()) {
        conn_state->sunrpc_conn().set_terminate_reason(TerminateReason::kIdleTooLong);
        idle.push_back(conn_state);
      }
    }
  }
  for (const auto& conn_state : idle) conn_state->MaybeRunEventLoop(0);
  // Half the timeout in milliseconds. With 60 seconds the first check comes after 60,000 ms and
  // later ones 30,000 ms apart, so an idle connection is closed at most about half a timeout late.
  ArmIdleAlarm(server_->params_.idle_timeout_secs * 500);
}

// Arms the health check when none is armed and the shard has connections. Called after a socket is
// added and again after a check has run.
void SunRpcServer::ShardServer::MaybeChangeHealthCheckAlarm() {
  if (health_check_alarm_id_.load() >= 0) return;
  int64_t expected = -1;
  // Moving from -1 to -2 claims the right to arm. Another thread then fails here and returns, so
  // two alarms are not added side by side.
  if (!health_check_alarm_id_.compare_exchange_strong(expected, -2)) return;
  bool any;
  {
    thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
    any = !conns_.empty();
  }
  if (any && FLAGS_sunrpc_connection_health_check_interval_msecs > 0) {
    std::function<void()> alarm = [this] { ConnHealthCheckAlarmHandler(); };
    muter_.Wrap(&alarm);
    health_check_alarm_id_.store(
        component_->Add(std::move(alarm), FLAGS_sunrpc_connection_health_check_interval_msecs));
  } else {
    health_check_alarm_id_.store(-1);
  }
}

// Closes connections whose health check reports 1. The id is reset to -1 before arming again, or
// MaybeChangeHealthCheckAlarm would take the alarm for still pending. With no connections left the
// chain stops until AddSocket restarts it.
void SunRpcServer::ShardServer::ConnHealthCheckAlarmHandler() {
  for (const auto& conn_state : Connections()) {
    if (conn_state->sunrpc_conn().health_state()->Check() == 1) {
      conn_state->sunrpc_conn().set_terminate_reason(TerminateReason::kProtocolError);
      conn_state->MaybeRunEventLoop(0);
    }
  }
  health_check_alarm_id_.store(-1);
  MaybeChangeHealthCheckAlarm();
}

// Reports the shard as done when none of its connections has an unanswered request. Takes the
// shard lock itself, so call it without.
void SunRpcServer::ShardServer::CheckUnrespondedRequests() {
  {
    thread::ScopedSpinLocker locker(&lock_, /*exclusive=*/false);
    for (const auto& [id, conn_state] : conns_) {
      if (conn_state->sunrpc_conn().NumUnresponded() != 0) return;
    }
  }
  if (!monitor_unresponded_requests_.exchange(false)) return;
  // The fetch_sub returns the old value, so 1 marks the last shard: with 4 shards the results are
  // 4, 3, 2 and 1, and the notifier is posted on the final one.
  if (server_->num_shards_to_monitor_.fetch_sub(1) == 1) {
    std::function<void()> notifier = server_->all_responded_notifier_;
    server_->ed_->Add(std::move(notifier));
  }
}

void SunRpcServer::ShardServer::MonitorUnrespondedRequests() {
  // The flag goes up before the check, so a shard with nothing outstanding reports at once. A busy
  // one reports later, from a write or a removal that brings it to zero.
  monitor_unresponded_requests_.store(true);
  CheckUnrespondedRequests();
}

// --- SunRpcServer ----------------------------------------------------------

SunRpcServer::SunRpcServer(std::shared_ptr<thread::EventDriver> ed, uint16_t port, int num_shards,
                           const Params& params)
    : params_(params), ed_(std::move(ed)), port_(port), random_(ACMRandom::HostnamePidTimeSeed()) {
  // The component must be set before the shards are made, as each copies the pointer. Without a
  // positive num_threads the new component gets one thread per shard.
  if (params_.use_event_driver_default_component) {
    component_ = ed_->default_component();
    CHECK(component_) << "default_component_";
  } else {
    const int threads = params_.num_threads > 0 ? params_.num_threads : num_shards;
    component_ = ed_->CreateComponent(threads, false, "sunrpc_server", false);
  }
  auth_ = authnone_create();
  // At least one shard is required; AddConnectionHelper divides by their number to choose one.
  CHECK_GT(num_shards, 0);
  for (int i = 0; i < num_shards; ++i) shards_.push_back(std::make_shared<ShardServer>(this));
  // A separate loop, so that no alarm can run while the list of shards is still growing.
  for (const auto& shard : shards_) shard->ArmAlarms();
}

// Shuts down from the outside in: accepting and hand-overs first, then shard callbacks, then the
// listening socket, then the connections. The component has to outlive the shards, whose
// destructors cancel alarms and unregister sockets on it.
SunRpcServer::~SunRpcServer() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion();
  for (const auto& shard : shards_) shard->MuteAndWait();
  Stop();
  shards_.clear();
  if (auth_) AUTH_DESTROY(auth_);
  auth_ = nullptr;
  if (!params_.use_event_driver_default_component) ed_->DeactivateComponent(component_);
}

// Opens the listening socket on the port given at construction, or on the argument when that was
// 0; if both are 0 it does nothing. The lock shared with Stop ensures that no socket is opened
// once the server has stopped. Calling it while already listening aborts.
void SunRpcServer::StartListening(uint16_t port) {
  thread::ScopedSpinLocker locker(&lock_);
  if (stopped_.load()) {
    LOG(INFO) << "Sunrpc server already stopped. Not listening. "
              << "This is normal when using a secure transport.";
    return;
  }
  if (port_ == 0) port_ = port;
  if (port_ == 0) return;
  CHECK_LT(listen_sock_, 0);
  listen_sock_ = NetUtils::StartListening(port_, 500, false);
  LOG(INFO) << "Sunrpc server started listening on port " << port_;
  std::function<void(uint32_t)> accept = [this](uint32_t events) { AcceptConnection(events); };
  muter_.Wrap(&accept);
  component_->RegisterDescriptor(listen_sock_, EPOLLIN, std::move(accept));
}

// Accepts one connection per readiness event. The descriptor is made non-blocking and
// close-on-exec in the same call, so there is no gap in which a forked child could inherit it.
void SunRpcServer::AcceptConnection(uint32_t events) {
  if (!(events & EPOLLIN)) {
    LOG(ERROR) << "Unexpected epoll events 0x" << std::hex << events << std::dec << " seen on listen socket";
    return;
  }
  CHECK_GE(listen_sock_, 0);
  sockaddr_in6 addr{};
  socklen_t len = sizeof(addr);
  int fd;
  do {
    fd = accept4(listen_sock_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Out of descriptors and the like: the socket stays registered and the
    // next readiness event tries again.
    if (errno != EAGAIN) PLOG(WARNING) << "Accepting a SunRPC connection failed";
    return;
  }
  AddConnectionHelper(fd, PeerEndpoint(addr));
}

// Adopts a connected socket and owns the descriptor from here on, closing it on failure too. The
// caller must not use or close it afterwards, whatever the result.
bool SunRpcServer::AddConnection(int fd) {
  sockaddr_in6 addr{};
  socklen_t len = sizeof(addr);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    PLOG(WARNING) << "getpeername failed, closing socket " << fd;
    CloseSocketOrDie(fd);
    return false;
  }
  if (addr.sin6_family == AF_INET) {
    // An IPv4 socket: keep the address in its mapped form.
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    return AddConnectionHelper(
        fd, std::make_shared<TcpEndpoint>(Ip6Address(v4->sin_addr.s_addr), ntohs(v4->sin_port)));
  }
  return AddConnectionHelper(fd, PeerEndpoint(addr));
}

// Applies the connection limit, picks a shard and posts the hand-over. True means that the socket
// was queued for a shard, not that it is being served yet.
bool SunRpcServer::AddConnectionHelper(int fd, std::shared_ptr<const TcpEndpoint> peer) {
  if (FLAGS_sunrpc_server_max_connections > 0 &&
      num_connections_.load() >= FLAGS_sunrpc_server_max_connections) {
    LOG(WARNING) << "Refusing connection from " << peer->ToString() << ": the server already has "
                 << num_connections_.load() << " connections";
    CloseSocketOrDie(fd);
    return false;
  }
  // Counted here and not in AddSocket, so sockets still waiting for their hand-over use up the
  // limit as well. RemoveConnectionState takes the count back, or the task below if its shard is
  // gone.
  num_connections_.fetch_add(1);
  const int64_t id = next_connection_id_.fetch_add(1);
  std::shared_ptr<const TcpEndpoint> local = NetUtils::GetLocalTcpEndpoint(fd);
  auto handle = std::make_shared<TcpConnectionHandle>(id, std::move(local), std::move(peer));
  // The remainder lies between 0 and the number of shards minus 1, so it is a valid index.
  const size_t index = static_cast<uint32_t>(random_.Next()) % shards_.size();
  auto socket_state = std::make_shared<ShardServer::SocketState>();
  socket_state->fd = fd;
  socket_state->handle = std::move(handle);
  std::weak_ptr<ShardServer> shard = shards_[index];
  std::function<void()> add = [this, shard, id, socket_state] {
    if (auto s = shard.lock()) {
      s->AddSocket(id, socket_state);
    } else {
      num_connections_.fetch_sub(1);
    }
  };
  muter_.Wrap(&add);
  component_->Add(std::move(add));
  return true;
}

// Every shard gets its own copy, so a call is dispatched under its shard's lock alone. With 3
// shards the first two receive copies and the last one the moved original.
void SunRpcServer::RegisterService(uint64_t program, uint64_t version, Handler handler) {
  for (size_t i = 0; i < shards_.size(); ++i) {
    if (i + 1 == shards_.size()) {
      shards_[i]->RegisterService(program, version, std::move(handler));
    } else {
      shards_[i]->RegisterService(program, version, handler);
    }
  }
}

void SunRpcServer::UnregisterService(uint64_t program, uint64_t version) {
  for (const auto& shard : shards_) shard->UnregisterService(program, version);
}

// Arranges one call of the notifier after every shard has been seen without unanswered requests.
// The shards are seen at different moments, so new requests may have arrived in one already
// counted. A second registration aborts.
void SunRpcServer::RegisterAllRespondedNotifier(std::function<void()> notifier) {
  CHECK(!all_responded_notifier_);
  all_responded_notifier_ = std::move(notifier);
  // Set before the tasks are posted, since a shard with nothing outstanding lowers it as soon as
  // its task runs.
  num_shards_to_monitor_.store(static_cast<int32_t>(shards_.size()));
  for (const auto& shard : shards_) {
    std::weak_ptr<ShardServer> weak = shard;
    std::function<void()> monitor = [weak] {
      if (auto s = weak.lock()) s->MonitorUnrespondedRequests();
    };
    muter_.Wrap(&monitor);
    component_->Add(std::move(monitor));
  }
}

// Stops accepting and may be called repeatedly. Open connections are not closed here; each ends at
// its next event, when EpollEventsHandler sees the flag.
void SunRpcServer::Stop() {
  thread::ScopedSpinLocker locker(&lock_);
  stopped_.store(true);
  if (listen_sock_ >= 0) {
    // Unregistered before closing, because the descriptor number may be reused as soon as it is
    // closed.
    ed_->UnregisterDescriptor(listen_sock_);
    CloseListenSocket(listen_sock_);
    listen_sock_ = -1;
  }
}

// Ends the connections with the largest incomplete messages until the total fits. With a limit of
// 100 and shares of 70 and 50, the one holding 70 is closed and 50 remain. Takes the shard locks,
// so call it with none held.
void SunRpcServer::MaybeDropLargestIncomplete() {
  const int64_t cap = FLAGS_sunrpc_server_max_incomplete_message_bytes;
  while (cap > 0 && incomplete_bytes_.load() > cap) {
    std::shared_ptr<ShardServer::ConnectionState> largest;
    for (const auto& shard : shards_) {
      auto candidate = shard->LargestIncomplete();
      if (candidate && (!largest || candidate->incomplete_bytes_.load() >
                                        largest->incomplete_bytes_.load())) {
        largest = std::move(candidate);
      }
    }
    if (!largest) return;
    LOG(WARNING) << "Incomplete SunRPC messages hold " << incomplete_bytes_.load()
                 << " bytes, past the limit of " << cap << "; closing the connection from "
                 << PeerText(*largest->sunrpc_conn().connection_handle()) << " which holds "
                 << largest->incomplete_bytes_.load();
    // Its bytes leave the count once its loop removes it; until then it is
    // no longer a candidate.
    largest->sunrpc_conn().set_terminate_reason(TerminateReason::kProtocolError);
    // Removes the connection here if its loop is free. If the loop is running, possibly further up
    // this same thread's stack, the call returns at once and the bytes stay counted for now.
    largest->MaybeRunEventLoop(0);
    if (largest->incomplete_bytes_.load() > 0 && incomplete_bytes_.load() > cap) {
      // Still counted: its loop runs elsewhere and removes it on the way out.
      return;
    }
  }
}

// Says whether reading may go on under the server-wide limits on unanswered requests and bytes.
// Reaching a limit already pauses: with a bound of 100, a count of 100 gives false and 99 gives
// true.
bool SunRpcServer::CanRegisterEpollInEvents() {
  const int32_t bound = params_.max_unresponded_requests_all_connections;
  const int32_t count = num_unresponded_requests_all_connections_.load();
  const int64_t byte_bound = FLAGS_sunrpc_server_max_unresponded_bytes;
  if ((bound > 0 && count >= bound) || (byte_bound > 0 && num_unresponded_bytes_.load() >= byte_bound)) {
    bool expected = false;
    if (epoll_in_paused_.compare_exchange_strong(expected, true)) {
      LOG(INFO) << "Skipping watching for EPOLLIN events for sunrpc server "
                << ", number of overall unresponded requests= " << count
                << ", unresponded bytes= " << num_unresponded_bytes_.load();
    }
    return false;
  }
  bool expected = true;
  // The exchange lets a single thread announce the change and wake the shards. Connections that
  // dropped EPOLLIN during the pause would otherwise not ask for it again by themselves.
  if (epoll_in_paused_.compare_exchange_strong(expected, false)) {
    LOG(INFO) << "Resuming watching for EPOLLIN events for sunrpc server "
              << ", number of overall unresponded requests= " << count;
    for (const auto& shard : shards_) shard->WakeConnections();
  }
  return true;
}

}  // namespace velantra::net
