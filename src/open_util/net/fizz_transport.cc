/*
 * Carries RPCs over TLS connections, with a client half and a server half. The client keeps one
 * connection, opened by the first request, and matches responses to requests through rpc_map_.
 * Each request ends once, with a response, a timeout or a transport error. The server listens,
 * builds one socket per accepted connection and passes requests to the registered handler. In both
 * halves lock_ guards the state, and ids captured in callbacks show whether the connection they
 * belong to is still the current or a known one. Callbacks are wrapped by muter_, so the
 * destructors can silence them before members go away.
 */
#include "open_util/net/fizz_transport.h"

#include <time.h>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "open_util/base/acm_random.h"
#include "open_util/base/walltime.h"
#include "open_util/thread/event_driver.h"

DEFINE_int64(fizz_client_starting_backoff_interval_msecs, 500,
             "Default value for when to start exponential backoff.");
DEFINE_int64(fizz_client_transport_exponential_backoff_max_value_secs, 30,
             "Exponential backoff when retrying failed connections.");

namespace velantra::net {

namespace {

int64_t ApproxNowMsecs() { return WallTime::ApproxNowUsecs() / 1000; }

}  // namespace

FizzClientTransport::FizzClientTransport(
    const std::string& server_address, SunRpcConnection::Params conn_params,
    std::shared_ptr<const Identity::CertificateTrustChain> chain,
    std::shared_ptr<thread::EventDriver> ed)
    : server_endpoint_(std::make_shared<const TcpEndpoint>(server_address)),
      conn_params_(conn_params),
      cert_chain_(std::move(chain)),
      ed_(std::move(ed)) {}

// Muting comes before taking lock_, because a callback that is still running may need lock_ to
// finish. Only then are the remaining requests failed; their callbacks run when sl lets go of the
// lock.
FizzClientTransport::~FizzClientTransport() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  // Callers wait for exactly one completion per request.
  thread::ScopedSpinLocker sl(&lock_);
  for (auto it = rpc_map_.begin(); it != rpc_map_.end();) {
    it = InvokeResponseCallbackIfActive(it, ProtoRpcStatus::kTransportError, "", nullptr, &sl);
  }
  if (alarm_id_ > 0) ed_->Cancel(alarm_id_);
  if (connection_) {
    std::shared_ptr<ConnectionSlot> slot(std::move(connection_));
    sl.RegisterReleaseOrDestructionCallback([slot]() mutable { slot->socket.reset(); });
  }
}

// Doubles up to the cap. With the default flags the intervals are 500, 1000, 2000, 4000, 8000 and
// 16000, then 30000 instead of 32000.
int64_t FizzClientTransport::NextBackoffMsecs(int64_t current) {
  if (current == 0) return FLAGS_fizz_client_starting_backoff_interval_msecs;
  return std::min(2 * current, FLAGS_fizz_client_transport_exponential_backoff_max_value_secs * 1000);
}

void FizzClientTransport::SendRequest(std::shared_ptr<ZeroCopyBuffer> request,
                                      int32_t timeout_msecs,
                                      bool /*retry_on_connection_termination*/, DoneCallback done,
                                      TraceCallback /*trace*/, const std::string& service_name,
                                      const std::string& method_name) {
  thread::ScopedSpinLocker sl(&lock_);
  if (!initialized_) {
    VLOG(1) << "Initializing transport to " << ServerDescription()
            << " when sending the first rpc: " << service_name << " : " << method_name;
    initialized_ = true;
    // Must run before the new request enters rpc_map_, since a reset fails everything it finds
    // there.
    ResetConnection(current_connection_id_, false, &sl);
  }
  const int64_t now = ApproxNowMsecs();
  auto ctx = std::make_shared<RpcContext>();
  // Connection ids are drawn from the same counter, so a request and a connection never share a
  // number.
  ctx->rpc_id = ++last_id_;
  ctx->request = std::move(request);
  ctx->done_cb = std::move(done);
  // Without a positive timeout the request has no deadline and waits for a response or a
  // connection reset.
  if (timeout_msecs > 0) {
    ctx->deadline_msecs = now + timeout_msecs;
    deadline_queue_.push(ctx);
  }
  rpc_map_.emplace(static_cast<uint64_t>(ctx->rpc_id), ctx);
  if (!ConnectInProgress()) {
    WriteRpcToWireIfActive(ctx);
  } else {
    waiting_queue_.push_back(ctx);
  }
  // Arms the alarm if the new deadline is the earliest. It uses the same 'now' as the deadline, so
  // the request just added cannot expire here.
  ProcessDeadlineQueue(now, &sl);
}

