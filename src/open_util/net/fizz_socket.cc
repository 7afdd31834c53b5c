/*
 * Carries id-tagged messages over TLS, with a client end that dials out and a server end that
 * takes over an accepted descriptor. Both go from TCP to the handshake and install their read
 * callback once the handshake has succeeded. Incoming bytes gather in payload_extractor_ until
 * whole messages can be handed to the EventDriver; outgoing messages hop back to the socket's
 * event base to be framed and written. A failed connection is reported through close_cb_, and
 * nothing here deletes the socket object itself. Both destructors mute outstanding callbacks
 * before they close the connection on its event base.
 */
#include "open_util/net/fizz_socket.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <openssl/crypto.h>

#include "open_util/thread/event_driver.h"

DECLARE_int32(sunrpc_max_message_size);

// Adds one setsockopt call to each read callback on both ends. If that call fails, the client
// closes its connection, while the server logs a warning and reads on.
DEFINE_bool(fizz_socket_tcp_quickack_after_read, false,
            "Enable the setting of TCPQUICK after every fizz read callback.");
// Only a switch: the limit itself comes from FizzServerSocket::Params, and a value of 0 or less
// there means no limit even when this is true.
DEFINE_bool(fizz_server_limit_max_unresponded_requests, true,
            "Gflag to allow the parameter max_unresponded_requests.");

namespace velantra::net {

namespace {

// Bounds the TCP connect alone; the TLS handshake that follows is not covered by it.
constexpr int kConnectTimeoutMsecs = 5000;
// Caps how often one socket may read in a single loop turn, so that a busy peer cannot keep the
// other sockets of the same event base waiting.
constexpr uint16_t kMaxReadsPerEvent = 1000;

// Linux can return to delayed acks on its own after this option is set, which is why the callers
// set it again after each read. Returns false when setsockopt fails.
bool SetQuickAck(folly::AsyncSocket* socket) {
  const int on = 1;
  return setsockopt(socket->getNetworkSocket().toFd(), IPPROTO_TCP, TCP_QUICKACK, &on,
                    sizeof(on)) == 0;
}

// Loop threads can outlive their pools without ending, so OpenSSL's
// per-thread state is released whenever a connection on the thread ends;
// the next connection builds it again.
void ReleaseOpenSslThreadState() { OPENSSL_thread_stop(); }

}  // namespace

// The socket must already have its descriptor: the client calls this after the TCP connect, the
// server after adopting the accepted one.
void SetSocketParameters(folly::AsyncSocket* socket, const SunRpcConnection::Params& params) {
  SunRpcConnection::SetSocketOptions(socket->getNetworkSocket().toFd(), params);
  socket->setMaxReadsPerEvent(kMaxReadsPerEvent);
}

// ----------------------------------------------------------------------------

FizzClientSocket::FizzClientSocket(std::shared_ptr<const TcpEndpoint> endpoint,
                                   SunRpcConnection::Params params,
                                   std::shared_ptr<const Identity::CertificateTrustChain> chain,
                                   std::shared_ptr<thread::EventDriver> ed,
                                   ResponseCallback response_cb, std::function<void()> close_cb)
    : endpoint_(std::move(endpoint)),
      conn_params_(params),
      cert_chain_(std::move(chain)),
      event_base_(FollyThreadPoolRegistry::PickRandomEventBase(ed.get())),
      ed_(std::move(ed)),
      response_cb_(std::move(response_cb)),
      close_cb_(std::move(close_cb)) {
  // An own certificate is mandatory and its absence aborts the process. Missing roots only leave
  // fizz_context_ null, which connectSuccess turns into a closed connection.
  auto self_certs = FizzTransportCommon::ConstructCertForSelf(cert_chain_);
  CHECK_GT(self_certs.size(), 0u) << "self_cert_vec.size() > 0";
  auto roots = FizzTransportCommon::ConstructX509CertStore(cert_chain_->pem_root_certs);
  if (roots) fizz_context_ = fizz::MakeContext(false, self_certs.front(), roots.get());
  socket_ = std::make_unique<folly::AsyncSocket>(event_base_);
}

// The order matters: muting and draining come first, so that no queued lambda uses this while the
// connection and the members are being taken down.
FizzClientSocket::~FizzClientSocket() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  // Until the TCP connect succeeds socket_ owns the connection, afterwards transport_ does, so the
  // teardown has to handle either one.
  auto close = [this] {
    if (transport_) {
      transport_->closeNow();
      transport_.reset();
    }
    if (socket_) {
      socket_->closeNow();
      socket_.reset();
    }
    // Comes last because freeing the TLS objects above may use OpenSSL again, and runs on the
    // event-base thread because the state belongs to the calling thread.
    ReleaseOpenSslThreadState();
  };
  // Waiting for the loop from its own thread would deadlock, so there the teardown runs inline.
  // From another thread the call blocks until the loop gets to it, which needs a loop that is
  // still running.
  if (event_base_->isInEventBaseThread()) {
    close();
  } else {
    event_base_->runInEventBaseThreadAndWait(close);
  }
}

