// One TLS 1.3 connection carrying ProtoRPC frames: the client side of the
// TLS client transport and the server side of each accepted connection.
// Each socket lives on one folly event base; complete frames are posted to
// the owner's EventDriver.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <gflags/gflags_declare.h>

#include "open_util/net/connection_handle.h"
#include "open_util/net/fizz_tls.h"
#include "open_util/net/fizz_transport_utils.h"
#include "open_util/net/folly_async_socket.h"
#include "open_util/net/sunrpc_connection.h"
#include "open_util/net/transport_endpoint.h"

DECLARE_bool(fizz_socket_tcp_quickack_after_read);
DECLARE_bool(fizz_server_limit_max_unresponded_requests);

namespace velantra::thread {
class EventDriver;
}  // namespace velantra::thread

namespace velantra::net {

// Socket options of a SunRPC connection plus the reads-per-event bound.
void SetSocketParameters(folly::AsyncSocket* socket, const SunRpcConnection::Params& params);

class FizzClientSocketInterface {
 public:
  virtual ~FizzClientSocketInterface() = default;
  virtual void Connect(std::function<void()> connect_done_cb) = 0;
  virtual void Write(int64_t rpc_id, std::shared_ptr<ZeroCopyBuffer> request) = 0;
};

// The object is itself the callback for TCP connect, handshake, reads and writes, so it has to
// stay alive while the connection is open; its destructor closes the connection for that reason.
class FizzClientSocket : public FizzClientSocketInterface,
                         public folly::AsyncSocket::ConnectCallback,
                         public fizz::AsyncFizzBase::HandshakeCallback,
                         public folly::AsyncReader::ReadCallback,
                         public folly::AsyncWriter::WriteCallback {
 public:
  using ResponseCallback = std::function<void(int64_t, std::shared_ptr<ZeroCopyBuffer>)>;

  // The event base is picked here and kept for life. response_cb runs on ed and close_cb on the
  // event base. close_cb can run more than once, for example for each Write on a broken transport,
  // so it must tolerate repeats.
  FizzClientSocket(std::shared_ptr<const TcpEndpoint> endpoint, SunRpcConnection::Params params,
                   std::shared_ptr<const Identity::CertificateTrustChain> chain,
                   std::shared_ptr<thread::EventDriver> ed, ResponseCallback response_cb,
                   std::function<void()> close_cb);
  ~FizzClientSocket() override;

  void Connect(std::function<void()> connect_done_cb) override;
  void Write(int64_t rpc_id, std::shared_ptr<ZeroCopyBuffer> request) override;

  void connectErr(const folly::AsyncSocketException& ex) noexcept override;
  void connectSuccess() noexcept override;
  void fizzHandshakeSuccess() noexcept override;
  void fizzHandshakeError(const folly::AsyncSocketException& ex) noexcept override;
  void readBufferAvailable(std::unique_ptr<folly::IOBuf> buf) noexcept override;
  void readEOF() noexcept override;
  void readErr(const folly::AsyncSocketException& ex) noexcept override;
  // Nothing to do: the client keeps no count of its requests, and answers arrive through the read
  // path.
  void writeSuccess() noexcept override {}
  void writeErr(size_t, const folly::AsyncSocketException& ex) noexcept override;

  folly::EventBase* event_base() const { return event_base_; }

 private:
  std::shared_ptr<const TcpEndpoint> endpoint_;
  SunRpcConnection::Params conn_params_;
  std::shared_ptr<const Identity::CertificateTrustChain> cert_chain_;
  // Declared before ed_, so it is initialized while the constructor's ed argument still holds the
  // driver. With the two swapped, it would be picked from a moved-from pointer.
  folly::EventBase* event_base_;
  std::shared_ptr<thread::EventDriver> ed_;
  ResponseCallback response_cb_;
  std::function<void()> close_cb_;
  std::function<void()> connect_done_cb_;
  // Owns the connection until connectSuccess moves it into transport_.
  folly::AsyncSocket::UniquePtr socket_;
  // Not owned. Null until the TCP connect succeeds, then usable as long as transport_ lives.
  folly::AsyncSocket* socket_raw_ptr_ = nullptr;
  std::unique_ptr<fizz::client::AsyncFizzClient> transport_;
  // Stays null when no root store could be built; connectSuccess then closes instead of starting a
  // handshake.
  fizz::SslCtxPtr fizz_context_;
  // Keeps the bytes of an unfinished frame between reads. It is used on the event base alone and
  // so needs no lock.
  PayloadExtractor payload_extractor_;
  thread::CallbackMuter muter_;
};

// A reply function takes the response and a second callback that may be empty. It can be kept and
// invoked from another thread after the request handler has returned.
class FizzServerSocketInterface {
 public:
  using ReplyFunction = std::function<void(std::shared_ptr<ZeroCopyBuffer>, std::function<void()>)>;
  using RequestHandler = std::function<void(std::shared_ptr<ZeroCopyBuffer>,
                                            std::shared_ptr<const TcpConnectionHandle>,
                                            ReplyFunction)>;
  virtual ~FizzServerSocketInterface() = default;