void FizzClientTransport::ReloadCerts(std::shared_ptr<const Identity::CertificateTrustChain> chain) {
  thread::ScopedSpinLocker sl(&lock_);
  LOG(INFO) << "Reloading certificates for client transport " << server_endpoint_->ToString();
  cert_chain_ = std::move(chain);
  // Fails the pending requests and reconnects at once with the new chain. The connection id
  // changes, so a retry still waiting out its backoff becomes stale. Before the first request
  // there is nothing to reset.
  if (initialized_) ResetConnection(current_connection_id_, false, &sl);
}

void FizzClientTransport::WriteRpcToWireIfActive(const std::shared_ptr<RpcContext>& ctx) {
  // An empty done_cb marks a finished request. One that timed out while waiting for the connection
  // stays in waiting_queue_ and is skipped here.
  if (!ctx->done_cb) return;
  connection_->socket->Write(ctx->rpc_id, ctx->request);
}

void FizzClientTransport::WriteConnectionWaitingRequestsToWire(thread::ScopedSpinLocker* /*sl*/) {
  CHECK(!ConnectInProgress());
  while (!waiting_queue_.empty()) {
    WriteRpcToWireIfActive(waiting_queue_.front());
    waiting_queue_.pop_front();
  }
}

// Ends one request: removes it from the map and returns the next iterator. The callback runs after
// lock_ is released, so it may call SendRequest again. done_cb is cleared explicitly because a
// moved-from std::function need not be empty, and the queues take an empty one to mean finished.
FizzClientTransport::RpcMap::iterator FizzClientTransport::InvokeResponseCallbackIfActive(
    RpcMap::iterator it, ProtoRpcStatus::Type status, const std::string& message,
    std::shared_ptr<ZeroCopyBuffer> response, thread::ScopedSpinLocker* sl) {
  if (it == rpc_map_.end()) return it;
  RpcContext* ctx = it->second.get();
  if (ctx->done_cb) {
    sl->RegisterReleaseOrDestructionCallback(
        [cb = std::move(ctx->done_cb), status, message, response]() mutable {
          cb(status, message, nullptr, std::move(response));
        });
    ctx->done_cb = nullptr;
  }
  return rpc_map_.erase(it);
}

void FizzClientTransport::ProcessRpcResponse(int64_t connection_id, int64_t rpc_id,
                                             std::shared_ptr<ZeroCopyBuffer> response) {
  thread::ScopedSpinLocker sl(&lock_);
  if (connection_id != current_connection_id_) return;
  // Only a response resets the backoff, not a successful connect, so a server that accepts and
  // then drops connections still sees growing delays.
  backoff_msecs_ = 0;
  auto it = rpc_map_.find(static_cast<uint64_t>(rpc_id));
  if (it == rpc_map_.end()) {
    LOG(INFO) << "Response received for an already timed out rpc: " << rpc_id;
    return;
  }
  CHECK(response) << "response_zcbuf";
  InvokeResponseCallbackIfActive(it, ProtoRpcStatus::kNoError, "", std::move(response), &sl);
}

// Finished requests stay in deadline_queue_ until they reach the top and are dropped there. A
// request that expires is completed first and popped on the next pass, when its done_cb is empty.
void FizzClientTransport::ProcessDeadlineQueue(int64_t now, thread::ScopedSpinLocker* sl) {
  while (!deadline_queue_.empty()) {
    auto top = deadline_queue_.top();
    if (!top->done_cb) {
      deadline_queue_.pop();
      continue;
    }
    if (top->deadline_msecs <= now) {
      InvokeResponseCallbackIfActive(rpc_map_.find(static_cast<uint64_t>(top->rpc_id)),
                                     ProtoRpcStatus::kTimeout, "Timed out", nullptr, sl);
      if (top->done_cb) top->done_cb = nullptr;  // not in the map: inactive anyway
      continue;
    }
    break;
  }
  if (deadline_queue_.empty()) return;
  const int64_t d = deadline_queue_.top()->deadline_msecs;
  // Re-arms only for an earlier deadline or when no alarm is set. With an alarm at 5000, a
  // deadline of 3000 replaces it and one of 8000 waits, since the alarm looks at the queue again
  // when it fires. The loop above removed everything up to 'now', so d - now is positive.
  if (d < alarm_deadline_msecs_ || alarm_deadline_msecs_ <= 0) {
    if (alarm_id_ > 0) ed_->Cancel(alarm_id_);
    alarm_deadline_msecs_ = d;
    std::function<void()> alarm = [this] { DeadlineAlarmHandler(); };
    muter_.Wrap(&alarm);
    alarm_id_ = ed_->Add(std::move(alarm), static_cast<int32_t>(d - now));
  }
}