// Meant for one call with a non-empty callback: connect_done_cb_ is kept after use, so a second
// call aborts. Success is reported through it after the TLS handshake, failure through close_cb_
// instead.
void FizzClientSocket::Connect(std::function<void()> connect_done_cb) {
  CHECK(!connect_done_cb_);
  connect_done_cb_ = std::move(connect_done_cb);
  FizzTransportCommon::RunCallbackInEventBase(
      [this] {
        const Ip6Address& ip = endpoint_->ip();
        // An IPv4-mapped IPv6 address is passed on as its IPv4 text, so the connection is made
        // over IPv4; other addresses keep their IPv6 form.
        const std::string host = ip.IsV4MappedAddress() ? ip.Ip4AddrStr() : ip.IpAddrStr(false);
        folly::SocketAddress addr;
        // setFromIpPort throws on text it cannot parse. The exception is turned into an ordinary
        // connect error here, so that the owner hears of it through close_cb_ and it does not
        // escape into the event loop.
        try {
          addr.setFromIpPort(host, endpoint_->port());
        } catch (const std::exception& e) {
          connectErr(folly::AsyncSocketException(folly::AsyncSocketException::NOT_OPEN, e.what()));
          return;
        }
        socket_->connect(this, addr, kConnectTimeoutMsecs);
      },
      event_base_, &muter_, false);
}

void FizzClientSocket::connectErr(const folly::AsyncSocketException& ex) noexcept {
  VLOG(9) << "Connect error: " << ex.what() << " When connectin to " << endpoint_->ToString();
  close_cb_();
}

void FizzClientSocket::connectSuccess() noexcept {
  // socket_ is empty after the move below, so this pointer is how readBufferAvailable still
  // reaches the descriptor.
  socket_raw_ptr_ = socket_.get();
  SetSocketParameters(socket_raw_ptr_, conn_params_);
  if (!fizz_context_) {
    // No usable roots or own certificate: no handshake without a verifier.
    LOG(INFO) << "Handshake error: no certificate verifier";
    close_cb_();
    return;
  }
  transport_ = std::make_unique<fizz::client::AsyncFizzClient>(std::move(socket_), fizz_context_);
  transport_->connect(this);
}

void FizzClientSocket::fizzHandshakeSuccess() noexcept {
  // Reading starts before the owner hears of the connection, so the response to a Write made from
  // connect_done_cb_ finds the callback in place.
  transport_->setReadCB(this);
  CHECK(connect_done_cb_);
  connect_done_cb_();
}

void FizzClientSocket::fizzHandshakeError(const folly::AsyncSocketException& ex) noexcept {
  LOG(INFO) << "Handshake error: " << ex.what();
  close_cb_();
}

// May be called from other threads, as the checks, the framing and the write run on the event
// base. Connect must have completed: a null transport_ aborts, and one that is still handshaking
// or broken closes the connection. The request is shared with the lambda, so the caller must not
// change it afterwards.
void FizzClientSocket::Write(int64_t rpc_id, std::shared_ptr<ZeroCopyBuffer> request) {
  FizzTransportCommon::RunCallbackInEventBase(
      [this, rpc_id, request = std::move(request)] {
        // The limit applies to the payload without its frame header, and a payload of exactly the
        // limit passes.
        if (request->size() > FLAGS_sunrpc_max_message_size) {
          LOG(ERROR) << "Payload too large " << request->size();
          close_cb_();
          return;
        }
        auto frame = FizzTransportCommon::ConstructIOBufForWritingToWire(rpc_id, request);
        CHECK(transport_);
        if (transport_->connecting() || !transport_->good()) {
          LOG(INFO) << "Transport in error state.";
          close_cb_();
          return;
        }
        transport_->writeChain(this, std::move(frame));
      },
      event_base_, &muter_, false);
}