 protected:
  RequestHandler request_handler_;
  std::function<void()> close_cb_;
};

// The constructor already starts the handshake, so close_cb or the request handler may run before
// the creator has stored the new object.
class FizzServerSocket : public FizzServerSocketInterface,
                         public fizz::AsyncFizzBase::HandshakeCallback,
                         public folly::AsyncReader::ReadCallback,
                         public folly::AsyncWriter::WriteCallback {
 public:
  struct Params {
    // Reads pause once more than this number of requests await their response; 0 or less means no
    // limit.
    int32_t max_unresponded_requests = 0;
    SunRpcConnection::Params conn_params;
  };

  // Takes over fd. When called from a thread other than evb's, it blocks until evb has run the
  // setup.
  FizzServerSocket(std::shared_ptr<thread::EventDriver> ed, folly::EventBase* evb,
                   folly::NetworkSocket fd, std::shared_ptr<const TcpConnectionHandle> handle,
                   Params params, fizz::SslCtxPtr server_context, RequestHandler request_handler,
                   std::function<void()> close_cb);
  ~FizzServerSocket() override;

  void WriteResponseToWire(int64_t rpc_id, std::shared_ptr<ZeroCopyBuffer> response_zcbuf);

  void fizzHandshakeSuccess() noexcept override;
  void fizzHandshakeError(const folly::AsyncSocketException& ex) noexcept override;
  void fizzHandshakeAttemptFallback() noexcept override;
  void readBufferAvailable(std::unique_ptr<folly::IOBuf> buf) noexcept override;
  void readEOF() noexcept override;
  void readErr(const folly::AsyncSocketException& ex) noexcept override;
  void writeSuccess() noexcept override;
  void writeErr(size_t, const folly::AsyncSocketException& ex) noexcept override;

  // A snapshot for other threads; the count may have moved on by the time it is used.
  int64_t num_unresponded_requests() const { return num_unresponded_requests_.load(); }

 private:
  // lock_ must be held by the caller.
  void ProcessAccumulatedData(thread::ScopedSpinLocker* locker);
  std::string PeerText() const;

  std::shared_ptr<thread::EventDriver> ed_;
  // Handed to the request handler with each request. A null handle aborts at the first request,
  // not at construction.
  std::shared_ptr<const TcpConnectionHandle> tcp_connection_handle_;
  Params params_;
  std::unique_ptr<fizz::server::AsyncFizzServer> fizz_server_connection_;
  // Borrowed from the socket that fizz_server_connection_ owns.
  folly::AsyncSocket* socket_raw_ptr_ = nullptr;
  folly::EventBase* evb_;
  // Requests posted to ed_ whose response has not been completely written yet.
  std::atomic<int64_t> num_unresponded_requests_{0};
  PayloadExtractor payload_extractor_;
  // Covers payload_extractor_ from the append to the last extracted message of a read.
  thread::SpinLock lock_{""};
  // Covers the replies and event-base lambdas that hold a raw this.
  thread::CallbackMuter muter_;
};

}  // namespace velantra::net