void FizzClientTransport::DeadlineAlarmHandler() {
  thread::ScopedSpinLocker sl(&lock_);
  // Cleared first so that ProcessDeadlineQueue arms a new alarm for what remains, including a
  // request whose deadline this clock has not quite reached.
  alarm_deadline_msecs_ = -1;
  alarm_id_ = -1;
  timespec ts;
  CHECK(clock_gettime(CLOCK_REALTIME_COARSE, &ts) == 0);
  ProcessDeadlineQueue(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, &sl);
}

// Drops the current connection and either schedules a retry or builds the next one. Callers pass
// the id they know; if another reset came in between, the call does nothing. Requires lock_, held
// through sl.
void FizzClientTransport::ResetConnection(int64_t connection_id, bool backoff,
                                          thread::ScopedSpinLocker* sl) {
  if (connection_id != current_connection_id_) {
    LOG(INFO) << "Stale callback.";
    return;
  }
  if (connection_) {
    std::shared_ptr<ConnectionSlot> slot(std::move(connection_));
    // The old socket is destroyed after lock_ is released. The shared_ptr lets the lambda own the
    // slot and still be copyable.
    sl->RegisterReleaseOrDestructionCallback([slot]() mutable {
      slot->socket.reset();
      slot.reset();
    });
  }
  if (backoff) {
    backoff_msecs_ = NextBackoffMsecs(backoff_msecs_.load());
    ACMRandom rng(ACMRandom::HostnamePidTimeSeed());
    const int32_t interval = static_cast<int32_t>(backoff_msecs_.load());
    // The random part keeps clients that lost the same server from all reconnecting at the same
    // moment.
    const int32_t delay = interval + rng.Uniform(interval);
    LOG(INFO) << "Backing off for(msecs) " << delay << " when re-connecting to "
              << server_endpoint_->ToString();
    // The id stays the same during the backoff, so this retry goes ahead unless something else has
    // reset the connection by then.
    std::function<void()> retry = [this, connection_id] {
      thread::ScopedSpinLocker inner(&lock_);
      ResetConnection(connection_id, false, &inner);
    };
    muter_.Wrap(&retry);
    ed_->Add(std::move(retry), delay);
    return;
  }
  // Requests left from the old connection, and those queued during a backoff, fail here and are
  // not sent again. An alarm still armed is left alone; it will check whatever the queue holds
  // when it fires.
  while (!rpc_map_.empty()) {
    InvokeResponseCallbackIfActive(rpc_map_.begin(), ProtoRpcStatus::kTransportError, "", nullptr,
                                   sl);
  }
  deadline_queue_ = DeadlineQueue(&RpcContext::DeadlineIsGreater);
  waiting_queue_.clear();
  // The callbacks below capture this new id, which is how late events of an older connection are
  // recognized.
  const int64_t id = current_connection_id_ = ++last_id_;

  std::function<void(int64_t, std::shared_ptr<ZeroCopyBuffer>)> response_cb =
      [this, id](int64_t rpc_id, std::shared_ptr<ZeroCopyBuffer> response) {
        ProcessRpcResponse(id, rpc_id, std::move(response));
      };
  muter_.Wrap(&response_cb);
  ed_->Wrap(&response_cb, true, false, true);
  std::function<void()> close_cb = [this, id] {
    thread::ScopedSpinLocker inner(&lock_);
    ResetConnection(id, true, &inner);
  };
  muter_.Wrap(&close_cb);
  ed_->Wrap(&close_cb, false, false, true);

  connection_ = std::make_unique<ConnectionSlot>();
  connection_->socket = std::make_unique<FizzClientSocket>(
      server_endpoint_, conn_params_, cert_chain_, ed_, std::move(response_cb), std::move(close_cb));

  std::function<void()> connected = [this, id] {
    thread::ScopedSpinLocker inner(&lock_);
    if (id != current_connection_id_) {
      LOG(INFO) << "Stale callback " << id << " vs " << current_connection_id_;
      return;
    }
    // The id alone is not enough: a reset with backoff drops connection_ but keeps the id.
    if (!connection_) {
      LOG(INFO) << "Connection state not present. This can happen during backoff.";
      return;
    }
    // Must be cleared first, as the write below CHECKs that no connect is in progress.
    connection_->connect_in_progress = false;
    WriteConnectionWaitingRequestsToWire(&inner);
  };
  muter_.Wrap(&connected);
  ed_->Wrap(&connected, false, false, true);
  connection_->socket->Connect(std::move(connected));
}