// Buffers follow the TCP stream, not message borders. With one and a half frames in hand, the loop
// posts the first, then gets id -1 and returns, leaving the half in payload_extractor_ for the
// next read.
void FizzClientSocket::readBufferAvailable(std::unique_ptr<folly::IOBuf> buf) noexcept {
  if (FLAGS_fizz_socket_tcp_quickack_after_read) {
    CHECK(event_base_->isInEventBaseThread());
    if (transport_->good() && !SetQuickAck(socket_raw_ptr_)) {
      close_cb_();
      return;
    }
  }
  payload_extractor_.Append(std::move(buf));
  for (;;) {
    auto rpc = payload_extractor_.ExtractNextRpc();
    if (rpc.error) {
      LOG(INFO) << "Client encountered payload error from peer: " << endpoint_->ToString();
      // Posted, so that close_cb_ runs after this callback has returned; the copy keeps the lambda
      // independent of this. Messages extracted before the bad one have already been posted.
      event_base_->runInEventBaseThread([cb = close_cb_] { cb(); });
      return;
    }
    if (rpc.rpc_id == -1) return;
    // The task owns the payload and a copy of the callback and holds no this, so it can still run
    // after the socket has been destroyed.
    ed_->Add([cb = response_cb_, id = rpc.rpc_id, payload = std::move(rpc.payload)] {
      cb(id, payload);
    });
  }
}

void FizzClientSocket::readEOF() noexcept { close_cb_(); }

void FizzClientSocket::readErr(const folly::AsyncSocketException& ex) noexcept {
  LOG(INFO) << ex.what();
  close_cb_();
}

void FizzClientSocket::writeErr(size_t, const folly::AsyncSocketException& ex) noexcept {
  LOG(INFO) << ex.what();
  close_cb_();
}

// ----------------------------------------------------------------------------

FizzServerSocket::FizzServerSocket(std::shared_ptr<thread::EventDriver> ed, folly::EventBase* evb,
                                   folly::NetworkSocket fd,
                                   std::shared_ptr<const TcpConnectionHandle> handle,
                                   Params params, fizz::SslCtxPtr server_context,
                                   RequestHandler request_handler, std::function<void()> close_cb)
    : ed_(std::move(ed)),
      tcp_connection_handle_(std::move(handle)),
      params_(params),
      evb_(evb) {
  // These members belong to the base class and so cannot go in the initializer list. They are set
  // before start runs, because callbacks may fire on the event base as soon as the handshake has
  // begun.
  request_handler_ = std::move(request_handler);
  close_cb_ = std::move(close_cb);
  auto socket = std::make_unique<folly::AsyncSocket>(evb_, fd);
  socket_raw_ptr_ = socket.get();
  // Capturing the locals by reference works because both branches below finish start before the
  // constructor returns.
  auto start = [this, &socket, &server_context] {
    SetSocketParameters(socket_raw_ptr_, params_.conn_params);
    fizz_server_connection_ =
        std::make_unique<fizz::server::AsyncFizzServer>(std::move(socket), server_context);
    LOG(INFO) << "Connection accepted from: " << PeerText()
              << ". Max unresponded requests: " << params_.max_unresponded_requests;
    fizz_server_connection_->accept(this);
  };
  if (evb_->isInEventBaseThread()) {
    start();
  } else {
    evb_->runInEventBaseThreadAndWait(start);
  }
}

FizzServerSocket::~FizzServerSocket() {
  muter_.MuteCallbacks();
  muter_.WaitForCompletion(__FILE__, __LINE__);
  LOG(INFO) << "Destroying connection from " << PeerText();
  auto close = [this] {
    if (fizz_server_connection_) {
      fizz_server_connection_->closeNow();
      fizz_server_connection_.reset();
    }
    ReleaseOpenSslThreadState();
  };
  if (evb_->isInEventBaseThread()) {
    close();
  } else {
    evb_->runInEventBaseThreadAndWait(close);
  }
}

// Copes with a null handle or a missing endpoint, since the constructor and destructor log through
// it as well.
std::string FizzServerSocket::PeerText() const {
  return tcp_connection_handle_ && tcp_connection_handle_->remote_endpoint()
             ? tcp_connection_handle_->remote_endpoint()->ToString()
             : std::string("unknown peer");
}

void FizzServerSocket::fizzHandshakeSuccess() noexcept {
  // No request is read before this point, so a peer that fails the handshake does not reach
  // request_handler_.
  fizz_server_connection_->setReadCB(this);
}

void FizzServerSocket::fizzHandshakeError(const folly::AsyncSocketException& ex) noexcept {
  LOG(ERROR) << "Handshake error: " << ex.what();
  close_cb_();
}

void FizzServerSocket::fizzHandshakeAttemptFallback() noexcept {
  LOG(INFO) << "Fallback not supported.";
  close_cb_();
}

void FizzServerSocket::readBufferAvailable(std::unique_ptr<folly::IOBuf> buf) noexcept {
  if (FLAGS_fizz_socket_tcp_quickack_after_read && fizz_server_connection_->good()) {
    CHECK(evb_->isInEventBaseThread());
    CHECK(socket_raw_ptr_);
    if (!SetQuickAck(socket_raw_ptr_)) LOG(WARNING) << "Could not disable delayed acks.";
  }
  thread::ScopedSpinLocker locker(&lock_);
  payload_extractor_.Append(std::move(buf));
  ProcessAccumulatedData(&locker);
}