// ----------------------------------------------------------------------------

FizzServerTransport::FizzServerTransport(int32_t port, SunRpcServer::Params server_params,
                                         SunRpcConnection::Params conn_params,
                                         std::shared_ptr<const Identity::CertificateTrustChain> chain,
                                         std::shared_ptr<thread::EventDriver> ed)
    : port_(port),
      server_params_(std::move(server_params)),
      conn_params_(conn_params),
      event_base_(FollyThreadPoolRegistry::PickRandomEventBase(ed.get())),
      cert_chain_(std::move(chain)),
      ed_(std::move(ed)) {}

// The listening socket is destroyed on its own loop thread. The connections are only moved out
// there and are destroyed on this thread, after the loop task is done.
FizzServerTransport::~FizzServerTransport() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  std::unordered_map<int64_t, std::shared_ptr<FizzServerSocketInterface>> doomed;
  event_base_->runInEventBaseThreadAndWait([this, &doomed] {
    server_socket_.reset();
    doomed.swap(connections_);
  });
  doomed.clear();
}

void FizzServerTransport::RegisterRequestHandler(ProtoRpcServer::RequestHandler handler) {
  thread::ScopedSpinLocker sl(&lock_);
  RegisterRequestHandlerImpl(std::move(handler), &sl);
}

// Stores the handler and starts listening. It accepts a handler only when none is set, so
// ReloadCerts has to take the old one out before calling this.
void FizzServerTransport::RegisterRequestHandlerImpl(ProtoRpcServer::RequestHandler handler,
                                                     thread::ScopedSpinLocker* /*sl*/) {
  CHECK(!request_handler_);
  request_handler_ = std::move(handler);
  CHECK(request_handler_);
  auto socket = std::make_unique<folly::AsyncServerSocket>(event_base_);
  folly::AsyncServerSocket* raw = socket.get();
  server_socket_ = std::move(socket);
  // No SO_REUSEPORT: another process of this user could bind the port too
  // and take a share of the connections. Waited for, so the port listens
  // when this returns: a client started next is not refused. Nothing else of
  // this transport runs on the loop yet, so holding lock_ here is safe.
  event_base_->runInEventBaseThreadAndWait([this, raw] {
    raw->bind(static_cast<uint16_t>(port_));
    raw->listen(100);
    raw->addAcceptCallback(this);
    raw->setMaxAcceptAtOnce(5);
    raw->startAccepting();
  });
}

void FizzServerTransport::acceptError(const std::exception& ex) noexcept {
  LOG(INFO) << ex.what();
}

void FizzServerTransport::connectionAccepted(folly::NetworkSocket fd,
                                             const folly::SocketAddress& client) noexcept {
  // Moved off the accept loop because the next step takes lock_, while RegisterRequestHandlerImpl
  // and ReloadCerts hold lock_ and wait for this loop. Locking here could deadlock.
  std::function<void()> step = [this, fd, client] { connectionAcceptedImpl(fd, client); };
  muter_.Wrap(&step);
  ed_->Add(std::move(step));
}

void FizzServerTransport::connectionAcceptedImpl(folly::NetworkSocket fd,
                                                 folly::SocketAddress client) {
  thread::ScopedSpinLocker sl(&lock_);
  // A fresh context per connection, built from the current chain.
  auto self = FizzTransportCommon::ConstructCertForSelf(cert_chain_);
  auto roots = FizzTransportCommon::ConstructX509CertStore(cert_chain_->pem_root_certs);
  fizz::SslCtxPtr context =
      roots && !self.empty() ? fizz::MakeContext(true, self.front(), roots.get()) : nullptr;
  // No socket object owns the descriptor yet, so it has to be closed by hand.
  if (!context) {
    ::close(fd.toFd());
    return;
  }
  const int64_t id = ++last_connection_id_;
  // Captures the id and not the socket, so the callback does not keep the socket alive. A second
  // call finds no entry and does nothing.
  std::function<void()> close_cb = [this, id] { DestroyConnection(id); };
  muter_.Wrap(&close_cb);
  ed_->Wrap(&close_cb, false, false, true);
  CHECK(request_handler_);
  // Each connection gets its own copy, so it does not depend on request_handler_, which
  // ReloadCerts empties for a while.
  ProtoRpcServer::RequestHandler handler = request_handler_;
  // The real local address: a handle must not look local when it is not.
  folly::SocketAddress local;
  local.setFromLocalAddress(fd);
  // An address that does not parse gives a null endpoint in the handle; the connection is still
  // served.
  auto local_ep = TcpEndpoint::Parse(local.describe());
  auto remote_ep = TcpEndpoint::Parse(client.describe());
  auto handle = std::make_shared<const TcpConnectionHandle>(
      id, local_ep ? std::make_shared<const TcpEndpoint>(*local_ep) : nullptr,
      remote_ep ? std::make_shared<const TcpEndpoint>(*remote_ep) : nullptr);
  FizzServerSocket::Params params;
  params.max_unresponded_requests = server_params_.max_unresponded_requests;
  params.conn_params = conn_params_;
  folly::EventBase* evb = FollyThreadPoolRegistry::PickRandomEventBase(ed_.get());
  auto socket = std::make_shared<FizzServerSocket>(
      ed_, evb, fd, handle, params, context,
      [handler](std::shared_ptr<ZeroCopyBuffer> req, std::shared_ptr<const TcpConnectionHandle> h,
                FizzServerSocketInterface::ReplyFunction reply) {
        handler(std::move(req), std::move(h), std::move(reply), nullptr);
      },
      std::move(close_cb));
  // lock_ is still held, so a close reported from another thread right after construction waits in
  // DestroyConnection until the entry exists.
  connections_[id] = std::move(socket);
}

void FizzServerTransport::DestroyConnection(int64_t connection_id) {
  std::shared_ptr<FizzServerSocketInterface> doomed;
  {
    thread::ScopedSpinLocker sl(&lock_);
    auto it = connections_.find(connection_id);
    if (it == connections_.end()) return;
    doomed = std::move(it->second);
    connections_.erase(it);
  }
  // Our reference is dropped outside the lock, so socket teardown does not run under lock_.
  doomed.reset();
}

// Replaces the chain, closes the listener and all connections, then listens again with the same
// handler. A handler must already be registered, or the CHECK in RegisterRequestHandlerImpl fails.
void FizzServerTransport::ReloadCerts(std::shared_ptr<const Identity::CertificateTrustChain> chain) {
  std::unordered_map<int64_t, std::shared_ptr<FizzServerSocketInterface>> doomed;
  thread::ScopedSpinLocker sl(&lock_);
  cert_chain_ = std::move(chain);
  LOG(INFO) << "Resetting the server for reloading certificates: " << port_;
  event_base_->runInEventBaseThreadAndWait([this, &doomed] {
    // The old listener has to be gone before the new one binds, or the port would still be in use.
    server_socket_.reset();
    doomed.swap(connections_);
  });
  ProtoRpcServer::RequestHandler handler = std::move(request_handler_);
  request_handler_ = nullptr;
  RegisterRequestHandlerImpl(std::move(handler), &sl);
  // Unlocked first, so the old connections are not torn down while lock_ is held.
  sl.Unlock();
  doomed.clear();
}

// Counts entries from the moment they are stored, whether or not the TLS handshake has finished.
int FizzServerTransport::NumConnections() {
  thread::ScopedSpinLocker sl(&lock_);
  return static_cast<int>(connections_.size());
}

}  // namespace velantra::net