// Runs with lock_ held by the caller. Posts all complete messages first and looks at the limit
// only when none is left, so one read can push the count well past it: with a limit of 2 and
// nothing pending, a buffer with five requests posts all five and then pauses at 5.
void FizzServerSocket::ProcessAccumulatedData(thread::ScopedSpinLocker* /*locker*/) {
  for (;;) {
    auto rpc = payload_extractor_.ExtractNextRpc();
    if (rpc.error) {
      LOG(INFO) << "Server encountered payload error from peer: " << PeerText();
      // Deferred to a later loop turn, as close_cb_ would otherwise run while lock_ is held.
      evb_->runInEventBaseThread([cb = close_cb_] { cb(); });
      return;
    }
    if (rpc.rpc_id == -1) {
      const int64_t max = params_.max_unresponded_requests;
      const int64_t count = num_unresponded_requests_.load();
      // Without a read callback further bytes stay in the kernel's socket buffer, and once that
      // fills, TCP flow control holds the peer back. A connection that is already paused is
      // skipped.
      if (FLAGS_fizz_server_limit_max_unresponded_requests && max > 0 && count > max &&
          fizz_server_connection_->getReadCallback() != nullptr) {
        LOG(INFO) << "Stopping reads from fizz server socket as number of "
                  << "unresponded requests " << count << " exceeded threshold: " << max
                  << " for " << PeerText();
        fizz_server_connection_->setReadCB(nullptr);
      }
      return;
    }
    // The reply carries its request's id, so handlers may answer in any order. done reports that
    // the response was handed over, not that it has been written.
    ReplyFunction reply = [this, id = rpc.rpc_id](std::shared_ptr<ZeroCopyBuffer> response,
                                                  std::function<void()> done) {
      WriteResponseToWire(id, std::move(response));
      if (done) done();
    };
    // The reply holds a raw this and handlers may keep it for long, so it is tied to muter_, which
    // the destructor mutes first.
    muter_.Wrap(&reply);
    CHECK(tcp_connection_handle_);
    // Paired with the decrement in writeSuccess. A request that is not answered stays in the count
    // and can keep a limited connection paused.
    ++num_unresponded_requests_;
    ed_->Add([handler = request_handler_, payload = std::move(rpc.payload),
              handle = tcp_connection_handle_, reply = std::move(reply)] {
      handler(payload, handle, reply);
    });
  }
}

// Call it once per request, since each completed write takes one off the count. A null response
// aborts.
void FizzServerSocket::WriteResponseToWire(int64_t rpc_id,
                                           std::shared_ptr<ZeroCopyBuffer> response_zcbuf) {
  CHECK(response_zcbuf);
  FizzTransportCommon::RunCallbackInEventBase(
      [this, rpc_id, response_zcbuf = std::move(response_zcbuf)] {
        if (response_zcbuf->size() > FLAGS_sunrpc_max_message_size) {
          LOG(ERROR) << "Payload too large " << response_zcbuf->size();
          close_cb_();
          return;
        }
        CHECK(fizz_server_connection_);
        fizz_server_connection_->writeChain(
            this, FizzTransportCommon::ConstructIOBufForWritingToWire(rpc_id, response_zcbuf));
      },
      evb_, &muter_, false);
}

void FizzServerSocket::readEOF() noexcept { close_cb_(); }

void FizzServerSocket::readErr(const folly::AsyncSocketException& ex) noexcept {
  LOG(ERROR) << "Read error: " << ex.what();
  close_cb_();
}

// Each finished write stands for one answered request. Reading resumes at the limit, not below it:
// with a limit of 2 the pause sets in at 3 and ends when the count is back at 2.
void FizzServerSocket::writeSuccess() noexcept {
  const int64_t count = --num_unresponded_requests_;
  const int64_t max = params_.max_unresponded_requests;
  if (fizz_server_connection_ && fizz_server_connection_->getReadCallback() == nullptr &&
      fizz_server_connection_->good() && count <= max) {
    LOG(INFO) << "Re-enabling reads from fizz server socket as number of "
              << "unresponded requests " << count << " is now below threshold: " << max
              << " for " << PeerText();
    fizz_server_connection_->setReadCB(this);
  }
}

void FizzServerSocket::writeErr(size_t, const folly::AsyncSocketException& ex) noexcept {
  LOG(INFO) << ex.what();
  close_cb_();
}

}  // namespace velantra::net
